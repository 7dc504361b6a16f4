#include "foundation/Exception.h"
#include "messaging/RLWWebService.h"
#include "messaging/WSMClient.h"
#include "tests/messaging/middleware/TransferTestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QByteArray kCompactUserInfo =
    "<ConfigServer><Request><Command>GetUserInfo</Command><Login>jdoe</Login></Request></ConfigServer>";

QByteArray addDocument(const QString& name) {
  return ("<Vaultkeep><Request><Command>AddDocumentZdoc</Command><Mode>Fast</Mode><FileName>" + name +
          "</FileName></Request></Vaultkeep>")
      .toUtf8();
}

class Worker : public ::testing::Test {
protected:
  void SetUp() override {
    MiddlewareTestEnv::Setup setup;
    env_ = std::make_unique<MiddlewareTestEnv>(setup);
    WSInitialization();
    client_ = std::make_unique<TWSMTClient>();
    TWSMClient& m = client_->Client();
    m.SetUserName("quay");
    m.SetPassword("quay");
    m.SetTempFolder(env_->Root() + "/transfer");
    QDir().mkpath(env_->Root() + "/transfer");
    // Only these channels get a host and port, so the tests can send on no others.
    for (int kind : {0, 1, 5}) {
      TWSClient* c = m.GetClient(kind);
      c->SetHost(env_->Host());
      c->SetPort(quint16(env_->Port()));
      c->Initialize();
    }
    // Comes last, so the worker starts with channels that are already set up.
    client_->StartThread();
  }
  void TearDown() override {
    // Freeing the client stops its threads and ends the session, which takes both the library and
    // the server, so those go after it.
    client_.reset();
    WSFinalization();
    env_.reset();
  }
  int send(int kind, const QByteArray& request, const QString& file = QString(), QString* error = nullptr,
           QByteArray* response = nullptr, const std::function<void()>& loop = {},
           const std::function<void(int, double)>& progress = {}) {
    QString result;
    QByteArray answer;
    const int r = client_->SendMessage(kind, request, false, result, answer, file, loop, progress, error);
    if (response) *response = answer;
    return r;
  }

  RecordingTime time_;
  std::unique_ptr<MiddlewareTestEnv> env_;
  std::unique_ptr<TWSMTClient> client_;
};

