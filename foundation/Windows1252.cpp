#include "foundation/Windows1252.h"

#include <cstdint>

namespace {
// windows-1252 at 0x80..0x9F; 0 marks the five unassigned bytes, which map to the
// control character of the same number.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t charFromWindows1252(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F && kHighControls[b - 0x80] != 0) return kHighControls[b - 0x80];
  return b;
}
}  // namespace

QByteArray ToWindows1252(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out.append('?');
      ++i;
      continue;
    }
    // The five unassigned bytes come back from the control characters they read as.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (c <= 0x9F && kHighControls[c - 0x80] == 0)) {
      out.append(char(c));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      if (kHighControls[k] == c) {
        mapped = char(0x80 + k);
        break;
      }
    }
    out.append(mapped);
  }
  return out;
}

QString FromWindows1252(const QByteArray& bytes) {
  QString out(bytes.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(charFromWindows1252(uint8_t(bytes[i])));
  return out;
}
