/*
 * Checks the image operations against ImageMagick's pixels for the same fixtures, and against
 * small bitmaps with hand-worked answers. The fixture tests mostly load a source once, change a
 * fresh copy in place, flatten it to RGB bytes and compare. Exact operations must give zero
 * differing bytes, while filtered scaling and merging onto white are allowed a small difference.
 * Compare answers -1 differing and 256 for the other figures when sizes differ or the first buffer
 * is empty, so wrong dimensions fail both kinds of check.
 */
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/PngCodec.h"
#include "tests/platform/imaging/ImagingPeer.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using namespace ImagingPeer;

namespace {

// The decoder is picked by the file name's ending, case-sensitively: anything but ".png" goes to
// the BMP loader. The parameters read along with the pixels are dropped.
TIEBitmap load(const char* name) {
  TIEBitmap bmp;
  TIOParamsVals params;
  const QString file = Fixture(QLatin1String(name));
  if (file.endsWith(QLatin1String(".png")))
    LoadPngFile(file, bmp, params);
  else
    LoadBmpFile(file, bmp, params);
  return bmp;
}

QStringList ops(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* s : list) out << QLatin1String(s);
  return out;
}

}  // namespace

// Quarter turns are exact transposes: positive angles turn counter-clockwise, so our 90
// is ImageMagick's -rotate -90. Flips match -flop and -flip.
TEST(ImageProc, RotationsAndFlipsEqualImageMagickExactly) {
  // A flip of -1 marks a rotation, so real flip directions have to be non-negative. The second
  // peer entry is null for options that take no argument.
  struct Op { int angle; int flip; const char* peer[2]; };
  // The angles 270, -90 and -450 all end at the same quarter turn clockwise, which covers angles
  // beyond half a turn and beyond a full one.
  const Op opsTable[] = {{90, -1, {"-rotate", "-90"}},  {-90, -1, {"-rotate", "90"}},
                         {180, -1, {"-rotate", "180"}}, {270, -1, {"-rotate", "-270"}},
                         {-450, -1, {"-rotate", "450"}}, {0, fdHorizontal, {"-flop", nullptr}},
                         {0, fdVertical, {"-flip", nullptr}}};
  for (const char* file : {"bmp24.bmp", "bmp1.bmp", "bmp8.bmp", "rgb16.png", "alpha.png"}) {
    const TIEBitmap source = load(file);
    for (const Op& op : opsTable) {
      SCOPED_TRACE(std::string(file) + " " + op.peer[0] + " " + (op.peer[1] ? op.peer[1] : ""));
      TIEBitmap bmp = source;
      if (op.flip >= 0)
        Flip(bmp, TFlipDirection(op.flip));
      else
        Rotate(bmp, op.angle);
      // Checked apart from the pixels, because OurRGB turns every format into RGB bytes and would
      // hide a change of format.
      EXPECT_EQ(bmp.PixelFormat(), source.PixelFormat());
      QStringList peer{QLatin1String(op.peer[0])};
      if (op.peer[1]) peer << QLatin1String(op.peer[1]);
      // Alpha is switched off after the turn so that only colour is compared here; the alpha
      // values get their own comparison below.
      EXPECT_EQ(Compare(OurRGB(bmp), MagickPixels(Fixture(QLatin1String(file)), peer + ops({"-alpha", "off"}))).differing, 0);
      if (source.HasAlphaChannel()) {
        EXPECT_EQ(Compare(OurAlpha(bmp), MagickAlpha(Fixture(QLatin1String(file)), peer)).differing, 0);
      }
    }
  }
  TIEBitmap bmp = load("bmp24.bmp");
  // Only multiples of 90 can be done as exact pixel moves, so 45 has to raise.
  EXPECT_THROW(Rotate(bmp, 45), ImagingError);
}

