// The TIFF writer against libtiff, its tools and ImageMagick.
#include "LibTiffPeer.h"
#include "tests/TestSupport.h"
#include "TiffFileCheck.h"
#include "acquisition/tiff/TiffColor.h"
#include "acquisition/tiff/TiffEntries.h"
#include "acquisition/tiff/TiffJpeg.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/TiffPackBits.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <tiffio.h>
#include <jpeglib.h>

using namespace LibTiffPeer;

namespace {

// QP_TIFF_FIXTURES must be defined as a string literal by the build, since it is joined to the
// slash at compile time.
QString Fixture(const QString& name) {
  return QStringLiteral(QP_TIFF_FIXTURES "/") + name;
}

// Saves one page into memory and returns the bytes of the stream. The params are taken by
// non-const reference because SaveTiffImage wants them so, which is why callers keep them in a
// named variable. The check on the result does not stop the test, so after a failed save the
// caller goes on with whatever was written.
QByteArray Save(const TIEBitmap& bmp, TIOParamsVals& params, ProgressRecord* progress = nullptr) {
  MemoryByteStream out;
  ProgressRecord own;
  // The second argument false starts a new TIFF instead of adding to one. The result is the number
  // of pages the file then has, so a new file gives 1; the append test gets 2, 3 and 4 the same
  // way.
  EXPECT_EQ(SaveTiffImage(out, false, &bmp, progress ? *progress : own, params), 1);
  return out.Data();
}

// A Group 4 page at 300 dpi. The strip count is left at its default, so the writer picks the strip
// height itself; tests that want several strips set TiffStripCount afterwards.
TIOParamsVals BwParams() {
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_G4FAX;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.DpiX = p.DpiY = 300;
  p.TiffOrientation = 1;
  return p;
}

// The colour kind and the sample count have to agree: one sample for grey, three for YCbCr.
TIOParamsVals JpegParams(bool grey) {
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_JPEG;
  p.JpegColorKind = grey ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = grey ? 1 : 3;
  p.JpegQuality = 80;
  p.DpiX = p.DpiY = 300;
  return p;
}

// Grey fixture as the 24-bit bitmap a worker would hold.
TIEBitmap GreyAs24(const TIEBitmap& grey) {
  TIEBitmap out(grey.Width(), grey.Height(), ie24RGB);
  for (int64_t y = 0; y < grey.Height(); ++y)
    for (int64_t x = 0; x < grey.Width(); ++x) {
      // One byte is read per pixel, so the source must be an 8-bit grey bitmap. Equal red, green
      // and blue keep the result grey, so that a grey JPEG request on it can be honoured.
      const uint8_t v = grey.Scanline(y)[x];
      out.SetRGB(x, y, TRGB{v, v, v});
    }
  return out;
}

// libjpeg's own decode of a JPEG stream: rows of components.
QByteArray JpegDecode(const QByteArray& jpeg, int* components) {
  // Decodes the whole stream in memory and reports the components per pixel through the pointer.
  // With libjpeg's standard error manager a fatal error ends the process, so callers first check
  // that the bytes look like a complete JPEG stream.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output size is read only after jpeg_start_decompress, which fills it in. No output colour
  // space is asked for, so libjpeg's defaults apply: one component for grey, RGB for YCbCr. Rows
  // are packed without padding, which lets callers index pixel i at i * components.
  const int stride = int(cinfo.output_width) * cinfo.output_components;
  QByteArray out(qsizetype(stride) * cinfo.output_height, '\0');
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines moves output_scanline on, so the row address has to be worked out afresh
    // for each call.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data() + qsizetype(cinfo.output_scanline) * stride);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  *components = cinfo.output_components;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Writes bytes to a temporary file for the command-line peers.
struct TempFile {
  // The directory and all files in it are removed when this object goes, so it must outlive each
  // tool run that uses the path. Tests also place a tool's output files here.
  QTemporaryDir dir;
  QString path;
  explicit TempFile(const QByteArray& bytes, const QString& name = "page.tif") {
    path = dir.filePath(name);
    TestSupport::WriteAll(path, bytes);
  }
};

// The tags in the order the directory holds them, so comparing the result with a list checks both
// the exact set of entries and their ascending order.
std::vector<uint16_t> Tags(const TiffPageView& v) { return v.order; }

// A stream that accepts limit bytes, then writes nothing more.
class ShortStream : public MemoryByteStream {
public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Room is measured from the current position, not from the bytes written in total. With limit
    // 100 and position 96, a write of 8 stores 4 and the next stores 0, but after a seek back to
    // the start there is room again.
    const int64_t room = std::max<int64_t>(0, limit_ - Position());
    // The shortened count is passed on as the result, which is the only way the writer learns that
    // bytes were refused.
    return MemoryByteStream::Write(buffer, std::min(count, room));
  }

private:
  int64_t limit_;
};

}  // namespace

