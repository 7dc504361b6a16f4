// The basket start-up's two sources give the same models: the configuration server's
// answers (the stand-in, through the configuration client) and a "LocalConfig" folder
// holding the same answers as files.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/HVKCrypt.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketLocalConfig.h"
#include "messaging/XMLConfig.h"
#include "messaging/XMLCustomEditor.h"
#include "messaging/XMLGroupVariable.h"
#include "messaging/XMLProfilNum.h"
#include "messaging/XMLUser.h"
#include "tests/XmlPeers.h"
#include "tests/messaging/basket/BasketTestSupport.h"

namespace {

// What the start-up reads, as texts: the models' parts and what the getters give.
struct Answers {
  // Also picks the kind of model that Models() builds; a type other than Collect ends the
  // comparison early.
  TBasketType type = TBasketType::Unknown;
  QByteArray basket, editors, groups, profiles;
};

// Flattens the models into one list that the tests index by position: 0 to 5 are the parts' XML, 6
// to 10 the getters' values, 11 the merged variables, 12 the editors and 13 the profiles. Adding
// or moving an entry shifts these numbers.
QStringList Models(const Answers& a) {
  QStringList out;
  TXMLConfig config(a.type);
  config.LoadFromBuffer(a.basket);
  // A single entry in place of 14 makes the size check in the test fail, before anything is
  // indexed.
  if (!config.Collect) return {"not a collect basket"};
  TXMLBasketCollect& basket = *config.Collect;
  for (TXMLModelPart* part : std::initializer_list<TXMLModelPart*>{
           &basket.Common.Information, &basket.Common.BaseRoot, &basket.UserBasket,
           &basket.PreProcess, &basket.Scenario, &basket.Declaration})
    out << QString::fromUtf8(part->RootXML());
  out << basket.Common.Information.GetDescription() << basket.Common.BaseRoot.GetPath()
      << QString::number(basket.Common.BaseRoot.GetPriority()) << basket.UserBasket.GetGed()
      << (basket.PreProcess.GetUsePreProcess() ? "pre-process" : "no pre-process");

  // The declared variables with the groups' merged in front, as the start-up builds them.
  TGroupVariableList groups;
  // Set before the buffer is loaded, so that the load already knows that the groups' variables are
  // wanted.
  groups.SetWithVariableList(true);
  groups.LoadFromBuffer(a.groups);
  auto variables = basket.Declaration.GetVariableList();
  const QStringList names = basket.Declaration.GetGroupVariableList();
  // Changes the basket's list in place: the variables of the groups named by the basket go in
  // front of its own.
  UpdateVariableList(groups, &names, variables.get(), nullptr, false);
  QStringList merged;
  for (int i = 0; i < variables->Count(); ++i)
    merged << variables->GetItem(i).GetName() + "/" + variables->GetItem(i).GetLabel_();
  out << merged.join(u',');

  TCustomEditorList editors;
  editors.LoadFromBuffer(a.editors);
  // The loaded editors are saved again, so the comparison covers what the model kept and not the
  // raw answer.
  out << QString::fromUtf8(editors.SaveToBuffer());
  TXMLProfilNum profiles;
  profiles.LoadFromBuffer(a.profiles);
  out << QString::fromUtf8(profiles.SaveToBuffer());
  return out;
}

using ConfigModels = BasketTest;

// One set of answers comes over the network, the other from copies of the fixtures under the file
// names that the local folder uses. Comparing models rather than raw texts tests what the start-up
// would really work with.
TEST_F(ConfigModels, TheServerAndTheLocalFolderGiveTheSameModels) {
  TBasketConfigCommunication config("Quillpage");
  config.Initialize(Host(), Port(), "", "", "quay");
  Answers live;
  config.GetStdBasketInfo("Invoices", live.type, live.basket);
  live.editors = config.GetCustomEditorList();
  live.groups = config.GetGroupVariable();
  live.profiles = config.GetProfileConfig("Default");

  QTemporaryDir dir;
  const QString folder = dir.filePath("LocalConfig");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString fixtures = TestSupport::SourceDir() + "/tests/fixtures/";
  for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
           {"localconfig/Config.ini", "Config.ini"},
           {"servers/config/GetCustomEditorList.xml", "CustomEditorsList.xml"},
           {"servers/config/GetBasketInfo/Invoices.xml", "Basket.xml"},
           {"servers/config/GetGroupVariableListByUser.xml", "GroupVariable.xml"},
           {"servers/config/Profiles/Default.xml", "Profile.xml"}})
    ASSERT_TRUE(QFile::copy(fixtures + from, folder + "/" + to)) << from;
  TBasketLocalConfig local(folder);
  Answers saved;
  // The basket's name is read from Config.ini, as the local start-up has no other source for it
  // here; it has to name the same basket as the live request.
  local.GetStdBasketInfo(local.GetConfigValue("sharedmem", "basketname", 0).toString(), saved.type,
                         saved.basket);
  saved.editors = local.GetCustomEditorList();
  saved.groups = local.GetGroupVariable();
  saved.profiles = local.GetProfileConfig("Default");

  const QStringList models = Models(live);
  EXPECT_EQ(models, Models(saved));
  // Equality alone would also hold if both sources had failed in the same way. The size rules that
  // out and makes the indexes below valid.
  ASSERT_EQ(models.size(), 14);
  EXPECT_EQ(models.mid(6, 5), QStringList({"Invoices scanned at the front desk", "finance/invoices", "1",
                                           "Default", "pre-process"}));
  // Groups "Accounting" then "Mail room": theirs first; the basket's own "Year" keeps a
  // group's "YEAR" out; separation lines are always copied.
  EXPECT_EQ(models[11], "CostCentre/Cost centre,&SeparationLine/Accounting,Department/,"
                        "InvoiceNumber/Invoice number,Supplier/Supplier,Year/Fiscal year");
  // The editors saved: each with Information and the part of its kind only.
  const QString editorsPath = XmlPeers::Put(dir, "editors.xml", models[12].toUtf8());
  EXPECT_EQ(XmlPeers::Lint(editorsPath), 0);
  // Prints each editor's name with the tags of its children, so an extra or missing part shows up
  // in the text.
  EXPECT_EQ(XmlPeers::Python(editorsPath, "print(','.join(e.findtext('Information/Name') + ':' + "
                                          "'/'.join(c.tag for c in e) for e in root.find('CustomEditorList')))"),
            "Supplier:Information/Combo,InvoiceDate:Information/DateTime,InvoiceNumber:Information/EditMask,"
            "Approver:Information/ListUser\n");
  EXPECT_EQ(XmlPeers::Lint(XmlPeers::Put(dir, "profiles.xml", models[13].toUtf8())), 0);
}

