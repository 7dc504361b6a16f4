/*
 * Writes through the free log functions and the log object, then reads the dated .log, .err and
 * CSV trace files back from a scratch folder and compares them. The fixture initialises the
 * program log there before each of its tests; that log is process-wide and stays set afterwards,
 * while the clock is put back. Tests that expect exact bytes fix the clock first, since the date
 * picks the file and the time goes into the line. Others cover racing writers, the purge done by
 * InitializeLogs, and folder and mask rules.
 */
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "platform/paths/Paths.h"
#include "tests/foundation/FileFixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using TestSupport::ReadAll;

namespace {
// A log on a scratch folder under a set clock; the clock goes back afterwards.
class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeLogs(tmp("logs"));
    log = ProgramLog();
    // The name is part of each file name, so it must be set before the first write for file() to
    // match.
    log->ProgramName = "Quillpage";
  }
  void TearDown() override { Clock::Reset(); }

  // Builds the expected path by hand, independent of GetFileName: "2026-03-01" with ".log" gives
  // logs/2026-03-01_Quillpage.log in the scratch folder.
  QString file(const char* date, const char* tail) const { return tmp("logs/") + date + "_Quillpage" + tail; }

  ScratchFolder tmp;
  std::shared_ptr<THVKLog> log;
};

// The thread column of a line: id 4242 becomes six spaces and 4242. It matches only lines written
// by the thread that calls this.
QByteArray thread() { return QByteArray::number(::gettid()).rightJustified(10, ' '); }
}  // namespace

// A plain TEST, because the fixture's SetUp would initialise the logs and there would be no
// uninitialised state to try.
TEST(HVKLogFacade, WritesBeforeInitializeAreDropped) {
  if (ProgramLog()) GTEST_SKIP() << "logs were initialised by an earlier test of this run";
  WriteLog("nowhere");
  WriteError("nowhere");
  WriteCsvClientBuildingTrace({});
  // The dropped writes must not create a log as a side effect.
  EXPECT_EQ(ProgramLog(), nullptr);
}

TEST_F(LogTest, LinesAreByteExactAndSplitAtMidnight) {
  EXPECT_EQ(log->Directory, tmp("logs"));
  // The last second of a day; the next set time is one second later, so only the change of date
  // can move the output to new files.
  Clock::SetFixed(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)));
  // The LF inside the message is kept as it is, and only the end of the entry gets CR LF.
  WriteLog("before\nmidnight");
  // The second argument is put in brackets before the text, giving "[TScan] bad thing". The later
  // WriteError passes no such argument and its text goes out unchanged.
  log->WriteError("bad thing", "TScan");
  Clock::SetFixed(QDateTime(QDate(2026, 3, 2), QTime(0, 0, 0)));
  WriteLog("after midnight");
  WriteError("[TOuter.Run] : failed");

  EXPECT_EQ(ReadAll(file("2026-03-01", ".log")),
            "2026-03-01 23:59:59 |   5.5.0.1 | " + thread() + " | before\nmidnight\r\n");
  EXPECT_EQ(ReadAll(file("2026-03-01", ".err")),
            "2026-03-01 23:59:59 |   5.5.0.1 | " + thread() + " | [TScan] bad thing\r\n");
  EXPECT_EQ(ReadAll(file("2026-03-02", ".log")),
            "2026-03-02 00:00:00 |   5.5.0.1 | " + thread() + " | after midnight\r\n");
  EXPECT_EQ(ReadAll(file("2026-03-02", ".err")),
            "2026-03-02 00:00:00 |   5.5.0.1 | " + thread() + " | [TOuter.Run] : failed\r\n");
}