// The three page kinds: exactly the entries of the page table, a sound layout, and the
// peers read them.
TEST(TiffWriter, PageKindsHaveTheTableEntriesAndPeersReadThem) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  const TIEBitmap grey = GreyAs24(LoadPnmFixture(Fixture("half-grey.pgm")));
  const TIEBitmap colour = LoadPnmFixture(Fixture("half-colour.ppm"));
  struct Case {
    const char* name;
    const TIEBitmap* bmp;
    TIOParamsVals params;
    std::vector<uint16_t> tags;
    std::map<uint16_t, std::vector<uint32_t>> values;
  };
  // The height of the black-and-white page stands in all three tables as RowsPerStrip, so the
  // three fixtures must have the same height and each page must come out as a single strip.
  const uint32_t h = uint32_t(bw.Height());
  // The tables are exact lists: an entry too many fails as much as a missing one. BwParams sets
  // orientation 1, yet 274 is not in the list, so this layout does not write it. Only the Group 4
  // page carries 266, 284, 292, 293 and 327.
  Case cases[] = {
      {"bw", &bw, BwParams(),
       {254, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 282, 283, 284, 292, 293, 296, 327},
       {{254, {0}}, {258, {1}}, {259, {4}}, {262, {0}}, {266, {1}}, {277, {1}}, {278, {h}},
        {284, {1}}, {292, {0}}, {293, {0}}, {296, {2}}, {327, {0}}}},
      {"grey", &grey, JpegParams(true),
       {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296},
       {{254, {0}}, {258, {8}}, {259, {7}}, {262, {1}}, {277, {1}}, {278, {h}}, {296, {2}}}},
      {"colour", &colour, JpegParams(false),
       {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296},
       {{254, {0}}, {258, {8, 8, 8}}, {259, {7}}, {262, {6}}, {277, {3}}, {278, {h}}, {296, {2}}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray file = Save(*c.bmp, c.params);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    EXPECT_EQ(view.next, 0u);
    EXPECT_EQ(Tags(view), c.tags);
    for (const auto& [tag, values] : c.values) EXPECT_EQ(view.Values(file, tag), values) << tag;
    // Resolution 300 / 1.
    const auto* d = reinterpret_cast<const uint8_t*>(file.constData());
    // A rational takes 8 bytes and cannot sit in the 4-byte value field, so the field holds a file
    // offset: numerator at that place, denominator 4 bytes on.
    EXPECT_EQ(ByteOrder::ReadLE32(d + view.entries[282].value), 300u);
    EXPECT_EQ(ByteOrder::ReadLE32(d + view.entries[282].value + 4), 1u);

    TempFile tmp(file);
    QByteArray out;
    // With -D tiffinfo also reads and decompresses the image data, so a broken strip shows up here
    // and not just a broken directory.
    EXPECT_EQ(TestSupport::Run("tiffinfo", {"-D", tmp.path}, &out), 0) << out.constData();
    for (const QByteArray& line : out.split('\n')) {
      // The black-and-white page carries tag 292 next to Group 4 compression, and a complaint that
      // names this tag is let through. All other warnings and errors fail the test.
      if (line.contains("Warning") || line.contains("Error")) {
        EXPECT_TRUE(line.contains("292")) << line.constData();
      }
    }
    // tiffcp has to read the whole page to copy it, which makes its exit code a second check on
    // the strips.
    EXPECT_EQ(TestSupport::Run("tiffcp", {tmp.path, tmp.dir.filePath("copy.tif")}, &out), 0)
        << out.constData();
    EXPECT_EQ(TestSupport::Run("identify-im6.q16", {tmp.path}, &out), 0) << out.constData();
    EXPECT_TRUE(out.contains(QByteArray::number(c.bmp->Width()) + "x" +
                             QByteArray::number(c.bmp->Height())))
        << out.constData();
  }
}

// The Group 4 page decodes to the bitmap; the JPEG pages decode through libtiff to what
// libjpeg makes of their strip.
TEST(TiffWriter, PagesDecodeToTheBitmap) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  TIOParamsVals p = BwParams();
  const QByteArray file = Save(bw, p);
  const QByteArray lines = Scanlines(file);
  // The loop below indexes the lines by the bitmap's own row length, so the size must match before
  // any byte is touched.
  ASSERT_EQ(lines.size(), bw.RowLen() * bw.Height());
  TIEBitmap back(bw.Width(), bw.Height(), ie1g);
  for (int64_t y = 0; y < bw.Height(); ++y)
    for (int64_t i = 0; i < bw.RowLen(); ++i)
      back.Scanline(y)[i] = uint8_t(~lines[qsizetype(y * bw.RowLen() + i)]);  // 0 = white in file
  EXPECT_TRUE(back.SameAs(bw));

  for (bool grey : {true, false}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    const TIEBitmap bmp = grey ? GreyAs24(LoadPnmFixture(Fixture("half-grey.pgm")))
                               : LoadPnmFixture(Fixture("half-colour.ppm"));
    TIOParamsVals jp = JpegParams(grey);
    const QByteArray page = Save(bmp, jp);
    // The strip has to be a complete JPEG stream, from its FF D8 start to its FF D9 end, because
    // it is handed to libjpeg alone, without tables from a tag of the directory.
    const QByteArray strip = RawStrip(page, 0);
    ASSERT_TRUE(strip.startsWith("\xff\xd8"));
    ASSERT_TRUE(strip.endsWith("\xff\xd9"));
    int components = 0;
    const QByteArray expected = JpegDecode(strip, &components);
    int w = 0, hh = 0;
    const std::vector<uint32_t> rgba = ReadRgba(page, 0, &w, &hh);
    // The pixel count is checked first because the loop uses the same index for libtiff's pixels
    // and for libjpeg's rows.
    ASSERT_EQ(size_t(w) * hh, size_t(bmp.Width() * bmp.Height()));
    int64_t differing = 0;
    for (size_t i = 0; i < rgba.size(); ++i) {
      const uint8_t* e = reinterpret_cast<const uint8_t*>(expected.constData()) + i * components;
      // A grey strip decodes to one component, which libtiff's RGBA reader spreads over all three
      // channels; the expected pixel repeats it likewise.
      const uint8_t r = e[0], g = components == 3 ? e[1] : e[0], b = components == 3 ? e[2] : e[0];
      // Differences are counted and checked once, so a wrong page gives one failure instead of one
      // for each pixel.
      if (TIFFGetR(rgba[i]) != r || TIFFGetG(rgba[i]) != g || TIFFGetB(rgba[i]) != b) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(TiffStrips, A4PagesAndStripCounts) {
  const TIEBitmap a4 = LoadPnmFixture(Fixture("page-bw.pbm"));
  ASSERT_EQ(a4.Width(), 2480);
  {
    // At 2480 pixels a row takes 310 bytes, so 3508 rows are 1,087,480 bytes, about half of 2 MiB,
    // and the page stays in one strip.
    TIOParamsVals p = BwParams();
    const QByteArray file = Save(a4, p);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    EXPECT_EQ(view.Values(file, 278), std::vector<uint32_t>{3508});
    EXPECT_EQ(view.entries[273].count, 1u);
    EXPECT_EQ(view.entries[279].count, 1u);
  }
  // 600 dpi: twice the pixels each way, two strips of 3508 rows, libtiff's bytes.
  TIEBitmap big(a4.Width() * 2, a4.Height() * 2, ie1g);
  // Each source pixel becomes a block of 2 x 2. The page is then 4960 pixels or 620 bytes wide;
  // times 7016 rows that is 4,349,920 bytes, just over twice 2 MiB (4,194,304), which gives two
  // strips of 7016 / 2 = 3508 rows.
  for (int64_t y = 0; y < big.Height(); ++y)
    for (int64_t x = 0; x < big.Width(); ++x) big.SetBit(x, y, a4.GetBit(x / 2, y / 2));
  TIOParamsVals p = BwParams();
  p.DpiX = p.DpiY = 600;
  const QByteArray file = Save(big, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  EXPECT_EQ(view.Values(file, 278), std::vector<uint32_t>{3508});
  ASSERT_EQ(view.entries[273].count, 2u);
  BilevelPage peer;
  peer.width = int(big.Width());
  peer.height = int(big.Height());
  for (int64_t y = 0; y < big.Height(); ++y) {
    // Rows are copied before they are inverted, so the bitmap stays as it is. The inversion is
    // needed because the file holds 0 for white while the bitmap holds 1.
    std::vector<uint8_t> row(big.Scanline(y), big.Scanline(y) + big.RowLen());
    for (auto& b : row) b = uint8_t(~b);
    peer.rows.push_back(row);
  }
  // The peer must be cut at the same 3508 rows. Group 4 codes each row against the one above and
  // starts afresh in each strip, so another cut would give other bytes even for the same picture.
  const auto strips = EncodeStrips(peer, COMPRESSION_CCITTFAX4, 1, 3508);
  ASSERT_EQ(strips.size(), 2u);
  EXPECT_TRUE(RawStrip(file, 0) == strips[0]);
  EXPECT_TRUE(RawStrip(file, 1) == strips[1]);
  const auto offsets = view.Values(file, 273), counts = view.Values(file, 279);
  // The second strip starts at the byte where the first one ends, with no gap between them.
  EXPECT_EQ(offsets[1], offsets[0] + counts[0]);
}

TEST(TiffStrips, StripCountAboveHeightAndEmptyBitmaps) {
  TIEBitmap small(16, 10, ie24RGB);
  small.FillRGB(CreateRGB(10, 200, 30));
  TIOParamsVals p;
  // A thousand strips cannot be cut from 10 rows. The strip height then stops at one row instead
  // of falling to zero, which gives 10 strips.
  p.TiffStripCount = 1000;
  const QByteArray file = Save(small, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  EXPECT_EQ(view.Values(file, 278), std::vector<uint32_t>{1});
  EXPECT_EQ(view.entries[273].count, 10u);
  int w = 0, h = 0;
  // libtiff packs a pixel with red in the lowest byte: 0x0A is 10, 0xC8 is 200, 0x1E is 30, and
  // the top byte is full alpha.
  EXPECT_EQ(ReadRgba(file, 0, &w, &h).at(5), 0xFF1EC80Au);

  // PackBits is cut into strips like the rest; Deflate and JPEG keep one strip.
  const std::pair<uint8_t, uint32_t> kinds[] = {
      {ioTIFF_PACKBITS, 4}, {ioTIFF_ZIP, 1}, {ioTIFF_JPEG, 1}, {ioTIFF_LZW, 4}};
  // Asking for 3 strips of 10 rows gives 10 / 3 = 3 rows a strip, and the row left over needs a
  // strip of its own: 3 + 3 + 3 + 1, hence 4 strips where 3 were asked for.
  for (const auto& [kind, strips] : kinds) {
    TIOParamsVals k;
    k.TiffCompression = kind;
    k.TiffStripCount = 3;
    const QByteArray f = Save(small, k);
    TiffPageView v;
    EXPECT_EQ(CheckTiffLayout(f, &v), "");
    EXPECT_EQ(v.entries[273].count, strips) << int(kind);
    EXPECT_EQ(ReadRgba(f, 0, &w, &h).size(), 160u) << int(kind);
  }

  // A little over twice 2 MiB of rows with an odd height: two strips of height / 2 rows
  // and a third of one row.
  TIEBitmap tall(4960, 7017, ie1g);
  tall.Fill(1);
  TIOParamsVals g4 = BwParams();
  // 620 bytes times 7017 rows is 4,350,540, still just over twice 2 MiB. 7017 / 2 rounds down to
  // 3508, two such strips cover 7016 rows, and the last row goes to the third.
  const QByteArray tallFile = Save(tall, g4);
  TiffPageView tallView;
  EXPECT_EQ(CheckTiffLayout(tallFile, &tallView), "");
  EXPECT_EQ(tallView.Values(tallFile, 278), std::vector<uint32_t>{3508});
  EXPECT_EQ(tallView.entries[273].count, 3u);

  // A bitmap without width has no rows to write, and the writer raises instead of making a page of
  // size zero.
  TIEBitmap empty(0, 5, ie24RGB);
  MemoryByteStream out;
  ProgressRecord progress;
  TIOParamsVals q;
  EXPECT_THROW(SaveTiffImage(out, false, &empty, progress, q), Exception);
}

TEST(TiffStrips, PackBitsRunsAndLiterals) {
  std::vector<uint8_t> out;
  // A PackBits run holds at most 128 bytes, so 130 equal bytes are split. 0x81 is -127 and means 1
  // + 127 = 128 copies; the remaining two are too short for a run and follow as a literal, 0x01
  // for two bytes.
  const std::vector<uint8_t> row(130, 0x5A);
  PackBitsEncodeRow(row.data(), int64_t(row.size()), out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 0x5A, 0x01, 0x5A, 0x5A}));
  // The encoder appends to the vector, so it is emptied before the next row.
  out.clear();
  // Three equal bytes stay inside a literal, four become a run. 0x03 announces the four literals 1
  // 2 2 2, 0xFD is -3 and repeats the 3 four times, and 0x00 introduces the single 4 at the end.
  const uint8_t mixed[] = {1, 2, 2, 2, 3, 3, 3, 3, 4};
  PackBitsEncodeRow(mixed, 9, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x03, 1, 2, 2, 2, 0xFD, 3, 0x00, 4}));
}

// A stream that refuses writes ends the page cleanly: abort flag, no directory.
TEST(TiffStrips, ShortWriteEndsWithoutDirectory) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  // The limits let the refusal come at different moments: at the first byte, right after four
  // bytes, after a hundred, and well into the data.
  for (int64_t limit : {0, 4, 100, 5000}) {
    ShortStream out(limit);
    // The flag belongs to the test and is only lent to the progress record; the writer reports the
    // refused write through it and raises no exception in this form.
    std::atomic<bool> aborted{false};
    ProgressRecord progress(nullptr, &aborted);
    TIOParamsVals p = BwParams();
    p.TiffStripCount = 4;
    SaveTiffImage(out, false, &bw, progress, p);
    EXPECT_TRUE(aborted.load()) << limit;
    // The file must not begin with a TIFF signature. From limit 4 on the stream would still accept
    // a write at position 0, so zeros there show that the writer left the header blank after the
    // refusal. With limit 0 an empty array is expected.
    EXPECT_EQ(out.Data().left(4), QByteArray(std::min<int64_t>(limit, 4), '\0')) << limit;
  }
}

