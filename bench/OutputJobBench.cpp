// The output job after a scan, ours (the qp-output-job process) against the peer tools
// doing the same work as processes, in the same run, so start-up counts for every one:
//   PDF document    ours against img2pdf on 100 Group 4 page files and 100 colour JPEGs;
//   multipage TIFF  ours against tiffcp on the same page files;
//   basket job      ours (PDF, copy, four thumbnails, package) against img2pdf, cp, four
//                   convert-im6.q16 -resize WxH! and zip -1 -P over the staged folder;
//   scaling         the Group 4 PDF job with 500 pages.
// Inputs are made once, outside the timing: Group 4 and colour JPEG (YCbCr, one strip) page
// files from our TIFF writer, and the same JPEG streams as ".jpg" files. Each case runs once
// as a warm-up whose output is checked (qpdf --check, tiffinfo page count, unzip -t -P),
// then five timed runs; the median is reported with the peak memory of the largest process
// (wait4's ru_maxrss, taken by the small qp-peak-rss launcher) and the output size.
#include "acquisition/tiff/TiffWriter.h"
#include "output/zdoc/ZDocConst.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");
const QString kOurs = QStringLiteral(QP_OUTPUT_JOB);

// One process: exit status, wall seconds, peak resident memory in KiB.
struct Measured {
  int status = -1;
  double seconds = 0;
  long peakKb = 0;
};

Measured Spawn(const QStringList& command, const QString& folder = QString()) {
  const QString peakFile = QDir::tempPath() + QStringLiteral("/qp-output-job-bench-peak");
  QFile::remove(peakFile);
  std::vector<QByteArray> bytes{QByteArray(QP_PEAK_RSS), peakFile.toLocal8Bit()};
  for (const QString& a : command) bytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const QByteArray where = folder.toLocal8Bit();
  if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, where.constData());
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  QFile peak(peakFile);
  if (peak.open(QIODevice::ReadOnly)) m.peakKb = peak.readAll().trimmed().toLong();
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// A pipeline of processes run one after the other: times add up, the peak is the largest.
Measured SpawnAll(const QList<QPair<QStringList, QString>>& commands) {
  Measured total;
  total.status = 0;
  for (const auto& [command, folder] : commands) {
    const Measured m = Spawn(command, folder);
    total.seconds += m.seconds;
    total.peakKb = std::max(total.peakKb, m.peakKb);
    if (m.status != 0) total.status = m.status;
  }
  return total;
}

// Standard output only: libtiff's warnings on stderr would split tiffinfo's lines.
int Quiet(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForFinished(600000)) return -1;
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The strip of a single-strip page file.
QByteArray Strip(const QString& file) {
  QFile f(file);
  f.open(QIODevice::ReadOnly);
  const QByteArray b = f.readAll();
  auto u16 = [&](qint64 at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); };
  auto u32 = [&](qint64 at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
  const qint64 ifd = u32(4);
  quint32 offset = 0, count = 0;
  for (int i = 0; i < u16(ifd); ++i) {
    const qint64 e = ifd + 2 + i * 12;
    if (u16(e) == 273) offset = u32(e + 8);
    if (u16(e) == 279) count = u32(e + 8);
  }
  return b.mid(offset, count);
}

struct Inputs {
  QString folder;
  QStringList g4, g4Many, jpegTiff, jpg;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    i.folder = QDir::tempPath() + QStringLiteral("/qp-output-job-bench");
    QDir(i.folder).removeRecursively();
    QDir().mkpath(i.folder + QStringLiteral("/pages"));
    const TIEBitmap bw = LoadPnmFixture(kFixtures + "page-bw.pbm");
    const TIEBitmap colour = LoadPnmFixture(kFixtures + "page-colour.ppm");
    const QString pages = i.folder + QStringLiteral("/pages/");
    for (int n = 0; n < 100; ++n) {
      const QString number = QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
      TIOParamsVals p;
      p.DpiX = p.DpiY = 300;
      p.XResolution = p.YResolution = 300;
      p.BitsPerSample = p.SamplesPerPixel = 1;
      p.TiffPhotometric = ioTIFF_WHITEISZERO;
      p.TiffCompression = ioTIFF_G4FAX;
      const QString g4 = pages + "g4-" + number + ".tif";
      if (n == 0)
        SaveTiffImage(g4, bw, p);
      else
        QFile::copy(i.g4.front(), g4);
      i.g4 << g4;
      TIOParamsVals c;
      c.DpiX = c.DpiY = 300;
      c.XResolution = c.YResolution = 300;
      c.BitsPerSample = 8;
      c.SamplesPerPixel = 3;
      c.TiffPhotometric = ioTIFF_YCBCR;
      c.TiffCompression = ioTIFF_JPEG;
      c.JpegColorKind = ioJPEG_YCbCr;
      const QString jt = pages + "colour-" + number + ".tif";
      if (n == 0)
        SaveTiffImage(jt, colour, c);
      else
        QFile::copy(i.jpegTiff.front(), jt);
      i.jpegTiff << jt;
      const QString jpg = pages + "colour-" + number + ".jpg";
      QFile out(jpg);
      out.open(QIODevice::WriteOnly);
      out.write(Strip(jt));
      i.jpg << jpg;
    }
    for (int n = 0; n < 500; ++n) {
      const QString file = pages + QStringLiteral("many-%1.tif").arg(n, 3, 10, QLatin1Char('0'));
      QFile::copy(i.g4.front(), file);
      i.g4Many << file;
    }
    return i;
  }();
  return in;
}

