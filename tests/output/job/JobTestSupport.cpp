/*
 * Cuts page files out of fixture bitmaps, runs external programs and turns their printed answers
 * into values that tests can compare, and gives every job test its own temporary folders. SetUp
 * sets the paths, starts the logs and fixes the clock before the test body; TearDown releases the
 * clock, which is shared by the whole process. All external programs go through Peer, so a missing
 * one fails the test by name. AddPage numbers the pages of a test across all its documents, and
 * that number decides each page's height. LogLines reads back what the jobs wrote to the log
 * folder.
 */
#include "JobTestSupport.h"

#include "acquisition/PageChecks.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Clock.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"
#include "platform/imaging/ImageProc.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

namespace JobTest {

namespace {
// The first call loads all three bitmaps, whatever kind is asked for, and they stay for the rest
// of the process, so the returned reference remains valid.
const TIEBitmap& Source(Kind kind) {
  static const TIEBitmap bw = LoadPnmFixture(QStringLiteral(QP_TIFF_FIXTURES "/half-bw.pbm"));
  static const TIEBitmap grey = LoadPnmFixture(QStringLiteral(QP_TIFF_FIXTURES "/half-grey.pgm"));
  static const TIEBitmap colour = LoadPnmFixture(QStringLiteral(QP_TIFF_FIXTURES "/half-colour.ppm"));
  return kind == Kind::G4 ? bw : kind == Kind::Grey ? grey : colour;
}
}  // namespace

void MakePageFile(const QString& file, Kind kind, int width, int height) {
  // From the middle of the page, where there is text.
  TIEBitmap bitmap = CopyRect(Source(kind), 200, 300, width, height);
  TIOParamsVals params;
  // The resolution of 300 must stay the one that PdfPageHeights uses to turn points back into
  // pixels.
  SetPageFileParams(params, 300, kind == Kind::G4, kind == Kind::Grey ? 1 : 2, 75);
  SaveTiffImage(file, bitmap, params);
}

// A missing program gives -1 and leaves the output untouched. The failure is recorded but does not
// end the test, so callers must cope with an empty output.
int Peer(const QString& program, const QStringList& args, QByteArray* output) {
  if (QStandardPaths::findExecutable(program).isEmpty()) {
    ADD_FAILURE() << "The peer " << program.toStdString() << " is missing (scripts/install-deps installs it)";
    return -1;
  }
  return TestSupport::Run(program, args, output);
}

::testing::AssertionResult QpdfChecks(const QString& pdf) {
  QByteArray output;
  const int rc = Peer(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &output);
  // qpdf also exits with a code other than 0 when it has only warnings, so these fail the check
  // too.
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << pdf.toStdString() << " exit " << rc << ": "
                                       << output.constData();
}

QList<int> PdfPageHeights(const QString& pdf) {
  QByteArray output;
  QList<int> heights;
  // The page range makes pdfinfo print a size line for each page; without it there is a single
  // "Page size:" line, which the pattern below does not match. If pdfinfo fails, the list is
  // empty, just as for a document without pages.
  if (Peer(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                       QStringLiteral("9999"), pdf},
           &output) != 0)
    return heights;
  static const QRegularExpression size(QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"),
                                       QRegularExpression::MultilineOption);
  // A point is 1/72 inch: a page 500 pixels high is 120 pts, and 120 * 300 / 72 gives 500 again.
  // Rounding takes up the digits pdfinfo drops.
  for (auto it = size.globalMatch(QString::fromUtf8(output)); it.hasNext();)
    heights << int(std::lround(it.next().captured(2).toDouble() * 300 / 72));
  return heights;
}

