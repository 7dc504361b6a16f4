#include "messaging/BasketSharedMemory.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(BasketSharedMemoryPrefix, NumberedBlocksUseTheRealPrefix) {
  EXPECT_EQ(TBasketSharedMemory::BlockPrefix(), "ferrovanehopperlinesharedmemory_");
  QString name;
  {
    TBasketSharedMemory memory;
    ASSERT_TRUE(memory.GetIsOwner());
    name = memory.GetBlockName();
    EXPECT_TRUE(name.startsWith("ferrovanehopperlinesharedmemory_"));
    bool number = false;
    name.mid(32).toInt(&number);
    EXPECT_TRUE(number) << name.toStdString();
    EXPECT_TRUE(QFile::exists("/dev/shm/" + name));
  }
  EXPECT_FALSE(QFile::exists("/dev/shm/" + name));
}
