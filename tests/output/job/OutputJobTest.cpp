// The output job outside basket mode: page selection and attached files, rotations, the
// PDF, TIFF, JPEG and PNG outputs, templates and names, the log routines and the driver.
#include "JobTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>

#include <thread>

using namespace JobTest;

namespace {

// Gives the message of what the body throws. The fallback text lets a test compare one string
// whether or not there was a failure.
QString Failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  }
  return QStringLiteral("(no failure)");
}

// A fingerprint of the whole file, used to show that a page file was not rewritten at all, not
// merely that it looks the same.
QByteArray Hash(const QString& file) {
  return QCryptographicHash::hash(TestSupport::ReadAll(file), QCryptographicHash::Sha256);
}

QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// The pixels of a PGM file (the header taken off).
QByteArray PgmPixels(const QByteArray& pgm, int& width, int& height) {
  // The header is four fields separated by white space: the magic number, width, height and
  // largest value. Comment lines are not handled.
  QList<QByteArray> fields;
  qsizetype pos = 0;
  while (fields.size() < 4 && pos < pgm.size()) {
    while (pos < pgm.size() && QChar(pgm[pos]).isSpace()) ++pos;
    const qsizetype start = pos;
    while (pos < pgm.size() && !QChar(pgm[pos]).isSpace()) ++pos;
    fields << pgm.mid(start, pos - start);
  }
  // A header that is too short gives no pixels and leaves width and height as the caller set them.
  if (fields.size() < 4) return {};
  width = fields[1].toInt();
  height = fields[2].toInt();
  // Exactly one white space byte ends the header. Skipping more would lose pixels whose value
  // happens to be that of a blank or a line feed.
  return pgm.mid(pos + 1);
}

// The job owns the variable. The pointer stays valid when more are added, because the list holds
// pointers and the variable itself does not move.
Headers::TDocVariable* AddVariable(TScanDocument& job, const QString& name, const QString& value) {
  auto variable = std::make_unique<Headers::TDocVariable>();
  variable->Name = name;
  variable->Value = value;
  job.IndexVariables.push_back(std::move(variable));
  return job.IndexVariables.back().get();
}

}  // namespace

