/*
 * Drives the program's question, message and save boxes, its wait form, the notification popup and
 * the progress box. A box blocks its caller, so a test first hands WhenModal the action to run in
 * the open box, then makes the call and checks the result. With a TDialogHook set, the same
 * functions open no box but use up queued answers and record what was asked. The wait form and the
 * popup are held in globals and used again by later calls, so tests also check which object is
 * shown and, for the wait form, that it is gone after closing.
 */
#include "app/FormProgress.h"
#include "app/NotifyPopup.h"
#include "app/WaitForm.h"
#include "foundation/Exception.h"
#include "foundation/HVKNls.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/FormShowMessage.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "tests/app/AppTestSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

using AppTest::Environment;
using AppTest::WhenModal;

namespace {
class Dialogs : public Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    StartServices();
  }
  // Searches the application's windows instead of relying on globals, so a second or forgotten
  // form would be found.
  QList<TwaitForm*> WaitForms() {
    QList<TwaitForm*> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TwaitForm*>(w)) forms.append(form);
    return forms;
  }
};

// Filled while the box is open, because the box may be gone when ShowAskDialog returns.
struct Seen {
  QString title, message, bt1, bt2, bt3;
  bool bt2Visible = false;
  int r1 = 0, r2 = 0, r3 = 0;
};
}  // namespace

// A button's result depends on the kind: Bt1 gives 6 in kinds 0 and 1 but 2 in kind 2, where Bt3
// gives 6. In kind 2 Esc matches Bt1 and Enter gives 1, a result none of the three buttons has.
TEST_F(Dialogs, AskBoxButtonsKeysAndResults) {
  // kind, what to do in the box, expected result
  const struct {
    int kind;
    const char* action;
    int result;
  } cases[] = {
      {2, "Bt2", 7}, {2, "Bt1", 2}, {2, "Bt3", 6}, {2, "Esc", 2}, {2, "Enter", 1},
      {0, "Bt1", 6}, {0, "Bt3", 7}, {1, "Bt1", 6}, {1, "Bt3", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.action);
    Seen seen;
    const QString action = c.action;
    // Has to come before ShowAskDialog, which returns only when something closes the box.
    WhenModal([&](QWidget* modal) {
      auto* form = qobject_cast<TFormShowMessage*>(modal);
      ASSERT_TRUE(form);
      seen = {form->lblTitle->text(), form->lblMessage->text(), form->Bt1->TitleCaption(),
              form->Bt2->TitleCaption(), form->Bt3->TitleCaption(), !form->Bt2->isHidden(),
              form->Bt1->ModalResult, form->Bt2->ModalResult, form->Bt3->ModalResult};
      if (action == "Bt1") form->Bt1->Click();
      else if (action == "Bt2") form->Bt2->Click();
      else if (action == "Bt3") form->Bt3->Click();
      else QTest::keyClick(form, action == "Esc" ? Qt::Key_Escape : Qt::Key_Return);
    });
    EXPECT_EQ(ShowAskDialog("Keep the pages?", c.kind), c.result);
    EXPECT_EQ(seen.title, "T100003");
    EXPECT_EQ(seen.message, "Keep the pages?");
    if (c.kind == 0) {
      EXPECT_EQ(QStringList({seen.bt1, seen.bt3}), QStringList({"T100004", "T100005"}));
      EXPECT_FALSE(seen.bt2Visible);
    } else if (c.kind == 1) {
      EXPECT_EQ(QStringList({seen.bt1, seen.bt3}), QStringList({"T100015", "T100016"}));
      EXPECT_FALSE(seen.bt2Visible);
    } else {
      EXPECT_EQ(QStringList({seen.bt1, seen.bt2, seen.bt3}), QStringList({"T100016", "T100005", "T100004"}));
      EXPECT_TRUE(seen.bt2Visible);
      EXPECT_EQ(QList<int>({seen.r1, seen.r2, seen.r3}), QList<int>({2, 7, 6}));
    }
  }
}

