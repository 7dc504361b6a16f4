#pragma once
// The message of the Exception a call raises, for tests that compare failure texts.
#include "foundation/Exception.h"

#include <QString>
#include <functional>

inline QString FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QStringLiteral("(no failure)");
}
