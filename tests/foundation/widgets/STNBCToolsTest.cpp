#include "foundation/Exception.h"
#include "foundation/widgets/STNBCTools.h"

#include <gtest/gtest.h>

namespace {
// 10 pixels a character, 13 a line; records what it draws.
class FixedCanvas : public TSTNCanvas {
public:
  int TextWidth(const QString& text) const override { return 10 * int(text.size()); }
  int TextHeight(const QString&) const override { return 13; }
  void TextOut(const QRect& rect, const QString& text) override { drawn.append({rect.topLeft(), text}); }
  QList<QPair<QPoint, QString>> drawn;
};
}  // namespace

TEST(STNBCToolsTest, TokensAreRunsBetweenSeparators) {
  TSTNToken token;
  token.SetText("  aa  b\r\n c ");
  QStringList words;
  for (QString w = token.NextToken(); !w.isEmpty(); w = token.NextToken()) words << w;
  EXPECT_EQ(words, (QStringList{"aa", "b\r\n", "c"}));
  token.SetSeparator(u',');
  token.SetText("x,,y");
  EXPECT_EQ(token.Position(), 13);  // SetText keeps the position
}

TEST(STNBCToolsTest, CalcTextWrapsToTheWidth) {
  const FixedCanvas canvas;
  const struct {
    const char* text;
    int width;
    QStringList lines;
  } cases[] = {
      {"aa    bb", 100, {"aa bb"}},
      {"aa bb cc dd", 60, {"aa bb", "cc dd"}},
      {"abcdefgh ij kl", 60, {"abcdefgh", "ij", "kl"}},
      {"aa \r\n bb", 100, {"aa", "bb"}},
      {"aa bb\r\ncc dd", 200, {"aa bb\r\ncc dd"}},
      {"", 100, {}},
      {"aa bb", -1, {}},
      {"aa", 20, {"aa"}},  // not narrower than the width: a line of its own
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSTNBCTools::CalcText(canvas, c.text, c.width, u' '), c.lines) << c.text << " at " << c.width;
}

TEST(STNBCToolsTest, SplitLineBreaksCutsAtTheFirstInnerBreak) {
  QStringList lines{"aa bb\r\ncc\r\ndd", "ee\r\n", "ff"};
  TSTNBCTools::SplitLineBreaks(lines);
  EXPECT_EQ(lines, (QStringList{"aa bb", "cc\r\ndd", "ee\r\n", "ff"}));
}

TEST(STNBCToolsTest, DrawTextPlacesTheLines) {
  FixedCanvas canvas;
  EXPECT_EQ(TSTNBCTools::DrawText(canvas, "", QRect(0, 0, 100, 50), TSTNBCTools::taLeft, false, false, u' '), 0);
  EXPECT_TRUE(canvas.drawn.isEmpty());

  // Right-aligned in 10..110: a 40-pixel line starts at 70; one line of 13 centred in 50.
  EXPECT_EQ(TSTNBCTools::DrawText(canvas, "abcd", QRect(10, 0, 100, 50), TSTNBCTools::taRight, false, false, u' '),
            13);
  ASSERT_EQ(canvas.drawn.size(), 1);
  EXPECT_EQ(canvas.drawn[0].first, QPoint(70, 18));

  // Three lines in 30 pixels: the block is higher, the top stays; centred lines.
  canvas.drawn.clear();
  EXPECT_EQ(TSTNBCTools::DrawText(canvas, "abcdefgh ij kl", QRect(0, 5, 60, 30), TSTNBCTools::taCenter, false, false,
                                  u' '),
            39);
  ASSERT_EQ(canvas.drawn.size(), 3);
  EXPECT_EQ(canvas.drawn[0].first, QPoint(-10, 5));
  EXPECT_EQ(canvas.drawn[1].first, QPoint(20, 18));
  EXPECT_EQ(canvas.drawn[2].first, QPoint(20, 31));

  // Measuring draws nothing; a break glued between words makes two lines.
  canvas.drawn.clear();
  EXPECT_EQ(TSTNBCTools::DrawText(canvas, "aa\r\nbb", QRect(0, 0, 200, 10), TSTNBCTools::taLeft, true, true, u' '), 26);
  EXPECT_TRUE(canvas.drawn.isEmpty());
}

TEST(STNBCToolsTest, GreyAndTintedCopies) {
  QImage rgb(2, 1, QImage::Format_RGB888);
  rgb.setPixelColor(0, 0, QColor(30, 60, 91));
  rgb.setPixelColor(1, 0, QColor(255, 255, 255));
  QImage grey = rgb, tint = rgb;
  TSTNBCTools::GrayPNG(grey);
  TSTNBCTools::TintPNG(tint);
  EXPECT_EQ(grey.format(), QImage::Format_RGB888);
  EXPECT_EQ(grey.pixelColor(0, 0), QColor(60, 60, 60));
  EXPECT_EQ(tint.pixelColor(0, 0), QColor(60, 0, 0));
  EXPECT_EQ(tint.pixelColor(1, 0), QColor(255, 0, 0));

  // Other formats keep their alpha, so icons keep their transparent background.
  QImage icon(2, 1, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  icon.setPixelColor(1, 0, QColor(0, 0, 255));
  TSTNBCTools::GrayPNG(icon);
  EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(icon.pixelColor(1, 0), QColor(85, 85, 85));
}
