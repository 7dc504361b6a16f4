// The file writer and the cross-reference: layout of what we write, loading what we and
// qpdf write, and files made to hurt the reader.
#include "PdfTestSupport.h"

#include "foundation/Exception.h"
#include "output/pdf/PDWriter.h"
#include "output/pdf/PdfDocument.h"
#include "output/pdf/SimplePDF.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>

using namespace PdfTest;

namespace {

// Checks the bytes PdfDocument writes and how it reads its own files, those of qpdf and hand-made
// ones, some of them broken. Save collects a document in memory, and WriteFile puts bytes on disk
// for the outside tools. HandFile notes the offset of each object as it is added, so that Table
// can write a matching cross-reference; the objects must therefore all be added first.
// ThreeObjects is the sound one-page file from which many of the reader cases are derived by small
// changes.
QByteArray Save(PdfDocument& doc, bool incremental = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  doc.SaveToDevice(&buffer, incremental);
  return bytes;
}

QString WriteFile(const QString& name, const QByteArray& bytes) {
  QString path = TempDir() + QLatin1Char('/') + name;
  TestSupport::WriteAll(path, bytes);
  return path;
}

// A file written by hand: objects in order, a table or stream appended by the caller.
struct HandFile {
  QByteArray text = "%PDF-1.5\n";
  // The index is the object number. Slot 0 stands for the free entry that heads each table, so the
  // first object added gets number 1.
  std::vector<qint64> offsets{0};
  void Object(const QByteArray& body) {
    int n = int(offsets.size());
    // Noted before the text grows, so it points at the object number: the header is 9 bytes long,
    // which puts object 1 at offset 9.
    offsets.push_back(text.size());
    text += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  // Works on a copy, so the object text stays free of tables and can be used again. The trailer
  // names object 1 as the root, so the catalog must be added first.
  QByteArray Table(const QByteArray& trailerExtra) {
    QByteArray t = text;
    qint64 at = t.size();
    // A table entry is exactly 20 bytes, which is why a blank stands before the line feed.
    t += "xref\n0 " + QByteArray::number(qsizetype(offsets.size())) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets.size(); ++i)
      t += QByteArray::number(offsets[i]).rightJustified(10, '0') + " 00000 n \n";
    t += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size())) + " /Root 1 0 R " + trailerExtra +
         " >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    return t;
  }
};

// The references between the objects rely on the order of these calls, since numbers are given out
// by position.
HandFile ThreeObjects() {
  HandFile f;
  f.Object("<< /Type /Catalog /Pages 2 0 R >>");
  f.Object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
  return f;
}

}  // namespace

TEST(PdfFile, TemplateIsAValidFileWhoseOffsetsMatch) {
  QByteArray text = TPDFSimple::TemplateText();
  EXPECT_TRUE(text.startsWith("%PDF-1.4\r\n3 0 obj\r\n"));
  EXPECT_TRUE(text.endsWith("%%EOF"));
  EXPECT_TRUE(text.contains("(--------- Quillpage v1.0)"));
  // Object 3 first, at offset 10, and 2, 1, 4 in the order the table promises.
  EXPECT_TRUE(text.contains("0000000010 00000 n\r\n"));
  // The template has a blank after "startxref", and OffsetFault is given a line break instead. The
  // extra byte lies behind the table, so no offset moves. As this alters text, the template is
  // fetched afresh below.
  EXPECT_EQ(OffsetFault(text.replace("startxref ", "startxref\r\n")), QString());
  QString file = WriteFile("template.pdf", TPDFSimple::TemplateText());
  EXPECT_TRUE(QpdfChecks(file));
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  EXPECT_EQ(doc.PageCount(), 1);
}

TEST(PdfFile, FullSaveLayout) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  // The number is the place the new page will have; 2 puts it behind the template's only page.
  doc.InsertBlankPage(2, 300, 400.5);
  QByteArray pdf = Save(doc);
  // Header line, then the comment line of high bytes.
  EXPECT_TRUE(pdf.startsWith(QByteArray("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n")));
  // "startxref" also ends in "xref", but the number after it does not begin with "0 ", so the
  // search finds the table itself.
  EXPECT_TRUE(pdf.endsWith("startxref\r\n" + QByteArray::number(pdf.lastIndexOf("xref\r\n0 ")) + "\r\n%%EOF"));
  // Five objects: catalog, page tree, two pages, information.
  EXPECT_TRUE(pdf.contains("xref\r\n0 6\r\n0000000000 65535 f\r\n"));
  // /Size counts the free entry 0 too, so five objects give 6.
  EXPECT_TRUE(pdf.contains("trailer\r\n<</Size 6 /Root 1 0 R /Info 5 0 R >>"));
  EXPECT_EQ(OffsetFault(pdf), QString());
  // Children come before the catalog that refers to them.
  EXPECT_GT(pdf.indexOf("1 0 obj"), pdf.indexOf("2 0 obj"));
  EXPECT_GT(pdf.indexOf("2 0 obj"), pdf.indexOf("3 0 obj"));
  EXPECT_TRUE(pdf.contains("/MediaBox [0 0 300 400.5]"));
  QString file = WriteFile("full.pdf", pdf);
  EXPECT_TRUE(QpdfChecks(file));
  EXPECT_EQ(PdfInfo(file, "Pages"), "2");
}

