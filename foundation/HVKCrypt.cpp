#include "foundation/HVKCrypt.h"

#include "foundation/Exception.h"
#include "foundation/HVKAES.h"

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

// One byte per character; a character windows-1252 cannot hold becomes "?", as the Windows
// conversion writes it (Qt's encoder would write 0x1A).
QByteArray toWindows1252(const QString& text) {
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

QString fromWindows1252(const QByteArray& bytes) {
  QString out(bytes.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(charFromWindows1252(uint8_t(bytes[i])));
  return out;
}

QString encryptOrRaise(int code, const QByteArray& stored) {
  if (code != kCodeSuccess) throw Exception(HVKCryptErrorText(code));
  return QString::fromLatin1(stored);
}
}  // namespace

QString HVKCryptErrorText(int code) {
  switch (code) {
    case kCodeInvalidData:
      return QStringLiteral("The data is invalid.");
    case kCodeNotEnoughMemory:
      return QStringLiteral("Not enough memory resources are available to complete this operation.");
    case kCodeInvalidParameter:
      return QStringLiteral("The parameter is incorrect.");
    case kCodeBadArguments:
      return QStringLiteral("One or more arguments are not correct.");
    default:
      return QStringLiteral("System error %1").arg(code);
  }
}

QString HVKEncryptString(const QString& text, bool randomPrefix) {
  QByteArray stored;
  const int code = AESEncryptString(toWindows1252(text), randomPrefix, stored);
  return encryptOrRaise(code, stored);
}

QString HVKEncryptString(const QString& text, const QByteArray& prefix) {
  QByteArray stored;
  const int code = AESEncryptString(toWindows1252(text), prefix, stored);
  return encryptOrRaise(code, stored);
}

QString HVKDecryptString(const QString& stored) {
  // Blanks and control characters around the string are not part of it.
  qsizetype from = 0;
  qsizetype to = stored.size();
  while (from < to && stored[from].unicode() <= 0x20) ++from;
  while (to > from && stored[to - 1].unicode() <= 0x20) --to;
  const QString trimmed = stored.mid(from, to - from);
  if (trimmed.isEmpty()) return {};
  // Stored forms are plain ASCII; any other character fails as invalid data below.
  QByteArray bytes = trimmed.toLatin1();
  for (qsizetype i = 0; i < trimmed.size(); ++i)
    if (trimmed[i].unicode() > 0x7F) bytes[i] = '?';
  QByteArray text;
  const int code = AESDecryptString(bytes, text);
  if (code != kCodeSuccess) throw Exception(HVKCryptErrorText(code));
  return fromWindows1252(text);
}
