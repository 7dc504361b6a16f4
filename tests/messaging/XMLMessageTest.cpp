// The envelope and the messages of the three services: requests against the fixtures of
// tests/fixtures/messages (xmllint canonical form, read back by Python), answers read by
// their status rules.
#include <gtest/gtest.h>

#include <functional>

#include <QStringList>
#include <QTemporaryDir>

#include "foundation/Exception.h"
#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLMessage.h"
#include "messaging/XMLMessageConfigServer.h"
#include "messaging/XMLMessageFrameWork.h"
#include "messaging/XMLMessageVaultkeep.h"
#include "tests/FailureOf.h"
#include "tests/TestSupport.h"
#include "tests/XmlPeers.h"

namespace {

const QByteArray kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

QString Fixture(const QString& name) {
  return TestSupport::SourceDir() + "/tests/fixtures/messages/" + name;
}

// For each file, one line: the root's tag, then the tags and texts of the Request element's
// children in document order, as Python reads them (one run for all files).
QStringList RequestFields(const QStringList& paths) {
  const QString script = QStringLiteral(
      "import sys, xml.etree.ElementTree as ET\n"
      "sys.stdout.reconfigure(encoding='utf-8')\n"
      "for p in sys.argv[1:]:\n"
      "    root = ET.parse(p).getroot()\n"
      "    print(root.tag, *[c.tag + '=' + (c.text or '') for c in root.find('Request')], sep='|')\n");
  QByteArray out;
  if (TestSupport::Run("python3", QStringList{"-c", script} + paths, &out) != 0)
    return {"ERROR " + QString::fromUtf8(out)};
  return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray Answer(const QByteArray& root, const QByteArray& response) {
  return kUtf8Declaration + "<" + root + "><Response>" + response + "</Response></" + root + ">";
}

TEST(XMLMessage, RequestEnvelopeHasOneRequestAndSettersReplace) {
  TXMLRequestMessage request(QStringLiteral("ConfigServer"));
  request.SetCommand("GetUserInfo");
  QTemporaryDir dir;
  const QByteArray first = request.SaveToBuffer();
  EXPECT_TRUE(first.startsWith(kUtf8Declaration)) << first.data();
  const QString path = XmlPeers::Put(dir, "one.xml", first);
  EXPECT_EQ(XmlPeers::Canonical(path),
            "<ConfigServer><Request><Command>GetUserInfo</Command></Request></ConfigServer>");

  // A second call replaces the value; the file name comes after, in call order.
  request.SetCommand("GetBasketInfo");
  request.SetFileName("a.zdoc");
  request.SetCommand("GetUserInfo");
  const QString again = XmlPeers::Put(dir, "two.xml", request.SaveToBuffer());
  EXPECT_EQ(RequestFields({again}), QStringList{"ConfigServer|Command=GetUserInfo|FileName=a.zdoc"});
}

TEST(XMLMessage, AnswerGettersAndErrorCodes) {
  const struct {
    const char* response;
    int32_t code;
  } codes[] = {
      {"<Status>KO</Status>", 0},
      {"<ErrorCode></ErrorCode>", 0},
      {"<ErrorCode>abc</ErrorCode>", 0},
      {"<ErrorCode>12x</ErrorCode>", 0},
      {"<ErrorCode>99999999999</ErrorCode>", 0},
      {"<ErrorCode>-3</ErrorCode>", -3},
      {"<ErrorCode>2147483647</ErrorCode>", 2147483647},
  };
  for (const auto& c : codes) {
    TXMLResponseMessage answer("ConfigServer");
    answer.LoadFromBuffer(Answer("ConfigServer", c.response));
    EXPECT_EQ(answer.GetErrorCode(), c.code) << c.response;
  }

  // Names are matched without regard to case.
  TXMLResponseMessage lower("ConfigServer");
  lower.LoadFromBuffer(
      "<configserver><response><status>OK</status><message>fine</message>"
      "<errorcode>7</errorcode></response></configserver>");
  EXPECT_EQ(lower.GetStatus(), "OK");
  EXPECT_EQ(lower.GetMessage(), "fine");
  EXPECT_EQ(lower.GetErrorCode(), 7);

  // A status holding markup beside its text is no status: its getter fails with its name, and
  // a reader of the answer refuses it, leaving what it would have filled.
  const QByteArray markup =
      "<FERROVANESERVER><response><status>esponse><status>KO</status>ode>KO</status>ode></response>"
      "</FERROVANESERVER>";
  TXMLResponseMessage answer("ConfigServer");
  answer.LoadFromBuffer(markup);
  EXPECT_EQ(FailureOf([&] { answer.GetStatus(); }),
            "[TXMLResponseMessage.GetStatus]..TXMLModule.GetNodeText : Element does not contain a single text node");
  EXPECT_EQ(answer.GetMessage(), "");
  EXPECT_EQ(answer.GetErrorCode(), 0);
  TXMLMessageConfigServer config;
  bool active = false;
  QByteArray user = "untouched";
  EXPECT_TRUE(FailureOf([&] { config.GetResponseGetUserInfo(markup, active, user); })
                  .startsWith("[TXMLMessageConfigServer.GetResponseGetUserInfo].."));
  EXPECT_EQ(user, "untouched");
  EXPECT_FALSE(active);
}

TEST(XMLMessage, AddRequestInResponseReadsTheAnswersOwnResponse) {
  // Without a Response of its own, the appended empty one is read: empty texts and 0.
  TXMLResponseMessage bare("Vaultkeep");
  bare.AddRequestInResponse("<Vaultkeep><Other>x</Other></Vaultkeep>");
  EXPECT_EQ(bare.GetStatus(), "");
  EXPECT_EQ(bare.GetErrorCode(), 0);
  EXPECT_EQ(bare.SaveToBuffer(), "<Vaultkeep><Other>x</Other><Response/></Vaultkeep>");

  // With one, that earlier element is current and read; the appended one stays at the end.
  TXMLResponseMessage answer("Vaultkeep");
  answer.AddRequestInResponse(Answer("Vaultkeep", "<Status>ok</Status><Message>m</Message>"));
  EXPECT_EQ(answer.GetCurrentNode().firstChild().nodeName(), "Status");
  EXPECT_EQ(answer.GetStatus(), "ok");
  EXPECT_EQ(answer.GetMessage(), "m");
  EXPECT_TRUE(answer.SaveToBuffer().endsWith("</Response><Response/></Vaultkeep>"));

  const QString failure = FailureOf([] {
    TXMLResponseMessage broken("Vaultkeep");
    broken.AddRequestInResponse("<Vaultkeep><Response>");
  });
  EXPECT_TRUE(failure.startsWith("[TXMLResponseMessage.AddRequestInResponse]..TXMLModule.LoadFromBuffer : "))
      << failure.toStdString();
}

// Every request that is sent, against its fixture.
TEST(XMLMessage, RequestsMatchTheirFixtures) {
  TXMLMessageConfigServer config;
  TXMLMessageFrameWork frameWork;


  const struct {
    const char* fixture;
    QByteArray built;
    const char* fields;
  } cases[] = {
      {"GetUserInfo.xml", config.SetRequestGetUserInfo("jdoe"),
       "ConfigServer|Command=GetUserInfo|Login=jdoe"},
      {"GetBasketInfo.xml", config.SetRequestGetBasketInfo("Invoices", TBasketType::Unknown),
       "ConfigServer|Command=GetBasketInfo|BasketName=Invoices|BasketType="},
      {"GetCustomEditorList.xml", config.SetRequestGetCustomEditorList(),
       "ConfigServer|Command=GetCustomEditorList"},
      {"GetGroupVariableListByUser.xml",
       config.SetRequestGetGroupVariableListByUser("quay", TAutoGeneratedFilter::AllObject),
       "ConfigServer|Command=GetGroupVariableListByUser|UserFilter=quay|AutoGenerated=AllObject"},
      {"GetProfilNumConfigNumListByProfilNumName.xml",
       config.SetRequestGetProfilNumConfigNumListByProfilNumName("Default"),
       "ConfigServer|Command=GetProfilNumConfigNumListByProfilNumName|ProfilNumName=Default"},
      {"AddDocumentZdoc.xml",
       BuildAddDocumentZdocRequest("/q/Ged/5+240305070809000+10.0.0.2+55212+"
                                   "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.zdoc",
                                   true),
       "Vaultkeep|Command=AddDocumentZdoc|Mode=Fast|FileName=5+240305070809000+10.0.0.2+55212+"
       "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.zdoc"},
      {"PutFile.xml", frameWork.SetRequestPutFile("preprocess", "a.zdoc", false),
       "FERROVANESERVER|Command=PutFile|Path=preprocess|Filename=a.zdoc|Overwrite=false"},
  };
  QTemporaryDir dir;
  QStringList paths, expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_TRUE(c.built.startsWith(kUtf8Declaration));
    const QString path = XmlPeers::Put(dir, c.fixture, c.built);
    EXPECT_EQ(XmlPeers::Lint(path), 0);
    const QByteArray canonical = XmlPeers::Canonical(path);
    EXPECT_FALSE(canonical.isEmpty());
    EXPECT_EQ(canonical, XmlPeers::Canonical(Fixture(c.fixture)));
    paths << path;
    expected << QString::fromUtf8(c.fields);
  }
  EXPECT_EQ(RequestFields(paths), expected);
  EXPECT_EQ(BuildAddDocumentZdocRequest("b.zdoc", false),
            kUtf8Declaration +
                "<Vaultkeep><Request><Command>AddDocumentZdoc</Command><Mode>Batch</Mode>"
                "<FileName>b.zdoc</FileName></Request></Vaultkeep>");
  EXPECT_EQ(frameWork.SetRequestPutFile("in", "b.zdoc", true),
            kUtf8Declaration +
                "<FERROVANESERVER><Request><Command>PutFile</Command><Path>in</Path>"
                "<Filename>b.zdoc</Filename><Overwrite>true</Overwrite></Request></FERROVANESERVER>");
}

TEST(XMLMessage, ProfileNameGoesInCDataOtherFieldsAreEscaped) {
  TXMLMessageConfigServer config;
  const QByteArray profile = config.SetRequestGetProfilNumConfigNumListByProfilNumName("<a&b>");
  const QByteArray basket = config.SetRequestGetBasketInfo("<a&b>", TBasketType::Collect);
  EXPECT_TRUE(profile.contains("<ProfilNumName><![CDATA[<a&b>]]></ProfilNumName>")) << profile.data();
  EXPECT_TRUE(basket.contains("<BasketName>&lt;a&amp;b&gt;</BasketName><BasketType>Collect</BasketType>"))
      << basket.data();
  QTemporaryDir dir;
  const QString p = XmlPeers::Put(dir, "p.xml", profile), b = XmlPeers::Put(dir, "b.xml", basket);
  EXPECT_EQ(XmlPeers::Lint(p), 0);
  EXPECT_EQ(XmlPeers::Lint(b), 0);
  EXPECT_EQ(RequestFields({p, b}),
            (QStringList{"ConfigServer|Command=GetProfilNumConfigNumListByProfilNumName|ProfilNumName=<a&b>",
                         "ConfigServer|Command=GetBasketInfo|BasketName=<a&b>|BasketType=Collect"}));
}

TEST(XMLMessage, EmptyUserFilterAsksForEveryUser) {
  TXMLMessageConfigServer config;
  for (const char* filter : {"", "*"}) {
    const QByteArray text =
        config.SetRequestGetGroupVariableListByUser(filter, TAutoGeneratedFilter::NotAutoGenerated);
    EXPECT_TRUE(text.contains("<UserFilter>*</UserFilter><AutoGenerated>NotAutoGenerated</AutoGenerated>"))
        << text.data();
  }
}

// The configuration-server readers: results only after "OK" in any case; the status,
// message and error code of every answer.
TEST(XMLMessage, ConfigServerStatusRules) {
  const struct {
    const char* status;
    bool accepted;
  } statuses[] = {{"OK", true}, {"ok", true}, {"Ok", true}, {"OK ", false}, {"KO", false}, {"", false}};
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.status);
    const QByteArray answer = Answer(
        "ConfigServer", QByteArray("<Status>") + s.status +
                            "</Status><Message>Refused</Message><ErrorCode>12</ErrorCode>"
                            "<Active>yes</Active><User><Login>jdoe</Login></User>"
                            "<ProfilNum><Information/></ProfilNum>"
                            "<CustomEditorList/><GroupVariableList/>");
    TXMLMessageConfigServer config;
    bool active = false;
    QByteArray user = "untouched", profile = "untouched", editors = "untouched", groups = "untouched";
    config.GetResponseGetUserInfo(answer, active, user);
    EXPECT_EQ(config.Status, s.status);
    EXPECT_EQ(config.Message, "Refused");
    EXPECT_EQ(config.ErrorCode, 12);
    config.GetResponseGetProfilNumConfigNumListByProfilNumName(answer, profile);
    config.GetResponseGetCustomEditorList(answer, editors);
    config.GetResponseGetGroupVariableListByUser(answer, groups);
    if (s.accepted) {
      EXPECT_TRUE(active);
      EXPECT_EQ(user, kUtf8Declaration + "<ConfigServer><User><Login>jdoe</Login></User></ConfigServer>");
      EXPECT_EQ(profile, kUtf8Declaration + "<ConfigServer><ProfilNum><Information/></ProfilNum></ConfigServer>");
      EXPECT_EQ(editors, kUtf8Declaration + "<ConfigServer><CustomEditorList/></ConfigServer>");
      EXPECT_EQ(groups, kUtf8Declaration + "<ConfigServer><GroupVariableList/></ConfigServer>");
    } else {
      EXPECT_FALSE(active);
      for (const QByteArray* r : {&user, &profile, &editors, &groups}) EXPECT_EQ(*r, "untouched");
    }
    TBasketType type = TBasketType::Mail;
    QByteArray basket = "untouched";
    config.GetResponseGetBasketInfo(answer, type, basket);
    EXPECT_EQ(type, s.accepted ? TBasketType::Unknown : TBasketType::Mail) << "no BasketType gives 9";
    EXPECT_EQ(basket, s.accepted ? "" : "untouched");
  }

  // A missing User with "OK": the user stays, the active flag is read.
  TXMLMessageConfigServer config;
  bool active = true;
  QByteArray user = "untouched";
  config.GetResponseGetUserInfo(Answer("ConfigServer", "<Status>OK</Status><Active>0</Active>"),
                                active, user);
  EXPECT_FALSE(active);
  EXPECT_EQ(user, "untouched");
  EXPECT_EQ(config.ErrorCode, 0);

  const QString failure = FailureOf([&] { config.GetResponseGetUserInfo("<ConfigServer>", active, user); });
  EXPECT_TRUE(failure.startsWith("[TXMLMessageConfigServer.GetResponseGetUserInfo]..TXMLModule.LoadFromBuffer : "))
      << failure.toStdString();
}

