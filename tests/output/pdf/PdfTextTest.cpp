// Text written onto pages: pdftotext reads it back, pdffonts sees the embedded TrueType
// font, and the operator lines have their exact form whatever the locale.
#include "PdfTestSupport.h"

#include "foundation/Exception.h"
#include "output/pdf/PDContentStream.h"
#include "output/pdf/SimplePDF.h"
#include "output/pdf/TrueTypeFont.h"

#include <QBuffer>
#include <QFont>
#include <QRegularExpression>
#include <clocale>

using namespace PdfTest;

namespace {

// Text is drawn through TgtPDContentStream onto page 1 of the template document, and the tests
// check either the operator bytes or the saved file as outside programs read it. Write is the
// common path: it loads the template, lets a body draw into a stream, attaches that stream as the
// page's Contents, and saves when given a name. FontFiles leaves documents aside and tests
// TrueTypeFont directly. kText mixes a non-ASCII letter, parentheses, a backslash, a tab and three
// kinds of line ending, so one string exercises escaping, tab expansion and line splitting.
const QString kText = QStringLiteral("H\u00E9llo (W)\tx\\y\r\ntwo\nthree\rfour");

QFont DejaVu(bool underline = false, bool strikeOut = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(12);
  font.setUnderline(underline);
  font.setStrikeOut(strikeOut);
  return font;
}

// A document of the template's page with one content stream written by body; gives the
// stream's text and the font's resource name on the page.
struct Written {
  QByteArray Content;
  // First entry of the page's Font resources; empty when the page has none.
  QByteArray FontName;
  QString File;
};

// name empty: the document is not saved.
Written Write(const QString& name, const std::function<void(TgtPDContentStream&)>& body, int rotate = 0) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  PdfObject* page = doc.Page(1);
  // Set before the writer is made, because the rotated case expects its matrix lines ahead of the
  // first text operator.
  if (rotate) page->Set("Rotate", PdfObject::Integer(rotate));
  auto content = PdfObject::Stream();
  // The writer gets the address of the stream's own buffer, so what the body draws can be read
  // from content right after the call, without saving.
  TgtPDContentStream writer(&doc, &content->Data(), page);
  body(writer);
  Written w;
  w.Content = content->Data();
  page->Set("Contents", doc.AddObject(content));
  PdfObject* fonts = doc.ResourceDictionary(page, "Font");
  if (!fonts->Entries().empty()) w.FontName = fonts->Entries().front().first;
  if (name.isEmpty()) return w;
  w.File = TempDir() + QLatin1Char('/') + name;
  doc.SaveToFile(w.File);
  return w;
}

}  // namespace

TEST(PdfText, ExtractedWithItsFontEmbedded) {
  Written w = Write("text.pdf", [](TgtPDContentStream& c) { c.TextOut(kText, DejaVu(), 0, false, 72, 700); });
  EXPECT_TRUE(QpdfChecks(w.File));
  QByteArray text;
  ASSERT_EQ(Peer("pdftotext", {"-layout", w.File, "-"}, &text), 0);
  QStringList lines;
  // The -layout option pads text to imitate the page, so blank lines are dropped and runs of
  // spaces collapsed. The tab's eight blanks therefore show as one here and are checked in the raw
  // content below.
  for (const QString& l : QString::fromUtf8(text).split('\n'))
    if (!l.trimmed().isEmpty()) lines << l.simplified();
  EXPECT_EQ(lines, QStringList({QStringLiteral("H\u00E9llo (W) x\\y"), "two", "three", "four"}));
  // The tab as eight blanks, and the escapes.
  EXPECT_TRUE(w.Content.contains("(H\xE9llo \\(W\\)        x\\\\y) Tj\r\n")) << w.Content.constData();
  // One text block for each line. The pair \r\n must count as a single break, or there would be
  // five.
  EXPECT_EQ(w.Content.count("BT\r\n"), 4);
  QByteArray fonts;
  ASSERT_EQ(Peer("pdffonts", {w.File}, &fonts), 0);
  // Rows 0 and 1 are the heading and the dashes, so the first font is row 2. If no font is listed,
  // value(2) gives an empty row and the size check reports it.
  QList<QByteArray> row = fonts.split('\n').value(2).simplified().split(' ');
  // name, type, encoding, emb, sub, uni, object, generation
  ASSERT_GE(row.size(), 7) << fonts.constData();
  EXPECT_EQ(row[0], "DejaVuSans");
  EXPECT_EQ(row[1], "TrueType");
  EXPECT_EQ(row[2], "WinAnsi");
  EXPECT_EQ(row[3], "yes");
  // One font object, however many times the text is written.
  Written twice = Write("twice.pdf", [](TgtPDContentStream& c) {
    c.TextOut("one", DejaVu(), 0, false, 72, 700);
    c.TextOut("two", DejaVu(), 0, false, 72, 600);
  });
  EXPECT_EQ(TestSupport::ReadAll(twice.File).count("/Type /FontDescriptor"), 1);
  EXPECT_EQ(TestSupport::ReadAll(twice.File).count("/Subtype /TrueType"), 1);
}

