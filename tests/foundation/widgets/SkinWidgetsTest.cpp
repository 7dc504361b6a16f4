/*
 * Applies a default module skin to the themed widgets and checks the outcome in two ways: through
 * the properties each Apply function sets, and through pixels of the grabbed widget. The expected
 * colours are therefore the skin's built-in values. Synthetic mouse and enter events then exercise
 * what the widgets do themselves, such as closing a dialog, dragging a window or advancing a
 * progress animation.
 */
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/AdvOfficeComboBox.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class SkinWidgetsTest : public ::testing::Test {
protected:
  // Declared before the skin because members are built in order: the application has to exist
  // before anything that may need it.
  bool appReady = (WidgetTestApp(), true);
  TModuleSkin skin;
};

// Colours of the first gradient bands differ from the start colour by a few steps when a
// rectangle is lower than the 32 bands.
::testing::AssertionResult Near(const QColor& got, const QColor& want, int tolerance = 6) {
  // The tolerance is inclusive and applies to each channel separately; alpha is not compared. A
  // tolerance of 0 asks for the exact colour, as used for borders and flat fills.
  if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
      std::abs(got.blue() - want.blue()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.name().toStdString() << " is not near " << want.name().toStdString();
}

}  // namespace

TEST_F(SkinWidgetsTest, PlatformColoursAsQtColours) {
  EXPECT_EQ(ColorToQColor(0x00BADDEE), QColor(0xEE, 0xDD, 0xBA));
  // clNone becomes a fully transparent colour, while the system colours below are looked up in the
  // application's palette, so they follow the platform's theme.
  EXPECT_EQ(ColorToQColor(clNone).alpha(), 0);
  EXPECT_EQ(ColorToQColor(clBtnShadow), QGuiApplication::palette().color(QPalette::Dark));
  EXPECT_EQ(ColorToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
}

TEST_F(SkinWidgetsTest, GlowButtonPaintsItsStatesAndClosesItsDialog) {
  QDialog dialog;
  TAdvGlowButton button(&dialog);
  button.setGeometry(0, 0, 118, 30);
  ApplyToGlowButton(skin, button);
  EXPECT_TRUE(button.Props().Rounded);
  EXPECT_EQ(button.Props().Font.Name, "Arial");
  QImage shot = button.grab().toImage();
  // Row 0 is the border, so row 1 is the first row of the gradient. The button is 30 high, lower
  // than the 32 bands, so the colour there may already be a few steps off.
  EXPECT_TRUE(Near(shot.pixelColor(59, 1), QColor(0xEE, 0xDD, 0xBA)));  // Button/Color at the top
  EXPECT_TRUE(Near(shot.pixelColor(59, 0), QColor(0x80, 0x80, 0x80), 0));  // Button/BorderColor
  EXPECT_FALSE(Near(shot.pixelColor(0, 0), QColor(0x80, 0x80, 0x80), 0));  // a rounded corner
  // The enter event is sent directly, so the hot state does not depend on where the real pointer
  // is.
  Enter(button);
  EXPECT_EQ(button.State(), TAdvGlowButton::TState::Hot);
  EXPECT_TRUE(Near(button.grab().toImage().pixelColor(59, 1), QColor(0xE4, 0xA2, 0x2D)));
  // No leave event was sent, so this also shows that the disabled colours win over the hot ones.
  button.setEnabled(false);
  EXPECT_TRUE(Near(button.grab().toImage().pixelColor(59, 1), QColor(0xD1, 0xD1, 0xD1)));
  // Qt delivers no mouse events to a disabled widget, so the clicks below need it enabled again.
  button.setEnabled(true);

  dialog.open();
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(dialog.isVisible());
  // With no ModalResult set the first click left the dialog open; 4 closes it and becomes its
  // result.
  button.ModalResult = 4;
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 4);
}

