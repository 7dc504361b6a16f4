/*
 * Runs TRegistry against a real text store under a temporary XDG_CONFIG_HOME, covering key paths,
 * value types, damaged files and concurrent writers. The fixture points the environment at a fresh
 * folder before a test makes its first TRegistry, so a test starts without a store. Writes are
 * checked through a second TRegistry, the raw bytes of the file or another process, which shows
 * that they reached the disk and not just one object's memory. For the last of these the
 * executable starts itself again as a writer.
 */
#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Started again as "<exe> --qp-peer write <key> <prefix> <count>", the executable writes
// prefix0..prefix<count-1> under the key and exits before any test runs.
int runPeer(const QStringList& args) {
  // The list still holds the executable and --qp-peer, so "write" is at index 2 and the count at
  // index 5. The results tell failures apart: 1 for a malformed call, 2 for a key that did not
  // open, 3 for an exception.
  if (args.size() == 6 && args[2] == "write") {
    try {
      TRegistry reg;
      if (!reg.OpenKey(args[3], true)) return 2;
      int count = args[5].toInt();
      for (int i = 0; i < count; ++i) reg.WriteInteger(args[4] + QString::number(i), i);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 3;
    }
  }
  return 1;
}

// Initialised for its side effect: the call runs while the statics are set up, ahead of main.
const bool peerStarted = TestSupport::RunPeerIfAsked(runPeer);

class Registry : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    // Only a path at this point; the file appears when a test first creates a key or writes it
    // directly.
    file = home.path() + "/Quillpage/registry/HKEY_CURRENT_USER.reg";
  }
  QTemporaryDir home;
  QString file;
};

TEST_F(Registry, NamesAnyCaseKeepFirstSpellingAndTextRoundTrips) {
  EXPECT_EQ(TRegistry::StoreFile(RegistryRoot::CurrentUser), file);
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\DeskwingCommon", false));
  EXPECT_FALSE(QFile::exists(file)) << "a failed open writes nothing";
  ASSERT_TRUE(reg.OpenKey("Software\\DeskwingCommon", true));
  reg.WriteInteger("Batch", 42);
  reg.WriteInteger("Minus", -1);
  const QString odd = QString::fromUtf8("a\\b \"q\"\r\n\tend\x01 é日本");
  reg.WriteString("Odd", odd);
  reg.WriteString("", "default");

  // A second object has to find the key from the file alone, with other letter case and a
  // backslash at both ends, and still report the spelling it was created with.
  TRegistry other;
  ASSERT_TRUE(other.OpenKey("\\SOFTWARE\\deskwingcommon\\", false));
  EXPECT_EQ(other.CurrentPath(), "Software\\DeskwingCommon");
  EXPECT_EQ(other.ReadInteger("BATCH"), 42);
  EXPECT_EQ(other.ReadInteger("minus"), -1);
  EXPECT_EQ(other.ReadString("odd"), odd);
  EXPECT_EQ(other.ReadString(""), "default");
  other.WriteInteger("bAtCh", 43);  // keeps the name "Batch"

  // Opening the child key also gave its parent a section of its own. 43 is stored as 0000002b, and
  // -1 as its 32-bit two's complement, ffffffff, which reads back signed.
  QByteArray text = TestSupport::ReadAll(file);
  EXPECT_TRUE(text.contains("\n[Software]\n")) << text.constData();
  EXPECT_TRUE(text.contains("\n[Software\\DeskwingCommon]\n\"Batch\"=dword:0000002b\n")) << text.constData();
  EXPECT_TRUE(text.contains("\"Minus\"=dword:ffffffff\n")) << text.constData();
  EXPECT_TRUE(text.contains("\"Odd\"=\"a\\\\b \\\"q\\\"\\r\\n\\tend\\x01 é日本\"\n")) << text.constData();
  EXPECT_TRUE(text.contains("@=\"default\"\n")) << text.constData();

  // Modes: the store is private to the user.
  EXPECT_EQ(QFileInfo(file).permissions() & 0x0077, 0) << "group/other bits";
  // stat gives the exact octal modes, so the folder is held to 0700 as well as the file to 0600.
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A leading backslash makes a path absolute; without one it starts at the open key, or at the root
// when no key is open.
TEST_F(Registry, PathsAreAbsoluteOrRelativeToTheOpenKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillpage\\5.5\\", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillpage\\5.5");
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillpage\\5.5\\Sub");
  EXPECT_TRUE(reg.KeyExists("\\software\\QUILLPAGE"));
  EXPECT_FALSE(reg.KeyExists("Software"));  // relative to ...\Sub
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_TRUE(reg.KeyExists("Quillpage\\5.5\\Sub"));
  // Unescaped, these are a\\b, \\x and a\\: a doubled backslash leaves an empty key name. A single
  // one at either end is accepted, as above.
  for (const char* bad : {"a\\\\b", "\\\\x", "a\\\\"})
    EXPECT_THROW(reg.OpenKey(bad, true), RegistryError) << bad;
  // With no key open the same kind of relative name is looked up from the root, so Software is
  // found again.
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_TRUE(reg.KeyExists("Software\\Quillpage"));
}

