#pragma once
// The program's message box: a skinned frameless window with a title, an icon by message
// kind, a read-only message text and one to three buttons of eleven kinds, returning the
// result of the button pressed. ClientFormShowMessage builds it, shows it modally and
// frees it.
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/Anchors.h"

#include <QDialog>
#include <initializer_list>
#include <memory>

class QLabel;
class QPlainTextEdit;
class TAdvGlowButton;
class TAdvPage;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TImageControl;

// Message kinds.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };
// Button kinds: bit n of a button set; caption text 100004 + n.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = quint32;
constexpr TMsgDlgButtons ButtonSet(std::initializer_list<TMsgDlgBtn> kinds) {
  TMsgDlgButtons set = 0;
  for (TMsgDlgBtn kind : kinds) set |= TMsgDlgButtons(1) << kind;
  return set;
}
// The modal result of a button kind (Help: 0).
int ModalResultOf(TMsgDlgBtn kind);

class QSizeGrip;

class TClientFormMessage : public QDialog {
  Q_OBJECT
public:
  static constexpr int kMinWidth = 460;
  static constexpr int kMinHeight = 200;

  explicit TClientFormMessage(QWidget* parent = nullptr);

  TAdvToolBarPager* ToolBarPager;
  TAdvPage* AdvPage1;
  TAdvToolBarOfficeStyler* StylerOffice;
  QLabel* lblTitle;
  TImageControl *Image1, *Image2, *Image5, *Image3, *Image0;
  TAdvGlowButton *bt1, *bt2, *bt3;
  QPlainTextEdit* MemMessage;
  // The sizing frame's grip: the frameless box grows so that a long text can be read whole.
  QSizeGrip* SizeGrip;

  // 100 pixels wider / narrower (never below the minimum width), then bt2 centred.
  void WidenForm();
  void NarrowForm();
  // Sets the width and keeps the anchored controls in place.
  void SetFormWidth(int width);
  // Moves a control of the page and keeps its anchors from there.
  void PlaceControl(QWidget* control, const QRect& geometry);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void LayoutControls();
  QSize PageSize() const;
  TAdvGlowButton* FirstVisibleWithResult(int result) const;

  TAnchorLayout anchors_;
};

// Builds the filled, skinned form without showing it (steps 1 to 9): the title of the
// kind (the caller's for kind 4), the captions of the chosen button kinds (for kind 4 the
// fields of the comma list, in order), one to three buttons, the icon. Raises
// "[ClientFormShowMessage]..<failure>"; its own two errors so read with the prefix twice.
std::unique_ptr<TClientFormMessage> BuildClientFormMessage(const THVKNls* nls, const TModuleSkin* skin,
                                                           const QString& message, int kind, TMsgDlgButtons buttons,
                                                           int size, bool swap, const QString& title,
                                                           const QString& captions);
// Builds the form, shows it modally on top and frees it, also on error; returns the modal
// result of the button pressed. size: 0 narrow, 1 normal, 2 wide; swap exchanges the
// places of the first and third buttons.
int ClientFormShowMessage(const THVKNls* nls, const TModuleSkin* skin, const QString& message, int kind,
                          TMsgDlgButtons buttons, int size, bool swap, const QString& title, const QString& captions);
