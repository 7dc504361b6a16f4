/*
 * Builds the message, question and wait windows and checks their layout, captions, keys, results
 * and skin colours. BuildClientFormMessage returns a message window without showing it, so many
 * tests can read its parts directly; ClientFormShowMessage runs one modally and returns the
 * result. The fixture loads the English texts first, because titles and captions are looked up
 * there. Positions are compared to the pixel and written as the designed value plus the growth of
 * the form, so a change to the design or to the minimum width affects several tests at once.
 */
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/ClientFormMessage.h"
#include "foundation/widgets/ClientFormProgressBar.h"
#include "foundation/widgets/FormShowMessage.h"
#include "foundation/widgets/HVKNls.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "platform/paths/Paths.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
class MessageWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder is set before the language file name is asked for. It is a setting outside the
    // fixture, so TearDown replaces it with an empty one.
    Paths::SetProgramFolderForTests(TestSupport::BuildDir() + "/bin");
    nls.LoadFromFile(GetNLSFileName("EN"));
    // A fatal failure in SetUp skips the test body, so a missing language file shows up here and
    // not as a row of wrong captions.
    ASSERT_EQ(nls.LanguageCode, "EN");
  }
  void TearDown() override { Paths::SetProgramFolderForTests(QString()); }

  // The defaults describe the common case: an information window of size 1, buttons in their usual
  // order, and no title or captions from the caller.
  std::unique_ptr<TClientFormMessage> Build(TMsgDlgButtons buttons, int kind = mtInformation, int size = 1,
                                            bool swap = false, const QString& title = QString(),
                                            const QString& captions = QString()) {
    return BuildClientFormMessage(&nls, &skin, "Message", kind, buttons, size, swap, title, captions);
  }

  bool appReady = (WidgetTestApp(), true);
  THVKNls nls;
  TModuleSkin skin;
};

struct Shown {
  bool visible;
  QString caption;
  int result;
  int left;
};

// Uses isHidden because the form has not been shown: isVisible would be false for every button,
// while isHidden tells which ones were hidden on purpose.
Shown Of(const TAdvGlowButton* b) { return {!b->isHidden(), b->Caption(), b->ModalResult, b->x()}; }

// Sends a key; true when the form closed with that result.
bool Key(QDialog& form, Qt::Key key, int* result) {
  // The spy is new for each key, so a finish caused by an earlier key is not counted again. When
  // the form stays open, the caller's result is left as it was.
  QSignalSpy finished(&form, &QDialog::finished);
  QTest::keyClick(&form, key);
  if (finished.isEmpty()) return false;
  *result = finished.first().first().toInt();
  return true;
}

QString RaisedBy(TMsgDlgButtons buttons) {
  THVKNls nls;
  TModuleSkin skin;
  try {
    // If nothing is raised, the returned window is destroyed at once and the caller gets an empty
    // string.
    BuildClientFormMessage(&nls, &skin, "Message", mtWarning, buttons, 1, false, QString(), QString());
  } catch (const Exception& e) {
    return e.Message();
  }
  return QString();
}
}  // namespace

TEST_F(MessageWindowsTest, OneButtonIsTheMiddleOneAndEnterGivesOk) {
  auto form = Build(ButtonSet({mbOK}), mtWarning);
  EXPECT_EQ(form->width(), 460);  // the minimum width wins over the designed 444
  EXPECT_TRUE(form->bt1->isHidden());
  EXPECT_TRUE(form->bt3->isHidden());
  const Shown ok = Of(form->bt2);
  EXPECT_TRUE(ok.visible);
  EXPECT_EQ(ok.caption, nls.GetText(100006));
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(form->lblTitle->text(), "Warning");
  EXPECT_EQ(form->MemMessage->toPlainText(), "Message");
  EXPECT_FALSE(form->Image2->isHidden());
  EXPECT_TRUE(form->Image0->isHidden());
  EXPECT_EQ(form->ToolBarPager->Caption(), ProductName);
  int result = -1;
  EXPECT_FALSE(Key(*form, Qt::Key_Escape, &result));  // no Cancel: Esc does nothing
  // The Esc press above left the form open, so the same form can still take Enter.
  EXPECT_TRUE(Key(*form, Qt::Key_Return, &result));
  EXPECT_EQ(result, 1);
}

