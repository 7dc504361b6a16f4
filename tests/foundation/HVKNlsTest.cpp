/*
 * Loads language tables from string lists and files, then checks the texts looked up by number,
 * the fallback text for absent ones and the resource paths built from the program folder. Lookups
 * depend on the section chosen at load time. The path tests replace the process-wide program
 * folder through a scope guard, and the last test reads the files that the build puts in place.
 */
#include "foundation/Exception.h"
#include "foundation/HVKNls.h"
#include "platform/paths/Paths.h"
#include "tests/foundation/FileFixture.h"

#include <gtest/gtest.h>

namespace {
// Overrides the program folder for one scope; as a destructor does the reset, it also happens when
// an assertion leaves the test early.
struct ProgramFolder {
  explicit ProgramFolder(const QString& folder) { Paths::SetProgramFolderForTests(folder); }
  ~ProgramFolder() { Paths::SetProgramFolderForTests(QString()); }
};

THVKNls FromLines(const QStringList& lines) {
  THVKNls nls;
  // No section name is given here, and the tests expect the table to use NLS then.
  nls.LoadFromStrings(lines, QString());
  return nls;
}
}  // namespace

TEST(HVKNlsTest, TextsByNumberWithEscapesAndMarkers) {
  // The section name matches in either case, the first 0007 wins over the second, and the repeated
  // [NLS] block is not read, so 0012 stays absent.
  const THVKNls nls = FromLines({"; comment", "[nls]", "LanguageName = English ", "LanguageCode=EN",
                                 "0007=seven", "100000 =  big  ", "0008=one\\rtwo\\sthree",
                                 "0009=\"quoted\", kept # as written", "0007=second", "# 0010=hash",
                                 "[Other]", "0011=other", "[NLS]", "0012=repeated section"});
  EXPECT_EQ(nls.Section, "NLS");
  EXPECT_EQ(nls.LanguageName, "English");
  EXPECT_EQ(nls.LanguageCode, "EN");
  EXPECT_EQ(nls.GetText(7), "seven");
  EXPECT_EQ(nls.GetText(100000), "big");
  // In the source text \r stands for a full CR LF and \s for one space.
  EXPECT_EQ(nls.GetText(8), "one\r\ntwo three");
  EXPECT_EQ(nls.GetText(9), "\"quoted\", kept # as written");
  EXPECT_EQ(nls.GetTextByKey("# 0010"), "hash");  // only ";" starts a comment
  // An absent number gives at least four digits, "#" and the section: 123 becomes 0123#NLS. For -5
  // the sign stands before the padded digits.
  EXPECT_EQ(nls.GetText(123), "0123#NLS");
  EXPECT_EQ(nls.GetText(11), "0011#NLS");
  EXPECT_EQ(nls.GetText(12), "0012#NLS");
  EXPECT_EQ(nls.GetText(-5), "-0005#NLS");
  EXPECT_EQ(WriteLanguage(&nls, 7), "seven");
  EXPECT_EQ(WriteLanguage(nullptr, 123), "0123#nil");

  THVKNls other;
  // Texts come from the requested section, yet LanguageCode is still read from [NLS].
  other.LoadFromStrings({"[NLS]", "LanguageCode=FR", "[Other]", "0011=other"}, "Other");
  EXPECT_EQ(other.GetText(11), "other");
  EXPECT_EQ(other.GetText(7), "0007#Other");
  EXPECT_EQ(other.LanguageCode, "FR");
  EXPECT_EQ(THVKNls().GetText(1), "0001#NLS");
}

TEST(HVKNlsTest, FilesInUtf8AndWindows1252ReadAlike) {
  ScratchFolder dir;
  const QByteArray utf8 = "\xEF\xBB\xBF[NLS]\r\nLanguageCode=FR\r\n0001=Num\xC3\xA9ris\xC3\xA9 \xE2\x82\xAC\r\n";
  const QString utf8File = dir.File("utf8.nls", utf8);
  QByteArray converted;
  // tail -c +4 starts at the fourth byte and so skips the three-byte BOM before the conversion.
  ASSERT_EQ(TestSupport::Run("sh", {"-c", "tail -c +4 '" + utf8File + "' | iconv -f UTF-8 -t WINDOWS-1252"},
                             &converted),
            0);
  // The 7 bytes are 3 for the BOM, 1 for each of the two é and 2 for the euro sign.
  ASSERT_EQ(converted.size(), utf8.size() - 7);  // no BOM, one byte a character
  THVKNls a, b;
  a.LoadFromFile(utf8File);
  b.LoadFromFile(dir.File("cp1252.nls", converted));
  EXPECT_EQ(a.GetText(1), QString::fromUtf8("Numérisé €"));
  EXPECT_EQ(b.GetText(1), a.GetText(1));
  EXPECT_EQ(b.FileName, dir("cp1252.nls"));

  // A missing file empties the table and keeps the rest.
  b.LoadFromFile(dir("missing.nls"));
  EXPECT_EQ(b.GetText(1), "0001#NLS");
  EXPECT_EQ(b.LanguageCode, "FR");
  EXPECT_EQ(b.FileName, dir("cp1252.nls"));
}

TEST(HVKNlsTest, ResourcePathsBesideTheProgram) {
  ProgramFolder folder("/opt/Apps/Scan");
  EXPECT_EQ(GetNLSDirectory(), "/opt/Apps/Scan/NLS/");
  EXPECT_EQ(GetNLSFileName("EN"), "/opt/Apps/Scan/NLS/EN/EN_Quillpage.nls");
  // The skin lies in Common beside the program folder, not inside it.
  EXPECT_EQ(GetDefaultSkinFileName(), "/opt/Apps/Common/Skins/Default.skin");
  EXPECT_EQ(GetImagesDirectory(), "/opt/Apps/Scan/Images/");
  // Only the part after the last slash or backslash counts as the language, so "../x" gives x. For
  // ".." nothing is left, hence the double slash.
  EXPECT_EQ(GetNLSFileName("../x"), "/opt/Apps/Scan/NLS/x/x_Quillpage.nls");
  EXPECT_EQ(GetNLSFileName("..\\..\\etc"), "/opt/Apps/Scan/NLS/etc/etc_Quillpage.nls");
  EXPECT_EQ(GetNLSFileName(".."), "/opt/Apps/Scan/NLS//_Quillpage.nls");
}

TEST(HVKNlsTest, TheBuildPutsTheShippedFilesWhereTheRoutinesLook) {
  ProgramFolder folder(TestSupport::BuildDir() + "/bin");
  THVKNls nls;
  nls.LoadFromFile(GetNLSFileName("EN"));
  EXPECT_EQ(nls.LanguageCode, "EN");
  EXPECT_EQ(nls.GetText(100006), "OK");
  EXPECT_EQ(nls.GetText(100101), "Please wait...");
  // The fallback for an absent number contains "#", so its absence shows that each of these
  // numbers has a text.
  for (int n = 100000; n <= 100014; ++n) EXPECT_FALSE(nls.GetText(n).contains('#')) << n;
  // An exact byte count, which has to change together with the shipped skin.
  EXPECT_EQ(TestSupport::ReadAll(GetDefaultSkinFileName()).size(), 2735);
}