TEST_F(ConfigModels, TheConfigurationClientHoldsADefaultUserAndReadsTheServersOne) {
  // The clock is fixed only while the client is constructed: the default user's delegation takes
  // its start date at that moment, and the check below expects exactly this time.
  Clock::SetFixed(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
  TBasketConfigCommunication config("Quillpage");
  Clock::Reset();
  EXPECT_EQ(config.User.Information.GetEmail(), "");
  EXPECT_TRUE(config.User.Delegate.RootXML().contains("<DateBegin><![CDATA[2024-03-05 07:08:09]]></DateBegin>"));
  TXMLModule auth;
  auth.LoadFromBuffer(config.User.Authentication.SaveToBuffer());
  const QString password = auth.GetNodeText("Password", true, false);
  // Three base64 characters, one padding sign and a closing dollar sign. The pattern checks the
  // form of the stored password, and the next line that it decrypts to nothing.
  EXPECT_TRUE(QRegularExpression(R"(^[A-Za-z0-9+/]{3}=\$$)").match(password).hasMatch());
  EXPECT_EQ(HVKDecryptString(password), "");

  // The start-up's reading of the logged-in user.
  config.Initialize(Host(), Port(), "", "", "quay");
  TXMLUser user;
  user.LoadFromBuffer(config.GetUserInfo("jdoe"));
  EXPECT_EQ(user.Information.GetEmail(), "jdoe@example.org");  // <EMail> in the answer
  EXPECT_EQ(user.Information.GetFirstName(), "John");
  EXPECT_EQ(user.Information.GetLastName(), "Doe");
  // The user's groups end up as one comma-separated text in a single element.
  EXPECT_EQ(user.Groups.RootXML(), "<Groups><GroupList>Scanners,Accounting</GroupList></Groups>");
}

}  // namespace