// Which pages make the main file and which the attached files, for PDF and TIFF alike.
TEST_F(JobFixture, PageSelectionAndAttachedFiles) {
  // Kind 0 is an ordinary page, 1 a separator that enters the main file only with KeepPage, and 2
  // opens an attached file that runs to the next 2 or to the end. In the first case pages 0 and 2
  // are the main file, page 1 is dropped, and pages 3 and 4 are attached.
  struct Case {
    std::vector<quint8> kinds;
    int keep;  // index of the page whose KeepPage is set, or -1
    std::vector<int> main;
    std::vector<std::vector<int>> attached;
  } cases[] = {
      {{0, 1, 0, 2, 0}, -1, {0, 2}, {{3, 4}}},
      {{0, 1, 0, 2, 0}, 1, {0, 1, 2}, {{3, 4}}},
      // Inside an attachment every page counts, separators too.
      {{0, 2, 0, 2, 1, 0}, -1, {0}, {{1, 2}, {3, 4, 5}}},
      // An attachment page first opens nothing, and the main file has no page.
      {{2, 0}, -1, {}, {}},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    for (int format : {0, 1}) {
      SCOPED_TRACE(QStringLiteral("case %1, format %2").arg(caseNumber).arg(format).toStdString());
      // Each case and format needs a new document, since GeneratedFile and AttachedFiles keep
      // their results.
      TScanDocument doc;
      doc.DocumentName = QStringLiteral("doc");
      doc.WorkFolder = root + QStringLiteral("case%1-%2/").arg(caseNumber).arg(format);
      // The saving methods are called directly below, without Process, so the test makes the
      // folder itself.
      QDir().mkpath(doc.WorkFolder);
      doc.OutputFormat = format;
      std::vector<int> heights;
      QStringList files;
      for (size_t i = 0; i < c.kinds.size(); ++i) {
        // The height must be noted before AddPage, which raises the counter. The first run has
        // heights 500 to 540 and the second goes on with 550.
        heights.push_back(HeightOf(pages));
        files << AddPage(doc, Kind::G4, c.kinds[i], QString(), int(i) == c.keep);
      }
      if (c.main.empty()) {
        // The main file has no page.
        if (format == 0) {
          doc.SaveToPdf(QString(), false);
          EXPECT_TRUE(QpdfChecks(doc.GeneratedFile));
          EXPECT_EQ(PdfPageHeights(doc.GeneratedFile), QList<int>());
        } else {
          doc.SaveToImage();
          // TiffPages gives an empty list for an unreadable file as well, so the existence of the
          // file is checked separately.
          EXPECT_TRUE(QFileInfo::exists(doc.GeneratedFile));
          EXPECT_EQ(TiffPages(doc.GeneratedFile).size(), 0);
        }
      } else if (format == 0) {
        doc.SaveToPdf(QString(), false);
        EXPECT_EQ(doc.GeneratedFile, doc.WorkFolder + QStringLiteral("doc.pdf"));
        EXPECT_TRUE(QpdfChecks(doc.GeneratedFile));
        QList<int> expected;
        for (int i : c.main) expected << heights[size_t(i)];
        EXPECT_EQ(PdfPageHeights(doc.GeneratedFile), expected);
      } else {
        doc.SaveToImage();
        EXPECT_EQ(doc.GeneratedFile, doc.WorkFolder + QStringLiteral("doc.tif"));
        const QList<TiffPage> written = TiffPages(doc.GeneratedFile);
        // Fatal, because the loop below indexes the written pages by the expected count.
        ASSERT_EQ(written.size(), qsizetype(c.main.size()));
        for (size_t k = 0; k < c.main.size(); ++k)
          EXPECT_EQ(written[qsizetype(k)].strips, TiffPages(files[c.main[k]]).value(0).strips) << "page " << k;
      }
      // Despite its name the method writes TIFF files when the format is 1. It runs after the main
      // file is saved.
      doc.SaveAtfAsPdf(format);
      ASSERT_EQ(doc.AttachedFiles.size(), qsizetype(c.attached.size()));
      for (size_t a = 0; a < c.attached.size(); ++a) {
        const QString file = doc.AttachedFiles[qsizetype(a)];
        // These pages have no barcode, so there is no prefix before "ATF_doc".
        EXPECT_TRUE(file.startsWith(doc.WorkFolder + QStringLiteral("ATF_doc"))) << file.toStdString();
        if (format == 0) {
          EXPECT_TRUE(QpdfChecks(file));
          QList<int> expected;
          for (int i : c.attached[a]) expected << heights[size_t(i)];
          EXPECT_EQ(PdfPageHeights(file), expected);
        } else {
          // The page files' strips, copied as they are.
          const QList<TiffPage> written = TiffPages(file);
          ASSERT_EQ(written.size(), qsizetype(c.attached[a].size()));
          for (size_t k = 0; k < c.attached[a].size(); ++k)
            EXPECT_EQ(written[qsizetype(k)].strips, TiffPages(files[c.attached[a][k]]).value(0).strips);
        }
      }
    }
    ++caseNumber;
  }
}