// Every compression kind: libtiff reads the pixels back (lossless kinds exactly).
TEST(TiffWriter, EveryCompressionKindIsReadByLibtiff) {
  // The fixed seed gives the same picture on each run. Ten columns of noise and a smooth remainder
  // make the coders handle both data that hardly shrinks and data that does.
  std::mt19937 rng(3);
  TIEBitmap colour(37, 23, ie24RGB);
  for (int64_t y = 0; y < colour.Height(); ++y)
    for (int64_t x = 0; x < colour.Width(); ++x)
      colour.SetRGB(x, y, x < 10 ? CreateRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()))
                                 : CreateRGB(uint8_t(x * 5), uint8_t(y * 9), 128));
  // 37 pixels do not fill whole bytes: a one-bit row takes 5 bytes with 3 spare bits, so a mistake
  // in padding or row length moves the pixels that follow.
  TIEBitmap bilevel(37, 23, ie1g);
  for (int64_t y = 0; y < bilevel.Height(); ++y)
    for (int64_t x = 0; x < bilevel.Width(); ++x) bilevel.SetBit(x, y, (x * y + x) % 7 != 0);

  struct Case {
    uint8_t kind;
    bool oneBit;
    int fillOrder;
  };
  // Two fax kinds are saved with fill order 2, where the bits of each byte run the other way.
  // libtiff turns them back by the page's FillOrder entry, so the pixels match only if that entry
  // and the data agree.
  const Case cases[] = {
      {ioTIFF_UNCOMPRESSED, false, 1}, {ioTIFF_LZW, false, 1},  {ioTIFF_PACKBITS, false, 1},
      {ioTIFF_ZIP, false, 1},          {ioTIFF_DEFLATE, false, 1}, {ioTIFF_UNCOMPRESSED, true, 1},
      {ioTIFF_CCITT1D, true, 1},       {ioTIFF_G3FAX1D, true, 2}, {ioTIFF_G3FAX2D, true, 1},
      {ioTIFF_G4FAX, true, 2},         {ioTIFF_LZW, true, 1},      {ioTIFF_PACKBITS, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " one-bit " << c.oneBit);
    TIOParamsVals p;
    p.TiffCompression = c.kind;
    p.TiffFillOrder = c.fillOrder;
    // The commas make all three assignments depend on the condition. BlackIsZero fits the bitmap,
    // where a set bit is white, and the expected colours below follow the same rule.
    if (c.oneBit) p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TiffPhotometric = ioTIFF_BLACKISZERO;
    const TIEBitmap& bmp = c.oneBit ? bilevel : colour;
    const QByteArray file = Save(bmp, p);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    int w = 0, h = 0;
    const auto rgba = ReadRgba(file, 0, &w, &h);
    ASSERT_EQ(rgba.size(), size_t(37 * 23)) << LastError().toStdString();
    for (int64_t y = 0; y < 23; ++y)
      for (int64_t x = 0; x < 37; ++x) {
        const uint32_t px = rgba[size_t(y * 37 + x)];
        const TRGB want = c.oneBit ? (bmp.GetBit(x, y) ? TRGB{255, 255, 255} : TRGB{})
                                   : bmp.GetRGB(x, y);
        ASSERT_EQ(TIFFGetR(px), want.r) << x << "," << y;
        ASSERT_EQ(TIFFGetG(px), want.g) << x << "," << y;
        ASSERT_EQ(TIFFGetB(px), want.b) << x << "," << y;
      }
  }
  // LZW uses predictor 2 on colour pages.
  TIOParamsVals lzw;
  lzw.TiffCompression = ioTIFF_LZW;
  const QByteArray file = Save(colour, lzw);
  TiffPageView view;
  CheckTiffLayout(file, &view);
  // Tag 317 tells readers that samples are stored as differences. It has to be present whenever
  // the rows were differenced, or a reader would show the differences as colours.
  EXPECT_EQ(view.Values(file, 317), std::vector<uint32_t>{2});
}

TEST(TiffWriter, LzwWithoutAnyHookWritesUncompressed) {
  TIEBitmap bmp(8, 8, ie24RGB);
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_LZW;
  // The encoder hook is shared by the whole process. It is kept and put back, because later tests
  // in the same run need LZW to work.
  const TLzwEncodeHook saved = ProcessLzwEncoder();
  SetProcessLzwEncoder(nullptr);
  const QByteArray file = Save(bmp, p);
  SetProcessLzwEncoder(saved);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  EXPECT_EQ(view.Values(file, 259), std::vector<uint32_t>{1});
  // Uncompressed rows are not differenced, so the predictor entry has to go together with the
  // compression.
  EXPECT_EQ(view.entries.count(317), 0u);
}

TEST(TiffWriter, LzwRoundTripsThroughOurDecoder) {
  std::mt19937 rng(9);
  QByteArray data;
  // About a third of the bytes are noise, and the others hold the same value for 50 positions. The
  // mix gives the coder both short and long strings to learn.
  for (int i = 0; i < 200000; ++i) data.append(char(rng() % 3 == 0 ? rng() : i / 50));
  MemoryByteStream out;
  // The state starts as null and goes by address into each call, so the coder carries its strings
  // and unfinished bits from row to row. The 100 rows of 2000 bytes form one strip, not 100
  // separate ones.
  void* state = nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
  for (int row = 0; row < 100; ++row) LzwEncodeRow(bytes + row * 2000, 2000, out, &state);
  // A call with null and 0 tells the encoder that the strip is complete. Without it the codes
  // still held in the state would be missing from the stream.
  LzwEncodeRow(nullptr, 0, out, &state);
  const QByteArray& coded = out.Data();
  EXPECT_EQ(LzwDecodeStrip(reinterpret_cast<const uint8_t*>(coded.constData()), coded.size(),
                           data.size()),
            data);
}

