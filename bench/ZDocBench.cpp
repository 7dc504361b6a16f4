// Packing one typical package: a 100-page Group 4 PDF made by qp-pdf-build from the A4
// fixture page, its copy, four thumbnails and the XML parts. Ours (TZDOC in process:
// Create, AddDocument, AddCopyPdf, four AddThumb, SetDocumentInfo, SaveZdoc) against Info-ZIP
// zip -1 and 7z -mx=1 over the same staged folder, all with traditional PKWARE encryption.
// Inputs are made once, outside the timing; every archive must pass unzip -t.
#include "acquisition/tiff/TiffWriter.h"
#include "output/zdoc/ZDoc.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Builds the package content once in inputs(), then lets Make() pack it with one of three tools
// under the same password. Our side goes through Pack() and the TZDOC calls; the peers run as
// child processes inside a staged copy of the files that Pack() itself produced. Bench() makes and
// tests one archive before its timed loop, and there a failed process, an exception or a missing
// input ends in SkipWithError.
constexpr int kPages = 100;
const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");
const QString kPdfBuild = QStringLiteral(QP_PDF_BUILD);
const int kThumbSizes[] = {800, 640, 320, 160};

// Returns the exit code, or -1 when the program cannot start, crashes or needs more than 600000 ms
// (10 minutes). Standard output is discarded and errors are passed through; an empty folder keeps
// the current directory.
int Run(const QString& program, const QStringList& args, const QString& folder = QString()) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  if (!p.waitForFinished(600000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Inputs {
  QString folder;
  QString pdf;
  QStringList thumbs;
  QString staged;  // the staged content of one package, for the peers
  bool ok = false;
};

void CopyTree(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + QLatin1Char('/') + file.mid(from.size());
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::copy(file, target);
  }
}

// Our sequence of calls; with stageOnly the content is left staged and copied to `staged`.
void Pack(const Inputs& in, const QString& work, const QString& name, const QString& staged = QString()) {
  QFile::remove(work + name);
  TZDOC zdoc(work, name, true, false);
  // The id goes empty into AddDocument, and every later call names the document by it, so
  // AddDocument has to stay first.
  QString id;
  zdoc.AddDocument(in.pdf, QString(), true, id);
  zdoc.AddCopyPdf(id, in.pdf);
  // thumbs[i] must be the picture made for kThumbSizes[i]; inputs() appends them in that order.
  for (int i = 0; i < 4; ++i) zdoc.AddThumb(id, in.thumbs[i], kThumbSizes[i], 1);
  zdoc.SetDocumentInfo(id, QStringLiteral("BaseRoot"), QStringLiteral("Default"));
  zdoc.SetDocumentInfo(id, QStringLiteral("StoragePath"), QStringLiteral("2026-03-04"));
  zdoc.SetDocumentInfo(id, QStringLiteral("Owner"), QStringLiteral("jdoe"));
  // SaveZdoc() is not reached on this path, so the XML parts are written explicitly before the
  // folder is copied.
  if (!staged.isEmpty()) {
    zdoc.Documents().SaveToFile(zdoc.WorkFolder() + QStringLiteral("documents.xml"));
    zdoc.SaveXml(id);
    CopyTree(zdoc.WorkFolder(), staged);
    return;
  }
  zdoc.SaveZdoc();
}

const Inputs& inputs() {
  static const Inputs in = [] {
    // ok stays false on each early return and on an exception, and Bench() tests it before using
    // anything else.
    Inputs i;
    i.folder = QDir::tempPath() + QStringLiteral("/qp-zdoc-bench");
    QDir(i.folder).removeRecursively();
    QDir().mkpath(i.folder);
    // An exception must not leave the initialiser: the static would count as uninitialised and the
    // next call would build everything again.
    try {
      const QString page = i.folder + QStringLiteral("/page.tif");
      TIOParamsVals p;
      p.DpiX = p.DpiY = 300;
      p.XResolution = p.YResolution = 300;
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TiffPhotometric = ioTIFF_WHITEISZERO;
      p.TiffCompression = ioTIFF_G4FAX;
      SaveTiffImage(page, LoadPnmFixture(kFixtures + QStringLiteral("page-bw.pbm")), p);
      i.pdf = i.folder + QStringLiteral("/scan.pdf");
      QStringList args{i.pdf};
      // The output name comes first, then the same page path 100 times, 101 arguments in all.
      for (int n = 0; n < kPages; ++n) args << page;
      if (Run(kPdfBuild, args) != 0) return i;
      const QString colour = kFixtures + QStringLiteral("page-colour.ppm");
      for (int size : kThumbSizes) {
        // size is the height and the width is three quarters of it: 800 gives 600x800!, where the
        // ! makes convert ignore the picture's own proportions.
        const QString thumb = i.folder + QStringLiteral("/thumb%1.jpg").arg(size);
        if (Run(QStringLiteral("convert"), {colour, QStringLiteral("-resize"),
                                            QStringLiteral("%1x%2!").arg(size * 3 / 4).arg(size), thumb}) != 0)
          return i;
        i.thumbs << thumb;
      }
      i.staged = i.folder + QStringLiteral("/staged");
      Pack(i, i.folder + QStringLiteral("/stage-work"), QStringLiteral("unused.zdoc"), i.staged);
      i.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    return i;
  }();
  return in;
}

enum class Tool { Ours, Zip, SevenZip };

QString Output(Tool tool) { return inputs().folder + QStringLiteral("/out-%1.zip").arg(int(tool)); }

int Make(Tool tool) {
  const Inputs& in = inputs();
  const QString out = Output(tool);
  const QString password = ZDocPassword(false);
  switch (tool) {
    case Tool::Ours:
      try {
        Pack(in, in.folder + QStringLiteral("/"), QFileInfo(out).fileName());
        return 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
    case Tool::Zip:
      // zip would update an existing archive instead of writing a new one, so the old file goes
      // first.
      QFile::remove(out);
      return Run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-1"), QStringLiteral("-r"),
                                         QStringLiteral("-P"), password, out, QStringLiteral(".")},
                 in.staged);
    case Tool::SevenZip:
      QFile::remove(out);
      return Run(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"),
                                        QStringLiteral("-mx=1"), QStringLiteral("-mem=ZipCrypto"),
                                        QStringLiteral("-p") + password, out, QStringLiteral(".")},
                 in.staged);
  }
  return -1;
}