TEST(ImageProc, NearestResamplingEqualsSampleAndKeepsTheFormat) {
  // bmp1.bmp is 23 rows high, so 50x9 widens it while shortening it and 5x40 does the reverse. 1x1
  // is the smallest possible result.
  const QString sizes[] = {QStringLiteral("18x11"), QStringLiteral("74x46"), QStringLiteral("50x9"),
                           QStringLiteral("5x40"), QStringLiteral("1x1")};
  for (const char* file : {"bmp24.bmp", "bmp1.bmp", "bmp8.bmp"}) {
    const TIEBitmap source = load(file);
    for (const QString& size : sizes) {
      SCOPED_TRACE(std::string(file) + " " + size.toStdString());
      TIEBitmap bmp = source;
      const QStringList wh = size.split(QLatin1Char('x'));
      Resample(bmp, wh[0].toInt(), wh[1].toInt(), rfNone);
      EXPECT_EQ(bmp.PixelFormat(), source.PixelFormat());
      // The "!" makes ImageMagick use the size exactly; without it the aspect ratio would be kept
      // and the buffers could differ in length.
      EXPECT_EQ(Compare(OurRGB(bmp), MagickPixels(Fixture(QLatin1String(file)), {QStringLiteral("-sample"), size + QLatin1Char('!')})).differing, 0);
    }
  }
}

TEST(ImageProc, FilteredResamplingStaysCloseToImageMagickFilters) {
  struct Case { TResampleFilter filter; const char* peer; };
  // Triangle is linear interpolation and Catrom the Catmull-Rom cubic, the counterparts of our two
  // filters.
  const Case filters[] = {{rfFastLinear, "Triangle"}, {rfBicubic, "Catrom"}};
  const QString sizes[] = {QStringLiteral("15x9"), QStringLiteral("80x50"), QStringLiteral("40x11")};
  for (const char* file : {"bmp24.bmp", "bmp1.bmp"}) {
    const TIEBitmap source = load(file);
    for (const Case& c : filters)
      for (const QString& size : sizes) {
        SCOPED_TRACE(std::string(file) + " " + c.peer + " " + size.toStdString());
        TIEBitmap bmp = source;
        const QStringList wh = size.split(QLatin1Char('x'));
        Resample(bmp, wh[0].toInt(), wh[1].toInt(), c.filter);
        EXPECT_EQ(bmp.Width(), wh[0].toInt());
        EXPECT_EQ(bmp.Height(), wh[1].toInt());
        // Blending yields values between black and white that one bit can't hold, so a one-bit
        // source comes back as 8-bit grey.
        EXPECT_EQ(bmp.PixelFormat(), source.PixelFormat() == ie1g ? ie8g : ie24RGB);
        const Difference d = Compare(OurRGB(bmp), MagickPixels(Fixture(QLatin1String(file)),
            {QStringLiteral("-filter"), QLatin1String(c.peer), QStringLiteral("-resize"), size + QLatin1Char('!')}));
        // The mean bounds drift over the whole picture, the largest difference a single bad byte.
        // Both are needed: one wrong pixel barely moves the mean.
        EXPECT_LT(d.mean, 1.0);
        EXPECT_LE(d.largest, 8);
      }
  }
}

// One-bit pages are resampled from their rows made grey one at a time: the same pixels as
// resampling the page's grey copy, in either pass order (wider or taller shrink first).
TEST(ImageProc, OneBitResamplingEqualsResamplingItsGreyCopy) {
  const TIEBitmap source = load("bmp1.bmp");
  ASSERT_EQ(source.PixelFormat(), ie1g);
  TIEBitmap grey = source;
  ConvertToGray(grey);
  const QString sizes[] = {QStringLiteral("15x9"), QStringLiteral("40x11"), QStringLiteral("11x40"),
                           QStringLiteral("80x50")};
  for (TResampleFilter filter : {rfFastLinear, rfBicubic})
    for (const QString& size : sizes) {
      SCOPED_TRACE(size.toStdString() + (filter == rfBicubic ? " bicubic" : " linear"));
      const QStringList wh = size.split(QLatin1Char('x'));
      TIEBitmap fromBits = source, fromGrey = grey;
      Resample(fromBits, wh[0].toInt(), wh[1].toInt(), filter);
      Resample(fromGrey, wh[0].toInt(), wh[1].toInt(), filter);
      ASSERT_EQ(fromBits.PixelFormat(), ie8g);
      // The sizes must agree before the memcmp, which reads Width() bytes from both rows. That is
      // one byte per grey pixel and leaves out the row padding.
      ASSERT_EQ(fromBits.Width(), fromGrey.Width());
      ASSERT_EQ(fromBits.Height(), fromGrey.Height());
      for (int64_t y = 0; y < fromBits.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(fromBits.Scanline(y), fromGrey.Scanline(y), size_t(fromBits.Width()))) << "row " << y;
    }
}

