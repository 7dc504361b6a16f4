/*
 * Checks the groundwork of the imaging code: bitmap storage, parameter defaults, byte streams,
 * byte order and progress reporting. The tests are independent and use hand-worked values; only
 * the stream test touches the disk, in a temporary directory.
 */
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

TEST(TIEBitmap, RowLengthIsUnpaddedAndRowsAreAligned) {
  struct Case { TIEPixelFormat format; int64_t width; int64_t rowLen; };
  // One-bit rows round up to whole bytes: 9 pixels take 2, and 2480 take 310. As 310 is no
  // multiple of 4, that stride must be at least 312.
  const Case cases[] = {{ie1g, 1, 1},   {ie1g, 9, 2},       {ie1g, 2480, 310}, {ie8p, 3, 3},
                        {ie8g, 5, 5},   {ie16g, 3, 6},      {ie24RGB, 3, 9},   {ieCMYK, 3, 12},
                        {ie48RGB, 3, 18}};
  for (const Case& c : cases) {
    TIEBitmap bmp(c.width, 2, c.format);
    EXPECT_EQ(bmp.RowLen(), c.rowLen) << c.format;
    EXPECT_EQ(bmp.Stride() % 4, 0);
    EXPECT_GE(bmp.Stride(), bmp.RowLen());
    // The difference is positive, so rows lie top to bottom in memory.
    EXPECT_EQ(bmp.Scanline(1) - bmp.Scanline(0), bmp.Stride());
  }
}

TEST(TIEBitmap, OneBitSetBitIsWhiteAndCopiesKeepMaskAndPalette) {
  TIEBitmap bmp(10, 3, ie1g);
  EXPECT_FALSE(bmp.GetBit(0, 0));  // all black after allocation
  bmp.Fill(1);
  EXPECT_TRUE(bmp.GetBit(9, 2));
  bmp.SetBit(3, 1, false);
  // The leftmost pixel is the highest bit, so clearing pixel 3 removes 0x10 from 0xFF.
  EXPECT_EQ(bmp.Scanline(1)[0], 0xEF);

  TIEBitmap pal(4, 4, ie8p);
  ASSERT_EQ(pal.Palette().size(), 256u);
  pal.Palette()[1] = CreateRGB(255, 0, 0);
  pal.CreateAlphaChannel().SetPixel(2, 2, 7);
  TIEBitmap copy = pal;
  EXPECT_TRUE(copy.SameAs(pal));
  copy.AlphaChannel()->SetPixel(2, 2, 8);
  EXPECT_FALSE(copy.SameAs(pal));
  EXPECT_EQ(pal.AlphaChannel()->GetPixel(2, 2), 7);  // deep copy
}

TEST(TIEBitmap, ImpossibleSizeRaisesBadAlloc) {
  TIEBitmap bmp;
  // This width overflows 64 bits once multiplied by three bytes a pixel. The next size, 3 * 2^60
  // bytes, fits the integer but no real memory, so both the arithmetic and the allocation are
  // tried.
  EXPECT_THROW(bmp.Allocate(std::numeric_limits<int64_t>::max() / 2, 3, ie24RGB),
               std::bad_alloc);
  EXPECT_THROW(bmp.Allocate(1 << 30, 1 << 30, ie24RGB), std::bad_alloc);
  EXPECT_TRUE(bmp.IsEmpty());
}

TEST(TIOParamsVals, ResetRestoresDefaults) {
  TIOParamsVals p;
  // Only some fields are changed, the nested Exif ones included; the other checks below pin the
  // remaining defaults.
  p.BitsPerSample = 1;
  p.DpiX = 600;
  p.TiffPageNumber = 3;
  p.Exif.ExposureTime = 0.01;
  p.Exif.TagsRead.insert(33434);
  p.Reset();
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, kDefaultDpi);
  EXPECT_EQ(p.TiffCompression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(p.TiffPhotometric, ioTIFF_RGB);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffOrientation, 1);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegColorKind, ioJPEG_YCbCr);
  EXPECT_EQ(p.TiffZipCompression, 1);
  EXPECT_EQ(p.TiffFillOrder, 1);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.Exif.ExposureTime, -1);
  EXPECT_TRUE(p.Exif.TagsRead.empty());
}

// Both forms behave alike: short reads at the end, writing past the end grows.
TEST(ByteStream, FileAndMemoryFormsAgree) {
  QTemporaryDir dir;
  FileByteStream file(dir.filePath("s.bin"), FileByteStream::Mode::Create);
  MemoryByteStream memory;
  // The casts give both list entries one type, which the braced list needs.
  for (ByteStream* s : {static_cast<ByteStream*>(&file), static_cast<ByteStream*>(&memory)}) {
    EXPECT_EQ(s->Write("abcdef", 6), 6);
    // Seeking past the end is allowed, and the following write fills bytes 6 and 7 with zeros: 8 +
    // 2 makes the size 10.
    EXPECT_TRUE(s->Seek(8));
    EXPECT_EQ(s->Write("xy", 2), 2);
    EXPECT_EQ(s->Size(), 10);
    EXPECT_TRUE(s->Seek(4));
    char buf[10] = {};
    EXPECT_EQ(s->Read(buf, 10), 6);
    // The explicit length is needed because the zeros would otherwise end the string early.
    EXPECT_EQ(QByteArray(buf, 6), QByteArray("ef\0\0xy", 6));
    EXPECT_EQ(s->Position(), 10);
    EXPECT_FALSE(s->Seek(-1));
  }
  EXPECT_THROW(FileByteStream(dir.filePath("missing/none"), FileByteStream::Mode::Read),
               std::runtime_error);
}

TEST(ByteOrder, ReadsWritesAndReversesBits) {
  uint8_t b[8];
  ByteOrder::WriteLE32(b, 0x11223344);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(ByteOrder::ReadBE32(b), 0x44332211u);
  ByteOrder::Write16(b, 0xABCD, false);
  // Writing and reading with opposite flags swaps the two bytes, whatever the machine's own order.
  EXPECT_EQ(ByteOrder::Read16(b, true), 0xCDAB);
  ByteOrder::WriteBE64(b, 0x0102030405060708ull);
  EXPECT_EQ(ByteOrder::ReadLE64(b), 0x0807060504030201ull);
  EXPECT_EQ(ByteOrder::ReverseBits(0x01), 0x80);
  // 0xB0 is 10110000, which reads backwards as 00001101, or 0x0D.
  EXPECT_EQ(ByteOrder::ReverseBits(0xB0), 0x0D);
}

TEST(ProgressRecord, AbortFlagIsShared) {
  std::atomic<bool> flag{false};
  int last = -1;
  ProgressRecord rec([&](int p) { last = p; }, &flag);
  rec.Report(42);
  EXPECT_EQ(last, 42);
  rec.Abort();
  EXPECT_TRUE(flag.load());
  // A record made without a flag keeps its own: it starts unaborted although the shared flag is
  // already set.
  ProgressRecord own;
  EXPECT_FALSE(own.Aborted());
  own.Abort();
  EXPECT_TRUE(own.Aborted());
}
