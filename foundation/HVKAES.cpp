// The classic single-DES calls are all this file needs from the older API level; no
// provider is loaded for them.
#define OPENSSL_API_COMPAT 0x10100000L

#include "foundation/HVKAES.h"

#include "foundation/Exception.h"
#include "foundation/MobileAES.h"

#include <QRandomGenerator>

#include <openssl/des.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

// Changing a byte of this key means that strings already stored with it no longer come back as
// their text.
const TAESKey128 AESStoredKey = {'Q', 'u', 'i', 'l', 'l', 'M', 'a', 'r',
                                 'b', 'l', 'e', 'T', 'o', 'r', 'c', 'h'};
const TAESKey128 AESStoredReadKey = {'C', 'o', 'b', 'a', 'l', 't', 'F', 'e',
                                     'r', 'n', 'W', 'h', 'i', 's', 'k', 'y'};

namespace {
// Key of the DES form, which other programs write.
const uint8_t kDesKey[8] = {0xa1, 0xc4, 0xf0, 0x8b, 0x9d, 0x2e, 0x6b, 0x37};

// 90 printable characters, "!" to "z", for the prefix of the "$" form.
constexpr char kPrefixFirst = '!';
// "!" is 33 and bounded(90) gives 0 to 89, so the last possible character is 122, "z".
constexpr int kPrefixCount = 90;

// Schedules made once, before any thread runs; only read afterwards.
const TAESExpandedKey128 kEncryptKey = AESExpandKey(AESStoredKey);
// Kept apart from the enciphering schedule because the buffer routines refuse a schedule of the
// wrong direction.
const TAESExpandedKey128 kDecryptKey = AESExpandDecryptKey(AESStoredKey);
// This key has a deciphering schedule only: the "#" form is read here but not written.
const TAESExpandedKey128 kDecryptReadKey = AESExpandDecryptKey(AESStoredReadKey);

// The header stays in clear; the cipher works on the bytes after it.
constexpr int kHeaderSize = 8;

// Written byte by byte, so the stored order does not depend on the machine: 300 (0x12C) becomes 2C
// 01 00 00.
void putLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would overflow
// when shifted by 24.
uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Lets a unique_ptr free the cipher context on every way out of AESCipherBlocks, the throwing ones
// included.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Base64 value of a character, -1 outside the alphabet.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The unmarked form: DES-ECB with a PKCS#5-style count in the last byte.
int decryptDesForm(const QByteArray& data, QByteArray& text) {
  // Refusing empty data here also guarantees that plain has a last byte to read below.
  if (data.isEmpty() || data.size() % 8 != 0) return kCodeInvalidData;
  DES_cblock key;
  std::memcpy(key, kDesKey, sizeof key);
  DES_key_schedule schedule;
  // The checked variant would refuse this key, because not all of its bytes have odd parity.
  DES_set_key_unchecked(&key, &schedule);
  QByteArray plain(data.size(), Qt::Uninitialized);
  for (qsizetype at = 0; at < data.size(); at += 8) {
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, data.constData() + at, 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    std::memcpy(plain.data() + at, out, 8);
  }
  // An 11-byte text was stored as 16 bytes with a count of 5, and a text of whole blocks carries a
  // full extra block with a count of 8. A count outside 1 to 8 means wrong data or a wrong key.
  const int pad = uint8_t(plain.back());
  if (pad < 1 || pad > 8) return kCodeInvalidData;
  plain.chop(pad);
  text = plain;
  return kCodeSuccess;
}

int encryptWithPrefix(const QByteArray& text, const QByteArray& prefix, QByteArray& stored) {
  const QByteArray plain = prefix + text;
  // An empty text is stored without enciphering, as the prefix alone: "!!" gives "ISE=$".
  // AESDecryptString knows it again by its two decoded bytes.
  if (text.isEmpty()) {
    stored = Base64Encode(plain) + '$';
    return kCodeSuccess;
  }
  // Keeps the casts to int below in range, with room for the header and the filled last block.
  if (plain.size() > INT_MAX - 64) return kCodeNotEnoughMemory;
  int size = 0;
  // The first call passes no buffer and only asks for the size: a 20-byte text plus the prefix is
  // 22 bytes, so two blocks and the header make 40.
  int code = AESEncryptBuffer(reinterpret_cast<const uint8_t*>(plain.constData()), int(plain.size()),
                              nullptr, &kEncryptKey, &size);
  if (code != kCodeSuccess) return code;
  QByteArray buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return kCodeNotEnoughMemory;
  }
  // Here size goes in as the capacity of the buffer, and this call does the enciphering.
  code = AESEncryptBuffer(reinterpret_cast<const uint8_t*>(plain.constData()), int(plain.size()),
                          reinterpret_cast<uint8_t*>(buffer.data()), &kEncryptKey, &size);
  if (code != kCodeSuccess) return code;
  stored = Base64Encode(buffer) + '$';
  return kCodeSuccess;
}

