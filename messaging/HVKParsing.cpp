/*
 * Expands expressions such as <<kind:name.property>> and <<kind:name(arguments)>> in a text with
 * values supplied by the OnGetValue hook. Parse puts the text in values_[0]; each value found is
 * appended to values_ and its expression replaced by a numbered placeholder, so a value is
 * searched as an entry of its own. Objects are expanded first, then functions, and at the end the
 * placeholders are filled in from values_. Both lists are members that live through one Parse
 * call, so an object can run only one at a time.
 */
#include "messaging/HVKParsing.h"

#include "foundation/CommaText.h"
#include "foundation/Exception.h"

#include <QRegularExpression>

namespace {
// Inner form: "$" becomes dollarMark; the marks themselves are escaped behind escapeMark
// so that every text goes in and comes back unchanged.
constexpr char16_t dollarMark = 0xE000;
// A U+E000 already in the text becomes U+E001 U+E002 and is turned back by FromInner, so it is not
// mistaken for a dollar sign.
constexpr char16_t escapeMark = 0xE001;
constexpr char16_t escapedDollarMark = 0xE002;
constexpr char16_t escapedEscapeMark = 0xE003;

// Word characters are ASCII only: "(?-i:" keeps case folding from letting the Kelvin sign
// or the long s in as "k" and "s".
#define QP_HEAD "<<(?-i:([A-Za-z0-9_]+):([A-Za-z_][A-Za-z0-9_]*)(\\.[A-Za-z_][A-Za-z0-9_]*)?)"

// The inverted greediness option makes plain quantifiers lazy, on which the argument part of
// functionMatcher depends.
const QRegularExpression& objectMatcher() {
  thread_local const QRegularExpression re(
      QStringLiteral(QP_HEAD ">>"), QRegularExpression::CaseInsensitiveOption |
                                        QRegularExpression::InvertedGreedinessOption |
                                        QRegularExpression::DotMatchesEverythingOption);
  return re;
}

// The argument is lazy: it ends at the first ")" or "]" directly followed by ">>".
const QRegularExpression& functionMatcher() {
  thread_local const QRegularExpression re(
      QStringLiteral(QP_HEAD "[(\\[](.*)[)\\]]>>"), QRegularExpression::CaseInsensitiveOption |
                                                       QRegularExpression::InvertedGreedinessOption |
                                                       QRegularExpression::DotMatchesEverythingOption);
  return re;
}

// Dollar signs of the text and of hook values are in inner form by then, so a match is a
// placeholder made here. Neighbours separate properly: "$$$1$$$$$$2$$$" gives 1, then 2.
const QRegularExpression& placeholderMatcher() {
  thread_local const QRegularExpression re(QStringLiteral("\\${3}(\\d+)\\${3}"),
                                           QRegularExpression::CaseInsensitiveOption);
  return re;
}
#undef QP_HEAD

QString placeholder(qsizetype index) { return QStringLiteral("$$$%1$$$").arg(index); }

Exception limitReached() {
  return Exception(QStringLiteral("The limit of recursive parsing (%1) has been reached").arg(THVKParsing::RecursionLimit));
}

// "[Class.Operation] message", the shape of this unit's failures.
template <class Body>
decltype(auto) prefixed(const char* operation, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    // Nested calls stack their prefixes: a hook failure under an object reads "[THVKParsing.Parse]
    // [THVKParsing.ParseDataObject] [THVKParsing.GetValue] " and then the message.
    throw Exception(QStringLiteral("[THVKParsing.%1] %2").arg(QLatin1String(operation), CurrentExceptionMessage()));
  }
}

struct Expression {
  QString text, kind, name, property, arguments;
  qsizetype start = 0, argumentStart = 0;
};

Expression expressionOf(const QRegularExpressionMatch& m, qsizetype offset, bool function) {
  Expression e;
  e.text = m.captured(0);
  e.kind = m.captured(1);
  e.name = m.captured(2);
  e.property = m.captured(3);
  // The offset turns a position inside a searched substring into one in the whole entry, which the
  // later replace needs.
  e.start = offset + m.capturedStart(0);
  if (function) {
    e.arguments = m.captured(4);
    e.argumentStart = offset + m.capturedStart(4);
  }
  return e;
}
}  // namespace

QString THVKParsing::ToInner(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == QLatin1Char('$')) out += QChar(dollarMark);
    else if (c.unicode() == dollarMark) { out += QChar(escapeMark); out += QChar(escapedDollarMark); }
    else if (c.unicode() == escapeMark) { out += QChar(escapeMark); out += QChar(escapedEscapeMark); }
    else out += c;
  }
  return out;
}

