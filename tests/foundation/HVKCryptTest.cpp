// Stored-string ciphers, checked against the openssl command line.
#include "foundation/Exception.h"
#include "foundation/HVKAES.h"
#include "foundation/HVKCrypt.h"
#include "foundation/MobileAES.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

namespace {
// Keys are hex text because that is what openssl's -K takes. This one serves the forms ending in
// "$" and "%", kKey2 the form ending in "#", and kDesKey the Base64 form without a mark.
const QString kKey1 = QStringLiteral("5175696c6c4d6172626c65546f726368");
const QString kKey2 = QStringLiteral("436f62616c744665726e576869736b79");
const QString kDesKey = QStringLiteral("a1c4f08b9d2e6b37");

// Feeds input to openssl and returns its output. The checks here are EXPECT because a function
// with a result cannot use ASSERT; after a failure the caller still gets whatever was printed, and
// its own comparison goes on.
QByteArray openssl(const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(QStringLiteral("openssl"), args);
  EXPECT_TRUE(p.waitForStarted()) << "openssl is missing";
  p.write(input);
  // openssl reads until end of input, so without this it would wait for more until the timeout.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
  return p.readAllStandardOutput();
}

// With -nopad the data must be whole 16-byte blocks, or openssl reports an error. It also leaves
// the fill bytes in a deciphered result, where tests can inspect them.
QByteArray aesEcb(const QString& key, const QByteArray& data, bool decrypt = false) {
  QStringList args{"enc", "-aes-128-ecb", "-nopad", "-K", key};
  if (decrypt) args << "-d";
  return openssl(args, data);
}

// Only the oracle loads the legacy provider; our code does not need it.
QByteArray desEcb(const QByteArray& data, bool pad) {
  QStringList args{"enc", "-des-ecb", "-provider", "legacy", "-provider", "default", "-K", kDesKey};
  if (!pad) args << "-nopad";
  return openssl(args, data);
}

// Writes the lowest byte first whatever the host's byte order: 24 becomes 18 00 00 00 in hex.
QByteArray le32(uint32_t v) {
  QByteArray b(4, 0);
  for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
  return b;
}

// The buffered form as openssl makes it: header, then the zero-filled plain bytes enciphered.
QByteArray oracleBuffered(const QString& key, const QByteArray& plain, char mark) {
  // The outer modulo keeps a text of whole blocks from gaining another one: 5 bytes get 11 zeros,
  // 16 bytes get none.
  QByteArray padded = plain;
  padded.append(QByteArray((16 - plain.size() % 16) % 16, '\0'));
  // For "ABabc" the body is 16 bytes, so the header holds 24 (its own 8 bytes included) and then
  // 5, the length before filling. The reader needs that second number to tell text from fill.
  const QByteArray body = aesEcb(key, padded);
  return (le32(uint32_t(8 + body.size())) + le32(uint32_t(plain.size())) + body).toBase64() + mark;
}

QByteArray decrypt(const QByteArray& stored, int* code) {
  QByteArray text;
  *code = AESDecryptString(stored, text);
  return text;
}
}  // namespace

