// The middleware library on its own: opened with dlopen, talking to the stand-in.
#include "platform/middleware/RLWWebServiceApi.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace {

// Guards g_progress, so that the list stays whole whichever thread the library reports from.
std::mutex g_progressLock;
std::vector<std::pair<void*, float>> g_progress;

// The callback receives nothing of the test's but the owner pointer given to Initialize, so the
// reports are gathered in a global list.
void recordProgress(void* owner, float value) {
  std::lock_guard lock(g_progressLock);
  g_progress.emplace_back(owner, value);
}

// Opens the library and looks up the three entry points the tests need. It must outlive its
// clients, because their Release runs code inside the library.
class Library {
public:
  explicit Library(const QString& path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps the library's symbols out of the lookup of others.
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    // The function pointers stay null, which Ready() reports as false.
    if (!handle_) return;
    getNewClient = reinterpret_cast<TGetNewClient>(dlsym(handle_, "GetNewClient"));
    setClientCallback = reinterpret_cast<TSetClientCallback>(dlsym(handle_, "SetClientCallback"));
    freeText = reinterpret_cast<TGlobalFreePVar>(dlsym(handle_, "GlobalFreePVar"));
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool Ready() const { return getNewClient && setClientCallback && freeText; }
  // Takes over a text the library allocated: copies it, then hands it back to the library's own
  // free function. A null text gives an empty array. The pointer is dead afterwards, so each text
  // may be taken once only.
  QByteArray Take(char* text) const {
    QByteArray bytes(text ? text : "");
    freeText(text);
    return bytes;
  }
  void* handle_ = nullptr;
  TGetNewClient getNewClient = nullptr;
  TSetClientCallback setClientCallback = nullptr;
  TGlobalFreePVar freeText = nullptr;
};

// One client object, released at the end.
struct Client {
  // A constructor cannot use ASSERT, so a failure is only recorded here; the destructor therefore
  // checks p before it releases.
  explicit Client(const Library& lib) {
    EXPECT_EQ(lib.getNewClient(&p), 0);
  }
  ~Client() {
    if (p) p->lpVtbl->Release(p);
  }
  // Gives the function table, not the object, so each call passes c.p again as its first argument.
  const IRLWWSClientVtbl* operator->() const { return p->lpVtbl; }
  IRLWWSClient* p = nullptr;
};

class RLWLibrary : public ::testing::Test {
protected:
  // The progress list is global and would otherwise carry reports over from the test before.
  void SetUp() override {
    {
      std::lock_guard lock(g_progressLock);
      g_progress.clear();
    }
    env_ = std::make_unique<MiddlewareTestEnv>();
    lib_ = std::make_unique<Library>(env_->CommonFolder() + "libRLWWebService.so");
    ASSERT_TRUE(lib_->Ready()) << dlerror();
    lib_->setClientCallback(RLW_CALLBACK_PROGRESS, &recordProgress);
  }
  void TearDown() override {
    // The library goes first, while its folder and the server still exist. Clients are locals of
    // the test bodies and are released before this runs.
    lib_.reset();
    env_.reset();
  }
  QByteArray host() const { return env_->Host().toUtf8(); }
  int port() const { return env_->Port(); }

  int32_t login(Client& c, int32_t* session) {
    return c->Login(c.p, "quay", "quay", session);
  }

