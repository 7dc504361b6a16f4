// The generator's own thread: it runs once, reports from its thread and frees itself (a
// cancelled one too). Here without jobs, so that ThreadSanitizer runs it without peers.
#include "output/ScanDocGenerator.h"

#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

TEST(ScanDocGeneratorThread, RunsOnItsOwnThreadAndFreesItself) {
  QTemporaryDir dir;
  const QString temp = dir.path() + "/scan/";
  TestSupport::WriteAll(temp + "ie/Scan_0001.tif", "page");

  std::mutex lock;
  std::vector<std::pair<qint32, qint32>> calls;
  std::thread::id reporter;
  const int before = ScanDocGeneratorsAlive();
  auto generator = std::make_unique<TScanDocGenerator>();
  generator->TempFolder = temp;
  generator->OnProcessingNotification = [&](TScanDocGenerator* sender, qint32 success, const QString&, qint32 code) {
    std::lock_guard guard(lock);
    EXPECT_NE(sender, nullptr);
    calls.emplace_back(success, code);
    reporter = std::this_thread::get_id();
  };
  auto cancelled = std::make_unique<TScanDocGenerator>();
  cancelled->TempFolder = temp;
  cancelled->Cancelled = true;
  bool cancelledCalled = false;
  cancelled->OnProcessingNotification = [&](TScanDocGenerator*, qint32, const QString&, qint32) {
    cancelledCalled = true;
  };
  EXPECT_EQ(ScanDocGeneratorsAlive(), before + 2);

  // The cancelled one first: it must leave the temporary folder to the other.
  TScanDocGenerator::StartProcessing(std::move(cancelled));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ScanDocGeneratorsAlive() > before + 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ScanDocGeneratorsAlive(), before + 1);
  EXPECT_TRUE(QFileInfo::exists(temp));
  EXPECT_FALSE(cancelledCalled);

  // Without jobs: nothing delivered, the temporary folder deleted, the end call.
  TScanDocGenerator::StartProcessing(std::move(generator));
  ASSERT_TRUE(WaitForScanDocGenerators(60000));
  EXPECT_EQ(ScanDocGeneratorsAlive(), 0);
  std::lock_guard guard(lock);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(qint32(1), qint32(-1)));
  EXPECT_NE(reporter, std::this_thread::get_id());
  EXPECT_FALSE(QFileInfo::exists(temp));
}
