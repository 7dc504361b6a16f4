#pragma once
// The transfer's two small thread classes, their stop and wait routines, and the time hook
// that every pause of the transfer goes through.
//
// A thread object is owned by its own thread once started and frees itself at the end; the
// owner keeps a shared handle (stop event, suspended gate, finished flag, exit code and,
// for a condition thread, the state word) on which Resume, stop and wait act. A forced stop
// never kills: a thread that does not end stays detached and owns what it uses.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// --- Time, sleep and chance ------------------------------------------------------------------

// Process-wide; tests replace it so that back-offs and pauses cost nothing.
class TTransferTime {
public:
  virtual ~TTransferTime() = default;
  // Milliseconds of a steady clock, wrapping at 2^32.
  virtual uint32_t Ticks();
  // Every pause of the transfer: back-offs, 5000 ms pauses, stop turns, move waits.
  virtual void Sleep(int ms);
  // The keep-alive thread's wait between two ticks of its idle counter (100 ms).
  virtual int KeepAlivePeriodMs();
};
TTransferTime& TransferTime();
// Null gives the real one back. The hook must outlive every thread that may use it.
void SetTransferTimeForTests(TTransferTime* time);

// Milliseconds from start to now, allowing for the tick counter's wrap-around.
uint32_t GetTickDiff(uint32_t start, uint32_t now);

// --- Events ------------------------------------------------------------------------------------

class TEvent {
public:
  TEvent(bool manualReset, bool signalled) : manual_(manualReset), set_(signalled) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // True when signalled within the time (an auto-reset event is then reset); ms < 0 waits
  // without limit.
  bool Wait(int ms);

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const bool manual_;
  bool set_;
};

// --- Threads -----------------------------------------------------------------------------------

// What the owner of a thread holds; it outlives the thread object.
class TThreadHandle {
public:
  TEvent StopEvent{true, false};
  // The condition thread's state word: 1 running, 2 destroyed, 0 created suspended.
  std::shared_ptr<std::atomic<int>> State;

  bool Finished() const;
  int ExitCode() const;
  bool Suspended() const { return suspended_.load(); }
  // Lets a thread still at its gate go, with or without running its body.
  void openGate(bool runBody);

private:
  friend class TBaseThread;
  void finish(int exitCode);
  bool waitGate();  // true: run the body

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> suspended_{false};
  bool gateOpen_ = false;
  bool runBody_ = false;
  bool finished_ = false;
  int exitCode_ = 0;
};

class TBaseThread {
public:
  // Create: the stop event. Start the thread with AfterConstruction (never from a
  // constructor, so that Run is the subclass's).
  explicit TBaseThread(bool createSuspended);
  virtual ~TBaseThread() = default;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Creates the OS thread; it waits at its gate when created suspended. Raises
  // "[TBaseThread.AfterConstruction.].." + the system's text when it cannot. Afterwards the
  // object belongs to its thread: use the handle.
  void AfterConstruction();
  std::shared_ptr<TThreadHandle> Handle() const { return handle_; }

  // Opens the gate of a thread created suspended.
  void Resume();
  bool GetSuspended() const { return handle_->Suspended(); }

protected:
  // The body; subclasses call the base first, which names the thread.
  virtual void Run();
  // The first 8 characters become the thread's name.
  virtual const char* ClassName() const { return "TBaseThread"; }
  virtual const char* FailurePrefix() const { return "[TBaseThread.AfterConstruction.].."; }
  // Stop event set (tested without waiting).
  bool Terminated() const { return handle_->StopEvent.IsSet(); }
  // Waits on the stop event; true when it is set.
  bool WaitForStop(int ms) { return handle_->StopEvent.Wait(ms); }

  int ReturnValue = 0;

private:
  static void entry(TBaseThread* self);
  std::shared_ptr<TThreadHandle> handle_;
};

// The keep-alive's base: the same, plus the state word owned by someone else (shared
// here, so that it outlives either side).
class TConditionThread : public TBaseThread {
public:
  TConditionThread(std::shared_ptr<std::atomic<int>> state, bool createSuspended);
  ~TConditionThread() override;

protected:
  const char* ClassName() const override { return "TConditionThread"; }
  const char* FailurePrefix() const override { return "[TConditionThread.AfterConstruction.].."; }
};

// 0, or 258 when the time ran out, or -1 for a missing handle.
int WaitForThreadExit(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs);
// The same, waiting while the state word is 1.
int WaitForThreadState(const std::shared_ptr<std::atomic<int>>& state, int timeoutMs);
// Signal the stop event and wait; true when the thread ended by itself. A missing thread
// counts as ended.
bool StopBaseThread(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs, bool force);
bool StopConditionThread(const std::shared_ptr<TThreadHandle>& thread, int timeoutMs, bool force);

constexpr int WAIT_TIMEOUT_CODE = 258;
