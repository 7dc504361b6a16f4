/*
 * Puts up the program's message boxes, wait form, notification and save dialog, taking captions
 * and skin afresh at the time of the call. The two boxes and the save dialog look at a shared hook
 * first: when one is set, they record the call, take any answer from its queues and create no
 * window. The wait form and the notification are held by the global objects, so they outlast the
 * call that shows them. ShowWaitForm leaves behind a stored form, a progress callback and a list
 * of disabled windows, which CloseWaitForm undoes.
 */
#include "app/AppHeaders.h"

#include "app/ClientSaveDialog.h"
#include "app/GlobalServices.h"
#include "app/NotifyPopup.h"
#include "app/WaitForm.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/ClientFormMessage.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/FormShowMessage.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace {
// Borrowed, not owned: the object must stay alive for as long as it is set.
TDialogHook* hook = nullptr;

void record(const char* routine, int kind, const QString& text) {
  hook->Shown.append({QLatin1String(routine), kind, text});
}
}  // namespace

void SetDialogHook(TDialogHook* dialogHook) { hook = dialogHook; }

// ---- Question and message boxes ------------------------------------------------------------

int ShowAskDialog(const QString& text, int kind) {
  if (hook) {
    record("ShowAskDialog", kind, text);
    // With answers {6, 7} the first call gives 6, the second 7 and the third -1.
    return hook->AskAnswers.isEmpty() ? -1 : hook->AskAnswers.takeFirst();
  }
  // Creating and styling the form also lie inside the try, so their failures end as a logged -1
  // too.
  try {
    const THVKNls* nls = AppNls();
    TFormShowMessage form;
    form.Image0->show();
    form.lblTitle->setText(WriteLanguage(nls, 100003));
    form.ToolBarPager->SetCaption(QString());
    form.lblMessage->setText(text);
    form.Skin = AppSkin();
    form.ApplySkin(&form);
    form.Bt2->hide();
    const auto set = [&](TSTNBCButtonV2* button, int number, int result) {
      button->SetTitleCaption(WriteLanguage(nls, number));
      button->ModalResult = result;
    };
    switch (kind) {
      case 0:
        set(form.Bt1, 100004, 6);
        set(form.Bt3, 100005, 7);
        break;
      case 1:
        set(form.Bt1, 100015, 6);
        set(form.Bt3, 100016, 7);
        break;
      // Yes sits on Bt3 here but on Bt1 in the kinds above, so callers must go by the result, not
      // by the button's place.
      case 2:
        set(form.Bt1, 100016, 2);
        form.Bt2->show();
        set(form.Bt2, 100005, 7);
        set(form.Bt3, 100004, 6);
        break;
      default:
        break;
    }
    return form.exec();
  } catch (...) {
    WriteError(QStringLiteral("[ShowAskDialog] : ") + CurrentExceptionMessage());
    return -1;
  }
}

void ShowMessageDialog(int kind, const QString& text) {
  int messageKind;
  // Translated before the hook is looked at, so an unknown kind isn't recorded either.
  switch (kind) {
    case 0: messageKind = mtError; break;
    case 1: messageKind = mtInformation; break;
    case 2: messageKind = mtWarning; break;
    default: return;
  }
  if (hook) {
    record("ShowMessageDialog", kind, text);
    return;
  }
  ClientFormShowMessage(AppNls(), AppSkin(), text, messageKind, ButtonSet({mbOK}), 1, false, QString(), QString());
}

// ---- Wait form --------------------------------------------------------------------------------

void ShowWaitForm(const QString& text) {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals) throw Exception(QStringLiteral("[ShowWaitForm] : no global objects"));
  // Closing the old form first enables its windows again; otherwise the loop below would skip them
  // as disabled and nothing would enable them later.
  if (globals->WaitForm) CloseWaitForm();

  auto form = std::make_unique<TwaitForm>();
  form->imgLogoDesigner->SetPicture(QPixmap());
  form->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  form->SetLanguage(AppNls(), AppSkin());
  form->LbObject->setText(text);
  CentreOnMainForm(*form);
  TwaitForm* shown = form.get();
  globals->WaitForm = std::move(form);
  // The callback holds a plain pointer into the form, so it must be cleared before the form is
  // freed.
  TransferInfoCallback = [shown](qint32 current, qint32 total, const QString& info) {
    shown->ShowCustomTransferInfo(current, total, info);
  };

  // Whatever holds the mouse lets it go; an open pop-up menu closes.
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

  for (QWidget* window : QApplication::topLevelWidgets()) {
    // A window that was already disabled stays off the list, so closing the wait form won't enable
    // it.
    if (window == shown || !window->isVisible() || !window->isEnabled()) continue;
    window->setEnabled(false);
    shown->DisabledWindows.append(window);
  }
  shown->show();
  shown->activateWindow();
  shown->raise();
  shown->setFocus();
  // Paints at once; an update would wait for the event loop, which the caller's long step may hold
  // up.
  shown->repaint();
}

void CloseWaitForm() {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals || !globals->WaitForm) return;
  TransferInfoCallback = nullptr;
  // Taken out of the globals first, so a nested call finds no form and returns.
  std::unique_ptr<TwaitForm> form = std::move(globals->WaitForm);
  for (const QPointer<QWidget>& window : form->DisabledWindows)
    if (window) window->setEnabled(true);
  form->close();
}

// ---- Notification pop-up -------------------------------------------------------------------

void ShowNotification(const QString& title, const QString& text) {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals) throw Exception(QStringLiteral("[ShowNotification] : no global objects"));
  if (!globals->NotifyPopup) globals->NotifyPopup = std::make_unique<TfrmNotifyPopup>();
  TfrmNotifyPopup& popup = *globals->NotifyPopup;
  if (const TModuleSkin* skin = AppSkin()) {
    ApplyToOfficeStyler(*skin, *popup.Styler);
    ApplyToLabel(*skin, *popup.lbHtml);
  }
  popup.PagerMsg->SetCaption(title);
  popup.lbHtml->setText(text);
  popup.show();
  popup.raise();
}

// ---- Save dialog ----------------------------------------------------------------------------

bool ShowSaveDialog(const QStringList& hiddenFolders, QStringList& results, const QString& filter) {
  if (hook) {
    record("ShowSaveDialog", 0, filter);
    if (hook->SaveAnswers.isEmpty()) return false;
    const QStringList chosen = hook->SaveAnswers.takeFirst();
    results += chosen;
    return !chosen.isEmpty();
  }
  TfrmSaveDialog dialog;
  dialog.SetFilter(filter);
  dialog.HiddenFolders = hiddenFolders;
  // HiddenFolders was filled after SetFilter had refreshed the list, so the filter has to run
  // again.
  dialog.RefreshList();
  dialog.SetLanguage(AppNls());
  dialog.SetSkin(AppSkin());
  dialog.SetSaveFormat();
  if (dialog.exec() != 6) return false;
  results += dialog.Results;
  return true;
}