TEST_F(Worker, SecondTransferIsRefusedWhileTheFirstRuns) {
  env_->Server().PushAnswer("execute", StandinAnswer::Held());
  std::atomic<bool> waiting{false};
  int first = -1;
  QByteArray firstResponse;
  std::thread caller([&] {
    first = send(0, kCompactUserInfo, QString(), nullptr, &firstResponse, [&] { waiting = true; });
  });
  while (!waiting || env_->Server().HeldCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QString error = "untouched";
  // Refused although it names another channel: the limit is one transfer for the whole client.
  EXPECT_EQ(send(1, kCompactUserInfo, QString(), &error), 2);
  // A refusal clears the text and sets none, so only the return value tells it from success.
  EXPECT_EQ(error, "");
  // Has to come before the join, as the caller cannot return while its answer is held.
  env_->Server().ReleaseHeld();
  caller.join();
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(firstResponse.contains("<Login>jdoe</Login>"));
  EXPECT_EQ(env_->Server().CountCalls("execute"), 1);
}

TEST_F(Worker, FailureInsideTheWorkerComesBackWithItsText) {
  QString error;
  // The file does not exist, so the worker fails while copying it. The exception must not end the
  // worker but come back as code 1 with its text.
  EXPECT_EQ(send(0, kCompactUserInfo, env_->Root() + "/vanished.zdoc", &error), 1);
  EXPECT_EQ(error, "TWSMThread.Run: SimpleExecute:CopyFileW failed.");
  EXPECT_EQ(client_->GetLastErrorText(), error);
  // The next transfer on that channel clears it.
  EXPECT_EQ(send(0, kCompactUserInfo, QString(), &error), 0);
  EXPECT_EQ(error, "");
}

TEST_F(Worker, DocumentChannelBorrowsTheConfigurationSession) {
  ASSERT_EQ(send(0, kCompactUserInfo), 0);
  const qint32 session = client_->Client().GetClient(0)->SessionId();
  ASSERT_NE(session, -1);
  // Marks the end of the log so far, so that the list below holds only what the document channel
  // caused.
  const int before = int(env_->Server().Log().size());
  const QString archive = env_->Root() + "/batch.zdoc";
  TestSupport::WriteAll(archive, QByteArray("PK\x03\x04", 4) + "zip body");
  QString error;
  QByteArray response;
  EXPECT_EQ(send(5, addDocument("batch.zdoc"), archive, &error, &response), 0) << error.toStdString();
  EXPECT_TRUE(response.contains("<Status>OK</Status>")) << response.toStdString();
  EXPECT_EQ(TestSupport::ReadAll(env_->Out() + "ged/batch.zdoc"), QByteArray("PK\x03\x04", 4) + "zip body");
  const auto log = env_->Server().Log().mid(before);
  QStringList operations;
  for (const auto& call : log) operations << call.value("operation").toString();
  // A verify stands where a login would be: the channel presents channel 0's session number as a
  // token and opens no session of its own.
  EXPECT_EQ(operations, (QStringList{"verify", "postfile", "execute"}));
  EXPECT_EQ(log.value(0).value("token").toInteger(), session);
  EXPECT_EQ(client_->Client().GetClient(5)->SessionId(), session);
  // Re-initializing channel 5 forgets the borrowed session without ending it.
  client_->Client().GetClient(5)->Initialize();
  EXPECT_EQ(env_->Server().CountCalls("logout"), 0);
  // Channel 0 can go on with the same number, which it could not if the borrower had ended the
  // session.
  EXPECT_EQ(send(0, kCompactUserInfo), 0);
  EXPECT_EQ(client_->Client().GetClient(0)->SessionId(), session);
}

TEST_F(Worker, ProgressAndLoopWhileWaiting) {
  const QString file = env_->Root() + "/big.bin";
  // 3 << 20 is 3145728 bytes, large enough for the waiting caller to go round its loop more than
  // once.
  TestSupport::WriteAll(file, QByteArray(3 << 20, 'b'));
  std::atomic<int> loops{0};
  // Needs no lock, because the caller itself runs the progress callback while it waits.
  std::vector<std::pair<int, double>> seen;
  QString error;
  EXPECT_EQ(send(1, "<FERROVANESERVER><Request><Command>PutFile</Command><Path>p</Path><Filename>big.bin"
                    "</Filename><Overwrite>true</Overwrite></Request></FERROVANESERVER>",
                 file, &error, nullptr, [&] { ++loops; },
                 [&](int kind, double value) { seen.emplace_back(kind, value); }),
            0)
      << error.toStdString();
  EXPECT_GE(loops.load(), 2);
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    EXPECT_EQ(s.first, 1);
    EXPECT_GE(s.second, 0.0);
    EXPECT_LE(s.second, 100.0);
  }
  // The last report has to be exactly 100, so a display driven by it does not stop short of the
  // end.
  EXPECT_EQ(seen.back().second, 100.0);
}

TEST_F(Worker, FreedDuringAKeepAlivePingThatLostItsSession) {
  // Pauses take their real length here, so the threads overlap as they do in use.
  time_.real = true;
  ASSERT_EQ(send(0, kCompactUserInfo), 0);
  // Channel 5 now holds the borrowed session too, so both channels have one that can be pinged.
  ASSERT_EQ(send(5, kCompactUserInfo), 0);
  for (int i = 0; i < 4; ++i) env_->Server().PushAnswer("ping", StandinAnswer::Held());
  // The held pings will come back to sessions the server no longer knows, and the keep-alive then
  // has to deal with the loss while the client is being freed.
  env_->Server().LoseAllSessions();
  // Makes the keep-alive period 0 until a ping is under way, and then the usual period applies
  // again.
  time_.fast = true;
  while (env_->Server().HeldCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  time_.fast = false;
  // The delay lets the reset below begin while the ping is still held; the release has to come
  // from another thread because the reset may block on that ping.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    env_->Server().ReleaseHeld();
  });
  client_.reset();  // keep-alives stopped first, then the channels from 8 down to 0
  releaser.join();
  EXPECT_GE(env_->Server().CountCalls("ping"), 1);
}