TEST(PdfFile, LoadsWhatQpdfWritesWithObjectStreams) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  // Each page goes in front of the others, so the widths run 104, 103, 102, 101, 100 and then the
  // template's page. That is why six pages and a first width of 104 are expected below.
  for (int i = 0; i < 5; ++i) doc.InsertBlankPage(1, 100 + i, 200);
  QString ours = WriteFile("ours.pdf", Save(doc));
  // "generate" packs objects into object streams, while "preserve" leaves our file without them,
  // so both forms of cross-reference are read.
  for (const char* mode : {"generate", "preserve"}) {
    SCOPED_TRACE(mode);
    QString theirs = TempDir() + "/qpdf-" + mode + ".pdf";
    ASSERT_EQ(Peer("qpdf", {"--object-streams=" + QString::fromLatin1(mode), ours, theirs}), 0);
    PdfDocument loaded;
    loaded.LoadFromFile(theirs);
    ASSERT_EQ(loaded.PageCount(), 6);
    EXPECT_EQ(loaded.PageBox(loaded.Page(1)).Width(), 104);
    // Saved again by us, it reads back in qpdf.
    QString again = WriteFile(QStringLiteral("again-%1.pdf").arg(mode), Save(loaded));
    EXPECT_TRUE(QpdfChecks(again));
    EXPECT_EQ(PdfInfo(again, "Pages"), "6");
  }
}