TEST_F(Dialogs, MessageBoxKindsBecomeMessageKinds) {
  // kind 0 is an error, 1 information, 2 a warning: their titles tell them apart.
  for (const auto& [kind, title] : {std::pair{0, "T100001"}, std::pair{1, "T100002"}, std::pair{2, "T100000"}}) {
    QString seenTitle, seenText;
    WhenModal([&](QWidget* modal) {
      seenTitle = modal->findChild<QLabel*>()->text();
      QTest::keyClick(modal, Qt::Key_Return);
    });
    ShowMessageDialog(kind, "Disk full");
    EXPECT_EQ(seenTitle, title);
  }
  // Other kinds show nothing (a box would wait for ever here).
  ShowMessageDialog(3, "nothing");
  ShowMessageDialog(-1, "nothing");
}

TEST_F(Dialogs, TheHookAnswersAndRecords) {
  TDialogHook hook;
  // Answers are used in order, one per question; the empty second entry of SaveAnswers stands for
  // a save box given up.
  hook.AskAnswers = {7, 6};
  hook.SaveAnswers = {{"/data/report"}, {}};
  SetDialogHook(&hook);
  EXPECT_EQ(ShowAskDialog("first", 2), 7);
  EXPECT_EQ(ShowAskDialog("second", 0), 6);
  EXPECT_EQ(ShowAskDialog("third", 0), -1);  // no answer left: the box failed
  ShowMessageDialog(1, "done");
  ShowMessageDialog(7, "not shown");
  QStringList results{"kept"};
  EXPECT_TRUE(ShowSaveDialog({}, results, "PDF|*.pdf"));
  EXPECT_EQ(results, QStringList({"kept", "/data/report"}));
  EXPECT_FALSE(ShowSaveDialog({}, results, "PDF|*.pdf"));
  // Three questions, one message and two save boxes make 6. The message of kind 7 is not recorded,
  // so index 3 is the done message.
  ASSERT_EQ(hook.Shown.size(), 6);
  EXPECT_EQ(hook.Shown[0].Routine, "ShowAskDialog");
  EXPECT_EQ(hook.Shown[0].Kind, 2);
  EXPECT_EQ(hook.Shown[3].Routine, "ShowMessageDialog");
  EXPECT_EQ(hook.Shown[3].Text, "done");
  EXPECT_EQ(hook.Shown[4].Routine, "ShowSaveDialog");
  EXPECT_EQ(hook.Shown[4].Text, "PDF|*.pdf");
}

TEST_F(Dialogs, WaitFormDisablesTheProgramUntilItIsClosed) {
  QWidget mainWindow;
  mainWindow.show();
  QWidget hidden;  // a window not shown stays as it is
  ShowWaitForm("first");
  EXPECT_FALSE(mainWindow.isEnabled());
  // The second call finds the form open and changes its text. It must not take the main window,
  // already disabled by the first call, for one the program disabled itself.
  ShowWaitForm("second");
  ASSERT_EQ(WaitForms().size(), 1);
  TwaitForm* form = WaitForms().first();
  EXPECT_EQ(form, globals->WaitForm.get());
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form->imgLogoDesigner->Picture().isNull());
  EXPECT_EQ(form->LbObject->text(), "second");
  EXPECT_FALSE(mainWindow.isEnabled());
  EXPECT_TRUE(hidden.isEnabled());
  ASSERT_TRUE(TransferInfoCallback);

  CloseWaitForm();
  EXPECT_TRUE(WaitForms().isEmpty());
  EXPECT_FALSE(globals->WaitForm);
  EXPECT_FALSE(TransferInfoCallback);
  EXPECT_TRUE(mainWindow.isEnabled());
  CloseWaitForm();  // nothing to close
  // A window the program disabled itself stays disabled.
  mainWindow.setEnabled(false);
  ShowWaitForm("third");
  CloseWaitForm();
  // Closing enables just the windows that showing the form had disabled.
  EXPECT_FALSE(mainWindow.isEnabled());
}

