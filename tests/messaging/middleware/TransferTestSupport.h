#pragma once
// A time hook that makes every pause of the transfer instant and records it, and a channel
// set up against a test's stand-in.
#include "messaging/BaseThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class RecordingTime : public TTransferTime {
public:
  RecordingTime() { SetTransferTimeForTests(this); }
  ~RecordingTime() override { SetTransferTimeForTests(nullptr); }

  uint32_t Ticks() override { return real ? TTransferTime::Ticks() : ticks_.load(); }
  void Sleep(int ms) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(ms);
    }
    if (real) return TTransferTime::Sleep(ms);
    ticks_ += uint32_t(ms);
    // The short turns of a stop still give the thread being stopped a moment to end.
    if (ms < 100)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
      std::this_thread::yield();
  }
  // Keep-alive ticks cost nothing while the budget lasts or while fast is set, then 100 ms.
  int KeepAlivePeriodMs() override {
    if (fast.load()) return 0;
    return budget.fetch_sub(1) > 0 ? 0 : 100;
  }

  std::vector<int> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  int CountSleeps(int ms) const {
    const auto s = Sleeps();
    return int(std::count(s.begin(), s.end(), ms));
  }
  // Back-offs: 5000 to 14999 ms.
  int CountBackOffs() const {
    const auto s = Sleeps();
    return int(std::count_if(s.begin(), s.end(), [](int ms) { return ms >= 5000 && ms < 15000; }));
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

  std::atomic<int> budget{0};
  // Real ticks and sleeps (only the keep-alive period is the test's).
  std::atomic<bool> real{false};
  std::atomic<bool> fast{false};

private:
  mutable std::mutex mutex_;
  std::vector<int> sleeps_;
  std::atomic<uint32_t> ticks_{0xFFFFF000u};  // close to the wrap
};
