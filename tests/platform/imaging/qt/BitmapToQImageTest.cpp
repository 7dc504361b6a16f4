/*
 * Checks the conversions between TIEBitmap and QImage in both directions by way of single known
 * pixels. The table test paints pixel (1, 0) in each listed format, converts the bitmap, then
 * compares the QImage format and the colour read back. The other tests cover the alpha mask, the
 * way back with blending over white, and empty images, which must stay empty on both sides.
 */
#include "platform/imaging/qt/BitmapToQImage.h"

#include <gtest/gtest.h>

TEST(BitmapToQImage, EveryFormatShowsItsColours) {
  struct Case {
    TIEPixelFormat format;
    QImage::Format expected;
  };
  const Case cases[] = {{ie1g, QImage::Format_Mono},         {ie8p, QImage::Format_Indexed8},
                        {ie8g, QImage::Format_Grayscale8},   {ie16g, QImage::Format_Grayscale16},
                        {ie24RGB, QImage::Format_BGR888},    {ieCMYK, QImage::Format_BGR888},
                        {ie48RGB, QImage::Format_BGR888}};
  for (const Case& c : cases) {
    TIEBitmap bmp(3, 2, c.format);
    switch (c.format) {
      case ie1g: bmp.SetBit(1, 0, true); break;
      // The scanline holds only the index 5; the colour is palette entry 5, so both must survive
      // the conversion.
      case ie8p: bmp.Palette()[5] = CreateRGB(10, 20, 30); bmp.Scanline(0)[1] = 5; break;
      case ie8g: bmp.Scanline(0)[1] = 77; break;
      // 77 * 257 is 0x4D4D, the byte 77 in both halves, so narrowing to 8 bits gives exactly 77.
      case ie16g: reinterpret_cast<uint16_t*>(bmp.Scanline(0))[1] = 77 * 257; break;
      case ie24RGB: bmp.SetRGB(1, 0, CreateRGB(10, 20, 30)); break;
      case ieCMYK: {
        bmp.Fill(255);  // no ink: white
        // Four bytes a pixel, so + 4 is pixel 1.
        uint8_t* p = bmp.Scanline(0) + 4;
        p[0] = 0;  // full cyan
        break;
      }
      case ie48RGB: {
        // The + 3 counts 16-bit samples, not bytes: three a pixel, so this is pixel 1.
        auto* p = reinterpret_cast<uint16_t*>(bmp.Scanline(0)) + 3;
        p[0] = 10 * 257; p[1] = 20 * 257; p[2] = 30 * 257;
        break;
      }
      default: break;
    }
    const QImage image = BitmapToQImage(bmp);
    SCOPED_TRACE(int(c.format));
    ASSERT_EQ(image.format(), c.expected);
    ASSERT_EQ(image.size(), QSize(3, 2));
    const QRgb px = image.pixel(1, 0);
    switch (c.format) {
      case ie1g: EXPECT_EQ(px, qRgb(255, 255, 255)); EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0)); break;
      case ie8g:
      case ie16g: EXPECT_EQ(px, qRgb(77, 77, 77)); break;
      case ieCMYK: EXPECT_EQ(px, qRgb(0, 255, 255)); break;
      default: EXPECT_EQ(px, qRgb(10, 20, 30));
    }
  }
}

TEST(BitmapToQImage, AlphaMaskGivesArgb) {
  TIEBitmap bmp(2, 1, ie8g);
  bmp.Scanline(0)[0] = 200;
  bmp.CreateAlphaChannel().SetPixel(0, 0, 128);
  const QImage image = BitmapToQImage(bmp);
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
  EXPECT_EQ(image.pixel(0, 0), qRgba(200, 200, 200, 128));
  // Pixel 1 was never given an alpha value, so it must come out opaque.
  EXPECT_EQ(qAlpha(image.pixel(1, 0)), 255);
  EXPECT_TRUE(BitmapToQImage(TIEBitmap()).isNull());
}

TEST(QImageToBitmap24, ColoursComeBackAndTranslucentPixelsLieOverWhite) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(10, 20, 30, 255));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));
  image.setPixel(2, 0, qRgba(0, 0, 255, 128));
  const TIEBitmap bmp = QImageToBitmap24(image);
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  ASSERT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.GetRGB(0, 0), CreateRGB(10, 20, 30));
  EXPECT_EQ(bmp.GetRGB(1, 0), CreateRGB(255, 255, 255));
  // Alpha 128 leaves 127 parts of white: red and green become 127, blue 128 + 127 = 255.
  EXPECT_EQ(bmp.GetRGB(2, 0), CreateRGB(127, 127, 255));
  // The round trip of a 24-bit bitmap, and a grey image.
  EXPECT_EQ(BitmapToQImage(bmp).pixel(0, 0), qRgb(10, 20, 30));
  QImage grey(2, 2, QImage::Format_Grayscale8);
  grey.fill(90);
  EXPECT_EQ(QImageToBitmap24(grey).GetRGB(1, 1), CreateRGB(90, 90, 90));
  EXPECT_TRUE(QImageToBitmap24(QImage()).IsEmpty());
}
