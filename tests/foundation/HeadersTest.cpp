#include "foundation/Headers.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A program folder of its own, given back afterwards.
class StartModeTest : public ::testing::Test {
protected:
  void SetUp() override { Paths::SetProgramFolderForTests(folder.path()); }
  void TearDown() override {
    Paths::SetProgramFolderForTests(QString());
    SetProgramArguments(QStringList());
    BasketAppRunning = false;
    StartMode = smStandAlone;
  }
  QTemporaryDir folder;
};
}  // namespace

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
    QDir(folder.path()).rmdir("LocalConfig");
    if (c.localConfig) {
      ASSERT_TRUE(QDir(folder.path()).mkdir("LocalConfig"));
    }
    BasketAppRunning = c.basketApp;
    SetProgramArguments(c.arguments);
    StartMode = 0xFF;
    DetectStartMode();
    EXPECT_EQ(StartMode, c.mode) << c.arguments.join(' ').toStdString() << " localConfig=" << c.localConfig
                                 << " basketApp=" << c.basketApp;
  }
}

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
  char* argv[] = {program, first, second, nullptr};
  SetProgramArguments(3, argv);
  EXPECT_EQ(ProgramArguments(), QStringList({QString::fromUtf8("-FileToOpen=/tmp/caf\xc3\xa9.pdf"), "PDF"}));
  SetProgramArguments(1, argv);
  EXPECT_TRUE(ProgramArguments().isEmpty());
}

TEST(Headers, VersionConstants) {
  EXPECT_TRUE(QRegularExpression(R"(^5\.5\.0\.\d+$)").match(QString(FileVersion)).hasMatch()) << QP_FILE_VERSION;
  EXPECT_EQ(QString(ProductName), ProgramName);
}