TEST(PdfFile, ReaderCases) {
  // A cross-reference stream whose type width is 0: every entry is in use.
  HandFile f = ThreeObjects();
  QByteArray rows;
  for (int i = 1; i <= 3; ++i) {
    // Two bytes per row, high byte first, as the middle width in /W says; the offsets must stay
    // below 65536.
    rows += char(f.offsets[size_t(i)] >> 8);
    rows += char(f.offsets[size_t(i)] & 0xFF);
  }
  qint64 at = f.text.size();
  // /Index [1 3] covers objects 1 to 3 only. The stream itself is object 4 and has no row, yet
  // /Size must be 5 to take in its number.
  QByteArray stream = f.text + "4 0 obj\n<< /Type /XRef /Size 5 /W [0 2 0] /Index [1 3] /Root 1 0 R /Length " +
                      QByteArray::number(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
                      QByteArray::number(at) + "\n%%EOF\n";
  PdfDocument doc;
  doc.LoadFromBytes(stream);
  EXPECT_EQ(doc.PageCount(), 1);

  // "startxref" far from the end is found by the whole-file search.
  QByteArray padded = ThreeObjects().Table("") + QByteArray(3000, ' ') + "\n";
  doc.LoadFromBytes(padded);
  EXPECT_EQ(doc.PageCount(), 1);

  // Junk before the header moves every offset.
  doc.LoadFromBytes("garbage line\n" + ThreeObjects().Table(""));
  // The added line is 13 bytes long, so object 1, listed at 9, really begins at 22.
  EXPECT_EQ(doc.PageCount(), 1);

  // After an incremental update the last "startxref" gives the newest revision.
  PdfDocument base;
  base.LoadFromBytes(TPDFSimple::TemplateText());
  base.InsertBlankPage(1, 50, 50);
  PdfDocument second;
  second.LoadFromBytes(Save(base));
  second.InsertBlankPage(1, 60, 60);
  QByteArray updated = Save(second, true);
  // One "startxref" is from the first save and one from the update, which shows that the older
  // revision was kept and the new one appended.
  EXPECT_EQ(updated.count("startxref"), 2);
  QString file = WriteFile("incremental.pdf", updated);
  EXPECT_TRUE(QpdfChecks(file));
  doc.LoadFromBytes(updated);
  EXPECT_EQ(doc.PageCount(), 3);
  // The page 60 wide exists only in the newest revision; the older table would give two pages and
  // a width of 50.
  EXPECT_EQ(doc.PageBox(doc.Page(1)).Width(), 60);
}

TEST(PdfFile, HostileFilesFailAtOnce) {
  HandFile f = ThreeObjects();
  QByteArray good = f.Table("");
  // The first match is the table keyword, because "startxref" comes after it.
  qint64 table = good.indexOf("xref\n");
  struct Case {
    const char* name;
    QByteArray bytes;
    bool loads;
  };
  QByteArray cycle = good;
  // /Prev points back at the table it belongs to. The reader has to notice the repeat and stop,
  // and the file still loads.
  cycle.replace("/Root 1 0 R ", "/Root 1 0 R /Prev " + QByteArray::number(table) + ' ');
  // Promises two billion rows of 7 bytes and holds none, so the load has to fail without working
  // through the claimed size.
  QByteArray huge = f.text + "4 0 obj\n<< /Type /XRef /Size 2000000000 /W [1 4 2] /Root 1 0 R /Length 0 >>\nstream\n\nendstream\nendobj\nstartxref\n" +
                    QByteArray::number(f.text.size()) + "\n%%EOF";
  QByteArray hugeCount = good;
  hugeCount.replace("xref\n0 4", "xref\n0 400000000");
  QByteArray negativeCount = good;
  negativeCount.replace("xref\n0 4", "xref\n0 -4");
  // Object 3 sits in object stream 2, whose /N is negative.
  HandFile o;
  o.Object("<< /Type /Catalog /Pages 3 0 R >>");
  // /First 4 skips the pair "3 0 ", and the 5 bytes of "<< >>" after it make up the length of 9.
  o.Object("<< /Type /ObjStm /N -5 /First 4 /Length 9 >>\nstream\n3 0 << >>\nendstream");
  qint64 xrefAt = o.text.size();
  QByteArray rows;
  // One row for /W [1 2 1]: type, a two-byte field with the high byte first, and a last byte. Five
  // rows of 4 bytes give the /Length of 20.
  auto row = [&](int type, int field2, int field3) {
    rows += char(type);
    rows += char(field2 >> 8);
    rows += char(field2 & 0xFF);
    rows += char(field3);
  };
  row(0, 0, 0);
  row(1, int(o.offsets[1]), 0);
  row(1, int(o.offsets[2]), 0);
  // Type 2 means a compressed object: object 3 is the first one (index 0) inside object stream 2.
  row(2, 2, 0);
  row(1, int(xrefAt), 0);
  QByteArray objstm = o.text + "4 0 obj\n<< /Type /XRef /Size 5 /W [1 2 1] /Root 1 0 R /Length 20 >>\nstream\n" + rows +
                      "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF";
  Case cases[] = {
      {"prev cycle", cycle, true},
      {"huge size", huge, false},
      {"huge count", hugeCount, false},
      {"negative count", negativeCount, false},
      {"empty", QByteArray(), false},
      {"no startxref", f.text, false},
      {"startxref beyond the end", f.text + "startxref\n99999999\n%%EOF", false},
      {"negative /N", objstm, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QElapsedTimer timer;
    timer.start();
    PdfDocument doc;
    bool loaded = true;
    try {
      doc.LoadFromBytes(c.bytes);
      // Inside the try block so that a failure while finding the pages counts like one during
      // loading.
      doc.PageCount();
    } catch (const Exception&) {
      loaded = false;
    }
    EXPECT_EQ(loaded, c.loads);
    // The limit holds for each file by itself and catches a reader that loops over a claimed
    // count.
    EXPECT_LT(timer.elapsed(), 5000);
  }
}

TEST(PdfFile, SavingAnEncryptedFileIsRefused) {
  // An /Encrypt entry in the trailer is enough to mark the file. PDF encryption covers strings and
  // streams, not the page tree, so the page can still be counted.
  QByteArray bytes = ThreeObjects().Table("/Encrypt << /Filter /Standard /V 1 /R 2 >>");
  PdfDocument doc;
  doc.LoadFromBytes(bytes);
  EXPECT_TRUE(doc.Encrypted());
  EXPECT_EQ(doc.PageCount(), 1);
  for (auto action : {0, 1, 2}) {
    try {
      if (action == 0) Save(doc);
      if (action == 1) doc.InsertBlankPage(1, 10, 10);
      if (action == 2) doc.DeletePages("1");
      // Reached only if the chosen action did not throw; saving, inserting and deleting must all
      // fail with the same message.
      ADD_FAILURE() << "no failure for action " << action;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Can't do this on an encrypted document.");
    }
  }
}

TEST(PdfFile, NumbersNeverUseExponents) {
  struct {
    double value;
    const char* text;
  } cases[] = {{100, "100"}, {12.5, "12.5"}, {0.1 + 0.2, "0.3"}, {-0.0, "0"}, {1e-7, "0.0000001"},
               {1e20, "100000000000000000000"}, {841.92, "841.92"}, {-3.25, "-3.25"}, {1e-300, "0"}};
  // PDF syntax has no exponent form, so 1e20 is written with all its digits. The sum 0.1 + 0.2 is
  // slightly above 0.3 as a double and must not show its tail, and minus zero loses its sign.
  for (auto& c : cases) EXPECT_EQ(PdfFormat::Real(c.value), QByteArray(c.text)) << c.value;
  EXPECT_EQ(PdfFormat::Fixed(595, 3), "595.000");
  // Rounded to three places this is zero, and the sign must go as well: "0.000", not "-0.000".
  EXPECT_EQ(PdfFormat::Fixed(-0.0001, 3), "0.000");
  EXPECT_EQ(PdfFormat::Fixed(1.0, 4), "1.0000");
}
