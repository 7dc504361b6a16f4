/*
 * Drives the button without a visible screen: it sets properties, grabs the widget into an image
 * and compares single pixels, or sends synthetic mouse events and reads back the state. Most
 * painting tests load flat colours first, so that one pixel tells which state was drawn. Mouse
 * presses are often left unreleased on purpose, because the pressed look exists only until the
 * release. The later tests cover the dialog result, image loading and the copying of a graphic
 * style.
 */
#include "foundation/widgets/STNBCButtonV2.h"

#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// TColor keeps red in its low byte and blue in the third, the reverse of the usual RRGGBB reading:
// 0x0000F0 gives QColor(240, 0, 0), a red. The top byte is dropped.
QColor Rgb(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

QImage SolidImage(const QColor& colour, int size = 10) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// One flat colour per state (top half, mirror half and border all told apart).
void FlatStates(TSTNBCButtonAppearance& a) {
  // Both ends of each gradient are equal, so the row sampled within a half does not matter and
  // exact comparison works. Normal uses the red channel, hot green, checked blue and disabled
  // grey.
  a.Color = a.ColorTo = 0x000010;
  a.ColorMirror = a.ColorMirrorTo = 0x000020;
  a.ColorHot = a.ColorHotTo = 0x001000;
  a.ColorMirrorHot = a.ColorMirrorHotTo = 0x002000;
  a.ColorChecked = a.ColorCheckedTo = 0x100000;
  a.ColorMirrorChecked = a.ColorMirrorCheckedTo = 0x200000;
  a.ColorDisabled = a.ColorDisabledTo = 0x101010;
  a.ColorMirrorDisabled = a.ColorMirrorDisabledTo = 0x202020;
  a.BorderColor = 0x0000F0;
  a.BorderColorHot = 0x00F000;
  a.BorderColorChecked = 0xF00000;
  a.BorderColorDisabled = 0xF0F0F0;
}

class STNBCButtonV2Test : public ::testing::Test {
protected:
  // Qt needs an application object before the first widget is constructed. The comma expression
  // makes it while the fixture is built, ahead of the test body.
  bool appReady = (WidgetTestApp(), true);
};
}  // namespace

TEST_F(STNBCButtonV2Test, StartsWithTheDerivedAppearance) {
  TSTNBCButtonV2 b;
  EXPECT_EQ(b.size(), QSize(100, 60));
  EXPECT_EQ(b.Appearance().ColorDown, 16111818u);
  EXPECT_EQ(b.Appearance().ColorCheckedTo, AdjustColor(16372402, -10, -10, 0));
  EXPECT_TRUE(b.OfficePaint);
  EXPECT_FALSE(b.Rounded());
  EXPECT_EQ(b.BorderWidth(), 1);
  EXPECT_EQ(b.DrawTextOption, dtRight);
  EXPECT_TRUE(b.TitleFont().Bold);
  EXPECT_EQ(b.TitleFont().Color, clBlack);
  EXPECT_EQ(b.DescriptionFont().Color, 0xC0C0C0u);
  EXPECT_EQ(b.Color, 0xD87733u);
}

TEST_F(STNBCButtonV2Test, StatesPaintTheirColours) {
  TSTNBCButtonV2 b;
  FlatStates(b.Appearance());
  // Centred in a height of 60, the 10-pixel image covers rows 25 to 34, so the pixel at (5, 30)
  // falls inside it.
  b.SetPNGObject(SolidImage(QColor(200, 0, 0)));
  // Normal: top half, mirror half, border, and the image at the left, centred.
  QImage shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 10), Rgb(0x000010));
  EXPECT_EQ(shot.pixelColor(50, 50), Rgb(0x000020));
  EXPECT_EQ(shot.pixelColor(50, 0), Rgb(0x0000F0));
  EXPECT_EQ(shot.pixelColor(5, 30), QColor(200, 0, 0));

  // Checked and pressed: the checked colours win.
  b.SetChecked(true);
  // Only a press is sent, so the button stays down through the next two grabs until the release
  // further on.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(50, 30));
  ASSERT_TRUE(b.Pressed());
  shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 10), Rgb(0x100000));
  EXPECT_EQ(shot.pixelColor(50, 50), Rgb(0x200000));
  EXPECT_EQ(shot.pixelColor(99, 30), Rgb(0xF00000));
  // Unchecking while the mouse is still down uncovers the hot colours that the checked state was
  // hiding.
  b.SetChecked(false);
  shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 10), Rgb(0x001000));  // pressed paints the hot colours
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_FALSE(b.Pressed());

  // Disabled: the disabled colours and the grey image.
  b.SetDesactivated(true);
  EXPECT_FALSE(b.isEnabled());
  shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 10), Rgb(0x101010));
  EXPECT_EQ(shot.pixelColor(50, 50), Rgb(0x202020));
  EXPECT_EQ(shot.pixelColor(50, 59), Rgb(0xF0F0F0));
  // The grey is the truncated mean of the channels: (200 + 0 + 0) / 3 = 66.
  EXPECT_EQ(shot.pixelColor(5, 30), QColor(66, 66, 66));
}