TEST_F(JobFixture, AttachedFileNames) {
  // An ordinary page has to come first, because an attachment page at the very start opens no
  // attached file.
  AddPage(Kind::G4);
  for (const char* barcode : {"pjINV", "PJ<-X", "PJ<-Z", "PJ../y", "Pj", "PJ\\z:1"})
    AddPage(Kind::G4, 2, QString::fromLatin1(barcode));
  QDir().mkpath(job.WorkFolder);
  job.SaveAtfAsPdf(0);
  QStringList names;
  for (const QString& file : job.AttachedFiles) {
    EXPECT_EQ(QFileInfo(file).absolutePath() + QLatin1Char('/'), job.WorkFolder);
    EXPECT_TRUE(QpdfChecks(file));
    names << QFileInfo(file).fileName();
  }
  // What follows "PJ", in either case, becomes the prefix. With "<-" there is none, so "PJ<-X" and
  // "PJ<-Z" both ask for ATF_doc.pdf and the second gets " (2)". "Pj" alone has an empty prefix
  // but keeps its underscore. Slash, backslash and colon each turn into an underscore.
  EXPECT_EQ(names, QStringList({"INV_ATF_doc.pdf", "ATF_doc.pdf", "ATF_doc (2).pdf", ".._y_ATF_doc.pdf",
                                "_ATF_doc.pdf", "_z_1_ATF_doc.pdf"}));
  // Nothing was written beside the work folder.
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({"logs", "pages", "scan"}));
  // A prefix of "../y" taken as a path would have left its file here, next to Document0.
  EXPECT_EQ(QDir(root + "scan").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Document0"}));
}

TEST_F(JobFixture, RotationsThatCancelOutLeaveThePageFile) {
  // The angles of a page are added up: 90 + 180 + 90 is a full turn, as is 360, and -90 + 90 is
  // none. The last page has no actions.
  const std::vector<int> sets[] = {{90, 180, 90}, {360}, {-90, 90}, {}};
  QStringList files;
  QList<QByteArray> before;
  for (const auto& rotations : sets) {
    files << AddPage(Kind::G4, 0, QString(), false, rotations);
    before << Hash(files.back());
  }
  // An action of another kind is no rotation.
  files << AddPage(Kind::Colour);
  // Replaces the null entry that AddPage has just added for this page; its angle of 90 must be
  // ignored because of the action's kind.
  job.PageActions.back() = std::make_unique<TScanDocument::TActionList>(TScanDocument::TActionList{{1, 90}});
  before << Hash(files.back());
  job.ProcessingUserActions();
  // The hash would differ even if the page had been turned and turned back, since the file would
  // have been written again.
  for (qsizetype i = 0; i < files.size(); ++i) EXPECT_EQ(Hash(files[i]), before[i]) << "page " << i;
  EXPECT_EQ(LogLines(".err"), QStringList());
}

TEST_F(JobFixture, QuarterTurnClockwiseInThePdf) {
  // A negative angle turns clockwise, which is why -90 here corresponds to 90 for ImageMagick
  // below.
  const QString page = AddPage(Kind::G4, 0, QString(), false, {-90});
  const QString original = root + "original.tif";
  // The job turns the page file in place, so the unturned page has to be kept before Process runs.
  ASSERT_TRUE(QFile::copy(page, original));
  job.Destination = dsSharedFolder;
  job.Process();
  const QList<TiffPage> rotated = TiffPages(page);
  ASSERT_EQ(rotated.size(), 1);
  // The page of 400 x 500 has become 500 x 400, still in Group 4.
  EXPECT_EQ(rotated[0].width, HeightOf(0));
  EXPECT_EQ(rotated[0].height, 400);
  EXPECT_EQ(rotated[0].compression, "CCITT Group 4");
  // ImageMagick turns clockwise; the PDF page drawn at the page's resolution is the same.
  const QString drawn = root + "drawn.pgm", expected = root + "expected.pgm";
  // Drawing at 300 dpi gives one pixel for each pixel of the page, and -A 0 switches off the
  // smoothing that would put grey values on the edges. Both are needed for an exact comparison.
  ASSERT_EQ(Peer("mutool", {"draw", "-q", "-A", "0", "-r", "300", "-c", "gray", "-o", drawn, job.GeneratedFile, "1"}), 0);
  // The depth of 8 gives one byte per pixel with the same range as mutool's output; a bilevel page
  // could otherwise be written with a smaller largest value.
  ASSERT_EQ(Peer("convert-im6.q16", {original, "-rotate", "90", "-depth", "8", "pgm:" + expected}), 0);
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  const QByteArray a = PgmPixels(TestSupport::ReadAll(drawn), w1, h1);
  const QByteArray b = PgmPixels(TestSupport::ReadAll(expected), w2, h2);
  // The sizes are compared too, since equal bytes alone would not show that both images have the
  // same shape.
  EXPECT_EQ(QSize(w1, h1), QSize(HeightOf(0), 400));
  EXPECT_EQ(QSize(w2, h2), QSize(HeightOf(0), 400));
  // Compared inside EXPECT_TRUE so that a difference does not print two images of 200000 bytes
  // each.
  EXPECT_TRUE(a == b) << "the drawn page differs from the turned page file";
}

