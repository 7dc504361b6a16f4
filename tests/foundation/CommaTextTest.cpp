/*
 * Checks, mostly by tables, how comma text is split into items, how items are written so that they
 * read back the same, and how Name=Value entries are found and changed.
 */
#include "foundation/CommaText.h"

#include <gtest/gtest.h>

namespace {
struct ReadCase {
  const char* text;
  QStringList items;
};

TEST(CommaText, ReadsItems) {
  // A closing comma adds an empty item, but a comma followed by a blank does not: "a," gives two
  // items and "a, " one.
  const ReadCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {" a , b ", {"a", "b"}},
      {"\"\"", {""}},
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"\"open, to end", {"open, to end"}},
      {"\"a\"b", {"a", "b"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"é,日本", {"é", "日本"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCommaText(QString::fromUtf8(c.text)), c.items) << c.text;
}

TEST(CommaText, WritesItemsThatReadBack) {
  const struct {
    QStringList items;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a", "", "b"}, "a,,b"},
      {{"a b", "c,d", "e\"f"}, "\"a b\",\"c,d\",\"e\"\"f\""},
      {{"None", "A4", "PJSEP", "All"}, "None,A4,PJSEP,All"},
      {{"x\ty"}, "\"x\ty\""},
  };
  for (const auto& c : cases) {
    const QString text = CommaText(c.items);
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    // Reading the text back shows that the quoting loses nothing.
    EXPECT_EQ(ParseCommaText(text), c.items) << c.text;
  }
  QStringList list{"old"};
  SetCommaText(list, "p,q");
  EXPECT_EQ(list, (QStringList{"p", "q"}));
}

TEST(CommaText, NameValueLookupIgnoresCase) {
  // Two entries differ only in case, and the first one wins. A value starts after the first =, so
  // In=box stays whole.
  QStringList list{"plain", "UserLogin=jdoe", "basketname=In=box", "userlogin=second", "Empty="};
  EXPECT_EQ(IndexOfName(list, "USERLOGIN"), 1);
  EXPECT_EQ(Values(list, "userLogin"), "jdoe");
  EXPECT_EQ(Values(list, "BasketName"), "In=box");
  EXPECT_EQ(Values(list, "plain"), "");
  EXPECT_EQ(IndexOfName(list, "plain"), -1);
  EXPECT_EQ(IndexOfName(list, "Empty"), 4);
  EXPECT_EQ(Values(list, "missing"), "");

  SetValues(list, "BASKETNAME", "Mail");
  // The entry keeps its place but takes the caller's spelling of the name.
  EXPECT_EQ(list[2], "BASKETNAME=Mail");
  SetValues(list, "New", "v");
  EXPECT_EQ(list.back(), "New=v");
  SetValues(list, "userlogin", "");
  // The first login entry is gone, so the lookup now reaches the later one.
  EXPECT_EQ(Values(list, "UserLogin"), "second");
}
}  // namespace
