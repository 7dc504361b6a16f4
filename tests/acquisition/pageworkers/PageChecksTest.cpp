// The page workers' pure rules as tables.
#include "acquisition/PageChecks.h"

#include "foundation/Exception.h"
#include "foundation/HVKCrypt.h"

#include <gmock/gmock.h>

#include <ostream>

TEST(PageChecks, SeparatorRule) {
  struct Case {
    quint8 mode;
    const char* barcode;
    quint8 startMode;
    quint8 pageKind;
    quint8 expected;
  } cases[] = {
      // "SP"/"SEP" separate in modes 2 and 3 only.
      {2, "SEP1", 0, 0, 1}, {3, "sep1", 1, 0, 1}, {2, "SPX", 2, 2, 1},
      {1, "SEP1", 2, 0, 0}, {0, "SEP1", 2, 0, 0}, {1, "SEP1", 2, 2, 2},
      // "PJ" starts an attachment in modes 2 and 3, in basket mode only.
      {3, "PJ7", 2, 0, 2}, {2, "pj7", 2, 0, 2}, {3, "PJ7", 1, 0, 0}, {3, "PJ7", 0, 1, 1},
      {1, "PJ7", 2, 0, 0}, {0, "PJ7", 2, 0, 0},
      // Any other text separates in modes 1 and 3.
      {1, "INVOICE", 0, 0, 1}, {3, "INVOICE", 0, 2, 1}, {2, "INVOICE", 2, 0, 0},
      {0, "INVOICE", 2, 2, 2}, {2, "S", 2, 0, 0}, {1, "S", 2, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SeparatorPageKind(c.mode, QString::fromLatin1(c.barcode), c.startMode, c.pageKind),
              c.expected)
        << "mode " << int(c.mode) << " text " << c.barcode << " start mode " << int(c.startMode);
  EXPECT_EQ(SeparatorLogLine("SEP1", true), "Barcode Value : SEP1 ; Is Separator : True");
  EXPECT_EQ(SeparatorLogLine("X", false), "Barcode Value : X ; Is Separator : False");
}

TEST(PageChecks, BarcodePageText) {
  struct Case {
    QString symbol;
    QString text;
    bool keep;
  } cases[] = {
      {"->R@SEP1", "SEP1", false},
      {"->K@SEP1", "SEP1", true},
      {"->SEP1", "SEP1", true},
      {"  ->  PJ7  ", "PJ7", true},
      {"->r@SEP1", "r@SEP1", true},       // the prefixes are exact
      {"->R@ SEP1 ", " SEP1", false},     // nothing trimmed after the prefix
      {"SEP1", "SEP1", true},             // only "->" texts carry the prefixes
      {"-> R@SEP1", "SEP1", false},       // trimmed before the prefix test
      {"->", "", true},
      {"->" + QString(1200, 'x'), QString(999, 'x'), true},
      {"->R@" + QString(1200, 'y'), QString(997, 'y'), false},
  };
  for (const Case& c : cases) {
    bool keep = true;
    EXPECT_EQ(BarcodePageText(c.symbol, keep), c.text) << c.symbol.left(20).toStdString();
    EXPECT_EQ(keep, c.keep) << c.symbol.left(20).toStdString();
  }
}

TEST(PageChecks, BarcodePageTextDeciphersStoredTexts) {
  bool keep = true;
  EXPECT_EQ(BarcodePageText(HVKEncryptString("->R@SEP9", true) + " ", keep), "SEP9");
  EXPECT_FALSE(keep);
  keep = true;
  EXPECT_EQ(BarcodePageText(HVKEncryptString("PJ1", true), keep), "PJ1");
  EXPECT_TRUE(keep);
  EXPECT_THROW(BarcodePageText("not a stored text$", keep), Exception);
}

TEST(PageChecks, ThumbnailSize) {
  struct Case {
    int64_t w, h, tw, th;
    double ratio;
  } cases[] = {
      {3508, 2480, 600, 424, 3508 / 600.0},
      {2480, 3508, 566, 800, 3508 / 800.0},
      {400, 400, 800, 800, 0.5},        // square pages go by the height
      {100, 50, 600, 300, 100 / 600.0}, // enlarged
      {0, 0, 0, 0, 0},                  // nothing to scale
  };
  for (const Case& c : cases) {
    int64_t tw = 0, th = 0;
    double ratio = 0;
    ThumbnailSize(c.w, c.h, 600, 800, tw, th, ratio);
    EXPECT_DOUBLE_EQ(ratio, c.ratio);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

TEST(PageChecks, CropEdge) {
  struct Case {
    std::vector<int64_t> projection;
    int tolerance;
    int64_t edge;
  } cases[] = {
      {{100, 50, 1000, 1000}, 2, 1},    // white right margin (200) goes
      {{1000, 500, 0, 0}, 2, 1},        // black right margin (0) goes
      {{1000, 990, 1000}, 2, 2},        // 990 -> 198: not inside (2, 198)
      {{1000, 985, 1000}, 2, 1},        // 985 -> 197
      {{0, 0, 0}, 2, 2},                // all black: nothing found, nothing cropped
      {{5, 5, 5}, 0, 2},                // every value 200: nothing found
      {{}, 2, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CropEdge(c.projection, c.tolerance), c.edge);
}

TEST(PageChecks, PageFileParams) {
  struct Case {
    bool blackAndWhite;
    int colorMode;
    uint8_t compression;
    int bits, samples;
    uint8_t jpegKind;
    uint8_t photometric;
  } cases[] = {
      {true, 2, ioTIFF_G4FAX, 1, 1, 0, ioTIFF_BLACKISZERO},
      {false, 0, ioTIFF_G4FAX, 1, 1, 0, ioTIFF_BLACKISZERO},  // no parameters were defined for this one
      {false, 1, ioTIFF_JPEG, 8, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO},
      {false, 2, ioTIFF_JPEG, 8, 3, ioJPEG_YCbCr, ioTIFF_YCBCR},
  };
  for (const Case& c : cases) {
    TIOParamsVals params;
    SetPageFileParams(params, 200, c.blackAndWhite, c.colorMode, 65);
    EXPECT_EQ(params.DpiX, 200);
    EXPECT_EQ(params.DpiY, 200);
    EXPECT_EQ(params.TiffOrientation, 1);
    EXPECT_EQ(params.TiffCompression, c.compression);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.TiffPhotometric, c.photometric);
    if (c.compression == ioTIFF_JPEG) {
      EXPECT_EQ(params.JpegColorKind, c.jpegKind);
      EXPECT_EQ(params.JpegQuality, 65);
    }
  }
}

// A page saved again keeps its kind: one bit becomes Group 4, JPEG keeps grey or colour.
TEST(PageChecks, KeepPageFileKind) {
  struct Case {
    int bits, samples;
    uint8_t compression;
    int quality;
    uint8_t wantCompression, wantJpegKind;
    int wantQuality;
  } cases[] = {
      {1, 1, ioTIFF_G4FAX, 50, ioTIFF_G4FAX, ioJPEG_YCbCr, 50},
      {1, 1, ioTIFF_UNCOMPRESSED, 50, ioTIFF_G4FAX, ioJPEG_YCbCr, 50},
      {8, 1, ioTIFF_JPEG, 50, ioTIFF_JPEG, ioJPEG_GRAYLEV, 50},
      {8, 3, ioTIFF_JPEG, 0, ioTIFF_JPEG, ioJPEG_YCbCr, 80},
      {8, 3, ioTIFF_LZW, 50, ioTIFF_LZW, ioJPEG_YCbCr, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, kind " << int(c.compression));
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.TiffCompression = c.compression;
    params.JpegColorKind = ioJPEG_YCbCr;
    params.DpiX = 150;
    KeepPageFileKind(params, c.quality);
    EXPECT_EQ(params.TiffCompression, c.wantCompression);
    EXPECT_EQ(params.JpegColorKind, c.wantJpegKind);
    EXPECT_EQ(params.JpegQuality, c.wantQuality);
    EXPECT_EQ(params.DpiX, 150);
  }
}