// The same text is read from all four stored forms, with hex digits in either case and blanks
// around the string ignored. "QUI=$" is the Base64 of the prefix "AB" alone, which is how an empty
// text is stored. Empty and blank input give an empty text, not a failure.
TEST(HVKCrypt, ReferenceStringsDecipher) {
  struct Case {
    const char* stored;
    const char* text;
  } cases[] = {
      {"GAAAAAUAAADDSX3GLIAh+IuJLTR/uvP5$", "abc"},
      {"GAAAAAUAAADsaxDcYm+3fbDuuW2EZdU9#", "abc"},
      {"A3E3C73964A618CF9AC5F9197BF15E26%", "abc"},
      {"a3e3c73964a618cf9ac5f9197bf15e26%", "abc"},
      {"RxCb8s0ijKk=", "abc"},
      {"W2GVS6+DNs46OcPlnAq5GQ==", "abcdefgh"},
      {"QUI=$", ""},
      {"  \t GAAAAAUAAADDSX3GLIAh+IuJLTR/uvP5$ \r\n", "abc"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HVKDecryptString(QString::fromLatin1(c.stored)), QString::fromLatin1(c.text)) << c.stored;
}

TEST(HVKCrypt, OurDollarFormEqualsOpenssl) {
  // The lengths sit around a block edge: 14 characters and the 2 of the prefix fill one block
  // exactly, while 15 need a second. The last text holds bytes above 0x7F, which must pass through
  // unchanged.
  const QByteArray texts[] = {"abc", "", "12345678901234", "123456789012345",
                              "a longer text that needs three blocks", "\xe9t\xe9"};
  for (const QByteArray& text : texts) {
    QByteArray ours;
    ASSERT_EQ(AESEncryptString(text, QByteArray("AB"), ours), kCodeSuccess);
    // An empty text has no header and no cipher body, so the oracle's form does not apply.
    if (text.isEmpty()) {
      EXPECT_EQ(ours, "QUI=$");
      continue;
    }
    EXPECT_EQ(ours, oracleBuffered(kKey1, "AB" + text, '$')) << text.constData();
    // openssl reads ours back.
    const QByteArray buffer = QByteArray::fromBase64(ours.chopped(1));
    // The first 8 bytes are the plain header and were never enciphered, so they are cut off before
    // openssl sees the blocks.
    const QByteArray clear = aesEcb(kKey1, buffer.mid(8), true);
    EXPECT_EQ(clear.left(text.size() + 2), "AB" + text);
    EXPECT_EQ(clear.mid(text.size() + 2), QByteArray(clear.size() - text.size() - 2, '\0'));
  }
  EXPECT_EQ(HVKEncryptString(QStringLiteral("abc"), QByteArray("AB")),
            QStringLiteral("GAAAAAUAAADDSX3GLIAh+IuJLTR/uvP5$"));
  // One accented letter takes one byte in the code page, so the stored length is 3 with the
  // prefix; as UTF-8 it would be 4.
  EXPECT_EQ(HVKEncryptString(QStringLiteral("\u00e9"), QByteArray("AB")),
            QStringLiteral("GAAAAAMAAAAIAvvBjgT77+y2rXv1z9IH$"));
}

// The total is 8 header bytes plus the text and its 2-byte prefix rounded up to 16. So 14 gives 8
// + 16 = 24, 15 gives 8 + 32 = 40, and 31 gives 8 + 48 = 56. The second header field counts the
// prefix but not the fill.
TEST(HVKCrypt, BufferSizesFollowTheTextLength) {
  struct Case {
    int length;
    uint32_t total;
  } cases[] = {{3, 24}, {14, 24}, {15, 40}, {30, 40}, {31, 56}};
  for (const auto& c : cases) {
    const QString stored = HVKEncryptString(QString(c.length, QChar('x')), true);
    const QByteArray buffer = QByteArray::fromBase64(stored.chopped(1).toLatin1());
    ASSERT_EQ(buffer.size(), qsizetype(c.total)) << c.length;
    EXPECT_EQ(buffer.left(4), le32(c.total));
    EXPECT_EQ(buffer.mid(4, 4), le32(uint32_t(c.length + 2)));
  }
}

TEST(HVKCrypt, FormsMadeByOpensslDecipher) {
  const QByteArray texts[] = {"abc", "x", "exactly16bytes!!", "two blocks of text here, and more"};
  for (const QByteArray& text : texts) {
    int code = -1;
    EXPECT_EQ(decrypt(oracleBuffered(kKey1, "Q7" + text, '$'), &code), text);
    EXPECT_EQ(code, kCodeSuccess);
    EXPECT_EQ(decrypt(oracleBuffered(kKey2, "Q7" + text, '#'), &code), text);
    EXPECT_EQ(code, kCodeSuccess);

    // Hex form: two framing characters before, one after, then zero fill.
    QByteArray framed = "k9" + text + "Z";
    framed.append(QByteArray((16 - framed.size() % 16) % 16, '\0'));
    EXPECT_EQ(decrypt(aesEcb(kKey1, framed).toHex().toUpper() + '%', &code), text);
    EXPECT_EQ(code, kCodeSuccess);

    // Here openssl adds its own padding, which is present even when the text is whole blocks: the
    // 16-byte text becomes 24 bytes, the last 8 all padding.
    EXPECT_EQ(decrypt(desEcb(text, true).toBase64(), &code), text);
    EXPECT_EQ(code, kCodeSuccess);
  }
}

TEST(HVKCrypt, WindowsCodePageBothWays) {
  // Euro sign, a typographic quote and a character the code page lacks.
  const QString text = QStringLiteral("\u20ac \u201c \u0101 \U0001F600");
  const QString stored = HVKEncryptString(text, QByteArray("AB"));
  const QByteArray buffer = QByteArray::fromBase64(stored.chopped(1).toLatin1());
  const QByteArray clear = aesEcb(kKey1, buffer.mid(8), true);
  // The last character is a surrogate pair in a QString but must become a single "?", not one for
  // each half. The check of the deciphered text below would show a second one.
  EXPECT_EQ(clear.mid(2, 7), QByteArray("\x80 \x93 ? ?"));
  EXPECT_EQ(HVKDecryptString(stored), QStringLiteral("\u20ac \u201c ? ?"));

  // Every byte maps, the unassigned ones to the control character of the same number.
  QByteArray all;
  // Starts at 1, so byte b stands at index b - 1 in the result, which the lookups below rely on.
  for (int b = 1; b < 256; ++b) all.append(char(b));
  QByteArray ours;
  ASSERT_EQ(AESEncryptString(all, QByteArray("AB"), ours), kCodeSuccess);
  const QString back = HVKDecryptString(QString::fromLatin1(ours));
  ASSERT_EQ(back.size(), 255);
  // These five are the numbers that Windows-1252 leaves unassigned.
  for (char16_t c : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(back[c - 1].unicode(), c);
  EXPECT_EQ(back[0x80 - 1].unicode(), 0x20AC);
  EXPECT_EQ(back[0xE9 - 1].unicode(), 0xE9);
  // Whatever a stored string reads as stores again as the same bytes.
  QByteArray again;
  // Goes through bytes, text and bytes again: a lossy mapping in either direction would change at
  // least one of the 255 values.
  ASSERT_EQ(AESDecryptString(HVKEncryptString(back, QByteArray("AB")).toLatin1(), again), kCodeSuccess);
  EXPECT_EQ(again, all);
  EXPECT_EQ(HVKDecryptString(HVKEncryptString(back, true)), back);
}

// Equal text must not give equal stored strings each time, since the two prefix characters are
// drawn anew. Two draws may coincide, so only more than one distinct result in four is required.
TEST(HVKCrypt, RandomPrefixesDifferAndDecipher) {
  QSet<QString> seen;
  for (int i = 0; i < 4; ++i) {
    const QString stored = HVKEncryptString(QStringLiteral("secret"), true);
    EXPECT_EQ(HVKDecryptString(stored), QStringLiteral("secret"));
    const QByteArray clear =
        aesEcb(kKey1, QByteArray::fromBase64(stored.chopped(1).toLatin1()).mid(8), true);
    // Checks that the first prefix character lies in the printable range from "!" to "z".
    EXPECT_GE(clear[0], '!');
    EXPECT_LE(clear[0], 'z');
    seen.insert(stored);
  }
  EXPECT_GT(seen.size(), 1);
  QByteArray fixed;
  // With false the prefix is not random but "!!", so the same text gives the same stored string.
  ASSERT_EQ(AESEncryptString("abc", false, fixed), kCodeSuccess);
  EXPECT_EQ(aesEcb(kKey1, QByteArray::fromBase64(fixed.chopped(1)).mid(8), true).left(2), "!!");
}

// Each damaged string is tried at both levels: AESDecryptString answers with a code, while
// HVKDecryptString turns that code into an Exception.
TEST(HVKCrypt, MalformedStringsAreInvalidData) {
  const QByteArray good = "GAAAAAUAAADDSX3GLIAh+IuJLTR/uvP5";
  const QByteArray buffer = QByteArray::fromBase64(good);
  // Puts another header before the unchanged cipher body, so only the two header numbers can be
  // the cause of a refusal. withHeader(24, 5) would give back the valid string.
  auto withHeader = [&](uint32_t total, uint32_t m) {
    return (le32(total) + le32(m) + buffer.mid(8)).toBase64() + '$';
  };
  // DES blocks have 8 bytes, so a padding count may only run from 1 to 8. Here 9 lies just above
  // that range, and the 0 of the next line just below it.
  QByteArray badPadding = QByteArray(7, 'a') + char(9);
  QByteArray zeroPadding = QByteArray(7, 'a') + char(0);
  // The huge length lies just below the limit of a signed 32-bit number, where adding a header and
  // rounding to blocks could overflow. Cutting one Base64 group leaves 21 bytes under a header
  // that still says 24.
  const QByteArray cases[] = {
      good.left(good.size() - 4) + '$',  // cut by one Base64 group
      withHeader(40, 5),                 // total altered
      withHeader(24, 200),               // m beyond the buffer
      withHeader(24, 0x7FFFFFF0),        // huge m
      desEcb(badPadding, false).toBase64(),
      desEcb(zeroPadding, false).toBase64(),
      "GAAAAAUAAA*DSX3GLIAh+IuJLTR/uvP5$",  // character outside the alphabet
      "GAAA=AUAAADDSX3GLIAh+IuJLTR/uvP5$",  // "=" inside
      "GAAAAAUAAADDSX3GLIAh+IuJLTR/uvP$",   // one character short
      "A3E3C73964A618CF9AC5F9197BF15E%",    // hex body not whole blocks
      "A3E3C73964A618CF9AC5F9197BF15EG6%",  // not a hex digit
      "%",
      "$",
      "YWJj",                               // DES body not whole blocks
      "YWI",                                // unpadded
  };
  for (const QByteArray& c : cases) {
    int code = -1;
    decrypt(c, &code);
    EXPECT_EQ(code, kCodeInvalidData) << c.constData();
    try {
      HVKDecryptString(QString::fromLatin1(c));
      ADD_FAILURE() << "no failure for " << c.constData();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("The data is invalid.")) << c.constData();
    }
  }
  // A length below the prefix gives the empty text; a spare whole block is accepted.
  int code = -1;
  // The stored length counts the two prefix characters, so 1 leaves less than nothing for the
  // text; the result is empty and not a negative length.
  EXPECT_EQ(decrypt(withHeader(24, 1), &code), QByteArray());
  EXPECT_EQ(code, kCodeSuccess);
  const QByteArray spare =
      (le32(40) + le32(5) + buffer.mid(8) + aesEcb(kKey1, QByteArray(16, 'z'))).toBase64() + '$';
  EXPECT_EQ(decrypt(spare, &code), "abc");
  EXPECT_EQ(code, kCodeSuccess);

  // At this level empty input has its own code, unlike in HVKDecryptString, which returns an empty
  // text for it.
  EXPECT_EQ(decrypt("", &code), QByteArray());
  EXPECT_EQ(code, kCodeInvalidParameter);
}

// Both routines work in two calls. With a null output they only report the size needed through the
// last argument; with a real output that argument must first hold the room available, and too
// little is refused.
TEST(HVKAES, BufferRoutinesCheckTheirArguments) {
  const auto key = AESExpandKey(AESStoredKey);
  const auto dkey = AESExpandDecryptKey(AESStoredKey);
  const uint8_t plain[5] = {'A', 'B', 'a', 'b', 'c'};
  uint8_t buffer[24] = {};
  int size = 0;
  EXPECT_EQ(AESEncryptBuffer(plain, 0, nullptr, &key, &size), kCodeBadArguments);
  EXPECT_EQ(AESEncryptBuffer(plain, 5, nullptr, &key, nullptr), kCodeBadArguments);
  EXPECT_EQ(AESEncryptBuffer(nullptr, 5, nullptr, &key, &size), kCodeBadArguments);
  EXPECT_EQ(AESEncryptBuffer(plain, 5, nullptr, nullptr, &size), kCodeBadArguments);
  size = 0;
  EXPECT_EQ(AESEncryptBuffer(plain, 5, buffer, &key, &size), kCodeBadArguments);
  // 16 bytes would hold the cipher block but not the 8-byte header before it; the size needed is
  // 24.
  size = 16;
  EXPECT_EQ(AESEncryptBuffer(plain, 5, buffer, &key, &size), kCodeBadArguments);
  EXPECT_EQ(AESEncryptBuffer(plain, 5, nullptr, &key, &size), kCodeSuccess);
  EXPECT_EQ(size, 24);
  ASSERT_EQ(AESEncryptBuffer(plain, 5, buffer, &key, &size), kCodeSuccess);

  int m = 0;
  // 23 bytes are not header plus whole blocks, and 16 leave only half a block after the header.
  EXPECT_EQ(AESDecryptBuffer(buffer, 23, nullptr, &dkey, &m), kCodeBadArguments);
  EXPECT_EQ(AESDecryptBuffer(buffer, 16, nullptr, &dkey, &m), kCodeBadArguments);
  ASSERT_EQ(AESDecryptBuffer(buffer, 24, nullptr, &dkey, &m), kCodeSuccess);
  EXPECT_EQ(m, 5);
  uint8_t out[5] = {};
  // One byte less than the 5 just reported, to pin the edge of the size check.
  m = 4;
  EXPECT_EQ(AESDecryptBuffer(buffer, 24, out, &dkey, &m), kCodeBadArguments);
  m = 5;
  ASSERT_EQ(AESDecryptBuffer(buffer, 24, out, &dkey, &m), kCodeSuccess);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 5), "ABabc");
}

