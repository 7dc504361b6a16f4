/*
 * Gives the PDF tests their input files and their outside judges. Images come from a fixture
 * folder kept in the build directory, while PDFs are built from them in a temporary folder that
 * lasts as long as the program. Most calls to outside programs go through Peer, which turns a
 * missing program into a test failure. The other helpers cut the programs' printed reports into
 * values, look at the cross-reference table directly, or turn an exception into text that a test
 * can compare.
 */
#include "PdfTestSupport.h"

#include "foundation/Exception.h"
#include "output/pdf/SimplePDF.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace PdfTest {

QString Fixtures() {
  static QString folder = [] {
    QString dir = TestSupport::BuildDir() + QStringLiteral("/pdf-fixtures");
    // The .done marker tells a finished folder from one left by an interrupted run, which is made
    // again. A failing script is reported, but the path is still returned, so later failures to
    // open an image may stem from here.
    if (!QFile::exists(dir + QStringLiteral("/.done"))) {
      QByteArray output;
      int rc = TestSupport::Run(TestSupport::SourceDir() + QStringLiteral("/tools/make-pdf-fixtures.sh"), {dir},
                                &output, 300000);
      if (rc != 0) ADD_FAILURE() << "make-pdf-fixtures.sh failed: " << output.constData();
    }
    return dir;
  }();
  return folder;
}

QString Fixture(const QString& name) { return Fixtures() + QLatin1Char('/') + name; }

bool HavePeer(const QString& program) {
  if (!QStandardPaths::findExecutable(program).isEmpty()) return true;
  // A missing program fails the test instead of skipping it, so a run cannot pass without its
  // outside checks.
  ADD_FAILURE() << "The peer " << program.toStdString() << " is missing (scripts/install-deps installs it)";
  return false;
}

int Peer(const QString& program, const QStringList& args, QByteArray* output) {
  if (!HavePeer(program)) return -1;
  return TestSupport::Run(program, args, output);
}

::testing::AssertionResult QpdfChecks(const QString& file) {
  QByteArray output;
  int rc = Peer(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}, &output);
  // Warnings, which qpdf reports with exit code 3, count as a failure too.
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check exit " << rc << ": " << output.constData();
}

QString OffsetFault(const QByteArray& pdf) {
  qsizetype at = pdf.lastIndexOf("startxref");
  if (at < 0) return QStringLiteral("no startxref");
  // "startxref" is nine characters long; the digits after it are the offset of the newest table.
  QByteArray tail = pdf.mid(at + 9).trimmed();
  qsizetype end = 0;
  while (end < tail.size() && tail[end] >= '0' && tail[end] <= '9') ++end;
  qint64 table = tail.left(end).toLongLong();
  if (!pdf.mid(table).startsWith("xref\r\n")) return QStringLiteral("startxref does not point at xref");
  // Splitting at the line feed takes one byte off each line, so a correct 20-byte entry has 19
  // here.
  QList<QByteArray> lines = pdf.mid(table).split('\n');
  int line = 1;
  while (line < lines.size()) {
    QList<QByteArray> head = lines[line].trimmed().split(' ');
    // A subsection head has two numbers. The word "trailer" stands alone and so ends the loop.
    if (head.size() != 2) break;
    int first = head[0].toInt(), count = head[1].toInt();
    for (int i = 0; i < count; ++i) {
      QByteArray entry = lines[line + 1 + i];
      if (entry.size() != 19) return QStringLiteral("entry %1 is not 20 bytes").arg(first + i);
      if (entry.endsWith('n')) {
        qint64 offset = entry.left(10).toLongLong();
        QByteArray expect = QByteArray::number(first + i) + ' ' + QByteArray::number(entry.mid(11, 5).toInt()) + " obj";
        if (!pdf.mid(offset).startsWith(expect))
          return QStringLiteral("entry %1 points at %2").arg(first + i).arg(QString::fromLatin1(pdf.mid(offset, 12)));
      }
    }
    line += 1 + count;
  }
  return {};
}

QString PdfInfo(const QString& file, const QString& field) {
  QByteArray output;
  Peer(QStringLiteral("pdfinfo"), {file}, &output);
  // The extra 1 skips the colon. A field that pdfinfo does not print gives a null string.
  for (const QByteArray& l : output.split('\n'))
    if (l.startsWith(field.toLatin1() + ':')) return QString::fromLatin1(l.mid(field.size() + 1)).trimmed();
  return {};
}

QByteArray RawStream(const QString& file, int object) {
  QByteArray output;
  QProcess p;
  // Only standard output is returned, so warnings from qpdf cannot mix with the stream bytes.
  p.start(QStringLiteral("qpdf"), {QStringLiteral("--show-object=%1").arg(object), QStringLiteral("--raw-stream-data"), file});
  p.waitForFinished(60000);
  return p.readAllStandardOutput();
}

QString TempDir() {
  // The folder is removed when the program ends. All tests of a program share it, so their file
  // names must differ.
  static QTemporaryDir dir;
  return dir.path();
}

QString Build(const QString& name, const QList<TPDFImage>& pages) {
  QString target = TempDir() + QLatin1Char('/') + name;
  TPDFSimple pdf;
  pdf.NewDocument();
  pdf.SaveToFile(target, true);
  int n = 0;
  for (const TPDFImage& page : pages) pdf.CreatePageFromImage(++n, page);
  // Each image was inserted in front of the page the new document came with. After three images
  // that page is number 4, and it goes.
  pdf.DeletePage(n + 1);
  pdf.SaveToFile(target, false);
  return target;
}

QList<QList<QByteArray>> ImageList(const QString& pdf) {
  QByteArray output;
  Peer("pdfimages", {"-list", pdf}, &output);
  QList<QList<QByteArray>> rows;
  const QList<QByteArray> lines = output.split('\n');
  // The first two lines are the column titles and a rule. Columns are padded with spaces, so empty
  // pieces are dropped.
  for (int i = 2; i < lines.size(); ++i) {
    QList<QByteArray> fields;
    for (const QByteArray& f : lines[i].split(' '))
      if (!f.isEmpty()) fields << f;
    if (!fields.isEmpty()) rows << fields;
  }
  return rows;
}

// Only our own Exception is caught; anything else goes on to the test framework. The fixed text
// for success lets a test demand a failure without knowing its wording.
QString Message(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QStringLiteral("(no failure)");
}

}  // namespace PdfTest