TEST_F(SkinWidgetsTest, PagerPaintsTheStylersCaptionAndPageAndDragsItsWindow) {
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  // Declared before the pager, so it is destroyed after the pager that refers to it.
  TAdvToolBarOfficeStyler styler;
  TAdvToolBarPager pager(&window);
  pager.setGeometry(0, 0, 300, 200);
  pager.SetToolBarStyler(&styler);
  pager.SetCaption("Title");
  // The skin reaches the styler after the pager was attached, and the grab still shows the new
  // colours.
  ApplyToOfficeStyler(skin, styler);
  EXPECT_EQ(styler.Props().Style, TToolBarStyle::tsCustom);
  const QImage shot = window.grab().toImage();
  EXPECT_TRUE(Near(shot.pixelColor(150, 1), QColor(0xE4, 0xA2, 0x2D)));  // Caption/Color
  EXPECT_TRUE(Near(shot.pixelColor(150, 100), QColor(0xFB, 0xFB, 0xF2), 0));  // Panel/Color
  EXPECT_EQ(pager.Page()->geometry(), QRect(0, TAdvToolBarPager::kCaptionHeight, 300, 200 - TAdvToolBarPager::kCaptionHeight));

  window.show();
  // The window's position is read only once it is really on screen, as the drag is measured
  // against it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint start = window.pos();
  QTest::mousePress(&pager, Qt::LeftButton, {}, QPoint(10, 10));
  // A move event names no button of its own, but lists the left one as held. From the press at
  // (10, 10) to (30, 25) the pointer travels 20 right and 15 down, which is how far the window
  // must follow.
  QMouseEvent move(QEvent::MouseMove, QPointF(30, 25), pager.mapToGlobal(QPointF(30, 25)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&pager, &move);
  QTest::mouseRelease(&pager, Qt::LeftButton, {}, QPoint(30, 25));
  EXPECT_EQ(window.pos(), start + QPoint(20, 15));
  // A press on the page moves nothing.
  QTest::mousePress(&pager, Qt::LeftButton, {}, QPoint(10, 100));
  QMouseEvent move2(QEvent::MouseMove, QPointF(60, 150), pager.mapToGlobal(QPointF(60, 150)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&pager, &move2);
  EXPECT_EQ(window.pos(), start + QPoint(20, 15));
}

TEST_F(SkinWidgetsTest, ProgressBarFillsByPositionOrAnimation) {
  TAdvProgressBar bar;
  bar.resize(437, 29);
  ApplyToProgressBar(skin, bar);
  bar.SetMax(10);
  bar.SetPosition(5);
  // The bar has 20 steps: position 5 of 10 fills 20 * 5 / 10 = 10. Position 11 would give 22, but
  // the fill stops at 20.
  EXPECT_EQ(bar.FilledSteps(), 10);
  bar.SetPosition(11);
  EXPECT_EQ(bar.FilledSteps(), 20);
  QImage shot = bar.grab().toImage();
  EXPECT_TRUE(Near(shot.pixelColor(0, 10), QColor(0x80, 0x80, 0x80), 0));    // Button/BorderColor
  EXPECT_TRUE(Near(shot.pixelColor(1, 10), QColor(0xE4, 0xA2, 0x2D), 0));    // Button/ColorHot behind
  EXPECT_TRUE(Near(shot.pixelColor(10, 2), QColor(0xEE, 0xDD, 0xBA)));    // Button/Color at the top
  // At position 0 the pixel that was inside a filled step shows the background colour instead.
  bar.SetPosition(0);
  EXPECT_TRUE(Near(bar.grab().toImage().pixelColor(10, 2), QColor(0xE4, 0xA2, 0x2D), 0));
  bar.SetAnimated(true);
  EXPECT_EQ(bar.FilledSteps(), 0);
  // Animation ignores the position and starts empty. Each tick adds one step, so 20 ticks fill the
  // bar and the 21st empties it again.
  for (int i = 0; i < 20; ++i) bar.Tick();
  EXPECT_EQ(bar.FilledSteps(), 20);
  bar.Tick();
  EXPECT_EQ(bar.FilledSteps(), 0);
  bar.SetAnimated(false);
}

TEST_F(SkinWidgetsTest, PanelsGroupBoxesCombosLabelsAndMemos) {
  QWidget form;
  TAdvPanel onForm(&form), inPanel(&onForm);
  TAdvPanelProps wide;
  wide.BorderWidth = 3;
  // A width other than the 1 expected of the outer panel, so that it would show if the skin
  // overwrote it. A panel inside another panel keeps its own border width.
  inPanel.SetProps(wide);
  ApplyToAdvPanel(skin, onForm);
  ApplyToAdvPanel(skin, inPanel);
  EXPECT_EQ(onForm.Props().BorderWidth, 1);
  EXPECT_EQ(inPanel.Props().BorderWidth, 3);

  TAdvOfficeComboBox enabled(&form), disabled(&form);
  disabled.setEnabled(false);
  ApplyToOfficeComboBox(skin, enabled);
  ApplyToOfficeComboBox(skin, disabled);
  // Only the disabled combo box gets the shadow colour as its border; the enabled one keeps the
  // default. On screen clBtnShadow is the palette's Dark colour.
  EXPECT_EQ(disabled.Props().BorderColor, clBtnShadow);
  EXPECT_EQ(enabled.Props().BorderColor, TOfficeComboBoxProps().BorderColor);
  disabled.resize(100, 22);
  EXPECT_TRUE(Near(disabled.grab().toImage().pixelColor(50, 0), QGuiApplication::palette().color(QPalette::Dark), 0));

  TAdvGroupBox box(&form);
  ApplyToGroupBox(skin, box);
  EXPECT_EQ(box.Props().BorderColor, 0x00808080u);
  EXPECT_EQ(box.Props().Font.Name, "Arial");

  QLabel label(&form);
  // Switched on first, so that the check below proves the skin turns it off and lets the parent
  // show through.
  label.setAutoFillBackground(true);
  ApplyToLabel(skin, label);
  EXPECT_FALSE(label.autoFillBackground());
  // QFont::family() returns the requested name, not the font found for it, so this holds even
  // where Arial is not installed.
  EXPECT_EQ(label.font().family(), "Arial");
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 0));

  QPlainTextEdit memo(&form);
  ApplyToMemo(skin, memo);
  EXPECT_EQ(memo.font().family(), "Arial");

  QWidget plain(&form);
  ApplyToPanel(skin, plain);
  EXPECT_EQ(plain.palette().color(QPalette::Window), QColor(0xFB, 0xFB, 0xF2));

  TSTNBCButtonV2 button(&form);
  ApplyToSTNBCButton(skin, button);
  EXPECT_EQ(button.Appearance().Color, 0x00BADDEEu);
  // A new button of this type is not rounded, so the rounding comes from the skin.
  EXPECT_TRUE(button.Rounded());
  EXPECT_EQ(button.TitleFont().Name, "Arial");
}