  std::unique_ptr<MiddlewareTestEnv> env_;
  std::unique_ptr<Library> lib_;
};

TEST(RLWLibraryExports, ExactlyTheFourteenNames) {
  QByteArray output;
  // Lists only the dynamic symbols the library defines itself. The name is the last word of each
  // line, and comparing the whole sorted list also catches an export too many.
  ASSERT_EQ(TestSupport::Run("nm", {"-D", "--defined-only", MiddlewareTestEnv::BuiltLibrary()}, &output), 0);
  QStringList names;
  for (const QByteArray& line : output.split('\n'))
    if (!line.trimmed().isEmpty()) names << QString::fromLatin1(line.split(' ').last());
  names.sort();
  EXPECT_EQ(names, (QStringList{"CreateServer", "DestroyServer", "ExtendedLogout", "ExtendedVerify",
                                "GenerateToken", "GetNewClient", "GlobalAllocPVar", "GlobalFreePVar",
                                "SetClientCallback", "SetServer", "SetServerCallback",
                                "SetServerPort", "SetServerSSLPort", "SetTempFolder"}));
  QByteArray dynamic;
  TestSupport::Run("objdump", {"-p", MiddlewareTestEnv::BuiltLibrary()}, &dynamic);
  EXPECT_TRUE(dynamic.contains("SONAME               libRLWWebService.so")) << dynamic.toStdString();
}

// Initialize answers 1 for accepted and 0 for refused, unlike the other calls, where 0 is success.
// Ports 1 to 65535 and flags 0 to 7 are accepted at both ends; an empty host is refused.
TEST_F(RLWLibrary, InitializeChecksItsArgumentsWithoutNetwork) {
  Client c(*lib_);
  const struct {
    const char* host;
    int32_t port;
    int32_t flags;
    int32_t expected;
  } cases[] = {{"127.0.0.2", 1, 0, 1},     {"127.0.0.2", 65535, 7, 1}, {"", 80, 0, 0},
               {"127.0.0.2", 0, 0, 0},     {"127.0.0.2", 65536, 0, 0}, {"127.0.0.2", 80, 8, 0},
               {"127.0.0.2", 80, -1, 0}};
  // One client takes all rows in turn. The last row must be a refused one, as the misuse check
  // below relies on the client being uninitialized.
  for (const auto& k : cases)
    EXPECT_EQ(c->Initialize(c.p, nullptr, k.host, k.port, 1000, k.flags), k.expected)
        << k.host << ":" << k.port << " flags " << k.flags;
  // Neither the accepted nor the refused arguments caused a request to the server.
  EXPECT_EQ(env_->Server().Log().size(), 0);
  // Not initialized (the last Initialize failed): misuse.
  int32_t session = 0;
  EXPECT_EQ(login(c, &session), -1);
}

TEST_F(RLWLibrary, FileGoesUpAndResultComesBackAtEveryFlagSet) {
  // 300003 bytes; the different tail makes a cut or shifted end show up in the comparison and in
  // the hash.
  const QByteArray payload = QByteArray(300000, 'z') + "end";
  const QString local = env_->Root() + "/upload.bin";
  TestSupport::WriteAll(local, payload);
  // The port columns are offsets from the plain port p, with TLS at p + 1. Flags 5 send the
  // control calls over TLS and leave the files plain; flags 7 send both over TLS.
  const struct {
    int32_t flags;
    int controlPort;  // 0: p, 1: p + 1
    int filePort;
  } cases[] = {{0, 0, 0}, {5, 1, 0}, {7, 1, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.flags);
    // The log examined at the end of the round must hold this round's calls only.
    env_->Server().Reset();
    Client c(*lib_);
    int owner = 0;
    ASSERT_EQ(c->Initialize(c.p, &owner, host().constData(), port() + k.controlPort, 20000, k.flags), 1);
    int32_t session = -1;
    ASSERT_EQ(login(c, &session), 0);
    EXPECT_GT(session, 0);
    char* message = nullptr;
    {
      // From here on the list holds the reports of this upload alone.
      std::lock_guard lock(g_progressLock);
      g_progress.clear();
    }
    ASSERT_EQ(c->PostFile(c.p, session, QFile::encodeName(local).constData(), port() + k.filePort, &message), 0);
    EXPECT_EQ(lib_->Take(message), "");
    EXPECT_EQ(c->GetTransferSize(c.p), payload.size());
    {
      std::lock_guard lock(g_progressLock);
      // An ASSERT, because back() on an empty list below would be undefined. The values must
      // strictly rise, so a repeated report fails as well.
      ASSERT_FALSE(g_progress.empty());
      for (size_t i = 1; i < g_progress.size(); ++i)
        EXPECT_GT(g_progress[i].second, g_progress[i - 1].second);
      EXPECT_EQ(g_progress.back().first, &owner);
      EXPECT_EQ(g_progress.back().second, 1.0f);
    }
    // Must be set before Execute, whose answer names the result file that GetFile then fetches.
    env_->Server().SetResultFile("answer file.txt", "result bytes");
    char* response = nullptr;
    char* result = nullptr;
    // A value no call returns, so the 0 expected below proves that Execute wrote it.
    int32_t pending = -5;
    const char* request = "<FERROVANESERVER><Request><Command>PutFile</Command><Path>in</Path>"
                          "<Filename>upload.bin</Filename><Overwrite>true</Overwrite></Request></FERROVANESERVER>";
    // The upload alone only delivers the bytes; this request, which names the same file, makes the
    // server store them under collect/in.
    ASSERT_EQ(c->Execute(c.p, session, request, "upload.bin", &response, &result, &pending), 0);
    EXPECT_TRUE(lib_->Take(response).contains("<Status>OK</Status>"));
    EXPECT_EQ(lib_->Take(result), "answer file.txt");
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(TestSupport::ReadAll(env_->Out() + "collect/in/upload.bin"), payload);
    const QString target = env_->Root() + "/result.txt";
    // GetFile takes no session and no file name: the client remembers both from the Execute before
    // it.
    ASSERT_EQ(c->GetFile(c.p, QFile::encodeName(target).constData(), port() + k.filePort, &message), 0);
    lib_->Take(message);
    EXPECT_EQ(TestSupport::ReadAll(target), "result bytes");
    EXPECT_FALSE(QFile::exists(target + ".part"));
    // "result bytes" has 12 characters; the download's size has replaced the upload's 300003.
    EXPECT_EQ(c->GetTransferSize(c.p), 12);
    EXPECT_EQ(c->Ping(c.p, session, port() + k.controlPort, &message), 0);
    lib_->Take(message);
    EXPECT_EQ(c->Verify(c.p, session), 0);
    EXPECT_EQ(c->Logout(c.p, session), 0);
    // After the logout the server no longer knows the session, and its code 1 comes through both
    // Ping and Verify.
    EXPECT_EQ(c->Ping(c.p, session, port() + k.controlPort, &message), 1);
    lib_->Take(message);
    EXPECT_EQ(c->Verify(c.p, session), 1);
    EXPECT_EQ(c->Finalize(c.p), 0);

    // Which calls went over TLS, and the upload as the server saw it.
    const auto calls = env_->Server().Log();
    for (const QJsonObject& call : calls) {
      const QString op = call.value("operation").toString();
      const bool file = op == "postfile" || op == "getfile";
      // With flags 5, for example, login must be logged as TLS and postfile as plain.
      EXPECT_EQ(call.value("tls").toBool(), (file ? k.filePort : k.controlPort) == 1) << op.toStdString();
      EXPECT_FALSE(QJsonDocument(call).toJson().contains("\"quay\",\"operation\":\"login\",\"password\":\"quay"));
    }
    // value(0) gives an empty object when no upload was logged, so the checks below fail instead
    // of reading past the end.
    const QJsonObject posted = env_->Server().Calls("postfile").value(0);
    EXPECT_EQ(posted.value("name").toString(), "upload.bin");
    EXPECT_EQ(posted.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex()));
  }
}

