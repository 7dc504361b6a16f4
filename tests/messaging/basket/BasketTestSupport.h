#pragma once
// A test's middleware installation and stand-in (see MiddlewareTestEnv) with the library
// loaded, a time hook that makes the transfer's pauses instant and counts the busy wait's
// turns, and small peers for archives.
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "messaging/BaseThread.h"
#include "messaging/BasketMiddleWareClient.h"
#include "messaging/RLWWebService.h"
#include "tests/TestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

// Back-offs and pauses cost nothing; each turn of the busy wait (100 ms) is counted and
// takes turnMs of real time.
class BasketTime : public TTransferTime {
public:
  BasketTime() { SetTransferTimeForTests(this); }
  ~BasketTime() override { SetTransferTimeForTests(nullptr); }
  void Sleep(int ms) override {
    if (ms == 100) {
      ++busyTurns;
      if (turnMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(turnMs.load()));
      return;
    }
    std::this_thread::yield();
  }
  std::atomic<int> busyTurns{0};
  std::atomic<int> turnMs{0};
};

class BasketTest : public ::testing::Test {
protected:
  void SetUp() override {
    MiddlewareTestEnv::Setup setup;
    setup.tls = false;
    env_ = std::make_unique<MiddlewareTestEnv>(setup);
    WSInitialization();
  }
  void TearDown() override {
    TBasketMiddleWareClient::SetApplicationTerminated(false);
    if (WSIsAvailable()) WSFinalization();
    env_.reset();
  }

  StandinServer& Server() { return env_->Server(); }
  QString Host() const { return env_->Host(); }
  quint16 Port() const { return quint16(env_->Port()); }

  // A small ZIP archive made by Python's zipfile.
  QString MakeArchive(const QString& name) {
    const QString path = env_->Root() + "/" + name;
    QByteArray output;
    const int rc = TestSupport::Run(
        "python3",
        {"-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('documents.xml', '<Documents><Document/></Documents>')\n"
         "    z.writestr('page.bin', bytes(range(256)) * 64)\n",
         path},
        &output);
    EXPECT_EQ(rc, 0) << output.toStdString();
    return path;
  }

  static QString Sha256(const QString& path) {
    QByteArray output;
    if (TestSupport::Run("sha256sum", {path}, &output) != 0) return QString();
    return QString::fromLatin1(output.left(64));
  }

  BasketTime time_;
  std::unique_ptr<MiddlewareTestEnv> env_;
};
