/*
 * Pins down the reading rules of IniFile: which lines count, how names match, what becomes of
 * quotes and repeats, and how numbers and files are read. One sample full of odd lines is read
 * under both the Config and the Language options, so their differences show on equal input.
 * Smaller texts then cover single options, integers and UTF-8 files. A load replaces the earlier
 * content, which lets one object serve for several loads.
 */
#include "foundation/IniFile.h"

#include "tests/foundation/FileFixture.h"

#include <gtest/gtest.h>

namespace {
// Line ends are mixed on purpose: mostly \r\n, then \n, and a lone \r at the very end. "[Broken"
// has no closing bracket and so opens no section, which leaves AfterBroken in Other.
const char* const kSample =
    "; leading comment\r\n"
    "stray=outside any section\r\n"
    "[WebService]\r\n"
    "  SecurityLevel = 2  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Lone=\"\r\n"
    "Inner=a \"b\" c\r\n"
    "List=a,b , c\r\n"
    "Escaped=one\\rtwo\r\n"
    "# hash comment\r\n"
    "Hash=#not a comment\r\n"
    "Empty=\r\n"
    "=no key\r\n"
    "no equals sign\r\n"
    "securitylevel=3\r\n"
    "Eq=a=b\r\n"
    "[webservice]\r\n"
    "Again=second occurrence\r\n"
    "[ Other ]\n"
    "Key=é日本\n"
    "[Broken\n"
    "AfterBroken=still Other\r";

TEST(IniFile, ConfigRules) {
  IniFile ini(IniOptions::Config());
  ini.LoadFromText(QString::fromUtf8(kSample));
  // Names are trimmed, a repeat in other case is not listed again, and the stray line before the
  // first header creates no section.
  EXPECT_EQ(ini.Sections(), (QStringList{"WebService", "Other"}));
  const struct {
    const char* section;
    const char* key;
    const char* value;  // nullptr: missing
  } cases[] = {
      {"WebService", "SecurityLevel", "2"},  // trimmed; the first of two keys wins
      {"WEBSERVICE", "securitylevel", "2"},  // names fold case
      {"WebService", "Quoted", "  spaced  "},
      {"WebService", "Single", "x"},
      {"WebService", "Lone", "\""},
      {"WebService", "Inner", "a \"b\" c"},
      {"WebService", "List", "a,b , c"},      // no comma splitting
      {"WebService", "Escaped", "one\\rtwo"}, // no escapes
      {"WebService", "Hash", "#not a comment"},
      {"WebService", "Empty", ""},
      {"WebService", "Eq", "a=b"},
      {"WebService", "Again", nullptr},  // a repeated section is not read
      {"WebService", "stray", nullptr},
      {"WebService", "no equals sign", nullptr},
      {"Other", "Key", "é日本"},
      {"other", "AfterBroken", "still Other"},
      {"Missing", "Key", nullptr},
  };
  // Both calls are needed to tell a missing key from an empty one: "Empty" exists and reads "",
  // while "Again" does not exist and gives the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.value != nullptr);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"),
              c.value ? QString::fromUtf8(c.value) : QString("<default>"));
  }
  // Keys come in file order with their first spelling. Lines with no name before "=" or with no
  // "=" leave no entry.
  EXPECT_EQ(ini.Keys("webservice"),
            (QStringList{"SecurityLevel", "Quoted", "Single", "Lone", "Inner", "List", "Escaped",
                         "Hash", "Empty", "Eq"}));
  EXPECT_TRUE(ini.Keys("Missing").isEmpty());
}

TEST(IniFile, LanguageRules) {
  IniFile ini(IniOptions::Language());
  ini.LoadFromText(QString::fromUtf8(kSample));
  // Quotes are part of the value under these options, and they shield the inner blanks from
  // trimming.
  EXPECT_EQ(ini.ReadString("WebService", "Quoted"), "\"  spaced  \"");
  EXPECT_EQ(ini.ReadString("WebService", "Single"), "'x'");
  EXPECT_EQ(ini.ReadString("WebService", "SecurityLevel"), "2");
  EXPECT_FALSE(ini.ValueExists("WebService", "Again"));
  // "#" opens no comment here: "# hash comment" has no "=", so it is just skipped.
  ini.LoadFromText("[nls]\r\n#0001=hash key\r\n0012=a\\rb\r\n0012=second\r\n;0013=c\r\n");
  // The section was written as nls, so case is folded under the Language options too.
  EXPECT_EQ(ini.ReadString("NLS", "#0001"), "hash key");
  EXPECT_EQ(ini.ReadString("NLS", "0012"), "a\\rb");
  EXPECT_FALSE(ini.ValueExists("NLS", "0013"));
}

// With both options off, later entries overwrite earlier ones and [a] is merged into [A]: k goes
// from 1 to 2 through K=2 and then to 3. The first spelling and the first position stay in both
// lists.
TEST(IniFile, OptionsChangeWhichRepeatCounts) {
  IniOptions options = IniOptions::Config();
  options.firstKeyWins = false;
  options.firstSectionOnly = false;
  IniFile ini(options);
  ini.LoadFromText("[A]\nk=1\nK=2\n[B]\nx=1\n[a]\nk=3\nnew=4\n");
  EXPECT_EQ(ini.ReadString("A", "k"), "3");
  EXPECT_EQ(ini.ReadString("A", "new"), "4");
  EXPECT_EQ(ini.Keys("A"), (QStringList{"k", "new"}));
  EXPECT_EQ(ini.Sections(), (QStringList{"A", "B"}));
}

// One sign and the digits after it are read, up to the first other character: "1.9" gives 1 and
// "0x10" gives 0. No digits at all gives the default, and numbers beyond the int range stop at its
// ends. Quotes are removed first, so "\"5\"" gives 5 with default options.
TEST(IniFile, ReadsIntegers) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"3", 3},          {"  -12 ", -12},        {"+7", 7},       {"42abc", 42},
      {"abc", 99},       {"", 99},               {"-", 99},       {"+-1", 99},
      {"\"5\"", 5},      {"2147483647", INT_MAX}, {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN}, {"0x10", 0}, {"1.9", 1},
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.LoadFromText(QString("[S]\nK=%1\n").arg(QString::fromUtf8(c.value)));
    EXPECT_EQ(ini.ReadInteger("S", "K", 99), c.expected) << c.value;
  }
  IniFile ini;
  EXPECT_EQ(ini.ReadInteger("S", "Missing", -4), -4);
}

TEST(IniFile, LoadsFilesInUtf8) {
  ScratchFolder folder;
  IniFile ini;
  // Left in the text, the three BOM bytes would stand before the bracket and the first header
  // would not be recognised.
  ASSERT_TRUE(ini.LoadFromFile(folder.File("bom.ini", "\xEF\xBB\xBF[WebService]\r\nName=Zoë\r\n")));
  EXPECT_EQ(ini.Sections(), QStringList{"WebService"});  // the BOM is not part of the name
  EXPECT_EQ(ini.ReadString("WebService", "Name"), QString::fromUtf8("Zoë"));
  ASSERT_TRUE(ini.LoadFromFile(folder.File("plain.ini", "[S]\nK=1\n")));
  EXPECT_FALSE(ini.SectionExists("WebService"));  // loading replaces
  EXPECT_EQ(ini.ReadInteger("S", "K"), 1);
  // A failed load also empties the object, so section S from the load before is gone.
  EXPECT_FALSE(ini.LoadFromFile(folder("missing.ini")));
  EXPECT_TRUE(ini.Sections().isEmpty());
}
}  // namespace