// A callback that throws while the worker still fills the transfer: the caller waits for
// the transfer's end, calls no callback any more, and raises the failure with the outputs
// filled; the next transfer works.
TEST_F(Worker, ThrowingCallbackIsRaisedOnceTheTransferIsOver) {
  const QString file = env_->Root() + "/big.bin";
  TestSupport::WriteAll(file, QByteArray(3 << 20, 'b'));
  const QByteArray putFile = "<FERROVANESERVER><Request><Command>PutFile</Command><Path>p</Path><Filename>big.bin"
                             "</Filename><Overwrite>true</Overwrite></Request></FERROVANESERVER>";
  // The loop case holds the server's answer and throws on channel 0; the progress case throws
  // during an upload on channel 1 and holds nothing.
  const struct {
    const char* name;
    bool throwInLoop;
  } cases[] = {{"loop", true}, {"progress", false}};
  for (const auto& c : cases) {
    std::atomic<bool> thrown{false};
    std::atomic<int> callsAfter{0};
    if (c.throwInLoop) env_->Server().PushAnswer("execute", StandinAnswer::Held());
    // Releases the held answer only once the callback has thrown: a caller that left at the
    // throw would find no answer yet.
    std::thread releaser([&] {
      if (!c.throwInLoop) return;
      while (!thrown || env_->Server().HeldCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      env_->Server().ReleaseHeld();
    });
    // Both callbacks end up here. The one marked as mine throws once; after that, any call to
    // either of them is counted as a mistake.
    const auto fail = [&](bool mine) {
      if (thrown) {
        ++callsAfter;
        return;
      }
      if (!mine) return;
      // Waits until the request is held at the server, so that the throw falls in the middle of
      // the transfer and not before it.
      if (c.throwInLoop && env_->Server().HeldCalls() == 0) return;
      // Set before the throw, as the releaser waits for it and later calls are recognised by it.
      thrown = true;
      throw Exception(QString::fromLatin1(c.name) + " failed");
    };
    // The preset text shows that the outputs are written even though the call ends in an
    // exception.
    QString result = "untouched", error = "untouched";
    QByteArray answer;
    QString failure;
    try {
      client_->SendMessage(c.throwInLoop ? 0 : 1, c.throwInLoop ? kCompactUserInfo : putFile, false, result, answer,
                           c.throwInLoop ? QString() : file, [&] { fail(c.throwInLoop); },
                           [&](int, double) { fail(!c.throwInLoop); }, &error);
    } catch (const Exception& e) {
      failure = e.Message();
    }
    releaser.join();
    EXPECT_EQ(failure, QString::fromLatin1(c.name) + " failed");
    EXPECT_EQ(callsAfter.load(), 0) << c.name;
    // The transfer itself went well, so its error text is empty; the callback's failure travels
    // only as the exception.
    EXPECT_EQ(error, "") << c.name;
    EXPECT_TRUE(answer.contains(c.throwInLoop ? "<Login>jdoe</Login>" : "<Status>"))
        << c.name << ": " << answer.toStdString();
    QByteArray next;
    // Shows that the client is not left marked as busy after the exception.
    EXPECT_EQ(send(0, kCompactUserInfo, QString(), nullptr, &next), 0);
    EXPECT_TRUE(next.contains("<Login>jdoe</Login>")) << c.name;
  }
}

// A basket client made on one thread restarts the worker while another thread transfers:
// the worker's state is shared under a lock (ThreadSanitizer sees the difference) and no
// transfer is lost.
TEST_F(Worker, RestartsBesideTransfersLoseNothing) {
  std::atomic<int> failures{0};
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    for (int i = 0; i < 15; ++i) {
      QByteArray answer;
      // The answer is checked as well as the code, so a transfer that ends without its data also
      // counts as lost.
      if (send(0, kCompactUserInfo, QString(), nullptr, &answer) != 0 || !answer.contains("<Login>jdoe</Login>")) ++failures;
    }
    finished = true;
  });
  int restarts = 0;
  // Goes on restarting as long as transfers run, and at least 3 times should the caller finish
  // early.
  while (!finished || restarts < 3) {
    client_->StartThread();
    ++restarts;
  }
  caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(send(0, kCompactUserInfo), 0);
}

// Channels 1 to 8 borrow channel 0's session: the server sees one session, ended once, by
// channel 0, when the transfer client goes.
TEST_F(Worker, BorrowedSessionsEndWithChannelZero) {
  ASSERT_EQ(send(0, kCompactUserInfo), 0);
  ASSERT_EQ(send(1, kCompactUserInfo), 0);
  ASSERT_EQ(send(5, kCompactUserInfo), 0);
  // Read now, because the channels are gone after the reset below while the server's log remains.
  const qint32 session = client_->Client().GetClient(0)->SessionId();
  EXPECT_EQ(client_->Client().GetClient(1)->SessionId(), session);
  EXPECT_EQ(client_->Client().GetClient(5)->SessionId(), session);
  // One login for three channels: the other two took over the session.
  EXPECT_EQ(env_->Server().CountCalls("login"), 1);
  client_.reset();
  const auto logouts = env_->Server().Calls("logout");
  ASSERT_EQ(logouts.size(), 1);
  EXPECT_EQ(logouts[0].value("session").toInteger(), session);
}

}  // namespace
