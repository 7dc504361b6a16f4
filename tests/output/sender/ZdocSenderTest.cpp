// The sender with the real clients against the stand-in: order, retries and error folders,
// other servers' files, the stop request, the collect server, a server that is down, a
// Terminate during a retry pause and a kill -9 during a send.
#include "output/ZdocSenderThread.h"

#include "messaging/BasketCommunication.h"
#include "platform/paths/Paths.h"
#include "tests/output/SenderTestSupport.h"

#include <QFile>

#include <atomic>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// posix_spawn takes the environment as an argument, and POSIX leaves the declaration of environ to
// the program. Passing it on gives the child the same variables as this process.
extern char** environ;

namespace {
std::unique_ptr<TZdocSenderThread> makeSender(const QString& data, const QString& host, int port) {
  auto sender = std::make_unique<TZdocSenderThread>();
  sender->SetTempFolder(data);
  sender->GedHost = sender->CollectHost = host;
  sender->GedPort = sender->CollectPort = port;
  sender->GedFolder = GedQueueFolder(data);
  sender->CollectFolder = CollectQueueFolder(data);
  sender->GedErrorFolder = GedErrorFolder(data);
  sender->CollectErrorFolder = CollectErrorFolder(data);
  return sender;
}

// The child of the kill -9 test: one send cycle of the document-server queue.
// Arguments: program folder, data folder, stand-in port, log folder.
int senderPeer(const QStringList& args) {
  // Positions 0 and 1 hold the program path and the --qp-peer switch, so the four real arguments
  // start at index 2 and six entries are the least that will do.
  if (args.size() < 6) return 2;
  Paths::SetProgramFolderForTests(args[2]);
  InitializeLogs(args[5]);
  WSInitialization();
  TBasketConfigCommunication config;
  config.Initialize(QStringLiteral("127.0.0.2"), quint16(args[4].toInt()), QString(), QString(), QStringLiteral("quay"));
  auto sender = makeSender(args[3], QStringLiteral("127.0.0.2"), args[4].toInt());
  sender->initilizeComm();
  sender->DoSendCycle();
  return 0;
}
// The initialiser of this namespace-scope constant normally runs before main, which gives a
// process started with --qp-peer the chance to do the child's work before the test framework
// starts.
const bool kPeer = TestSupport::RunPeerIfAsked(senderPeer);
}  // namespace

class ZdocSender : public SenderTestBase {
protected:
  std::unique_ptr<TZdocSenderThread> Sender() { return makeSender(data_, Host(), Port()); }
  // Gives a sender built around the test's own clients the settings that Sender() would have. They
  // are read from a throwaway sender, so the values have one source, but the list of fields is
  // repeated: a setting added to makeSender has to be copied here too. The temp folder goes
  // through its setter and is not read back.
  void configure(TZdocSenderThread& sender) {
    auto made = makeSender(data_, Host(), Port());
    sender.GedHost = made->GedHost;
    sender.GedPort = made->GedPort;
    sender.CollectHost = made->CollectHost;
    sender.CollectPort = made->CollectPort;
    sender.GedFolder = made->GedFolder;
    sender.CollectFolder = made->CollectFolder;
    sender.GedErrorFolder = made->GedErrorFolder;
    sender.CollectErrorFolder = made->CollectErrorFolder;
    sender.SetTempFolder(data_);
  }

  // A document-server client whose every Initialize shows in the time hook's events.
  class CountingGed : public TBasketGEDCommunication {
  public:
    explicit CountingGed(SenderTime& time) : time_(time) {}
    void Initialize(const QString& host, quint16 port, const QString& folder, const QString& spare,
                    const QString& user) override {
      // Noted before the base call, so an Initialize that throws still leaves its event.
      time_.Note("Initialize");
      TBasketGEDCommunication::Initialize(host, port, folder, spare, user);
    }

  private:
    // Only a reference is kept, so the fixture's time hook has to outlive the client and every
    // sender that shares it.
    SenderTime& time_;
  };
};