int decryptBufferForm(const QByteArray& data, const TAESExpandedKey128& key, QByteArray& text) {
  if (data.size() > INT_MAX) return kCodeInvalidData;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
  const int size = int(data.size());
  int m = 0;
  // Any fault of the buffer is invalid data here; 160 is for callers of the buffer routine.
  if (AESDecryptBuffer(bytes, size, nullptr, &key, &m) != kCodeSuccess) return kCodeInvalidData;
  // The stored length is read as a signed number; a negative one is treated as no text.
  if (m < 0) m = 0;
  QByteArray plain;
  try {
    // At least one byte, so that the second call has a real output pointer; a null one would make
    // it a mere question for the length.
    plain.resize(qMax(m, 1));
  } catch (const std::bad_alloc&) {
    return kCodeNotEnoughMemory;
  }
  // Goes in as the capacity and comes back as the bytes written, so a stored length of 0 gives an
  // empty text despite the spare byte.
  int length = int(plain.size());
  if (AESDecryptBuffer(bytes, size, reinterpret_cast<uint8_t*>(plain.data()), &key, &length) !=
      kCodeSuccess)
    return kCodeInvalidData;
  // Drops the two prefix characters that encryptWithPrefix put in front.
  text = length >= 2 ? plain.mid(2, length - 2) : QByteArray();
  return kCodeSuccess;
}
}  // namespace

// Nothing is expanded here: the key and its direction are only kept together, and OpenSSL derives
// the round keys in each AESCipherBlocks call.
TAESExpandedKey128 AESExpandKey(const TAESKey128& key) { return {key, false}; }

TAESExpandedKey128 AESExpandDecryptKey(const TAESKey128& key) { return {key, true}; }

void AESCipherBlocks(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey128& key) {
  // OpenSSL takes the length as an int, hence the upper limit beside the block rule.
  if (count % 16 != 0 || count > size_t(INT_MAX))
    throw Exception(QStringLiteral("AES data must be whole 16-byte blocks"));
  // AESDecryptBuffer comes here with a count of 0 when the stored length is zero or negative.
  if (count == 0) return;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  int written = 0;
  int last = 0;
  // Padding must be off. With it on, enciphering would add a block of its own, and deciphering
  // would hold back the last block and look for pad bytes that are not there. The chain stops at
  // the first step that fails.
  const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.key.data(), nullptr,
                                    key.decrypt ? 0 : 1) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), out, &written, in, int(count)) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out + written, &last) == 1;
  if (!ok || size_t(written + last) != count) throw Exception(QStringLiteral("AES cipher failed"));
}

void AESEncryptBlock(const TAESBlock& in, TAESBlock& out, const TAESExpandedKey128& key) {
  // AESCipherBlocks follows the direction in the key, so without this check a wrong schedule would
  // quietly decipher instead.
  if (key.decrypt) throw Exception(QStringLiteral("A decryption key cannot encipher"));
  AESCipherBlocks(in.data(), out.data(), 16, key);
}

void AESDecryptBlock(const TAESBlock& in, TAESBlock& out, const TAESExpandedKey128& key) {
  if (!key.decrypt) throw Exception(QStringLiteral("An encryption key cannot decipher"));
  AESCipherBlocks(in.data(), out.data(), 16, key);
}

int AESEncryptBuffer(const uint8_t* plain, int plainLength, uint8_t* buffer,
                     const TAESExpandedKey128* key, int* size) {
  if (plainLength <= 0 || !size || !plain || !key || key->decrypt) return kCodeBadArguments;
  // Leaves room for rounding up and for the header, so the sums below cannot overflow.
  if (plainLength > INT_MAX - kHeaderSize - 16) return kCodeBadArguments;
  const int blocks = (plainLength + 15) / 16;
  const int needed = kHeaderSize + 16 * blocks;
  if (!buffer) {
    *size = needed;
    return kCodeSuccess;
  }
  if (*size <= 0 || *size < needed) return kCodeBadArguments;
  // The total counts the header too; AESDecryptBuffer compares it with the size it is really
  // given.
  putLE32(buffer, uint32_t(needed));
  putLE32(buffer + 4, uint32_t(plainLength));
  uint8_t* body = buffer + kHeaderSize;
  std::memcpy(body, plain, size_t(plainLength));
  // The zeros only fill the last block. The stored length tells where the text ends, so a text
  // that itself ends in zero bytes keeps them.
  std::memset(body + plainLength, 0, size_t(16 * blocks - plainLength));
  try {
    // Input and output are the same memory: the plain bytes were copied into the buffer first and
    // are enciphered in place.
    AESCipherBlocks(body, body, size_t(16 * blocks), *key);
  } catch (const std::bad_alloc&) {
    return kCodeNotEnoughMemory;
  } catch (...) {
    return kCodeInvalidData;
  }
  *size = needed;
  return kCodeSuccess;
}

