#pragma once
// The plain progress box of imports: a picture, a gauge and a message, all filled by its
// users. An endless gauge is the range 0, 0 (it animates).
#include <QDialog>

class QLabel;
class QProgressBar;
class TAdvPanel;
class TImageControl;

class TFormProgress : public QDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 556;
  static constexpr int kHeight = 144;

  // Centred on its owner (on the main window or the screen without one).
  explicit TFormProgress(QWidget* owner = nullptr);

  TAdvPanel* AdvPanel1;
  TImageControl* Image1;
  QProgressBar* GaugeLoading;
  QLabel* lbMessage;
};
