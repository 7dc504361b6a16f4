/*
 * Tests the free text routines and THVKStringList: mask matching, filtering for XML, splitting and
 * joining, and conversion of dates, booleans and numbers. Most tests are tables of input and
 * expected output, and none leaves state behind, so their order does not matter. The mask matcher
 * is checked three ways: by chosen cases, by a mask that defeats plain backtracking, and against a
 * simple recursive version over all short inputs. Failed conversions and bad limits are expected
 * as Exception, with the message checked as well.
 */
#include "foundation/Exception.h"
#include "foundation/HVKConversion.h"
#include "foundation/HVKStringList.h"
#include "foundation/HVKStrings.h"
#include "foundation/HVKUtils.h"

#include <gtest/gtest.h>
#include <cmath>

// A "*" that is the whole rest of the mask accepts anything, even nothing. A "*" with more mask
// behind it fails once the name is used up: "a**" matches "ab" but not "a", and "**" does not
// match the empty name. "*.*" needs a real dot.
TEST(HVKMatchesMask, Cases) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"readme", "*.*", false},
      {"readme", "*", true},
      {"", "*", true},
      {"", "**", false},
      {"", "*.*", false},
      {"a", "a**", false},
      {"ab", "a**", true},
      {"abc", "a*", true},
      {"Scan_0001.tif", "SCAN_????.TIF", true},
      {"Scan_001.tif", "SCAN_????.TIF", false},
      {"report.PDF", "*.pdf", true},
      {"report.pdf.bak", "*.pdf", false},
      {"a.b.c", "*.c", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abcd", "abc", false},
      {"abc", "abcd", false},
      {"\u00e9t\u00e9", "\u00c9T\u00c9", false},  // only A to Z fold
      {"x+y+z", "*+y+*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HVKMatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match)
        << c.name << " / " << c.mask;
}

// The name has no b, so a matcher that tries every way to share 250 letters among 60 stars would
// not end in reasonable time.
TEST(HVKMatchesMask, PathologicalMaskFinishes) {
  const QString name = QString(250, u'a');
  QString mask;
  for (int i = 0; i < 60; ++i) mask += QStringLiteral("*a");
  EXPECT_FALSE(HVKMatchesMask(name, mask + u'b'));
  // With the b added the same mask has to match, so giving up early is no way to pass.
  EXPECT_TRUE(HVKMatchesMask(name + u'b', mask + u'b'));
}

namespace {
// The plain left-to-right recursive rule, fine for short texts.
bool referenceMatch(const QString& name, qsizetype i, const QString& mask, qsizetype j) {
  // Has to come before the test for the end of the name, or "*" would fail on an empty rest.
  if (mask.mid(j) == u"*") return true;
  if (i == name.size()) return j == mask.size();
  if (j == mask.size()) return false;
  // The star either takes nothing and the mask moves on, or takes one character and stays. This
  // branching grows exponentially, hence the short inputs.
  if (mask[j] == u'*') return referenceMatch(name, i, mask, j + 1) || referenceMatch(name, i + 1, mask, j);
  if (mask[j] == u'?') return referenceMatch(name, i + 1, mask, j + 1);
  return SameText(name.mid(i, 1), mask.mid(j, 1)) && referenceMatch(name, i + 1, mask, j + 1);
}
}  // namespace

TEST(HVKMatchesMask, AgreesWithTheRecursiveRule) {
  // Every name up to 4 characters over "aB." against every mask up to 4 over "Ab.*?".
  auto all = [](const QString& alphabet, int maxLength) {
    // The list is its own work queue: each text shorter than maxLength appends its one-letter
    // extensions behind it, and the loop reaches them later because the size is read again on each
    // round.
    QStringList out{QString()};
    for (qsizetype k = 0; k < out.size(); ++k)
      if (out[k].size() < maxLength)
        for (QChar c : alphabet) out.append(out[k] + c);
    return out;
  };
  const QStringList names = all("aB.", 4);
  const QStringList masks = all("Ab.*?", 4);
  int checked = 0;
  for (const QString& mask : masks)
    for (const QString& name : names) {
      ASSERT_EQ(HVKMatchesMask(name, mask), referenceMatch(name, 0, mask, 0))
          << name.toStdString() << " / " << mask.toStdString();
      ++checked;
    }
  // There are 1+3+9+27+81 = 121 names and 1+5+25+125+625 = 781 masks, so 94501 pairs. The bound
  // catches a generator that yields too little.
  EXPECT_GT(checked, 30000);
}

// The values FFFD, E000 and D7FF lie right beside excluded ranges and have to stay. After a lone
// high half only that half is dropped, not the letter behind it, and a high half at the end has no
// partner to look at.
TEST(HVKRemoveInvalidXMLChars, KeepsPairsDropsLoneHalvesAndControls) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
  QString in = QStringLiteral("a\tb\nc\rd");
  in += QChar(0x01);
  in += QChar(0x1F);
  in += emoji;
  in += QChar(0xD800);  // lone high half before a plain letter
  in += u'e';
  in += QChar(0xDC00);  // lone low half
  in += QChar(0xFFFE);
  in += QChar(0xFFFF);
  in += QChar(0xFFFD);
  in += QChar(0xE000);
  in += QChar(0xD7FF);
  in += QChar(0xD801);  // high half at the very end

  QString want = QStringLiteral("a\tb\nc\rd") + emoji + u'e';
  want += QChar(0xFFFD);
  want += QChar(0xE000);
  want += QChar(0xD7FF);
  EXPECT_EQ(HVKRemoveInvalidXMLChars(in), want);
  EXPECT_EQ(HVKRemoveInvalidXMLChars(QString()), QString());
}

