// Our TIFF reader and multipage handler against libtiff on the A4 page (300 dpi), files in
// memory, one thread, alternating in the same run. Before timing each pair is checked:
// decoded pixels identical, assembled documents holding every page file's strip.
#include "acquisition/tiff/TIETIFFHandler.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/MemTiff.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Registers one ours/libtiff pair for each page kind, and one pair for document assembly, while
// statics are initialised; main then adds a flag and runs them. The decode pairs share the encoded
// bytes that file() makes once and keeps. The assembly pairs read page files that pageFiles()
// writes to a temporary folder. The checks before timing, samePixels and holdsPageStrips, also
// fill these lazily built statics, so no timed iteration pays for making them.
const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");

// KindCount bounds the registration loop and sizes the per-kind arrays. kNames and the checked
// array in decode() are indexed by these values, so a new kind needs an entry in each at the same
// position.
enum Kind { G4, GreyJpeg, ColourJpeg, ColourLzw, KindCount };
const char* kNames[] = {"Group 4", "grey JPEG", "colour JPEG", "colour LZW predictor 2"};

std::vector<uint8_t> bytes(const QByteArray& b) { return {b.begin(), b.end()}; }

// The page files: ours for Group 4 and JPEG (the program's own pages), libtiff's for LZW
// with predictor 2.
std::vector<uint8_t> makeFile(Kind kind) {
  const TIEBitmap page = LoadPnmFixture(kFixtures + (kind == G4           ? "page-bw.pbm"
                                                     : kind == GreyJpeg ? "page-grey.pgm"
                                                                        : "page-colour.ppm"));
  if (kind == ColourLzw) {
    MemTiff m;
    TIFF* tif = m.open("w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.Height()));
    // One strip holds the whole page, which libtiffDecode relies on: it reads strip 0 and nothing
    // else.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    std::vector<uint8_t> rows;
    for (int64_t y = 0; y < page.Height(); ++y)
      for (int64_t x = 0; x < page.Width(); ++x) {
        const uint8_t* s = page.Scanline(y) + x * 3;
        rows.insert(rows.end(), {s[2], s[1], s[0]});
      }
    TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
    // TIFFClose writes out the directory, so m.data is a complete file only after it.
    TIFFClose(tif);
    return m.data;
  }
  TIOParamsVals params;
  if (kind == G4) {
    params.TiffCompression = ioTIFF_G4FAX;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else {
    params.TiffCompression = ioTIFF_JPEG;
    params.JpegQuality = 80;
    params.JpegColorKind = kind == ColourJpeg ? ioJPEG_YCbCr : ioJPEG_GRAYLEV;
    params.SamplesPerPixel = kind == ColourJpeg ? 3 : 1;
  }
  MemoryByteStream out;
  ProgressRecord progress;
  SaveTiffImage(out, false, &page, progress, params);
  return bytes(out.Data());
}

// An empty vector marks a kind not made yet; afterwards the call is just a lookup. The array never
// changes size and a filled entry is not replaced, so the returned reference stays valid for the
// whole run.
const std::vector<uint8_t>& file(Kind kind) {
  static std::vector<uint8_t> files[KindCount];
  if (files[kind].empty()) files[kind] = makeFile(kind);
  return files[kind];
}

TIEBitmap ourDecode(const std::vector<uint8_t>& f) {
  MemoryByteStream s(QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size())));
  TIEBitmap b;
  TIOParamsVals params;
  ProgressRecord progress;
  LoadTiffImage(&b, s, nullptr, nullptr, false, false, false, false, nullptr, false, progress,
                &params);
  return b;
}

std::vector<uint8_t> libtiffDecode(const std::vector<uint8_t>& f) {
  MemTiff m;
  m.data = f;
  TIFF* tif = m.open("r");
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // RGB mode has to be set before TIFFStripSize is asked: it makes libtiff convert the colours
  // while decoding, so the strip is three bytes a pixel instead of packed YCbCr data.
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::vector<uint8_t> out(size_t(TIFFStripSize(tif)));
  const tmsize_t n = TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
  // A failed read returns -1 and becomes an empty vector, which samePixels counts as a difference.
  out.resize(n < 0 ? 0 : size_t(n));
  TIFFClose(tif);
  return out;
}