TEST(PdfText, OperatorLines) {
  // German uses a decimal comma, so number formatting that followed the C locale would write 700,5
  // and break the operators.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (scripts/install-deps)";
  Written w = Write(QString(), [](TgtPDContentStream& c) { c.TextOut(kText, DejaVu(), 0, false, 72, 700.5); });
  // The locale is process-wide. It is put back before any further check, since a failing ASSERT
  // would return and leave it set for later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(w.FontName.startsWith("PPFnt")) << w.FontName.constData();
  QByteArray first = "0.0000 0.0000 0.0000 rg\r\nBT\r\n0.00000000 Tc\r\n0 Tw 100 Tz\r\n12 TL\r\n/" + w.FontName +
                     " 12 Tf\r\n72 700.5 Td\r\n(H\xE9llo \\(W\\)        x\\\\y) Tj\r\nET\r\n";
  EXPECT_TRUE(w.Content.startsWith(first)) << w.Content.constData();
  // Each line steps down by the 12 point leading: 700.5 - 12 = 688.5 for the second, 700.5 - 3 x
  // 12 = 664.5 for the fourth.
  EXPECT_TRUE(w.Content.contains("72 688.5 Td\r\n(two) Tj\r\n"));
  EXPECT_TRUE(w.Content.contains("72 664.5 Td\r\n(four) Tj\r\n"));

  struct Case {
    const char* name;
    std::function<void(TgtPDContentStream&)> body;
    int rotate;
    const char* expected;  // a regular expression the content must match
  };
  // The Tm line for 90 degrees is cos, sin, -sin, cos and the origin, hence 0 1 -1 0 100 200.
  // Outside WinAnsi, the emoji gives one question mark although it takes two UTF-16 units, while
  // the euro sign has a code, 0x80.
  const Case cases[] = {
      {"angle 90", [](TgtPDContentStream& c) { c.TextOut("up", DejaVu(), 90, false, 100, 200); }, 0,
       "BT\r\n.*\r\n0\\.000 1\\.000 -1\\.000 0\\.000 100\\.000 200\\.000 Tm\r\n\\(up\\) Tj\r\nET\r\n"},
      {"underline",
       [](TgtPDContentStream& c) {
         // The colour must reach the underline too: rg fills the glyphs, RG strokes the line.
         c.SetTextColor(255, 0, 0);
         c.TextOut("under", DejaVu(true), 0, false, 10, 20);
       },
       0,
       "^1\\.0000 0\\.0000 0\\.0000 rg\r\n.*ET\r\n1\\.0000 0\\.0000 0\\.0000 RG\r\n[0-9.]+ w\r\n10 [0-9.]+ m\r\n[0-9.]+ "
       "[0-9.]+ l\r\nS\r\n$"},
      {"strike-out", [](TgtPDContentStream& c) { c.TextOut("x", DejaVu(false, true), 0, false, 0, 0); }, 0,
       "ET\r\n0\\.0000 0\\.0000 0\\.0000 RG\r\n[0-9.]+ w\r\n0 [0-9.]+ m\r\n[0-9.]+ [0-9.]+ l\r\nS\r\n$"},
      {"outside WinAnsi", [](TgtPDContentStream& c) { c.TextOut(QStringLiteral("\u03A9\u20AC\U0001F600"), DejaVu(), 0, false, 0, 0); },
       0, "\\(\\?\x80\\?\\) Tj"},
      {"one by one",
       [](TgtPDContentStream& c) {
         // The step from A to V is the glyph's width plus this spacing: 684 x 12 / 1000 + 0.5 =
         // 8.708.
         c.SetCharacterSpacing(0.5);
         c.TextOut("AV", DejaVu(), 0, true, 10, 10);
       },
       0, "0\\.50000000 Tc\r\n.*10 10 Td\r\n\\(A\\) Tj\r\n8\\.708 0 Td\r\n\\(V\\) Tj\r\nET"},
      {"rotated page", [](TgtPDContentStream& c) { c.TextOut("r", DejaVu(), 0, false, 10, 10); }, 90,
       "^1 0 0 1 595\\.0000 0\\.0000 cm\r\n0\\.000 1\\.000 -1\\.000 0\\.000 0 0 cm\r\n0\\.0000 0\\.0000 0\\.0000 rg\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written out = Write(QString(), c.body, c.rotate);
    // The dot must match line ends, as the patterns span several operator lines. Latin-1 turns
    // each byte into one character, so 0x80 in the pattern meets 0x80 in the content.
    QRegularExpression re(QString::fromLatin1(c.expected), QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(re.match(QString::fromLatin1(out.Content)).hasMatch()) << out.Content.constData();
  }
}

TEST(PdfText, FontFiles) {
  auto font = TrueTypeFont::Find("DejaVu Sans", false, false);
  EXPECT_TRUE(font->FileName().endsWith("DejaVuSans.ttf")) << font->FileName().toStdString();
  EXPECT_EQ(font->PostScriptName(), "DejaVuSans");
  // Widths are in thousandths of the font size, as a PDF font's Widths array wants them.
  EXPECT_EQ(font->Width(' '), 318);
  EXPECT_EQ(font->Width('A'), 684);
  EXPECT_GT(font->CapHeight(), 600);
  // Positions count upwards from the baseline: the underline lies below it, the strike-out above.
  EXPECT_LT(font->UnderlinePosition(), 0);
  EXPECT_GT(font->StrikeoutPosition(), 0);
  EXPECT_EQ(TrueTypeFont::Find("DejaVu Sans", true, false)->PostScriptName(), "DejaVuSans-Bold");

  QByteArray whole = TestSupport::ReadAll(font->FileName());
  QString truncated = TempDir() + "/truncated.ttf";
  // The first half keeps the table directory, whose entries now point past the end of the file.
  TestSupport::WriteAll(truncated, whole.left(whole.size() / 2));
  EXPECT_EQ(Message([&] { TrueTypeFont::LoadFile(truncated, "DejaVu Sans"); }),
            QStringLiteral("The font \"DejaVu Sans\" (%1) is damaged (a table lies beyond its end)").arg(truncated));
  QString collection = TempDir() + "/collection.ttc";
  // Only zero bytes follow the tag, so the tag alone must lead to the message; the same goes for
  // OTTO below.
  TestSupport::WriteAll(collection, "ttcf" + QByteArray(100, '\0'));
  EXPECT_TRUE(Message([&] { TrueTypeFont::LoadFile(collection, "X"); }).contains("font collection"));
  QString cff = TempDir() + "/cff.otf";
  TestSupport::WriteAll(cff, "OTTO" + QByteArray(100, '\0'));
  EXPECT_TRUE(Message([&] { TrueTypeFont::LoadFile(cff, "X"); }).contains("CFF outlines"));

  EXPECT_EQ(TrueTypeFont::WinAnsiCode(U'\u20AC'), 0x80);
  EXPECT_EQ(TrueTypeFont::WinAnsiCode(U'\u0178'), 0x9F);
  EXPECT_EQ(TrueTypeFont::WinAnsiCode(U'\u00FF'), 0xFF);
  // Characters without a code fall back to a question mark.
  EXPECT_EQ(TrueTypeFont::WinAnsiCode(U'\x7F'), '?');
  EXPECT_EQ(TrueTypeFont::WinAnsiCode(U'\u0100'), '?');
  // Five of these 32 codes have no character in Windows-1252, and WinAnsiChar gives 0 for them.
  int mapped = 0;
  for (int code = 0x80; code <= 0x9F; ++code) mapped += TrueTypeFont::WinAnsiChar(uint8_t(code)) != 0;
  EXPECT_EQ(mapped, 27);
}
