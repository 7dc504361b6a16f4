#pragma once
// Hands window work from a worker thread to the GUI thread and waits for it.
//
// Synchronize(fn) runs fn on the GUI thread and returns once it has run; a failure thrown
// by fn is caught there and raised again in the caller. On the GUI thread itself, or when
// no QCoreApplication exists (no GUI loop), fn is called directly.
//
// Each thread that hands over owns a SyncChannel holding its one pending call. The call is
// posted to the application object as a queued call; the GUI thread may also claim it with
// RunPending. Whichever comes first runs it, the other finds it claimed and does nothing.
//
// Ending such a thread from the GUI thread: ask it to stop and wake it, then either pump
// events until it has ended (PumpEventsUntil) or, where other queued events must not run
// meanwhile, loop "run its pending call, wait a little for it to end" (RunPendingUntil).
// Never join a thread that may wait in a hand-over without one of these.
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

// One hand-over: the function, its state and the failure it raised.
struct SyncCall {
  enum State { Pending, Running, Finished };
  std::function<void()> Function;
  State Status = Pending;
  std::exception_ptr Error;
  std::mutex Lock;
  std::condition_variable Changed;
};

// The pending hand-over of one thread.
class SyncChannel {
public:
  SyncChannel() = default;
  SyncChannel(const SyncChannel&) = delete;
  SyncChannel& operator=(const SyncChannel&) = delete;

  // The channel that Synchronize(fn) uses on the calling thread: the one bound with
  // SetCurrent, else one of the thread's own.
  static std::shared_ptr<SyncChannel> Current();
  // Binds a channel to the calling thread (null: back to the thread's own).
  static void SetCurrent(std::shared_ptr<SyncChannel> channel);

  // GUI thread: claims and runs the pending call, if any and not yet claimed.
  // True when a call was run here.
  bool RunPending();
  // Waits up to timeout for a call to be posted (returns at once when one is pending).
  void WaitForPending(std::chrono::milliseconds timeout);
  bool HasPending() const;

private:
  friend void Synchronize(SyncChannel&, const std::function<void()>&);
  void Post(const std::shared_ptr<SyncCall>& call);
  void Withdraw(const std::shared_ptr<SyncCall>& call);

  mutable std::mutex lock_;
  std::condition_variable posted_;
  std::shared_ptr<SyncCall> pending_;
};

// True on the thread of the application object, or on any thread when none exists.
bool IsGuiThread();

// Runs fn on the GUI thread through the calling thread's current channel.
void Synchronize(const std::function<void()>& fn);
// The same through a given channel (the thread's own, so the GUI thread can find it).
void Synchronize(SyncChannel& channel, const std::function<void()>& fn);

// GUI thread: runs the channel's pending calls and waits in slices until ended() is true.
// Other queued events do not run meanwhile.
void RunPendingUntil(SyncChannel& channel, const std::function<bool()>& ended,
                     std::chrono::milliseconds slice = std::chrono::milliseconds(5));
// GUI thread: pumps events until done() is true.
void PumpEventsUntil(const std::function<bool()>& done);