QString THVKParsing::FromInner(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t c = text[i].unicode();
    if (c == dollarMark) {
      out += QLatin1Char('$');
    } else if (c == escapeMark && i + 1 < text.size() && text[i + 1].unicode() == escapedDollarMark) {
      out += QChar(dollarMark);
      ++i;
    } else if (c == escapeMark && i + 1 < text.size() && text[i + 1].unicode() == escapedEscapeMark) {
      out += QChar(escapeMark);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

QString THVKParsing::Parse(const QString& text, bool raiseErrors) {
  unresolved_.clear();
  values_.clear();
  values_.append(ToInner(text));
  try {
    // Objects, in every entry; values appended meanwhile are searched too.
    for (qsizetype i = 0; i < values_.size(); ++i) {
      // Stops values that keep producing new expressions, since each one lengthens the list being
      // walked.
      if (i > RecursionLimit) throw limitReached();
      // Work on a copy: ParseDataObject appends to values_, which may move its elements.
      QString entry = values_[i];
      try {
        ParseDataObject(entry);
      } catch (...) {
        values_[i] = entry;  // keep what was expanded
        throw;
      }
      values_[i] = entry;
    }
    // Functions, innermost first, from the last entry down to the text itself.
    for (qsizetype i = values_.size() - 1; i >= 0; --i) {
      // Placeholders in an entry point to higher indexes, so going down means the values it refers
      // to are already finished. Values appended by functions lie above i and are not searched
      // again.
      QString entry = values_[i];
      try {
        int calls = 0;
        for (;;) {
          // Counted anew for each entry, so it limits the number of calls in one entry as well as
          // their depth.
          if (++calls > RecursionLimit) throw limitReached();
          if (!ParseDataFunction(entry)) break;
        }
      } catch (...) {
        values_[i] = entry;
        throw;
      }
      values_[i] = entry;
    }
  } catch (...) {
    // Without raiseErrors the failure is dropped and the text is returned as far as it was
    // expanded.
    if (raiseErrors)
      throw Exception(QStringLiteral("[THVKParsing.Parse] %1").arg(CurrentExceptionMessage()));
  }
  return FromInner(ReplacePlaceholders(values_[0]));
}

bool THVKParsing::ParseDataObject(QString& text) {
  return prefixed("ParseDataObject", [&] {
    bool replaced = false;
    int count = 0;
    QRegularExpressionMatch m = objectMatcher().match(text);
    // An unresolved expression is stored as its own value. When Parse reaches that entry, this
    // check ends the search; otherwise it would add copies of itself up to the limit.
    while (m.hasMatch() && !unresolved_.contains(m.captured(0))) {
      if (++count > RecursionLimit) throw limitReached();
      Expression e = expressionOf(m, 0, false);
      QString value;
      GetValue(e.text, e.kind, value, QString(), e.property, e.name);
      values_.append(value);
      text.replace(e.start, e.text.size(), placeholder(values_.size() - 1));
      replaced = true;
      m = objectMatcher().match(text);
    }
    return replaced;
  });
}

bool THVKParsing::ParseDataFunction(QString& text) {
  return prefixed("ParseDataFunction", [&] {
    QRegularExpressionMatch m = functionMatcher().match(text);
    if (!m.hasMatch() || unresolved_.contains(m.captured(0))) return false;
    Expression current = expressionOf(m, 0, true);
    // Narrow to the innermost call: search again from the argument to the match's end.
    int steps = 0;
    for (;;) {
      // In "<<f:a(<<f:b(1)>>)>>" the lazy match ends after "b(1)>>", at 16, with its argument
      // starting at 6. Searching from 6 finds "<<f:b(1)>>"; searching from 12 sees "1)>>" and
      // stops. The text becomes "<<f:a($$$1$$$)>>", ready for the next call.
      qsizetype end = current.start + current.text.size();
      QString inside = text.mid(current.argumentStart, end - current.argumentStart);
      QRegularExpressionMatch inner = functionMatcher().match(inside);
      if (!inner.hasMatch() || unresolved_.contains(inner.captured(0))) break;
      if (++steps > RecursionLimit) throw limitReached();
      current = expressionOf(inner, current.argumentStart, true);
    }
    QString value;
    GetValue(current.text, current.kind, value, current.arguments, current.property, current.name);
    values_.append(value);
    text.replace(current.start, current.text.size(), placeholder(values_.size() - 1));
    return true;
  });
}

void THVKParsing::GetValue(const QString& expression, const QString& kind, QString& value, const QString& argumentText,
                           const QString& property, const QString& name) {
  prefixed("GetValue", [&] {
    value = expression;
    if (!OnGetValue) {
      // Kept in inner form, because the callers compare it with matches from inner text.
      unresolved_.append(expression);
      return;
    }
    QStringList arguments;
    ParseArguments(argumentText, arguments);
    QString bareProperty = property.startsWith(QLatin1Char('.')) ? property.mid(1) : property;
    const QString shown = FromInner(expression);
    QString hookValue = shown;
    // The hook runs while values_ is half built; calling Parse on the same object from it would
    // clear the list.
    OnGetValue(shown, kind, hookValue, arguments, bareProperty, name);
    // A hook that leaves the value as it was handed in declares the expression unknown.
    if (hookValue == shown)
      unresolved_.append(expression);
    else
      value = ToInner(hookValue);
  });
}

void THVKParsing::ParseArguments(const QString& argumentText, QStringList& list) {
  list = ParseCommaText(argumentText);
  // Filled in after the split, so commas in a value do not separate arguments: "x,$$$2$$$" with
  // "a,b" as value 2 gives "x" and "a,b".
  for (QString& item : list) item = FromInner(ReplacePlaceholders(item));
}

QString THVKParsing::ReplacePlaceholders(const QString& text) const {
  const QRegularExpression& re = placeholderMatcher();
  QString current = text;
  // Values may hold placeholders of their own; a chain is at most as deep as the limit.
  for (int pass = 0; pass <= RecursionLimit; ++pass) {
    QString next;
    qsizetype last = 0;
    bool changed = false;
    for (auto it = re.globalMatch(current); it.hasNext();) {
      QRegularExpressionMatch m = it.next();
      bool ok = false;
      qsizetype index = m.captured(1).toLongLong(&ok);
      // last is not moved, so a skipped match is copied along with the text that follows.
      if (!ok || index < 0 || index >= values_.size()) continue;
      next += QStringView(current).mid(last, m.capturedStart(0) - last);
      next += values_[index];
      last = m.capturedEnd(0);
      changed = true;
    }
    if (!changed) break;
    next += QStringView(current).mid(last);
    current = next;
  }
  return current;
}