// Decoded a piece at a time, as the reader does for a page's strips: the same bytes as the
// whole strip, whether the output is dropped at Clear codes (varied data) or must grow
// because strings get long (a blank page expands thousands of times).
TEST(TiffWriter, LzwDecodesPieceByPieceAsWhole) {
  std::mt19937 rng(4);
  // Three million zeros shrink to very little, so single codes near the end stand for very long
  // strings.
  QByteArray varied, blank(3000000, '\0');
  for (int i = 0; i < 400000; ++i) varied.append(char(rng() % 4 == 0 ? rng() : i / 64));
  for (const QByteArray& data : {varied, blank}) {
    MemoryByteStream out;
    void* state = nullptr;
    LzwEncodeRow(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), out, &state);
    LzwEncodeRow(nullptr, 0, out, &state);
    // The decoder works on a pointer into the stream's bytes, so out must stay alive and unwritten
    // until the loops over the pieces are done.
    const auto* coded = reinterpret_cast<const uint8_t*>(out.Data().constData());
    // One byte at a time, an odd size that falls in the middle of strings, and a size far larger
    // than most strings: the split must not change the result.
    for (const int64_t piece : {int64_t(1), int64_t(777), int64_t(100000)}) {
      auto decoder = std::make_unique<TLzwStripDecoder>(coded, out.Data().size(), data.size(), 4096);
      QByteArray got;
      int64_t waiting;
      // Fill says how many decoded bytes are waiting. That can be more than was asked for, hence
      // the minimum below, and at the end of the data it can be less. The loop ends at zero or
      // below, so Failed is asked afterwards to tell a proper end from an error.
      while ((waiting = decoder->Fill(piece)) > 0) {
        const int64_t n = std::min(waiting, piece);
        got.append(reinterpret_cast<const char*>(decoder->Unread()), qsizetype(n));
        // Consume must be given exactly the number of bytes copied: less would hand some of them
        // out twice, more would lose some.
        decoder->Consume(n);
      }
      EXPECT_FALSE(decoder->Failed());
      EXPECT_TRUE(got == data) << "piece " << piece << ", " << got.size() << " of " << data.size();
    }
  }
}

// Two colours: the lighter is white; equally light, the top-left one is black.
TEST(TiffWriter, TwoColourBitmapsBecomeBilevel) {
  struct Case {
    TRGB first, second;
    bool firstWhite;
  };
  // Each pair is tried both ways round. For pairs that differ in lightness the white pixels move
  // with the colour; for the equally light pair the top-left pixel is black in both orders.
  const Case cases[] = {
      {CreateRGB(200, 40, 40), CreateRGB(0, 0, 90), true},
      {CreateRGB(0, 0, 90), CreateRGB(200, 40, 40), false},
      {CreateRGB(71, 0, 0), CreateRGB(0, 21, 0), false},  // equal lightness
      {CreateRGB(0, 21, 0), CreateRGB(71, 0, 0), false},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp(9, 3, ie24RGB);
    // The second colour covers the page and the first is put on two pixels, one of them at the top
    // left, where it decides the tie.
    bmp.FillRGB(c.second);
    bmp.SetRGB(0, 0, c.first);
    bmp.SetRGB(4, 1, c.first);
    TIOParamsVals p = BwParams();
    const QByteArray file = Save(bmp, p);
    int w = 0, h = 0;
    const auto rgba = ReadRgba(file, 0, &w, &h);
    ASSERT_EQ(rgba.size(), 27u);
    EXPECT_EQ(TIFFGetR(rgba[0]), c.firstWhite ? 255 : 0);
    EXPECT_EQ(TIFFGetR(rgba[1]), c.firstWhite ? 0 : 255);
    // Index 9 + 4 is row 1, column 4 of a page 9 pixels wide, the other pixel set to the first
    // colour.
    EXPECT_EQ(TIFFGetR(rgba[9 + 4]), c.firstWhite ? 255 : 0);
  }
}

// A grey JPEG request on a coloured bitmap gives an uncompressed palette page whose
// ColorMap has 3 x 2^bits entries; 4-bit palettes likewise.
TEST(TiffWriter, PalettePagesHaveAFullColorMap) {
  TIEBitmap bmp(20, 6, ie24RGB);
  // Five colours, some of them far from grey, fit both a 4-bit and an 8-bit palette without loss,
  // so the pixels are compared exactly.
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 128, 0), CreateRGB(10, 20, 250),
                          CreateRGB(255, 255, 255), CreateRGB(30, 30, 30)};
  for (int64_t y = 0; y < 6; ++y)
    for (int64_t x = 0; x < 20; ++x) bmp.SetRGB(x, y, colours[(x + y) % 5]);
  struct Case {
    TIOParamsVals params;
    uint32_t bits, compression;
  };
  TIOParamsVals greyJpeg = JpegParams(true);
  TIOParamsVals fourBit;
  fourBit.BitsPerSample = 4;
  fourBit.SamplesPerPixel = 1;
  fourBit.TiffPhotometric = ioTIFF_RGBPALETTE;
  fourBit.TiffCompression = ioTIFF_PACKBITS;
  // The grey JPEG request comes out with 8 bits and compression 1, so JPEG is dropped. The 4-bit
  // request keeps the PackBits it asked for, 32773.
  Case cases[] = {{greyJpeg, 8, 1}, {fourBit, 4, 32773}};
  for (Case& c : cases) {
    const QByteArray file = Save(bmp, c.params);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    EXPECT_EQ(view.Values(file, 262), std::vector<uint32_t>{3});
    EXPECT_EQ(view.Values(file, 258), std::vector<uint32_t>{c.bits});
    EXPECT_EQ(view.Values(file, 259), std::vector<uint32_t>{c.compression});
    // Three tables of 2^bits entries: 3 << 8 = 768 for 8 bits and 3 << 4 = 48 for 4 bits, even
    // though only five colours are in use.
    EXPECT_EQ(view.entries[320].count, 3u << c.bits);
    int w = 0, h = 0;
    const auto rgba = ReadRgba(file, 0, &w, &h);
    ASSERT_EQ(rgba.size(), 120u) << LastError().toStdString();
    for (int64_t i = 0; i < 120; ++i) {
      const TRGB want = bmp.GetRGB(i % 20, i / 20);
      ASSERT_EQ(TIFFGetR(rgba[size_t(i)]), want.r);
      ASSERT_EQ(TIFFGetG(rgba[size_t(i)]), want.g);
      ASSERT_EQ(TIFFGetB(rgba[size_t(i)]), want.b);
    }
  }
}

// A bitmap with an alpha mask: four 8-bit samples, unassociated alpha.
TEST(TiffWriter, AlphaPagesCarryFourSamples) {
  TIEBitmap bmp(5, 4, ie24RGB);
  bmp.FillRGB(CreateRGB(40, 80, 160));
  // The mask belongs to the bitmap and is changed through the reference. Pixels not set here are
  // expected to read 255, so a new mask starts fully opaque.
  TIEMask& alpha = bmp.CreateAlphaChannel();
  alpha.SetPixel(2, 1, 0);
  alpha.SetPixel(3, 3, 100);
  for (uint8_t kind : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS}) {
    TIOParamsVals p;
    p.TiffCompression = kind;
    const QByteArray file = Save(bmp, p);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    EXPECT_EQ(view.Values(file, 258), (std::vector<uint32_t>{8, 8, 8, 8}));
    EXPECT_EQ(view.Values(file, 277), std::vector<uint32_t>{4});
    EXPECT_EQ(view.Values(file, 338), std::vector<uint32_t>{2});
    int w = 0, h = 0;
    const auto rgba = ReadRgba(file, 0, &w, &h);
    ASSERT_EQ(rgba.size(), 20u) << LastError().toStdString();
    EXPECT_EQ(TIFFGetA(rgba[0]), 255);
    EXPECT_EQ(TIFFGetA(rgba[5 + 2]), 0);
    // Index 15 + 3 is row 3, column 3 of a page 5 pixels wide; 5 + 2 above is row 1, column 2.
    EXPECT_EQ(TIFFGetA(rgba[15 + 3]), 100);
    // The colour is checked at an opaque pixel only, because libtiff's RGBA reader multiplies
    // colours by unassociated alpha and would give smaller values elsewhere.
    EXPECT_EQ(TIFFGetB(rgba[0]), 160);
  }
}

