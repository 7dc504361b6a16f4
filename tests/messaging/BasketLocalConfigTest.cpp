/*
 * Runs TBasketLocalConfig against a temporary folder of configuration files and checks values,
 * answers and failure texts. The fixture fills the folder before each test, and the tests then
 * rename, overwrite or remove files while the same object stays in use. This works because the
 * object looks its files up again at each call. Ini values come back typed by the requested kind,
 * and XML answers pass through the XMLMessage member, which keeps the status and error code.
 */
#include "messaging/BasketLocalConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Exception.h"
#include "tests/FailureOf.h"
#include "tests/TestSupport.h"

namespace {

// A "LocalConfig" folder: the tests' Config.ini and the stand-in's answers under the names
// the folder uses.
class BasketLocalConfigTest : public ::testing::Test {
protected:
  // A fatal failure here makes the framework skip the test body, so the tests can rely on the five
  // files being present.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = dir.filePath("LocalConfig");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fixtures = TestSupport::SourceDir() + "/tests/fixtures/";
    Copy(fixtures + "localconfig/Config.ini", "Config.ini");
    Copy(fixtures + "servers/config/GetCustomEditorList.xml", "CustomEditorsList.xml");
    Copy(fixtures + "servers/config/GetBasketInfo/Invoices.xml", "Basket.xml");
    Copy(fixtures + "servers/config/GetGroupVariableListByUser.xml", "GroupVariable.xml");
    Copy(fixtures + "servers/config/Profiles/Default.xml", "Profile.xml");
  }
  // The assertion leaves just this helper, not SetUp, but it is still recorded as a fatal failure.
  // QFile::copy refuses to overwrite, so each target name may be used once.
  void Copy(const QString& from, const QString& name) {
    ASSERT_TRUE(QFile::copy(from, folder + "/" + name)) << from.toStdString();
  }
  QTemporaryDir dir;
  QString folder;
};

TEST_F(BasketLocalConfigTest, ConfigIniValuesByKind) {
  TBasketLocalConfig local(folder);  // no trailing separator given
  EXPECT_EQ(local.Folder, folder + "/");
  EXPECT_TRUE(local.Exists);
  // Kind 0 asks for a string and kind 1 for an integer. Section and key names match without case.
  // A missing section or key gives "" or 0, and so does text that is no number: "abc" read as kind
  // 1 is 0.
  const struct {
    const char* section;
    const char* key;
    int kind;
    QVariant value;
  } cases[] = {
      {"Servers", "ConfigPort", 1, 52011},
      {"servers", "configip", 0, "127.0.0.2"},
      {"sharedmem", "basketname", 0, "Invoices"},
      {"sharedmem", "basketLabel", 0, "Supplier invoices"},
      {"sharedmem", "User", 0, "jdoe"},
      {"Servers", "CollectPort", 1, 0},  // "abc"
      {"Servers", "CollectIP", 0, ""},
      {"Servers", "Missing", 0, ""},
      {"Missing", "Missing", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const QVariant value = local.GetConfigValue(c.section, c.key, c.kind);
    EXPECT_EQ(value, c.value);
    // The type must follow the requested kind even when the key is missing, so callers can rely on
    // it.
    EXPECT_EQ(value.typeId(), c.kind == 0 ? QMetaType::QString : QMetaType::Int);
  }

  // Names that differ only in case, as folders copied from Windows have them.
  ASSERT_TRUE(QFile::rename(folder + "/Config.ini", folder + "/CONFIG.INI"));
  // The object was made before the rename, so the file is searched for at this call and found in
  // spite of its upper-case name.
  EXPECT_EQ(local.GetConfigValue("Servers", "GedPort", 1), 55212);
  ASSERT_TRUE(QFile::remove(folder + "/CONFIG.INI"));
  // The message gives the standard name Config.ini, not the spelling that was last on disk.
  EXPECT_EQ(FailureOf([&] { local.GetConfigValue("Servers", "GedPort", 1); }),
            "Cannot find config ini file : " + folder + "/Config.ini");

  TBasketLocalConfig absent(dir.filePath("Nowhere/"));
  EXPECT_FALSE(absent.Exists);
  // A folder given with its separator doesn't get a second one.
  EXPECT_EQ(absent.Folder, dir.filePath("Nowhere/"));
}

TEST_F(BasketLocalConfigTest, AnswersReadLikeTheLiveOnes) {
  TBasketLocalConfig local(folder + "/");
  TBasketType type = TBasketType::Unknown;
  QByteArray basket;
  // The basket name doesn't select a file: the folder holds one Basket.xml, and type and basket
  // are both filled from it.
  local.GetStdBasketInfo("ignored", type, basket);
  EXPECT_EQ(type, TBasketType::Collect);
  EXPECT_TRUE(basket.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><BasketCollect>"))
      << basket.left(100).toStdString();
  EXPECT_TRUE(local.GetCustomEditorList().startsWith(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><CustomEditorList>"));
  EXPECT_TRUE(local.GetGroupVariable().startsWith(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><GroupVariableList>"));
  EXPECT_TRUE(local.GetProfileConfig("ignored").startsWith(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><ProfilNum>"));
  EXPECT_EQ(local.XMLMessage.Status, "OK");

  // A refused answer: the profile set fails as the live request does; the others give
  // nothing and leave the caller's values.
  const QByteArray refused =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><Response><Status>KO</Status>"
      "<Message>x</Message><ErrorCode>7</ErrorCode><BasketType>Mail</BasketType></Response></ConfigServer>";
  // The same refusal replaces three files, so the different reactions below come from the methods
  // and not from the data.
  for (const char* name : {"Profile.xml", "Basket.xml", "GroupVariable.xml"})
    TestSupport::WriteAll(folder + "/" + name, refused);
  EXPECT_EQ(FailureOf([&] { local.GetProfileConfig("Default"); }), "[TBasketLocalConfig.GetProfileConfig] : x");
  EXPECT_EQ(local.XMLMessage.ErrorCode, 7);
  // The refused answer names the type Mail, so Publish and "kept" can survive only if neither
  // output is assigned.
  type = TBasketType::Publish;
  basket = "kept";
  local.GetStdBasketInfo("Invoices", type, basket);
  EXPECT_EQ(type, TBasketType::Publish);
  EXPECT_EQ(basket, "kept");
  EXPECT_EQ(local.GetGroupVariable(), "");

  // Missing and broken files.
  ASSERT_TRUE(QFile::remove(folder + "/Profile.xml"));
  EXPECT_EQ(FailureOf([&] { local.GetProfileConfig("Default"); }),
            "[TBasketLocalConfig.GetProfileConfig] : Cannot find profile file : " + folder + "/Profile.xml");
  ASSERT_TRUE(QFile::remove(folder + "/CustomEditorsList.xml"));
  EXPECT_TRUE(FailureOf([&] { local.GetCustomEditorList(); })
                  .startsWith("TBasketLocalConfig.GetCustomEditorList : "));
  // The other spelling is written before Basket.xml is removed, so after the removal it is the one
  // candidate left. Its elements are not closed, which makes the XML loader fail.
  TestSupport::WriteAll(folder + "/basket.XML", "<ConfigServer><Response>");
  ASSERT_TRUE(QFile::remove(folder + "/Basket.xml"));
  // The file is found in another case, then fails as a document, without a prefix of ours.
  EXPECT_TRUE(FailureOf([&] { local.GetStdBasketInfo("Invoices", type, basket); })
                  .startsWith("TXMLModule.LoadFromFile"));
}

}  // namespace
