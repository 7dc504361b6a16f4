#include "foundation/HVKStrings.h"

#include <vector>

namespace {
inline char16_t foldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

inline bool isXmlChar(char16_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}
}  // namespace

bool SameText(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
  const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
  for (qsizetype i = 0; i < a.size(); ++i)
    if (foldAscii(pa[i]) != foldAscii(pb[i])) return false;
  return true;
}

QString HVKRemoveInvalidXMLChars(const QString& text) {
  QString result;
  result.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
      // Keep a pair whole; a high half without its low half is dropped.
      if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
        result.append(c);
        result.append(text.at(i + 1));
        ++i;
      }
      continue;
    }
    if (isXmlChar(c.unicode())) result.append(c);  // lone low halves fall out here
  }
  return result;
}

bool HVKMatchesMask(const QString& name, const QString& mask) {
  // The rule is the left-to-right recursive one ("*" first tries to match nothing, then
  // eats one name character). Evaluated bottom-up over (name position, mask position) so
  // masks such as "*a*a*a*a*b" take n*m steps instead of exponential time.
  const qsizetype n = name.size();
  const qsizetype m = mask.size();
  const char16_t* nm = reinterpret_cast<const char16_t*>(name.constData());
  const char16_t* mk = reinterpret_cast<const char16_t*>(mask.constData());

  // next[j] holds match(i + 1, j), cur[j] match(i, j).
  std::vector<char> next(m + 1), cur(m + 1);
  const bool lastIsLoneStar = m >= 1 && mk[m - 1] == u'*';
  for (qsizetype i = n; i >= 0; --i) {
    for (qsizetype j = m; j >= 0; --j) {
      bool r;
      if (lastIsLoneStar && j == m - 1) {
        r = true;  // the rest of the mask is exactly "*"
      } else if (i == n) {
        r = (j == m);
      } else if (j == m) {
        r = false;
      } else if (mk[j] == u'*') {
        r = cur[j + 1] || next[j];
      } else if (mk[j] == u'?') {
        r = next[j + 1];
      } else {
        r = foldAscii(nm[i]) == foldAscii(mk[j]) && next[j + 1];
      }
      cur[j] = r;
    }
    std::swap(cur, next);
  }
  return next[0];
}

QString HVKExtractField(const QString& text, const QString& separator, int index) {
  if (index < 0) return QString();
  if (separator.isEmpty()) return index == 0 ? text : QString();
  qsizetype start = 0;
  for (int field = 0;; ++field) {
    const qsizetype at = text.indexOf(separator, start);
    if (field == index) return at < 0 ? text.mid(start) : text.mid(start, at - start);
    if (at < 0) return QString();
    start = at + separator.size();
  }
}
