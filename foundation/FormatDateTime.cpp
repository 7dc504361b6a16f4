/*
 * Walks the format once from left to right and appends the text of one token after another. At
 * each position quoted text is tried first, then am/pm, then characters that are not letters, and
 * what remains is a run of one letter read as a token. Two things reach across tokens: the last
 * letter seen, which makes m mean minutes after an hour, and a look ahead from an hour letter for
 * an am/pm. Names come from fixed English tables, so the result does not change with the locale.
 */
#include "foundation/FormatDateTime.h"

#include <algorithm>

namespace {
const char* const shortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const longDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const shortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const longMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// Only a to z are raised; any other character comes back unchanged and so cannot match a token
// letter.
QChar upper(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c; }

bool isAsciiLetter(QChar c) {
  QChar u = upper(c);
  return u >= QLatin1Char('A') && u <= QLatin1Char('Z');
}

// Near the end of the format mid() gives fewer than five characters, so the comparison simply
// fails there.
bool isAmPm(const QString& f, qsizetype i) { return f.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0; }

// An invalid date has no day or month (both read as 0): it gets no name.
template <size_t N>
QLatin1String nameAt(const char* const (&table)[N], int oneBased) {
  return oneBased >= 1 && oneBased <= int(N) ? QLatin1String(table[oneBased - 1]) : QLatin1String();
}

QString number(int value, int digits) { return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0')); }

// Whether an "am/pm" follows before the next hour letter (quoted text skipped).
bool twelveHourFrom(const QString& f, qsizetype i) {
  // In "hh:nn am/pm" the scan reaches am/pm and the hour is a 12-hour one. In "h:n h am/pm" the
  // first h meets the second h before it, so only the second hour changes.
  while (i < f.size()) {
    QChar c = f[i];
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      qsizetype close = f.indexOf(c, i + 1);
      if (close < 0) return false;
      i = close + 1;
      continue;
    }
    if (upper(c) == QLatin1Char('H')) return false;
    if (isAmPm(f, i)) return true;
    ++i;
  }
  return false;
}
}  // namespace

QString FormatDateTime(const QString& format, const QDateTime& dateTime) {
  const QDate date = dateTime.date();
  const QTime time = dateTime.time();
  const QString& f = format;
  QString out;
  QChar lastLetter;
  qsizetype i = 0;
  while (i < f.size()) {
    QChar c = f[i];
    QChar token = upper(c);

    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      qsizetype close = f.indexOf(c, i + 1);
      // An unclosed quote runs to the end of the format, and the index then stops at the end
      // instead of one past it.
      if (close < 0) close = f.size();
      out += f.mid(i + 1, close - i - 1);
      i = close < f.size() ? close + 1 : close;
      continue;
    }
    // This must come before the letter runs: there "a" would be copied as an unknown letter and
    // "m" read as a month.
    if (token == QLatin1Char('A') && isAmPm(f, i)) {
      // The case of the format decides the case of the text.
      out += time.hour() >= 12 ? f.mid(i + 3, 2) : f.mid(i, 2);
      lastLetter = token;
      i += 5;
      continue;
    }
    // Separators leave lastLetter alone, so in "hh:mm" the m still sees the hour across the colon.
    if (!isAsciiLetter(c)) {
      out += c;
      ++i;
      continue;
    }

    qsizetype count = 1;
    while (i + count < f.size() && upper(f[i + count]) == token) ++count;
    qsizetype take = count;  // letters consumed by this token
    switch (token.unicode()) {
      case 'D':
        take = std::min<qsizetype>(count, 4);
        if (take == 1) out += QString::number(date.day());
        else if (take == 2) out += number(date.day(), 2);
        else if (take == 3) out += nameAt(shortDays, date.dayOfWeek());
        else out += nameAt(longDays, date.dayOfWeek());
        break;
      case 'M':
        take = std::min<qsizetype>(count, 4);
        // After minutes lastLetter is M, so a second mm is the month again: "hh:mm mm" at 14:05 in
        // March gives "14:05 03".
        if (take <= 2 && lastLetter == QLatin1Char('H'))
          out += take == 1 ? QString::number(time.minute()) : number(time.minute(), 2);
        else if (take == 1) out += QString::number(date.month());
        else if (take == 2) out += number(date.month(), 2);
        else if (take == 3) out += nameAt(shortMonths, date.month());
        else out += nameAt(longMonths, date.month());
        break;
      case 'Y':
        // The whole run is consumed here: for 2024 "yy" gives 24, while "yyy" and "yyyyyy" both
        // give 2024.
        out += count <= 2 ? number(date.year() % 100, 2) : number(date.year(), 4);
        break;
      case 'H': {
        int hour = time.hour();
        if (twelveHourFrom(f, i + count)) {
          // 0 and 12 both become 12, and 15 becomes 3.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        out += count == 1 ? QString::number(hour) : number(hour, 2);
        break;
      }
      case 'N':
        out += count == 1 ? QString::number(time.minute()) : number(time.minute(), 2);
        break;
      case 'S':
        out += count == 1 ? QString::number(time.second()) : number(time.second(), 2);
        break;
      case 'Z':
        out += count == 1 ? QString::number(time.msec()) : number(time.msec(), 3);
        break;
      default:
        // An unknown letter is copied alone in its own case, yet it still becomes lastLetter: in
        // "h x m" the m is a month.
        take = 1;
        out += c;
        break;
    }
    lastLetter = token;
    i += take;
  }
  return out;
}