TEST_F(RLWLibrary, SecureLoginNeverSendsThePasswordInClear) {
  Client c(*lib_);
  // Flags 4 against the plain port: login must fail with 2, and the count below shows that no
  // login request arrived.
  ASSERT_EQ(c->Initialize(c.p, nullptr, host().constData(), port(), 20000, 4), 1);
  int32_t session = 0;
  EXPECT_EQ(login(c, &session), 2);
  EXPECT_EQ(env_->Server().CountCalls("login"), 0);
}

TEST_F(RLWLibrary, AnswersOtherThanTheProtocolAreConnectionProblems) {
  Client c(*lib_);
  // The time-out is short so that the answer delayed by 1300 ms exceeds it without slowing the
  // test much.
  ASSERT_EQ(c->Initialize(c.p, nullptr, host().constData(), port(), 1000, 0), 1);
  int32_t session = -1;
  ASSERT_EQ(login(c, &session), 0);
  // A code in a well-formed answer is passed on as it is, 1 as 1 and 7 as 7. Other HTTP statuses,
  // a redirect among them, a closed connection and a late answer all become 3.
  const struct {
    StandinAnswer answer;
    int32_t expected;
  } cases[] = {
      {StandinAnswer::WithCode(1), 1},
      {StandinAnswer::WithCode(7), 7},
      {StandinAnswer::WithStatus(500), 3},
      {StandinAnswer::WithStatus(302), 3},
      {StandinAnswer::Closed(), 3},
      {StandinAnswer::Delayed(1300), 3},  // beyond the 1000 ms time-out
  };
  for (const auto& k : cases) {
    // One scripted answer for one Ping, so none is left over for the next row.
    env_->Server().PushAnswer("ping", k.answer);
    char* message = nullptr;
    EXPECT_EQ(c->Ping(c.p, session, port(), &message), k.expected) << int(k.answer.kind);
    lib_->Take(message);
  }
  // A closed port and a port out of range.
  char* message = nullptr;
  EXPECT_EQ(c->Ping(c.p, session, 1, &message), 3);
  lib_->Take(message);
  // Ping treats an impossible port as a connection problem, where Initialize would refuse it.
  EXPECT_EQ(c->Ping(c.p, session, 70000, &message), 3);
  lib_->Take(message);
}