TEST(TiffEntries, RationalsAndTexts) {
  struct Case {
    double value;
    uint32_t num, den;
  };
  // Near misses settle on the simple fraction, so 72.00000001 gives 72/1 and 118.11 gives
  // 11811/100. Negative values become 0/1. Values out of reach stop at a bound instead of wrapping
  // round: 5e9 gives 0xFFFFFFFF/1, 1e25 gives 999999999/1 and 1e-25 gives 1/999999999.
  const Case cases[] = {{300, 300, 1},   {0.5, 1, 2},       {72.00000001, 72, 1},
                        {-3.5, 0, 1},    {1.0 / 3, 1, 3},   {118.11, 11811, 100},
                        {1e-25, 1, 999999999}, {1e25, 999999999, 1}, {5e9, 0xFFFFFFFF, 1}};
  for (const Case& c : cases) {
    const auto [num, den] = ToRational(c.value);
    EXPECT_EQ(num, c.num) << c.value;
    EXPECT_EQ(den, c.den) << c.value;
  }
  // Texts carry their zero byte: inline up to 3 characters, out of line from 4.
  TIEBitmap bmp(4, 4, ie24RGB);
  TIOParamsVals p;
  p.TiffDocumentName = "abc";
  p.TiffPageName = "abcd";
  p.TiffImageDescription = "abcde";
  const QByteArray file = Save(bmp, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  // The count includes the zero byte, so "abc" counts 4 and just fits the value field, while
  // "abcd" counts 5 and has to move out.
  EXPECT_EQ(view.entries[269].count, 4u);
  // The place of tag 269 in the directory is needed to work out the address of its entry.
  const auto at = std::find(view.order.begin(), view.order.end(), 269) - view.order.begin();
  // A directory starts with a 2-byte count followed by 12-byte entries, and the value field sits 8
  // bytes into an entry. If the text starts at that address, it is stored in the entry itself.
  EXPECT_EQ(view.entries[269].valueOffset, view.directory + 2 + 12 * at + 8);  // inline
  EXPECT_EQ(file.mid(view.entries[269].valueOffset, 4), QByteArray("abc\0", 4));
  EXPECT_EQ(view.entries[285].count, 5u);
  // For a text that does not fit, the value field holds the file offset where the text begins.
  EXPECT_EQ(file.mid(view.entries[285].value, 5), QByteArray("abcd\0", 5));
  EXPECT_EQ(view.entries[270].count, 6u);
  TempFile tmp(file);
  QByteArray out;
  EXPECT_EQ(TestSupport::Run("tiffinfo", {tmp.path}, &out), 0);
  EXPECT_FALSE(out.contains("Warning")) << out.constData();
  EXPECT_TRUE(out.contains("abcde")) << out.constData();
}

// Append mode: insert at 0, append past the end; big-endian and BigTIFF stay untouched.
TEST(TiffWriter, AppendInsertsAndAppends) {
  // The width identifies a page: the order of the pages is later read from the widths alone.
  auto page = [](int width) {
    TIEBitmap b(width, 3, ie24RGB);
    b.FillRGB(CreateRGB(uint8_t(width), 0, 0));
    return b;
  };
  TIOParamsVals p;
  MemoryByteStream stream;
  ProgressRecord progress;
  // The temporary bitmap lives until the end of the whole statement, long enough for the save; the
  // cast makes it possible to take its address.
  ASSERT_EQ(SaveTiffImage(stream, false, &(const TIEBitmap&)page(10), progress, p), 1);
  const TIEBitmap b = page(20), c = page(30);
  // Append mode takes the TIFF to start at the current position, so the stream is wound back
  // before each further save.
  stream.Seek(0);
  p.TiffPageIndex = 7;
  EXPECT_EQ(SaveTiffImage(stream, true, &b, progress, p), 2);
  stream.Seek(0);
  p.TiffPageIndex = 0;
  EXPECT_EQ(SaveTiffImage(stream, true, &c, progress, p), 3);
  stream.Seek(0);
  p.TiffPageIndex = -4;  // clamped to 0
  EXPECT_EQ(SaveTiffImage(stream, true, &b, progress, p), 4);
  EXPECT_FALSE(progress.Aborted());
  const QByteArray file = stream.Data();
  ASSERT_EQ(PageCount(file), 4);
  std::vector<int> widths;
  for (int i = 0; i < 4; ++i) {
    int w = 0, h = 0;
    ReadRgba(file, i, &w, &h);
    widths.push_back(w);
  }
  // The order grows step by step: 10, then 10 20 with index 7 past the end, then 30 10 20 with
  // index 0, then 20 30 10 20 with index -4.
  EXPECT_EQ(widths, (std::vector<int>{20, 30, 10, 20}));
  // Bytes 4 to 7 of the header hold the offset of the first directory; from there each directory
  // names the next, and the fourth must end the chain with 0.
  uint32_t dir = ByteOrder::ReadLE32(file.constData() + 4);
  for (int i = 0; i < 4; ++i) {
    TiffPageView view;
    // Two complaints of the layout check, both about data lying behind its directory, are accepted
    // for the pages of a file that was added to. Whatever else the check reports still fails.
    EXPECT_EQ(CheckTiffLayout(file, dir, &view).remove("value after the directory; ")
                  .remove("strip after the directory; "),
              "");
    dir = view.next;
  }
  EXPECT_EQ(dir, 0u);

  // Big-endian and BigTIFF copies made by tiffcp: refused and left byte-identical.
  TempFile tmp(file, "four.tif");
  for (const char* option : {"-B", "-8"}) {
    const QString other = tmp.dir.filePath(QString("other%1.tif").arg(option));
    ASSERT_EQ(TestSupport::Run("tiffcp", {option, tmp.path, other}), 0);
    const QByteArray before = TestSupport::ReadAll(other);
    // The stream gets its own content to work on, and the bytes kept in before show whether the
    // refused save touched anything.
    MemoryByteStream s(before);
    std::atomic<bool> aborted{false};
    ProgressRecord pr(nullptr, &aborted);
    EXPECT_EQ(SaveTiffImage(s, true, &b, pr, p), 0) << option;
    EXPECT_TRUE(aborted.load());
    EXPECT_EQ(s.Data(), before) << option;
  }
  // A chain that loops back is refused too.
  QByteArray looped = file;
  // The first directory is made its own successor. Its next offset follows the 2-byte count and n
  // entries of 12 bytes, so with 13 entries it lies 158 bytes in. A reader that trusts the chain
  // would go round for ever.
  const uint32_t first = ByteOrder::ReadLE32(looped.constData() + 4);
  const uint16_t n = ByteOrder::ReadLE16(looped.constData() + first);
  ByteOrder::WriteLE32(looped.data() + first + 2 + 12 * n, first);
  MemoryByteStream s(looped);
  ProgressRecord pr;
  EXPECT_EQ(SaveTiffImage(s, true, &b, pr, p), 0);
  EXPECT_EQ(s.Data(), looped);
}

// A TIFF that starts inside a stream counts its offsets from its own start.
TEST(TiffWriter, OffsetsCountFromTheTiffStart) {
  TIEBitmap bmp(12, 5, ie24RGB);
  bmp.FillRGB(CreateRGB(1, 2, 3));
  MemoryByteStream stream;
  // Three bytes in front put the TIFF start at position 3. Offsets counted from the start of the
  // stream would all be 3 too large once the prefix is cut off below.
  stream.Write("xyz", 3);
  ProgressRecord progress;
  TIOParamsVals p;
  p.TiffImageDescription = "inside a stream";
  SaveTiffImage(stream, false, &bmp, progress, p);
  const QByteArray tiff = stream.Data().mid(3);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(tiff, &view), "");
  int w = 0, h = 0;
  EXPECT_EQ(ReadRgba(tiff, 0, &w, &h).size(), 60u);
}