// Our bitmap against libtiff's decoded strip (Group 4 rows are 1 = black, WhiteIsZero).
bool samePixels(Kind kind) {
  const TIEBitmap ours = ourDecode(file(kind));
  const std::vector<uint8_t> theirs = libtiffDecode(file(kind));
  const int64_t w = ours.Width(), h = ours.Height();
  // i runs through libtiff's strip without a gap between rows, so it must advance by exactly one
  // packed row per scanline: RowLen() bytes for Group 4, w times comps bytes otherwise.
  size_t i = 0;
  bool same = w > 0 && !theirs.empty();
  for (int64_t y = 0; y < h && same; ++y) {
    const uint8_t* row = ours.Scanline(y);
    if (kind == G4) {
      for (int64_t b = 0; b < ours.RowLen() && same; ++b, ++i) {
        // The last byte of a row may hold fewer than eight pixels, and its padding bits are masked
        // out. With w = 13, byte 1 has 5 valid bits, and 0xFF << 3 cut to eight bits gives the
        // mask 0xF8.
        const int valid = int(std::min<int64_t>(8, w - b * 8));
        const uint8_t mask = uint8_t(0xFF << (8 - valid));
        same = (uint8_t(~theirs[i]) & mask) == (row[b] & mask);
      }
    } else {
      // Our bitmap is read at three bytes a pixel for grey too, and all three must equal libtiff's
      // one sample.
      const int comps = kind == GreyJpeg ? 1 : 3;
      for (int64_t x = 0; x < w && same; ++x, i += size_t(comps)) {
        const uint8_t* p = row + x * 3;
        same = comps == 1 ? (p[0] == theirs[i] && p[1] == theirs[i] && p[2] == theirs[i])
                          : (p[2] == theirs[i] && p[1] == theirs[i + 1] && p[0] == theirs[i + 2]);
      }
    }
  }
  std::fprintf(stderr, "%s: %zu bytes, decoded pixels %s\n", kNames[kind], file(kind).size(),
               same ? "identical to libtiff's" : "DIFFER");
  return same;
}

void decode(benchmark::State& state, Kind kind, bool ours) {
  // The first call of decode() compares all four kinds, whichever benchmark is selected, and the
  // results are kept for later repetitions. It also fills the cache behind file(), so no timed
  // loop encodes a page.
  static bool checked[KindCount] = {samePixels(G4), samePixels(GreyJpeg), samePixels(ColourJpeg),
                                    samePixels(ColourLzw)};
  if (!checked[kind]) {
    state.SkipWithError("outputs differ");
    return;
  }
  const std::vector<uint8_t>& f = file(kind);
  for (auto _ : state) {
    if (ours)
      benchmark::DoNotOptimize(ourDecode(f));
    else
      benchmark::DoNotOptimize(libtiffDecode(f));
  }
  state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(f.size());
}

// Documents of up to 400 pages from Group 4 page files on disk; three lengths show whether
// the assembly grows linearly with the page count.
constexpr int kMaxPages = 400;

// The QTemporaryDir deletes its folder when destroyed, so this object must outlive every use of
// the names; pageFiles() keeps it in a static.
struct PageFiles {
  QTemporaryDir dir;
  QStringList names;
  std::vector<std::vector<uint8_t>> data;
};

const PageFiles& pageFiles() {
  static PageFiles p = [] {
    PageFiles q;
    for (int i = 0; i < kMaxPages; ++i) {
      q.names << q.dir.filePath(QStringLiteral("Scan_%1.tif").arg(i, 4, 10, QLatin1Char('0')));
      // Every page file has the same content, which lets holdsPageStrips compare a whole document
      // with a single strip.
      q.data.push_back(file(G4));
      FILE* f = std::fopen(q.names.back().toLocal8Bit().constData(), "wb");
      std::fwrite(q.data.back().data(), 1, q.data.back().size(), f);
      std::fclose(f);
    }
    return q;
  }();
  return p;
}

// Each assembles the document on disk and returns its file name; only that is timed.
QString ourDocument(int pages) {
  const PageFiles& p = pageFiles();
  TIETIFFHandler h;
  for (int i = 0; i < pages; ++i) h.InsertPageFromFile(p.names[i], i);
  const QString out = p.dir.filePath(QStringLiteral("ours.tif"));
  h.SaveToFile(out);
  return out;
}

