#include "messaging/RLWWebService.h"
#include "messaging/WSClient.h"
#include "tests/messaging/middleware/TransferTestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include "foundation/Exception.h"
#include "foundation/HVKSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QByteArray kUserInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigServer>\n  <Request>\n    "
    "<Command>GetUserInfo</Command>\n    <Login>jdoe</Login>\n  </Request>\n</ConfigServer>\n";

// The name and path go into the XML unescaped, so they must not contain markup characters.
QByteArray putFile(const QString& name, const QString& path = "in") {
  return ("<FERROVANESERVER><Request><Command>PutFile</Command><Path>" + path + "</Path><Filename>" +
          name + "</Filename><Overwrite>true</Overwrite></Request></FERROVANESERVER>")
      .toUtf8();
}

// toHex writes lower-case digits, the form in which the server's log is compared with it.
QString sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The fixture has no SetUp: a test calls Open itself, because the level, the keep-alive and the
// certificate differ from test to test.
class Channel : public ::testing::Test {
protected:
  void Open(int level = 0, bool keepAlive = false, bool wrongCa = false, int kind = 0) {
    MiddlewareTestEnv::Setup setup;
    setup.securityLevel = level;
    setup.wrongCa = wrongCa;
    env_ = std::make_unique<MiddlewareTestEnv>(setup);
    // The library has to be loaded before the channel is initialized, and the setters below come
    // before Initialize, which takes the host and port from them.
    WSInitialization();
    loaded_ = true;
    channel_ = std::make_unique<TWSClient>(keepAlive);
    channel_->SetServerKind(kind);
    channel_->SetSecurityLevel(level);
    channel_->SetHost(env_->Host());
    channel_->SetPort(quint16(env_->Port()));
    channel_->SetLoginName("quay");
    channel_->SetPassword("quay");
    // The closing slash matters, as tests build the expected result path by appending the bare
    // file name.
    transfer_ = env_->Root() + "/transfer/";
    QDir().mkpath(transfer_);
    channel_->SetTransferFolder(transfer_);
    channel_->Initialize();
  }
  void TearDown() override {
    // The channel goes first, since ending its session still needs the library and the server.
    // Before any Open this does nothing; after one, a further Open has to come between two calls,
    // because loaded_ stays true and each call then finalizes once.
    channel_.reset();
    if (loaded_) WSFinalization();
    env_.reset();
  }
  // Looks for posted copies and for unfinished downloads, the two kinds of temporary file a
  // transfer may leave.
  QStringList leftovers() const { return QDir(transfer_).entryList({"*.wsctmp", "*.part"}, QDir::Files); }
  // Returns the local path of the downloaded result file, which is empty when there was none. An
  // empty return therefore says nothing about success.
  QString send(const QByteArray& request, const QString& file = QString(), bool move = false,
               QByteArray* response = nullptr) {
    QString result;
    QByteArray answer;
    channel_->SendMessage(request, file, move, result, answer);
    if (response) *response = answer;
    return result;
  }

  RecordingTime time_;  // first: it outlives the channel's threads
  std::unique_ptr<MiddlewareTestEnv> env_;
  std::unique_ptr<TWSClient> channel_;
  QString transfer_;
  bool loaded_ = false;
};

TEST_F(Channel, WrongPasswordStopsBeforeExecute) {
  Open();
  channel_->SetPassword("wrong");
  send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.SendMessage not logged in: TWSClient.Login failed");
  EXPECT_TRUE(channel_->HasError());
  // Without a session the request must not go out at all.
  EXPECT_EQ(env_->Server().CountCalls("execute"), 0);
}

TEST_F(Channel, ServerFailureAfterFivePauses) {
  Open();
  // Six failures use up the first attempt and its five repeats. The pauses lie between attempts,
  // so six calls give five of them.
  for (int i = 0; i < 6; ++i) env_->Server().PushAnswer("execute", StandinAnswer::WithCode(1));
  send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.SendMessage server failure");
  // Comparing the whole list also shows that the channel made no other pause.
  EXPECT_EQ(time_.Sleeps(), std::vector<int>(5, 5000));
  EXPECT_EQ(env_->Server().CountCalls("execute"), 6);
}