// A page keeps the kind of its file whatever the job's colour mode.
TEST_F(JobFixture, RotatedPagesKeepTheirKind) {
  // Each case pairs a page with a colour mode, and the turned file must keep the page's own
  // compression and colour type: a colour page in mode 0 is still a YCbCr JPEG.
  struct Case {
    Kind kind;
    int colorMode;
    const char* compression;
    const char* photometric;
  } cases[] = {{Kind::Colour, 0, "JPEG", "YCbCr"},
               {Kind::Grey, 2, "JPEG", "min-is-black"},
               {Kind::G4, 2, "CCITT Group 4", "min-is-white"},
               {Kind::G4, 1, "CCITT Group 4", "min-is-white"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photometric + std::string(" in mode ") + std::to_string(c.colorMode));
    TScanDocument doc;
    doc.ColorMode = c.colorMode;
    doc.JpegQuality = 60;
    const QString page = AddPage(doc, c.kind, 0, QString(), false, {90});
    // AddPage has already raised the counter, so this page's number is one less. After the quarter
    // turn that height is the width.
    const int height = HeightOf(pages - 1);
    doc.ProcessingUserActions();
    const QList<TiffPage> written = TiffPages(page);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].compression, c.compression);
    EXPECT_EQ(written[0].photometric, c.photometric);
    EXPECT_EQ(QSize(written[0].width, written[0].height), QSize(height, 400));
  }
  EXPECT_EQ(LogLines(".err"), QStringList());
}

TEST_F(JobFixture, FailedRotationEndsTheLoopAndIsLogged) {
  // Both pages have a rotation waiting, so the second stays unchanged only if the loop really ends
  // at the first failure.
  const QString broken = AddPage(Kind::G4, 0, QString(), false, {90});
  const QString next = AddPage(Kind::G4, 0, QString(), false, {90});
  TestSupport::WriteAll(broken, "not a page");
  const QByteArray before = Hash(next);
  // The failure goes to the error log and does not reach the caller as an exception.
  job.ProcessingUserActions();
  EXPECT_EQ(Hash(next), before);
  const QStringList errors = LogLines(".err");
  // A single line also shows that the second page was not tried.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains("[TScanDocument.ProcessingUserActions] : ")) << errors[0].toStdString();
}

TEST_F(JobFixture, TiffDocumentCopiesThePageStrips) {
  // One document mixes all three compressions, so each page must be written with its own settings.
  const QStringList files = {AddPage(Kind::G4), AddPage(Kind::Grey), AddPage(Kind::Colour)};
  job.OutputFormat = ofTiff;
  job.Process();
  EXPECT_EQ(job.GeneratedFile, job.WorkFolder + "doc.tif");
  const QList<TiffPage> written = TiffPages(job.GeneratedFile);
  ASSERT_EQ(written.size(), 3);
  for (qsizetype i = 0; i < 3; ++i) {
    // value(0) gives an empty page when the list is empty instead of failing.
    const TiffPage source = TiffPages(files[i]).value(0);
    // Without this, two unreadable files would compare as equal, both with no strips.
    EXPECT_FALSE(source.strips.isEmpty());
    EXPECT_EQ(written[i].strips, source.strips) << "page " << i;
    EXPECT_EQ(written[i].compression, source.compression);
    EXPECT_EQ(written[i].height, HeightOf(int(i)));
  }
  EXPECT_TRUE(LogLines(".log").filter("Tif document created : " + job.GeneratedFile).size() == 1);
}

