/*
 * Tests named shared memory blocks through their whole life: refused while absent, created once,
 * attached by a second object, unmapped and at last unlinked. Results are checked through the
 * returned Status and also from outside, by looking at the file under /dev/shm. Names carry the
 * process id, and an Unlinker in the tests that create blocks removes them at the end.
 */
#include "platform/ipc/SharedMemoryBlock.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names of this process only, so that parallel runs never meet.
QString BlockName(const char* tag) {
  return QStringLiteral("qp-test-shmblock-%1-%2").arg(::getpid()).arg(QLatin1String(tag));
}

// Removes the name even when an ASSERT leaves the test early. Declared before the blocks, it is
// destroyed after them.
struct Unlinker {
  QString name;
  ~Unlinker() { SharedMemoryBlock::Unlink(name); }
};

using Status = SharedMemoryBlock::Status;

TEST(SharedMemoryBlock, CreateNewOnlyOnceAttachOnlyWhatExists) {
  const QString name = BlockName("once");
  Unlinker cleanup{name};
  SharedMemoryBlock absent;
  EXPECT_EQ(absent.Attach(name, 1024), Status::Absent);
  EXPECT_FALSE(absent.Mapped());
  EXPECT_FALSE(SharedMemoryBlock::Exists(name));
  EXPECT_FALSE(QFile::exists("/dev/shm/" + name));  // attaching made nothing

  SharedMemoryBlock made;
  ASSERT_EQ(made.CreateNew(name, 1024), Status::Ok);
  EXPECT_TRUE(made.Mapped());
  EXPECT_EQ(made.Size(), 1024u);
  struct stat st{};
  ASSERT_EQ(::stat(("/dev/shm/" + name).toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(made.Data()[0], 0);
  EXPECT_EQ(made.Data()[1023], 0);

  SharedMemoryBlock second;
  EXPECT_EQ(second.CreateNew(name, 1024), Status::Exists);
  EXPECT_FALSE(second.Mapped());

  SharedMemoryBlock attached;
  ASSERT_EQ(attached.Attach(name, 1024), Status::Ok);
  // 13 bytes are the 12 characters and the closing zero that the string comparison needs. The text
  // is written through one mapping and read through the other.
  std::memcpy(made.Data(), "portwf=52011", 13);
  EXPECT_STREQ(reinterpret_cast<const char*>(attached.Data()), "portwf=52011");

  // Closing a mapping leaves the name; only Unlink removes it.
  EXPECT_TRUE(made.Unmap());
  EXPECT_TRUE(made.CloseHandle());
  EXPECT_TRUE(SharedMemoryBlock::Exists(name));
  // The attached mapping stays readable after the creator has closed its own.
  EXPECT_STREQ(reinterpret_cast<const char*>(attached.Data()), "portwf=52011");
  EXPECT_TRUE(SharedMemoryBlock::Unlink(name));
  EXPECT_FALSE(SharedMemoryBlock::Exists(name));
  // The name is already gone, so a second removal reports false.
  EXPECT_FALSE(SharedMemoryBlock::Unlink(name));
}

TEST(SharedMemoryBlock, BadNamesAndSmallBlocksAreRefused) {
  // The limit is 250 bytes of UTF-8, not 250 characters: é takes two bytes, so 125 of them fit and
  // 126 do not.
  const struct {
    QString name;
    bool valid;
  } cases[] = {
      {"plain_name-0", true},
      {"", false},
      {"a/b", false},
      {"/lead", false},
      {QString(250, u'n'), true},
      {QString(251, u'n'), false},
      {QString(125, QChar(0xE9)), true},   // 250 bytes in UTF-8
      {QString(126, QChar(0xE9)), false},  // 252 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.left(20).toStdString());
    EXPECT_EQ(SharedMemoryBlock::ValidName(c.name), c.valid);
    if (!c.valid) {
      SharedMemoryBlock block;
      EXPECT_EQ(block.CreateNew(c.name, 1024), Status::BadName);
      EXPECT_EQ(block.Attach(c.name, 1024), Status::BadName);
    }
  }

  // Mapping past a block's end would fault on the first read.
  const QString name = BlockName("small");
  Unlinker cleanup{name};
  SharedMemoryBlock small;
  ASSERT_EQ(small.CreateNew(name, 100), Status::Ok);
  SharedMemoryBlock reader;
  EXPECT_EQ(reader.Attach(name, 1024), Status::TooSmall);
  EXPECT_FALSE(reader.Mapped());
  // A refused Attach leaves the object usable for another try with a size that fits.
  EXPECT_EQ(reader.Attach(name, 100), Status::Ok);
}

}  // namespace