TEST_F(Channel, RetriesAndTheirLimits) {
  Open();
  // Five failures leave the sixth attempt to succeed, so the first row ends without an error after
  // 5 back-offs. Six failures use up the attempts with the same 5. Code 1 on a file operation is
  // repeated only once: 2 calls, 1 back-off.
  const struct {
    const char* operation;
    StandinAnswer answer;
    int count;
    const char* error;  // "" : success
    int backOffs;
  } cases[] = {
      {"execute", StandinAnswer::WithStatus(500), 5, "", 5},
      {"execute", StandinAnswer::Closed(), 6, "TWSClient.SendMessage connection problem while executing data", 5},
      {"postfile", StandinAnswer::WithCode(3), 6, "TWSClient.SendMessage connection problem while posting data", 5},
      {"postfile", StandinAnswer::WithCode(1), 2,
       "\r\nTWSClient.SendMessage verification failed while posting data", 1},
      {"getfile", StandinAnswer::WithCode(1, "no such file"), 2,
       "TWSClient.SendMessage failed while getting data with message: no such file", 1},
      {"getfile", StandinAnswer::WithCode(3), 6, "TWSClient.SendMessage connection problem while getting data", 5},
  };
  const QString file = env_->Root() + "/doc.bin";
  TestSupport::WriteAll(file, "document");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.error);
    env_->Server().Reset();
    // Back-offs are counted per case, so those of the case before have to go.
    time_.Clear();
    for (int i = 0; i < c.count; ++i) env_->Server().PushAnswer(c.operation, c.answer);
    // A result file makes the server offer a download, without which the getfile rows would never
    // reach their answers.
    env_->Server().SetResultFile("r.txt", "result");
    channel_->Login();
    send(putFile("doc.bin"), file);
    EXPECT_EQ(channel_->GetLastErrorText(), QString::fromUtf8(c.error));
    EXPECT_EQ(time_.CountBackOffs(), c.backOffs);
    EXPECT_EQ(leftovers(), QStringList());
  }
}

TEST_F(Channel, PostedFileArrivesAsACopyAndNoCopyStays) {
  Open();
  const QByteArray payload = QByteArray(200000, 'p');
  const QString file = env_->Root() + "/doc.zdoc";
  TestSupport::WriteAll(file, payload);
  QFile::setPermissions(file, QFile::ReadOwner);  // the copy gets its write right back
  QByteArray response;
  EXPECT_EQ(send(putFile("doc.zdoc"), file, false, &response), "");
  EXPECT_EQ(channel_->GetLastErrorText(), "");
  EXPECT_TRUE(response.contains("<Status>OK</Status>")) << response.toStdString();
  const QJsonObject posted = env_->Server().Calls("postfile").value(0);
  // The file travels under a generated name; the user's file name reaches the server only inside
  // the request.
  EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F-]{36}\\}\\.wsctmp$").match(posted.value("name").toString()).hasMatch());
  EXPECT_EQ(posted.value("sha256").toString(), sha256(payload));
  // The request names its upload by the same generated name, which is how the server joins the two
  // calls.
  EXPECT_EQ(env_->Server().Calls("execute").value(0).value("upload").toObject().value("name"), posted.value("name"));
  EXPECT_EQ(TestSupport::ReadAll(env_->Out() + "collect/in/doc.zdoc"), payload);
  // With move false the user's file has to survive the transfer; only the copy is removed.
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(leftovers(), QStringList());
  EXPECT_EQ(channel_->TransferCounter(), 1);
}

TEST_F(Channel, MovedFileComesBackAfterAFailedPost) {
  Open();
  const QString file = env_->Root() + "/moved.zdoc";
  TestSupport::WriteAll(file, "only copy");
  // Enough failures to use up every attempt, and no more, so that the second send below meets a
  // server that accepts the file.
  for (int i = 0; i < 6; ++i) env_->Server().PushAnswer("postfile", StandinAnswer::WithCode(3));
  send(putFile("moved.zdoc"), file, true);
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.SendMessage connection problem while posting data");
  // In a move the transfer works on the user's only copy, so giving up has to put it back under
  // its old name.
  EXPECT_EQ(TestSupport::ReadAll(file), "only copy");
  EXPECT_EQ(leftovers(), QStringList());
  send(putFile("moved.zdoc"), file, true);
  EXPECT_EQ(channel_->GetLastErrorText(), "");
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(TestSupport::ReadAll(env_->Out() + "collect/in/moved.zdoc"), "only copy");
}

