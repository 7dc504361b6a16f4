// The scan engine scanning ten A4 grey pages at 300 dpi from the SANE test backend's feeder
// into page files, through TWAIN and through WIA, beside scanimage --batch with the same
// device and options into a folder on the same file system. No strip and no application
// object: the hand-overs run directly on the scan thread.
#include "acquisition/ScanEngineV5.h"
#include "platform/sane/SaneContext.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// Runs during static initialisation, before main, so the SANE library in this process and the
// scanimage child, which inherits the environment, both see the same configuration folder.
const bool kConfigured = [] {
  setenv("SANE_CONFIG_DIR", QP_SANE_CONFIG_DIR, 1);
  return true;
}();

constexpr int kPages = 10;
// Left by the scanimage run for the engine runs that follow. While it is still 0, as when a filter
// leaves scanimage out, no ratio is reported.
double scanimagePagesPerMinute = 0;

// Pages and seconds are totals over all iterations: 30 pages in 15 s give 120 pages per minute.
// Zero time gives 0 instead of a division by zero.
void Report(benchmark::State& state, int pages, double seconds, bool engine) {
  const double perMinute = seconds > 0 ? pages * 60.0 / seconds : 0;
  state.counters["pages_per_minute"] = perMinute;
  if (engine && scanimagePagesPerMinute > 0) state.counters["ratio_to_scanimage"] = perMinute / scanimagePagesPerMinute;
  if (!engine) scanimagePagesPerMinute = perMinute;
}

void BM_Scanimage(benchmark::State& state) {
  QTemporaryDir dir(QDir::tempPath() + "/qp-bench-XXXXXX");
  int pages = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QProcess p;
    p.start("scanimage", {"-d", "test:0", "--mode=Gray", "--depth=8", "--resolution=300",
                          "--source=Automatic Document Feeder", "-l", "0", "-t", "0", "-x", "210", "-y", "297",
                          "--format=pnm", "--batch=" + dir.path() + "/page%d.pnm"});
    // Waits without a time limit. The exit status is not looked at; the number of page files
    // decides whether the run counts.
    p.waitForFinished(-1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int made = int(QDir(dir.path()).entryList({"page*.pnm"}).size());
    if (made != kPages) state.SkipWithError("scanimage did not give ten pages");
    pages += made;
    // Removed after the clock is read, so that the next iteration counts only its own pages.
    for (const QString& f : QDir(dir.path()).entryList({"page*.pnm"})) QFile::remove(dir.path() + "/" + f);
  }
  Report(state, pages, seconds, false);
}

void BM_Engine(benchmark::State& state, bool twain) {
  QTemporaryDir dir(QDir::tempPath() + "/qp-bench-XXXXXX");
  TScanEngineV5 engine;
  // Guards both counts, which the hand-overs change on the scan thread while this thread waits.
  std::mutex lock;
  std::condition_variable ended;
  int finished = 0, failed = 0;
  engine.OnScanFinish = [&](TScanEngineV5*) {
    std::lock_guard<std::mutex> guard(lock);
    ++finished;
    ended.notify_all();
  };
  engine.OnScanError = [&](TScanEngineV5*, const QString&) {
    std::lock_guard<std::mutex> guard(lock);
    ++failed;
    ended.notify_all();
  };
  engine.SetScanDirectory(dir.path());
  QStringList twainNames;
  engine.GetTwainDevices(twainNames);
  // The WIA run passes the first index past the TWAIN names: with two of them, index 2.
  const bool selected = twain ? engine.SetSource(SaneContext::Acquire()->Devices()[0].SourceName)
                              : engine.SetSourceIndex(int(twainNames.size()));
  if (!selected || engine.SourceIndex != 0) {
    state.SkipWithError("test:0 cannot be selected");
    return;
  }
  // These settings have to match scanimage's options above, or the ratio compares different work.
  engine.ColorMode = 1;
  engine.XDpi = engine.YDpi = 300;
  engine.Feeder = true;
  engine.PaperSize = 1;
  int pages = 0;
  double seconds = 0;
  for (auto _ : state) {
    // One engine serves every iteration, so the pages of a scan are the counter's growth: from 11
    // to 21 is ten.
    const int before = engine.PageCounter;
    const auto start = std::chrono::steady_clock::now();
    engine.Scan();
    {
      std::unique_lock<std::mutex> guard(lock);
      const int target = finished + failed + 1;
      ended.wait(guard, [&] { return finished + failed >= target; });
    }
    while (engine.ScanThread->Running()) std::this_thread::yield();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The failed count is not reset between iterations.
    if (failed || engine.PageCounter - before != kPages) state.SkipWithError("the engine did not give ten pages");
    pages += engine.PageCounter - before;
    for (const QString& f : QDir(dir.path()).entryList({"Scan_*.bmp"})) QFile::remove(dir.path() + "/" + f);
  }
  Report(state, pages, seconds, true);
}

}  // namespace

// Has to stay registered before the engine runs, which divide by its result.
BENCHMARK(BM_Scanimage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Engine, twain, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Engine, wia, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
