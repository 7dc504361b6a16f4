/*
 * Holds one replaceable time source behind a mutex; while none is set, the system clock answers.
 */
#include "foundation/Clock.h"

#include <mutex>

namespace {
std::mutex clockLock;
std::function<QDateTime()> clockSource;
}  // namespace

namespace Clock {
QDateTime Now() {
  std::function<QDateTime()> source;
  {
    std::lock_guard guard(clockLock);
    // Copied so that the source runs unlocked: one that calls Set itself would otherwise deadlock.
    source = clockSource;
  }
  return source ? source() : QDateTime::currentDateTime();
}

void Set(std::function<QDateTime()> now) {
  std::lock_guard guard(clockLock);
  clockSource = std::move(now);
}

void SetFixed(const QDateTime& moment) {
  Set([moment] { return moment; });
}

void Reset() { Set({}); }
}  // namespace Clock
