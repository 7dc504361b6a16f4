/*
 * Checks how Synchronize passes a call from a worker to the GUI thread, and how a worker blocked
 * in such a call can still be ended. The test's main thread plays the GUI thread, so it must run
 * events or pending calls before it joins a worker. A worker can make a SyncChannel its current
 * one, and its calls can then be claimed either by the Qt event loop or by running the channel
 * directly. The first test needs no application object to exist; the fixture creates one for each
 * of the others.
 */
#include "foundation/Exception.h"
#include "foundation/Synchronize.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
// A worker that hands calls over through its own channel until asked to stop.
struct HandingWorker {
  std::shared_ptr<SyncChannel> channel = std::make_shared<SyncChannel>();
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<int> handed{0};
  std::atomic<bool> inHandOver{false};
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      // Called on the worker thread itself, before its first hand-over, so that the calls appear
      // in this channel.
      SyncChannel::SetCurrent(channel);
      while (!stop) {
        // Raised just before the call, so a test that sees it knows the worker is at the
        // hand-over, not that the call is already queued.
        inHandOver = true;
        Synchronize([this] { ++handed; });
        inHandOver = false;
      }
      ended = true;
    });
  }
};

class SynchronizeTest : public ::testing::Test {
protected:
  void SetUp() override { app = std::make_unique<QCoreApplication>(argc, argv); }
  void TearDown() override { app.reset(); }
  // QCoreApplication keeps references to argc and argv, so they are members and outlive it.
  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
};
}  // namespace

TEST(SynchronizeWithoutApp, RunsDirectlyOnTheCaller) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  std::thread::id ran;
  std::thread worker([&] { Synchronize([&] { ran = std::this_thread::get_id(); }); });
  // Read before the join, because a joined std::thread no longer has an id.
  std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(ran, workerId);
  EXPECT_TRUE(IsGuiThread());
}

TEST_F(SynchronizeTest, RunsOnTheGuiThreadAndRaisesFailuresInTheCaller) {
  QThread* ranOn = nullptr;
  QString caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsGuiThread());
    Synchronize([&] { ranOn = QThread::currentThread(); });
    try {
      Synchronize([] { throw Exception("[TASyncThread.LoadPictureEx] : no tile"); });
    } catch (const Exception& e) {
      caught = e.Message();
    }
    done = true;
  });
  // The worker waits inside Synchronize until this thread runs its call. Joining without pumping
  // first would block both threads.
  PumpEventsUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(ranOn, app->thread());
  EXPECT_EQ(caught, "[TASyncThread.LoadPictureEx] : no tile");
  // On the GUI thread itself the call is direct.
  bool direct = false;
  Synchronize([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST_F(SynchronizeTest, EndingABlockedWorkerByRunningItsPendingCalls) {
  HandingWorker w;
  std::atomic<bool> unrelatedRan{false};
  w.Start();
  while (!w.channel->HasPending()) QThread::msleep(1);
  // Queued before the stop: must not run while the worker is being ended this way.
  QMetaObject::invokeMethod(app.get(), [&] { unrelatedRan = true; }, Qt::QueuedConnection);
  w.stop = true;
  // Runs the calls in this channel without the event loop, so the unrelated event queued above
  // stays queued.
  RunPendingUntil(*w.channel, [&] { return w.ended.load(); });
  w.thread.join();
  EXPECT_GE(w.handed.load(), 1);
  EXPECT_FALSE(unrelatedRan.load());
  // The queued events of claimed calls find them done and do nothing.
  int before = w.handed;
  QCoreApplication::processEvents();
  EXPECT_EQ(w.handed.load(), before);
  EXPECT_TRUE(unrelatedRan.load());
}

TEST_F(SynchronizeTest, EndingABlockedWorkerByPumpingEvents) {
  HandingWorker w;
  w.Start();
  while (!w.inHandOver) QThread::msleep(1);
  w.stop = true;
  PumpEventsUntil([&] { return w.ended.load(); });
  w.thread.join();
  EXPECT_GE(w.handed.load(), 1);
  EXPECT_FALSE(w.channel->HasPending());
}

TEST_F(SynchronizeTest, EachCallRunsOnceWhoeverClaimsIt) {
  // Two claimers race for every call: the queued event and RunPending.
  auto channel = std::make_shared<SyncChannel>();
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  const int calls = 200;
  std::thread worker([&] {
    SyncChannel::SetCurrent(channel);
    for (int i = 0; i < calls; ++i) Synchronize([&] { ++runs; });
    done = true;
  });
  // Both claimers run on this thread, in turn, while the worker keeps handing over new calls.
  while (!done) {
    channel->RunPending();
    QCoreApplication::processEvents();
  }
  worker.join();
  // Delivers events left over from calls that RunPending claimed. If one ran its call again, the
  // count would exceed 200.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs.load(), calls);
}
