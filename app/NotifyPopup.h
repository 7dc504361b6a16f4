#pragma once
// The notification pop-up: a small frameless window at the bottom right of the screen's
// work area, with a title in its caption bar and a short text, faded in when shown. One
// per program, made on first use by ShowNotification (AppHeaders.h) and kept to the end.
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class TAdvPage;
class TAdvProgressBar;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TImageControl;

class TfrmNotifyPopup : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 295;
  static constexpr int kHeight = 117;

  explicit TfrmNotifyPopup(QWidget* parent = nullptr);

  TAdvToolBarPager* PagerMsg;
  TAdvPage* PageMsg;
  QLabel* lbHtml;
  TAdvProgressBar* AdvProgressBar1;
  TImageControl* ImgLogoPro;
  TAdvToolBarOfficeStyler* Styler;

  // Right edge at the right of the available area of its screen, bottom at its bottom;
  // then a 100 ms fade-in and the pending events. Failures are swallowed.
  void FormShow();
  // Frameless, on top, no taskbar entry (a tool window).
  void CreateParams();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QPropertyAnimation* fade_;
};