enum class Case { PdfG4, PdfColourTiff, PdfColourJpg, TiffG4, TiffColour, Basket, PdfG4x500 };
enum class Tool { Ours, Peer };

QString Work(Case c, Tool t) {
  return QStringLiteral("%1/out-%2-%3").arg(inputs().folder).arg(int(c)).arg(int(t));
}

const QStringList& PagesOf(Case c) {
  const Inputs& in = inputs();
  switch (c) {
    case Case::PdfG4:
    case Case::TiffG4:
    case Case::Basket: return in.g4;
    case Case::PdfG4x500: return in.g4Many;
    case Case::PdfColourTiff:
    case Case::TiffColour: return in.jpegTiff;
    case Case::PdfColourJpg: return in.jpg;
  }
  return in.g4;
}

bool IsTiff(Case c) { return c == Case::TiffG4 || c == Case::TiffColour; }

const QString kPassword = ZDocPassword(false);

// Ours: the driver with the job's fields. The document lands in <work>/job/doc.<ext>; in
// basket mode the package in <work>/data/Temp/.
Measured RunOurs(Case c) {
  const QString work = Work(c, Tool::Ours);
  QStringList command{kOurs, "--work", work + "/job", "--name", "doc", "--format", IsTiff(c) ? "1" : "0"};
  if (c == Case::Basket)
    command << "--destination" << "4" << "--thumbs" << "--copy" << "--basket-name" << "Bench" << "--basket-type"
            << "2" << "--user" << "bench" << "--data-folder" << work + "/data" << "--log-folder" << work + "/logs";
  else
    command << "--destination" << "1";
  return Spawn(command << PagesOf(c));
}

// The peers doing the same work.
Measured RunPeer(Case c) {
  const QString work = Work(c, Tool::Peer);
  const QStringList& pages = PagesOf(c);
  if (IsTiff(c)) return Spawn(QStringList{"tiffcp"} << pages << work + "/doc.tif");
  if (c != Case::Basket) return Spawn(QStringList{"img2pdf", "-o", work + "/doc.pdf"} << pages);
  // The package's layout, staged as ours stages it.
  const QString id = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
  const QString stage = work + "/stage", doc = stage + "/" + id, hash = doc + "/#" + id;
  QList<QPair<QStringList, QString>> steps;
  steps << qMakePair(QStringList{"img2pdf", "-o", doc + "/doc.pdf"} << pages, QString());
  steps << qMakePair(QStringList{"cp", doc + "/doc.pdf", hash + "/C" + id + ".pdf"}, QString());
  QString from = pages.front();
  for (const auto& [w, h, size] : {std::tuple{600, 800, 800}, {480, 640, 640}, {240, 320, 320}, {120, 160, 160}}) {
    const QString to = hash + QStringLiteral("/T%1.001.jpg").arg(size);
    steps << qMakePair(QStringList{"convert-im6.q16", from, "-resize", QStringLiteral("%1x%2!").arg(w).arg(h), to},
                       QString());
    from = to;
  }
  steps << qMakePair(QStringList{"zip", "-q", "-r", "-1", "-P", kPassword, work + "/package.zdoc", "."}, stage);
  return SpawnAll(steps);
}

void Clean(Case c, Tool t) {
  const QString work = Work(c, t);
  if (t == Tool::Ours) {
    QDir(work + "/job").removeRecursively();
    QDir(work + "/data").removeRecursively();
    return;
  }
  QFile::remove(work + "/doc.pdf");
  QFile::remove(work + "/doc.tif");
  QFile::remove(work + "/package.zdoc");
  if (c == Case::Basket) {
    const QString id = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    const QString hash = work + "/stage/" + id + "/#" + id;
    QDir(work + "/stage").removeRecursively();
    QDir().mkpath(hash + "/XML");
    // The small parts ours writes, present before the timing.
    for (const char* part : {"document.xml", "index.xml", "trace.xml", "variable.xml", "comment.xml", "basket.xml"}) {
      QFile f(hash + "/XML/" + part);
      f.open(QIODevice::WriteOnly);
      f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><x/>");
    }
    QFile f(work + "/stage/documents.xml");
    f.open(QIODevice::WriteOnly);
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><x/>");
  }
}

