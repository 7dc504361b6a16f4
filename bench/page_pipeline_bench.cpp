// The page pipeline of the strip's workers (conversion to the TIFF page file, thumbnail,
// blank test and barcode read) on A4 letters at 300 dpi, with one, two and (processors - 1)
// workers; and the barcode read of one page (the separator sheet, and the same letter
// without a symbol) through our decoder library against dmtxread -S 2 on the same file and
// against libdmtx scanning the whole page's already decoded pixels. Repeated: the report
// gives the best, mean and median of the repetitions, and the machine's load.
#include "acquisition/ASyncThread.h"
#include "acquisition/DMBarCodeReader.h"
#include "acquisition/ThumbsViewer.h"
#include "foundation/Headers.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <algorithm>
#include <malloc.h>
#include <vector>

namespace {

const QString kPages = QStringLiteral(QP_BENCH_PAGES "/");
const QString kSeparatorText = QStringLiteral("->R@SEP1");

// Copies the set's pages into a fresh scan folder: every tenth page a separator sheet.
QStringList FreshPages(const QString& folder, bool colour, int count) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  const QString suffix = colour ? QStringLiteral("-24.bmp") : QStringLiteral(".bmp");
  QStringList files;
  for (int i = 0; i < count; ++i) {
    const QString source = kPages + (i % 10 == 0 ? QStringLiteral("textsep") : QStringLiteral("text")) + suffix;
    const QString target = folder + QStringLiteral("/Scan_%1.bmp").arg(i + 1, 4, 10, QChar('0'));
    QFile::copy(source, target);
    files << target;
  }
  return files;
}

// range(0): 0 one-bit pages, 1 colour pages; range(1): workers.
void PagePipeline(benchmark::State& state) {
  const bool colour = state.range(0) == 1;
  const int workers = int(state.range(1));
  const int count = colour ? 20 : 40;
  QTemporaryDir scratch;
  StartMode = 2;
  int64_t pages = 0, separators = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QStringList files = FreshPages(scratch.path() + "/scan", colour, count);
    auto strip = std::make_unique<TThumbsViewer>();
    strip->WorkerFactory = [] { return std::make_unique<TASyncThread>(); };
    strip->Resize(1020, 600);
    strip->BarcodeMode = 3;
    strip->BlankTest = true;
    strip->Brightness = 90;
    strip->PixelLimit = 2;
    strip->SplitMode = 2;
    strip->ColorMode = colour ? 2 : 0;
    strip->JpegQuality = 80;
    strip->InitDrawThreadscount(workers);
    bool finished = false;
    QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [&](TThumbWorker*) { finished = true; });
    state.ResumeTiming();

    for (const QString& file : files) strip->AddImage(file, 300, !colour, true);
    QDeadlineTimer deadline(600000);
    while (!(finished && !strip->HasPendingThumbs()) && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    state.PauseTiming();
    int drawn = 0, found = 0;
    for (int i = 0; i < strip->GetCount(); ++i) {
      drawn += strip->GetThumb(i)->Drawn ? 1 : 0;
      found += strip->GetThumb(i)->PageKind == 1 ? 1 : 0;
    }
    if (drawn != count || found != (count + 9) / 10 || strip->HasBarcodeError())
      state.SkipWithError("pages were not all drawn, or separators were missed");
    pages += count;
    separators += found;
    strip.reset();
    state.ResumeTiming();
  }
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["pages"] = double(count);
  state.counters["separators"] = double(separators) / double(std::max<int64_t>(1, state.iterations()));
}

// Decodes the page as the workers do; the texts kept, in order.
QStringList EngineTexts(const QString& library, const QString& page) {
  TDMEngine engine(library);
  engine.DecodeFromFile(page, true);
  QStringList texts;
  for (int i = 0; i < engine.Count(); ++i) texts << engine.GetBarcode(i).Text;
  return texts;
}

