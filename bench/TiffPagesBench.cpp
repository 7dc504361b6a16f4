// Long multipage files: the strip's import of every page of one Group 4 file, and reading
// every page of it with TTiffPageReader, against tiffcp copying the same file to a new
// file, at 1,000 and 10,000 pages (time per page shows whether the work grows linearly).
// LoadTiffImage called page after page, as before the reader (each call walks the whole
// directory chain again), runs at 1,000 pages only.
// The pages are bands of 100 rows of the A4 letter (300 dpi, 2480 pixels wide), one strip
// each. Before timing each way is checked once: every page it gives decodes to the pixels
// libtiff decodes from the source page.
#include "acquisition/ThumbsViewer.h"
#include "acquisition/tiff/TiffReader.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");
constexpr int kBandRows = 100;

QTemporaryDir& workDir() {
  static QTemporaryDir dir;
  return dir;
}

// Rows of the letter, 1 = black as libtiff takes MinIsWhite rows.
struct Letter {
  int64_t width = 0, height = 0, rowBytes = 0;
  std::vector<uint8_t> rows;
};

const Letter& letter() {
  static const Letter l = [] {
    Letter q;
    const TIEBitmap page = LoadPnmFixture(kFixtures + "page-bw.pbm");
    q.width = page.Width();
    q.height = page.Height();
    q.rowBytes = page.RowLen();
    for (int64_t y = 0; y < q.height; ++y)
      for (int64_t i = 0; i < q.rowBytes; ++i) q.rows.push_back(uint8_t(~page.Scanline(y)[i]));
    return q;
  }();
  return l;
}

// The source file of `pages` pages, written by libtiff once.
QString sourceFile(int pages) {
  static std::map<int, QString> files;
  if (auto it = files.find(pages); it != files.end()) return it->second;
  const Letter& l = letter();
  const QString name = workDir().filePath(QStringLiteral("pages-%1.tif").arg(pages));
  TIFF* tif = TIFFOpen(name.toLocal8Bit().constData(), "w");
  const int64_t bands = l.height / kBandRows;
  for (int i = 0; i < pages; ++i) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kBandRows));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(kBandRows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const uint8_t* band = l.rows.data() + (i % bands) * kBandRows * l.rowBytes;
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(band), tmsize_t(kBandRows * l.rowBytes));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  files[pages] = name;
  return name;
}

