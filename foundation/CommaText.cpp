/*
 * Turns a string list into one line of comma text and back, and treats items as name=value pairs.
 * Writing quotes just the items that reading would otherwise split or alter, so a written list
 * parses back to the same items. Reading walks the text once with a single position. The pair
 * functions find their item through IndexOfName, so reading and changing a value act on the same
 * first match.
 */
#include "foundation/CommaText.h"

namespace {
constexpr QChar kQuote = u'"';
constexpr QChar kDelimiter = u',';

bool IsBlank(QChar c) { return c.unicode() <= u' '; }

bool NeedsQuotes(const QString& item) {
  for (QChar c : item)
    if (IsBlank(c) || c == kQuote || c == kDelimiter) return true;
  return false;
}

QString Quoted(const QString& item) {
  QString out;
  out.reserve(item.size() + 2);
  out += kQuote;
  for (QChar c : item) {
    if (c == kQuote) out += kQuote;
    out += c;
  }
  out += kQuote;
  return out;
}

// Name part of an item, or a null string when the item has no "=".
QString NameOf(const QString& item) {
  const qsizetype eq = item.indexOf(u'=');
  return eq < 0 ? QString() : item.left(eq);
}
}  // namespace

QString CommaText(const QStringList& list) {
  if (list.size() == 1 && list.front().isEmpty()) return QStringLiteral("\"\"");
  QString out;
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) out += kDelimiter;
    const QString& item = list[i];
    out += NeedsQuotes(item) ? Quoted(item) : item;
  }
  return out;
}

QStringList ParseCommaText(const QString& text) {
  QStringList items;
  const qsizetype n = text.size();
  qsizetype p = 0;
  auto skipBlanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    QString item;
    if (text[p] == kQuote) {
      ++p;
      while (p < n) {
        if (text[p] == kQuote) {
          if (p + 1 < n && text[p + 1] == kQuote) {
            item += kQuote;
            p += 2;
            continue;
          }
          ++p;  // closing quote
          break;
        }
        item += text[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != kDelimiter) ++p;
      item = text.mid(start, p - start);
    }
    items.append(item);
    skipBlanks();
    // The comma is optional: "a b" gives two items. In "a,,b" the second comma starts an unquoted
    // item of no length, which gives the empty item in the middle.
    if (p < n && text[p] == kDelimiter) {
      // The loop ends with the text, so the empty item after a last comma has to be added here.
      if (p + 1 == n) items.append(QString());
      ++p;
      skipBlanks();
    }
  }
  return items;
}

void SetCommaText(QStringList& list, const QString& text) { list = ParseCommaText(text); }

int IndexOfName(const QStringList& list, const QString& name) {
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QString itemName = NameOf(list[i]);
    // Without the null test, a search for an empty name would match an item that has no "=".
    if (!itemName.isNull() && itemName.compare(name, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

QString Values(const QStringList& list, const QString& name) {
  const int i = IndexOfName(list, name);
  if (i < 0) return QString();
  const QString& item = list[i];
  return item.mid(item.indexOf(u'=') + 1);
}

void SetValues(QStringList& list, const QString& name, const QString& value) {
  const int i = IndexOfName(list, name);
  if (value.isEmpty()) {
    if (i >= 0) list.removeAt(i);
    return;
  }
  const QString item = name + u'=' + value;
  if (i < 0)
    list.append(item);
  else
    list[i] = item;
}
