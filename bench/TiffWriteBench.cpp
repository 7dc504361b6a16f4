// Our TIFF writer against libtiff writing the same A4 page (300 dpi) to memory, one
// thread, alternating in the same run. Before timing, each pair is checked: Group 4
// strips byte for byte, JPEG strips by their decoded pixels.
#include "acquisition/tiff/TiffWriter.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/MemTiff.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Encodes one fixture page per kind with both writers and times them as pairs. pages() builds the
// shared inputs once: bitmaps for ourPage() and packed rows for libtiffPage(). The first run()
// makes check() compare both outputs for each kind, reading them back through readStrip(), and a
// kind that differs is skipped with an error. That check also fills pages(), so neither fixture
// loading nor row conversion falls into a timed loop. main registers the pairs before it starts
// the library's run.
const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");

struct Pages {
  TIEBitmap bw, grey, colour, grey24;  // grey24: the grey page in a 24-bit bitmap
  // libtiff's inputs: 1 = black rows, grey rows, RGB rows.
  std::vector<uint8_t> bwRows, greyRows, rgbRows;
};

const Pages& pages() {
  static const Pages p = [] {
    Pages q;
    q.bw = LoadPnmFixture(kFixtures + "page-bw.pbm");
    q.grey = LoadPnmFixture(kFixtures + "page-grey.pgm");
    q.colour = LoadPnmFixture(kFixtures + "page-colour.ppm");
    q.grey24.Allocate(q.grey.Width(), q.grey.Height(), ie24RGB);
    for (int64_t y = 0; y < q.grey.Height(); ++y)
      for (int64_t x = 0; x < q.grey.Width(); ++x) {
        const uint8_t v = q.grey.Scanline(y)[x];
        // Three equal channels let the check hold our writer to the grey page itself: libtiff's
        // side is encoded from greyRows, so v, v, v has to come out as v.
        q.grey24.SetRGB(x, y, TRGB{v, v, v});
      }
    // The bitmap has 1 for white and libtiff is given 1 for black, so each byte is inverted: 0xF0
    // becomes 0x0F. The cast drops the high bits that ~ sets after promotion to int.
    for (int64_t y = 0; y < q.bw.Height(); ++y)
      for (int64_t i = 0; i < q.bw.RowLen(); ++i) q.bwRows.push_back(uint8_t(~q.bw.Scanline(y)[i]));
    // Only Width() bytes of a scanline are taken, because libtiff expects rows with no padding
    // between them.
    for (int64_t y = 0; y < q.grey.Height(); ++y)
      q.greyRows.insert(q.greyRows.end(), q.grey.Scanline(y), q.grey.Scanline(y) + q.grey.Width());
    for (int64_t y = 0; y < q.colour.Height(); ++y)
      for (int64_t x = 0; x < q.colour.Width(); ++x) {
        const uint8_t* s = q.colour.Scanline(y) + x * 3;
        q.rgbRows.insert(q.rgbRows.end(), {s[2], s[1], s[0]});
      }
    return q;
  }();
  return p;
}

// The numeric values index names in check() and checked in run(), so the order of all three must
// agree.
enum class Kind { G4, Grey, Colour, Grey24 };

// libtiff writes the page as one strip.
std::vector<uint8_t> libtiffPage(Kind kind) {
  const Pages& p = pages();
  const TIEBitmap& b = kind == Kind::G4 ? p.bw : kind == Kind::Colour ? p.colour : p.grey;
  MemTiff m;
  // 4 << 20 is 4,194,304 bytes; ourPage() reserves the same, so buffer growth does not favour
  // either side.
  m.data.reserve(4 << 20);
  TIFF* tif = m.open("w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(b.Width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(b.Height()));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(b.Height()));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const std::vector<uint8_t>* rows = nullptr;
  if (kind == Kind::G4) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    rows = &p.bwRows;
  } else {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // The quality tag belongs to the JPEG codec and is known only after the compression has been
    // set.
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
    if (kind != Kind::Colour) {
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      rows = &p.greyRows;
    } else {
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      // Chroma is halved in both directions: a 2 x 2 block keeps four Y samples, one Cb and one
      // Cr. The RGB colour mode set next lets libtiff take three-byte RGB rows and do this
      // conversion itself.
      TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      rows = &p.rgbRows;
    }
  }
  // libtiff's parameter is not const, hence the cast. The rows are shared by every later
  // iteration, so they must stay unchanged.
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(rows->data()), tmsize_t(rows->size()));
  TIFFClose(tif);
  return m.data;
}

