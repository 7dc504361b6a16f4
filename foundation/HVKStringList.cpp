/*
 * Cuts texts into fields appended to the list, either at a plain separator or with respect for
 * double quotes.
 */
#include "foundation/HVKStringList.h"

namespace {
bool onlyBlanks(const QString& field) {
  for (QChar c : field)
    if (c.unicode() > u' ') return false;
  return true;
}
}  // namespace

void THVKStringList::Split(const QString& text, const QString& separator, bool keepEmpty) {
  if (text.isEmpty()) {
    if (keepEmpty) append(QString());
    return;
  }
  if (separator.isEmpty()) {
    append(text);
    return;
  }
  qsizetype start = 0;
  for (;;) {
    const qsizetype at = text.indexOf(separator, start);
    if (at < 0) break;
    append(text.mid(start, at - start));
    // Steps over the whole separator, so matches never overlap: "a;;;b" cut at ";;" gives "a" and
    // ";b".
    start = at + separator.size();
  }
  append(text.mid(start));
}

void THVKStringList::SplitQuoted(const QString& text, QChar separator) {
  QString field;
  bool quoted = false;
  auto endField = [&] {
    // Quoting does not protect a blank field: "" or " " in quotes is skipped too.
    if (!onlyBlanks(field)) append(field);
    field.clear();
  };
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c == u'"') {
      if (!quoted) {
        // A quote may open in mid-field: ab"c d" cut at blanks gives the single field abc d.
        quoted = true;
      } else if (i + 1 < n && text.at(i + 1) == u'"') {
        field.append(c);
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == separator && !quoted) {
      endField();
    } else {
      field.append(c);
    }
  }
  // The last field has no separator after it; an unclosed quote also ends here.
  endField();
}

QString THVKStringList::Join(const QString& separator) const { return join(separator); }