TEST(TiffWriter, ParametersOnlyDirectory) {
  MemoryByteStream stream;
  ProgressRecord progress;
  TIOParamsVals p;
  p.TiffPageNumber = 0;
  p.TiffPageCount = 0;
  p.TiffPageName = "tags";
  // A null bitmap asks for a directory without an image: the entries for size, strips and
  // compression are missing from the list, while resolution and its unit are written although
  // nobody set them.
  EXPECT_EQ(SaveTiffImage(stream, false, nullptr, progress, p), 1);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(stream.Data(), &view), "");
  EXPECT_EQ(Tags(view), (std::vector<uint16_t>{254, 282, 283, 285, 296, 297}));
}

// The EXIF layout from a filled record is read back by libtiff's EXIF and GPS reading.
TEST(TiffWriter, ExifLayoutIsReadByLibtiff) {
  TIEBitmap bmp(6, 4, ie24RGB);
  TIOParamsVals p;
  // This flag selects the EXIF layout, which adds the camera texts to the main directory and the
  // pointers 34665 and 34853 to the EXIF and GPS directories.
  p.ExifPresent = true;
  p.XResolution = p.YResolution = 72;
  p.TiffOrientation = 1;
  p.Make = "Maker";
  p.Model = "Model 7";
  p.Artist = "A. Person";
  p.ExifImageDescription = "exif description";
  p.XPTitle = QString::fromUtf8("Titre é");
  p.Exif.ExposureTime = 0.008;
  p.Exif.FNumber = 2.8;
  p.Exif.Flash = 16;
  // The three numbers are the tags of exposure time, f-number and flash, the fields set just
  // above. WhiteBalance is not listed and is still expected back from the file.
  p.Exif.TagsRead = {33434, 33437, 37385};
  p.Exif.ISOSpeedRatings[0] = 200;
  p.Exif.DateTimeOriginal = "2026:12:12 10:00:00";
  p.Exif.UserComment = "comment";
  p.Exif.WhiteBalance = 1;
  p.Gps.VersionID = "2.2.0.0";
  p.Gps.LatitudeRef = "N";
  p.Gps.Latitude[0] = 48, p.Gps.Latitude[1] = 51, p.Gps.Latitude[2] = 24.5;
  p.Gps.MapDatum = "WGS-84";
  const QByteArray file = Save(bmp, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  for (uint16_t tag : {270, 271, 272, 274, 282, 283, 296, 315, 34665, 34853, 40091})
    EXPECT_EQ(view.entries.count(tag), 1u) << tag;

  Reader r(file);
  // The handle stays the property of the Reader, so the test does not close it.
  auto* tif = static_cast<TIFF*>(r.tif);
  ASSERT_TRUE(tif);
  // libtiff hands out a pointer into its current directory. The text has to be compared before
  // another directory is read, since that replaces what the pointer refers to.
  char* make = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
  EXPECT_STREQ(make, "Maker");
  // Both offsets are entries of the main directory and must be fetched now: once the EXIF
  // directory is current, the GPS pointer can no longer be asked for.
  toff_t exif = 0, gps = 0;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif));
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GPSIFD, &gps));
  ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif)) << LastError().toStdString();
  // TIFFGetField takes untyped arguments, so each variable must have the very type libtiff stores
  // for that tag; another size would write over neighbouring memory or leave half a value.
  float exposure = 0, fnumber = 0;  // libtiff keeps these EXIF rationals as float
  EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_EXPOSURETIME, &exposure));
  EXPECT_NEAR(exposure, 0.008, 1e-7);
  EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_FNUMBER, &fnumber));
  EXPECT_NEAR(fnumber, 2.8, 1e-6);
  char* original = nullptr;
  EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &original));
  EXPECT_STREQ(original, "2026:12:12 10:00:00");
  uint16_t flash = 0, whiteBalance = 0;
  EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_FLASH, &flash));
  EXPECT_EQ(flash, 16);
  EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_WHITEBALANCE, &whiteBalance));
  EXPECT_EQ(whiteBalance, 1);
  ASSERT_TRUE(TIFFReadGPSDirectory(tif, gps)) << LastError().toStdString();
  char* ref = nullptr;
  EXPECT_TRUE(TIFFGetField(tif, GPSTAG_LATITUDEREF, &ref));
  EXPECT_STREQ(ref, "N");
  double* latitude = nullptr;  // GPS rationals as double
  EXPECT_TRUE(TIFFGetField(tif, GPSTAG_LATITUDE, &latitude));
  // The check above does not stop the test, so the pointer can still be null here.
  if (latitude) {
    EXPECT_NEAR(latitude[2], 24.5, 1e-4);
  }
  char* datum = nullptr;
  EXPECT_TRUE(TIFFGetField(tif, GPSTAG_MAPDATUM, &datum));
  EXPECT_STREQ(datum, "WGS-84");
}

// The file-name form: a complete page gets its name; a short write raises, leaves no
// temporary file, and leaves what stood under the name as it was: a page saved again in
// place on a full disk keeps its last whole copy, a new name gets no file.
TEST(TiffWriter, FileNameFormRaisesOnShortWrite) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "saved again in place" : "new name");
    // A fresh directory for each round, so that files of the first round cannot hide or cause a
    // result in the second.
    QTemporaryDir dir;
    const QString name = dir.filePath("Scan_0001.tif");
    QByteArray before;
    if (existing) {
      TIOParamsVals p = BwParams();
      SaveTiffImage(name, bw, p);
      EXPECT_EQ(p.FileName, name);
      EXPECT_EQ(p.FileType, ioTIFF);
      before = TestSupport::ReadAll(name);
      ASSERT_GT(PageCount(before), 0);
      // The page must be larger than the limit set below, otherwise the second save would fit and
      // nothing would fail.
      ASSERT_GT(before.size(), 4096);
    }

    // The disk "fills" after 4 KiB: writes beyond fail.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write returns an error instead, much as on a full disk.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    TIOParamsVals q = BwParams();
    // The limit holds for the whole process. A check that does not leave the function is needed
    // here, so that the limit and the signal handler are put back whatever the save does.
    EXPECT_THROW(SaveTiffImage(name, bw, q), Exception);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // The name is put into the params only when the page is complete, so after a failed save it is
    // still empty.
    EXPECT_TRUE(q.FileName.isEmpty());
    if (existing) {
      EXPECT_TRUE(TestSupport::ReadAll(name) == before) << "the page saved before changed";
      // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Scan_0001.tif"});
    } else {
      EXPECT_FALSE(QFile::exists(name));
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
  }
}

