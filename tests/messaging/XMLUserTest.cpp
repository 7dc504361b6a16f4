/*
 * Checks a TXMLUser, whose parts (information, authentication, authorization, signature, delegate
 * and groups) are separate XML modules, through their defaults, setters and loading.
 * SetDefaultValue writes a full set of elements into the parts, setters then replace or append
 * single ones, and LoadFromBuffer exchanges the parts found under the User element of a server
 * answer. Expected texts are exact, down to which values are stored as CDATA, so the clock is
 * fixed during each test and the randomly enciphered password is checked by its shape and by
 * decrypting it.
 */
#include "messaging/XMLUser.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKCrypt.h"
#include "tests/FailureOf.h"
#include "tests/XmlPeers.h"

namespace {

// The delegate's default dates come from Clock, so a fixed time makes them predictable. The
// setting outlives a test, hence the reset in TearDown, without which later tests would see the
// frozen time.
class XMLUserTest : public ::testing::Test {
protected:
  void SetUp() override { Clock::SetFixed(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))); }
  void TearDown() override { Clock::Reset(); }
};

TEST_F(XMLUserTest, DefaultsWriteEveryElementInOrderWithItsStorage) {
  TXMLUser user;
  // Before any defaults are set the element does not exist, and the getter still answers with an
  // empty text.
  EXPECT_EQ(user.Information.GetEmail(), "");
  user.SetDefaultValue();
  EXPECT_EQ(user.Information.GetEmail(), "");
  EXPECT_EQ(user.Information.RootXML(),
            "<Information><Login><![CDATA[]]></Login><LastName><![CDATA[]]></LastName>"
            "<FirstName><![CDATA[]]></FirstName><Email><![CDATA[]]></Email>"
            "<DateExpiration><![CDATA[]]></DateExpiration><Description><![CDATA[]]></Description>"
            "<Picture><![CDATA[]]></Picture></Information>");
  // The flags of this part are plain text, while the strings of the other parts are CDATA even
  // when empty.
  EXPECT_EQ(user.Authorization.RootXML(),
            "<Authorization><AllowSearch>false</AllowSearch><AllowConfigUser>false</AllowConfigUser>"
            "<AllowScanTouchScreen>false</AllowScanTouchScreen>"
            "<AllowAddModelDoc>false</AllowAddModelDoc></Authorization>");
  EXPECT_EQ(user.Signature.RootXML(),
            "<Signature><Picture><![CDATA[]]></Picture><Certificate><![CDATA[]]></Certificate></Signature>");
  // Both dates take the fixed clock time, so the default period begins and ends at the same
  // second.
  EXPECT_EQ(user.Delegate.RootXML(),
            "<Delegate><UseDelegate>false</UseDelegate><UserLogin><![CDATA[]]></UserLogin>"
            "<DateBegin><![CDATA[2024-03-05 07:08:09]]></DateBegin>"
            "<DateEnd><![CDATA[2024-03-05 07:08:09]]></DateEnd></Delegate>");
  EXPECT_EQ(user.Groups.RootXML(), "<Groups><GroupList><![CDATA[]]></GroupList></Groups>");

  // The empty password, enciphered with a random prefix; the rest as the table says.
  TXMLModule auth;
  // The part is reloaded into a plain module to get at the stored, still enciphered text of the
  // password.
  auth.LoadFromBuffer(user.Authentication.SaveToBuffer());
  const QString password = auth.GetNodeText("Password", true, false);
  // Three Base64 characters and one "=" stand for two bytes, followed by a literal "$". The random
  // prefix changes the characters from run to run, so the pattern fixes the shape and the
  // decryption below the content.
  EXPECT_TRUE(QRegularExpression(R"(^[A-Za-z0-9+/]{3}=\$$)").match(password).hasMatch()) << password.toStdString();
  EXPECT_EQ(HVKDecryptString(password), "");
  // The password text varies, so just the parts before and after it are compared. Here the flag is
  // CDATA, unlike those of Authorization.
  const QByteArray authXml = user.Authentication.RootXML();
  EXPECT_TRUE(authXml.startsWith("<Authentication><Password><![CDATA["));
  EXPECT_TRUE(authXml.endsWith("]]></Password><UseAutoConnection><![CDATA[false]]></UseAutoConnection>"
                               "<AutoConnectionUser><![CDATA[DOMAIN\\User]]></AutoConnectionUser></Authentication>"))
      << authXml.toStdString();

  QTemporaryDir dir;
  // Each part must also be a well-formed document when saved by itself.
  for (TXMLModule* part : std::initializer_list<TXMLModule*>{&user.Information, &user.Authentication,
                                                             &user.Authorization, &user.Signature,
                                                             &user.Delegate, &user.Groups})
    EXPECT_EQ(XmlPeers::Lint(XmlPeers::Put(dir, "part.xml", part->SaveToBuffer())), 0);
}