TEST_F(Channel, RequestCarriesTheSenderAfterTheRequest) {
  Open();
  send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "");
  const QJsonObject call = env_->Server().Calls("execute").value(0);
  EXPECT_EQ(call.value("children").toArray(), (QJsonArray{"Request", "Sender"}));
  const QJsonObject sender = call.value("sender").toObject();
  EXPECT_EQ(sender.value("HostName").toString(), HVKGetComputerName());
  // The backslash separates the domain or computer from the account name.
  EXPECT_TRUE(sender.value("WindowsAccount").toString().contains("\\"));
  EXPECT_TRUE(sender.value("Application").toString().endsWith("qp_messaging_middleware_tests"));

  // The bytes: the declaration and CR LF first, white space inside values untouched.
  QByteArray sent;
  // The declaration is written anew with double quotes and CR LF. The line feed before the closing
  // tag stays in front of Sender, and the one after the root stays at the end.
  ASSERT_TRUE(AddSenderElement("<?xml version='1.0'?>\n<Root>\n <value>  a  b </value>\n</Root>\n", sent, nullptr));
  EXPECT_TRUE(sent.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root>\n <value>  a  b </value>\n<Sender>"))
      << sent.toStdString();
  EXPECT_TRUE(sent.endsWith("</WindowsAccount></Sender></Root>\n"));
  // An empty root has no closing tag to insert before, so it has to be opened and closed around
  // the new element.
  ASSERT_TRUE(AddSenderElement("<Root a=\"1\"/>", sent, nullptr));
  EXPECT_TRUE(sent.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root a=\"1\"><Sender>"));
  EXPECT_TRUE(sent.endsWith("</Sender></Root>"));

  // Not well-formed: nothing is sent.
  send("<ConfigServer><Request>");
  EXPECT_TRUE(channel_->GetLastErrorText().startsWith("TWSClient.SendMessage invalid request: "));
  send("");
  EXPECT_TRUE(channel_->GetLastErrorText().startsWith("TWSClient.SendMessage invalid request: "));
  // Still the one call from the start of the test: neither bad request reached the server.
  EXPECT_EQ(env_->Server().CountCalls("execute"), 1);
}

TEST_F(Channel, ResultFileNamesAreReducedToPlainNames) {
  Open();
  // The name comes from the server, so only its last part is used, with both slashes counted as
  // separators. "sub/dir/r.xml" becomes "r.xml", while "a/." leaves ".", which names a folder and
  // is refused.
  const struct {
    const char* name;
    const char* kept;  // nullptr: nothing downloaded
  } cases[] = {{"../evil", "evil"}, {"..\\..\\win.txt", "win.txt"}, {"sub/dir/r.xml", "r.xml"},
               {"..", nullptr}, {"a/.", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_->Server().SetResultFile(c.name, "content");
    const QString result = send(kUserInfo);
    if (c.kept) {
      EXPECT_EQ(channel_->GetLastErrorText(), "");
      EXPECT_EQ(result, transfer_ + c.kept);
      EXPECT_EQ(TestSupport::ReadAll(result), "content");
      // Removed so that the listing after the loop shows only files that should not be there.
      QFile::remove(result);
    } else {
      EXPECT_EQ(result, "");
      EXPECT_EQ(channel_->GetLastErrorText(),
                "TWSClient.SendMessage failed while getting data with message: invalid result file name");
    }
  }
  // This is where "../evil" would land if it were appended to the transfer folder as it stands.
  EXPECT_FALSE(QFile::exists(env_->Root() + "/evil"));
  EXPECT_EQ(QDir(transfer_).entryList(QDir::Files), QStringList());
}

TEST_F(Channel, FailedWaitKeepsItsErrorAfterTheDownload) {
  Open();
  // One pending poll makes the channel wait for its answer, and the code pushed for that poll
  // makes the wait fail.
  env_->Server().SetPendingPolls(1);
  env_->Server().SetResultFile("late.xml", "late");
  env_->Server().PushAnswer("poll", StandinAnswer::WithCode(1));
  const QString result = send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.SendMessage failed while waiting data");
  // The download still takes place after the failed wait, so a returned path does not mean that
  // the transfer went well; the error text has to be looked at too.
  EXPECT_EQ(result, transfer_ + "late.xml");
  EXPECT_EQ(TestSupport::ReadAll(result), "late");
}

TEST_F(Channel, FiftyTransfersLogInAgainFirst) {
  Open();
  const QString file = env_->Root() + "/doc.bin";
  TestSupport::WriteAll(file, "d");
  // Each send with a file adds one to the counter, and the fiftieth still runs in the first
  // session.
  for (int i = 0; i < 50; ++i) send(putFile("doc.bin"), file);
  EXPECT_EQ(channel_->TransferCounter(), 50);
  EXPECT_EQ(env_->Server().CountCalls("login"), 1);
  // Kept before the next send replaces it, to check that this very session is the one logged out.
  const qint32 first = channel_->SessionId();
  send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "");
  // The counter starts again with the new login, and this request brings no file to raise it.
  EXPECT_EQ(channel_->TransferCounter(), 0);
  EXPECT_EQ(env_->Server().CountCalls("login"), 2);
  EXPECT_EQ(env_->Server().Calls("logout").value(0).value("session").toInteger(), first);
  EXPECT_NE(channel_->SessionId(), first);
}