// Otsu's threshold computed by Python from ImageMagick's pixels, with the luminance
// round((21 r + 71 g + 8 b) / 100), halves to even.
TEST(ImageProc, AutomaticThresholdIsOtsuOverTheLuminance) {
  QTemporaryDir dir;
  const QString raw = dir.filePath(QStringLiteral("pixels.rgb"));
  // The file is headerless, three bytes a pixel, which lets the script step through it by threes.
  TestSupport::WriteAll(raw, MagickPixels(Fixture(QStringLiteral("bmp24.bmp"))));
  // For each t, w0 and s0 are the count and value sum of pixels at or below t, w1 the count above
  // it. v equals w0 * w1 times the squared difference of the two class means, kept exact by
  // Fraction. The strict comparison lets the lowest t win a tie, and 128 remains if no t splits
  // the pixels into two classes.
  const char* script = R"(
import sys
from fractions import Fraction
data = open(sys.argv[1], 'rb').read()
hist = [0] * 256
for i in range(0, len(data), 3):
    r, g, b = data[i], data[i + 1], data[i + 2]
    hist[round(Fraction(21 * r + 71 * g + 8 * b, 100))] += 1
total = sum(hist); total_sum = sum(i * h for i, h in enumerate(hist))
best, best_t, w0, s0 = None, 128, 0, 0
for t in range(256):
    w0 += hist[t]; s0 += t * hist[t]
    w1 = total - w0
    if w0 == 0 or w1 == 0: continue
    v = Fraction((s0 * w1 - (total_sum - s0) * w0) ** 2, w0 * w1)
    if best is None or v > best: best, best_t = v, t
print(best_t)
)";
  QByteArray out;
  ASSERT_EQ(TestSupport::Run(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(script), raw}, &out), 0) << out.constData();
  const int expected = out.trimmed().toInt();
  TIEBitmap bmp = load("bmp24.bmp");
  EXPECT_EQ(AutomaticThreshold(bmp), expected);
  // ConvertToBWThreshold overwrites bmp, so the colours are kept to work out each pixel's expected
  // bit: white only when strictly above the threshold.
  const TIEBitmap colour = bmp;
  ConvertToBWThreshold(bmp);
  ASSERT_EQ(bmp.PixelFormat(), ie1g);
  std::vector<uint8_t> grey(size_t(colour.Width()));
  for (int64_t y = 0; y < colour.Height(); ++y) {
    RowToGray(colour, y, grey.data());
    for (int64_t x = 0; x < colour.Width(); ++x)
      ASSERT_EQ(bmp.GetBit(x, y), grey[size_t(x)] > expected) << x << "," << y;
  }
  // With a single grey level one class is empty at every t, so no split exists and the fallback of
  // 128 applies.
  TIEBitmap flat(5, 5, ie24RGB);
  flat.FillRGB(CreateRGB(200, 200, 200));
  EXPECT_EQ(AutomaticThreshold(flat), 128);
  ConvertToBWThreshold(flat);
  EXPECT_TRUE(flat.GetBit(4, 4));  // 200 is above 128
}

TEST(ImageProc, LuminanceAndGreyConversion) {
  struct Case { uint8_t r, g, b, lum; };
  // Pure red gives 21 * 255 / 100 = 53.55, so 54; green 181.05, so 181; blue 20.4, so 20. The two
  // halves go in different directions, 1.5 up to 2 and 2.5 down to 2, so neither rounding halves
  // up nor halves down would pass.
  const Case cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0},    {255, 0, 0, 54},
                        {0, 255, 0, 181},     {0, 0, 255, 20}, {6, 0, 3, 2} /* 1.5 to even */,
                        {10, 0, 5, 2} /* 2.5 to even */,        {11, 0, 5, 3}};
  TIEBitmap bmp(int64_t(std::size(cases)), 1, ie24RGB);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Luminance(cases[i].r, cases[i].g, cases[i].b), cases[i].lum) << i;
    bmp.SetRGB(int64_t(i), 0, CreateRGB(cases[i].r, cases[i].g, cases[i].b));
  }
  ConvertToGray(bmp);
  ASSERT_EQ(bmp.PixelFormat(), ie8g);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(bmp.Scanline(0)[i], cases[i].lum);
}

