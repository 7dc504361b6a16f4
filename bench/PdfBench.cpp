// PDF documents from 100 A4 page files: ours (the qp-pdf-build process, so start-up counts
// as it does for the peers) against img2pdf and tiff2pdf, in the same run. Inputs are made
// once: Group 4 page files and colour JPEG page files (YCbCr, one complete strip) from our
// TIFF writer, the same JPEG streams as .jpg files, and each set joined into one
// multipage TIFF for tiff2pdf (strips copied unchanged by tiffcp, outside the timing).
// Each output is checked by qpdf before timing; tiff2pdf's result is reported, not required.
// An in-process run of TPDFSimple serves profiling.
#include "acquisition/tiff/TiffWriter.h"
#include "output/pdf/SimplePDF.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kPages = 100;
const QString kFixtures = QStringLiteral(QP_TIFF_FIXTURES "/");
const QString kOurs = QStringLiteral(QP_PDF_BUILD);

struct Inputs {
  QString folder;
  QStringList g4, jpegTiff, jpg;
  QString g4Joined, jpegJoined;
};

int Run(const QString& program, const QStringList& args, bool quiet = false) {
  QProcess p;
  p.setProcessChannelMode(quiet ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  if (quiet) p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForFinished(600000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The strip of a single-strip page file.
QByteArray Strip(const QString& file) {
  QFile f(file);
  f.open(QIODevice::ReadOnly);
  QByteArray b = f.readAll();
  auto u16 = [&](qint64 at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); };
  auto u32 = [&](qint64 at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
  qint64 ifd = u32(4);
  quint32 offset = 0, count = 0;
  for (int i = 0; i < u16(ifd); ++i) {
    qint64 e = ifd + 2 + i * 12;
    if (u16(e) == 273) offset = u32(e + 8);
    if (u16(e) == 279) count = u32(e + 8);
  }
  return b.mid(offset, count);
}

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    i.folder = QDir::tempPath() + QStringLiteral("/qp-pdf-bench");
    QDir(i.folder).removeRecursively();
    QDir().mkpath(i.folder);
    TIEBitmap bw = LoadPnmFixture(kFixtures + "page-bw.pbm");
    TIEBitmap colour = LoadPnmFixture(kFixtures + "page-colour.ppm");
    for (int n = 0; n < kPages; ++n) {
      TIOParamsVals p;
      p.DpiX = p.DpiY = 300;
      p.XResolution = p.YResolution = 300;
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TiffPhotometric = ioTIFF_WHITEISZERO;
      p.TiffCompression = ioTIFF_G4FAX;
      QString g4 = QStringLiteral("%1/g4-%2.tif").arg(i.folder).arg(n, 3, 10, QLatin1Char('0'));
      SaveTiffImage(g4, bw, p);
      i.g4 << g4;
      TIOParamsVals c;
      c.DpiX = c.DpiY = 300;
      c.XResolution = c.YResolution = 300;
      c.BitsPerSample = 8;
      c.SamplesPerPixel = 3;
      c.TiffPhotometric = ioTIFF_YCBCR;
      c.TiffCompression = ioTIFF_JPEG;
      c.JpegColorKind = ioJPEG_YCbCr;
      QString jt = QStringLiteral("%1/colour-%2.tif").arg(i.folder).arg(n, 3, 10, QLatin1Char('0'));
      SaveTiffImage(jt, colour, c);
      i.jpegTiff << jt;
      QString jpg = QStringLiteral("%1/colour-%2.jpg").arg(i.folder).arg(n, 3, 10, QLatin1Char('0'));
      QFile out(jpg);
      out.open(QIODevice::WriteOnly);
      out.write(Strip(jt));
      i.jpg << jpg;
    }
    i.g4Joined = i.folder + QStringLiteral("/g4-joined.tif");
    i.jpegJoined = i.folder + QStringLiteral("/colour-joined.tif");
    Run(QStringLiteral("tiffcp"), QStringList(i.g4) << i.g4Joined);
    Run(QStringLiteral("tiffcp"), QStringList(i.jpegTiff) << i.jpegJoined);
    return i;
  }();
  return in;
}

enum class Tool { Ours, OursInProcess, Img2pdf, Tiff2pdf };
enum class Input { Group4, ColourTiff, ColourJpg };

QString Output(Tool tool, Input input) {
  return QStringLiteral("%1/out-%2-%3.pdf").arg(inputs().folder).arg(int(tool)).arg(int(input));
}

int Make(Tool tool, Input input) {
  const Inputs& in = inputs();
  const QStringList& files = input == Input::Group4 ? in.g4 : input == Input::ColourTiff ? in.jpegTiff : in.jpg;
  QString out = Output(tool, input);
  switch (tool) {
    case Tool::Ours: return Run(kOurs, QStringList{out} << files);
    case Tool::Img2pdf: return Run(QStringLiteral("img2pdf"), QStringList{QStringLiteral("-o"), out} << files);
    case Tool::Tiff2pdf:
      return Run(QStringLiteral("tiff2pdf"),
                 {QStringLiteral("-o"), out, input == Input::Group4 ? in.g4Joined : in.jpegJoined});
    case Tool::OursInProcess: {
      TPDFSimple pdf;
      pdf.NewDocument();
      pdf.SaveToFile(out, true);
      int n = 0;
      for (const QString& f : files) {
        TPDFImage image;
        image.WidthCode = image.HeightCode = kPageSizeFromResolution;
        image.FileName = f;
        pdf.CreatePageFromImage(++n, image);
      }
      pdf.DeletePage(n + 1);
      pdf.SaveToFile(out, false);
      return 0;
    }
  }
  return -1;
}

void Bench(benchmark::State& state, Tool tool, Input input) {
  // Made and checked once before timing; this run is also the warm-up.
  if (Make(tool, input) != 0) {
    state.SkipWithError("the tool failed");
    return;
  }
  int check = Run(QStringLiteral("qpdf"), {QStringLiteral("--check"), Output(tool, input)}, true);
  if (check != 0 && tool != Tool::Tiff2pdf) {
    state.SkipWithError("qpdf --check failed");
    return;
  }
  for (auto _ : state) Make(tool, input);
  state.counters["bytes"] = double(QFileInfo(Output(tool, input)).size());
  state.counters["qpdf_exit"] = check;
}

}  // namespace

// Wall time (the work is in child processes), three runs each after the warm-up, the
// median reported.
#define PDF_BENCH(name, tool, input)                                                      \
  BENCHMARK_CAPTURE(Bench, name, tool, input)                                             \
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)        \
      ->ReportAggregatesOnly(true)

PDF_BENCH(Group4_ours, Tool::Ours, Input::Group4);
PDF_BENCH(Group4_img2pdf, Tool::Img2pdf, Input::Group4);
PDF_BENCH(Group4_tiff2pdf, Tool::Tiff2pdf, Input::Group4);
PDF_BENCH(Group4_ours_in_process, Tool::OursInProcess, Input::Group4);
PDF_BENCH(Colour_ours_tiff, Tool::Ours, Input::ColourTiff);
PDF_BENCH(Colour_ours_jpg, Tool::Ours, Input::ColourJpg);
PDF_BENCH(Colour_img2pdf_jpg, Tool::Img2pdf, Input::ColourJpg);
PDF_BENCH(Colour_tiff2pdf, Tool::Tiff2pdf, Input::ColourTiff);
PDF_BENCH(Colour_ours_in_process, Tool::OursInProcess, Input::ColourTiff);

BENCHMARK_MAIN();