QString libtiffDocument(int pages) {
  const PageFiles& p = pageFiles();
  const QString out = p.dir.filePath(QStringLiteral("libtiff.tif"));
  TIFF* dst = TIFFOpen(out.toLocal8Bit().constData(), "w");
  std::vector<uint8_t> raw;
  for (int i = 0; i < pages; ++i) {
    TIFF* src = TIFFOpen(p.names[i].toLocal8Bit().constData(), "r");
    uint32_t w = 0, h = 0;
    // TIFFGetField leaves its argument alone when a tag is absent, so these starting values act as
    // defaults: 1 bit, photometric 0 (WhiteIsZero), compression 4 (Group 4), 300 dpi.
    uint16_t bits = 1, photometric = 0, compression = 4;
    float xr = 300, yr = 300;
    TIFFGetField(src, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(src, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(src, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(src, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(src, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(src, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(src, TIFFTAG_YRESOLUTION, &yr);
    TIFFSetField(dst, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(dst, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(dst, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(dst, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(dst, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(dst, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(dst, TIFFTAG_XRESOLUTION, xr);
    TIFFSetField(dst, TIFFTAG_YRESOLUTION, yr);
    TIFFSetField(dst, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The compressed bytes are moved without decoding, so the tags copied above must describe them
    // exactly: compression, photometric and, with one strip a page, RowsPerStrip equal to the
    // height.
    raw.resize(size_t(TIFFRawStripSize(src, 0)));
    const tmsize_t n = TIFFReadRawStrip(src, 0, raw.data(), tmsize_t(raw.size()));
    TIFFWriteRawStrip(dst, 0, raw.data(), n);
    TIFFWriteDirectory(dst);
    TIFFClose(src);
  }
  TIFFClose(dst);
  return out;
}

// Every page of the document holds its page file's strip.
bool holdsPageStrips(const QString& name, int expected, const char* who) {
  QFile f(name);
  f.open(QIODevice::ReadOnly);
  const std::vector<uint8_t> doc = bytes(f.readAll());
  MemTiff m;
  m.data = doc;
  TIFF* tif = m.open("r");
  const std::vector<uint8_t>& page = file(G4);
  MemTiff pm;
  pm.data = page;
  TIFF* ptif = pm.open("r");
  std::vector<uint8_t> want(size_t(TIFFRawStripSize(ptif, 0)));
  TIFFReadRawStrip(ptif, 0, want.data(), tmsize_t(want.size()));
  TIFFClose(ptif);
  int pages = 0;
  bool same = tif != nullptr;
  // The open has already loaded the first directory, so a strip is compared before moving on.
  // TIFFReadDirectory returns 0 after the last one: a good 25-page document gives 25 comparisons
  // and 24 successful moves.
  while (same) {
    std::vector<uint8_t> got(size_t(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, got.data(), tmsize_t(got.size()));
    same = got == want;
    ++pages;
    if (!TIFFReadDirectory(tif)) break;
  }
  if (tif) TIFFClose(tif);
  same = same && pages == expected;
  std::fprintf(stderr, "%s document: %zu bytes, %d pages, strips %s\n", who, doc.size(), pages,
               same ? "byte for byte the page files'" : "DIFFER");
  return same;
}

void assemble(benchmark::State& state, bool ours) {
  const int pages = int(state.range(0));
  // Checked once per kind and length (repetitions run this again).
  static std::set<std::pair<bool, int>> checked;
  // insert().second is true only the first time a pair such as {true, 100} is seen, and && then
  // skips the costly check on repetitions. The first check also creates the page files, outside
  // the timed loop.
  if (checked.insert({ours, pages}).second &&
      !holdsPageStrips(ours ? ourDocument(pages) : libtiffDocument(pages), pages,
                       ours ? "our" : "libtiff's")) {
    state.SkipWithError("documents differ");
    return;
  }
  QString name;
  for (auto _ : state) name = ours ? ourDocument(pages) : libtiffDocument(pages);
  const int64_t size = QFileInfo(name).size();
  state.counters["pages/s"] =
      benchmark::Counter(double(state.iterations()) * pages, benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(size);
}

void quiet(const char*, const char*, va_list) {}

int registerAll() {
  TIFFSetWarningHandler(quiet);
  for (int k = 0; k < KindCount; ++k)
    for (bool ours : {true, false}) {
      const std::string name = std::string(ours ? "ours/" : "libtiff/") + kNames[k];
      // k and ours are captured by value because the lambda runs from main, long after the loop
      // variables are gone.
      benchmark::RegisterBenchmark(name.c_str(), [k, ours](benchmark::State& s) {
        decode(s, Kind(k), ours);
      })->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
    }
  for (bool ours : {true, false})
    benchmark::RegisterBenchmark(ours ? "ours/document of pages" : "libtiff/raw copy of pages",
                                 [ours](benchmark::State& s) { assemble(s, ours); })
        ->Arg(25)->Arg(100)->Arg(kMaxPages)
        ->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  return 0;
}
// The value means nothing; initialising it makes registerAll() run before main, where
// RunSpecifiedBenchmarks needs the registrations to exist.
const int registered = registerAll();

}  // namespace

// Repetitions of ours and libtiff's run interleaved in random order, so that a busy machine
// slows both sides alike.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name and so ahead of the user's own flags; flags are parsed in
  // order, so one given on the command line can still override it. argc must be at least 1.
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