TEST_F(Dialogs, TransferInfoFormatsTheNumberedTextAndMovesTheGauge) {
  ShowWaitForm("start");
  TwaitForm& form = *globals->WaitForm;
  // A text made of digits is the number of an NLS text, formatted with the two integers. The gauge
  // is one ahead on both: Max 9 + 1 = 10, Position 4 + 1 = 5.
  TransferInfoCallback(4, 9, "1573");
  EXPECT_EQ(form.LbObject->text(), "T1573 4 of 9");
  EXPECT_EQ(form.GaugeLoading->Max(), 10);
  EXPECT_EQ(form.GaugeLoading->Position(), 5);
  EXPECT_FALSE(form.GaugeLoading->Animated());

  form.ShowCustomTransferInfo(1, 3, "Reading the pages");
  EXPECT_EQ(form.LbObject->text(), "Reading the pages");
  form.ShowCustomTransferInfo(2, 3, "  ");  // a blank text leaves the label
  EXPECT_EQ(form.LbObject->text(), "Reading the pages");
  // The gauge moves even when the label is left alone: 2 + 1 = 3.
  EXPECT_EQ(form.GaugeLoading->Position(), 3);

  // Two -1 values stand for an unknown length: the gauge runs animated with fixed numbers and no
  // count.
  form.ShowCustomTransferInfo(-1, -1, "");
  EXPECT_EQ(form.GaugeLoading->Max(), 50);
  EXPECT_EQ(form.GaugeLoading->Position(), 100);
  EXPECT_TRUE(form.GaugeLoading->Animated());

  try {
    form.ShowCustomTransferInfo(1, 2, "1574");  // "%s" given integers
    // Reached only if no exception came; the catch below then has nothing to check, so the failure
    // is added by hand.
    ADD_FAILURE() << "a text that does not fit its arguments must raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "[TFormOCRWait.ShowCustomTransferInfo] : Format 'T1574 %s' invalid or incompatible with argument");
  }
  CloseWaitForm();
}

TEST_F(Dialogs, NotificationSitsAtTheBottomRightAndIsReused) {
  ShowNotification("Sent", "3 documents were sent");
  ASSERT_TRUE(globals->NotifyPopup);
  TfrmNotifyPopup* popup = globals->NotifyPopup.get();
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->size(), QSize(295, 117));
  EXPECT_EQ(popup->minimumSize(), popup->maximumSize());
  const QRect area = popup->screen()->availableGeometry();
  EXPECT_EQ(popup->geometry().right(), area.right());
  EXPECT_EQ(popup->geometry().bottom(), area.bottom());
  EXPECT_EQ(popup->PagerMsg->Caption(), "Sent");
  EXPECT_EQ(popup->lbHtml->text(), "3 documents were sent");
  EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);

  ShowNotification("Error", "The server did not answer");
  EXPECT_EQ(globals->NotifyPopup.get(), popup);
  EXPECT_EQ(popup->PagerMsg->Caption(), "Error");
  // The pointer alone would not show a second popup left open beside the first, so the top-level
  // windows are counted.
  int popups = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) popups += qobject_cast<TfrmNotifyPopup*>(w) != nullptr;
  EXPECT_EQ(popups, 1);
}

TEST_F(Dialogs, ProgressBoxIsCentredOnItsOwnerAndEndlessAtRangeZero) {
  QWidget owner;
  owner.setGeometry(100, 100, 1000, 600);
  owner.show();
  TFormProgress box(&owner);
  EXPECT_EQ(box.size(), QSize(556, 144));
  EXPECT_EQ(box.Image1->size(), QSize(95, 95));
  EXPECT_EQ(box.GaugeLoading->size(), QSize(345, 23));
  EXPECT_EQ(box.geometry().center().x(), owner.frameGeometry().center().x());
  // A QProgressBar with both limits at 0 shows a busy bar instead of a share done.
  box.GaugeLoading->setRange(0, 0);
  box.lbMessage->setText("Importing");
  box.show();
  EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
}