TEST(ImageProc, DominantColourThresholdProjectionsAndRectangles) {
  // Dominant colour: the most frequent, ties to the colour met first.
  TIEBitmap bmp(4, 2, ie24RGB);
  const TRGB red = CreateRGB(255, 0, 0), blue = CreateRGB(0, 0, 255), white = CreateRGB(255, 255, 255);
  const TRGB layout[2][4] = {{blue, red, red, white}, {blue, white, blue, red}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bmp.SetRGB(x, y, layout[y][x]);
  EXPECT_EQ(GetDominantColor(bmp), blue);  // blue 3, red 3: blue came first
  // Replacing the white pixel makes red 4 against blue's 3, so the count must outweigh blue having
  // come first.
  bmp.SetRGB(3, 0, red);
  EXPECT_EQ(GetDominantColor(bmp), red);

  // Per-channel threshold: at or below the lower limit the lower value, above the upper one
  // the upper value.
  TIEBitmap t(3, 1, ie24RGB);
  t.SetRGB(0, 0, CreateRGB(0, 100, 240));
  t.SetRGB(1, 0, CreateRGB(201, 200, 199));
  t.SetRGB(2, 0, CreateRGB(10, 20, 30));
  // The limits are per channel: 240 exceeds blue's 199 and becomes 255, while 100 lies between
  // green's 0 and 150 and stays. In the second pixel 199 equals its upper limit and also stays.
  Threshold(t, CreateRGB(0, 0, 0), CreateRGB(200, 150, 199), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(t.GetRGB(0, 0), CreateRGB(0, 100, 255));
  EXPECT_EQ(t.GetRGB(1, 0), CreateRGB(255, 255, 199));
  EXPECT_EQ(t.GetRGB(2, 0), CreateRGB(10, 20, 30));

  // Projections: luminance sums, and white counts for one-bit.
  TIEBitmap g(3, 2, ie8g);
  const uint8_t values[2][3] = {{10, 20, 30}, {1, 2, 3}};
  for (int y = 0; y < 2; ++y) std::memcpy(g.Scanline(y), values[y], 3);
  std::vector<int64_t> cols, rows;
  GetProjections(g, cols, rows);
  EXPECT_EQ(cols, (std::vector<int64_t>{11, 22, 33}));
  EXPECT_EQ(rows, (std::vector<int64_t>{60, 6}));
  TIEBitmap bits(10, 2, ie1g);
  // Column 9 lies in the second byte of a one-bit row, so the count has to cross a byte boundary.
  bits.SetBit(9, 0, true);
  bits.SetBit(9, 1, true);
  bits.SetBit(0, 1, true);
  // The vectors still hold the grey sums, so the right counts here also show that old contents are
  // replaced.
  GetProjections(bits, cols, rows);
  EXPECT_EQ(cols[9], 2);
  EXPECT_EQ(cols[0], 1);
  EXPECT_EQ(rows, (std::vector<int64_t>{1, 2}));

  // Rectangles, one-bit at an odd offset included, clipped to the bitmap.
  const TIEBitmap source = load("bmp1.bmp");
  // Starting at column 3 forces bits to be shifted across bytes. Of the 30 rows asked for from row
  // 2, only 21 exist.
  const TIEBitmap part = CopyRect(source, 3, 2, 20, 30);
  ASSERT_EQ(part.Width(), 20);
  ASSERT_EQ(part.Height(), 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(part.GetBit(x, y), source.GetBit(x + 3, y + 2));
  // A rectangle that starts beyond the right edge has nothing left after clipping and raises
  // instead of giving an empty bitmap.
  EXPECT_THROW(CopyRect(source, 40, 0, 5, 5), ImagingError);
}

TEST(ImageProc, MergeOntoWhiteMatchesAlphaRemove) {
  for (const char* file : {"alpha.png", "trns.png", "bmp32.bmp"}) {
    SCOPED_TRACE(file);
    TIEBitmap bmp = load(file);
    // Without an alpha channel in the fixture the merge would have nothing to prove, so its
    // presence is required first.
    ASSERT_TRUE(bmp.HasAlphaChannel());
    MergeOntoWhite(bmp);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    const Difference d = Compare(OurRGB(bmp), MagickPixels(Fixture(QLatin1String(file)),
        ops({"-background", "white", "-alpha", "remove"})));
    // One level of difference is allowed for rounding in the blend.
    EXPECT_LE(d.largest, 1);
  }
}
