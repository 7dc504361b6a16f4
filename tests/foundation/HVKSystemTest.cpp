// System routines against real peers: hostname, id, getent, python's zlib, loopback
// sockets, the argument probe and a stand-in xdg-open.
#include "foundation/Exception.h"
#include "foundation/HVKSystem.h"
#include "foundation/Headers.h"
#include "tests/FailureOf.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using TestSupport::Run;

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// Runs a system tool and returns its trimmed output as the expected value. A non-zero exit fails
// the test but does not stop it.
QString command(const QString& program, const QStringList& args) {
  QByteArray out;
  EXPECT_EQ(Run(program, args, &out), 0) << program.toStdString();
  return QString::fromLocal8Bit(out).trimmed();
}

// Children of this process, alive or ended but not reaped.
int childCount() {
  int count = 0;
  const QString self = QString::number(getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    const QByteArray stat = TestSupport::ReadAll(QStringLiteral("/proc/%1/stat").arg(entry));
    // The second field of stat is the program name in parentheses, which may itself hold spaces or
    // a parenthesis, so the fields are counted from the last ")". After it come the state and then
    // the parent's id, fields[1].
    const qsizetype close = stat.lastIndexOf(')');
    // Names in /proc that are not processes, and processes that have just ended, give no such
    // text.
    if (close < 0) continue;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() > 1 && fields[1] == self.toLatin1()) ++count;
  }
  return count;
}

// Waits (bounded) until every child has ended and been reaped; returns those left.
int childrenLeftAfterWaiting() {
  // At most 1000 rounds of 10 ms, about ten seconds, so a child that never ends fails the test
  // instead of hanging it.
  for (int i = 0; i < 1000 && childCount() > 0; ++i) QThread::msleep(10);
  return childCount();
}

// Polls for about ten seconds and looks once more at the end, so a file that appears in the last
// round still counts.
bool waitForFile(const QString& path) {
  for (int i = 0; i < 1000 && !QFile::exists(path); ++i) QThread::msleep(10);
  return QFile::exists(path);
}

QStringList linesOf(const QString& path) {
  QString text = QString::fromUtf8(TestSupport::ReadAll(path));
  // Without this the final newline would add an empty entry: "one\n" has to give just "one".
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.split(QLatin1Char('\n'));
}

// A probe run: its output file, exit code and sleep set through the environment, in a
// scratch folder that is also the current folder (where a shell would create files).
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    oldCwd_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    out_ = dir_.filePath(QStringLiteral("args.txt"));
    probe_ = TestSupport::BuildDir() + QStringLiteral("/bin/argv-probe");
    qputenv("ARGV_PROBE_OUT", QFile::encodeName(out_));
    qputenv("XDG_OPEN_STUB_OUT", QFile::encodeName(out_));
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(TestSupport::SourceDir() + "/tests/foundation") + ":" + oldPath_);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so each variable a test may have set is
    // removed here; a leftover exit code or gate would change later runs.
    for (const char* name : {"ARGV_PROBE_OUT", "ARGV_PROBE_EXIT", "ARGV_PROBE_SLEEP_MS",
                             "ARGV_PROBE_SIGNAL", "XDG_OPEN_STUB_OUT", "XDG_OPEN_STUB_EXIT",
                             "XDG_OPEN_STUB_GATE"})
      qunsetenv(name);
    qputenv("PATH", oldPath_);
    // Moves out of the scratch folder before dir_ is destroyed and deletes it.
    QDir::setCurrent(oldCwd_);
  }
  // X and Y are the files that the "touch" texts in the parameters would create in the current
  // folder if a shell read them.
  bool noShellRan() const {
    return !QFile::exists(dir_.filePath(QStringLiteral("X"))) &&
           !QFile::exists(dir_.filePath(QStringLiteral("Y")));
  }

  QTemporaryDir dir_;
  QString oldCwd_;
  QString out_;
  QString probe_;
  QByteArray oldPath_;
};
}  // namespace