TEST_F(LogTest, TracesHeaderOnceQuotesDoubledAndEmptyFields) {
  Clock::SetFixed(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
  TClientBuildingTrace built;
  built.DocId = "D1";
  built.User = "ann";
  built.BasketName = "In;box,1";
  // A page count of -1 leaves the field empty, while the 0 set for the second row is written as
  // "0".
  built.NbPages = -1;
  built.BuildingDelay = 250;
  // Colors 3 gives an empty field; the second row's 1 gives "Gray".
  built.Colors = 3;
  built.AcquiringDate = built.AcquiringTime = QDateTime(QDate(2026, 5, 6), QTime(6, 5, 4));
  // 5 x 2^30 is 5368709120, too large for 32 bits, so a narrowed size would show in the row.
  built.DocumentSize = 5LL << 30;
  // Inner quotes are doubled in the file, while the semicolon in BasketName needs nothing more
  // than the quotes round the field.
  built.DocumentName = "the \"final\" one.pdf";
  WriteCsvClientBuildingTrace(built);
  built.NbPages = 0;
  built.Colors = 1;
  // The second write goes to the same day's file and must add a row without repeating the header.
  WriteCsvClientBuildingTrace(built);
  EXPECT_EQ(ReadAll(file("2026-05-06", "_Build.csv")),
            "\"DOCID\";\"User\";\"BasketName\";\"NB Pages\";\"Building Zdoc Delay\";\"Colors\";"
            "\"Acquiring Date\";\"Acquiring Time\";\"Document Size\";\"Document Name\"\r\n"
            "\"D1\";\"ann\";\"In;box,1\";\"\";\"250\";\"\";\"2026-05-06\";\"06:05:04\";\"5368709120\";"
            "\"the \"\"final\"\" one.pdf\"\r\n"
            "\"D1\";\"ann\";\"In;box,1\";\"0\";\"250\";\"Gray\";\"2026-05-06\";\"06:05:04\";\"5368709120\";"
            "\"the \"\"final\"\" one.pdf\"\r\n");

  TClientSendingTrace sent;
  sent.DocId = "D1";
  sent.SendingDate = sent.SendingTime = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9));
  // Status 4 comes out as an empty field. ServerKind has no column, and host and port share one,
  // as "docs.local:8443".
  sent.SendingStat = 4;
  sent.SendingDelay = 12;
  sent.ServerKind = "GED";
  sent.ServerHost = "docs.local";
  sent.ServerPort = 8443;
  sent.ClientIP = "10.0.0.7";
  sent.ClientComputerName = "desk-7";
  WriteCsvClientSendingTrace(sent);
  EXPECT_EQ(ReadAll(file("2026-05-06", "_Send.csv")),
            "\"DOCID\";\"Sending date\";\"Sending time\";\"Sending stat\";\"Sending delay\";"
            "\"Destination server host:port\";\"Client IP\";\"Client Computer Name\"\r\n"
            "\"D1\";\"2026-05-06\";\"07:08:09\";\"\";\"12\";\"docs.local:8443\";\"10.0.0.7\";\"desk-7\"\r\n");
}

TEST_F(LogTest, TraceThatCannotBeWrittenGoesToTheErrorLog) {
  Clock::SetFixed(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
  // A folder in the trace file's place.
  QDir().mkpath(file("2026-05-06", "_Send.csv"));
  // The failure must not reach the caller as an exception: it becomes an .err line with the
  // routine, the file name and the system's text.
  WriteCsvClientSendingTrace({});
  EXPECT_EQ(ReadAll(file("2026-05-06", ".err")),
            "2026-05-06 07:08:09 |   5.5.0.1 | " + thread() +
                " | WriteCsvClientSendingTrace : [HVKWriteLine][FileName=" +
                file("2026-05-06", "_Send.csv").toUtf8() + "] Is a directory\r\n");
}

TEST_F(LogTest, ManyThreadsLoseNoLineAndWriteOneHeader) {
  constexpr int threads = 8, lines = 300;
  std::vector<std::thread> writers;
  std::latch start(threads);  // all race for the new trace file's header at once
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < lines; ++i) {
        TClientBuildingTrace trace;
        trace.DocId = QString("%1-%2").arg(t).arg(i);
        WriteCsvClientBuildingTrace(trace);
        WriteLog(QString("writer %1 line %2 ").arg(t).arg(i) + QString(200, 'x'));
      }
    });
  for (auto& w : writers) w.join();

  const QList<QByteArray> logLines = ReadAll(log->GetFileName("", ".log")).split('\n');
  EXPECT_EQ(logLines.size(), threads * lines + 1);  // the last piece after the final LF is empty
  // Leaving out the empty last piece, each line must still end in 200 x and the CR, since the
  // split takes only the LF. Two writes mixed together would break that tail.
  for (const QByteArray& line : logLines.mid(0, threads * lines))
    ASSERT_TRUE(line.endsWith(QByteArray(200, 'x') + '\r')) << line.toStdString();

  const QList<QByteArray> traceLines = ReadAll(log->GetFileName("_Build", ".csv")).split('\n');
  // 8 x 300 rows, one header and the empty piece after the last LF make 2402.
  EXPECT_EQ(traceLines.size(), threads * lines + 2);
  // Counting the first line's text over the whole file shows that no other thread wrote the header
  // again.
  EXPECT_EQ(traceLines.count(traceLines.front()), 1);
  EXPECT_TRUE(traceLines.front().startsWith("\"DOCID\""));
  // QFileInfo gives size 0 for a missing file too, so this holds whether the error file is absent
  // or empty.
  EXPECT_TRUE(QFileInfo(log->GetFileName("", ".err")).size() == 0);
}

