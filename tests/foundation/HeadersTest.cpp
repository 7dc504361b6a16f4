/*
 * Checks how a start mode is chosen, how program arguments are decoded, and how the registry
 * string and file name helpers behave at their edges. The start mode tests work on process-wide
 * state: the fixture points the program folder at a temporary one, a case sets arguments and flag,
 * DetectStartMode writes StartMode, and TearDown puts the globals back. The registry tests
 * redirect XDG_CONFIG_HOME before the store is touched, so they start from an empty one. The other
 * tests need no fixture.
 */
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A program folder of its own, given back afterwards.
class StartModeTest : public ::testing::Test {
protected:
  void SetUp() override { Paths::SetProgramFolderForTests(folder.path()); }
  // These globals outlive the fixture object, so a value left set here would leak into later tests
  // of the same process.
  void TearDown() override {
    Paths::SetProgramFolderForTests(QString());
    SetProgramArguments(QStringList());
    BasketAppRunning = false;
    StartMode = smStandAlone;
  }
  QTemporaryDir folder;
};
}  // namespace

// LocalConfig matters only when there are no arguments, and then only while BasketAppRunning is
// false. One or two arguments give smHostCall; three or five give smBasket, even with
// BasketAppRunning set.
TEST_F(StartModeTest, FromArgumentCount) {
  struct Case {
    QStringList arguments;
    bool localConfig;
    bool basketApp;
    quint8 mode;
  } cases[] = {
      {{}, false, false, smStandAlone},
      {{}, true, false, smBasket},
      {{}, true, true, smStandAlone},
      {{}, false, true, smStandAlone},
      {{"-FileToOpen=/tmp/scan.PDF"}, false, false, smHostCall},
      {{"/tmp/result.txt"}, true, false, smHostCall},
      {{"/tmp/result.txt", "PDF"}, false, false, smHostCall},
      {{"-mem=m", "-basket=b", "-basketlabel=l"}, false, false, smBasket},
      {{"-mem=m", "-basket=b", "-basketlabel=l", "-baskettype=MAIL", "-FileToOpen=x"}, false, true, smBasket},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so the LocalConfig of the row before has to go: mkdir fails on
    // an existing folder, and rows two and three both make it. With nothing to remove, rmdir just
    // returns false.
    QDir(folder.path()).rmdir("LocalConfig");
    if (c.localConfig) {
      ASSERT_TRUE(QDir(folder.path()).mkdir("LocalConfig"));
    }
    BasketAppRunning = c.basketApp;
    SetProgramArguments(c.arguments);
    // Overwritten before the call so that a mode left from the row before cannot pass as this
    // row's answer.
    StartMode = 0xFF;
    DetectStartMode();
    EXPECT_EQ(StartMode, c.mode) << c.arguments.join(' ').toStdString() << " localConfig=" << c.localConfig
                                 << " basketApp=" << c.basketApp;
  }
}

// A test for mere existence would take this empty file for the folder and choose smBasket.
TEST_F(StartModeTest, LocalConfigMustBeAFolder) {
  QFile plain(folder.filePath("LocalConfig"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  DetectStartMode();
  EXPECT_EQ(StartMode, smStandAlone);
}

TEST(ProgramArguments, FromArgvWithoutProgramName) {
  char program[] = "/opt/Quillpage/bin/Quillpage";
  char first[] = "-FileToOpen=/tmp/caf\xc3\xa9.pdf";
  char second[] = "PDF";
  // The count passed below leaves out the closing nullptr, as main's argc does.
  char* argv[] = {program, first, second, nullptr};
  SetProgramArguments(3, argv);
  EXPECT_EQ(ProgramArguments(), QStringList({QString::fromUtf8("-FileToOpen=/tmp/caf\xc3\xa9.pdf"), "PDF"}));
  // A second call replaces the list instead of adding to it; a count of 1 holds just the program
  // name and so leaves nothing.
  SetProgramArguments(1, argv);
  EXPECT_TRUE(ProgramArguments().isEmpty());
}

TEST(Headers, VersionConstants) {
  EXPECT_TRUE(QRegularExpression(R"(^5\.5\.0\.\d+$)").match(QString(FileVersion)).hasMatch()) << QP_FILE_VERSION;
  EXPECT_EQ(QString(ProductName), ProgramName);
}

namespace {
// A registry store of its own.
class RegistryStringsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on without
    // its own folder.
    ASSERT_TRUE(home.isValid());
    saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }
  QTemporaryDir home;
  QByteArray saved;
};
}  // namespace

TEST_F(RegistryStringsTest, AMissingValueReadsEmptyAndIsLeftBehindEmpty) {
  EXPECT_EQ(ReadRegistryString(RegistryKey, "LastSavePath"), "");
  TRegistry other;
  // The key is opened read-only through a second object, so the value found is the one the read
  // above left in the store.
  ASSERT_TRUE(other.OpenKeyReadOnly("\\Software\\Quillpage\\5.5"));
  EXPECT_TRUE(other.ValueExists("LastSavePath"));
  EXPECT_EQ(other.ReadString("LastSavePath"), "");

  WriteRegistryString(RegistryKey, "LastSavePath", "/data/scans");
  // Value names are matched without regard to case.
  EXPECT_EQ(ReadRegistryString(RegistryKey, "lastsavepath"), "/data/scans");
}

TEST_F(RegistryStringsTest, StoreFailuresReachTheCallerAsTheProgramsException) {
  // An integer where a text is asked for, and a store that cannot be written.
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(RegistryKey, true));
  registry.WriteInteger("Counter", 3);
  EXPECT_THROW(ReadRegistryString(RegistryKey, "Counter"), Exception);
  // The write above left a store file, and mkpath cannot make a folder while a file has that name.
  QFile::remove(TRegistry::StoreFile(RegistryRoot::CurrentUser));
  ASSERT_TRUE(QDir().mkpath(TRegistry::StoreFile(RegistryRoot::CurrentUser)));  // a folder in its place
  EXPECT_THROW(WriteRegistryString(RegistryKey, "LastSavePath", "x"), Exception);
}

// Just the nine characters in the false rows are refused. Empty names and control characters pass,
// so a caller that cannot use them has to check for itself.
TEST(FileNames, IsValidFileName) {
  const struct {
    QString name;
    bool valid;
  } cases[] = {
      {"report.pdf", true},  {"a?b", false},        {"a:b", false},  {"a/b", false},
      {"a\\b", false},       {"a*b", false},        {"a\"b", false}, {"a<b", false},
      {"a>b", false},        {"a|b", false},        {"", true},      {QString("\x01\x02\x1f"), true},
      {"une facture é", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name.toStdString();
}

TEST(FileNames, GetUniqueFolderNameTakesTheFirstFreeNumber) {
  QTemporaryDir dir;
  const QString x = dir.path() + "/New folder";
  EXPECT_EQ(GetUniqueFolderName(x), x);
  // This succeeds only if the call above merely proposed the name without creating the folder.
  ASSERT_TRUE(QDir().mkdir(x));
  ASSERT_TRUE(QDir().mkdir(x + "(1)"));
  EXPECT_EQ(GetUniqueFolderName(x), x + "(2)");
  // A file of the name is taken too: a folder could not be made there.
  QFile file(x + "(2)");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(GetUniqueFolderName(x), x + "(3)");
}