TEST_F(RLWLibrary, PendingAnswersArePolledWithTheirTicket) {
  Client c(*lib_);
  ASSERT_EQ(c->Initialize(c.p, nullptr, host().constData(), port(), 20000, 0), 1);
  int32_t session = -1;
  ASSERT_EQ(login(c, &session), 0);
  char* response = nullptr;
  char* result = nullptr;
  int32_t pending = 0;
  // Nothing pending: a poll is misuse.
  EXPECT_EQ(c->Execute(c.p, session, "", "", &response, &result, &pending), -1);
  // With two polls set, the calls run: Execute gives pending 1, the failed poll returns 3, the
  // next poll gives pending 1 and the last gives 0 with the real answer. The failed poll is not
  // counted among the two.
  env_->Server().SetPendingPolls(2);
  env_->Server().SetResultFile("../../evil.txt", "x");
  const char* request = "<ConfigServer><Request><Command>GetUserInfo</Command><Login>jdoe</Login></Request></ConfigServer>";
  ASSERT_EQ(c->Execute(c.p, session, request, "", &response, &result, &pending), 0);
  EXPECT_EQ(pending, 1);
  lib_->Take(response);
  lib_->Take(result);
  env_->Server().PushAnswer("poll", StandinAnswer::WithStatus(503));  // a failed poll may be repeated
  // Empty request and file name make Execute a poll for the answer still pending.
  EXPECT_EQ(c->Execute(c.p, session, "", "", &response, &result, &pending), 3);
  lib_->Take(response);
  lib_->Take(result);
  ASSERT_EQ(c->Execute(c.p, session, "", "", &response, &result, &pending), 0);
  EXPECT_EQ(pending, 1);
  lib_->Take(response);
  lib_->Take(result);
  ASSERT_EQ(c->Execute(c.p, session, "", "", &response, &result, &pending), 0);
  EXPECT_EQ(pending, 0);
  EXPECT_TRUE(lib_->Take(response).contains("<Login>jdoe</Login>"));
  EXPECT_EQ(lib_->Take(result), "../../evil.txt");  // the library passes names through
  const auto polls = env_->Server().Calls("poll");
  // Three, because the server logs the failed poll as well. The equal tickets of the first and
  // last show that the failure did not lose the ticket.
  ASSERT_EQ(polls.size(), 3);
  EXPECT_EQ(polls[0].value("ticket"), polls[2].value("ticket"));
}