TEST_F(LogTest, PurgeAtStartKeepsRecentFilesNamesWithoutDotAndLinkTargets) {
  ScratchFolder outside;
  // Far ahead, so that folders made now count as created long ago.
  const QDateTime now = QDateTime::currentDateTime().addDays(100);
  Clock::SetFixed(now);
  // Dates a file relative to the set clock, not the real one, and hands back the path so it can be
  // named in the same step.
  const auto aged = [&](const QString& path, int days) {
    ScratchFolder::SetModified(path, now.addDays(-days));
    return path;
  };
  // 61 and 59 days lie on either side of the age limit: the first file must go, the second must
  // stay.
  const QString old = aged(tmp.File("logs/old.log"), 61);
  const QString recent = aged(tmp.File("logs/recent.log"), 59);
  const QString noDot = aged(tmp.File("logs/nodot"), 61);
  const QString deepOld = aged(tmp.File("logs/sub/deep.err"), 61);
  const QString deepRecent = aged(tmp.File("logs/keep/deep.csv"), 30);
  // Neither folder holds a file, so the purge has to remove the inner one and then its parent.
  const QString emptyFolder = tmp.Folder("logs/empty/inner");
  // Both outside files are far past the limit, so they survive only if the purge removes the links
  // without following them.
  const QString target = aged(outside.File("target.log"), 400);
  const QString outsideOld = aged(outside.File("dir/old.log"), 400);
  const QString fileLink = tmp("logs/link.log"), dirLink = tmp("logs/linked.dir");
  ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fileLink).constData());
  ::symlink(QFile::encodeName(outside("dir")).constData(), QFile::encodeName(dirLink).constData());
  aged(fileLink, 61);
  aged(dirLink, 61);

  // SetUp already initialised this folder while it was empty; this second call is the one that
  // finds files to purge.
  InitializeLogs(tmp("logs"));
  // exists() follows a link and is false for a dangling one, so isSymLink() is needed to notice a
  // link left behind.
  for (const QString& gone : {old, deepOld, fileLink, dirLink, emptyFolder, tmp("logs/empty"), tmp("logs/sub")})
    EXPECT_FALSE(QFileInfo(gone).exists() || QFileInfo(gone).isSymLink()) << gone.toStdString();
  for (const QString& kept : {recent, noDot, deepRecent, target, outsideOld, tmp("logs")})
    EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
}

TEST_F(LogTest, FoldersAndMasks) {
  // Returns an empty text when nothing is thrown, so a missing exception fails the comparison with
  // the expected message.
  const auto messageOf = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const Exception& e) {
      return e.Message();
    }
    return QString();
  };
  // The parent is a plain file, so the folder cannot be created whatever rights the test runs
  // with.
  const QString blocked = tmp.File("plain-file") + "/logs";
  EXPECT_EQ(messageOf([&] { InitializeLogs(blocked); }),
            QString("InitializeLogs : Unable to create directory \"%1\"").arg(blocked));
  EXPECT_EQ(ProgramLog(), log);  // the previous log stays
  // SetDirectory refuses a missing folder, whereas InitializeLogs tries to create it.
  EXPECT_EQ(messageOf([&] { log->SetDirectory(tmp("none")); }),
            QString("Directory \"%1\" does not exists").arg(tmp("none")));
  // The trailing slash is dropped, so Directory keeps one form.
  log->SetDirectory(tmp("logs") + "/");
  EXPECT_EQ(log->Directory, tmp("logs"));

  EXPECT_EQ(THVKLog::GetPurgeMask(0), "*.*");
  // The masks come in a fixed order, .dbg before .csv, whatever the order of the flags; no flags
  // at all means "*.*".
  EXPECT_EQ(THVKLog::GetPurgeMask(lkLog | lkErr | lkCsv | lkDbg), "*.log,*.err,*.dbg,*.csv");
  EXPECT_EQ(THVKLog::GetPurgeMask(lkCsv | lkDbg), "*.dbg,*.csv");

  // A log made without InitializeLogs takes the executable's name and the program folder; the
  // slash is added because Directory is kept without one.
  THVKLog fresh;
  EXPECT_EQ(fresh.ProgramName, "qp_foundation_tests");
  EXPECT_EQ((fresh.Directory + "/").toStdString(), Paths::ProgramFolder().toStdString());
}