void Bench(benchmark::State& state, Tool tool) {
  if (!inputs().ok) {
    state.SkipWithError("the inputs could not be made");
    return;
  }
  // Made and checked once before timing; this run is also the warm-up.
  if (Make(tool) != 0) {
    state.SkipWithError("the tool failed");
    return;
  }
  // Exit code 0 means that the entries could be decrypted with the password and matched their
  // checksums.
  if (Run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-P"), ZDocPassword(false), Output(tool)}) != 0) {
    state.SkipWithError("unzip -t failed");
    return;
  }
  for (auto _ : state) Make(tool);
  state.counters["bytes"] = double(QFileInfo(Output(tool)).size());
  state.counters["pdf_bytes"] = double(QFileInfo(inputs().pdf).size());
}

}  // namespace

// Wall time (the peers run as processes), five runs each after the warm-up, the median
// reported.
#define ZDOC_BENCH(name, tool)                                                              \
  BENCHMARK_CAPTURE(Bench, name, tool)                                                      \
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)         \
      ->ReportAggregatesOnly(true)

// One iteration per repetition means that Bench() is entered five times for a tool, so the untimed
// packing and the unzip test are repeated before each timed one.
ZDOC_BENCH(ours, Tool::Ours);
ZDOC_BENCH(zip_1, Tool::Zip);
ZDOC_BENCH(sevenzip_1, Tool::SevenZip);

BENCHMARK_MAIN();