TEST_F(MessageWindowsTest, TwoButtonsStandAtTheSidesAndSwap) {
  auto form = Build(ButtonSet({mbYes, mbNo}));
  EXPECT_TRUE(form->bt2->isHidden());
  // With two buttons the middle one is hidden and the outer ones are used, in the order Yes, No.
  const Shown yes = Of(form->bt1), no = Of(form->bt3);
  EXPECT_EQ(yes.caption, "Yes");
  EXPECT_EQ(yes.result, 6);
  EXPECT_EQ(yes.left, 26);
  EXPECT_EQ(no.caption, "No");
  EXPECT_EQ(no.result, 7);
  EXPECT_EQ(no.left, 275 + 16);  // anchored right: the form is 16 pixels wider than designed
  EXPECT_EQ(form->bt1->y(), 159);
  int result = -1;
  // Neither key picks a side: without OK, Enter does nothing, and without Cancel, Esc does
  // nothing.
  EXPECT_FALSE(Key(*form, Qt::Key_Escape, &result));
  EXPECT_FALSE(Key(*form, Qt::Key_Return, &result));

  auto swapped = Build(ButtonSet({mbYes, mbNo}), mtInformation, 1, true);
  // Swapping exchanges the places, not the meanings. The first button still returns 6 for Yes but
  // now stands at 275 + 16 = 291, and No takes the left place at 26.
  EXPECT_EQ(swapped->bt1->x(), 291);
  EXPECT_EQ(swapped->bt1->ModalResult, 6);
  EXPECT_EQ(swapped->bt3->x(), 26);
}

TEST_F(MessageWindowsTest, ThreeButtonsWidenTheFormAndEscGivesCancel) {
  auto form = Build(ButtonSet({mbYes, mbNo, mbCancel}), mtConfirmation);
  // Three buttons add 20 pixels to the usual 460. The right button is anchored to the right edge
  // and moves by the same amount, to 311.
  EXPECT_EQ(form->width(), 480);
  EXPECT_EQ(Of(form->bt1).result, 6);
  EXPECT_EQ(Of(form->bt2).result, 7);
  EXPECT_EQ(Of(form->bt3).caption, "Cancel");
  EXPECT_EQ(form->bt3->x(), 275 + 16 + 20);
  EXPECT_FALSE(form->Image1->isHidden());
  int result = -1;
  // Enter stays without effect, because Cancel is in the set but OK is not.
  EXPECT_FALSE(Key(*form, Qt::Key_Return, &result));
  EXPECT_TRUE(Key(*form, Qt::Key_Escape, &result));
  EXPECT_EQ(result, 2);
}

TEST_F(MessageWindowsTest, SizesMoveTheMiddleButton) {
  auto narrow = Build(ButtonSet({mbOK}), mtError, 0);
  EXPECT_EQ(narrow->width(), 460);
  // The middle button is centred: half the form's width less 59, half its own width. That gives
  // 171 here and 221 in the wide form.
  EXPECT_EQ(narrow->bt2->x(), 230 - 59);
  EXPECT_FALSE(narrow->Image3->isHidden());
  auto wide = Build(ButtonSet({mbOK}), mtError, 2);
  EXPECT_EQ(wide->width(), 560);
  EXPECT_EQ(wide->bt2->x(), 280 - 59);
  // The message box grows with the form: 321 as designed, 16 for the minimum width and 100 for the
  // wide size make 437.
  EXPECT_EQ(wide->MemMessage->width(), 321 + 16 + 100);
}

TEST_F(MessageWindowsTest, CustomKindTakesTheCallersTitleAndCaptions) {
  // The captions come as one comma-separated text and are given to the buttons in order. They
  // change only the wording, so the results stay 6 and 7.
  auto form = Build(ButtonSet({mbYes, mbNo}), mtCustom, 1, false, "T", "Keep,Drop,");
  EXPECT_EQ(form->lblTitle->text(), "T");
  EXPECT_EQ(Of(form->bt1).caption, "Keep");
  EXPECT_EQ(Of(form->bt1).result, 6);
  EXPECT_EQ(Of(form->bt3).caption, "Drop");
  EXPECT_EQ(Of(form->bt3).result, 7);
  EXPECT_FALSE(form->Image0->isHidden());
  // Without a table the captions show their markers.
  auto bare = BuildClientFormMessage(nullptr, nullptr, "M", mtWarning, ButtonSet({mbAbort}), 1, false, {}, {});
  // The marker is the number of the text followed by "#nil", so a missing table still yields a
  // readable caption instead of a failure.
  EXPECT_EQ(bare->bt2->Caption(), "100008#nil");
  EXPECT_EQ(bare->bt2->ModalResult, 3);
}

TEST_F(MessageWindowsTest, HelpAloneClosesOnEsc) {
  auto form = Build(ButtonSet({mbHelp}));
  // Help has no result of its own. Esc closes this window with 2 although there is no Cancel
  // button, unlike the window with OK alone.
  EXPECT_EQ(Of(form->bt2).result, 0);
  EXPECT_EQ(Of(form->bt2).caption, "Help");
  int result = -1;
  EXPECT_FALSE(Key(*form, Qt::Key_Return, &result));
  EXPECT_TRUE(Key(*form, Qt::Key_Escape, &result));
  EXPECT_EQ(result, 2);
}