TEST_F(Registry, TypesMissingValuesAndReadOnlyKeys) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteString("Text", "12");
  reg.WriteInteger("Number", 12);
  EXPECT_FALSE(reg.ValueExists("Missing"));
  EXPECT_TRUE(reg.ValueExists("TEXT"));
  EXPECT_EQ(reg.ReadString("Missing"), "");
  // Caught by hand rather than with EXPECT_THROW because the message must name the value. "12"
  // looks like a number, yet it is not converted.
  try {
    reg.ReadInteger("Text");
    FAIL() << "a text read as integer";
  } catch (const RegistryError& e) {
    EXPECT_TRUE(QString(e.what()).contains("'Text'")) << e.what();
  }
  EXPECT_THROW(reg.ReadString("Number"), RegistryError);
  // A missing integer throws, whereas a missing text above reads as empty.
  EXPECT_THROW(reg.ReadInteger("Missing"), RegistryError);
  reg.WriteString("Number", "now text");  // a write may change the type
  EXPECT_EQ(reg.ReadString("Number"), "now text");

  TRegistry readOnly;
  EXPECT_FALSE(readOnly.OpenKeyReadOnly("Nope"));
  ASSERT_TRUE(readOnly.OpenKeyReadOnly("K"));
  EXPECT_EQ(readOnly.ReadString("Text"), "12");
  EXPECT_THROW(readOnly.WriteString("Text", "x"), RegistryError);
  EXPECT_EQ(readOnly.ReadString("Text"), "12");

  // Roots without a store read as empty and refuse writes.
  TRegistry classes(RegistryRoot::ClassesRoot);
  EXPECT_FALSE(classes.OpenKeyReadOnly("HTTP\\shell\\open\\command"));
  EXPECT_THROW(classes.OpenKey("X", true), RegistryError);
}

TEST_F(Registry, DamagedStoreIsAnErrorAndIsNeverOverwritten) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"; c\n[K]\n\"a\"=\"1\"\n\"b\"=garbage\n", "line 4"},
      {"\"a\"=\"1\"\n", "line 1"},
      {"[K]\n\"a\"=\"unterminated\n", "line 2"},
      {"[K]\n\"a\"=\"bad \\q escape\"\n", "line 2"},
      {"[K\\\\L]\n", "line 1"},
      {"[K]\n\"a\"=dword:123456789\n", "line 2"},
      {"[K]\n\"a\"=\"\xff\xfe\"\n", "line 2"},
  };
  for (const Case& c : cases) {
    TestSupport::WriteAll(file, c.text);
    TRegistry reg;
    // Either call may be the one that throws. The write follows the open because it is the step
    // that would replace the file.
    try {
      reg.OpenKey("K", true);
      reg.WriteInteger("x", 1);
      FAIL() << c.text;
    } catch (const RegistryError& e) {
      QString message = e.what();
      EXPECT_TRUE(message.contains(file) && message.contains(c.line)) << c.text << " -> " << e.what();
    }
    EXPECT_EQ(TestSupport::ReadAll(file), QByteArray(c.text));
  }
  // A folder where the file should be.
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));
  TRegistry reg;
  EXPECT_THROW(reg.OpenKey("K", true), RegistryError);
  EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST_F(Registry, OtherProcessesSeeWritesAndConcurrentWritersLoseNothing) {
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKey("Shared", true));
  QByteArray out;
  // /proc/self/exe is the running test program, so the peer is the same build. The reader opened
  // its key before this write and must still see it.
  ASSERT_EQ(TestSupport::Run("/proc/self/exe", {"--qp-peer", "write", "Shared", "solo", "1"}, &out), 0) << out.constData();
  EXPECT_EQ(reader.ReadInteger("solo0"), 0) << "seen without opening again";

  const int count = 60;
  QProcess a, b;
  for (QProcess* p : {&a, &b}) p->setProcessChannelMode(QProcess::ForwardedChannels);
  a.start("/proc/self/exe", {"--qp-peer", "write", "\\Shared", "a", QString::number(count)});
  b.start("/proc/self/exe", {"--qp-peer", "write", "shared\\", "b", QString::number(count)});
  // This process writes while both peers do, making 180 values in all. A writer that saved a stale
  // copy of the file would drop some of the others' values, and the loop below would miss them.
  for (int i = 0; i < count; ++i) reader.WriteString("own" + QString::number(i), "x");
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitCode(), 0);
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(reader.ReadInteger("a" + QString::number(i)), i);
    EXPECT_EQ(reader.ReadInteger("b" + QString::number(i)), i);
    EXPECT_EQ(reader.ReadString("own" + QString::number(i)), "x");
  }
  // Only the store and its lock file may remain; a temporary file left behind by a write would
  // show up here.
  QStringList leftovers = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files);
  EXPECT_EQ(leftovers, QStringList({"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"}));
}

}  // namespace
