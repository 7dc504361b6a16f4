/*
 * Tests TBasketSharedMemory, which keeps name=value pairs as comma text in a 1024-byte shared
 * memory block, against a second process that creates, reads and writes the same blocks. HeldBlock
 * keeps a foreign block alive, and ToolGet and the "set" command show what crosses the process
 * border. An object made without a name creates and owns a numbered block, while one made with a
 * name just attaches. The fixture changes the static block prefix and the environment, and puts
 * both back after each test.
 */
#include "messaging/BasketSharedMemory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "tests/TestSupport.h"

namespace {

QString Tool() { return TestSupport::BuildDir() + QStringLiteral("/bin/qp-shmblock"); }

// The basket application: qp-shmblock holding a block until it is told to go.
class HeldBlock {
public:
  // A null text leaves the argument out, while an empty but non-null one would be passed on. The
  // constructor waits for the line "ready", so the block exists once Ready() is true; a test must
  // check that before it uses the block.
  explicit HeldBlock(const QString& name, const QString& text = QString()) {
    QStringList args{"create", name};
    if (!text.isNull()) args << text;
    process_.start(Tool(), args);
    ready_ = process_.waitForStarted() && process_.waitForReadyRead(20000) &&
             process_.readLine().trimmed() == "ready";
  }
  ~HeldBlock() {
    // End of input is the signal for the tool to leave. It is killed only when it has not finished
    // after 20 seconds.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(20000)) process_.kill();
  }
  bool Ready() const { return ready_; }

private:
  QProcess process_;
  bool ready_ = false;
};

// The text is read by another process, so it shows what is really in the block and not what the
// object under test remembers.
QByteArray ToolGet(const QString& name) {
  QByteArray out;
  EXPECT_EQ(TestSupport::Run(Tool(), {"get", name}, &out), 0);
  return out;
}

// Linux shows POSIX shared memory objects as files in this folder.
bool InDevShm(const QString& name) { return QFile::exists(QStringLiteral("/dev/shm/") + name); }

class BasketSharedMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The process id keeps test processes that run at the same time off each other's blocks.
    prefix = QStringLiteral("qp-test-basketmem-%1-").arg(::getpid());
    TBasketSharedMemory::SetBlockPrefix(prefix);
  }
  void TearDown() override {
    TBasketSharedMemory::SetBlockPrefix(TBasketSharedMemory::DefaultBlockPrefix);
    qunsetenv("XDG_RUNTIME_DIR");
    // Nothing of ours stays behind.
    const QStringList left = QDir("/dev/shm").entryList({prefix + "*"}, QDir::Files | QDir::System);
    // The check comes before the unlinking, so a leaked block fails the test and is still removed.
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    for (const QString& name : left) SharedMemoryBlock::Unlink(name);
  }
  QString Name(int number) const { return prefix + QString::number(number); }

  QTemporaryDir runtime;
  QString prefix;
};

TEST_F(BasketSharedMemoryTest, WithoutANameTheFirstFreeBlockIsMadeAndOwned) {
  // Numbers 0 and 1 are taken by other processes, so the search has to end at 2.
  HeldBlock zero(Name(0)), one(Name(1));
  ASSERT_TRUE(zero.Ready() && one.Ready());
  const QString mark = NamedMutex::LockFileFor(Name(2));
  {
    TBasketSharedMemory memory;
    EXPECT_EQ(memory.GetBlockName(), Name(2));
    EXPECT_TRUE(memory.GetIsOwner());
    EXPECT_FALSE(memory.GetBlockExists());
    EXPECT_TRUE(InDevShm(Name(2)));
    EXPECT_TRUE(QFile::exists(mark));
    // Held: a probe taking the mark fails while the owner lives.
    EXPECT_FALSE(NamedMutex(Name(2)).TryAcquire().has_value());

    memory.SetPortConfig(52011);
    EXPECT_EQ(ToolGet(Name(2)), "portconfig=52011");
    EXPECT_EQ(memory.GetPortConfig(), 52011);
  }
  // When the owner is destroyed, both the block and its lock file have to go.
  EXPECT_FALSE(InDevShm(Name(2)));
  EXPECT_FALSE(QFile::exists(mark));
  // The blocks it passed over are the basket application's: untouched.
  EXPECT_TRUE(InDevShm(Name(0)));
  EXPECT_TRUE(InDevShm(Name(1)));
}

