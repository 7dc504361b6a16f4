/*
 * Tests a mutex known by name and backed by a lock file, first between objects and threads of one
 * process, then against other processes. The fixture points XDG_RUNTIME_DIR at a fresh folder, so
 * each test has its own lock files. For an outside holder the tests use flock(1) and this same
 * executable, which runPeer turns into a process that holds the mutex until it is killed.
 */
#include "platform/ipc/NamedMutex.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Started again as "<exe> --qp-peer hold <name>", the executable takes the mutex, says
// "held" and keeps it until it is killed.
int runPeer(const QStringList& args) {
  if (args.size() >= 4 && args[2] == "hold") {
    NamedMutex mutex(args[3]);
    NamedMutexLock lock = mutex.Acquire();
    std::printf("held\n");
    // Stdout is a pipe here and thus buffered; without the flush the parent would wait for "held"
    // until its time-out.
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 1;
}

// Initialized before main, so a peer takes the mutex without running the tests.
const bool peerStarted = TestSupport::RunPeerIfAsked(runPeer);

class NamedMutexTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
  QTemporaryDir runtime;
};

TEST_F(NamedMutexTest, LockFileNamesStayInsideTheirFolder) {
  EXPECT_EQ(NamedMutex::LockFileFor("DeskwingMutex"), runtime.path() + "/quillpage-DeskwingMutex.lock");
  // The slash is encoded, so ".." cannot climb out of the folder; é becomes its two UTF-8 bytes,
  // C3 and A9.
  EXPECT_EQ(NamedMutex::LockFileFor("../a b/é"), runtime.path() + "/quillpage-..%2Fa%20b%2F%C3%A9.lock");
  EXPECT_NE(NamedMutex::LockFileFor("RLWIni"), NamedMutex::LockFileFor("rlwini"));
  EXPECT_THROW(NamedMutex(""), NamedMutexError);

  // Without a usable runtime folder the name carries the user id, as the temporary folder is
  // common to all users. A folder that is set but missing counts as unusable too.
  const QString shared = QDir::tempPath() + QString("/quillpage-%1-RLWIni.lock").arg(::getuid());
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NamedMutex::LockFileFor("RLWIni"), shared);
  qputenv("XDG_RUNTIME_DIR", (runtime.path() + "/missing").toLocal8Bit());
  EXPECT_EQ(NamedMutex::LockFileFor("RLWIni"), shared);

  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  NamedMutex mutex("DeskwingMutex");
  { NamedMutexLock lock = mutex.Acquire(); }
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(mutex.LockFile()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(QFileInfo::exists(mutex.LockFile())) << "never deleted";
}

TEST_F(NamedMutexTest, ThreadsOfOneProcessExcludeEachOther) {
  NamedMutex first("m"), second("m");
  NamedMutexLock held = first.Acquire();
  EXPECT_FALSE(second.TryAcquire().has_value());
  EXPECT_FALSE(first.TryAcquire().has_value()) << "not re-entrant";

  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    NamedMutexLock lock = second.Acquire();
    entered = true;
  });
  // True whether or not the thread has started yet, since held still has the mutex.
  EXPECT_FALSE(entered.load());
  held.Release();
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(first.TryAcquire().has_value());

  // Many threads counting under the mutex never interleave.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      NamedMutex mutex("m");
      for (int i = 0; i < 200; ++i) {
        NamedMutexLock lock = mutex.Acquire();
        // The yield between read and write invites a lost update: two threads that both saw 5
        // would both write 6. Only full exclusion gives 4 * 200 = 800.
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800);
}

TEST_F(NamedMutexTest, WaitsForAnOutsideHolderAndADeadHolderFreesIt) {
  NamedMutex mutex("DeskwingMutex");

  // flock(1) holds the file until its stdin closes (-o: the shell does not inherit it).
  QProcess shell;
  shell.start("flock", {"-o", mutex.LockFile(), "-c", "echo locked; cat >/dev/null"});
  ASSERT_TRUE(shell.waitForReadyRead(30000));
  ASSERT_EQ(shell.readLine().trimmed(), "locked");
  EXPECT_FALSE(mutex.TryAcquire().has_value());
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    NamedMutexLock lock = mutex.Acquire();
    entered = true;
  });
  EXPECT_FALSE(entered.load());
  // End of input ends cat, then the shell and flock, which frees the lock.
  shell.closeWriteChannel();
  waiter.join();
  EXPECT_TRUE(entered.load());
  ASSERT_TRUE(shell.waitForFinished(30000));

  // Our own holder, killed without a chance to clean up.
  QProcess holder;
  // The child inherits XDG_RUNTIME_DIR, so the same name leads it to the same lock file.
  holder.start("/proc/self/exe", {"--qp-peer", "hold", "DeskwingMutex"});
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readLine().trimmed(), "held");
  EXPECT_FALSE(mutex.TryAcquire().has_value());
  holder.kill();
  // TryAcquire does not wait, so the holder must be gone first; the kernel then has dropped its
  // lock.
  ASSERT_TRUE(holder.waitForFinished(30000));
  EXPECT_TRUE(mutex.TryAcquire().has_value());
}

}  // namespace