TEST_F(Channel, IdleChannelIsPingedOnce) {
  Open(0, true);
  channel_->Login();
  ASSERT_NE(channel_->SessionId(), -1);
  // Each query of the keep-alive period takes one from the budget and gets 0 while some is left,
  // 100 ms after that. A second ping would therefore need far longer than this test lasts.
  time_.budget = 2050;  // ticks cost nothing from here on, enough for one ping
  // Polls for at most about 5 seconds, so a missing ping fails the count below and does not hang
  // the test.
  for (int i = 0; i < 500 && env_->Server().CountCalls("ping") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Leaves time for a second ping to show up, if one were sent right after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(env_->Server().CountCalls("ping"), 1);
  EXPECT_EQ(env_->Server().Calls("ping").value(0).value("session").toInteger(), channel_->SessionId());
}

TEST_F(Channel, NotInitializedAndServerNames) {
  Open();
  // After Finalize the calls on the channel report through a return value or the error text; only
  // Initialize, further down, throws.
  channel_->Finalize();
  EXPECT_FALSE(channel_->IsInitialized());
  EXPECT_EQ(channel_->GetTransferSize(), -1);
  send(kUserInfo);
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.SendMessage not initialized");
  channel_->Login();
  EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.Login not initialized");
  const struct {
    int kind;
    const char* name;
  } names[] = {{0, "Config Server"}, {5, "Document Server"}, {8, "Extra Server"}};
  for (const auto& n : names) {
    channel_->SetServerKind(n.kind);
    EXPECT_EQ(channel_->GetServerName(), n.name);
  }
  // A kind without a name of its own falls back to host and port.
  channel_->SetServerKind(-1);
  EXPECT_EQ(channel_->GetServerName(), QString("%1:%2").arg(env_->Host()).arg(env_->Port()));
  // An empty host cannot be resolved, so Initialize has to fail before any connection is made.
  channel_->SetHost("");
  try {
    channel_->Initialize();
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith("Unable to initialize communication with "));
    EXPECT_TRUE(e.Message().contains("(Error message: Unable to find IP address of the computer"));
  }
}

// Which port and scheme each call takes at each security level (p: plain port).
TEST_F(Channel, SecurityLevels) {
  // Each level adds one group to what is encrypted: 1 the login, 2 the requests as well, 3 the
  // files too.
  const struct {
    int level;
    bool loginTls, executeTls, fileTls;
  } levels[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false}, {3, true, true, true}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.level);
    // The level is part of the server's setup, so each pass needs a new environment. In the first
    // pass nothing is open yet and the call has no effect.
    TearDown();
    Open(l.level);
    const QString file = env_->Root() + "/doc.bin";
    TestSupport::WriteAll(file, "level");
    env_->Server().SetResultFile("r.txt", "back");
    const QString result = send(putFile("doc.bin"), file);
    EXPECT_EQ(channel_->GetLastErrorText(), "");
    EXPECT_EQ(TestSupport::ReadAll(result), "back");
    // An operation that was never logged also reads as false, so the check of the downloaded
    // content above is what shows that the calls took place.
    const auto tlsOf = [&](const char* op) { return env_->Server().Calls(op).value(0).value("tls").toBool(); };
    const auto portOf = [&](const char* op) { return env_->Server().Calls(op).value(0).value("port").toInt(); };
    EXPECT_EQ(tlsOf("login"), l.loginTls);
    EXPECT_EQ(tlsOf("execute"), l.executeTls);
    EXPECT_EQ(tlsOf("postfile"), l.fileTls);
    EXPECT_EQ(tlsOf("getfile"), l.fileTls);
    // The encrypted port is the plain one plus 1.
    EXPECT_EQ(portOf("postfile"), env_->Port() + (l.fileTls ? 1 : 0));
  }
}

TEST_F(Channel, UntrustedCertificateIsAnEncryptionFailure) {
  // Level 0 is left out because its login is not encrypted and never looks at the certificate.
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    TearDown();
    Open(level, false, true);
    channel_->Login();
    EXPECT_EQ(channel_->GetLastErrorText(), "TWSClient.Login AES encryption failed.");
    // The connection ends during the handshake, before the name and password are sent.
    EXPECT_EQ(env_->Server().CountCalls("login"), 0);
  }
}

}  // namespace