TEST_F(MessageWindowsTest, ButtonSetsOutsideOneToThreeRaiseAndLeaveNoWindow) {
  // Counting the top-level windows before and after shows whether a half-built form was left
  // behind.
  const qsizetype before = QApplication::topLevelWidgets().size();
  EXPECT_EQ(RaisedBy(0),
            "[ClientFormShowMessage]..[ClientFormShowMessage]..Can not create ClientFormMessage with 0 buttons");
  EXPECT_EQ(RaisedBy(ButtonSet({mbYes, mbNo, mbOK, mbCancel})),
            "[ClientFormShowMessage]..[ClientFormShowMessage]..too many buttons");
  try {
    // The modal entry must raise the same text before it shows anything; otherwise the test would
    // wait here for a key.
    ClientFormShowMessage(&nls, &skin, "M", mtWarning, 0, 1, false, {}, {});
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "[ClientFormShowMessage]..[ClientFormShowMessage]..Can not create ClientFormMessage with 0 buttons");
  }
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

TEST_F(MessageWindowsTest, ShownModallyItReturnsThePressedButtonsResultAndGoes) {
  const qsizetype before = QApplication::topLevelWidgets().size();
  // ClientFormShowMessage blocks in its own event loop, so the key press is queued beforehand and
  // delivered once that loop runs. Esc then chooses Cancel, which gives 2.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) QTest::keyClick(modal, Qt::Key_Escape);
  });
  EXPECT_EQ(ClientFormShowMessage(&nls, &skin, "M", mtWarning, ButtonSet({mbRetry, mbCancel}), 1, false, {}, {}), 2);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

TEST_F(MessageWindowsTest, TheSkinReachesEveryPart) {
  auto form = Build(ButtonSet({mbOK}));
  // Skin colours hold blue in the high byte and red in the low one. The caption colour 0x002DA2E4
  // is therefore red E4, green A2 and blue 2D, as the pixel checks below expect.
  EXPECT_EQ(form->bt2->Props().Appearance.Color, 0x00BADDEEu);
  EXPECT_EQ(form->StylerOffice->Props().PagerCaption.Color, 0x002DA2E4u);
  EXPECT_EQ(form->MemMessage->font().family(), "Arial");
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(0xFB, 0xFB, 0xF2));
  form->show();
  const QImage shot = form->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 100), QColor(0x80, 0x80, 0x80));  // the frame
  const QColor caption = shot.pixelColor(230, 2);  // Caption/Color, a band or two down
  // The caption is painted in bands of slightly different shades, so each channel may differ by up
  // to 8.
  EXPECT_NEAR(caption.red(), 0xE4, 8);
  EXPECT_NEAR(caption.green(), 0xA2, 8);
  EXPECT_NEAR(caption.blue(), 0x2D, 8);
  EXPECT_EQ(shot.pixelColor(5, 200), QColor(0xFB, 0xFB, 0xF2));  // the page
  // The icon stands at (14, 40) of the page.
  const QPoint icon = form->Image2->mapTo(form.get(), QPoint(32, 32));
  // The sum is the one-pixel frame, then the caption height (vertically only), then the icon's
  // place on the page and the point (32, 32) inside it.
  EXPECT_EQ(icon, QPoint(1 + 14 + 32, 1 + TAdvToolBarPager::kCaptionHeight + 40 + 32));
}

TEST_F(MessageWindowsTest, QuestionWindowKeysButtonsAndSkin) {
  TFormShowMessage form;
  EXPECT_EQ(form.size(), QSize(421, 227));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.Bt2->geometry(), QRect(150, 151, 118, 30));
  EXPECT_EQ(form.Bt3->ModalResult, 1);
  EXPECT_TRUE(form.Bt1->ClickOnMouseDown);
  // Called before Skin is set, so the button must keep its default colour. After the assignment
  // the same call changes it.
  form.ApplySkin(&form);  // no skin: nothing
  EXPECT_EQ(form.Bt1->Appearance().Color, TSTNBCButtonAppearance().Color);
  form.Skin = &skin;
  form.ApplySkin(&form);
  EXPECT_EQ(form.Bt1->Appearance().Color, 0x00BADDEEu);
  EXPECT_EQ(form.lblMessage->font().family(), "Arial");
  EXPECT_EQ(form.StylerOffice->Props().Style, TToolBarStyle::tsCustom);

  int result = -1;
  // Each key finishes the dialog again, although it was never opened, so one form serves for both
  // results.
  EXPECT_TRUE(Key(form, Qt::Key_Escape, &result));
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(Key(form, Qt::Key_Enter, &result));
  EXPECT_EQ(result, 1);
  // The result is read when the button is pressed, so a value set after construction counts.
  form.Bt2->ModalResult = 7;
  QSignalSpy finished(&form, &QDialog::finished);
  form.open();
  // A press without a release is enough to close the form, and the right mouse button works as
  // well.
  QTest::mousePress(form.Bt2, Qt::RightButton, {}, QPoint(5, 5));
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished.first().first().toInt(), 7);
}

