/*
 * Checks how worker threads start, stop and end, the arithmetic on 32-bit ticks, and the helpers
 * that delete, move and name files. A thread object frees itself when its thread ends, so the
 * tests follow it through the handle, taken before the start, and through state they share with
 * it. Tests that expect pauses create a RecordingTime first, which makes the pauses instant and
 * lets them be counted. The file tests work in scratch folders and look at what is left on disk,
 * temporary names included.
 */
#include "messaging/BaseThread.h"
#include "messaging/SafeFiles.h"
#include "tests/foundation/FileFixture.h"
#include "tests/messaging/middleware/TransferTestSupport.h"

#include "foundation/Exception.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Held by shared_ptr on both sides, as the test reads these after the thread object is gone. They
// are atomic because the thread writes them while the test polls.
struct Flags {
  std::atomic<bool> ran{false};
  std::atomic<bool> release{false};
  std::atomic<bool> destroyed{false};
};

class TestThread : public TBaseThread {
public:
  enum Body { Quick, IgnoreStop, Throw };
  TestThread(std::shared_ptr<Flags> flags, Body body, bool suspended)
      : TBaseThread(suspended), flags_(std::move(flags)), body_(body) {}
  ~TestThread() override { flags_->destroyed = true; }

protected:
  void Run() override {
    TBaseThread::Run();
    flags_->ran = true;
    // Thrown after ran is set and before ReturnValue is, so the exit code of this body has to come
    // from the base class's handling of the failure.
    if (body_ == Throw) throw Exception("failed");
    while (body_ == IgnoreStop && !flags_->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ReturnValue = 7;
  }

private:
  std::shared_ptr<Flags> flags_;
  Body body_;
};

std::shared_ptr<TThreadHandle> start(std::shared_ptr<Flags> flags, TestThread::Body body,
                                     bool suspended, TestThread** object = nullptr) {
  auto* t = new TestThread(std::move(flags), body, suspended);
  // Taken before AfterConstruction: from there on a thread that is not suspended may run to its
  // end and free itself, and t may dangle. For the same reason the pointer given out through
  // object is of use only while the thread is still suspended.
  auto handle = t->Handle();
  t->AfterConstruction();
  if (object) *object = t;
  return handle;
}

void waitFinished(const std::shared_ptr<TThreadHandle>& h) {
  // Gives up after 5000 turns of at least 1 ms and reports nothing, so the caller's own checks
  // have to show a thread that did not end.
  for (int i = 0; i < 5000 && !h->Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(BaseThread, SuspendedThreadStoppedWithoutResumeNeverRunsItsBody) {
  auto flags = std::make_shared<Flags>();
  auto handle = start(flags, TestThread::Quick, true);
  EXPECT_TRUE(handle->Suspended());
  // Stopping has to let a thread that was never resumed come to its end, or its object would never
  // be freed. The body must still not be entered.
  EXPECT_TRUE(StopBaseThread(handle, 1000, true));
  waitFinished(handle);
  EXPECT_FALSE(flags->ran);
  EXPECT_TRUE(flags->destroyed);
}

TEST(BaseThread, ExitCodesOfBodyAndFailure) {
  auto flags = std::make_shared<Flags>();
  TestThread* object = nullptr;
  auto resumed = start(flags, TestThread::Quick, true, &object);
  object->Resume();
  waitFinished(resumed);
  EXPECT_TRUE(flags->ran && flags->destroyed);
  EXPECT_EQ(resumed->ExitCode(), 7);
  auto failing = start(std::make_shared<Flags>(), TestThread::Throw, false);
  waitFinished(failing);
  EXPECT_EQ(failing->ExitCode(), -1);
  // Without a handle there is nothing to wait for: both waits answer -1, while a stop counts as
  // done.
  EXPECT_EQ(WaitForThreadExit(nullptr, 100), -1);
  EXPECT_EQ(WaitForThreadState(nullptr, 100), -1);
  EXPECT_TRUE(StopBaseThread(nullptr, 100, true));
}

TEST(BaseThread, StopOfAThreadIgnoringItGivesUpAfter201Turns) {
  RecordingTime time;
  auto flags = std::make_shared<Flags>();
  auto handle = start(flags, TestThread::IgnoreStop, false);
  EXPECT_FALSE(StopBaseThread(handle, 5000, false));
  // 201 sleeps of 10 ms make 2010 ms on the recorded clock, less than the 5000 passed in, so the
  // number of turns ends the wait here.
  EXPECT_EQ(time.CountSleeps(10), 201);
  EXPECT_FALSE(handle->Finished());
  flags->release = true;  // the thread still owns its object and frees it itself
  waitFinished(handle);
  EXPECT_TRUE(flags->destroyed);
}

TEST(BaseThread, ConditionThreadStateWord) {
  class Body : public TConditionThread {
  public:
    using TConditionThread::TConditionThread;
  protected:
    void Run() override {
      TConditionThread::Run();
      while (!WaitForStop(5)) {
      }
    }
  };
  // Starts at -1, a value the checks below do not accept, so the word must have been written by
  // the time AfterConstruction returns.
  auto state = std::make_shared<std::atomic<int>>(-1);
  auto* t = new Body(state, false);
  auto handle = t->Handle();
  t->AfterConstruction();
  // Both values pass because the thread runs beside this check and may already have moved the word
  // on.
  EXPECT_EQ(state->load() == 1 || state->load() == 2, true);
  EXPECT_TRUE(StopConditionThread(handle, 2000, true));
  EXPECT_EQ(state->load(), 2);
}

TEST(TransferTime, TickDiffWraps) {
  // The second case crosses the wrap: from 0xFFFFFF00 it is 0x100 ticks to zero and 0x100 more to
  // now, together 0x200, which unsigned subtraction gives without a special case.
  const struct {
    uint32_t start, now, diff;
  } cases[] = {{100, 250, 150}, {0xFFFFFF00u, 0x100u, 0x200u}, {5, 5, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetTickDiff(c.start, c.now), c.diff);
}

TEST(SafeFiles, DeleteAndNames) {
  ScratchFolder folder;
  // The flag decides whether a missing file is tolerated; an empty name is ignored even where a
  // missing file would throw.
  EXPECT_NO_THROW(SafeDeleteFile(folder("missing"), true));
  EXPECT_THROW(SafeDeleteFile(folder("missing"), false), Exception);
  EXPECT_NO_THROW(SafeDeleteFile("", false));
  const QString file = folder.File("a.txt");
  SafeDeleteFile(file, true);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(QFile::exists(file + ".~del"));
  // folder("") ends in a slash and chopped(1) takes it off, so the slash that the pattern asks for
  // has to be added by the function.
  const QString name = GetTempFileNameInFolder(folder("").chopped(1), ".wsctmp");
  EXPECT_TRUE(QRegularExpression("/\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.wsctmp$")
                  .match(name).hasMatch()) << name.toStdString();
  EXPECT_TRUE(name.startsWith(folder("")));
  // A folder does not count as a file, although the path exists.
  EXPECT_FALSE(FileExistsW(folder("")));
}

TEST(SafeFiles, MoveOnOneVolumeAndViaTemporary) {
  RecordingTime time;
  ScratchFolder folder;
  for (bool viaTemporary : {false, true}) {
    const QString source = folder.File("s.bin", "payload");
    // The target already exists, so each way of moving has to replace it and not just create it.
    const QString target = folder.File("t.bin", "old");
    EXPECT_TRUE(SafeMoveFile(source, target, viaTemporary));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_FALSE(QFile::exists(target + ".pfsa"));
    EXPECT_EQ(TestSupport::ReadAll(target), "payload");
  }
  // An empty source is answered with false, a missing one with an exception.
  EXPECT_FALSE(SafeMoveFile("", folder("x"), false));
  EXPECT_THROW(SafeMoveFile(folder("missing"), folder("x"), false), Exception);
}

TEST(SafeFiles, MoveAcrossFileSystems) {
  RecordingTime time;
  struct stat shm{}, build{};
  const QString buildFolder = TestSupport::BuildDir() + "/tests";
  // A rename cannot cross devices, so only two different ones force the move to copy and then
  // delete. Where they are the same, the test would not reach that path.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(buildFolder).constData(), &build) != 0 ||
      shm.st_dev == build.st_dev)
    GTEST_SKIP() << "/dev/shm and the build folder are on one device";
  QTemporaryDir shmFolder("/dev/shm/qp-move-XXXXXX");
  ScratchFolder targets;
  const QString source = shmFolder.path() + "/s.bin";
  TestSupport::WriteAll(source, "across");
  EXPECT_TRUE(SafeMoveFile(source, targets("t.bin"), false));
  EXPECT_FALSE(QFile::exists(source));
  EXPECT_EQ(TestSupport::ReadAll(targets("t.bin")), "across");

  // A source that cannot be deleted: false, and the copy stays at the target.
  QDir().mkpath(shmFolder.path() + "/ro");
  // Removing a file needs the write right on its folder, not on the file. With the folder at 0555
  // the source can be read and copied but not deleted; 0755 comes back afterwards so that the
  // temporary folder can be cleaned up.
  const QString stuck = shmFolder.path() + "/ro/s.bin";
  TestSupport::WriteAll(stuck, "stuck");
  ::chmod(QFile::encodeName(shmFolder.path() + "/ro").constData(), 0555);
  bool moved = true;
  // Root ignores the mode bits, so the move has to run without those rights for the delete to
  // fail.
  WithoutFileRights([&] { moved = SafeMoveFile(stuck, targets("u.bin"), true); });
  ::chmod(QFile::encodeName(shmFolder.path() + "/ro").constData(), 0755);
  EXPECT_FALSE(moved);
  EXPECT_TRUE(QFile::exists(stuck));
  // The copy may sit under the temporary or the final name, but just once: two copies would read
  // "stuckstuck".
  EXPECT_EQ(TestSupport::ReadAll(targets("u.bin.pfsa")) + TestSupport::ReadAll(targets("u.bin")), "stuck");
}

TEST(SafeFiles, TransferFolderIsTempInTheProgramFolder) {
  ScratchFolder folder;
  Paths::SetProgramFolderForTests(folder.Folder("bin") + "/");
  EXPECT_EQ(TransferFolder(), folder("bin/Temp/"));
  EXPECT_TRUE(QFileInfo(folder("bin/Temp")).isDir());
  // The override outlives this test unless it is taken back, and it would then point later tests
  // into a deleted folder.
  Paths::SetProgramFolderForTests(QString());
}

}  // namespace