// Fields count from 0. A negative or too large index gives "", which cannot be told from a field
// that is really empty, such as the last one of "A::B::". An empty separator makes the whole text
// field 0.
TEST(HVKExtractField, Fields) {
  EXPECT_EQ(HVKExtractField("A,B,C", ",", 0), "A");
  EXPECT_EQ(HVKExtractField("A,B,C", ",", 2), "C");
  EXPECT_EQ(HVKExtractField("A,B,C", ",", 3), "");
  EXPECT_EQ(HVKExtractField("A,B,C", ",", -1), "");
  EXPECT_EQ(HVKExtractField("A::B::", "::", 1), "B");
  EXPECT_EQ(HVKExtractField("A::B::", "::", 2), "");
  EXPECT_EQ(HVKExtractField("whole", ";", 0), "whole");
  EXPECT_EQ(HVKExtractField("whole", ";", 1), "");
  EXPECT_EQ(HVKExtractField("a,b", "", 0), "a,b");
  EXPECT_EQ(HVKExtractField("a,b", "", 1), "");
}

TEST(SameText, AsciiOnly) {
  EXPECT_TRUE(SameText("Scan_0001.TIF", "scan_0001.tif"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_FALSE(SameText(QString::fromUtf8("\u00e9"), QString::fromUtf8("\u00c9")));
  EXPECT_FALSE(SameText("[", "{"));  // 0x5B and 0x7B differ by 32 but are not letters
  EXPECT_TRUE(SameText("", ""));
}

TEST(THVKStringList, Split) {
  THVKStringList list{"kept"};
  // Split adds to the list and does not clear it. The separator at the end yields one more, empty,
  // entry.
  list.Split("a,b,", ",", false);
  EXPECT_EQ(list, QStringList({"kept", "a", "b", ""}));

  THVKStringList empty;
  // The last argument decides what an empty text gives: no entry with false, one empty entry with
  // true.
  empty.Split("", ",", false);
  EXPECT_TRUE(empty.isEmpty());
  empty.Split("", ",", true);
  EXPECT_EQ(empty, QStringList({""}));

  THVKStringList multi;
  multi.Split("x<>y<><>z", "<>", false);
  EXPECT_EQ(multi, QStringList({"x", "y", "", "z"}));

  THVKStringList noSeparator;
  // With an empty separator there is nothing to cut at, so the text stays whole.
  noSeparator.Split("a,b", "", false);
  EXPECT_EQ(noSeparator, QStringList({"a,b"}));

  EXPECT_EQ(multi.Join("|"), "x|y||z");
  EXPECT_EQ(THVKStringList().Join("|"), "");
}

// Quotes may open in the middle of a word and are removed, so ab"c d"e is one entry. A doubled
// quote inside quotes stands for one quote, and an unclosed quote runs to the end. Entries that
// are empty or all blanks are dropped, even a quoted empty one, but " d " keeps its blanks.
TEST(THVKStringList, SplitQuoted) {
  struct Case {
    QString text;
    QChar separator;
    QStringList want;
  } cases[] = {
      {R"("/opt/My Browser/run" -new "two words")", u' ', {"/opt/My Browser/run", "-new", "two words"}},
      {R"(a;"b;c";;  ; d )", u';', {"a", "b;c", " d "}},
      {R"("say ""hi""",x)", u',', {R"(say "hi")", "x"}},
      {R"(ab"c d"e)", u' ', {"abc de"}},
      {R"("" , ,)", u',', {}},
      {R"("open to the end)", u' ', {"open to the end"}},
  };
  for (const Case& c : cases) {
    THVKStringList list;
    list.SplitQuoted(c.text, c.separator);
    EXPECT_EQ(list, c.want) << c.text.toStdString();
  }
}

TEST(HVKDateTimeToStr, Kinds) {
  // One-digit parts, so that a missing leading zero shows in each of the formats.
  const QDateTime moment(QDate(2024, 3, 5), QTime(7, 8, 9));
  const char* want[] = {"2024-03-05", "2024-03-05 07:08:09", "07:08:09", "07:08", "2024-03-05 07:08",
                        "20240305-070809"};
  for (int kind = 0; kind < 6; ++kind) EXPECT_EQ(HVKDateTimeToStr(kind, moment), want[kind]) << kind;
  // Kinds run from 0 to 5; others give empty text and raise nothing.
  EXPECT_EQ(HVKDateTimeToStr(6, moment), "");
  EXPECT_EQ(HVKDateTimeToStr(-1, moment), "");
  EXPECT_EQ(HVKDateTimeToStr(1, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))), "2024-12-31 23:59:59");
}

// Blanks around the word and its case are ignored, but only these four words are true. Unlike in
// SkinTextToBool, a number other than 1 is false.
TEST(HVKConversion, Booleans) {
  for (const char* t : {"1", " Yes ", "OUI", "true", "\tTrue\n"}) EXPECT_TRUE(HVKStrToBool(t)) << t;
  for (const char* t : {"", "2", "0", "no", "y", "truee"}) EXPECT_FALSE(HVKStrToBool(t)) << t;
  EXPECT_EQ(HVKBoolToStr(true), "true");
  EXPECT_EQ(HVKBoolToStr(false), "false");
}

// Comma and point both work as the decimal sign, but there are no thousands separators, so
// "1.000,5" fails. The whole text has to be a number, and a value too large for a double, such as
// 1e999, raises instead of becoming infinite.
TEST(HVKStrToFloat, NumbersAndFailures) {
  struct Case {
    const char* text;
    double value;
  } good[] = {{"3,5", 3.5}, {"3.5", 3.5}, {"-0,25", -0.25}, {"+7", 7}, {" 12 ", 12}, {".5", 0.5},
              {"5.", 5}, {"1e3", 1000}, {"2,5E-1", 0.25}};
  for (const Case& c : good) EXPECT_DOUBLE_EQ(HVKStrToFloat(c.text), c.value) << c.text;
  for (const char* bad : {"", "abc", "1.000,5", "1 000", "inf", "nan", "0x10", "1e", "-", "1e999", "3.5kg"})
    EXPECT_THROW(HVKStrToFloat(bad), Exception) << bad;
  try {
    HVKStrToFloat("abc");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

// Values outside are moved to the nearer limit, and equal limits are allowed. Limits in the wrong
// order raise, with both numbers in the message.
TEST(HVKEnsureRange, ClampsAndChecksLimits) {
  EXPECT_EQ(HVKEnsureRange(400, 0, 365), 365);
  EXPECT_EQ(HVKEnsureRange(-1, 0, 365), 0);
  EXPECT_EQ(HVKEnsureRange(7, 7, 7), 7);
  EXPECT_EQ(HVKEnsureRange(100, 0, 365), 100);
  try {
    HVKEnsureRange(5, 10, 1);
    FAIL() << "no failure raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The minimal limit (10) must be lower than the maximal limit (1)");
  }
}