TEST_F(MessageWindowsTest, WaitWindowShowsItsTextsAndVersion) {
  TClientFormProgressBar form;
  EXPECT_EQ(form.size(), QSize(502, 145));
  EXPECT_EQ(form.LbVersion->text(), FileVersion);
  EXPECT_EQ(form.LbObject->text(), "Please wait...");
  // Puts a text in place so that the check below can show that SetLanguage clears it.
  form.LbAction->setText("busy");
  form.SetLanguage(&nls, &skin);
  EXPECT_EQ(form.AdvToolBarPager->Caption(), ProductName);
  EXPECT_EQ(form.LbObject->text(), nls.GetText(100101));
  EXPECT_EQ(form.LbAction->text(), "");
  EXPECT_EQ(form.LbObject->font().family(), "Arial");
  // The bar's size is compared after the language and skin have been applied, so neither may
  // resize it.
  EXPECT_EQ(form.GaugeLoading->size(), QSize(437, 29));
  EXPECT_TRUE(form.GaugeLoading->Animated());
  EXPECT_EQ(form.GaugeLoading->Steps, 20);
  EXPECT_EQ(form.GaugeLoading->Props().Level0Color, TProgressBarProps().Level0Color);  // its own colours
  EXPECT_EQ(form.imgLogoDesigner->Picture().size(), QSize(29, 23));
  EXPECT_EQ(form.StylerOffice->Props().PagerCaption.Color, 0x002DA2E4u);
}

TEST_F(MessageWindowsTest, RoundedPanelKeepsItsShape) {
  QWidget panel;
  panel.resize(100, 50);
  // The mask is made once, for the size the panel has now. After the panel grows to 200 x 100 the
  // mask still covers only 100 x 50, so (150, 25) lies outside. The corner (0, 0) is cut away,
  // while the middle of the top edge is kept.
  SetRoundedPanel(panel, 20);
  panel.resize(200, 100);
  const QRegion mask = panel.mask();
  EXPECT_TRUE(mask.contains(QPoint(50, 25)));
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(50, 0)));
  EXPECT_FALSE(mask.contains(QPoint(150, 25)));
}

// A long text does not fit the box; dragging the grip at its lower right corner grows it
// until the text reads whole, and never shrinks it below 460 x 200.
TEST_F(MessageWindowsTest, GripGrowsTheBoxUntilALongTextReadsWhole) {
  QStringList lines;
  // Fourteen short lines are too tall for the box at its first size, but fit after the drag.
  for (int i = 1; i <= 14; ++i) lines << QStringLiteral("Line %1 of a long message").arg(i);
  auto form = BuildClientFormMessage(&nls, &skin, lines.join('\n'), mtError, ButtonSet({mbOK}), 1, false, {}, {});
  form->show();
  // The scroll range and the grip's position depend on the real layout, so the window must be on
  // screen before they are read.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QScrollBar* bar = form->MemMessage->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);  // cut at first
  const QSize before = form->size();
  ASSERT_TRUE(form->SizeGrip->isVisible());
  const QPoint at = form->SizeGrip->mapTo(form.get(), form->SizeGrip->rect().center());
  // Looks up the widget under that point, as the mouse would. If something covered the grip, the
  // next check would fail.
  QWidget* grip = form->childAt(at);
  ASSERT_EQ(grip, form->SizeGrip);
  // Press on the grip, move the mouse 300 pixels down and 100 right, release.
  auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held) {
    // A size grip works with global positions, so each event converts its local point from where
    // the grip stands at that moment.
    QMouseEvent e(type, local, grip->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(grip, &e);
  };
  const QPoint start = grip->rect().center();
  send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  // The drag goes in ten steps of 10 pixels right and 30 down, with the left button held
  // throughout.
  for (int step = 1; step <= 10; ++step)
    send(QEvent::MouseMove, start + QPoint(10 * step, 30 * step), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPoint(100, 300), Qt::LeftButton, Qt::NoButton);
  // The new size may arrive only after further events, so the check is repeated until it holds or
  // time runs out.
  QTRY_VERIFY(form->height() > before.height() + 200);
  EXPECT_GT(form->width(), before.width());
  // Lets the layout catch up with the last resize, because the scroll range is only right after
  // that.
  QApplication::processEvents();
  EXPECT_EQ(bar->maximum(), 0);  // every line shows
  // The buttons follow the bottom edge.
  EXPECT_GT(form->bt2->mapTo(form.get(), QPoint(0, 0)).y(), form->height() - 80);
  EXPECT_EQ(form->minimumSize(), QSize(460, 200));
  form->close();
}