// Uses the AES-128 example of FIPS 197: key bytes 00 to 0f and plain bytes 00, 11, 22 up to ff.
TEST(HVKAES, BlockMatchesTheStandardExample) {
  TAESKey128 key;
  TAESBlock plain;
  for (int i = 0; i < 16; ++i) {
    key[i] = uint8_t(i);
    plain[i] = uint8_t(i * 0x11);
  }
  TAESBlock out{};
  AESEncryptBlock(plain, out, AESExpandKey(key));
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out.data()), 16).toHex(),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
  TAESBlock back{};
  AESDecryptBlock(out, back, AESExpandDecryptKey(key));
  EXPECT_EQ(back, plain);
  // The two schedules are not interchangeable, and using the wrong one has to raise instead of
  // giving wrong cipher bytes.
  EXPECT_THROW(AESEncryptBlock(plain, out, AESExpandDecryptKey(key)), Exception);
}

TEST(HVKAES, Base64) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), QByteArray(c.text));
    EXPECT_EQ(Base64Decode(c.text), QByteArray(c.bytes));
  }
  // The decoder is strict, where Qt's own fromBase64 skips unknown characters by default. Missing
  // or surplus "=", joined strings, blanks and line breaks are all refused.
  for (const char* bad : {"Y", "YQ=", "YQ", "Y===", "YQ==YQ==", "Y Q=", "YQ\n=="})
    EXPECT_THROW(Base64Decode(bad), Exception) << bad;
}

