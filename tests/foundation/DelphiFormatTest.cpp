/*
 * Runs Format over two tables of formats and argument lists. The first compares the text it
 * returns, the second the exact message of the Exception it must raise when an argument is absent,
 * has the wrong type, or the directive cannot be read.
 */
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

TEST(DelphiFormat, Directives) {
  const struct {
    QString format;
    // Each list only views an array that lives as long as this local table, so rows must not be
    // copied out of the test.
    std::initializer_list<TVarRec> args;
    QString expected;
  } cases[] = {
      {"T1573 %d of %d", {4, 9}, "T1573 4 of 9"},
      {"Scan_%.4d.bmp", {7}, "Scan_0007.bmp"},
      {"%4.4d", {12}, "0012"},
      {"%.4d", {-12}, "-0012"},
      {"(%d)", {99999}, "(99999)"},
      {"%s has %d pages", {"doc", 3}, "doc has 3 pages"},
      {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
      {"%.2s", {"abcdef"}, "ab"},
      {"100%%", {}, "100%"},
      {"%x", {255}, "FF"},
      {"%u", {-1}, "4294967295"},
      {"%.1f MB", {2.25}, "2.3 MB"},
      {"%f", {1}, "1.00"},
      {"%n", {1234567.5}, "1,234,567.50"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%*d", {4, 7}, "   7"},
      {"no directive", {}, "no directive"},
  };
  // 2.25 is exact in binary, so "2.3" pins rounding of halves away from zero; rounding to even
  // would give 2.2.
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format.toStdString();
}

// The message quotes the whole format: "%d of %d" with only 4 fails at its second directive yet
// names both.
TEST(DelphiFormat, ADirectiveThatDoesNotFitRaises) {
  const struct {
    QString format;
    std::initializer_list<TVarRec> args;
    QString message;
  } cases[] = {
      {"%s", {4}, "Format '%s' invalid or incompatible with argument"},
      {"%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%d of %d", {4}, "No argument for format '%d of %d'"},
      {"%", {1}, "Format '%' invalid or incompatible with argument"},
      {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
      {"%.d", {1}, "Format '%.d' invalid or incompatible with argument"},
      {"%999999d", {1}, "Format '%999999d' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.format, c.args);
      ADD_FAILURE() << c.format.toStdString();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}
