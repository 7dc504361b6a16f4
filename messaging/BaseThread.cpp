/*
 * Runs detached threads that delete themselves, with a shared TThreadHandle that outlives the
 * thread object and is what others wait on. AfterConstruction starts the thread, which waits at
 * the handle's gate, calls Run, deletes the object and then marks the handle finished. Stopping is
 * cooperative: StopBaseThread and StopConditionThread set StopEvent and poll, the first for the
 * finished mark, the second for the shared State. The polling takes its clock and sleeps from
 * TransferTime, which tests can replace.
 */
#include "messaging/BaseThread.h"

#include "foundation/Exception.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {
TTransferTime g_realTime;
std::atomic<TTransferTime*> g_time{&g_realTime};
}  // namespace

uint32_t TTransferTime::Ticks() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TTransferTime::Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int TTransferTime::KeepAlivePeriodMs() {
  return 100;
}

TTransferTime& TransferTime() {
  return *g_time.load();
}

void SetTransferTimeForTests(TTransferTime* time) {
  // The pointer is kept, not owned, so a test's object must outlive its use; null brings the real
  // clock back.
  g_time.store(time ? time : &g_realTime);
}

uint32_t GetTickDiff(uint32_t start, uint32_t now) {
  // Unsigned arithmetic is the wrap rule: now + 2^32 - start when now is smaller.
  return now - start;
}

// --- TEvent --------------------------------------------------------------------------------

void TEvent::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  changed_.notify_all();
}

void TEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool TEvent::Wait(int ms) {
  std::unique_lock lock(mutex_);
  if (ms < 0)
    changed_.wait(lock, [&] { return set_; });
  else if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; }))
    return false;
  // Without manual reset the first waiter to get the lock takes the signal, and others woken by
  // the same Set go on waiting.
  if (!manual_) set_ = false;
  return true;
}

// --- TThreadHandle ---------------------------------------------------------------------------

bool TThreadHandle::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int TThreadHandle::ExitCode() const {
  std::lock_guard lock(mutex_);
  return exitCode_;
}

void TThreadHandle::openGate(bool runBody) {
  std::lock_guard lock(mutex_);
  // The first call decides: a later one cannot change whether the body runs.
  if (gateOpen_) return;
  gateOpen_ = true;
  runBody_ = runBody;
  changed_.notify_all();
}

void TThreadHandle::finish(int exitCode) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  exitCode_ = exitCode;
  changed_.notify_all();
}

bool TThreadHandle::waitGate() {
  std::unique_lock lock(mutex_);
  // A stop asked while suspended also releases it, without running the body, so that a
  // thread never resumed still ends.
  while (!gateOpen_) {
    // Unlocked during the wait so that openGate can get in; hence the second look at gateOpen_
    // below, where a Resume in between wins over the stop.
    lock.unlock();
    const bool stopped = StopEvent.Wait(20);
    lock.lock();
    if (stopped && !gateOpen_) {
      gateOpen_ = true;
      runBody_ = false;
    }
  }
  return runBody_;
}

// --- TBaseThread -----------------------------------------------------------------------------

TBaseThread::TBaseThread(bool createSuspended) : handle_(std::make_shared<TThreadHandle>()) {
  handle_->suspended_.store(createSuspended);
}

void TBaseThread::AfterConstruction() {
  const bool suspended = handle_->Suspended();
  // State is set before the thread exists; afterwards this could overwrite the 2 that a quick
  // thread leaves in its destructor, and the object itself might be gone.
  if (handle_->State) handle_->State->store(suspended ? 0 : 1);
  if (!suspended) handle_->openGate(true);
  try {
    std::thread(&TBaseThread::entry, this).detach();
  } catch (const std::system_error& e) {
    if (handle_->State) handle_->State->store(2);
    throw Exception(QString::fromLatin1(FailurePrefix()) + QString::fromLocal8Bit(e.what()));
  }
}