TEST(MobileAES, ConversionsAndKeyFitting) {
  // Seven digits make three bytes; the odd last digit is dropped without a failure, while a
  // character that is not a hex digit raises.
  EXPECT_EQ(TMobileAES::HexToString("41a2Ff7"), QByteArray("A\xa2\xff"));
  EXPECT_THROW(TMobileAES::HexToString("4x"), Exception);
  TMobileAES aes;
  // A short key is zero-filled, a long one cut.
  const QByteArray shortKey = "key";
  // "key" is 6 hex digits, and 26 zeros bring it to the 32 digits of a 16-byte key, the same fill
  // DecryptBytes must make.
  const QByteArray cipher = aesEcb(QString::fromLatin1(shortKey.toHex() + QByteArray(26, '0')),
                                   QByteArray("sixteen bytes!!!"));
  const auto clear = aes.DecryptBytes(TMobileAES::StringToBytes(cipher), shortKey);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(clear.data()), qsizetype(clear.size())),
            "sixteen bytes!!!");
  const auto clearLong =
      aes.DecryptBytes(TMobileAES::StringToBytes(cipher), shortKey + QByteArray(13, '\0') + "tail");
  EXPECT_EQ(clearLong, clear);
  EXPECT_THROW(aes.DecryptBytes(std::vector<uint8_t>(15), shortKey), Exception);
}