int AESDecryptBuffer(const uint8_t* buffer, int bufferSize, uint8_t* plain,
                     const TAESExpandedKey128* key, int* plainLength) {
  // A valid buffer is the 8-byte header plus whole blocks, so its size leaves 8 when divided by
  // 16, as 40 does.
  if (!buffer || !key || !key->decrypt || !plainLength || bufferSize < kHeaderSize ||
      bufferSize % 16 != kHeaderSize)
    return kCodeBadArguments;
  const auto m = int32_t(getLE32(buffer + 4));
  // The stored length must lie inside the buffer, whatever the string claims.
  if (m > bufferSize - kHeaderSize) return kCodeInvalidData;
  if (!plain) {
    *plainLength = m;
    return kCodeSuccess;
  }
  // Checked only when output is wanted; the question for the length returns before this point.
  if (getLE32(buffer) != uint32_t(bufferSize)) return kCodeInvalidData;
  const int count = m > 0 ? m : 0;
  if (*plainLength < count) return kCodeBadArguments;
  const int blocks = (count + 15) / 16;
  // Whole blocks are deciphered into a scratch array because they can be longer than the caller's
  // output: 22 bytes of text come out of 32.
  std::unique_ptr<uint8_t[]> clear;
  try {
    clear.reset(new uint8_t[size_t(blocks) * 16 + 1]);
    AESCipherBlocks(buffer + kHeaderSize, clear.get(), size_t(blocks) * 16, *key);
  } catch (const std::bad_alloc&) {
    return kCodeNotEnoughMemory;
  } catch (...) {
    return kCodeInvalidData;
  }
  if (count > 0) std::memcpy(plain, clear.get(), size_t(count));
  *plainLength = count;
  return kCodeSuccess;
}

int AESEncryptString(const QByteArray& text, bool randomPrefix, QByteArray& stored) {
  QByteArray prefix(2, kPrefixFirst);
  // Without random characters the prefix stays "!!", so the same text gives the same stored string
  // each time.
  if (randomPrefix) {
    auto* random = QRandomGenerator::global();
    prefix[0] = char(kPrefixFirst + random->bounded(kPrefixCount));
    prefix[1] = char(kPrefixFirst + random->bounded(kPrefixCount));
  }
  return AESEncryptString(text, prefix, stored);
}

int AESEncryptString(const QByteArray& text, const QByteArray& prefix, QByteArray& stored) {
  // Reading drops exactly two characters, so a prefix of another length would damage the text.
  if (prefix.size() != 2) return kCodeBadArguments;
  try {
    return encryptWithPrefix(text, prefix, stored);
  } catch (const std::bad_alloc&) {
    return kCodeNotEnoughMemory;
  } catch (...) {
    return kCodeInvalidData;
  }
}

int AESDecryptString(const QByteArray& stored, QByteArray& text) {
  if (stored.isEmpty()) return kCodeInvalidParameter;
  try {
    const char last = stored.back();
    // Tested before any Base64 work, because the "%" form goes to its own class with its mark
    // still on.
    if (last == '%') {
      text = TMobileAES().Decrypt(stored);
      return kCodeSuccess;
    }
    const bool buffered = last == '$' || last == '#';
    const QByteArray data = Base64Decode(buffered ? stored.left(stored.size() - 1) : stored);
    // No other form decodes to two bytes: a buffer has at least its 8-byte header and the DES form
    // has whole 8-byte blocks.
    if (data.size() == 2) {
      // The stored empty text: the prefix alone.
      text.clear();
      return kCodeSuccess;
    }
    if (buffered) return decryptBufferForm(data, last == '$' ? kDecryptKey : kDecryptReadKey, text);
    return decryptDesForm(data, text);
  } catch (const std::bad_alloc&) {
    // From here on callers see codes only; a Base64 text that Base64Decode refuses ends as invalid
    // data.
    return kCodeNotEnoughMemory;
  } catch (...) {
    return kCodeInvalidData;
  }
}

QByteArray Base64Encode(const QByteArray& bytes) { return bytes.toBase64(); }

QByteArray Base64Decode(const QByteArray& text) {
  qsizetype end = text.size();
  int padding = 0;
  // At most two "=" are taken off; a third stays in the text and fails below as a character
  // outside the alphabet.
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Whole groups of four, as every writer of the stored forms pads them.
  if (text.size() % 4 != 0 || (padding > 0 && padding != 4 - end % 4))
    throw Exception(QStringLiteral("Invalid Base64 text"));
  QByteArray out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (qsizetype i = 0; i < end; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) throw Exception(QStringLiteral("Invalid Base64 text"));
    bits = (bits << 6) | uint32_t(v);
    // Four characters carry 24 bits, which make three bytes.
    if (++count == 4) {
      out.append(char(bits >> 16)).append(char(bits >> 8)).append(char(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two characters left over hold 12 bits, one byte and 4 unused bits; three hold 18 bits, two
  // bytes and 2 unused. "ISE=" leaves three and gives "!!".
  if (count == 2) out.append(char(bits >> 4));
  if (count == 3) out.append(char(bits >> 10)).append(char(bits >> 2));
  return out;
}