// Other pixel formats and colour models: libtiff's RGBA reader gives back the colours.
TEST(TiffWriter, OtherFormatsAndModels) {
  struct Case {
    const char* name;
    TIEPixelFormat format;
    uint8_t photometric;
    int bits, samples;
    uint32_t wantPhotometric;
    int tolerance;
  };
  // Each row gives the bitmap format, the model asked for, and the photometric value the file must
  // carry. Only the two CMYK rows may be off by 2, for the conversion to inks and back; the others
  // must match exactly.
  const Case cases[] = {
      {"16-bit grey", ie16g, ioTIFF_BLACKISZERO, 16, 1, 1, 0},
      {"48-bit", ie48RGB, ioTIFF_RGB, 16, 3, 2, 0},
      {"CMYK bitmap", ieCMYK, ioTIFF_CMYK, 8, 4, 5, 2},
      {"24-bit as CMYK", ie24RGB, ioTIFF_CMYK, 8, 4, 5, 2},
      {"8-bit grey as RGB", ie8g, ioTIFF_RGB, 8, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp(6, 5, c.format);
    // One function supplies both the pixels written and the colours expected. The factors keep the
    // values within a byte: grey reaches 5 * 40 + 4 * 3 = 212, and blue falls from 200 to 100.
    auto colourAt = [&](int64_t x, int64_t y) {
      if (c.format == ie16g || c.format == ie8g) {
        const uint8_t v = uint8_t(x * 40 + y * 3);
        return TRGB{v, v, v};
      }
      return CreateRGB(uint8_t(x * 40), uint8_t(y * 50), uint8_t(200 - x * 20));
    };
    for (int64_t y = 0; y < 5; ++y)
      for (int64_t x = 0; x < 6; ++x) {
        const TRGB t = colourAt(x, y);
        uint8_t* p = bmp.Scanline(y);
        switch (c.format) {
          case ie16g: {
            // Times 257 repeats the byte in both halves, so 255 becomes 65535 and the upper byte
            // is the value again. That is why the 16-bit rows can be compared without tolerance.
            const uint16_t v = uint16_t(t.g * 257);
            std::memcpy(p + x * 2, &v, 2);
            break;
          }
          case ie8g: p[x] = t.g; break;
          case ie48RGB: {
            const uint16_t v[3] = {uint16_t(t.r * 257), uint16_t(t.g * 257), uint16_t(t.b * 257)};
            std::memcpy(p + x * 6, v, 6);
            break;
          }
          case ieCMYK: {  // stored inverted, no black ink
            // An inverted cyan value is 255 minus the ink, which without black equals the red
            // value, so red, green and blue go in unchanged and 255 in the fourth byte means no
            // black.
            p[x * 4] = t.r, p[x * 4 + 1] = t.g, p[x * 4 + 2] = t.b, p[x * 4 + 3] = 255;
            break;
          }
          default: bmp.SetRGB(x, y, t); break;
        }
      }
    TIOParamsVals p;
    p.TiffPhotometric = c.photometric;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    const QByteArray file = Save(bmp, p);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(file, &view), "");
    EXPECT_EQ(view.Values(file, 262), std::vector<uint32_t>{c.wantPhotometric});
    int w = 0, h = 0;
    const auto rgba = ReadRgba(file, 0, &w, &h);
    ASSERT_EQ(rgba.size(), 30u) << LastError().toStdString();
    for (int64_t i = 0; i < 30; ++i) {
      const TRGB want = colourAt(i % 6, i / 6);
      EXPECT_NEAR(int(TIFFGetR(rgba[size_t(i)])), want.r, c.tolerance) << i;
      EXPECT_NEAR(int(TIFFGetG(rgba[size_t(i)])), want.g, c.tolerance) << i;
      EXPECT_NEAR(int(TIFFGetB(rgba[size_t(i)])), want.b, c.tolerance) << i;
    }
  }
}

// CIELab samples (D50 white, as readers assume without a WhitePoint tag) of reference
// colours; libtiff's own display conversion is too rough to compare against.
TEST(TiffWriter, CieLabSamples) {
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255),
                          CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
  // L* x 255 / 100, a*, b* (D50): red 54.29 80.81 69.89, green 87.82 -79.29 80.99,
  // blue 29.57 68.30 -112.03.
  const int expected[][3] = {{138, 81, 70}, {224, -79, 81}, {75, 68, -112}, {255, 0, 0}, {0, 0, 0}};
  TIEBitmap bmp(5, 1, ie24RGB);
  for (int x = 0; x < 5; ++x) bmp.SetRGB(x, 0, colours[x]);
  TIOParamsVals p;
  p.TiffPhotometric = ioTIFF_CIELAB;
  const QByteArray file = Save(bmp, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  EXPECT_EQ(view.Values(file, 262), std::vector<uint32_t>{8});
  const QByteArray strip = RawStrip(file, 0);
  // Five pixels of three samples, uncompressed, so the raw strip can be read directly.
  ASSERT_EQ(strip.size(), 15);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(uint8_t(strip[x * 3]), expected[x][0]) << x;
    // Lightness is an unsigned byte, but a* and b* are signed; read as unsigned, green's -79 would
    // appear as 177.
    EXPECT_EQ(int8_t(strip[x * 3 + 1]), expected[x][1]) << x;
    EXPECT_EQ(int8_t(strip[x * 3 + 2]), expected[x][2]) << x;
  }
  int w = 0, h = 0;
  EXPECT_EQ(ReadRgba(file, 0, &w, &h).size(), 5u);
}

// Old-style JPEG: the interchange stream whole, the strip from its SOS marker, found by
// walking the segments (an FF DA inside an APP segment does not count).
TEST(TiffWriter, OldStyleJpegPointsAtTheScan) {
  // The APP1 segment starts at 2 and its length 6 counts the length bytes, so the next marker is
  // at 2 + 2 + 6 = 10 and the FF DA at 6 is passed over. The segment at 10 has length 3 and leads
  // to 10 + 2 + 3 = 15, the real SOS marker. The stray DA at 14 is its last data byte.
  const uint8_t tricky[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xDA, 0x00, 0x00,
                            0xFF, 0xDB, 0x00, 0x03, 0xDA, 0xFF, 0xDA, 0x00, 0x08};
  EXPECT_EQ(JpegFindSos(tricky, sizeof tricky), 15);
  TIEBitmap bmp(40, 24, ie24RGB);
  bmp.FillRGB(CreateRGB(20, 90, 200));
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_OLDJPEG;
  const QByteArray file = Save(bmp, p);
  TiffPageView view;
  EXPECT_EQ(CheckTiffLayout(file, &view), "");
  const uint32_t start = view.Values(file, 513)[0], length = view.Values(file, 514)[0];
  const uint32_t strip = view.Values(file, 273)[0], count = view.Values(file, 279)[0];
  EXPECT_EQ(file.mid(start, 2), "\xff\xd8");
  EXPECT_EQ(file.mid(strip, 2), "\xff\xda");
  // The strip is the tail of the interchange stream, so both must end at the same byte.
  EXPECT_EQ(strip + count, start + length);
  EXPECT_EQ(view.Values(file, 512), std::vector<uint32_t>{1});
  EXPECT_EQ(view.Values(file, 530), (std::vector<uint32_t>{2, 2}));
}

// libjpeg's failures come back as our exception, not the end of the process.
TEST(TiffWriter, JpegFailureRaises) {
  // JPEG stores the width in 16 bits, so 70000 pixels cannot be expressed and libjpeg reports a
  // fatal error.
  TIEBitmap wide(70000, 2, ie24RGB);
  TIOParamsVals p = JpegParams(false);
  MemoryByteStream out;
  ProgressRecord progress;
  // The exception is caught by hand because its message is checked as well: it has to name JPEG as
  // the cause.
  try {
    SaveTiffImage(out, false, &wide, progress, p);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains("JPEG")) << e.Message().toStdString();
  }
}

TEST(TiffWriter, ProgressRunsFromZeroUpwards) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  std::vector<int> seen;
  ProgressRecord progress([&](int v) { seen.push_back(v); }, nullptr);
  TIOParamsVals p = BwParams();
  Save(bw, p, &progress);
  // The callback is expected once for each row. Its values run from 0 to 99, so the writer itself
  // does not report 100.
  ASSERT_EQ(seen.size(), size_t(bw.Height()));
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 99);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// The grey test sees one coloured pixel wherever it sits in a row, and each channel.
TEST(TiffColor, GreyDetectionFindsASingleColouredPixel) {
  TIEBitmap bmp(37, 2, ie24RGB);
  bmp.FillRGB(TRGB{90, 90, 90});
  EXPECT_TRUE(TColorQuantizer(bmp, 256).IsGrey());
  for (int64_t x = 0; x < 37; ++x)
    for (int channel = 0; channel < 3; ++channel) {
      TIEBitmap one = bmp;
      // A single channel is raised by one, from 90 to 91, in the second row. That is the smallest
      // departure from grey, and a test that looked only at the first row or sampled pixels would
      // miss it. Each round starts from a fresh grey copy.
      one.Scanline(1)[x * 3 + channel] = 91;
      EXPECT_FALSE(TColorQuantizer(one, 256).IsGrey()) << x << " " << channel;
    }
}

// Several workers write pages at once and get the same bytes as one alone.
TEST(TiffWriter, WorkersWriteAtOnce) {
  const TIEBitmap bw = LoadPnmFixture(Fixture("half-bw.pbm"));
  TIEBitmap colour(300, 200, ie24RGB);
  for (int64_t y = 0; y < 200; ++y)
    for (int64_t x = 0; x < 300; ++x) colour.SetRGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), 77));
  // The workers share the two bitmaps, which they only read. The params are made anew in each
  // call, because Save takes them by non-const reference and sharing them would let the threads
  // interfere.
  auto pages = [&] {
    std::vector<QByteArray> out;
    TIOParamsVals g4 = BwParams(), jpeg = JpegParams(false), lzw;
    lzw.TiffCompression = ioTIFF_LZW;
    out.push_back(Save(bw, g4));
    out.push_back(Save(colour, jpeg));
    out.push_back(Save(colour, lzw));
    return out;
  };
  const std::vector<QByteArray> alone = pages();
  // The vector has its full size before the threads start and must not grow afterwards, since each
  // thread holds a reference to its own element. The results are read only after all threads have
  // been joined.
  std::vector<std::vector<QByteArray>> results(4);
  std::vector<std::thread> workers;
  for (auto& r : results) workers.emplace_back([&r, &pages] { r = pages(); });
  for (auto& w : workers) w.join();
  for (const auto& r : results) EXPECT_TRUE(r == alone);
}

