/*
 * Checks that WithPrefix puts its text before any failure passing through it and hands a normal
 * result back unchanged, and that Clock can be held at one moment and released.
 */
#include "foundation/Clock.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(Exception, NestedPrefixesReadOuterFirst) {
  try {
    WithPrefix(MethodPrefix("TOuter", "Run"), [] {
      WithPrefix(MethodPrefix("TInner", "Step"), [] { throw Exception("disk full"); });
    });
    FAIL() << "no failure raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[TOuter.Run] : [TInner.Step] : disk full");
    EXPECT_STREQ(e.what(), "[TOuter.Run] : [TInner.Step] : disk full");
  }
}

TEST(Exception, ForeignFailuresKeepTheirText) {
  try {
    // The stated int return type sends this throwing body through the path that returns a value;
    // without it the lambda would be void.
    WithPrefix("[X] : ", []() -> int { throw std::runtime_error("zlib said no"); });
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[X] : zlib said no");
  }
  EXPECT_EQ(WithPrefix("p", [] { return 42; }), 42);
}

TEST(Clock, SetAndReset) {
  const QDateTime moment(QDate(2024, 2, 29), QTime(23, 59, 59));
  Clock::SetFixed(moment);
  EXPECT_EQ(Clock::Now(), moment);
  // The fixed moment is shared by the whole process, so it must be released before other tests ask
  // for the time.
  Clock::Reset();
  EXPECT_LE(qAbs(Clock::Now().secsTo(QDateTime::currentDateTime())), 5);
}
