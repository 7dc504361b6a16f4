/*
 * Checks that a shared memory block is named with the real prefix plus a number, and that its file
 * under /dev/shm goes away both on destruction and at the normal end of a process that never
 * destroys the owner. For the second case the test program starts itself again through
 * /proc/self/exe; that child prints its block name and reports ownership in its exit code.
 */
#include "messaging/BasketSharedMemory.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "tests/TestSupport.h"

namespace {

// "<exe> --qp-peer leave <prefix>": an owner that is never destroyed, at a normal exit.
int runPeer(const QStringList& args) {
  if (args.size() >= 4 && args[2] == "leave") {
    TBasketSharedMemory::SetBlockPrefix(args[3]);
    static TBasketSharedMemory* left = new TBasketSharedMemory();
    std::printf("%s\n", left->GetBlockName().toUtf8().constData());
    std::fflush(stdout);
    std::exit(left->GetIsOwner() ? 0 : 1);  // exit, not _Exit: the process-end clean-up runs
  }
  return 2;
}
// Initialised before main, so a program started with --qp-peer can act as the peer before any test
// runs.
const bool peerStarted = TestSupport::RunPeerIfAsked(runPeer);

TEST(BasketSharedMemoryPrefix, NumberedBlocksUseTheRealPrefix) {
  EXPECT_EQ(TBasketSharedMemory::BlockPrefix(), "ferrovanehopperlinesharedmemory_");
  QString name;
  {
    TBasketSharedMemory memory;
    ASSERT_TRUE(memory.GetIsOwner());
    name = memory.GetBlockName();
    EXPECT_TRUE(name.startsWith("ferrovanehopperlinesharedmemory_"));
    bool number = false;
    // The prefix is 32 characters long, so the rest must be a whole number; an empty rest clears
    // the flag too.
    name.mid(32).toInt(&number);
    EXPECT_TRUE(number) << name.toStdString();
    EXPECT_TRUE(QFile::exists("/dev/shm/" + name));
  }
  EXPECT_FALSE(QFile::exists("/dev/shm/" + name));
}

TEST(BasketSharedMemoryPrefix, AnOwnerNeverDestroyedIsUnlinkedAtProcessEnd) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  // The process id keeps simultaneous runs apart, so the peer's first block can be expected to get
  // number 0.
  const QString prefix = QStringLiteral("qp-test-basketmem-left-%1-").arg(::getpid());
  QProcess peer;
  peer.start("/proc/self/exe", {"--qp-peer", "leave", prefix});
  ASSERT_TRUE(peer.waitForFinished(20000));
  EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QString name = QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
  EXPECT_EQ(name, prefix + "0");
  EXPECT_FALSE(QFile::exists("/dev/shm/" + name));
  EXPECT_FALSE(QFile::exists(NamedMutex::LockFileFor(name)));
  SharedMemoryBlock::Unlink(name);
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