TEST_F(ZdocSender, SendsInTextOrderDeletesWhatWasSentAndLeavesOtherServersAlone) {
  const QString five = MakePackage(GedQueue(), 5);
  const QString ten = MakePackage(GedQueue(), 10);
  const QString otherPort = MakePackage(GedQueue(), 1, Port() + 7);
  const QString otherHost = MakePackage(GedQueue(), 1, Port(), "127.0.0.22");
  auto sender = Sender();
  sender->initilizeComm();
  int cycles = 0;
  sender->Control()->SetOnSendCycleDone([&] { ++cycles; });
  sender->DoSendCycle();

  EXPECT_EQ(cycles, 1);
  const QString tenSent = QFileInfo(ten).completeBaseName() + ".zdoc";
  const QString fiveSent = QFileInfo(five).completeBaseName() + ".zdoc";
  // Names are compared as text, character by character, so "10+..." goes before "5+..." although
  // it was made later and its number is larger.
  EXPECT_EQ(SentNames(), QStringList({tenSent, fiveSent}));
  for (const QJsonObject& call : Server().Calls("execute"))
    EXPECT_EQ(call.value("request").toObject().value("Mode").toString(), "Fast");
  EXPECT_TRUE(QFile::exists(env_->Out() + "ged/" + tenSent));
  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(otherPort).fileName(), QFileInfo(otherHost).fileName()}));
  EXPECT_EQ(LogCount(".log", "Zdoc sent to Ged : " + tenSent), 1);
  EXPECT_EQ(LogCount("_Send.csv", "\"OK\""), 2);
  EXPECT_EQ(LogCount("_Send.csv", QStringLiteral("\"%1:%2\"").arg(Host()).arg(Port())), 2);
  EXPECT_FALSE(sender->Control()->Busy);
}

TEST_F(ZdocSender, ARefusedPackageIsTriedFourTimesThenMovedToTheErrorFolder) {
  const QString package = MakePackage(GedQueue(), 5);
  Server().ForceStatus("KO", "Disk full", 9, 100);
  // Clients from outside, so that the test sees every Initialize between the pauses.
  auto ged = std::make_shared<CountingGed>(time_);
  auto collect = std::make_shared<TBasketWFCommunication>();
  ged->Initialize(Host(), quint16(Port()), data_, QString(), "quay");
  // The Initialize just above has been noted as well. Clearing the list here leaves only what the
  // send cycle itself causes.
  time_.Events.clear();
  auto sender = std::make_unique<TZdocSenderThread>(ged, collect);
  configure(*sender);
  int errors = 0;
  sender->Control()->SetOnSendError([&] { ++errors; });
  sender->DoSendCycle();

  EXPECT_EQ(Server().CountCalls("execute"), 4);
  // Four attempts have three gaps between them, and each gap is a pause followed by a new
  // Initialize. Nothing follows the fourth refusal, because the package is then moved and not
  // tried again.
  EXPECT_EQ(time_.Events, QStringList({"pause 5000", "Initialize", "pause 5000", "Initialize", "pause 5000", "Initialize"}));
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
  const QString moved = GedErrorFolder(data_) + "/" + QFileInfo(package).fileName();
  EXPECT_TRUE(QFile::exists(moved));
  EXPECT_EQ(errors, 1);
  const QStringList trace = LogLines("_Send.csv");
  ASSERT_EQ(trace.size(), 2);  // header and one line
  // The trace gets one line for the package, not one for each attempt, and the counts of 1 on the
  // .err and .log entries below hold to the same rule. Code that logged inside the retry loop
  // would give four.
  EXPECT_TRUE(trace[1].contains("\"ERROR\";\"0\";")) << trace[1].toStdString();
  EXPECT_TRUE(trace[1].startsWith("\"" + TZdocSenderThread::GetDocIdFromFileName(package) + "\""));
  EXPECT_EQ(LogCount(".err", "TZdocSenderThread.SendAvaillaibleZdocsToGed : "), 1);
  EXPECT_EQ(LogCount(".err", "Disk full (" + moved + ")"), 1);
  EXPECT_EQ(LogCount(".log", "Cannot send zdoc to Ged : "), 1);

  // The next start queues it again and it goes.
  Server().Reset();
  // Brings the package back from the error folder to the queue. The same sender object then sends
  // it, so a failed cycle must leave its clients usable.
  RequeuePendingZdocs(data_);
  sender->DoSendCycle();
  EXPECT_EQ(SentNames().size(), 1);
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
  EXPECT_TRUE(Names(GedErrorFolder(data_)).isEmpty());
}