void TBaseThread::Resume() {
  if (handle_->suspended_.exchange(false)) handle_->openGate(true);
}

void TBaseThread::Run() {
  char name[9] = {};
  // strncpy adds no terminator to a name of 8 or more characters; the ninth zero byte of the
  // buffer provides it.
  std::strncpy(name, ClassName(), 8);
  pthread_setname_np(pthread_self(), name);
}

void TBaseThread::entry(TBaseThread* self) {
  const std::shared_ptr<TThreadHandle> handle = self->handle_;
  const bool runBody = handle->waitGate();
  int exitCode = 0;
  if (runBody) {
    try {
      self->Run();
      exitCode = self->ReturnValue;
    } catch (...) {
      exitCode = -1;
    }
  }
  try {
    delete self;
  } catch (...) {
    exitCode = -2;
  }
  // Comes after the delete, so that Finished also means the destructor has run.
  handle->finish(exitCode);
}

TConditionThread::TConditionThread(std::shared_ptr<std::atomic<int>> state, bool createSuspended)
    : TBaseThread(createSuspended) {
  Handle()->State = state ? std::move(state) : std::make_shared<std::atomic<int>>(0);
}

TConditionThread::~TConditionThread() {
  // Runs inside the delete in entry, so State becomes 2 shortly before the handle is marked
  // finished.
  Handle()->State->exchange(2);
}

// --- Waiting and stopping --------------------------------------------------------------------

namespace {
template <class StillRunning>
int waitWhile(StillRunning stillRunning, int timeoutMs) {
  TTransferTime& time = TransferTime();
  const uint32_t start = time.Ticks();
  // A timeout of 100 counts from 5 down to 0, so up to 6 sleeps or 120 ms; on every fifth turn the
  // clock is compared as well, because sleeps can run long.
  int turns = timeoutMs / 20;
  int turn = 0;
  while (turns >= 0 && stillRunning()) {
    time.Sleep(20);
    // Checked before turns goes down, so a thread that ends during the last sleep counts as ended,
    // not as timed out.
    if (!stillRunning()) break;
    --turns;
    if (++turn % 5 == 0 && GetTickDiff(start, time.Ticks()) > uint32_t(std::max(timeoutMs, 0)))
      turns = -1;
  }
  return turns < 0 ? WAIT_TIMEOUT_CODE : 0;
}

template <class Wait>
bool stopThread(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs, bool force, Wait wait) {
  if (!thread) return true;
  thread->StopEvent.Set();
  TTransferTime& time = TransferTime();
  // A timeout of 200 gives 2 × 4 + 1 = 9 tries, and 0 still gives one.
  const int repeats = 2 * (timeoutMs / 50) + 1;
  for (int i = 0; i < repeats; ++i) {
    time.Sleep(10);
    if (wait(40) != WAIT_TIMEOUT_CODE) return true;
  }
  if (force && thread->Suspended()) {
    thread->openGate(false);
    time.Sleep(10);
    wait(40);
  }
  // A thread still running is left detached: it owns what it uses.
  return false;
}
}  // namespace

int WaitForThreadExit(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs) {
  if (!thread) return -1;
  return waitWhile([&] { return !thread->Finished(); }, timeoutMs);
}

int WaitForThreadState(const std::shared_ptr<std::atomic<int>>& state, int timeoutMs) {
  if (!state) return -1;
  // A State other than 1 ends the wait, so 0 counts as not running, like 2.
  return waitWhile([&] { return state->load() == 1; }, timeoutMs);
}

bool StopBaseThread(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs, bool force) {
  return stopThread(thread, timeoutMs, force,
                    [&](int ms) { return WaitForThreadExit(thread, ms); });
}

bool StopConditionThread(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs, bool force) {
  return stopThread(thread, timeoutMs, force, [&](int ms) {
    return WaitForThreadState(thread ? thread->State : nullptr, ms);
  });
}