// Every page of a file as libtiff decodes it, rows 1 = black whatever the photometric.
std::vector<std::vector<uint8_t>> libtiffPages(const QString& file) {
  std::vector<std::vector<uint8_t>> out;
  TIFF* tif = TIFFOpen(file.toLocal8Bit().constData(), "r");
  if (!tif) return out;
  do {
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> page(size_t(TIFFStripSize(tif)));
    const tmsize_t n = TIFFReadEncodedStrip(tif, 0, page.data(), tmsize_t(page.size()));
    page.resize(n < 0 ? 0 : size_t(n));
    if (photometric == PHOTOMETRIC_MINISBLACK)
      for (uint8_t& b : page) b = uint8_t(~b);
    out.push_back(std::move(page));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return out;
}

// Our bitmap (1 = white) against libtiff's rows of the same page.
bool samePage(const TIEBitmap& ours, const std::vector<uint8_t>& theirs) {
  if (ours.PixelFormat() != ie1g || ours.Height() * ours.RowLen() != int64_t(theirs.size()))
    return false;
  const int64_t w = ours.Width();
  for (int64_t y = 0; y < ours.Height(); ++y)
    for (int64_t b = 0; b < ours.RowLen(); ++b) {
      const int valid = int(std::min<int64_t>(8, w - b * 8));
      const uint8_t mask = uint8_t(0xFF << (8 - valid));
      if ((uint8_t(~theirs[size_t(y * ours.RowLen() + b)]) & mask) != (ours.Scanline(y)[b] & mask))
        return false;
    }
  return true;
}

bool report(const char* who, int pages, int got, bool same) {
  same = same && got == pages;
  std::fprintf(stderr, "%s, %d pages: %d pages, %s\n", who, pages, got,
               same ? "every page decodes to libtiff's pixels of the source page" : "DIFFER");
  return same;
}

// ---- the ways, each returning what it made

struct Engine {
  double XDpi = 300;
  int ColorMode = 0;
  int PageCounter = 1;
};

// The strip's import into an empty folder; returns the page files in order.
QStringList ourImport(const QString& file, const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  Engine engine;
  TThumbsViewer strip;
  strip.ScanFolder = folder + QLatin1Char('/');
  strip.ScanEngine = TScanEngineLink::Of(engine);
  strip.PageLimit = 1 << 30;
  strip.AddFromFiles(file, false, true);
  QStringList names;
  for (int i = 0; i < strip.GetCount(); ++i) names << strip.GetThumb(i)->FileName;
  return names;
}

// Every page read through one TTiffPageReader; each bitmap handed to check.
template <class Check>
int ourReadEveryPage(const QString& file, Check&& check) {
  FileByteStream stream(file, FileByteStream::Mode::Read);
  TTiffPageReader reader(stream);
  TIEBitmap bitmap;
  int pages = 0;
  for (int i = 0; i < reader.PageCount(); ++i) {
    TIOParamsVals params;
    params.TiffPageIndex = i;
    ProgressRecord progress;
    reader.LoadPage(&bitmap, nullptr, false, false, nullptr, false, progress, &params);
    if (progress.Aborted()) break;
    check(i, bitmap);
    ++pages;
  }
  return pages;
}

// The same through LoadTiffImage, a file stream opened for each page.
template <class Check>
int ourLoadByIndex(const QString& file, int pages, Check&& check) {
  TIEBitmap bitmap;
  for (int i = 0; i < pages; ++i) {
    FileByteStream stream(file, FileByteStream::Mode::Read);
    TIOParamsVals params;
    params.TiffPageIndex = i;
    ProgressRecord progress;
    LoadTiffImage(&bitmap, stream, nullptr, nullptr, false, false, false, false, nullptr, false,
                  progress, &params);
    if (progress.Aborted()) return i;
    check(i, bitmap);
  }
  return pages;
}

bool tiffcp(const QString& from, const QString& to) {
  QFile::remove(to);
  return QProcess::execute(QStringLiteral("tiffcp"), {from, to}) == 0;
}

enum Way { Import, ReadEveryPage, LoadByIndex, Tiffcp };
const char* kWayNames[] = {"ours/import of every page", "ours/read every page",
                           "ours/LoadTiffImage page after page", "tiffcp/copy to a new file"};

bool check(Way way, int pages) {
  const QString file = sourceFile(pages);
  const auto want = libtiffPages(file);
  if (int(want.size()) != pages) return report("source", pages, int(want.size()), false);
  bool same = true;
  int got = 0;
  switch (way) {
    case Import: {
      const QStringList names = ourImport(file, workDir().filePath(QStringLiteral("import")));
      got = int(names.size());
      for (int i = 0; i < got && same && i < pages; ++i) {
        const auto page = libtiffPages(names[i]);
        same = page.size() == 1 && page[0] == want[size_t(i)];
      }
      break;
    }
    case ReadEveryPage:
      got = ourReadEveryPage(file, [&](int i, const TIEBitmap& b) {
        same = same && samePage(b, want[size_t(i)]);
      });
      break;
    case LoadByIndex:
      got = ourLoadByIndex(file, pages, [&](int i, const TIEBitmap& b) {
        same = same && samePage(b, want[size_t(i)]);
      });
      break;
    case Tiffcp: {
      const QString copy = workDir().filePath(QStringLiteral("tiffcp.tif"));
      same = tiffcp(file, copy);
      const auto copied = libtiffPages(copy);
      got = int(copied.size());
      same = same && copied == want;
      break;
    }
  }
  return report(kWayNames[way], pages, got, same);
}

void run(benchmark::State& state, Way way) {
  const int pages = int(state.range(0));
  static std::map<std::pair<int, int>, bool> checked;
  auto it = checked.find({way, pages});
  if (it == checked.end()) it = checked.emplace(std::make_pair(int(way), pages), check(way, pages)).first;
  if (!it->second) {
    state.SkipWithError("outputs differ");
    return;
  }
  const QString file = sourceFile(pages);
  const QString folder = workDir().filePath(QStringLiteral("import"));
  const QString copy = workDir().filePath(QStringLiteral("tiffcp.tif"));
  for (auto _ : state) {
    // The folder emptied and the copy removed before the clock starts.
    QDir(folder).removeRecursively();
    QFile::remove(copy);
    const auto start = std::chrono::steady_clock::now();
    switch (way) {
      case Import: benchmark::DoNotOptimize(ourImport(file, folder)); break;
      case ReadEveryPage: benchmark::DoNotOptimize(ourReadEveryPage(file, [](int, const TIEBitmap&) {})); break;
      case LoadByIndex: benchmark::DoNotOptimize(ourLoadByIndex(file, pages, [](int, const TIEBitmap&) {})); break;
      case Tiffcp: tiffcp(file, copy); break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.counters["pages/s"] =
      benchmark::Counter(double(state.iterations()) * pages, benchmark::Counter::kIsRate);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void quiet(const char*, const char*, va_list) {}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(quiet);
  for (Way way : {Import, ReadEveryPage, Tiffcp, LoadByIndex}) {
    auto* b = benchmark::RegisterBenchmark(kWayNames[way], [way](benchmark::State& s) { run(s, way); });
    if (way == LoadByIndex)
      b->Arg(1000);
    else
      b->Arg(1000)->Arg(10000);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
        ->ComputeStatistics("best", minimum)->ReportAggregatesOnly(true);
  }
  // Repetitions of ours and tiffcp's run interleaved, so that a busy machine slows both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
