#pragma once
// The three-button question window: a skinned frameless window whose title, message and
// buttons its caller fills; Esc gives Cancel (2), Enter OK (1), a button its ModalResult.
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/Anchors.h"

#include <QDialog>

class QLabel;
class TAdvPage;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TImageControl;
class TSTNBCButtonV2;

class TFormShowMessage : public QDialog {
  Q_OBJECT
public:
  explicit TFormShowMessage(QWidget* parent = nullptr);
  ~TFormShowMessage() override;

  TAdvToolBarPager* ToolBarPager;
  TAdvPage* AdvPage1;
  TAdvToolBarOfficeStyler* StylerOffice;
  QLabel* lblTitle;
  QLabel* lblMessage;
  TImageControl *Image0, *Image1, *Image2, *Image3, *Image5;
  TSTNBCButtonV2 *Bt1, *Bt2, *Bt3;
  // The skin to apply (set by the caller; not owned).
  const TModuleSkin* Skin = nullptr;

  // Walks the objects under the component depth first: labels, graphic buttons and office
  // stylers get the skin. Nothing without Skin.
  void ApplySkin(QObject* component);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void LayoutControls();
  TAnchorLayout anchors_;
};