QByteArray ourPage(Kind kind) {
  const Pages& p = pages();
  TIOParamsVals params;
  const TIEBitmap* b = &p.bw;
  if (kind == Kind::G4) {
    params.TiffCompression = ioTIFF_G4FAX;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else {
    params.TiffCompression = ioTIFF_JPEG;
    params.JpegQuality = 80;
    params.JpegColorKind = kind == Kind::Colour ? ioJPEG_YCbCr : ioJPEG_GRAYLEV;
    params.SamplesPerPixel = kind == Kind::Colour ? 3 : 1;
    b = kind == Kind::Grey ? &p.grey : kind == Kind::Grey24 ? &p.grey24 : &p.colour;
  }
  MemoryByteStream out;
  out.Reserve(4 << 20);
  ProgressRecord progress;
  SaveTiffImage(out, false, b, progress, params);
  return out.TakeData();
}

// Strip 0 raw, or decoded (JPEG in RGB mode), read back by libtiff.
std::vector<uint8_t> readStrip(const std::vector<uint8_t>& file, bool decode) {
  MemTiff m;
  m.data = file;
  TIFF* tif = m.open("r");
  if (!tif) return {};
  std::vector<uint8_t> out;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (!decode) {
    out.resize(size_t(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, out.data(), tmsize_t(out.size()));
  } else {
    // Must precede TIFFStripSize, whose result depends on the colour mode.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    out.resize(size_t(TIFFStripSize(tif)));
    const tmsize_t n = TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
    out.resize(n < 0 ? 0 : size_t(n));
  }
  TIFFClose(tif);
  return out;
}

std::vector<uint8_t> bytes(const QByteArray& b) { return {b.begin(), b.end()}; }

void quiet(const char*, const char*, va_list) {}

// Same strips (Group 4) or same decoded pixels (JPEG); prints the outcome.
bool check(Kind kind) {
  const std::vector<uint8_t> ours = bytes(ourPage(kind)), theirs = libtiffPage(kind);
  const bool decode = kind != Kind::G4;
  const auto a = readStrip(ours, decode), b = readStrip(theirs, decode);
  // readStrip() returns an empty vector for a file it cannot read, and two empty results would
  // otherwise compare equal.
  const bool same = !a.empty() && a == b;
  const char* names[] = {"Group 4", "grey JPEG", "colour JPEG", "grey JPEG from 24-bit"};
  std::fprintf(stderr, "%s: ours %zu bytes, libtiff %zu bytes, strips %s\n", names[int(kind)],
               ours.size(), theirs.size(),
               same ? (decode ? "decode to the same pixels" : "byte-identical") : "DIFFER");
  return same;
}

void run(benchmark::State& state, Kind kind, bool ours) {
  // Filled on the first call only, before any timing, and for all four kinds even if a filter
  // selects one.
  static const bool checked[4] = {check(Kind::G4), check(Kind::Grey), check(Kind::Colour),
                                  check(Kind::Grey24)};
  if (!checked[int(kind)]) {
    state.SkipWithError("outputs differ");
    return;
  }
  size_t size = 0;
  for (auto _ : state) {
    if (ours) {
      const QByteArray page = ourPage(kind);
      size = size_t(page.size());
      benchmark::DoNotOptimize(page.constData());
    } else {
      const std::vector<uint8_t> page = libtiffPage(kind);
      size = page.size();
      benchmark::DoNotOptimize(page.data());
    }
  }
  state.SetItemsProcessed(state.iterations());  // pages
  state.counters["bytes"] = double(size);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Each side runs seven times and only the aggregates are reported; the added "best" is the fastest
// repetition, the one least disturbed by other load.
void registerPair(const char* name, Kind kind) {
  for (bool ours : {true, false}) {
    benchmark::RegisterBenchmark((std::string(name) + (ours ? "/ours" : "/libtiff")).c_str(),
                                 [kind, ours](benchmark::State& s) { run(s, kind, ours); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(7)
        ->ComputeStatistics("best", minimum)
        ->ReportAggregatesOnly(true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(quiet);
  registerPair("G4_A4", Kind::G4);
  registerPair("JpegGrey_A4_q80", Kind::Grey);
  registerPair("JpegColour_A4_q80", Kind::Colour);
  // libtiff's work here is the same as in JpegGrey, so the difference between our two results is
  // the cost of starting from 24 bits.
  registerPair("JpegGreyFrom24bit_A4_q80", Kind::Grey24);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