TEST_F(STNBCButtonV2Test, PlainPaintingUsesTheButtonsOwnColours) {
  TSTNBCButtonV2 b;
  // With OfficePaint off the colours come from the button itself instead of its Appearance(), and
  // the border is black.
  b.OfficePaint = false;
  b.Color = b.ColorTo = 0x000030;
  b.HoverColor = b.HoverColorTo = 0x003000;
  QImage shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 30), Rgb(0x000030));
  EXPECT_EQ(shot.pixelColor(50, 0), QColor(Qt::black));
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_EQ(b.grab().toImage().pixelColor(50, 30), Rgb(0x003000));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(50, 30));
  b.SetDesactivated(true);
  // Row 0 is border, so row 1 is the first of the gradient. It falls from 153 to 102 over the
  // height, less than one step a row, hence the small tolerance.
  const QColor top = b.grab().toImage().pixelColor(50, 1);  // $999999 to $666666, first bands
  EXPECT_NEAR(top.red(), 0x99, 4);
  EXPECT_EQ(top.red(), top.blue());
}

TEST_F(STNBCButtonV2Test, TransparentLeavesTheNormalStateUnpainted) {
  QWidget parent;
  parent.resize(120, 80);
  parent.setAutoFillBackground(true);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(1, 2, 3));
  parent.setPalette(palette);
  TSTNBCButtonV2 b(&parent);
  FlatStates(b.Appearance());
  b.SetTransparent(true);
  // The parent is grabbed, not the button, so that its background shows where the button paints
  // nothing. The button sits at (0, 0), so both share coordinates.
  const QImage shot = parent.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 10), QColor(1, 2, 3));
  EXPECT_EQ(shot.pixelColor(50, 0), QColor(1, 2, 3));  // no border either
  // Transparency affects the normal state only; a pressed button is still filled.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_EQ(parent.grab().toImage().pixelColor(50, 10), Rgb(0x001000));
}

TEST_F(STNBCButtonV2Test, WideRoundedOutlineStartsOnePixelIn) {
  TSTNBCButtonV2 b;
  FlatStates(b.Appearance());
  b.SetRounded(true);
  b.SetBorderWidth(2);
  QImage shot = b.grab().toImage();
  // With a width of 2 the outline leaves row 0 and column 0 to the fill and begins at 1, yet still
  // reaches the last row, 59. With a width of 1 it begins at 0.
  EXPECT_EQ(shot.pixelColor(50, 0), Rgb(0x000010));
  EXPECT_EQ(shot.pixelColor(0, 20), Rgb(0x000010));
  EXPECT_EQ(shot.pixelColor(50, 1), Rgb(0x0000F0));
  EXPECT_EQ(shot.pixelColor(1, 20), Rgb(0x0000F0));
  EXPECT_EQ(shot.pixelColor(50, 59), Rgb(0x0000F0));
  b.SetBorderWidth(1);
  shot = b.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 0), Rgb(0x0000F0));
  EXPECT_EQ(shot.pixelColor(0, 0), Rgb(0x000010));  // the corner is rounded off
}