TEST(XMLMessage, BasketInfoTakesTheLastKindInSearchOrder) {
  TXMLMessageConfigServer config;
  TBasketType type = TBasketType::Unknown;
  QByteArray basket;
  config.GetResponseGetBasketInfo(
      Answer("ConfigServer",
             "<Status>OK</Status><BasketType>collect</BasketType>"
             "<BasketMail><Information><Name>m</Name></Information></BasketMail>"
             "<BasketCollect><Information><Name>c</Name></Information></BasketCollect>"),
      type, basket);
  EXPECT_EQ(type, TBasketType::Collect);
  EXPECT_EQ(basket, kUtf8Declaration +
                        "<ConfigServer><BasketMail><Information><Name>m</Name></Information>"
                        "</BasketMail></ConfigServer>");
}

TEST(XMLMessage, PutFileAnswerIsReadNotJudged) {
  TXMLMessageFrameWork frameWork;
  frameWork.GetResponsePutFile(Answer(
      "FERROVANESERVER", "<Status>ok</Status><Message>Disk full</Message><RenamedFilename>x</RenamedFilename>"));
  EXPECT_EQ(frameWork.Status, "ok");
  EXPECT_EQ(frameWork.Message, "Disk full");
  frameWork.GetResponsePutFile("<FERROVANESERVER/>");
  EXPECT_EQ(frameWork.Status, "");
  EXPECT_EQ(frameWork.Message, "");
  const QString failure = FailureOf([&] { frameWork.GetResponsePutFile("not xml"); });
  EXPECT_TRUE(failure.startsWith("[TXMLMessageFrameWork.GetResponsePutFile]..")) << failure.toStdString();
}

}  // namespace