// A page file that is missing or no TIFF fails the document instead of leaving the page out.
TEST_F(JobFixture, MissingPageFileFailsTheTiff) {
  // The first two cases break a page of the main file, the third one within the attached file. The
  // broken index counts all pages of the document.
  struct Case {
    const char* what;
    std::vector<quint8> kinds;
    int broken;
    bool missing;
    const char* prefix;
  } cases[] = {
      {"last main page missing", {0, 0, 0}, 2, true, "[TScanDocument.SaveToImage]"},
      {"middle main page not a TIFF", {0, 0, 0}, 1, false, "[TScanDocument.SaveToImage]"},
      {"attached page missing", {0, 2, 0, 0}, 2, true, "[TScanDocument.SaveAtfAsPdf] : "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScanDocument doc;
    doc.DocumentName = QStringLiteral("doc");
    doc.WorkFolder = root + QStringLiteral("case%1/").arg(n++);
    doc.OutputFormat = ofTiff;
    doc.AtfFormat = 1;
    QStringList files;
    for (quint8 kind : c.kinds) files << AddPage(doc, Kind::G4, kind);
    const QString broken = files[c.broken];
    if (c.missing)
      QFile::remove(broken);
    else
      TestSupport::WriteAll(broken, "%PDF-1.4 not a page file");
    // The two steps run in the job's order. In the first two cases SaveToImage throws and the
    // second step does not run. In the third the main file is only page 0 and succeeds; then the
    // attached file of pages 1 to 3 fails at page 2.
    const QString message = Failure([&] {
      QDir().mkpath(doc.WorkFolder);
      doc.SaveToImage();
      doc.SaveAtfAsPdf(1);
    });
    EXPECT_TRUE(message.startsWith(c.prefix)) << message.toStdString();
    EXPECT_TRUE(message.contains(c.missing ? "File \"" + broken + "\" does not exist"
                                           : "File \"" + broken + "\" is not a TIFF file"))
        << message.toStdString();
    // No partly written file may stay behind. Only the case whose second page is of kind 2 keeps a
    // file, the doc.tif finished before the failure.
    EXPECT_EQ(QDir(doc.WorkFolder).entryList({"*ATF*", "*.tif"}, QDir::Files),
              c.kinds[1] == 2 ? QStringList{"doc.tif"} : QStringList{});
  }
}

TEST_F(JobFixture, JpegAndPngNeedAPage) {
  // The job has no pages. It can be used for both formats because the failed run produces nothing.
  for (int format : {ofJpeg, ofPng}) {
    job.OutputFormat = format;
    EXPECT_EQ(Failure([&] { job.Process(); }),
              "[TScanDocument.Process] : [TScanDocument.SaveToImage]Cannot have a document with 0 image for jpeg "
              "or png output !!!!");
  }
}

// One file from the first page: its size, resolution and grey or colour kind.
TEST_F(JobFixture, JpegAndPngTakeTheFirstPage) {
  // The depth is looked at only for PNG.
  struct Case {
    int format;
    Kind first;
    const char* file;
    const char* colorspace;
    int depth;
  } cases[] = {{ofJpeg, Kind::G4, "doc.jpg", "Gray", 8},
               {ofJpeg, Kind::Grey, "doc.jpg", "Gray", 8},
               {ofJpeg, Kind::Colour, "doc.jpg", "sRGB", 8},
               {ofPng, Kind::G4, "doc.png", "Gray", 1},
               {ofPng, Kind::Colour, "doc.png", "sRGB", 8}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.colorspace);
    TScanDocument doc;
    doc.DocumentName = QStringLiteral("doc");
    doc.WorkFolder = root + QStringLiteral("case%1/").arg(n++);
    doc.OutputFormat = c.format;
    // Read before AddPage raises the counter, so it is the height of the first page.
    const int height = HeightOf(pages);
    AddPage(doc, c.first);
    // The further pages differ from the first in height, so taking the wrong page shows in the
    // size.
    AddPage(doc, Kind::Colour);
    AddPage(doc, Kind::G4);
    doc.Process();
    EXPECT_EQ(doc.GeneratedFile, doc.WorkFolder + c.file);
    // The exact list also shows that the second and third page get no files of their own.
    EXPECT_EQ(FilesIn(doc.WorkFolder), QStringList{c.file});
    EXPECT_EQ(Identify(doc.GeneratedFile, "%w %h %[colorspace]"),
              QStringLiteral("400 %1 %2").arg(height).arg(c.colorspace));
    // In a PNG the 8 bytes of signature, 4 of length, 4 of chunk type and 4 each for width and
    // height come before the bit depth, which puts it at offset 24.
    if (c.format == ofPng) {
      // The bit depth byte of the header: a one-bit page stays one bit.
      EXPECT_EQ(int(TestSupport::ReadAll(doc.GeneratedFile).at(24)), c.depth);
    }
    // The page's resolution, in whatever unit the file keeps it.
    QByteArray output;
    // Peer is called directly because Identify has no way to pass the unit option.
    Peer("identify-im6.q16", {"-units", "PixelsPerInch", "-format", "%x %y", doc.GeneratedFile}, &output);
    const QList<QByteArray> dpi = output.trimmed().split(' ');
    ASSERT_EQ(dpi.size(), 2) << output.constData();
    // PNG keeps whole pixels per metre: 300 dpi is stored as 11811, which reads back as 299.9994,
    // so an exact comparison would fail.
    EXPECT_NEAR(dpi[0].toDouble(), 300, 0.5);
    EXPECT_NEAR(dpi[1].toDouble(), 300, 0.5);
  }
}

