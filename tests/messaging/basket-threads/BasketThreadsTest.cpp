// The basket clients from several threads: the busy flag in front of the transfer lock, and
// the clients of the main window going away while the sender's own clients keep sending.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/Exception.h"
#include "messaging/BasketCommunication.h"
#include "messaging/WSMClient.h"
#include "tests/messaging/basket/BasketTestSupport.h"

namespace {

using namespace std::chrono_literals;

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

using BasketThreads = BasketTest;

// A holds the transfer; B's 600 turns run out and the transfer lock refuses it; C, which
// starts after B has left, still finds the flag set by A and waits for A.
TEST_F(BasketThreads, BusyFlagBelongsToTheCallerThatSetIt) {
  TBasketConfigCommunication a, b, c;
  a.Initialize(Host(), Port(), "", "", "quay");
  Server().PushAnswer("execute", StandinAnswer::Held());

  QByteArray userA;
  QString failureA;
  std::thread threadA([&] {
    try {
      userA = a.GetUserInfo("jdoe");
    } catch (const Exception& e) {
      failureA = e.Message();
    }
  });
  ASSERT_TRUE(WaitFor([&] { return Server().HeldCalls() > 0; }));
  EXPECT_TRUE(a.GetTransferBusy());

  time_.busyTurns = 0;
  QString failureB;
  std::thread threadB([&] {
    try {
      b.GetUserInfo("jdoe");
    } catch (const Exception& e) {
      failureB = e.Message();
    }
  });
  threadB.join();
  EXPECT_EQ(failureB,
            "TBasketConfigCommunication.GetUserInfo : [TBasketMiddleWareClient.SendMessageSynch] "
            "Transfer already in progress");
  EXPECT_EQ(time_.busyTurns.load(), 600);
  EXPECT_TRUE(b.GetTransferBusy()) << "B leaves A's flag alone";

  time_.busyTurns = 0;
  time_.turnMs = 2;
  QByteArray userC;
  QString failureC;
  std::atomic<bool> doneC{false};
  std::thread threadC([&] {
    try {
      userC = c.GetUserInfo("jdoe");
    } catch (const Exception& e) {
      failureC = e.Message();
    }
    doneC = true;
  });
  ASSERT_TRUE(WaitFor([&] { return time_.busyTurns.load() >= 5; }));
  EXPECT_FALSE(doneC.load()) << "C waits while A holds the flag";
  Server().ReleaseHeld();
  threadA.join();
  threadC.join();
  EXPECT_EQ(failureA, "");
  EXPECT_TRUE(userA.contains("<Login>jdoe</Login>"));
  EXPECT_EQ(failureC, "");
  EXPECT_TRUE(userC.contains("<Login>jdoe</Login>"));
  EXPECT_LT(time_.busyTurns.load(), 600);
  EXPECT_FALSE(a.GetTransferBusy());
  EXPECT_EQ(Server().CountCalls("execute"), 2);
}

// The main window's three clients go while two threads keep sending with their own
// document and collect clients; the last client to go stops the worker and frees the
// transfer client, which logs the configuration channel out.
TEST_F(BasketThreads, ShutdownWhileOtherThreadsSend) {
  time_.turnMs = 1;
  auto config = std::make_unique<TBasketConfigCommunication>("Quillpage");
  auto ged = std::make_unique<TBasketGEDCommunication>();
  auto wf = std::make_unique<TBasketWFCommunication>();
  config->Initialize(Host(), Port(), "", "", "quay");
  ged->Initialize(Host(), Port(), "", "", "quay");
  wf->Initialize(Host(), Port(), "", "", "quay");
  auto senderGed = std::make_unique<TBasketGEDCommunication>();
  auto senderWf = std::make_unique<TBasketWFCommunication>();
  // Only the ZIP signature matters to the stand-in; no peer is started here, since
  // ThreadSanitizer refuses a fork once threads run.
  const QString archive = env_->Root() + "/base.zdoc";
  TestSupport::WriteAll(archive, QByteArray("PK\x03\x04", 4) + QByteArray(4096, 'z'));

  // Each thread sends until it has delivered twice after the main window's clients went.
  std::atomic<int> sentGed{0}, sentWf{0}, afterGed{0}, afterWf{0};
  std::atomic<bool> mainGone{false};
  const auto loop = [&](auto& client, std::atomic<int>& sent, std::atomic<int>& after,
                        const QString& prefix, auto send) {
    for (int i = 0; i < 200 && after < 2; ++i) {
      const QString copy = env_->Root() + QStringLiteral("/%1-%2.zdoc").arg(prefix).arg(i);
      QFile::copy(archive, copy);
      const bool gone = mainGone;
      try {
        send(*client, copy);
        ++sent;
        if (gone) ++after;
      } catch (const Exception&) {
        // Refused while the other thread held the transfer: try the next one.
      }
    }
    client.reset();
  };
  std::thread threadGed([&] {
    loop(senderGed, sentGed, afterGed, "g",
         [](TBasketGEDCommunication& c, const QString& f) { c.SendZdoc(f, true); });
  });
  std::thread threadWf([&] {
    loop(senderWf, sentWf, afterWf, "w", [](TBasketWFCommunication& c, const QString& f) {
      c.SendZdocToCollectServer(f, "preprocess", true);
    });
  });
  ASSERT_TRUE(WaitFor([&] { return sentGed >= 1 && sentWf >= 1; }));
  config.reset();
  ged.reset();
  wf.reset();
  mainGone = true;
  const int logoutsWhileSending = Server().CountCalls("logout");
  threadGed.join();
  threadWf.join();
  EXPECT_EQ(logoutsWhileSending, 0);
  EXPECT_EQ(afterGed.load(), 2);
  EXPECT_EQ(afterWf.load(), 2);
  EXPECT_EQ(Server().CountCalls("logout"), 1) << "the last owner freed the transfer client";
  EXPECT_FALSE(TBasketMiddleWareClient::ApplicationTerminated());
}

}  // namespace
