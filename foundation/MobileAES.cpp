/*
 * Turns a stored string of hexadecimal digits ending in a marker character back into its text.
 * Decrypt drops the marker, has the digits turned into bytes and deciphered with the key set by
 * the constructor, then passes the result through a memory buffer to be trimmed and unframed. Bad
 * digits, partial blocks and short writes raise an Exception, so no half-read text is returned.
 */
#include "foundation/MobileAES.h"

#include "foundation/Exception.h"
#include "foundation/HVKAES.h"

#include <QBuffer>
#include <QIODevice>

#include <cstring>

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative, count
// as blank and be trimmed.
bool blankOrControl(char c) { return uint8_t(c) <= 0x20; }
}  // namespace

TMobileAES::TMobileAES()
    : key_(reinterpret_cast<const char*>(AESStoredKey.data()), qsizetype(AESStoredKey.size())) {}

QByteArray TMobileAES::Decrypt(const QByteArray& stored) const {
  const QByteArray body = stored.left(stored.size() - 1);
  const std::vector<uint8_t> clear = DecryptBytes(StringToBytes(HexToString(body)), key_);
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  BytesToStream(clear, stream);
  QByteArray text = stream.data();
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && blankOrControl(text[from])) ++from;
  while (to > from && blankOrControl(text[to - 1])) --to;
  // Two leading characters and one trailing character frame the text.
  if (to - from < 3) return {};
  // A trimmed text of 10 characters gives the 7 from index 2 to 8; one of exactly 3 gives an empty
  // text.
  return text.mid(from + 2, to - from - 3);
}

std::vector<uint8_t> TMobileAES::DecryptBytes(const std::vector<uint8_t>& bytes,
                                              const QByteArray& key) const {
  if (bytes.empty() || bytes.size() % 16 != 0)
    throw Exception(QStringLiteral("The enciphered data is not made of whole 16-byte blocks"));
  TAESKey128 key128{};
  // key128 starts zeroed, so a shorter key leaves zeros behind it, and at most 16 bytes are
  // copied.
  std::memcpy(key128.data(), key.constData(), size_t(qMin<qsizetype>(key.size(), 16)));
  std::vector<uint8_t> out(bytes.size());
  AESCipherBlocks(bytes.data(), out.data(), bytes.size(), AESExpandDecryptKey(key128));
  return out;
}

QByteArray TMobileAES::HexToString(const QByteArray& hex) {
  QByteArray out;
  out.reserve(hex.size() / 2);
  for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) throw Exception(QStringLiteral("Invalid hexadecimal digit"));
    out.append(char(high << 4 | low));
  }
  return out;
}

std::vector<uint8_t> TMobileAES::StringToBytes(const QByteArray& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

void TMobileAES::BytesToStream(const std::vector<uint8_t>& bytes, QIODevice& stream) {
  if (bytes.empty()) return;
  if (stream.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
      qint64(bytes.size()))
    throw Exception(QStringLiteral("Unable to write the deciphered bytes"));
}