TEST_F(ZdocSender, CollectServerTakesPutFileIntoPreprocessAndRefusesALowerCaseOk) {
  const QString first = MakePackage(CollectQueue(), 3);
  auto sender = Sender();
  sender->initilizeComm();
  sender->DoSendCycle();
  ASSERT_EQ(Server().CountCalls("execute"), 1);
  const QJsonObject request = Server().Calls("execute")[0].value("request").toObject();
  EXPECT_EQ(request.value("Path").toString(), "preprocess");
  // Lowered before comparing, so the test fixes the meaning of the flag and not its spelling.
  EXPECT_EQ(request.value("Overwrite").toString().toLower(), "true");
  EXPECT_TRUE(QFile::exists(env_->Out() + "collect/preprocess/" + QFileInfo(first).completeBaseName() + ".zdoc"));
  EXPECT_TRUE(Names(CollectQueue()).isEmpty());

  const QString second = MakePackage(CollectQueue(), 3);
  Server().ForceStatus("ok", "", 0, 4);
  sender->DoSendCycle();
  // One call for the first package and four for the second make five. The answer "ok" counts as a
  // refusal because the status is compared with its letter case, so the package goes through all
  // its attempts and ends in the error folder.
  EXPECT_EQ(Server().CountCalls("execute"), 5);
  EXPECT_TRUE(QFile::exists(CollectErrorFolder(data_) + "/" + QFileInfo(second).fileName()));
  EXPECT_EQ(LogCount(".err", "TZdocSenderThread.SendAvaillaibleZdocsToWF : "), 1);
  EXPECT_EQ(LogCount(".log", "Cannot send zdoc to Collectserver : "), 1);
}

TEST_F(ZdocSender, StopRequestEndsTheCycleAfterOnePackageAndTemporaryNamesWait) {
  for (int i = 0; i < 3; ++i) MakePackage(GedQueue(), 5);
  // A package still being moved in under the mover's hidden temporary name.
  const QString finished = MakePackage(dataDir_.path() + "/elsewhere/", 1);
  // The leading dot and the extra ending keep the name from looking like a finished package, while
  // Names still lists it. That is why it counts in the sizes checked below.
  const QString moving = GedQueue() + "." + QFileInfo(finished).fileName() + ".Xy12Ab";
  ASSERT_TRUE(QFile::rename(finished, moving));

  auto sender = Sender();
  sender->initilizeComm();
  auto control = sender->Control();
  // Set before the call, yet one package still goes out: the request is honoured after a package,
  // not before the first. Of three packages, one is sent and two stay. IdleEvent goes from unset
  // to set, which is how a waiting caller learns that the sender has stopped.
  control->StopRequested = true;
  EXPECT_FALSE(control->IdleEvent.IsSet());
  sender->SendAvaillaibleZdocsToGed();
  EXPECT_EQ(Server().CountCalls("execute"), 1);
  EXPECT_TRUE(control->IdleEvent.IsSet());
  EXPECT_EQ(Names(GedQueue()).size(), 3);  // two packages and the one being moved in

  // The request stays in force until it is withdrawn. Left on, it would end the next cycle after
  // one package, and the total would be 2 where 3 is expected.
  control->StopRequested = false;
  sender->DoSendCycle();
  EXPECT_EQ(Server().CountCalls("execute"), 3);
  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(moving).fileName()}));
  // Renamed into place, it goes with the next cycle.
  ASSERT_TRUE(QFile::rename(moving, GedQueue() + QFileInfo(finished).fileName()));
  sender->DoSendCycle();
  EXPECT_EQ(Server().CountCalls("execute"), 4);
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
}

TEST_F(ZdocSender, AServerThatIsDownDelaysEverythingUntilTheRequeue) {
  MakePackage(GedQueue(), 5);
  MakePackage(CollectQueue(), 5);
  Server().StopListening();
  auto sender = Sender();
  sender->initilizeComm();
  // Each retry message is counted twice because the document-server client and the collect client
  // go through their three retries separately. initilizeComm returns even when neither gets
  // through, so the cycle below still runs and sorts the packages into the error folders.
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(LogCount(".log", QStringLiteral("Initialization communication gateway : retries %1").arg(n)), 2);
  sender->DoSendCycle();
  EXPECT_EQ(Names(GedErrorFolder(data_)).size(), 1);
  EXPECT_EQ(Names(CollectErrorFolder(data_)).size(), 1);
  EXPECT_TRUE(Names(GedQueue()).isEmpty());

  ASSERT_TRUE(Server().ListenAgain());
  RequeuePendingZdocs(data_);
  sender->DoSendCycle();
  EXPECT_EQ(Server().CountCalls("execute"), 2);
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
  EXPECT_TRUE(Names(CollectQueue()).isEmpty());
  EXPECT_TRUE(Names(GedErrorFolder(data_)).isEmpty());
}