TEST(HVKSystem, Checksums) {
  // This is not the common CRC-32 check value of these digits, 0xCBF43926, so a plain zlib call
  // could not take this routine's place.
  EXPECT_EQ(HVKCRC32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(HVKCRC32("", 0), 0u);
  // Null data gives 0 whatever the length says.
  EXPECT_EQ(HVKCRC32(nullptr, 5), 0u);

  QTemporaryDir dir;
  const QString empty = dir.filePath("empty");
  const QString abc = dir.filePath("abc");
  const QString big = dir.filePath("big");
  TestSupport::WriteAll(empty, {});
  TestSupport::WriteAll(abc, "abc");
  QByteArray bytes;
  // 5000 bytes make one full block of 4096 and a rest of 904; the period of 251 does not divide
  // the block size.
  for (int i = 0; i < 5000; ++i) bytes.append(char(i % 251));
  TestSupport::WriteAll(big, bytes);
  // An empty file and a missing one give the same "-1", so the result alone cannot tell them
  // apart.
  EXPECT_EQ(HVKGetFileChecksum(empty), "-1");
  EXPECT_EQ(HVKGetFileChecksum(dir.filePath("missing")), "-1");
  EXPECT_EQ(HVKGetFileChecksum(abc), "899311407");
  EXPECT_EQ(HVKGetFileChecksum(big), "-1524993090");

  // Python's zlib as the oracle for block sizes around the 4,096-byte boundary.
  for (int size : {4095, 4096, 4097, 8192, 12289}) {
    // The digits lengthen the data, 4095 becoming 4099 bytes, so each file ends in a short block
    // of three to six bytes.
    const QByteArray data = QByteArray(size, 'q') + QByteArray::number(size);
    const QString file = dir.filePath(QString::number(size));
    TestSupport::WriteAll(file, data);
    // zlib inverts both the start value and the result; passing 0xFFFFFFFF and inverting again
    // cancels this, so each block starts from a zero register. The block values are XORed into
    // 0xFFFFFFFF and the total is printed as a signed 32-bit number.
    const QString script = QStringLiteral(
        "import sys,zlib,struct\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "s=0xFFFFFFFF\n"
        "for i in range(0,len(d),4096): s^=zlib.crc32(d[i:i+4096],0xFFFFFFFF)^0xFFFFFFFF\n"
        "print(struct.unpack('<i',struct.pack('<I',s))[0])");
    EXPECT_EQ(HVKGetFileChecksum(file), command("python3", {"-c", script, file})) << size;
  }
}

TEST(HVKSystem, SwitchValues) {
  // The rows fix the matching: case is ignored, the prefix must be the given one, and the
  // separator must follow the name directly. The first of two matches wins, and a near miss such
  // as -FileToOpenX does not end the search.
  struct Case {
    QStringList arguments;
    bool found;
    const char* value;
  } cases[] = {
      {{"-FileToOpen=in/a.pdf"}, true, "in/a.pdf"},
      {{"-filetoopen=x"}, true, "x"},
      {{"-FileToOpenX=x"}, false, ""},
      {{"-FileToOpen"}, false, ""},
      {{"/FileToOpen=x"}, false, ""},
      {{"result.txt", "-FileToOpen=first", "-FileToOpen=second"}, true, "first"},
      {{"-FileToOpenX=x", "-FileToOpen=y"}, true, "y"},
  };
  for (const auto& c : cases) {
    // Starts with old text to show that a failed search clears the value.
    QString value = "stale";
    EXPECT_EQ(HVKGetCmdLineSwitchValue(c.arguments, "FileToOpen", value, "-", "="), c.found)
        << c.arguments.join(' ').toStdString();
    EXPECT_EQ(value, QString::fromUtf8(c.value));
  }
  // Without separators the next argument is the value; a last one has none.
  QString value;
  EXPECT_TRUE(HVKGetCmdLineSwitchValue({"-mem", "block"}, "mem", value, "-", ""));
  EXPECT_EQ(value, "block");
  EXPECT_FALSE(HVKGetCmdLineSwitchValue({"a", "-mem"}, "mem", value, "-", ""));
  EXPECT_TRUE(HVKGetCmdLineSwitchValue({"mem:v"}, "mem", value, "", ":"));
  EXPECT_EQ(value, "v");

  // The overload without a list reads the arguments stored at start.
  SetProgramArguments(QStringList{"-FileToOpen=stored.pdf"});
  EXPECT_TRUE(HVKGetCmdLineSwitchValue("FileToOpen", value, "-", "="));
  EXPECT_EQ(value, "stored.pdf");
  // The stored arguments are shared by the whole process, so they are emptied for later tests.
  SetProgramArguments(QStringList{});
}

TEST(HVKSystem, NamesAgreeWithTheSystemTools) {
  const QString guid = HVKCreateGUID();
  // The form is upper-case hex in groups of 8, 4, 4, 4 and 12 within braces.
  EXPECT_TRUE(QRegularExpression(R"(^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$)").match(guid).hasMatch())
      << guid.toStdString();
  EXPECT_NE(guid, HVKCreateGUID());

  // The name is the host name up to its first dot, cut to 15 characters.
  EXPECT_EQ(HVKGetComputerName(), command("hostname", {}).section('.', 0, 0).left(15));
  QString user;
  QString domain;
  ASSERT_TRUE(HVKGetCurrentUser(user, domain));
  EXPECT_EQ(user, command("id", {"-un"}));
  EXPECT_EQ(domain, HVKGetComputerName());

  EXPECT_EQ(HVKGetTempPath(), QDir::tempPath() + "/");
  // An unknown folder number gives an empty text, not an exception.
  EXPECT_EQ(HVKGetSpecialFolder(0x7777), "");
  EXPECT_FALSE(HVKGetSpecialFolder(CSIDL_LOCAL_APPDATA).isEmpty());
  EXPECT_EQ(HVKGetWindowsVersion(), wvUnknown);
}

TEST(HVKSystem, Addresses) {
  const QString local = HVKGetLocalIP();
  const QStringList listed = command("hostname", {"-I"}).split(' ', Qt::SkipEmptyParts);
  const QString resolved =
      command("getent", {"ahostsv4", command("hostname", {})}).section(QRegularExpression("\\s+"), 0, 0);
  // hostname -I leaves out loopback addresses, but a machine's own name may resolve to one, so
  // either source is accepted.
  EXPECT_TRUE(listed.contains(local) || local == resolved) << local.toStdString();

  EXPECT_EQ(HVKGetHostIP("LocalHost"), local);
  EXPECT_EQ(HVKGetHostIP("127.0.0.1"), local);
  EXPECT_EQ(HVKGetHostIP("127.0.0.2"), "127.0.0.2");
  EXPECT_EQ(HVKGetHostIP("no-such-host.invalid"), "");

  struct Case {
    const char* host;
    int family;
    int protocol;
    bool legacy;
    QStringList expected;
  } cases[] = {
      {"no-such-host.invalid", 0, 0, false, {"0.0.0.0"}},
      {"no-such-host.invalid", 0, 0, true, {"0.0.0.0"}},
      {"127.0.0.1", 0, 0, true, {"127.0.0.1"}},
      {"127.0.0.3", 0, 2, false, {"127.0.0.3"}},
      {"127.0.0.3", 2, 0, false, {"0.0.0.0"}},
      {"::1", 0, 1, false, {"::1"}},
      {"::1", 1, 0, false, {"0.0.0.0"}},
      {"localhost", 1, 2, false, {"127.0.0.1"}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone afterwards: the call replaces the list and does not append to it.
    QStringList list{"stale"};
    HVKGetHostAddresses(c.host, c.family, c.protocol, list, c.legacy);
    EXPECT_EQ(list, c.expected) << c.host << " " << c.family << " " << c.protocol;
  }
  QString first;
  HVKGetHostAddress("127.0.0.4", 0, 0, first, false);
  EXPECT_EQ(first, "127.0.0.4");
}

namespace {
// A TCP listener on a free port of the given address.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener(const char* address, int backlog) {
    // EXPECT is used below because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    // The port in the address was left at 0, which lets the system choose a free one; getsockname
    // tells which, in network byte order.
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};
}  // namespace

TEST(HVKSystem, ConnectTest) {
  {
    Listener open("127.0.0.1", 4);
    EXPECT_TRUE(HVKTestConnection("127.0.0.1", open.port, 2));
    // A time-out of 0 still lets an open port be reached.
    EXPECT_TRUE(HVKTestConnection("127.0.0.1", open.port, 0));
    // Only a bare numeric address is accepted: the name and the leading space fail although the
    // port is listening.
    EXPECT_FALSE(HVKTestConnection("localhost", open.port, 2));
    EXPECT_FALSE(HVKTestConnection(" 127.0.0.1", open.port, 2));
  }
  int closedPort = 0;
  {
    // Takes a free port and gives it up at the end of the block, which yields a number that
    // nothing listens on.
    Listener gone("127.0.0.1", 1);
    closedPort = gone.port;
  }
  EXPECT_FALSE(HVKTestConnection("127.0.0.1", closedPort, 2));
  EXPECT_FALSE(HVKTestConnection("127.0.0.1", closedPort, 0));
  {
    Listener any("0.0.0.0", 4);
    EXPECT_FALSE(HVKTestConnection("0.0.0.0", any.port, 2));
    EXPECT_TRUE(HVKTestConnection("127.0.0.1", any.port, 2));
  }
}

TEST(HVKSystem, ConnectTestGivesUpAtTheTimeOut) {
  // Backlog 0 and never accepting: once two connections wait, further SYNs are dropped.
  Listener full("127.0.0.1", 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(full.port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  int pending[2];
  for (int& fd : pending) {
    // Non-blocking, so that connect returns at once even when the queue has no room for the
    // connection.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Gives the kernel time to put both connections in the queue before the timed attempt.
  QThread::msleep(100);
  EXPECT_FALSE(HVKTestConnection("127.0.0.1", full.port, 2));
  for (int fd : pending) close(fd);
}

TEST_F(ProcessTest, WaitReturnsTheExitCode) {
  struct Case {
    const char* variable;
    const char* value;
    int code;
  } cases[] = {{"ARGV_PROBE_EXIT", "3", 3}, {"ARGV_PROBE_EXIT", "0", 0}, {"ARGV_PROBE_SIGNAL", "15", 143}};
  for (const auto& c : cases) {
    qputenv(c.variable, c.value);
    EXPECT_EQ(HVKRunProcess(probe_, true, 0, "", false), c.code) << c.variable << "=" << c.value;
    // The program path may stand in quotes, and a time-out that is not reached must not alter the
    // result.
    EXPECT_EQ(HVKRunProcess('"' + probe_ + '"', true, 30, "", true), c.code);
    // Cleared in each round, so that one row's exit code or signal does not act on the next.
    qunsetenv(c.variable);
  }
  EXPECT_EQ(childCount(), 0);
}

TEST_F(ProcessTest, ParametersAreArgumentsNotShellText) {
  // Double quotes group "a b" into one argument and are removed; otherwise only spaces split, so
  // ";" and "$(" arrive as plain characters.
  EXPECT_EQ(HVKRunProcess(probe_, true, 0, R"("a b" c;touch X $(touch Y))", false), 0);
  EXPECT_EQ(linesOf(out_), (QStringList{"a b", "c;touch", "X", "$(touch", "Y)"}));
  EXPECT_TRUE(noShellRan());
}

TEST_F(ProcessTest, WithoutWaitNoZombieRemains) {
  // Without wait the result is 0 once the program has started, so its output has to be polled for.
  EXPECT_EQ(HVKRunProcess(probe_, false, 0, "one", false), 0);
  ASSERT_TRUE(waitForFile(out_));
  EXPECT_EQ(linesOf(out_), QStringList{"one"});
  EXPECT_EQ(childrenLeftAfterWaiting(), 0);
}

TEST_F(ProcessTest, TimeOutLeavesTheProcessToTheReaper) {
  qputenv("ARGV_PROBE_SLEEP_MS", "2500");
  // The probe sleeps 2.5 seconds, beyond the time-out of 1, so the call reports it as still
  // running. The child must still be collected later, though the caller no longer waits for it.
  EXPECT_EQ(HVKRunProcess(probe_, true, 1, "late", false), kProcessStillActive);
  ASSERT_TRUE(waitForFile(out_));
  EXPECT_EQ(childrenLeftAfterWaiting(), 0);
}

TEST_F(ProcessTest, MissingProgramRaisesTheSystemText) {
  EXPECT_EQ(FailureOf([] { HVKRunProcess("no-such-program-here", true, 0, "", false); }),
            "No such file or directory");
  // A failed start is raised in the caller even without wait, so it has to be known before the
  // call returns.
  EXPECT_EQ(FailureOf([this] { HVKRunProcess(dir_.filePath("missing"), false, 0, "x", false); }),
            "No such file or directory");
}

TEST_F(ProcessTest, OpenURLPassesTheAddressAsOneArgument) {
  const QString address = R"(http://example.invalid/a b;touch X $(touch Y) "q")";
  HVKOpenURL(address);
  ASSERT_TRUE(waitForFile(out_));
  // Unlike the parameters of HVKRunProcess, the address is not split at spaces and keeps its
  // quotes.
  EXPECT_EQ(linesOf(out_), QStringList{address});
  EXPECT_TRUE(noShellRan());
  EXPECT_EQ(childrenLeftAfterWaiting(), 0);
}

TEST_F(ProcessTest, ShellExecuteOpensOrExplains) {
  const QString document = dir_.filePath("a report;touch X.err");
  TestSupport::WriteAll(document, "log");
  for (bool wait : {true, false}) {
    // Removes the previous round's output, which would otherwise satisfy waitForFile at once.
    QFile::remove(out_);
    EXPECT_EQ(FailureOf([&] { HVKShellExecute(document, wait, 0); }), "(no failure)");
    ASSERT_TRUE(waitForFile(out_));
    EXPECT_EQ(linesOf(out_), QStringList{document});
    EXPECT_TRUE(noShellRan());
  }
  qputenv("XDG_OPEN_STUB_EXIT", "3");
  // With wait, a non-zero exit of the opener is turned into this message; its own code 3 is not
  // shown.
  EXPECT_EQ(FailureOf([&] { HVKShellExecute(document, true, 10); }),
            "HVKShellExecute : Unable to find dedicated application for file " + document);
  qunsetenv("XDG_OPEN_STUB_EXIT");
  // A missing document is noticed before the call returns, so it is raised even without wait and
  // with the system's text.
  EXPECT_EQ(FailureOf([this] { HVKShellExecute(dir_.filePath("missing.err"), false, 0); }),
            "HVKShellExecute : No such file or directory");
  EXPECT_EQ(childrenLeftAfterWaiting(), 0);
}

// Without wait the call is back while the opener still runs (it waits for a gate that opens
// only after the call returned), and the opener's failure is reported when it ends.
TEST_F(ProcessTest, ShellExecuteWithoutWaitReturnsAtOnceAndReportsTheFailureLater) {
  const QString document = dir_.filePath("help.html");
  TestSupport::WriteAll(document, "<html/>");
  const QString gate = dir_.filePath("gate");
  qputenv("XDG_OPEN_STUB_GATE", QFile::encodeName(gate));
  const struct {
    const char* exit;
    QString report;
  } cases[] = {{"0", ""}, {"4", "HVKShellExecute : Unable to find dedicated application for file " + document}};
  for (const auto& c : cases) {
    // The gate left by the previous round would let the next opener run straight through.
    QFile::remove(gate);
    QFile::remove(out_);
    qputenv("XDG_OPEN_STUB_EXIT", c.exit);
    // The callback may run on another thread and refers to these locals, so reports is touched
    // only under the lock.
    std::mutex lock;
    std::condition_variable changed;
    QStringList reports;
    bool ended = false;
    HVKShellExecute(document, false, 0, [&](const QString& message) {
      std::lock_guard guard(lock);
      reports << message;
      changed.notify_all();
    });
    // The opener is still waiting for its gate: the call did not wait for it.
    EXPECT_FALSE(QFile::exists(gate));
    ASSERT_TRUE(waitForFile(out_));
    // The output file exists while the gate does not, so the opener has started and must still be
    // the one living child.
    EXPECT_EQ(childCount(), 1);
    TestSupport::WriteAll(gate, "");
    EXPECT_EQ(childrenLeftAfterWaiting(), 0);
    {
      std::unique_lock guard(lock);
      // Reaped means reported (or not) already; a short grace for the report's own call.
      ended = changed.wait_for(guard, std::chrono::seconds(c.report.isEmpty() ? 0 : 30),
                               [&] { return !reports.isEmpty(); });
      EXPECT_EQ(reports, c.report.isEmpty() ? QStringList() : QStringList{c.report}) << c.exit;
    }
    // Ended is true only when a report came, so a successful opener must leave it false.
    EXPECT_EQ(ended, !c.report.isEmpty());
  }
}