TEST_F(BasketSharedMemoryTest, ValuesTravelBetweenTheProcesses) {
  const QString name = prefix + "named";
  // Numbers may carry spaces and a plus sign: " +55212 " reads as 55212. Text with anything else
  // in it, such as "abc" or "52x", gives 0.
  HeldBlock held(name, "ipconfig=10.1.2.3,portconfig=abc,\"portged= +55212 \",portwf=52x");
  ASSERT_TRUE(held.Ready());
  {
    TBasketSharedMemory memory(name);
    EXPECT_TRUE(memory.GetBlockExists());
    EXPECT_FALSE(memory.GetIsOwner());
    EXPECT_EQ(memory.GetIPConfig(), "10.1.2.3");
    EXPECT_EQ(memory.GetPortConfig(), 0);  // "abc"
    EXPECT_EQ(memory.GetPortGed(), 55212);
    EXPECT_EQ(memory.GetPortWF(), 0);      // "52x"
    EXPECT_EQ(memory.GetUser(), "");

    memory.SetIPGed("ged.example");
    memory.SetPortWF(-1);
    memory.SetUser(QString::fromUtf8("jdoé"));
    memory.SetSkinFile("/opt/skins/blue, \"dark\".skin");
    memory.SetLanguage("EN");
    memory.SetIPConfig("");  // removes the pair
    // A changed pair keeps its place (portwf stays third in the original order) and a new one goes
    // to the end. The skin file contains a comma, a space and quotes, so the whole pair is quoted
    // and its inner quotes are doubled.
    EXPECT_EQ(ToolGet(name), QString::fromUtf8("portconfig=abc,\"portged= +55212 \",portwf=-1,"
                                               "ipged=ged.example,user=jdoé,"
                                               "\"skinfile=/opt/skins/blue, \"\"dark\"\".skin\","
                                               "language=EN")
                                 .toUtf8());
    EXPECT_EQ(memory.GetSkinFile(), "/opt/skins/blue, \"dark\".skin");
    EXPECT_EQ(memory.GetUser(), QString::fromUtf8("jdoé"));
    EXPECT_EQ(memory.GetIPConfig(), "");
    EXPECT_EQ(memory.GetIPWF(), "");

    // What the basket application writes is read at the next call.
    ASSERT_EQ(TestSupport::Run(Tool(), {"set", name, "language=FR,ipwf=wf.example"}), 0);
    // The tool replaced the whole text, and the getter sees it at once, so values are not cached
    // in the object.
    EXPECT_EQ(memory.GetLanguage(), "FR");
    EXPECT_EQ(memory.GetIPWF(), "wf.example");
  }
  // A block it only attached to outlives it.
  EXPECT_TRUE(InDevShm(name));
  EXPECT_EQ(ToolGet(name), "language=FR,ipwf=wf.example");
}

TEST_F(BasketSharedMemoryTest, OnlyWholePairsAreWritten) {
  const QString name = prefix + "long";
  HeldBlock held(name);
  ASSERT_TRUE(held.Ready());
  TBasketSharedMemory memory(name);
  memory.SetIPConfig("10.0.0.1");
  memory.SetUser("jdoe");
  // "/skins/" has 7 characters, and 1093 more make 1100, above the 1023 bytes that the block holds
  // besides the closing NUL. The pair is dropped, and the shorter ones set after it still go in.
  memory.SetSkinFile("/skins/" + QString(1093, u's'));  // 1100 characters: never fits
  memory.SetLanguage("EN");
  memory.SetPortWF(52011);
  // Filling up to the last bytes: a value of two-byte characters that ends one byte short.
  const QByteArray before = ToolGet(name);
  // The four pairs so far take 52 bytes and ",ipged=" takes 7, so room is 1023 - 52 - 7 = 964.
  const int room = 1023 - before.size() - QByteArray(",ipged=").size();
  // Each U+00E9 takes two bytes in UTF-8, so 482 of them fill the 964 bytes. An odd room would get
  // one "x" for the last byte.
  memory.SetIPGed(QString(room / 2, QChar(0xE9)) + QString(room % 2, u'x'));
  memory.SetIPWF("wf");  // no room left: left out whole

  const QByteArray text = ToolGet(name);
  EXPECT_EQ(text.size(), 1023);
  const QStringList pairs = ParseCommaText(QString::fromUtf8(text));
  EXPECT_EQ(pairs.size(), 5);
  EXPECT_EQ(Values(pairs, "ipconfig"), "10.0.0.1");
  EXPECT_EQ(Values(pairs, "user"), "jdoe");
  EXPECT_EQ(Values(pairs, "language"), "EN");
  EXPECT_EQ(Values(pairs, "portwf"), "52011");
  // The length is counted in characters here, 482, not in the 964 bytes stored.
  EXPECT_EQ(Values(pairs, "ipged").size(), room / 2 + room % 2);
  EXPECT_EQ(memory.GetSkinFile(), "");
  EXPECT_EQ(memory.GetIPWF(), "");
  EXPECT_EQ(memory.GetPortWF(), 52011);

  // 1024 bytes without a NUL read to the block's end and no further.
  const QByteArray full = "user=" + QByteArray(1019, 'u');
  ASSERT_EQ(TestSupport::Run(Tool(), {"set", name, QString::fromLatin1(full)}), 0);
  EXPECT_EQ(memory.GetUser(), QString(1019, u'u'));
}