// Outside the basket the job writes the main file and nothing else.
TEST_F(JobFixture, FolderDestinationsWriteOnlyTheMainFile) {
  // The page of kind 2, the thumbnails and the copy are all asked for, so their absence comes from
  // the destination alone.
  AddPage(Kind::G4);
  AddPage(Kind::G4, 2, "PJINV");
  job.GenerateThumbnails = true;
  job.GenerateCopy = true;
  job.Destination = dsSharedFolder;
  job.Process();
  EXPECT_EQ(job.GeneratedFile, job.WorkFolder + "doc.pdf");
  EXPECT_TRUE(QpdfChecks(job.GeneratedFile));
  // The attachment page is still left out of the main file, although no attached file is written
  // for it.
  EXPECT_EQ(PdfPageHeights(job.GeneratedFile), QList<int>{HeightOf(0)});
  EXPECT_EQ(QDir(job.WorkFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"doc.pdf"});
  EXPECT_TRUE(job.CopyFile.isEmpty());
  EXPECT_TRUE(job.AttachedFiles.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(DataFolder + "Temp"));
  EXPECT_EQ(LogLines(".csv", "_Build"), QStringList());
  // A destination or format the job does not know produces nothing.
  for (auto [destination, format] : {std::pair<int, int>{dsSharedFolder, 7}, std::pair<int, int>{9, ofPdf}}) {
    // The first pair has an unknown format and the second an unknown destination. Both end without
    // an exception, whereas a basket job with format 7 fails.
    TScanDocument other;
    other.DocumentName = "other";
    other.WorkFolder = job.WorkFolder;
    other.Destination = destination;
    other.OutputFormat = format;
    AddPage(other, Kind::G4);
    other.Process();
    EXPECT_TRUE(other.GeneratedFile.isEmpty());
  }
  // Anything the two jobs had written would be here as a file named "other".
  EXPECT_EQ(FilesIn(job.WorkFolder), QStringList{"doc.pdf"});
}

