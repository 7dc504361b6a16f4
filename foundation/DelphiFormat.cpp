/*
 * Expands the directives of a format text in one pass from left to right. Two positions move
 * together: one in the text and one in the arguments, which advances with each "*" and each
 * directive. Every directive becomes a text of its own first and is padded to its width last. A
 * directive that cannot be met throws, so the caller never gets a partly filled text.
 */
#include "foundation/DelphiFormat.h"

#include "foundation/Exception.h"

#include <QLocale>
#include <vector>

namespace {
[[noreturn]] void invalid(const QString& format) {
  throw Exception(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}
[[noreturn]] void missing(const QString& format) {
  throw Exception(QStringLiteral("No argument for format '%1'").arg(format));
}

QString withThousands(const QString& digits) {
  // digits: optional "-", integer part, optional "." and decimals
  const qsizetype dot = digits.indexOf(QLatin1Char('.'));
  QString whole = dot < 0 ? digits : digits.left(dot);
  const QString rest = dot < 0 ? QString() : digits.mid(dot);
  const bool negative = whole.startsWith(QLatin1Char('-'));
  // The sign is set aside so that no comma can follow it: "-123" would otherwise become "-,123".
  if (negative) whole.remove(0, 1);
  // Goes from right to left so that the positions still to come stay valid: 1234567 becomes
  // 1234,567 and then 1,234,567.
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, QLatin1Char(','));
  return (negative ? QStringLiteral("-") : QString()) + whole + rest;
}
}  // namespace

QString Format(const QString& format, std::initializer_list<TVarRec> arguments) {
  const std::vector<TVarRec> args(arguments);
  QString out;
  size_t next = 0;
  const qsizetype n = format.size();
  qsizetype i = 0;
  auto number = [&](int* value) {
    // a run of digits or "*"; false when neither is there
    if (i < n && format[i] == QLatin1Char('*')) {
      if (next >= args.size()) missing(format);
      // A "*" uses up an argument before the value does: "%*d" with 5 and 42 takes 5 as the width
      // and prints 42.
      if (!args[next].IsInteger()) invalid(format);
      *value = int(args[next++].Integer());
      ++i;
      return true;
    }
    if (i >= n || !format[i].isDigit()) return false;
    qint64 v = 0;
    while (i < n && format[i].isDigit()) {
      v = v * 10 + format[i].digitValue();
      // Checked at each digit, so a long run of digits is refused before it can overflow.
      if (v > 100000) invalid(format);  // no sensible width is that large
      ++i;
    }
    *value = int(v);
    return true;
  };
  while (i < n) {
    const QChar c = format[i++];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (i < n && format[i] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    int width = -1, precision = -1;
    bool left = false;
    // Looks ahead without moving i, because digits are an index only when ":" follows; otherwise
    // they are read again as the width. An index also moves the sequence: after "%1:s" the next
    // plain directive takes argument 2, counted from 0.
    qsizetype j = i;
    while (j < n && format[j].isDigit()) ++j;
    if (j > i && j < n && format[j] == QLatin1Char(':')) {
      if (j - i > 6) invalid(format);
      next = size_t(format.mid(i, j - i).toInt());
      i = j + 1;
    }
    if (i < n && format[i] == QLatin1Char('-')) {
      left = true;
      ++i;
    }
    // The result is ignored because a width is optional; -1 then means no padding.
    number(&width);
    if (i < n && format[i] == QLatin1Char('.')) {
      ++i;
      if (!number(&precision)) invalid(format);
    }
    if (i >= n) invalid(format);
    const QChar type = format[i++].toLower();
    if (next >= args.size()) missing(format);
    const TVarRec& arg = args[next++];
    QString text;
    switch (type.unicode()) {
      case 'd':
      case 'u':
      case 'x': {
        if (!arg.IsInteger()) invalid(format);
        qint64 value = arg.Integer();
        QString digits;
        bool negative = false;
        if (type == QLatin1Char('x')) digits = QString::number(quint64(value), 16).toUpper();
        else if (type == QLatin1Char('u')) digits = QString::number(quint64(quint32(value)));
        else {
          negative = value < 0;
          // The sign is kept apart so that the zeros go between it and the digits: -5 with
          // precision 3 gives "-005".
          digits = QString::number(value).remove(QLatin1Char('-'));
        }
        if (precision > digits.size()) digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
        text = (negative ? QStringLiteral("-") : QString()) + digits;
        break;
      }
      case 's':
        if (!arg.IsString()) invalid(format);
        text = precision >= 0 ? arg.String().left(precision) : arg.String();
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        if (!arg.IsFloat() && !arg.IsInteger()) invalid(format);
        const double value = arg.IsFloat() ? arg.Float() : double(arg.Integer());
        const char kind = type == QLatin1Char('n') ? 'f' : char(type.unicode());
        int digits = precision;
        if (digits < 0) digits = kind == 'e' ? 15 : kind == 'g' ? 15 : 2;
        text = QString::number(value, kind == 'e' ? 'E' : kind, digits);
        if (type == QLatin1Char('n')) text = withThousands(text);
        break;
      }
      default:
        invalid(format);
    }
    // Width is a minimum: a longer text is kept whole.
    if (width > text.size()) {
      const QString pad(width - text.size(), QLatin1Char(' '));
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}
