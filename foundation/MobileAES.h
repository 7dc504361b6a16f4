#pragma once
// Reader of the hexadecimal stored form ("%" at the end): AES-128 ECB blocks written as two
// hexadecimal digits per byte, with no length header.
#include <QByteArray>
#include <cstdint>
#include <vector>

class QIODevice;

class TMobileAES {
public:
  // Keeps the key of the "%" form.
  TMobileAES();

  // The text of a "%" string: hex body deciphered, trimmed of blanks and control
  // characters, then two leading characters and one trailing character dropped.
  // Raises on a bad hex digit or a body that is not whole blocks.
  QByteArray Decrypt(const QByteArray& stored) const;

  // Deciphers whole 16-byte blocks; the key is cut or zero-filled to 16 bytes.
  std::vector<uint8_t> DecryptBytes(const std::vector<uint8_t>& bytes, const QByteArray& key) const;

  // Two hexadecimal digits (either case) per byte; an odd last digit is ignored.
  static QByteArray HexToString(const QByteArray& hex);
  static std::vector<uint8_t> StringToBytes(const QByteArray& text);
  static void BytesToStream(const std::vector<uint8_t>& bytes, QIODevice& stream);

private:
  QByteArray key_;
};
