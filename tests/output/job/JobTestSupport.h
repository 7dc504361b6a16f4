#pragma once
// Shared by the output job's tests: page files made by our TIFF writer from small pieces
// of the A4 fixture pages, a job fixture with its folders and clock, and the peers.
#include "tests/TestSupport.h"

#include "output/Processing.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace JobTest {

// Page file kinds: Group 4, grey JPEG, colour (YCbCr) JPEG.
enum class Kind { G4, Grey, Colour };

// Writes a 300 dpi page file of width x height pixels cut from the fixture page.
void MakePageFile(const QString& file, Kind kind, int width, int height);

// Runs a peer (the test fails when it is not installed); exit code, output collected.
int Peer(const QString& program, const QStringList& args, QByteArray* output = nullptr);
::testing::AssertionResult QpdfChecks(const QString& pdf);
// Page heights in pixels at 300 dpi, from pdfinfo's page sizes.
QList<int> PdfPageHeights(const QString& pdf);

// One directory of a TIFF as tiffinfo reads it.
struct TiffPage {
  int width = 0, height = 0;
  QString compression, photometric;
  QByteArray strips;  // every strip's bytes, in order
};
QList<TiffPage> TiffPages(const QString& file);

// identify's answer for the format text (e.g. "%w %h").
QString Identify(const QString& file, const QString& format);

inline const QDateTime kNow{QDate(2026, 3, 4), QTime(5, 6, 7)};

class JobFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Appends a page to the job; its file is pages/<n>.tif, 400 pixels wide and 500 + 10 n
  // high, so that every page of a document can be told from the others by its height.
  QString AddPage(TScanDocument& to, Kind kind, quint8 pageKind = 0, const QString& barcode = {},
                  bool keep = false, const std::vector<int>& rotations = {});
  QString AddPage(Kind kind, quint8 pageKind = 0, const QString& barcode = {}, bool keep = false,
                  const std::vector<int>& rotations = {}) {
    return AddPage(job, kind, pageKind, barcode, keep, rotations);
  }
  static int HeightOf(int n) { return 500 + 10 * n; }
  // Every line of the day's log files with that suffix and extension ("" when none).
  QStringList LogLines(const QString& extension, const QString& suffix = {}) const;

  QTemporaryDir dir;
  QString root;  // ends with "/"
  TScanDocument job;
  int pages = 0;
};

}  // namespace JobTest
