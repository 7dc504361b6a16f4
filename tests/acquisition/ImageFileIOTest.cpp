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
                        {"a.TIFF", TImageFileKind::Tiff}};
  for (const Case& c : cases) EXPECT_EQ(ImageFileKindOf(QLatin1String(c.name)), c.kind) << c.name;
  for (const char* bad : {"a.gif", "a", "a.tif.txt", "bmp"}) {
    try {
      ImageFileKindOf(QLatin1String(bad));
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
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_TRUE(io.Params.ResolutionAbsent);
  EXPECT_EQ(io.Params.TiffPageIndex, 2);
  EXPECT_EQ(io.Params.TiffCompression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(io.Params.FileName, Fixture(QStringLiteral("colournodpi.jpg")));

  QTemporaryDir dir;
  io.Params.DpiX = io.Params.DpiY = 200;
  for (const char* name : {"out.PNG", "out.jpe", "out.dib"}) {
    const QString path = dir.filePath(QLatin1String(name));
    io.SaveToFile(path);
    TImageEnIO back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.Params.DpiX, 200) << name;
    EXPECT_FALSE(back.Params.ResolutionAbsent) << name;
    EXPECT_EQ(back.IEBitmap().Width(), 37) << name;
  }
  EXPECT_THROW(io.SaveToFile(dir.filePath(QStringLiteral("out.gif"))), Exception);
  EXPECT_THROW(io.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), Exception);
}

TEST(TImageEnIO, AttachedBitmapIsTheOneLoaded) {
  TIEBitmap mine;
  TImageEnIO io(&mine);
  io.LoadFromFile(Fixture(QStringLiteral("bmp1.bmp")));
  EXPECT_EQ(mine.PixelFormat(), ie1g);
  EXPECT_EQ(io.Params.BitsPerSample, 1);
  io.FreeBitmap();
  EXPECT_TRUE(mine.IsEmpty());
}