// One page read as the workers read it: a new engine, the JPEG retry allowed. range(0): 1 the
// separator sheet, 0 the same letter without a symbol.
void BarcodeReadEngine(benchmark::State& state) {
  const QString library = QCoreApplication::applicationDirPath() + "/../Common/libPtDMDecode.so";
  const bool sheet = state.range(0) == 1;
  const QString page = kPages + (sheet ? "textsep.bmp" : "text.bmp");
  const QStringList expected = sheet ? QStringList{kSeparatorText} : QStringList{};
  if (EngineTexts(library, page) != expected) {
    state.SkipWithError("wrong texts before timing");
    return;
  }
  for (auto _ : state)
    if (EngineTexts(library, page) != expected) state.SkipWithError("wrong texts");
  state.counters["ms_per_page"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// dmtxread on the same file with the same shrink and time limit.
QString DmtxreadText(const QString& page) {
  QProcess p;
  p.start("dmtxread", {"-S", "2", "-m", "5000", "-n", page});
  p.waitForFinished(60000);
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

void BarcodeReadDmtxread(benchmark::State& state) {
  const bool sheet = state.range(0) == 1;
  const QString page = kPages + (sheet ? "textsep.bmp" : "text.bmp");
  const QString expected = sheet ? kSeparatorText : QString();
  if (DmtxreadText(page) != expected) {
    state.SkipWithError("wrong text before timing");
    return;
  }
  for (auto _ : state)
    if (DmtxreadText(page) != expected) state.SkipWithError("wrong text");
  state.counters["ms_per_page"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// libdmtx alone on pixels already decoded to grey: the floor of any read.
void BarcodeReadFloor(benchmark::State& state) {
  TIEBitmap bitmap;
  TIOParamsVals params;
  LoadBmpFile(kPages + "textsep.bmp", bitmap, params);
  const int width = int(bitmap.Width()), height = int(bitmap.Height());
  std::vector<unsigned char> grey(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) RowToGray(bitmap, y, grey.data() + size_t(y) * size_t(width));
  for (auto _ : state) {
    DmtxImage* image = dmtxImageCreate(grey.data(), width, height, DmtxPack8bppK);
    DmtxDecode* decode = dmtxDecodeCreate(image, 2);
    DmtxTime limit = dmtxTimeAdd(dmtxTimeNow(), 5000);
    QString text;
    while (DmtxRegion* region = dmtxRegionFindNext(decode, &limit)) {
      if (DmtxMessage* message = dmtxDecodeMatrixRegion(decode, region, DmtxUndefined)) {
        text = QString::fromLatin1(reinterpret_cast<const char*>(message->output), message->outputIdx);
        dmtxMessageDestroy(&message);
      }
      dmtxRegionDestroy(&region);
    }
    dmtxDecodeDestroy(&decode);
    dmtxImageDestroy(&image);
    if (text != kSeparatorText) state.SkipWithError("wrong text");
  }
  state.counters["ms_per_page"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The machine is shared: the load beside the figures.
void PrintLoad(const char* when) {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (file.open(QIODevice::ReadOnly))
    QTextStream(stdout) << "load average " << when << " the run: " << file.readAll() << Qt::flush;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QProcess make;
  make.start(QStringLiteral(QP_SOURCE_DIR "/tools/make-dm-fixtures"), {QStringLiteral(QP_BENCH_PAGES), "--bench"});
  if (!make.waitForFinished(600000) || make.exitCode() != 0) return 1;

  const int processors = QThread::idealThreadCount();
  const int many = std::max(1, processors - 1);
  // The best of the repetitions beside Google Benchmark's mean and median.
  const auto best = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  };
  for (int colour : {0, 1})
    for (int workers : {1, 2, many}) {
      if (workers > many) break;
      benchmark::RegisterBenchmark(colour ? "PagePipeline/colour" : "PagePipeline/one_bit", PagePipeline)
          ->Args({colour, workers})
          ->ArgNames({"colour", "workers"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2)
          ->Repetitions(3)
          ->ComputeStatistics("best", best);
      if (workers == many) break;
    }
  for (int sheet : {1, 0}) {
    benchmark::RegisterBenchmark("BarcodeRead/engine", BarcodeReadEngine)
        ->Arg(sheet)
        ->ArgName("symbol")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ComputeStatistics("best", best);
    benchmark::RegisterBenchmark("BarcodeRead/dmtxread", BarcodeReadDmtxread)
        ->Arg(sheet)
        ->ArgName("symbol")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("best", best);
  }
  benchmark::RegisterBenchmark("BarcodeRead/libdmtx_floor", BarcodeReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  PrintLoad("before");
  benchmark::RunSpecifiedBenchmarks();
  PrintLoad("after");
  benchmark::Shutdown();
  return 0;
}

// ---- Memory over a long batch: 500 one-bit letters (every tenth a separator sheet) through
// the strip with (processors - 1) workers, as PagePipeline runs them. Reported: resident
// memory before the batch, its peak during the batch (VmHWM, reset at the start through
// clear_refs) and the resident memory once the strip is cleared and freed. Registered here
// rather than in main so that it runs first, in a process that has done nothing else yet.
namespace {

// A "VmRSS:"/"VmHWM:" line of /proc/self/status, in MiB.
double StatusMiB(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}

void ResetPeakRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// Bytes the allocator holds for the program (in use, not merely kept), in MiB.
double HeapInUseMiB() { return double(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0); }

void MemoryOverLongBatch(benchmark::State& state) {
  // QP_MEMORY_PAGES gives a shorter batch for a quick look; the figure is for 500.
  const int kCount = qEnvironmentVariableIsSet("QP_MEMORY_PAGES") ? qEnvironmentVariableIntValue("QP_MEMORY_PAGES") : 500;
  const int workers = std::max(1, QThread::idealThreadCount() - 1);
  QTemporaryDir scratch;
  StartMode = 2;
  double before = 0, peak = 0, after = 0, heapBefore = 0, heapFull = 0, heapAfter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QStringList files = FreshPages(scratch.path() + "/scan", false, kCount);
    before = StatusMiB("VmRSS:");
    heapBefore = HeapInUseMiB();
    ResetPeakRss();
    state.ResumeTiming();
    {
      auto strip = std::make_unique<TThumbsViewer>();
      strip->WorkerFactory = [] { return std::make_unique<TASyncThread>(); };
      strip->Resize(1020, 600);
      strip->BarcodeMode = 3;
      strip->BlankTest = true;
      strip->Brightness = 90;
      strip->PixelLimit = 2;
      strip->SplitMode = 2;
      strip->ColorMode = 0;
      strip->JpegQuality = 80;
      strip->InitDrawThreadscount(workers);
      bool finished = false;
      QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [&](TThumbWorker*) { finished = true; });
      for (const QString& file : files) strip->AddImage(file, 300, true, true);
      QDeadlineTimer deadline(3600000);
      while (!(finished && !strip->HasPendingThumbs()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      state.PauseTiming();
      int drawn = 0, found = 0;
      for (int i = 0; i < strip->GetCount(); ++i) {
        drawn += strip->GetThumb(i)->Drawn ? 1 : 0;
        found += strip->GetThumb(i)->PageKind == 1 ? 1 : 0;
      }
      if (drawn != kCount || found != (kCount + 9) / 10 || strip->HasBarcodeError())
        state.SkipWithError("pages were not all drawn, or separators were missed");
      peak = StatusMiB("VmHWM:");
      heapFull = HeapInUseMiB();
      strip->Clear();
    }
    QCoreApplication::processEvents();
    after = StatusMiB("VmRSS:");
    heapAfter = HeapInUseMiB();
    state.ResumeTiming();
  }
  state.counters["pages"] = kCount;
  state.counters["workers"] = workers;
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_MiB"] = peak;
  state.counters["rss_after_clear_MiB"] = after;
  state.counters["after_minus_before_MiB"] = after - before;
  state.counters["heap_in_use_full_strip_MiB"] = heapFull - heapBefore;
  state.counters["heap_in_use_growth_MiB"] = heapAfter - heapBefore;
}

const bool kMemoryRegistered = [] {
  benchmark::RegisterBenchmark("PagePipeline/memory_500_one_bit", MemoryOverLongBatch)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
