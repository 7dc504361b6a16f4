/*
 * Checks FormatDateTime in two ways: by a table of formats written out for two fixed moments, and
 * by comparing 300 repeatable pseudo-random moments with what python3 prints for them. The table
 * covers the letter rules and quoting, the second test the calendar names and numbers.
 */
#include "foundation/FormatDateTime.h"
#include "tests/TestSupport.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {
// Tuesday 2024-03-05 07:08:09.012.
const QDateTime morning(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
// Has two digits in day, month and hour, where the morning has one, so padding and the 12-hour
// change both show: 23 becomes 11 pm.
const QDateTime evening(QDate(2024, 12, 31), QTime(23, 59, 58, 999));

TEST(FormatDateTime, Letters) {
  struct Case {
    const char* format;
    const char* morning;
    const char* evening;
  };
  // A run longer than a known directive is split: "ddddd" is read as "dddd" and then "d", giving
  // "Tuesday" and "5". Letters without a meaning, such as "c" and "t", are copied.
  const Case cases[] = {
      {"YYYYMMDD-HHNNSS", "20240305-070809", "20241231-235958"},
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 07:08:09", "2024-12-31 23:59:58"},
      {"d/m/yy h:n:s", "5/3/24 7:8:9", "31/12/24 23:59:58"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March", "Tue Tuesday Dec December"},
      {"hh:mm m", "07:08 3", "23:59 12"},        // minutes only right after the hour
      {"hh 'at' mm", "07 at 08", "23 at 59"},    // quoted text does not break that
      {"hh x mm", "07 x 03", "23 x 12"},         // another letter does
      {"hh:mmm", "07:Mar", "23:Dec"},
      {"z zzz", "12 012", "999 999"},
      {"h:nn am/pm", "7:08 am", "11:59 pm"},
      {"hh AM/PM hh", "07 AM 07", "11 PM 23"},  // 12-hour only up to the marker
      {"Am/Pm", "Am", "Pm"},
      {"\"yyyy\" 'd' \"open", "yyyy d open", "yyyy d open"},
      {"ddddd y yyy", "Tuesday5 24 2024", "Tuesday31 24 2024"},
      {"c t é", "c t é", "c t é"},
  };
  for (const Case& c : cases) {
    QString format = QString::fromUtf8(c.format);
    EXPECT_EQ(FormatDateTime(format, morning), QString::fromUtf8(c.morning)) << c.format;
    EXPECT_EQ(FormatDateTime(format, evening), QString::fromUtf8(c.evening)) << c.format;
  }
  // Hour 0 and hour 12 both have to read 12; taking the hour modulo 12 alone would write 00.
  EXPECT_EQ(FormatDateTime("hh am/pm", QDateTime(QDate(2024, 1, 1), QTime(0, 30))), "12 am");
  EXPECT_EQ(FormatDateTime("hh am/pm", QDateTime(QDate(2024, 1, 1), QTime(12, 30))), "12 pm");
  EXPECT_EQ(FormatDateTime("yyyy", QDateTime(QDate(987, 1, 1), QTime(0, 0))), "0987");
  // A date that is not valid has no names to write.
  EXPECT_EQ(FormatDateTime("[ddd dddd mmm mmmm]", QDateTime()), "[   ]");
}

// Names and numbers against python's strftime over many dates.
TEST(FormatDateTime, AgreesWithPythonStrftime) {
  QStringList stamps;
  QString ours;
  QRandomGenerator random(42);
  for (int i = 0; i < 300; ++i) {
    // The bound is about 50 years in seconds, so the moments run from 1990 into 2040, and it still
    // fits a 32-bit int.
    QDateTime t = QDateTime(QDate(1990, 1, 1), QTime(0, 0)).addSecs(random.bounded(1600000000));
    stamps << t.toString("yyyy-MM-ddTHH:mm:ss");
    ours += FormatDateTime("yyyy-mm-dd hh:nn:ss ddd dddd mmm mmmm yy", t) + "\n";
  }
  // Python keeps the C locale for time names unless a script calls setlocale, so the names are
  // English whatever the machine's language. One line is printed for each stamp, in argument
  // order, as in ours.
  const char* script =
      "import sys, datetime\n"
      "for s in sys.argv[1:]:\n"
      "  print(datetime.datetime.fromisoformat(s).strftime('%Y-%m-%d %H:%M:%S %a %A %b %B %y'))\n";
  QByteArray theirs;
  ASSERT_EQ(TestSupport::Run("python3", QStringList{"-c", script} + stamps, &theirs), 0) << theirs.constData();
  EXPECT_EQ(ours, QString::fromUtf8(theirs));
}
}  // namespace
