#pragma once
// "Now" for the whole program. Tests set it; everything that depends on the time of day
// asks here instead of asking the system.
#include <QDateTime>
#include <functional>

namespace Clock {
// Local date and time now (the set clock when one is set).
QDateTime Now();
// Sets the clock (an empty function gives the system clock back).
void Set(std::function<QDateTime()> now);
// Convenience for tests: a clock frozen at one moment.
void SetFixed(const QDateTime& moment);
void Reset();
}  // namespace Clock
