/*
 * Checks how image files are told apart by extension and how TImageEnIO carries pixels and page
 * parameters between files and its record. The cases load small fixture pictures, change the
 * record, save to a temporary folder and read the result back. TIFF pages are judged by tiffinfo
 * instead, so the writer is not measured by the project's own reader.
 */
#include "acquisition/ImageFileIO.h"

#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "tests/platform/imaging/ImagingPeer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ImagingPeer;

TEST(TImageEnIO, KindByExtensionInAnyCase) {
  struct Case { const char* name; TImageFileKind kind; };
  const Case cases[] = {{"a.bmp", TImageFileKind::Bmp},   {"a.DIB", TImageFileKind::Bmp},
                        {"a.jpg", TImageFileKind::Jpeg},  {"a.JPEG", TImageFileKind::Jpeg},
                        {"a.Jpe", TImageFileKind::Jpeg},  {"a.jif", TImageFileKind::Jpeg},
                        {"a.PNG", TImageFileKind::Png},   {"/x.y/a.tif", TImageFileKind::Tiff},
                        {"a.TIFF", TImageFileKind::Tiff}, {"a.DCM", TImageFileKind::Dicom},
                        {"a.dic", TImageFileKind::Dicom}, {"a.Dicom", TImageFileKind::Dicom},
                        {"a.wmf", TImageFileKind::Wmf},   {"a.EMF", TImageFileKind::Emf},
                        {"a.crw", TImageFileKind::Crw}};
  for (const Case& c : cases) EXPECT_EQ(ImageFileKindOf(QLatin1String(c.name)), c.kind) << c.name;
  // The last suffix decides, so "a.tif.txt" is unknown, and "bmp" without a dot is a bare name.
  for (const char* bad : {"a.iev", "a.lyr", "a.all", "a", "a.tif.txt", "bmp"}) {
    try {
      ImageFileKindOf(QLatin1String(bad));
      // Reached only when the call above did not throw.
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Unknown image file type \"%1\"").arg(QLatin1String(bad)));
    }
  }
}

TEST(TImageEnIO, LoadFillsTheRecordAndSaveWritesItsResolution) {
  TImageEnIO io;
  io.Params.TiffPageIndex = 2;
  io.Params.TiffCompression = ioTIFF_G4FAX;  // left from an earlier page: reset by the load
  io.LoadFromFile(Fixture(QStringLiteral("colournodpi.jpg")));
  EXPECT_EQ(io.IEBitmap().Width(), 37);
  // The file states no resolution: the record then holds 300 and says through ResolutionAbsent
  // that the value is not the file's.
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_TRUE(io.Params.ResolutionAbsent);
  // The page index outlives the load, while the compression is set anew.
  EXPECT_EQ(io.Params.TiffPageIndex, 2);
  EXPECT_EQ(io.Params.TiffCompression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(io.Params.FileName, Fixture(QStringLiteral("colournodpi.jpg")));

  QTemporaryDir dir;
  // 200 differs from the 300 a load fills in for a missing resolution, so reading 200 back shows
  // that the file stated it.
  io.Params.DpiX = io.Params.DpiY = 200;
  for (const char* name : {"out.PNG", "out.jpe", "out.dib"}) {
    const QString path = dir.filePath(QLatin1String(name));
    io.SaveToFile(path);
    TImageEnIO back;
    back.LoadFromFile(path);
    // PNG and BMP store whole pixels per metre: 200 dpi becomes 7874, which is 199.9996 dpi, so it
    // must be rounded and not cut.
    EXPECT_EQ(back.Params.DpiX, 200) << name;
    EXPECT_FALSE(back.Params.ResolutionAbsent) << name;
    EXPECT_EQ(back.IEBitmap().Width(), 37) << name;
  }
  EXPECT_THROW(io.SaveToFile(dir.filePath(QStringLiteral("out.gif"))), Exception);
  EXPECT_THROW(io.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), Exception);
}

// The bitmap handed in is filled directly. FreeBitmap empties it but leaves the object to its
// owner, here the test, which declares it first so that it outlives io.
TEST(TImageEnIO, AttachedBitmapIsTheOneLoaded) {
  TIEBitmap mine;
  TImageEnIO io(&mine);
  io.LoadFromFile(Fixture(QStringLiteral("bmp1.bmp")));
  EXPECT_EQ(mine.PixelFormat(), ie1g);
  EXPECT_EQ(io.Params.BitsPerSample, 1);
  io.FreeBitmap();
  EXPECT_TRUE(mine.IsEmpty());
}

// ".tif" goes to the TIFF writer with the record's page parameters; libtiff reads the page.
TEST(TImageEnIO, TiffSaveWritesThePageKindOfTheRecord) {
  QTemporaryDir dir;
  struct Case { const char* source; uint8_t compression; int bits, samples; uint8_t jpegKind; const char* expect; };
  // The last row looks for the colour kind, because "JPEG" would also match the grey page.
  const Case cases[] = {
      {"bmp1.bmp", ioTIFF_G4FAX, 1, 1, ioJPEG_YCbCr, "CCITT Group 4"},
      {"bmp24.bmp", ioTIFF_JPEG, 8, 1, ioJPEG_GRAYLEV, "JPEG"},
      {"bmp24.bmp", ioTIFF_JPEG, 8, 3, ioJPEG_YCbCr, "YCbCr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    TImageEnIO io;
    io.LoadFromFile(Fixture(QLatin1String(c.source)));
    // Makes the 24-bit picture's pixels agree with the single 8-bit sample declared below. The
    // other two rows already agree.
    if (c.samples == 1 && c.bits == 8) ConvertToGray(io.IEBitmap());  // as the callers do
    io.Params.TiffCompression = c.compression;
    io.Params.BitsPerSample = c.bits;
    io.Params.SamplesPerPixel = c.samples;
    io.Params.JpegColorKind = c.jpegKind;
    io.Params.DpiX = io.Params.DpiY = 300;
    io.Params.XResolution = io.Params.YResolution = 300;
    // Each round saves under the same name, so the second and third replace an existing file.
    const QString path = dir.filePath(QStringLiteral("page.TIF"));
    io.SaveToFile(path);
    EXPECT_EQ(io.Params.FileType, ioTIFF);
    QByteArray info;
    ASSERT_EQ(TestSupport::Run(QStringLiteral("tiffinfo"), {path}, &info), 0) << info.constData();
    EXPECT_TRUE(info.contains("Image Width: 37 Image Length: 23")) << info.constData();
    EXPECT_TRUE(info.contains(c.expect)) << info.constData();
    EXPECT_TRUE(info.contains("Resolution: 300, 300 pixels/inch")) << info.constData();
    EXPECT_TRUE(info.contains(QByteArray("Bits/Sample: ") + QByteArray::number(c.bits))) << info.constData();
  }
}
