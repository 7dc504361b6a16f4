// The barcode search of the page workers against dmtxread, on pages made by independent
// tools (tools/make-dm-search-pages): the SANE test backend's colour pattern and grid,
// blank sheets, letters and letters with a photograph, in colour, grey and one bit, at
// 630 x 787 and A4 300 dpi, without a symbol and with one of 0.5 mm (and 0.25 mm) modules.
//
// Ours is timed in processor time of the calling thread (CLOCK_THREAD_CPUTIME_ID), the
// median of five decodes of each page: the search alone on the pixels the page worker has
// loaded (what host mode adds to a page), and the library's decode of the file; dmtxread in the processor time of its process
// (wait4), once per page: on a page with a symbol at half size, else at full size, stopping
// at the symbols expected (-N); on a page without, at half size with a 30 s guard. Both must find the same texts in
// the same order. Then the page workers of the strip over the ten SANE test pages in host
// mode (the barcode read on) and in stand-alone mode (off), processor time of the process.
// Run on one processor: taskset -c <n> build/bench/bench/BarcodeSearchBench
#include "acquisition/ASyncThread.h"
#include "acquisition/DMBarCodeReader.h"
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "foundation/Headers.h"
#include "platform/dmdecode/PtDMDecode.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace {

const QString kPages = QStringLiteral(QP_BENCH_PAGES "/");

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class Library {
public:
  explicit Library(const QString& path) {
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    init_ = reinterpret_cast<TPtDMDecodeInit>(dlsym(handle_, "PtDMDecodeInit"));
    decode_ = reinterpret_cast<TPtDMDecodeFromFile>(dlsym(handle_, "PtDMDecodeFromFile"));
    free_ = reinterpret_cast<TPtDMDecodeFree>(dlsym(handle_, "PtDMDecodeFree"));
    grey_ = reinterpret_cast<TPtDMDecodeFromGrey>(dlsym(handle_, "PtDMDecodeFromGrey"));
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool Ready() const { return init_ && decode_ && free_ && grey_; }

  // The search alone, on the pixels the page worker has already loaded.
  bool DecodeGrey(const TDMGreyPage& page, QStringList& texts) const {
    TDMDecodeOptions options{};
    TDMDecodeResults results{};
    init_(&results);
    const int r = grey_(page.Pixels.data(), page.Width, page.Height, page.OneBit ? 1 : 0, &options, &results);
    texts.clear();
    for (int i = 0; r == PtDMDecodeSuccess && i < results.Count; ++i) texts << QString::fromLatin1(results.Entries[i].Text);
    free_(&results);
    return r == PtDMDecodeSuccess;
  }

  // The texts found, in order; false when the library failed.
  bool Decode(const QString& file, QStringList& texts) const {
    TDMDecodeOptions options{};
    TDMDecodeResults results{};
    init_(&results);
    const int r = decode_(QFile::encodeName(file).constData(), &options, &results);
    texts.clear();
    for (int i = 0; r == PtDMDecodeSuccess && i < results.Count; ++i) texts << QString::fromLatin1(results.Entries[i].Text);
    free_(&results);
    return r == PtDMDecodeSuccess;
  }

private:
  void* handle_ = nullptr;
  TPtDMDecodeInit init_ = nullptr;
  TPtDMDecodeFromFile decode_ = nullptr;
  TPtDMDecodeFree free_ = nullptr;
  TPtDMDecodeFromGrey grey_ = nullptr;
};

// dmtxread's texts and the processor time of its process.
QStringList RunDmtxread(const QStringList& options, const QString& file, double& cpuMs) {
  QTemporaryDir dir;
  const QByteArray out = QFile::encodeName(dir.path() + "/out");
  std::vector<QByteArray> args{"dmtxread", "-n"};
  for (const QString& o : options) args.push_back(o.toLatin1());
  args.push_back(QFile::encodeName(file));
  std::vector<char*> argv;
  for (QByteArray& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  cpuMs = -1;
  if (posix_spawnp(&pid, "dmtxread", &actions, nullptr, argv.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return {};
  cpuMs = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  QFile f(dir.path() + "/out");
  f.open(QIODevice::ReadOnly);
  return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList Recorded(const QString& page) {
  QFile f(page + ".dmtxread");
  f.open(QIODevice::ReadOnly);
  return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

struct Row {
  std::vector<double> ours, search, theirs;
  bool theirsStopped = false;  // dmtxread stopped by its 30 s guard on some page
  int pages = 0, found = 0, expected = 0, wrong = 0;
};

// The strip's workers over the pages; processor time of the process.
double Pipeline(const QStringList& sources, int startMode, QString& problem) {
  QTemporaryDir scratch;
  QDir().mkpath(scratch.path() + "/scan");
  QStringList files;
  std::vector<bool> oneBit;
  int n = 0;
  for (const QString& s : sources) {
    const QString target = scratch.path() + QStringLiteral("/scan/Scan_%1.").arg(++n, 4, 10, QChar('0')) + QFileInfo(s).suffix();
    QFile::copy(s, target);
    files << target;
    oneBit.push_back(s.contains("-bw-"));
  }
  StartMode = startMode;
  auto strip = std::make_unique<TThumbsViewer>();
  strip->WorkerFactory = [] { return std::make_unique<TASyncThread>(); };
  strip->Resize(1020, 600);
  strip->BarcodeMode = 3;
  strip->SplitMode = 2;
  strip->ColorMode = 2;
  strip->JpegQuality = 80;
  strip->InitDrawThreadscount(1);
  bool finished = false;
  QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [&](TThumbWorker*) { finished = true; });
  const double start = ProcessCpuMs();
  for (int i = 0; i < files.size(); ++i) strip->AddImage(files[i], 300, oneBit[size_t(i)], true);
  QDeadlineTimer deadline(600000);
  while (!(finished && !strip->HasPendingThumbs()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double used = ProcessCpuMs() - start;
  int drawn = 0;
  for (int i = 0; i < strip->GetCount(); ++i) drawn += strip->GetThumb(i)->Drawn ? 1 : 0;
  if (drawn != files.size() || strip->HasBarcodeError()) problem = "pages were not all drawn, or a barcode read failed";
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QProcess make;
  make.setProcessChannelMode(QProcess::ForwardedChannels);
  make.start(QStringLiteral(QP_SOURCE_DIR "/tools/make-dm-search-pages"), {QStringLiteral(QP_BENCH_PAGES)});
  if (!make.waitForFinished(3600000) || make.exitCode() != 0) return 1;
  // QP_SEARCH_PEER=0 leaves dmtxread out (its figures take minutes).
  const bool peer = qEnvironmentVariable("QP_SEARCH_PEER", "1") != "0";
  const QString filter = qEnvironmentVariable("QP_SEARCH_PAGES");  // a part of the names, for a quick look

  Library library(QCoreApplication::applicationDirPath() + "/../Common/libPtDMDecode.so");
  if (!library.Ready()) {
    out << "cannot load the decoder library\n";
    return 1;
  }
  QStringList pages = QDir(kPages).entryList({"*-none.*", "*-050.*", "*-025.*"}, QDir::Files, QDir::Name);
  pages.erase(std::remove_if(pages.begin(), pages.end(),
                             [&](const QString& p) { return p.endsWith(".dmtxread") || !p.contains(filter); }),
              pages.end());

  // Rows by page kind and size, the modes and symbols together.
  std::map<QString, Row> rows;
  bool allFound = true;
  for (const QString& page : pages) {
    const QStringList parts = page.section('.', 0, 0).split('-');  // kind size mode symbol
    const QString key = parts.value(0) + " " + (parts.value(1) == "a4" ? "A4 300 dpi" : "630 x 787") +
                        (parts.value(3) == "025" ? ", 0.25 mm" : "");
    Row& row = rows[key];
    const QString file = kPages + page;
    const QStringList expected = Recorded(file);
    std::vector<double> times;
    QStringList texts;
    for (int i = 0; i < 5; ++i) {
      const double start = ThreadCpuMs();
      library.Decode(file, texts);
      times.push_back(ThreadCpuMs() - start);
    }
    const double ours = Median(times);
    row.ours.push_back(ours);
    // As the page worker does it: the page loaded once, the search on its pixels.
    TImageEnIO io;
    io.LoadFromFile(file);
    const TDMGreyPage grey = DMGreyPageOf(io.IEBitmap());
    io.FreeBitmap();
    std::vector<double> searchTimes;
    QStringList greyTexts;
    for (int i = 0; i < 5; ++i) {
      const double start = ThreadCpuMs();
      library.DecodeGrey(grey, greyTexts);
      searchTimes.push_back(ThreadCpuMs() - start);
    }
    const double search = Median(searchTimes);
    row.search.push_back(search);
    ++row.pages;
    row.expected += int(expected.size());
    const bool same = texts == expected && greyTexts == expected;
    row.found += same ? int(texts.size()) : 0;
    if (!same) {
      ++row.wrong;
      allFound = false;
    }
    QString theirsText = "-";
    if (peer) {
      // Pages with a symbol: half size, else full size, stopping at the symbols expected
      // (a 60 s guard each).
      // Pages without: half size, stopped after 30 s (a full-size scan of a grid page takes
      // dmtxread minutes); a figure at the guard is marked.
      double best = -1;
      const QList<QStringList> sets = expected.isEmpty() ? QList<QStringList>{{"-S", "2", "-m", "30000"}}
                                                         : QList<QStringList>{{"-S", "2"}, {}};
      bool stopped = false;
      for (const QStringList& options : sets) {
        QStringList o = options;
        if (!expected.isEmpty()) o << "-N" << QString::number(expected.size()) << "-m" << "60000";
        double cpu = 0;
        QElapsedTimer wall;
        wall.start();
        const QStringList found = RunDmtxread(o, file, cpu);
        if (found == expected) {
          best = cpu;
          stopped = expected.isEmpty() && wall.elapsed() >= 29000;
          break;
        }
      }
      if (best >= 0) row.theirs.push_back(best);
      if (stopped) row.theirsStopped = true;
      theirsText = best >= 0 ? QString::number(best, 'f', 0) + " ms" + (stopped ? " (stopped at 30 s)" : "") : "not found";
    }
    out << QStringLiteral("%1  ours %2 ms, search %3 ms%4  dmtxread %5\n")
               .arg(page, -34)
               .arg(ours, 7, 'f', 1)
               .arg(search, 7, 'f', 1)
               .arg(same ? "" : QStringLiteral(" (found %1, dmtxread %2)").arg(texts.join(','), expected.join(',')))
               .arg(theirsText)
        << Qt::flush;
  }

  out << "\n| page | pages | symbols found / dmtxread's | search on loaded pixels, median / max | ours from the file, "
         "median / max | dmtxread, median / max |\n"
      << "|---|---|---|---|---|---|\n";
  const auto ms = [](double v) { return v < 10 ? QString::number(v, 'f', 1) : QString::number(v, 'f', 0); };
  for (const auto& [key, row] : rows) {
    const auto pair = [&](const std::vector<double>& v) {
      return v.empty() ? QString("-") : ms(Median(v)) + " / " + ms(*std::max_element(v.begin(), v.end())) + " ms";
    };
    out << "| " << key << " | " << row.pages << " | " << row.found << " / " << row.expected << " | " << pair(row.search)
        << " | " << pair(row.ours) << " | " << pair(row.theirs) << (row.theirsStopped ? " (some stopped at 30 s)" : "")
        << " |\n";
  }
  out << Qt::flush;

  // Host mode against stand-alone mode on the ten SANE test pages, without symbols.
  QStringList sane;
  for (const QString& kind : QStringList{"pattern", "grid"})
    for (const QString& mode : QStringList{"colour", "grey", "bw"})
      for (const QString& size : QStringList{"a4", "small"}) {
        if (size == "small" && mode == "bw") continue;
        const QStringList found = QDir(kPages).entryList({QStringLiteral("%1-%2-%3-none.*").arg(kind, size, mode)}, QDir::Files);
        for (const QString& f : found)
          if (!f.endsWith(".dmtxread")) sane << kPages + f;
      }
  if (filter.isEmpty() && sane.size() == 10) {
    QString problem;
    std::vector<double> host, alone;
    for (int i = 0; i < 3; ++i) {
      alone.push_back(Pipeline(sane, 0, problem));
      host.push_back(Pipeline(sane, 1, problem));
    }
    out << QStringLiteral("\nten SANE test pages through one page worker, processor time: stand-alone %1 ms, host %2 ms "
                          "(median of 3), host / stand-alone %3%4\n")
               .arg(Median(alone), 0, 'f', 0)
               .arg(Median(host), 0, 'f', 0)
               .arg(Median(host) / Median(alone), 0, 'f', 2)
               .arg(problem.isEmpty() ? QString() : " -- " + problem);
  }
  return allFound ? 0 : 2;
}