TEST_F(JobFixture, TemplatesAreExpandedOnce) {
  job.UserLogin = "jdoe";
  job.BasketName = "Invoices";
  AddVariable(job, "sys_Barcode", "B-1");
  // Property names are matched without regard to case: "basketname" finds BasketName.
  Headers::TDocVariable* who = AddVariable(job, "Who", "<<bsk:property(UserLogin)>>@<<bsk:property(basketname)>>");
  // Values see the properties, not each other.
  Headers::TDocVariable* other = AddVariable(job, "Other", "<<bsk:variable(Who)>>");
  // The document name is expanded after the variables, so it receives the finished value of Who:
  // "Doc_jdoe@Invoices_B-1".
  job.DocumentName = "Doc_<<bsk:variable(Who)>>_<<bsk:variable(sys_Barcode)>>";
  // The year comes from the fixed clock, and CurrentBasket gives the same text as BasketName.
  job.StoragePath = "<<bsk:datetime(YYYY)>>/<<bsk:property(CurrentBasket)>>";
  // The second run must change nothing. The value of Other still looks like a template then, and
  // has to stay as it is.
  for (int run = 0; run < 2; ++run) {
    job.ParsingData();
    EXPECT_EQ(who->Value, "jdoe@Invoices");
    EXPECT_EQ(other->Value, "<<bsk:variable(Who)>>");
    EXPECT_EQ(job.DocumentName, "Doc_jdoe@Invoices_B-1");
    EXPECT_EQ(job.StoragePath, "2026/Invoices");
  }
  EXPECT_EQ(LogLines(".err"), QStringList());
}

// An index value typed by the operator or read from a barcode cannot move the output.
TEST_F(JobFixture, DocumentNameStaysInTheWorkFolder) {
  Headers::TDocVariable* client = AddVariable(job, "Client", "../../x");
  job.DocumentName = "<<bsk:variable(Client)>>";
  // The same value goes into a file name and into a server path, and only the file name has its
  // slashes replaced.
  job.StoragePath = "a/<<bsk:variable(Client)>>";
  AddPage(Kind::G4);
  job.Process();
  // "../../x" becomes ".._.._x", a plain name in the work folder.
  EXPECT_EQ(job.GeneratedFile, job.WorkFolder + ".._.._x.pdf");
  EXPECT_TRUE(QpdfChecks(job.GeneratedFile));
  // The replacement is made in the name only; the variable keeps what was entered.
  EXPECT_EQ(client->Value, "../../x");
  // The storage path is a path on the server, not a file name here.
  EXPECT_EQ(job.StoragePath, "a/../../x");
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({"logs", "pages", "scan"}));
}

TEST_F(JobFixture, LogRoutinesKeepLinesWhole) {
  // Four threads write 25 lines each to both logs, which makes 100 per file. Lines run together or
  // lost would change the counts below.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        ProcessingLogInfo(QStringLiteral("info %1.%2").arg(t).arg(i));
        ProcessingLogError(QStringLiteral("error %1.%2").arg(t).arg(i));
      }
    });
  for (auto& thread : threads) thread.join();
  const QStringList info = LogLines(".log"), errors = LogLines(".err");
  EXPECT_EQ(info.size(), 100);
  EXPECT_EQ(errors.size(), 100);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) {
      // The pattern ends at the end of the line, as "info 1.2" would otherwise also find "info
      // 1.20" to "info 1.24".
      EXPECT_EQ(info.filter(QRegularExpression(QStringLiteral("\\| info %1\\.%2$").arg(t).arg(i))).size(), 1);
      EXPECT_EQ(errors.filter(QRegularExpression(QStringLiteral("error %1\\.%2$").arg(t).arg(i))).size(), 1);
    }
}

