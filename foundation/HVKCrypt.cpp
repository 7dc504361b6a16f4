/*
 * Connects Qt strings with the byte routines of the string cipher. A text becomes windows-1252
 * bytes before enciphering and is turned back after deciphering. The routines below report codes;
 * here a code other than success becomes an Exception carrying its message.
 */
#include "foundation/HVKCrypt.h"

#include "foundation/Exception.h"
#include "foundation/HVKAES.h"
#include "foundation/Windows1252.h"

namespace {
// Latin-1 is enough for the result, since Base64 text and its end mark are plain ASCII.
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
  const int code = AESEncryptString(ToWindows1252(text), randomPrefix, stored);
  return encryptOrRaise(code, stored);
}

QString HVKEncryptString(const QString& text, const QByteArray& prefix) {
  QByteArray stored;
  const int code = AESEncryptString(ToWindows1252(text), prefix, stored);
  return encryptOrRaise(code, stored);
}

QString HVKDecryptString(const QString& stored) {
  // Blanks and control characters around the string are not part of it.
  qsizetype from = 0;
  qsizetype to = stored.size();
  while (from < to && stored[from].unicode() <= 0x20) ++from;
  while (to > from && stored[to - 1].unicode() <= 0x20) --to;
  const QString trimmed = stored.mid(from, to - from);
  // Answered here because AESDecryptString would report an empty string as a wrong parameter.
  if (trimmed.isEmpty()) return {};
  // Stored forms are plain ASCII; any other character fails as invalid data below.
  QByteArray bytes = trimmed.toLatin1();
  // "?" is outside the Base64 alphabet, so Base64Decode refuses it. toLatin1() gives one byte per
  // character, which keeps the indexes of both strings equal.
  for (qsizetype i = 0; i < trimmed.size(); ++i)
    if (trimmed[i].unicode() > 0x7F) bytes[i] = '?';
  QByteArray text;
  const int code = AESDecryptString(bytes, text);
  if (code != kCodeSuccess) throw Exception(HVKCryptErrorText(code));
  return FromWindows1252(text);
}
