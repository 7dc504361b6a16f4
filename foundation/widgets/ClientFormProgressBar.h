#pragma once
// The base of the wait window: product name in the caption bar with the version at its
// right and the program's picture at its left, a line asking the operator to wait, an
// action line and an animated progress bar.
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"

#include <QDialog>

class QLabel;
class TAdvPage;
class TAdvProgressBar;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TLaboImageplus;

class TClientFormProgressBar : public QDialog {
  Q_OBJECT
public:
  explicit TClientFormProgressBar(QWidget* parent = nullptr);

  TAdvToolBarPager* AdvToolBarPager;
  TAdvPage* AdvPage;
  QLabel* LbVersion;
  TAdvToolBarOfficeStyler* StylerOffice;
  TLaboImageplus* imgLogoDesigner;
  QLabel* LbAction;
  TAdvProgressBar* GaugeLoading;
  QLabel* LbObject;

  // Caption = product name, LbObject = text 100101, LbAction empty; the skin on the styler
  // and the three labels (the progress bar keeps its own colours).
  void SetLanguage(const THVKNls* nls, const TModuleSkin* skin);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void LayoutControls();
};
