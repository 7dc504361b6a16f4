#pragma once
// What the sender and generator tests share: the middleware installation and stand-in
// (plain HTTP on 127.0.0.2) with the library loaded, a time hook that records every pause
// and can hold the 5000 ms retry pauses until released, a data folder with its queues, a
// scratch log folder, and small package files.
#include "foundation/HVKLog.h"
#include "foundation/HVKSystem.h"
#include "messaging/BaseThread.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketMiddleWareClient.h"
#include "messaging/RLWWebService.h"
#include "output/ZdocQueue.h"
#include "tests/TestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Pauses cost (almost) nothing and are counted by length; with HoldRetries the 5000 ms
// pauses last until Release.
class SenderTime : public TTransferTime {
public:
  SenderTime() { SetTransferTimeForTests(this); }
  ~SenderTime() override {
    Release();
    SetTransferTimeForTests(nullptr);
  }
  void Sleep(int ms) override {
    std::unique_lock lock(mutex_);
    ++counts_[ms];
    if (ms == 5000) Events << QStringLiteral("pause 5000");
    if (ms == 5000 && holdRetries_) {
      ++holding_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holdRetries_; });
      --holding_;
      return;
    }
    lock.unlock();
    // The sender's 2000 ms wait between cycles takes a real moment, so that a running
    // sender does not spin.
    if (ms == 2000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    else std::this_thread::yield();
  }
  // The 5000 ms pauses and what tests note between them, in order (read once threads rest).
  QStringList Events;
  void Note(const QString& event) {
    std::lock_guard lock(mutex_);
    Events << event;
  }
  int Count(int ms) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(ms);
    return it == counts_.end() ? 0 : it->second;
  }
  void HoldRetries() {
    std::lock_guard lock(mutex_);
    holdRetries_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    holdRetries_ = false;
    changed_.notify_all();
  }
  // Waits until a retry pause is being held.
  bool WaitHolding(int ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return holding_ > 0; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, int> counts_;
  bool holdRetries_ = false;
  int holding_ = 0;
};

class SenderTestBase : public ::testing::Test {
protected:
  void SetUp() override {
    MiddlewareTestEnv::Setup setup;
    setup.tls = false;
    env_ = std::make_unique<MiddlewareTestEnv>(setup);
    WSInitialization();
    // The channels of the document and collect servers borrow the session of the
    // configuration channel, which the basket start-up logs in first.
    config_ = std::make_unique<TBasketConfigCommunication>();
    config_->Initialize(Host(), quint16(Port()), QString(), QString(), QStringLiteral("quay"));
    data_ = dataDir_.path() + "/";
    InitializeLogs(logDir_.path());
  }
  void TearDown() override {
    TBasketMiddleWareClient::SetApplicationTerminated(false);
    config_.reset();
    if (WSIsAvailable()) WSFinalization();
    env_.reset();
  }

  StandinServer& Server() { return env_->Server(); }
  QString Host() const { return env_->Host(); }
  int Port() const { return env_->Port(); }
  QString GedQueue() const { return GedQueueFolder(data_); }
  QString CollectQueue() const { return CollectQueueFolder(data_); }

  // A small file that the document server takes for a ZIP archive.
  QString MakePackage(const QString& folder, int priority, int port = -1, const QString& host = QString()) {
    const QString name = QStringLiteral("%1+261213083000%2+%3+%4+%5.zdoctosend")
                             .arg(priority)
                             .arg(++serial_ % 1000, 3, 10, QLatin1Char('0'))
                             .arg(host.isEmpty() ? Host() : host)
                             .arg(port < 0 ? Port() : port)
                             .arg(HVKCreateGUID());
    QByteArray bytes("PK\x03\x04", 4);
    bytes += QByteArray(2000, char(priority));
    // Written beside, then renamed in whole, as producers do: a running sender may look.
    const QString staged = dataDir_.path() + "/staging/" + name;
    TestSupport::WriteAll(staged, bytes);
    QDir().mkpath(folder);
    EXPECT_TRUE(QFile::rename(staged, folder + name));
    return folder + name;
  }

  static QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  // The lines of the day's log file of a kind (".log", ".err", "_Send.csv").
  QStringList LogLines(const QString& suffix) const {
    QStringList lines;
    for (const QString& name : QDir(logDir_.path()).entryList({"*" + suffix}, QDir::Files))
      lines += QString::fromUtf8(TestSupport::ReadAll(logDir_.path() + "/" + name)).split("\r\n", Qt::SkipEmptyParts);
    return lines;
  }
  int LogCount(const QString& suffix, const QString& text) const {
    int n = 0;
    for (const QString& line : LogLines(suffix))
      if (line.contains(text)) ++n;
    return n;
  }

  // The stand-in's execute calls: the "FileName" (document server) or "Filename" (collect)
  // of each request, in order.
  QStringList SentNames() {
    QStringList names;
    for (const QJsonObject& call : Server().Calls("execute")) {
      const QJsonObject request = call.value("request").toObject();
      names << (request.contains("FileName") ? request.value("FileName").toString()
                                             : request.value("Filename").toString());
    }
    return names;
  }

  SenderTime time_;
  std::unique_ptr<MiddlewareTestEnv> env_;
  std::unique_ptr<TBasketConfigCommunication> config_;
  QTemporaryDir dataDir_, logDir_;
  QString data_;
  int serial_ = 0;
};
