#pragma once
// What a long image operation receives from its caller: where to report the percentage
// done, and an abort flag shared with the caller. The operation sets the flag when it
// cannot go on (a short write); the caller sets it to stop the operation.
#include <atomic>
#include <functional>

struct ProgressRecord {
  // Receives the percentage (0-100); it carries whatever context the caller needs.
  std::function<void(int percent)> OnProgress;
  // Shared with the caller; may be null (then the record keeps a private flag).
  std::atomic<bool>* Aborting = nullptr;

  ProgressRecord() = default;
  ProgressRecord(std::function<void(int)> onProgress, std::atomic<bool>* aborting)
      : OnProgress(std::move(onProgress)), Aborting(aborting) {}
  ProgressRecord(const ProgressRecord& other)
      : OnProgress(other.OnProgress), Aborting(other.Aborting),
        ownFlag_(other.ownFlag_.load()) {}
  ProgressRecord& operator=(const ProgressRecord& other) {
    OnProgress = other.OnProgress;
    Aborting = other.Aborting;
    ownFlag_ = other.ownFlag_.load();
    return *this;
  }

  bool Aborted() const { return Aborting ? Aborting->load() : ownFlag_.load(); }
  void Abort() {
    if (Aborting)
      Aborting->store(true);
    else
      ownFlag_.store(true);
  }
  void Report(int percent) const {
    if (OnProgress) OnProgress(percent);
  }

private:
  std::atomic<bool> ownFlag_{false};
};