TEST(HVKCrypt, DamagedStringsNeverReadOutsideTheirBuffers) {
  // Random damage to valid strings of every form; the sanitizer build catches stray reads.
  QByteArray dollar;
  ASSERT_EQ(AESEncryptString("a text of some length, two blocks", QByteArray("AB"), dollar),
            kCodeSuccess);
  const QByteArray seeds[] = {dollar, "GAAAAAUAAADsaxDcYm+3fbDuuW2EZdU9#",
                              "A3E3C73964A618CF9AC5F9197BF15E26%", "W2GVS6+DNs46OcPlnAq5GQ=="};
  const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=%$#";
  // The fixed seed makes a failing round repeatable.
  QRandomGenerator random(6);
  for (const QByteArray& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      QByteArray damaged = seed;
      const int edits = 1 + int(random.bounded(3));
      for (int e = 0; e < edits; ++e) {
        const int at = int(random.bounded(int(damaged.size())));
        switch (random.bounded(3)) {
          case 0: damaged[at] = alphabet[random.bounded(int(alphabet.size()))]; break;
          case 1: damaged.remove(at, 1 + int(random.bounded(4))); break;
          // The start stays at least 4 before the end of the alphabet, so the piece inserted
          // always has 4 characters.
          default: damaged.insert(at, alphabet.mid(int(random.bounded(int(alphabet.size()) - 4)), 4));
        }
        // An empty string would be answered with kCodeInvalidParameter, which the check below does
        // not allow, and would leave no position for a further edit.
        if (damaged.isEmpty()) damaged = "$";
      }
      QByteArray text;
      const int code = AESDecryptString(damaged, text);
      // Success is allowed because damage inside the cipher body can still leave a well-formed
      // string that reads as another text.
      EXPECT_TRUE(code == kCodeSuccess || code == kCodeInvalidData) << damaged.constData();
    }
  }
}
