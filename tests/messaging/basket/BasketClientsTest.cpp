// The three basket clients end to end: the real loader and library, the channels and the
// transfer worker, against the stand-in; requests checked as the stand-in logged them.
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "foundation/Exception.h"
#include "messaging/BasketCommunication.h"
#include "messaging/WSMClient.h"
#include "tests/FailureOf.h"
#include "tests/XmlPeers.h"
#include "tests/messaging/basket/BasketTestSupport.h"

namespace {

// Should the events not run, releases the held answers after a while, so that a test waiting
// on them cannot hang.
class LateRelease {
public:
  // The thread starts inside the initializer list and keeps a reference to the server, so the
  // server has to outlive this object. The destructor joins the thread, which guarantees that
  // nothing touches the server afterwards.
  LateRelease(StandinServer& server, int milliseconds)
      : thread_([this, &server, milliseconds] {
          // Waiting in steps of 10 ms lets Stop() return after about one step instead of the full
          // limit; a limit of 10000 is at most 1000 steps.
          for (int waited = 0; waited < milliseconds && !done_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // Reached both when the limit runs out and when Stop() sets the flag, so a stopped
          // rescue also releases whatever is still held.
          server.ReleaseHeld();
        }) {}
  ~LateRelease() { Stop(); }
  // May be called by the test and again by the destructor: after the first join the thread is no
  // longer joinable, and the second call does nothing more.
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

private:
  // Declared before thread_ because members are initialized in this order: the thread reads the
  // flag as soon as it starts.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A TCP listener on addr (network order) and a free port, or a port just freed.
class Listener {
public:
  // With keep the socket listens until destruction. Without it the socket is closed again at once,
  // which leaves a port number that nobody is listening on.
  Listener(uint32_t addr, bool keep) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was, in
    // network order.
    a.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    if (keep) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    } else {
      ::close(fd_);
      // Marks the descriptor as gone, so that the destructor does not close a number that may have
      // been reused since.
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  quint16 Port() const { return port_; }

private:
  int fd_ = -1;
  quint16 port_ = 0;
};

// The element at xpath of a stand-in fixture inside a ConfigServer root, and ours, both in
// canonical form without blanks.
QByteArray CanonicalNoBlanks(const QString& path) {
  // An empty result means that xmllint failed, for instance on text that is not well-formed.
  QByteArray out;
  return TestSupport::Run("xmllint", {"--noblanks", "--c14n", path}, &out) == 0 ? out : QByteArray();
}

// Cuts one element out of the server's answer and wraps it in the root that the client's result
// has, so that both can be compared as whole documents. It is written as expected.xml and the
// client's text as ours.xml, so one folder can hold both.
QByteArray FixtureElementWrapped(const QTemporaryDir& dir, const QString& fixture, const QString& xpath) {
  QByteArray element;
  const QString source = TestSupport::SourceDir() + "/tests/fixtures/servers/config/" + fixture;
  EXPECT_EQ(TestSupport::Run("xmllint", {"--xpath", xpath, source}, &element), 0);
  const QString path = XmlPeers::Put(dir, "expected.xml", "<ConfigServer>" + element + "</ConfigServer>");
  return CanonicalNoBlanks(path);
}

QByteArray Canonical(const QTemporaryDir& dir, const QByteArray& text) {
  return CanonicalNoBlanks(XmlPeers::Put(dir, "ours.xml", text));
}

// The last execute call in the stand-in's log.
QJsonObject LastExecute(StandinServer& server) {
  // With no call logged, the empty object makes later lookups give empty strings, so a test fails
  // on its comparison instead of crashing.
  const auto calls = server.Calls("execute");
  return calls.isEmpty() ? QJsonObject() : calls.last();
}

using BasketClients = BasketTest;

// SetUp has already loaded the library, so it is unloaded first. TearDown asks WSIsAvailable
// before it finalizes, and so does not unload it a second time.
TEST_F(BasketClients, CreateWithoutTheLibraryRaises) {
  WSFinalization();
  ASSERT_FALSE(WSIsAvailable());
  const QString expected = "Web service not available, check libRLWWebService.so file";
  EXPECT_EQ(FailureOf([] { TBasketConfigCommunication c; }), expected);
  EXPECT_EQ(FailureOf([] { TBasketGEDCommunication c; }), expected);
  EXPECT_EQ(FailureOf([] { TBasketWFCommunication c; }), expected);
}

TEST_F(BasketClients, DefaultsAndKinds) {
  TBasketConfigCommunication config("Quillpage");
  TBasketGEDCommunication ged;
  TBasketWFCommunication wf;
  EXPECT_EQ(config.ApplicationName, "Quillpage");
  EXPECT_EQ(config.ServerKind(), 0);
  EXPECT_EQ(config.Host(), "127.0.0.1");
  EXPECT_EQ(config.Port(), 52011);
  EXPECT_EQ(ged.ServerKind(), 5);
  EXPECT_EQ(ged.Host(), "127.0.0.1");
  EXPECT_EQ(ged.Port(), 55212);
  EXPECT_EQ(wf.ServerKind(), 1);
  EXPECT_EQ(wf.Host(), "");
  EXPECT_EQ(wf.Port(), 0);
  EXPECT_EQ(wf.Transfer().Client().GetClient(1)->GetServerName(), "Collect Server");
  // One transfer client for all, with the fixed login and the program folder for transfers.
  EXPECT_EQ(&config.Transfer(), &ged.Transfer());
  // Addresses are compared, not contents: the three clients must hold the very same transfer
  // object. This is why a setting made through one client shows through the others.
  EXPECT_EQ(&config.Transfer(), &wf.Transfer());
  EXPECT_EQ(config.Transfer().ServerKinds, (QSet<int>{0, 1, 5, 7}));
  EXPECT_EQ(config.Transfer().Client().UserName(), "quay");
  EXPECT_EQ(config.TempFolder(), env_->ProgramFolder());
  EXPECT_EQ(config.Transfer().Client().GetClient(5)->TransferFolder(), env_->ProgramFolder());
  // A transfer folder given to Initialize is taken only when it exists.
  ged.Initialize(Host(), Port(), env_->Root() + "/missing", "spare", "quay");
  // The missing folder is passed over without an error and the previous one stays in force, while
  // the other arguments of the same call, such as "spare", are still taken.
  EXPECT_EQ(ged.TempFolder(), env_->ProgramFolder());
  EXPECT_EQ(ged.Spare(), "spare");
  ged.Initialize(Host(), Port(), env_->Root(), "", "quay");
  // The accepted folder comes back with a slash at its end, although it was given without one.
  EXPECT_EQ(ged.TempFolder(), env_->Root() + "/");
  EXPECT_EQ(ged.Transfer().DocServerHost, Host());
  EXPECT_EQ(ged.Transfer().DocServerPort, QString::number(Port()));
}

TEST_F(BasketClients, InitializeAgainstAClosedPortRaises) {
  // The listener is closed before the client tries it, so the connection is refused quickly rather
  // than timing out.
  const Listener closed(htonl(INADDR_LOOPBACK), false);
  TBasketConfigCommunication config;
  EXPECT_EQ(FailureOf([&] { config.Initialize("127.0.0.1", closed.Port(), "", "", "quay"); }),
            QStringLiteral("TBasketMiddleWareClient.Initialize : Unable to connect to 127.0.0.1:%1")
                .arg(closed.Port()));
  TBasketGEDCommunication ged;
  // The failure on the configuration channel must not spoil the shared transfer client: another
  // channel can still be initialized through it.
  EXPECT_NO_THROW(ged.Initialize(Host(), Port(), "", "", "quay"));
  EXPECT_TRUE(ged.Transfer().Client().GetClient(5)->IsInitialized());
}

TEST_F(BasketClients, IsServerReachable) {
  // This listener accepts on every local address. The unusable hosts below are paired with its
  // open port, so "false" has to come from the address being rejected and not from a port that
  // happens to be closed.
  const Listener any(htonl(INADDR_ANY), true);
  const Listener closed(htonl(INADDR_LOOPBACK), false);
  TBasketConfigCommunication config;
  const struct {
    const char* host;
    quint16 port;
    bool reachable;
  } cases[] = {
      {"127.0.0.2", Port(), true},
      {"localhost", any.Port(), true},
      {"no-such-host.invalid", any.Port(), false},  // unresolved: never the listener on 0.0.0.0
      {"0.0.0.0", any.Port(), false},
      {"127.0.0.1", closed.Port(), false},
      {"127.0.0.256", any.Port(), false},
      {"", any.Port(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(config.IsServerReachable(c.host, c.port), c.reachable) << c.host;
}

TEST_F(BasketClients, ConfigurationServerGivesUserBasketEditorsAndGroups) {
  TBasketConfigCommunication config("Quillpage");
  config.Initialize(Host(), Port(), "", "", "quay");
  QTemporaryDir dir;

  const QByteArray user = config.GetUserInfo("jdoe");
  EXPECT_EQ(Canonical(dir, user), FixtureElementWrapped(dir, "GetUserInfo/jdoe.xml", "/ConfigServer/Response/User"));
  EXPECT_EQ(config.LastStatus, "OK");
  QJsonObject call = LastExecute(Server());
  EXPECT_EQ(call.value("command").toString(), "GetUserInfo");
  EXPECT_EQ(call.value("request").toObject().value("Login").toString(), "jdoe");
  // QJsonObject gives its keys sorted, so the expected list is alphabetical, whatever order the
  // client sent them in.
  EXPECT_EQ(call.value("sender").toObject().keys(),
            (QStringList{"Application", "HostIP", "HostName", "WindowsAccount"}));

  // Starts as Unknown, so that Collect can only have come from the answer.
  TBasketType type = TBasketType::Unknown;
  QByteArray basket;
  config.GetStdBasketInfo("Invoices", type, basket);
  EXPECT_EQ(type, TBasketType::Collect);
  EXPECT_EQ(Canonical(dir, basket),
            FixtureElementWrapped(dir, "GetBasketInfo/Invoices.xml", "/ConfigServer/Response/BasketCollect"));
  call = LastExecute(Server());
  EXPECT_EQ(call.value("request").toObject().value("BasketName").toString(), "Invoices");
  // A missing key would also read as an empty string in the next check; this one proves that the
  // field was sent, though empty.
  EXPECT_TRUE(call.value("request").toObject().contains("BasketType"));
  EXPECT_EQ(call.value("request").toObject().value("BasketType").toString(), "");

  const QByteArray editors = config.GetCustomEditorList();
  EXPECT_EQ(Canonical(dir, editors),
            FixtureElementWrapped(dir, "GetCustomEditorList.xml", "/ConfigServer/Response/CustomEditorList"));

  const QByteArray groups = config.GetGroupVariable();
  EXPECT_EQ(Canonical(dir, groups), FixtureElementWrapped(dir, "GetGroupVariableListByUser.xml",
                                                          "/ConfigServer/Response/GroupVariableList"));
  call = LastExecute(Server());
  // The filter carries the middleware login given to Initialize, not "jdoe", whose data was asked
  // for earlier.
  EXPECT_EQ(call.value("request").toObject().value("UserFilter").toString(), "quay");
  EXPECT_EQ(call.value("request").toObject().value("AutoGenerated").toString(), "AllObject");

  // A refusal is not judged here: the result stays empty, the last answer says why.
  Server().ForceStatus("KO", "No such user", 2);
  EXPECT_EQ(config.GetUserInfo("nobody"), "");
  EXPECT_EQ(config.LastStatus, "KO");
  EXPECT_EQ(config.LastMessage, "No such user");
  EXPECT_EQ(config.LastErrorCode, 2);
  // Both outputs get values that are neither the defaults nor what a collect basket would give, so
  // that a reset or a partial write on refusal would be noticed.
  type = TBasketType::Mail;
  basket = "untouched";
  config.GetStdBasketInfo("Nowhere", type, basket);
  EXPECT_EQ(type, TBasketType::Mail);
  EXPECT_EQ(basket, "untouched");
  EXPECT_EQ(config.LastStatus, "KO");
}

// Unlike GetUserInfo, which leaves a refusal to its caller, GetProfileConfig raises when the
// status is not OK. It ignores case in doing so, yet LastStatus keeps the server's own spelling.
TEST_F(BasketClients, ProfileConfigJudgesTheStatus) {
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  QTemporaryDir dir;
  // The fixture answers "ok" in lower case.
  const QByteArray set = config.GetProfileConfig("Lowercase");
  EXPECT_EQ(config.LastStatus, "ok");
  EXPECT_EQ(Canonical(dir, set),
            FixtureElementWrapped(dir, "Profiles/Lowercase.xml", "/ConfigServer/Response/ProfilNum"));
  EXPECT_TRUE(LastExecute(Server()).value("request").toObject().value("ProfilNumName") == "Lowercase");

  Server().ForceStatus("ERROR", "Unknown profile", 5);
  EXPECT_EQ(FailureOf([&] { config.GetProfileConfig("Default"); }),
            "[TBasketConfigCommunication.GetProfileConfig] : Unknown profile");
  // The error code is stored before the exception is raised, so a caller that catches it can still
  // read the code.
  EXPECT_EQ(config.LastErrorCode, 5);
}

TEST_F(BasketClients, SendZdocDeliversTheArchiveByteForByte) {
  // Channels 1 and 5 ride on the configuration channel's session.
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  TBasketGEDCommunication ged;
  ged.Initialize(Host(), Port(), "", "", "quay");
  const QString archive = MakeArchive("5+240305070809000+10.0.0.2+55212+{GUID}.zdoc");
  const QString sha = Sha256(archive);
  // Sha256 returns an empty string when the tool fails. Without this check, two failures would
  // compare as equal hashes below.
  ASSERT_EQ(sha.size(), 64);
  std::vector<std::pair<qint64, qint64>> progress;
  ged.OnProgress = [&](qint64 total, qint64 done) { progress.emplace_back(total, done); };

  EXPECT_TRUE(ged.SendZdoc(archive, true));
  const QString stored = env_->Out() + "ged/" + QFileInfo(archive).fileName();
  EXPECT_EQ(Sha256(stored), sha);
  QJsonObject call = LastExecute(Server());
  EXPECT_EQ(call.value("root").toString(), "Vaultkeep");
  EXPECT_EQ(call.value("request").toObject().value("Mode").toString(), "Fast");
  EXPECT_EQ(call.value("request").toObject().value("FileName").toString(), QFileInfo(archive).fileName());
  // The content is checked twice: as the file stored on disk above, and here as the upload that
  // the server logged.
  EXPECT_EQ(call.value("upload").toObject().value("sha256").toString(), sha);
  // Progress ends at the whole size, and never passes it.
  ASSERT_FALSE(progress.empty());
  const qint64 size = QFileInfo(archive).size();
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
  for (const auto& [total, done] : progress) EXPECT_LE(done, total);

  // Batch mode; "ok" in any case is accepted.
  const QString second = env_->Root() + "/second.zdoc";
  // Each further send gets its own copy, so it does not depend on what the earlier send did with
  // its file.
  ASSERT_TRUE(QFile::copy(archive, second));
  Server().ForceStatus("ok", "", 0);
  EXPECT_TRUE(ged.SendZdoc(second, false));
  EXPECT_EQ(LastExecute(Server()).value("request").toObject().value("Mode").toString(), "Batch");

  const QString third = env_->Root() + "/third.zdoc";
  ASSERT_TRUE(QFile::copy(archive, third));
  Server().ForceStatus("KO", "Disk full", 9);
  // The message names the full local path and ends with the server's text.
  EXPECT_EQ(FailureOf([&] { ged.SendZdoc(third, true); }),
            "TBasketGEDCommunication.SendZdoc(" + third + ") : Disk full");
  EXPECT_TRUE(QFile::exists(third));
}

// Three sends of one archive, whose order matters: a refusal that must keep the file, a success
// with false that keeps it, and a success with true that deletes it. The last attempt relies on
// the file being gone.
TEST_F(BasketClients, SendZdocToCollectServerWantsExactlyOK) {
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  TBasketWFCommunication wf;
  wf.Initialize(Host(), Port(), "", "", "quay");
  const QString archive = MakeArchive("a.zdoc");
  const QString sha = Sha256(archive);

  Server().ForceStatus("ok", "", 0);
  // The lower-case "ok" that SendZdoc accepts counts as a refusal here, and the message quotes the
  // status as it was received.
  EXPECT_EQ(FailureOf([&] { wf.SendZdocToCollectServer(archive, "preprocess", true); }),
            "TBasketWFCommunication.SendZdocToCollectServer : Error with request put file on "
            "CollectServer IP=\"127.0.0.2\" status=\"ok\" error=\"\"");
  EXPECT_TRUE(QFile::exists(archive)) << "kept after a refusal";
  QJsonObject call = LastExecute(Server());
  EXPECT_EQ(call.value("root").toString(), "FERROVANESERVER");
  EXPECT_EQ(call.value("request").toObject().value("Path").toString(), "preprocess");
  EXPECT_EQ(call.value("request").toObject().value("Filename").toString(), "a.zdoc");
  EXPECT_EQ(call.value("request").toObject().value("Overwrite").toString(), "true");

  // The server is expected to answer "OK" again here: the forced status served for the previous
  // send only.
  wf.SendZdocToCollectServer(archive, "preprocess", false);
  EXPECT_TRUE(QFile::exists(archive));
  EXPECT_EQ(Sha256(env_->Out() + "collect/preprocess/a.zdoc"), sha);
  wf.SendZdocToCollectServer(archive, "preprocess", true);
  EXPECT_FALSE(QFile::exists(archive)) << "deleted after OK";
  EXPECT_EQ(Sha256(env_->Out() + "collect/preprocess/a.zdoc"), sha);

  // A transport failure carries the channel's text.
  const QString missing = FailureOf([&] { wf.SendZdocToCollectServer(archive, "preprocess", false); });
  // The archive was deleted by the send before, so there is nothing to read. Only the two prefixes
  // are compared, since the rest is the channel's own text.
  EXPECT_TRUE(missing.startsWith("TBasketWFCommunication.SendZdocToCollectServer : "
                                 "[TBasketMiddleWareClient.SendMessageSynch] "))
      << missing.toStdString();
}

// Values up to 50 fill the first half and those above it the second, each scaled to the whole
// size: 30 gives 60% of 1000, and 80 gives (80 - 50) * 2, again 60%. The value 50 itself still
// belongs to the first half and gives 1000. Halves round to the even number: 5 at 25 is 2.5 and
// gives 2, 3 at 75 is 1.5 and gives 2, 7 at 25 is 3.5 and gives 4.
TEST_F(BasketClients, DoOnLoopEventSplitsTheProgressInTwoHalves) {
  TBasketGEDCommunication ged;
  std::vector<std::pair<qint64, qint64>> calls;
  ged.DoOnLoopEvent(5, 30);  // no OnProgress: nothing
  ged.OnProgress = [&](qint64 total, qint64 done) { calls.emplace_back(total, done); };
  const struct {
    qint64 total;
    double value;
    qint64 done;
  } cases[] = {{1000, 30, 600}, {1000, 80, 600}, {1000, 50, 1000}, {1000, 100, 1000},
               {1000, 0, 0},    {5, 25, 2},      {3, 75, 2},       {7, 25, 4}};
  for (const auto& c : cases) {
    calls.clear();
    ged.TotalSize = c.total;
    ged.DoOnLoopEvent(5, c.value);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(c.total, c.done)) << c.total << " at " << c.value;
  }
  calls.clear();
  // A value above 100 is dropped rather than capped, so the handler is not called.
  ged.DoOnLoopEvent(5, 101);
  EXPECT_TRUE(calls.empty());
  // Without a size, the channel is asked (no session yet: -1).
  ged.TotalSize = -1;
  ged.DoOnLoopEvent(5, 50);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, -1);
  // An exception from the handler does reach the caller, with the method's name put in front of
  // its text.
  ged.OnProgress = [](qint64, qint64) { throw Exception("no display"); };
  EXPECT_EQ(FailureOf([&] { ged.DoOnLoopEvent(5, 10); }), "TBasketMiddleWareClient.DoOnLoopEvent : no display");
}

// The flag is static and so shared by the clients. It is set after Initialize, so that the refusal
// comes from the send. No request may reach the server and the busy flag must be cleared again, or
// the later call would find it set.
TEST_F(BasketClients, ApplicationTerminatedStopsWaitingCallers) {
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  TBasketMiddleWareClient::SetApplicationTerminated(true);
  EXPECT_EQ(FailureOf([&] { config.GetUserInfo("jdoe"); }),
            "TBasketConfigCommunication.GetUserInfo : [TBasketMiddleWareClient.SendMessageSynch] "
            "Application terminated");
  EXPECT_FALSE(config.GetTransferBusy());
  EXPECT_EQ(Server().CountCalls("execute"), 0);
  TBasketMiddleWareClient::SetApplicationTerminated(false);
  EXPECT_FALSE(config.GetUserInfo("jdoe").isEmpty());
  EXPECT_FALSE(config.GetTransferBusy());
}

// On the GUI thread, queued calls and timers run while a transfer is waited for: here a
// timer releases the answer that the transfer waits on.
TEST_F(BasketClients, GuiThreadKeepsProcessingEventsWhileWaiting) {
  // QCoreApplication keeps references to argc and argv, so these locals are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "basket";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  // Queued before the request is sent: the answer is then held back until ReleaseHeld, which keeps
  // the caller waiting.
  Server().PushAnswer("execute", StandinAnswer::Held());
  bool released = false;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Releases only once the request has arrived and is being held; the ticks before that do
    // nothing.
    if (Server().HeldCalls() > 0) {
      released = true;
      Server().ReleaseHeld();
    }
  });
  timer.start();
  // If the timer never ran, this would end the wait after 10 seconds, and "released" would still
  // be false, so the test fails instead of hanging.
  LateRelease rescue(Server(), 10000);
  const QByteArray user = config.GetUserInfo("jdoe");
  rescue.Stop();
  EXPECT_TRUE(released);
  EXPECT_TRUE(user.contains("<Login>jdoe</Login>"));
}

// An event handled inside the GUI thread's wait that asks for a second transfer is refused
// at once: the transfer it would wait for cannot end before it returns.
TEST_F(BasketClients, TransferAskedForInsideTheGuiWaitIsRefusedAtOnce) {
  int argc = 1;
  char name[] = "basket";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TBasketConfigCommunication config;
  config.Initialize(Host(), Port(), "", "", "quay");
  TBasketConfigCommunication second;
  Server().PushAnswer("execute", StandinAnswer::Held());
  QString nestedFailure;
  int waitsInside = -1;
  int turnsOfTheNestedCall = -1;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // The body runs once, when the outer request is held. waitsInside is set before the nested
    // call, so a tick handled during that call returns here.
    if (Server().HeldCalls() == 0 || waitsInside >= 0) return;
    waitsInside = BasketGuiTransferWaits();
    const int before = time_.busyTurns;
    // Made through another client object: the refusal comes from the transfer that all clients
    // share, not from the state of one client.
    nestedFailure = FailureOf([&] { second.GetUserInfo("other"); });
    turnsOfTheNestedCall = time_.busyTurns - before;
    Server().ReleaseHeld();
  });
  timer.start();
  LateRelease rescue(Server(), 30000);
  const QByteArray user = config.GetUserInfo("jdoe");
  rescue.Stop();
  EXPECT_TRUE(user.contains("<Login>jdoe</Login>"));
  EXPECT_EQ(waitsInside, 1);
  EXPECT_EQ(BasketGuiTransferWaits(), 0);
  EXPECT_EQ(nestedFailure, "TBasketConfigCommunication.GetUserInfo : [TBasketMiddleWareClient.SendMessageSynch] "
                           "Transfer already in progress");
  // No turn of the busy wait was spent, whereas a caller on another thread would use up its 600
  // turns before being refused.
  EXPECT_EQ(turnsOfTheNestedCall, 0);
  // Only the outer request was sent; the nested one was refused before it reached the server.
  EXPECT_EQ(Server().CountCalls("execute"), 1);
  EXPECT_FALSE(config.GetTransferBusy());
}

}  // namespace