// tiffinfo -s lists offset and length of each strip, and the bytes are then cut from the file
// itself. Equal strips therefore mean that the compressed data was copied and not encoded again.
// The list is empty when tiffinfo fails.
QList<TiffPage> TiffPages(const QString& file) {
  QByteArray output;
  QList<TiffPage> pages;
  if (Peer(QStringLiteral("tiffinfo"), {QStringLiteral("-s"), file}, &output) != 0) return pages;
  const QByteArray bytes = TestSupport::ReadAll(file);
  const QStringList directories =
      QString::fromUtf8(output).split(QStringLiteral("TIFF Directory at offset"), Qt::SkipEmptyParts);
  static const QRegularExpression dims(QStringLiteral("Image Width: (\\d+) Image Length: (\\d+)"));
  static const QRegularExpression compression(QStringLiteral("Compression Scheme: ([^\\n]+)"));
  static const QRegularExpression photometric(QStringLiteral("Photometric Interpretation: ([^\\n]+)"));
  static const QRegularExpression strip(QStringLiteral("^ +\\d+: \\[ *(\\d+), *(\\d+)\\]"),
                                        QRegularExpression::MultilineOption);
  for (const QString& text : directories) {
    // The text before the first directory is a piece of its own without any page data.
    if (!text.contains(QLatin1String("Image Width"))) continue;
    TiffPage page;
    const auto d = dims.match(text);
    page.width = d.captured(1).toInt();
    page.height = d.captured(2).toInt();
    page.compression = compression.match(text).captured(1).trimmed();
    page.photometric = photometric.match(text).captured(1).trimmed();
    for (auto it = strip.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      page.strips += bytes.mid(m.captured(1).toLongLong(), m.captured(2).toLongLong());
    }
    pages << page;
  }
  return pages;
}

// The exit code is not looked at; a failed call shows when the caller compares the text.
QString Identify(const QString& file, const QString& format) {
  QByteArray output;
  Peer(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), format, file}, &output);
  return QString::fromUtf8(output).trimmed();
}

void JobFixture::SetUp() {
  // A fatal failure here makes the test framework skip the test body.
  ASSERT_TRUE(dir.isValid());
  root = dir.path() + QLatin1Char('/');
  DataFolder = root + QStringLiteral("data/");
  InitializeLogs(root + QStringLiteral("logs"));
  Clock::SetFixed(kNow);
  // This is only a path, the folder is not made here. Tests that call the saving methods directly
  // create it first; those that call Process do not.
  job.WorkFolder = root + QStringLiteral("scan/Document0/");
  job.ThumbsFolder = job.WorkFolder + QStringLiteral("Thumbs/");
  job.DocumentName = QStringLiteral("doc");
  job.Origin = ProductName;
  job.JpegQuality = 75;
}

void JobFixture::TearDown() { Clock::Reset(); }

QString JobFixture::AddPage(TScanDocument& to, Kind kind, quint8 pageKind, const QString& barcode,
                            bool keep, const std::vector<int>& rotations) {
  // The counter runs on across all documents of the test, so no two pages share a file or a
  // height.
  const int n = pages++;
  const QString file = root + QStringLiteral("pages/%1.tif").arg(n);
  QDir().mkpath(root + QStringLiteral("pages"));
  MakePageFile(file, kind, 400, HeightOf(n));
  auto page = std::make_unique<TFinalImageElement>();
  page->FileName = file;
  page->PageKind = pageKind;
  page->Barcode = barcode;
  page->KeepPage = keep;
  to.Pages.push_back(std::move(page));
  std::unique_ptr<TScanDocument::TActionList> actions;
  // A page without rotations gets a null entry instead of an empty list. The entry is added in
  // either case, so that PageActions and Pages stay aligned by index.
  if (!rotations.empty()) {
    actions = std::make_unique<TScanDocument::TActionList>();
    for (int angle : rotations) actions->push_back(TUserAction{uaRotation, angle});
  }
  to.PageActions.push_back(std::move(actions));
  return file;
}

QStringList JobFixture::LogLines(const QString& extension, const QString& suffix) const {
  QStringList lines;
  const QDir logs(root + QStringLiteral("logs"));
  // With the suffix "_Build" and ".csv" the filter is "*_Build.csv"; without a suffix it takes
  // every file with that extension.
  for (const QString& name : logs.entryList({QStringLiteral("*") + suffix + extension}, QDir::Files))
    lines << QString::fromUtf8(TestSupport::ReadAll(logs.filePath(name))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  return lines;
}

}  // namespace JobTest