TEST_F(XMLUserTest, SettersReplaceOrAppendAndGroupNamesAreCommaText) {
  TXMLUser user;
  user.SetDefaultValue();
  user.Information.SetEmail("a@b.example");
  user.Information.SetEmail(QString::fromUtf8("jdoé@b.example"));
  EXPECT_EQ(user.Information.GetEmail(), QString::fromUtf8("jdoé@b.example"));
  // In comma text an item holding a comma, space or quote is quoted and its inner quotes are
  // doubled: Say "hi" becomes "Say ""hi""", while Accounting stays bare.
  user.Groups.SetGroupList({"Scan, Team", "Accounting", "Say \"hi\""});
  EXPECT_EQ(user.Groups.RootXML(),
            "<Groups><GroupList><![CDATA[\"Scan, Team\",Accounting,\"Say \"\"hi\"\"\"]]></GroupList></Groups>");
  user.Delegate.SetUseDelegate(true);
  user.Delegate.SetDateEnd(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
  EXPECT_TRUE(user.Delegate.RootXML().contains("<UseDelegate>true</UseDelegate>"));
  EXPECT_TRUE(user.Delegate.RootXML().contains("<DateEnd><![CDATA[2025-12-31 23:59:58]]></DateEnd>"));
  // A fresh part gets its element appended.
  TXMLUserSignature signature;
  // CDATA lets < and & stand unescaped in the stored text.
  signature.SetCertificate("<pem & co>");
  EXPECT_EQ(signature.RootXML(), "<Signature><Certificate><![CDATA[<pem & co>]]></Certificate></Signature>");
}

TEST_F(XMLUserTest, LoadingTakesThePartsUnderUserAndKeepsTheOthers) {
  TXMLUser user;
  user.SetDefaultValue();
  // The document loaded next has no Signature, so this copy shows that the part is left as it was.
  const QByteArray signatureBefore = user.Signature.RootXML();
  user.LoadFromBuffer(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><User>"
      "<Information><Login>jdoe</Login><FirstName>John</FirstName><LastName>Doe</LastName>"
      "<EMAIL>jdoe@example.org</EMAIL></Information>"
      "<Groups><GroupList>Scanners,Accounting</GroupList></Groups></User></ConfigServer>");
  EXPECT_EQ(user.Information.GetEmail(), "jdoe@example.org");  // names in any case
  EXPECT_EQ(user.Information.GetFirstName(), "John");
  EXPECT_EQ(user.Information.GetLastName(), "Doe");
  // A loaded part keeps the storage of its source: the list is plain text now, although the
  // defaults had written it as CDATA.
  EXPECT_EQ(user.Groups.RootXML(), "<Groups><GroupList>Scanners,Accounting</GroupList></Groups>");
  EXPECT_EQ(user.Signature.RootXML(), signatureBefore);

  // A document whose root is User itself holds no User child: nothing changes.
  const QByteArray informationBefore = user.Information.RootXML();
  user.LoadFromBuffer("<User><Information><Email>x@y</Email></Information></User>");
  EXPECT_EQ(user.Information.RootXML(), informationBefore);

  // The unclosed elements make parsing fail, and the information loaded earlier must survive the
  // failure.
  EXPECT_TRUE(FailureOf([&] { user.LoadFromBuffer("<ConfigServer><User>"); })
                  .startsWith("[TXMLUser.LoadFromBuffer].."));
  EXPECT_EQ(user.Information.RootXML(), informationBefore);
}

}  // namespace