// Jobs of several generators at once share nothing but the log.
TEST_F(JobFixture, JobsRunSideBySide) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  for (int n = 0; n < 3; ++n) {
    auto doc = std::make_unique<TScanDocument>();
    doc->DocumentName = QStringLiteral("doc%1").arg(n);
    doc->WorkFolder = root + QStringLiteral("scan/Document%1/").arg(n + 1);
    doc->OutputFormat = n == 1 ? ofTiff : ofPdf;
    // Pages are added before any thread starts, because AddPage changes the shared counter. Each
    // job has a rotation, so page files are rewritten side by side as well.
    AddPage(*doc, Kind::G4, 0, QString(), false, {90});
    AddPage(*doc, Kind::Colour);
    jobs.push_back(std::move(doc));
  }
  std::vector<std::thread> threads;
  // The list has its full size from the start, so each thread writes only its own element and no
  // lock is needed. Failures are compared after the threads have been joined.
  std::vector<QString> failures(jobs.size());
  // The index is captured by value because the loop changes it while the threads run; jobs and
  // failures outlive the threads through the join below.
  for (size_t n = 0; n < jobs.size(); ++n)
    threads.emplace_back([&, n] { failures[n] = Failure([&] { jobs[n]->Process(); }); });
  for (auto& thread : threads) thread.join();
  for (size_t n = 0; n < jobs.size(); ++n) {
    EXPECT_EQ(failures[n], "(no failure)");
    EXPECT_TRUE(QFileInfo::exists(jobs[n]->GeneratedFile));
  }
  EXPECT_TRUE(QpdfChecks(jobs[0]->GeneratedFile));
  // Only the job with index 1 writes TIFF, and both of its pages must be in the file.
  EXPECT_EQ(TiffPages(jobs[1]->GeneratedFile).size(), 2);
}

TEST_F(JobFixture, DriverRunsAJob) {
  const QString g4 = root + "g4.tif", colour = root + "colour.tif";
  MakePageFile(g4, Kind::G4, 400, 500);
  MakePageFile(colour, Kind::Colour, 400, 600);
  // The folder is given without a closing slash, and the driver must still put the file inside it.
  const QString work = root + "scan/Document0";
  QByteArray output;
  // The options in front of a page file belong to that page: g4 is turned by 90 + 180 = 270
  // degrees, and colour is a separator of kind 1. The name is a template that becomes "jdoe".
  ASSERT_EQ(TestSupport::Run(QP_OUTPUT_JOB,
                             {"--work", work, "--name", "<<bsk:property(UserLogin)>>", "--user", "jdoe",
                              "--format", "1", "--destination", "1", "--rotate", "90", "--rotate", "180", g4,
                              "--kind", "1", colour, "--data-folder", root + "data", "--log-folder", root + "logs"},
                             &output),
            0)
      << output.constData();
  // The whole output is compared, so the driver must print this line and nothing else.
  EXPECT_EQ(output, "GeneratedFile=" + (work + "/jdoe.tif").toUtf8() + "\n");
  const QList<TiffPage> written = TiffPages(work + "/jdoe.tif");
  // The separator is left out, which leaves the turned page: 400 x 500 becomes 500 x 400.
  ASSERT_EQ(written.size(), 1);
  EXPECT_EQ(QSize(written[0].width, written[0].height), QSize(500, 400));
  // A failed job: its message and exit code 1; a bad argument: exit code 2.
  EXPECT_EQ(TestSupport::Run(QP_OUTPUT_JOB, {"--work", work, "--format", "1", root + "missing.tif"}, &output), 1);
  EXPECT_TRUE(output.contains("does not exist")) << output.constData();
  // An option without its value and an unknown option both count as bad arguments.
  EXPECT_EQ(TestSupport::Run(QP_OUTPUT_JOB, {"--format"}, &output), 2);
  EXPECT_EQ(TestSupport::Run(QP_OUTPUT_JOB, {"--bogus", g4}, &output), 2);
}