TEST_F(STNBCButtonV2Test, ClicksSetTheDialogsResult) {
  QDialog dialog;
  TSTNBCButtonV2 b(&dialog);
  QSignalSpy clicks(&b, &TSTNBCButtonV2::OnClick);
  // open() shows the dialog without blocking, so the test can go on sending events.
  dialog.open();
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.size(), 1);
  EXPECT_TRUE(dialog.isVisible());  // result 0: the modal loop goes on
  EXPECT_EQ(dialog.result(), 0);

  // A release outside does not click; a right press clicks only with ClickOnMouseDown.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
  // x = 150 lies outside the button, which is 100 wide.
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(150, 10));
  QTest::mousePress(&b, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.size(), 1);
  b.ClickOnMouseDown = true;
  // In this style a click also toggles Checked(): the right press turns it on, and the next left
  // click turns it off again.
  b.Style = stncheck;
  QTest::mousePress(&b, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.size(), 2);
  EXPECT_TRUE(b.Checked());

  // A non-zero ModalResult makes the click close the dialog with that value as its result.
  b.ModalResult = 7;
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 7);
  EXPECT_FALSE(b.Checked());

  b.SetDesactivated(true);
  // The count of 3 is the first click, the right press and the closing click; Click() on a
  // deactivated button adds none.
  b.Click();
  EXPECT_EQ(clicks.size(), 3);
}

TEST_F(STNBCButtonV2Test, OnlyALowerCasePngNameLoads) {
  QTemporaryDir dir;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  SolidImage(Qt::blue, 4).save(&buffer, "PNG");
  // All three files hold the same valid PNG bytes, so only the name can decide whether one loads.
  // Each QFile closes at the end of its pass, which flushes the data before the button reads it.
  for (const char* name : {"x.bmp", "X.PNG", "y.png"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
  }
  TSTNBCButtonV2 b;
  b.SetFilename(dir.filePath("x.bmp"));
  b.SetFilename(dir.filePath("X.PNG"));
  // The name is kept even when no image was loaded from it.
  EXPECT_EQ(b.Filename(), dir.filePath("X.PNG"));
  EXPECT_TRUE(b.PNGObject().isNull());
  b.SetFilename(dir.filePath("missing.png"));
  EXPECT_TRUE(b.PNGObject().isNull());
  b.SetFilename(dir.filePath("y.png"));
  EXPECT_EQ(b.PNGObject().size(), QSize(4, 4));
  // Pure blue turns grey as 255 / 3 = 85.
  EXPECT_EQ(b.GrayImage().pixelColor(0, 0), QColor(85, 85, 85));

  TSTNBCButtonV2 c;
  // SetPicture gets the bytes themselves, so no file name is involved; bytes that are no image
  // leave the picture null.
  c.SetPicture("not a picture");
  EXPECT_TRUE(c.PNGObject().isNull());
  c.SetPicture(png);
  EXPECT_EQ(c.PNGObject().size(), QSize(4, 4));
}

TEST_F(STNBCButtonV2Test, GraphicStyleCopiesColoursAndFonts) {
  TSTNBCGraphicStyle style;
  style.Color = 1;
  style.HoverColorTo = 2;
  style.TitleFont.Name = "Liberation Sans";
  TSTNBCButtonV2 b;
  b.SetSTNBCGraphicStyle(&style);
  EXPECT_EQ(b.Color, 1u);
  EXPECT_EQ(b.HoverColorTo, 2u);
  EXPECT_EQ(b.TitleFont().Name, "Liberation Sans");
  // The style's untouched description font is copied as well, replacing the button's initial
  // 0xC0C0C0.
  EXPECT_EQ(b.DescriptionFont().Color, clGray);
  // Detaching the style does not restore the earlier look: the copied values stay.
  b.SetSTNBCGraphicStyle(nullptr);
  EXPECT_EQ(b.STNBCGraphicStyle(), nullptr);
  EXPECT_EQ(b.Color, 1u);
  TSTNBCGraphicStyle copy;
  copy.Assign(style);
  EXPECT_EQ(copy.TitleFont, style.TitleFont);
  EXPECT_EQ(copy.Color, 1u);
}