// The output of a run, and whether its peer accepts it.
QString Output(Case c, Tool t) {
  const QString work = Work(c, t);
  if (c == Case::Basket) {
    if (t == Tool::Peer) return work + "/package.zdoc";
    const QStringList packages = QDir(work + "/data/Temp").entryList({"*.zdoc"}, QDir::Files);
    return packages.size() == 1 ? work + "/data/Temp/" + packages.front() : QString();
  }
  return work + (t == Tool::Ours ? "/job/doc" : "/doc") + (IsTiff(c) ? ".tif" : ".pdf");
}

QString CheckOutput(Case c, Tool t) {
  const QString file = Output(c, t);
  if (file.isEmpty() || !QFileInfo::exists(file)) return QStringLiteral("no output");
  QByteArray out;
  if (c == Case::Basket) {
    if (Quiet("unzip", {"-t", "-P", kPassword, file}, &out) != 0) return "unzip -t: " + QString::fromUtf8(out);
  } else if (IsTiff(c)) {
    Quiet("tiffinfo", {file}, &out);
    const qsizetype pages = out.count("TIFF Directory at offset");
    if (pages != PagesOf(c).size()) return QStringLiteral("tiffinfo counts %1 pages").arg(pages);
  } else {
    if (Quiet("qpdf", {"--check", file}, &out) != 0) return "qpdf --check: " + QString::fromUtf8(out);
    Quiet("pdfinfo", {file}, &out);
    const auto pages = QRegularExpression(QStringLiteral("^Pages: +(\\d+)$"), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(out));
    if (pages.captured(1).toInt() != PagesOf(c).size())
      return QStringLiteral("pdfinfo counts %1 pages").arg(pages.captured(1));
  }
  return {};
}

// "Building Zdoc Delay" of our last trace line (milliseconds).
double BuildingDelay(Case c) {
  const QDir logs(Work(c, Tool::Ours) + "/logs");
  for (const QString& name : logs.entryList({"*_Build.csv"}, QDir::Files)) {
    QFile f(logs.filePath(name));
    f.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    const QList<QByteArray> fields = lines.back().split(';');
    if (fields.size() > 4) return QString::fromUtf8(fields[4]).remove('"').toDouble();
  }
  return -1;
}

void Bench(benchmark::State& state, Case c, Tool t) {
  QDir(Work(c, t)).removeRecursively();
  QDir().mkpath(Work(c, t));
  Clean(c, t);
  // The warm-up, whose output is checked.
  const Measured warm = t == Tool::Ours ? RunOurs(c) : RunPeer(c);
  const QString fault = warm.status != 0 ? QStringLiteral("exit %1").arg(warm.status) : CheckOutput(c, t);
  if (!fault.isEmpty()) {
    state.SkipWithError(fault.toStdString().c_str());
    return;
  }
  long peak = 0;
  qint64 size = 0;
  for (auto _ : state) {
    Clean(c, t);
    const Measured m = t == Tool::Ours ? RunOurs(c) : RunPeer(c);
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peakKb);
    size = QFileInfo(Output(c, t)).size();
  }
  state.counters["peak_MiB"] = double(peak) / 1024;
  state.counters["output_MB"] = double(size) / 1e6;
  if (c == Case::Basket && t == Tool::Ours) state.counters["building_delay_ms"] = BuildingDelay(c);
}

}  // namespace

#define JOB_BENCH(name, c, t)                                                                  \
  BENCHMARK_CAPTURE(Bench, name, c, t)                                                         \
      ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)          \
      ->ReportAggregatesOnly(true)

JOB_BENCH(PdfGroup4_ours, Case::PdfG4, Tool::Ours);
JOB_BENCH(PdfGroup4_img2pdf, Case::PdfG4, Tool::Peer);
JOB_BENCH(PdfColour_ours_tiff, Case::PdfColourTiff, Tool::Ours);
JOB_BENCH(PdfColour_ours_jpg, Case::PdfColourJpg, Tool::Ours);
JOB_BENCH(PdfColour_img2pdf_jpg, Case::PdfColourJpg, Tool::Peer);
JOB_BENCH(TiffGroup4_ours, Case::TiffG4, Tool::Ours);
JOB_BENCH(TiffGroup4_tiffcp, Case::TiffG4, Tool::Peer);
JOB_BENCH(TiffColour_ours, Case::TiffColour, Tool::Ours);
JOB_BENCH(TiffColour_tiffcp, Case::TiffColour, Tool::Peer);
JOB_BENCH(Basket_ours, Case::Basket, Tool::Ours);
JOB_BENCH(Basket_pipeline, Case::Basket, Tool::Peer);
JOB_BENCH(PdfGroup4x500_ours, Case::PdfG4x500, Tool::Ours);
JOB_BENCH(PdfGroup4x500_img2pdf, Case::PdfG4x500, Tool::Peer);

BENCHMARK_MAIN();