TEST_F(ZdocSender, TerminateDuringARetryPauseEndsTheThreadAndLeavesTheZdoc) {
  const QString package = MakePackage(GedQueue(), 5);
  Server().ForceStatus("KO", "Busy", 3, 100);
  // Holds the sender inside its retry pause, so Terminate lands there every time and does not
  // depend on how fast the thread runs.
  time_.HoldRetries();
  // The callback runs on the sender's thread while the test reads the count on its own, hence the
  // atomic.
  std::atomic<int> cycles{0};
  auto sender = Sender();
  sender->Control()->SetOnSendCycleDone([&] { ++cycles; });
  // The thread takes ownership of the sender. From here on the test reaches it only through the
  // control object, and callbacks have to be set before this line.
  const auto control = TZdocSenderThread::Start(std::move(sender));
  ASSERT_TRUE(time_.WaitHolding(60000));
  // Terminate has to come before Release. The other way round, the thread could leave the pause
  // and begin another attempt before it sees the request.
  control->Terminate();
  time_.Release();
  ASSERT_TRUE(control->WaitForEnd(60000));
  EXPECT_EQ(cycles, 0);  // the interrupted cycle does not report as done
  // A package bears the .zdoc ending while it is being sent. The interrupted send leaves it so,
  // neither restored nor moved to the error folder, and RequeuePendingZdocs below gives it back
  // its queue name.
  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(package).completeBaseName() + ".zdoc"}));
  EXPECT_TRUE(Names(GedErrorFolder(data_)).isEmpty());
  EXPECT_TRUE(control->IdleEvent.IsSet());
  RequeuePendingZdocs(data_);
  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(package).fileName()}));
}

TEST_F(ZdocSender, ARunningThreadSendsUntilTerminated) {
  auto sender = Sender();
  std::atomic<int> cycles{0};
  sender->Control()->SetOnSendCycleDone([&] { ++cycles; });
  const auto control = TZdocSenderThread::Start(std::move(sender));
  MakePackage(GedQueue(), 5);
  // One deadline serves both loops, so a sender that hangs makes the checks below fail after a
  // minute and does not block the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Sent, and the cycle that sent it reported.
  int cyclesAtStart = cycles;
  while (!Names(GedQueue()).isEmpty() && std::chrono::steady_clock::now() < deadline) {
    // Read anew on each pass, so the second loop waits for a cycle reported after the last of
    // these readings. An empty queue alone does not show that a cycle has ended, since the file
    // goes before the callback comes.
    cyclesAtStart = cycles;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (cycles <= cyclesAtStart && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
  EXPECT_GT(cycles, cyclesAtStart);
  control->Terminate();
  ASSERT_TRUE(control->WaitForEnd(60000));
  // The thread may have run many cycles by now, but the package was sent exactly once.
  EXPECT_EQ(Server().CountCalls("execute"), 1);
}

TEST_F(ZdocSender, KillNineDuringASendLeavesTheZdocForTheRequeue) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer refuses a new process once threads run";
#endif
  const QString package = MakePackage(GedQueue(), 5);
  Server().PushAnswer("execute", StandinAnswer::Held());
  // The child is this same test program. Resolving the link gives the real path, which serves both
  // as the file to start and as the first argument.
  const std::string exe = QFileInfo("/proc/self/exe").canonicalFilePath().toStdString();
  std::vector<std::string> args = {exe,
                                   "--qp-peer",
                                   env_->ProgramFolder().toStdString(),
                                   data_.toStdString(),
                                   std::to_string(Port()),
                                   logDir_.path().toStdString()};
  // These pointers lead into the strings of args, so args must not change or go away before
  // posix_spawn returns. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Server().HeldCalls() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Server().HeldCalls(), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Reaping the child also shows that the signal ended it. A child that had finished by itself
  // would prove nothing about an interrupted send.
  EXPECT_TRUE(WIFSIGNALED(status));
  Server().ReleaseHeld();

  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(package).completeBaseName() + ".zdoc"}));
  RequeuePendingZdocs(data_);
  EXPECT_EQ(Names(GedQueue()), QStringList({QFileInfo(package).fileName()}));
  auto sender = Sender();
  sender->initilizeComm();
  sender->DoSendCycle();
  EXPECT_TRUE(Names(GedQueue()).isEmpty());
  EXPECT_TRUE(QFile::exists(env_->Out() + "ged/" + QFileInfo(package).completeBaseName() + ".zdoc"));
}

// The id is the part after the last plus sign, without folder and ending but with its braces. The
// dots and plus signs of the fields before it must not confuse the search.
TEST(ZdocSenderNames, DocIdFromTheQueueName) {
  EXPECT_EQ(TZdocSenderThread::GetDocIdFromFileName(
                "/q/5+261213083000001+10.0.0.1+80+{0F8A3C1E-2B4D-4E6F-8A9B-C0D1E2F3A4B5}.zdoctosend"),
            "{0F8A3C1E-2B4D-4E6F-8A9B-C0D1E2F3A4B5}");
}
