/*
 * Turns dates, booleans and decimal numbers into text, and texts back into booleans and numbers,
 * without asking the user's locale. Number texts must match a hand-checked shape before Qt
 * converts them in the C locale. Bad input is answered in different ways: a date gives an empty
 * text, an unknown boolean word gives false, and a bad number raises.
 */
#include "foundation/HVKConversion.h"

#include "foundation/Exception.h"

#include <QLocale>

namespace {
// Pads but never cuts: 7 becomes "07", and a longer number stays whole.
QString two(int v) { return QString::number(v).rightJustified(2, u'0'); }
QString four(int v) { return QString::number(v).rightJustified(4, u'0'); }

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The plain decimal shape: [sign] digits [. digits] [e [sign] digits], at least one digit
// in the mantissa. Checked by hand so "inf", "nan", hex or group separators never pass.
bool isDecimal(const QString& s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == u'.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  // "5." and ".5" both pass, while "." or a lone sign has no digit and fails.
  if (digits == 0) return false;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype exp = 0;
    while (i < n && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == n;
}
}  // namespace

QString HVKDateTimeToStr(int kind, const QDateTime& dateTime) {
  // With other kinds turned away here, the default branch below serves kind 5 alone.
  if (kind < 0 || kind > 5 || !dateTime.isValid()) return QString();
  const QDate d = dateTime.date();
  const QTime t = dateTime.time();
  const QString date = four(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day());
  const QString hm = two(t.hour()) + u':' + two(t.minute());
  switch (kind) {
    case 0: return date;
    case 1: return date + u' ' + hm + u':' + two(t.second());
    case 2: return hm + u':' + two(t.second());
    case 3: return hm;
    case 4: return date + u' ' + hm;
    default:
      return four(d.year()) + two(d.month()) + two(d.day()) + u'-' + two(t.hour()) + two(t.minute()) +
             two(t.second());
  }
}

bool HVKStrToBool(const QString& text) {
  const QString v = text.trimmed().toLower();
  return v == u"1" || v == u"yes" || v == u"oui" || v == u"true";
}

QString HVKBoolToStr(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

double HVKStrToFloat(const QString& text) {
  QString s = text;
  // A thousands separator is not skipped: "1,234.5" turns into "1.234.5" and fails the shape check
  // at its second point.
  s.replace(u',', u'.');
  s = s.trimmed();
  bool ok = false;
  double value = 0;
  if (isDecimal(s)) value = QLocale::c().toDouble(s, &ok);
  if (!ok) throw Exception(QStringLiteral("'%1' is not a valid floating point value").arg(text));
  return value;
}