TEST_F(RLWLibrary, FailedDownloadLeavesNoFile) {
  Client c(*lib_);
  ASSERT_EQ(c->Initialize(c.p, nullptr, host().constData(), port(), 20000, 0), 1);
  int32_t session = -1;
  ASSERT_EQ(login(c, &session), 0);
  const QString target = env_->Root() + "/result.bin";
  char* message = nullptr;
  EXPECT_EQ(c->GetFile(c.p, QFile::encodeName(target).constData(), port(), &message), -1);  // none named
  env_->Server().SetResultFile("r.bin", QByteArray(100000, 'r'));
  char* response = nullptr;
  char* result = nullptr;
  int32_t pending = 0;
  // Makes the client know a result name. This one Execute serves every download below, so a failed
  // GetFile must not forget it.
  ASSERT_EQ(c->Execute(c.p, session, "<ConfigServer><Request><Command>GetCustomEditorList</Command></Request></ConfigServer>",
                       "", &response, &result, &pending), 0);
  lib_->Take(response);
  lib_->Take(result);
  for (const StandinAnswer& a : {StandinAnswer::WithCode(1, "session gone"), StandinAnswer::Closed()}) {
    env_->Server().PushAnswer("getfile", a);
    const int32_t r = c->GetFile(c.p, QFile::encodeName(target).constData(), port(), &message);
    // A code from the server comes back as 1 with its message; a dropped connection becomes 3.
    EXPECT_EQ(r, a.kind == StandinAnswer::Code ? 1 : 3);
    if (a.kind == StandinAnswer::Code) EXPECT_EQ(lib_->Take(message), "session gone");
    else lib_->Take(message);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + ".part"));
  }
  // A symbolic link at the partial name is not followed.
  const QString elsewhere = env_->Root() + "/elsewhere";
  TestSupport::WriteAll(elsewhere, "keep");
  QFile::link(elsewhere, target + ".part");
  // The download is refused with 3, and the file behind the link keeps its content.
  EXPECT_EQ(c->GetFile(c.p, QFile::encodeName(target).constData(), port(), &message), 3);
  lib_->Take(message);
  EXPECT_EQ(TestSupport::ReadAll(elsewhere), "keep");
  QFile::remove(target + ".part");
  // With the link gone the same download succeeds, after three failed tries and without a new
  // Execute.
  ASSERT_EQ(c->GetFile(c.p, QFile::encodeName(target).constData(), port(), &message), 0);
  lib_->Take(message);
  EXPECT_EQ(TestSupport::ReadAll(target), QByteArray(100000, 'r'));
}