TEST_F(BasketSharedMemoryTest, AnAbsentNameIsNeverCreated) {
  const QString name = prefix + "absent";
  TBasketSharedMemory memory(name);
  EXPECT_FALSE(memory.GetBlockExists());
  EXPECT_FALSE(memory.GetIsOwner());
  EXPECT_EQ(memory.GetView(), nullptr);
  // Without a view the setters do nothing and the getters give "" or 0, so callers needn't test
  // for the block first.
  memory.SetUser("jdoe");
  EXPECT_EQ(memory.GetUser(), "");
  EXPECT_EQ(memory.GetPortConfig(), 0);
  EXPECT_FALSE(InDevShm(name));
  EXPECT_FALSE(QFile::exists(NamedMutex::LockFileFor(name)));

  // Bad names are refused the same way, with the system's texts for those who set them.
  TBasketSharedMemory slashed("a/b");
  EXPECT_EQ(slashed.GetView(), nullptr);
  // The basket class gives a null view for a bad name, whereas TSharedMemory itself throws.
  TSharedMemory raw;
  raw.SetBlockSize(1024);
  try {
    raw.SetBlockName("a/b");
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSharedmemory.create handle error");
  }
  SharedMemoryBlock small;
  // This block exists but is smaller than the 1024 bytes asked for, so the failure comes from
  // mapping the view and has a different text.
  ASSERT_EQ(small.CreateNew(prefix + "small", 100), SharedMemoryBlock::Status::Ok);
  try {
    raw.SetBlockName(prefix + "small");
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Tfilemapping map view error");
  }
  EXPECT_EQ(raw.GetView(), nullptr);
  // TearDown reports any block that still carries the prefix, so this one is removed here.
  SharedMemoryBlock::Unlink(prefix + "small");
}

TEST_F(BasketSharedMemoryTest, WhenEveryNumberIsTakenNoBlockIsHeld) {
  QTemporaryDir logs;
  // The logs must be set up before the object is made, since its constructor writes the message
  // looked for below.
  InitializeLogs(logs.path());
  // The search covers 0 to 1000, hence 1001 blocks. They are just 16 bytes long, because the
  // existence of the name is enough to make a number count as taken.
  std::vector<SharedMemoryBlock> taken(1001);
  for (int i = 0; i <= 1000; ++i)
    ASSERT_EQ(taken[i].CreateNew(Name(i), 16), SharedMemoryBlock::Status::Ok);
  {
    TBasketSharedMemory memory;
    EXPECT_FALSE(memory.GetIsOwner());
    EXPECT_EQ(memory.GetView(), nullptr);
    EXPECT_EQ(memory.GetUser(), "");
  }
  // Unlink must succeed for each number, which also shows that the failed search removed none of
  // them.
  for (int i = 0; i <= 1000; ++i) EXPECT_TRUE(SharedMemoryBlock::Unlink(Name(i)));
  QByteArray errors;
  for (const QString& file : QDir(logs.path()).entryList({"*.err"}))
    errors += TestSupport::ReadAll(logs.filePath(file));
  EXPECT_TRUE(errors.contains("[TBasketSharedMemory.Create] : Too many \"Quillpage\" are running"))
      << errors.toStdString();
}

}  // namespace
