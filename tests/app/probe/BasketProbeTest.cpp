/*
 * Checks how IsFerrovaneClient searches numbered shared memory blocks and what it leaves in the
 * global BasketMemoryName. One test has helper processes hold blocks, so the probe meets blocks
 * owned outside its own process; the other leaves an abandoned block beside one with a live owner.
 * The fixture gives each run its own name prefix and runtime folder, then restores both.
 */
#include "app/GlobalServices.h"
#include "foundation/Headers.h"
#include "messaging/BasketSharedMemory.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/SharedMemoryBlock.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {
// The basket application: qp-shmblock holding a block until its standard input closes.
class HeldBlock {
public:
  explicit HeldBlock(const QString& name) {
    process_.start(TestSupport::BuildDir() + "/bin/qp-shmblock", {"create", name});
    // Waiting for the helper's "ready" line ensures the block exists before the probe runs. A
    // constructor can't fail the test, so callers assert Ready() first.
    ready_ = process_.waitForStarted() && process_.waitForReadyRead(20000) &&
             process_.readLine().trimmed() == "ready";
  }
  ~HeldBlock() {
    // End of input tells the helper to let go; kill is only for one still running after 20
    // seconds.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(20000)) process_.kill();
  }
  bool Ready() const { return ready_; }

private:
  QProcess process_;
  bool ready_ = false;
};

class BasketProbe : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The process id keeps simultaneous runs off each other's blocks.
    prefix = QStringLiteral("qp-test-probe-%1-").arg(::getpid());
    TBasketSharedMemory::SetBlockPrefix(prefix);
    BasketMemoryName.clear();
  }
  void TearDown() override {
    TBasketSharedMemory::SetBlockPrefix(TBasketSharedMemory::DefaultBlockPrefix);
    // A null value means the variable was unset, which differs from set but empty.
    if (saved.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", saved);
    BasketMemoryName.clear();
    for (int n = 0; n <= 10; ++n) SharedMemoryBlock::Unlink(Name(n));
  }
  QString Name(int n) const { return prefix + QString::number(n); }
  // The probed names that exist now.
  QStringList Existing() const {
    QStringList names;
    // Goes one past the probe's last name, 10, so that block 11 shows up too.
    for (int n = 0; n <= 11; ++n)
      if (SharedMemoryBlock::Exists(Name(n))) names.append(Name(n));
    return names;
  }

  QTemporaryDir runtime;
  QByteArray saved;
  QString prefix;
};
}  // namespace

TEST_F(BasketProbe, FindsTheFirstBlockAnotherProcessHoldsAndMakesNone) {
  EXPECT_FALSE(IsFerrovaneClient());
  EXPECT_EQ(BasketMemoryName, "");
  EXPECT_TRUE(Existing().isEmpty());  // probing all eleven names made none of them

  {
    HeldBlock two(Name(2));
    ASSERT_TRUE(two.Ready());
    EXPECT_TRUE(IsFerrovaneClient());
    EXPECT_EQ(BasketMemoryName, Name(2));
    EXPECT_EQ(Existing(), QStringList({Name(2)}));
    HeldBlock seven(Name(7));
    ASSERT_TRUE(seven.Ready());
    EXPECT_TRUE(IsFerrovaneClient());
    EXPECT_EQ(BasketMemoryName, Name(2));  // the first one found
  }
  // Block 11 is past the probe's names.
  HeldBlock eleven(Name(11));
  ASSERT_TRUE(eleven.Ready());
  // The global still holds block 2's name from the inner scope, whose helpers have ended by now.
  BasketMemoryName.clear();
  EXPECT_FALSE(IsFerrovaneClient());
  EXPECT_EQ(BasketMemoryName, "");
  EXPECT_EQ(Existing(), QStringList({Name(11)}));
}

TEST_F(BasketProbe, ABlockLeftByACrashedRunIsRemovedAndNotCounted) {
  // Block 0 of ours with its owner mark, which nobody holds; block 3 with a mark its owner holds.
  {
    SharedMemoryBlock left;
    ASSERT_EQ(left.CreateNew(Name(0), TBasketSharedMemory::Size), SharedMemoryBlock::Status::Ok);
  }
  // An empty mark file that no process has locked stands for an owner that died.
  QFile mark(NamedMutex::LockFileFor(Name(0)));
  ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
  mark.close();
  auto owned = std::make_unique<TBasketSharedMemory>();  // the free-name search takes block 1 ...
  ASSERT_TRUE(owned->GetIsOwner());
  // Asking for the name keeps the test independent of the number the search picks.
  const QString ownedName = owned->GetBlockName();

  EXPECT_TRUE(IsFerrovaneClient());
  EXPECT_EQ(BasketMemoryName, ownedName);  // a running owner's block counts
  EXPECT_FALSE(SharedMemoryBlock::Exists(Name(0)));
  EXPECT_FALSE(QFileInfo::exists(NamedMutex::LockFileFor(Name(0))));
  owned.reset();
  BasketMemoryName.clear();
  EXPECT_FALSE(IsFerrovaneClient());
  EXPECT_TRUE(Existing().isEmpty());
}