TEST_F(RLWLibrary, StandinScriptsAndListensAgainOnItsPorts) {
  Client c(*lib_);
  ASSERT_EQ(c->Initialize(c.p, nullptr, host().constData(), port(), 20000, 0), 1);
  int32_t session = -1;
  ASSERT_EQ(login(c, &session), 0);
  QString error;
  // The script queues two ping answers, code 1 and then status 404, and forces the status of a
  // service answer.
  ASSERT_TRUE(env_->Server().RunScript(R"([{"answers": {"ping": [{"code": 1}, {"status": 404}]}},
                                           {"forceStatus": {"status": "KO", "message": "busy", "errorCode": 9}}])",
                                       &error)) << error.toStdString();
  // An unknown key makes the script fail; the pings below still get the answers of the first
  // script in their order.
  EXPECT_FALSE(env_->Server().RunScript("{\"answers\": {\"ping\": [{\"what\": 1}]}}", &error));
  char* message = nullptr;
  EXPECT_EQ(c->Ping(c.p, session, port(), &message), 1);
  lib_->Take(message);
  EXPECT_EQ(c->Ping(c.p, session, port(), &message), 3);
  lib_->Take(message);
  char* response = nullptr;
  char* result = nullptr;
  int32_t pending = 0;
  // Execute returns 0 although the service says KO: its return value tells of the transport, and
  // the refusal stands in the response text.
  ASSERT_EQ(c->Execute(c.p, session, "<ConfigServer><Request><Command>GetUserInfo</Command><Login>jdoe</Login></Request></ConfigServer>",
                       "", &response, &result, &pending), 0);
  EXPECT_TRUE(lib_->Take(response).contains("<Status>KO</Status><Message>busy</Message><ErrorCode>9</ErrorCode>"));
  lib_->Take(result);
  // Unknown commands and services, and a missing fixture.
  const struct {
    const char* request;
    const char* message;
  } refusals[] = {
      {"<Vaultkeep><Request><Command>Nope</Command></Request></Vaultkeep>", "Unknown command Nope"},
      {"<Elsewhere><Request/></Elsewhere>", "Unknown service Elsewhere"},
      {"<ConfigServer><Request><Command>GetBasketInfo</Command><BasketName>a/b</BasketName></Request></ConfigServer>",
       "Missing fixture config/GetBasketInfo/a%2Fb.xml"},
      {"<FERROVANESERVER><Request><Command>PutFile</Command><Path>../up</Path><Filename>x</Filename></Request></FERROVANESERVER>",
       "Refused path ../up/x"},
  };
  // The forced status was used up by one answer, so these rows show their own messages. A slash in
  // a basket name is encoded and stays part of one file name, while a path with ".." is refused.
  for (const auto& r : refusals) {
    ASSERT_EQ(c->Execute(c.p, session, r.request, "", &response, &result, &pending), 0);
    const QByteArray answer = lib_->Take(response);
    EXPECT_TRUE(answer.contains("<Status>KO</Status>")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(r.message)) << answer.toStdString();
    lib_->Take(result);
  }
  env_->Server().StopListening();
  EXPECT_EQ(c->Ping(c.p, session, port(), &message), 3);
  lib_->Take(message);
  ASSERT_TRUE(env_->Server().ListenAgain());
  EXPECT_EQ(c->Ping(c.p, session, port(), &message), 0);  // same port, session kept
  lib_->Take(message);
  // The flag test above relies on this distance when it adds 1 to reach TLS.
  EXPECT_EQ(env_->Server().TlsPort(), port() + 1);
}

TEST(RLWLibraryTls, CertificateNotSignedByTheTrustedCaFails) {
  MiddlewareTestEnv::Setup setup;
  // RLW.ini then names a CA other than the one that signed the server's certificate.
  setup.wrongCa = true;
  MiddlewareTestEnv env(setup);
  Library lib(env.CommonFolder() + "libRLWWebService.so");
  ASSERT_TRUE(lib.Ready());
  Client c(lib);
  ASSERT_EQ(c->Initialize(c.p, nullptr, "127.0.0.2", env.Port() + 1, 5000, 5), 1);
  int32_t session = 0;
  // The same failed trust gives 2 from Login and 3 from Ping.
  EXPECT_EQ(c->Login(c.p, "quay", "quay", &session), 2);
  char* message = nullptr;
  // Session 1 is made up, which does not matter: the connection fails before any request, as the
  // empty log below confirms.
  EXPECT_EQ(c->Ping(c.p, 1, env.Port() + 1, &message), 3);
  lib.Take(message);
  EXPECT_EQ(env.Server().Log().size(), 0);
}

}  // namespace