// Our LZW decoder reads libtiff's LZW strips (the read side's hook).
TEST(TiffLzw, DecoderReadsLibtiffStrips) {
  std::mt19937 rng(21);
  const int width = 640, height = 120;
  QByteArray pixels;
  for (int i = 0; i < width * height; ++i) pixels.append(char(rng() % 4 == 0 ? rng() : i / 37));
  QTemporaryDir dir;
  const QByteArray name = dir.filePath("lzw.tif").toLocal8Bit();
  TIFF* tif = TIFFOpen(name.constData(), "w");
  ASSERT_TRUE(tif);
  LibTiffPeer::SetPage(tif, width, height, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
  // The whole picture of 640 x 120 = 76,800 bytes goes into strip 0, so this one strip holds
  // everything the decoder must return.
  TIFFWriteEncodedStrip(tif, 0, pixels.data(), pixels.size());
  // The directory reaches the file only when it is closed, so this has to come before the file is
  // read back.
  TIFFClose(tif);
  const QByteArray raw = RawStrip(TestSupport::ReadAll(QString::fromLocal8Bit(name)), 0);
  ASSERT_FALSE(raw.isEmpty());
  EXPECT_TRUE(LzwDecodeStrip(reinterpret_cast<const uint8_t*>(raw.constData()), raw.size(),
                             pixels.size()) == pixels);
  // Damaged data gives what could be decoded, never more than asked.
  QByteArray damaged = raw;
  // The damage begins at byte 10 and then hits each seventh byte, so decoding starts normally and
  // meets bad codes on the way. Only the size is checked, as the content is no longer defined.
  for (int i = 10; i < damaged.size(); i += 7) damaged[i] = char(rng());
  EXPECT_LE(LzwDecodeStrip(reinterpret_cast<const uint8_t*>(damaged.constData()), damaged.size(),
                           pixels.size())
                .size(),
            pixels.size());
}

// Texts of a TIFF made elsewhere (windows-1252 bytes, as Windows programs write them) come
// back byte for byte when a worker or a rotation saves the page again, in either layout of
// the main directory; libtiff reads the same bytes out of both files.
TEST(TiffWriter, AsciiTagsAreSavedAgainByteForByte) {
  struct Text {
    ttag_t tag;
    QByteArray bytes;
    bool exifLayoutOnly;  // the plain layout writes only 269, 270 and 285
  };
  // A \x escape takes in all hex digits that follow it, so in these texts the next character must
  // not be 0 to 9 or a to f. The checks after loading use positions 0 and 3, so the order of the
  // rows matters too.
  const Text texts[] = {
      {TIFFTAG_DOCUMENTNAME, "Dossier M\xFCller \xE9t\xE9", false},
      {TIFFTAG_IMAGEDESCRIPTION, "\x93Re\xE7u\x94 \x80 12", false},
      {TIFFTAG_PAGENAME, "\xA7 1", false},
      {TIFFTAG_MAKE, "Soci\xE9t\xE9 G\xE9n\xE9rale", true},
      {TIFFTAG_MODEL, "Mod\xE8le \xBD", true},
      {TIFFTAG_ARTIST, "Fran\xE7ois Ma\xEEtre", true},
      {TIFFTAG_SOFTWARE, "Num\xE9riseur", true},
      {TIFFTAG_COPYRIGHT, "\xA9 Entreprise", true},
  };
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath("latin.tif"));
  {
    // The source is made by libtiff, so the bytes do not come from our own writer. The block ends
    // with the handle closed, before the file is loaded.
    TIFF* tif = TIFFOpen(path.constData(), "w");
    ASSERT_TRUE(tif);
    SetPage(tif, 8, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
    for (const Text& t : texts) TIFFSetField(tif, t.tag, t.bytes.constData());
    uint8_t row[8] = {0, 30, 60, 90, 120, 150, 180, 210};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFWriteScanline(tif, row, 1, 0);
    TIFFClose(tif);
  }
  MemoryByteStream source(TestSupport::ReadAll(QFile::decodeName(path)));
  TIEBitmap bitmap;
  TIOParamsVals read;
  ProgressRecord progress;
  // One call fills both the bitmap and the params, which are all that a later save has to go on.
  LoadTiffImage(&bitmap, source, nullptr, nullptr, false, false, false, false, nullptr, false, progress, &read);
  ASSERT_FALSE(progress.Aborted());
  EXPECT_EQ(read.TiffDocumentName, texts[0].bytes);
  EXPECT_EQ(read.Make, texts[3].bytes);

  for (bool exif : {false, true}) {
    SCOPED_TRACE(exif ? "EXIF layout" : "plain layout");
    // Each layout starts from a copy of what was read, so nothing left by the first save gets into
    // the second.
    TIOParamsVals again = read;
    again.ExifPresent = exif;  // as for a source that carried an EXIF directory
    const QByteArray file = Save(bitmap, again);
    Reader r(file);
    auto* tif = static_cast<TIFF*>(r.tif);
    ASSERT_TRUE(tif);
    for (const Text& t : texts) {
      // The plain layout has no entries for these texts, so there is nothing to compare.
      if (t.exifLayoutOnly && !exif) continue;
      char* value = nullptr;
      ASSERT_EQ(TIFFGetField(tif, t.tag, &value), 1) << t.tag;
      EXPECT_EQ(QByteArray(value), t.bytes) << t.tag;
    }
  }
}

// LZW pages that carry Predictor 2 hold differenced samples in every colour model the
// writer gives the predictor to: libtiff's decoded rows are the samples of the same page
// written uncompressed.
TEST(TiffWriter, LzwPredictorRowsAreDifferencedInEveryColourModel) {
  std::mt19937 rng(11);
  TIEBitmap bmp(29, 7, ie24RGB);
  for (int64_t y = 0; y < bmp.Height(); ++y)
    for (int64_t x = 0; x < bmp.Width(); ++x)
      bmp.SetRGB(x, y, CreateRGB(uint8_t(rng()), uint8_t(x * 8), uint8_t(255 - y * 30)));
  struct Case {
    const char* name;
    uint8_t photometric;
    int samples;
    uint32_t tiffPhotometric;
  };
  const Case cases[] = {{"RGB", ioTIFF_RGB, 3, 2}, {"CIELab", ioTIFF_CIELAB, 3, 8}, {"CMYK given three samples", ioTIFF_CMYK, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two files differ in compression alone, so their samples must be the same once the LZW
    // coding and the differences are undone.
    auto save = [&](uint8_t compression) {
      TIOParamsVals p;
      p.TiffCompression = compression;
      p.TiffPhotometric = c.photometric;
      p.SamplesPerPixel = c.samples;
      return Save(bmp, p);
    };
    const QByteArray lzw = save(ioTIFF_LZW), plain = save(ioTIFF_UNCOMPRESSED);
    TiffPageView view;
    EXPECT_EQ(CheckTiffLayout(lzw, &view), "");
    EXPECT_EQ(view.Values(lzw, 262), std::vector<uint32_t>{c.tiffPhotometric});
    EXPECT_EQ(view.Values(lzw, 317), std::vector<uint32_t>{2});
    // The page is small enough for one strip, so strip 0 of the uncompressed file holds all the
    // samples as the writer made them.
    const QByteArray samples = RawStrip(plain, 0);
    ASSERT_FALSE(samples.isEmpty());
    // libtiff adds the differences up again because tag 317 says 2. Had the writer set the tag
    // without differencing the rows, the sums would be wrong from the second pixel on; the noisy
    // red channel makes this certain to show.
    EXPECT_EQ(Scanlines(lzw), samples) << LastError().toStdString();
  }
}
