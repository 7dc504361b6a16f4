// Feeds arbitrary bytes, as text, to the routines that take text from outside: comma text,
// date formats, the string and number routines, the stored-string decipher routines and the
// template engine. Checks the round trips that must hold (comma text, cipher, Base64,
// numbers) and that nothing but an Exception ever comes out.
//
// Byte 0 chooses how the rest becomes text (UTF-8, Latin-1, raw UTF-16 code units so that
// lone surrogates get in) and the options; byte 1 and 2 give a cipher prefix and limits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "foundation/Clock.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKAES.h"
#include "foundation/HVKConversion.h"
#include "foundation/HVKCrypt.h"
#include "foundation/HVKStrings.h"
#include "foundation/HVKUtils.h"
#include "foundation/MobileAES.h"
#include "messaging/BasketClientParser.h"
#include "messaging/HVKParsing.h"
#include "platform/registry/Registry.h"

namespace {

QString Shown(const QString& s) { return s.size() > 400 ? s.left(400) + "..." : s; }

[[noreturn]] void Fail(const char* what, const QString& a = {}, const QString& b = {}) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, Shown(a).toUtf8().constData(),
               Shown(b).toUtf8().constData());
  std::abort();
}

[[noreturn]] void FailBytes(const char* what, const QByteArray& a, const QByteArray& b = {}) {
  Fail(what, QString::fromLatin1(a.toHex()), QString::fromLatin1(b.toHex()));
}

QString ShowList(const QStringList& list) {
  QStringList quoted;
  for (const QString& s : list) quoted << "[" + s + "]";
  return QString::number(list.size()) + ": " + quoted.join(' ');
}

QString AsciiUpper(const QString& s) {
  QString out = s;
  for (QChar& c : out)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return out;
}

// ---- comma text and name=value items ----

void CheckCommaText(const QString& text) {
  const QStringList items = ParseCommaText(text);
  const QString written = CommaText(items);
  const QStringList again = ParseCommaText(written);
  if (again != items) Fail("comma text: writing then reading changed the list", ShowList(items), ShowList(again));

  // Any list, not only one that came from comma text: the lines of the input.
  const QStringList lines = text.split(u'\n');
  const QStringList lineItems = ParseCommaText(CommaText(lines));
  if (lineItems != lines) Fail("comma text: a list of lines did not come back", ShowList(lines), ShowList(lineItems));

  // name=value lookups on the parsed list.
  QStringList list = items;
  const QString name = items.value(0).section(u'=', 0, 0);
  const QString value = items.value(1);
  (void)IndexOfName(list, name);
  (void)Values(list, name);
  SetValues(list, name, value);
  if (!value.isEmpty() && !name.contains(u'=') && Values(list, name) != value)
    Fail("SetValues then Values gave another value", name + "=" + value, Values(list, name));
  SetValues(list, name, QString());
}

// ---- dates ----

void CheckDates(const QString& text, const uint8_t* data, size_t size) {
  QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
  if (size >= 8) {
    int64_t ms = 0;
    std::memcpy(&ms, data, 8);
    // Years 1 to 9999, any time of day.
    const int64_t span = int64_t(3652059) * 86400000;
    const int64_t offset = ms % span;
    when = QDateTime(QDate(1, 1, 1), QTime(0, 0)).addMSecs(offset < 0 ? offset + span : offset);
  }
  for (const QDateTime& dt : {when, QDateTime()}) {
    const QString out = FormatDateTime(text, dt);
    // No letter writes more than three characters per format character.
    if (out.size() > 3 * text.size() + 4) Fail("FormatDateTime wrote far more than its format", text, out);
    for (int kind = -1; kind <= 6; ++kind) {
      const QString s = HVKDateTimeToStr(kind, dt);
      if ((kind < 0 || kind > 5 || !dt.isValid()) != s.isEmpty())
        Fail("HVKDateTimeToStr: wrong emptiness", QString::number(kind), s);
    }
  }
}

// ---- string, conversion and range routines ----

void CheckStrings(const QString& text, uint8_t option) {
  if (!SameText(text, text) || !SameText(text, AsciiUpper(text))) Fail("SameText: a text differs from itself", text);

  const QString clean = HVKRemoveInvalidXMLChars(text);
  if (HVKRemoveInvalidXMLChars(clean) != clean) Fail("HVKRemoveInvalidXMLChars is not idempotent", text, clean);
  for (qsizetype i = 0; i < clean.size(); ++i) {
    const QChar c = clean[i];
    if (c.isHighSurrogate()) {
      if (i + 1 >= clean.size() || !clean[i + 1].isLowSurrogate()) Fail("lone high surrogate kept", text, clean);
      ++i;
    } else if (c.isLowSurrogate() || (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') ||
               c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
      Fail("HVKRemoveInvalidXMLChars kept a forbidden character", text, clean);
    }
  }

  // Mask and name: the text cut at its first newline.
  const qsizetype cut = text.indexOf(u'\n');
  const QString mask = cut < 0 ? text : text.left(cut);
  const QString name = cut < 0 ? QString() : text.mid(cut + 1);
  (void)HVKMatchesMask(name, mask);
  if (!HVKMatchesMask(name, QStringLiteral("*"))) Fail("HVKMatchesMask: \"*\" did not match", name);
  if (!name.contains(u'*') && !name.contains(u'?') && !HVKMatchesMask(name, AsciiUpper(name)))
    Fail("HVKMatchesMask: a plain name does not match itself", name);

  // Fields: the same as a split, an empty text past the last one.
  const QString separator = mask.left(1 + option % 3);
  const QStringList parts = separator.isEmpty() ? QStringList{name} : name.split(separator);
  for (qsizetype i = 0; i < parts.size() && i < 64; ++i)
    if (HVKExtractField(name, separator, int(i)) != parts[i])
      Fail("HVKExtractField differs from the split", name, separator);
  if (!HVKExtractField(name, separator, int(parts.size())).isEmpty() ||
      !HVKExtractField(name, separator, -1).isEmpty() ||
      !HVKExtractField(name, separator, std::numeric_limits<int>::max()).isEmpty())
    Fail("HVKExtractField: a field past the last one is not empty", name, separator);

  (void)HVKStrToBool(text);
  try {
    const double v = HVKStrToFloat(text);
    if (!std::isfinite(v)) Fail("HVKStrToFloat returned a value that is not finite", text);
    const double back = HVKStrToFloat(QString::number(v, 'g', QLocale::FloatingPointShortest));
    if (back != v) Fail("HVKStrToFloat: the shortest form reads back as another number", text);
  } catch (const Exception&) {
  }

  const int a = int(int8_t(option)) * 1000 + int(text.size());
  const int lo = int(text.isEmpty() ? 0 : text[0].unicode()) - 30000;
  const int hi = int(text.size() > 1 ? text[1].unicode() : 0) - 30000;
  try {
    const int r = HVKEnsureRange(a, lo, hi);
    if (hi < lo || r < lo || r > hi) Fail("HVKEnsureRange left the range");
  } catch (const Exception&) {
    if (hi >= lo) Fail("HVKEnsureRange raised for a valid range");
  }
}

// ---- ciphers ----

// Any text that came out of a stored string must go back in and come out the same.
void CheckStoreAgain(const QString& clear, const QByteArray& prefix) {
  QString stored;
  try {
    stored = HVKEncryptString(clear, prefix);
  } catch (const Exception& e) {
    Fail("HVKEncryptString raised", clear, e.Message());
  }
  QString back;
  try {
    back = HVKDecryptString(stored);
  } catch (const Exception& e) {
    Fail("HVKDecryptString could not read what HVKEncryptString wrote", stored, e.Message());
  }
  if (back != clear) Fail("cipher: encrypt then decrypt changed the text", clear, back);
}

void CheckCiphers(const QString& text, const QByteArray& bytes, const QByteArray& prefix) {
  // Stored forms from outside: a result or an Exception.
  try {
    CheckStoreAgain(HVKDecryptString(text), prefix);
  } catch (const Exception&) {
  }

  QByteArray clear;
  const int code = AESDecryptString(bytes, clear);
  if (code != kCodeSuccess && code != kCodeInvalidData && code != kCodeInvalidParameter &&
      code != kCodeNotEnoughMemory)
    Fail("AESDecryptString: unexpected code", QString::number(code));
  if (code == kCodeSuccess && clear.size() > bytes.size()) FailBytes("AESDecryptString: text longer than its form", bytes, clear);
  if (code == kCodeSuccess) {
    QByteArray stored, back;
    if (AESEncryptString(clear, prefix, stored) != kCodeSuccess) FailBytes("AESEncryptString failed", clear);
    if (AESDecryptString(stored, back) != kCodeSuccess || back != clear)
      FailBytes("AES: encrypt then decrypt changed the bytes", clear, back);
  }

  // Texts of our own: the code page's image of the text comes back, and stays.
  QString once;
  try {
    once = HVKDecryptString(HVKEncryptString(text, prefix));
  } catch (const Exception& e) {
    Fail("cipher round trip raised", text, e.Message());
  }
  if (once.size() > text.size()) Fail("cipher round trip grew the text", text, once);
  bool plain = true;
  for (QChar c : text) plain = plain && (c.unicode() < 0x80 || (c.unicode() >= 0xA0 && c.unicode() <= 0xFF));
  if (plain && once != text) Fail("cipher round trip changed a Latin-1 text", text, once);
  CheckStoreAgain(once, prefix);

  // The buffer routine on raw bytes.
  if (bytes.size() >= 8) {
    const TAESExpandedKey128 key = AESExpandDecryptKey(AESStoredKey);
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.constData());
    int m = 0;
    if (AESDecryptBuffer(raw, int(bytes.size()), nullptr, &key, &m) == kCodeSuccess) {
      if (m > bytes.size() - 8) Fail("AESDecryptBuffer: stored length beyond the buffer");
      QByteArray out(qMax(m, 1), '\0');
      int length = int(out.size());
      if (AESDecryptBuffer(raw, int(bytes.size()), reinterpret_cast<uint8_t*>(out.data()), &key, &length) ==
              kCodeSuccess &&
          (length < 0 || length > out.size()))
        Fail("AESDecryptBuffer: written length outside the buffer");
    }
  }

  // Base64 both ways.
  if (Base64Decode(Base64Encode(bytes)) != bytes) FailBytes("Base64: encode then decode changed the bytes", bytes);
  try {
    const QByteArray decoded = Base64Decode(bytes);
    if (Base64Decode(Base64Encode(decoded)) != decoded) FailBytes("Base64: decoded bytes do not round trip", bytes);
    if (QByteArray::fromBase64(bytes) != decoded) FailBytes("Base64Decode differs from Qt's decoder", bytes, decoded);
  } catch (const Exception&) {
  }

  // The hexadecimal form's pieces.
  TMobileAES mobile;
  try {
    (void)mobile.Decrypt(bytes);
  } catch (const Exception&) {
  }
  try {
    const QByteArray hex = TMobileAES::HexToString(bytes);
    if (hex.size() != bytes.size() / 2) FailBytes("HexToString: wrong length", bytes, hex);
    (void)mobile.DecryptBytes(TMobileAES::StringToBytes(hex), prefix);
  } catch (const Exception&) {
  }
}

// ---- templates ----

// Resolves a few kinds so that values, arguments and nesting are exercised.
void Resolve(const QString&, const QString& kind, QString& value, const QStringList& arguments,
             const QString& property, const QString& name) {
  if (kind == u"v") value = name + u'(' + arguments.join(u'|') + u')' + property;
  else if (kind == u"e") value.clear();
  else if (kind == u"n") value = QStringLiteral("<<v:") + name + QStringLiteral(">>");
  else if (kind == u"d") value = QStringLiteral("$$$1$$$\uE000\uE001") + arguments.value(0);
  else if (kind == u"x") throw Exception(QStringLiteral("refused"));
}

void CheckTemplates(const QString& text, uint8_t option) {
  if (THVKParsing::FromInner(THVKParsing::ToInner(text)) != text)
    Fail("template: the inner form does not come back", text);

  // Without a hook nothing resolves: the text comes back as it was.
  THVKParsing bare;
  const QString same = bare.Parse(text, false);
  if (same != text) Fail("template: unresolved text changed", text, same);

  THVKParsing engine;
  engine.OnGetValue = Resolve;
  (void)engine.Parse(text, false);
  try {
    (void)engine.Parse(text, true);
  } catch (const Exception&) {
  }

  if (option & 0x40) {
    TBasketClientParser parser;
    parser.Properties() << "UserLogin=jdoe" << "Evil=$$$0$$$x";
    parser.DocInfo() << "Title=" + text.left(16);
    parser.SetVariables(std::make_unique<QStringList>(QStringList{"JDOE=Client 7", "Blank=  "}));
    parser.OnError = [](const QString&) {};
    try {
      (void)parser.Execute(text, option & 1);
    } catch (const Exception& e) {
      Fail("TBasketClientParser.Execute raised", text, e.Message());
    }
    // Counter names come from the input: start every run with an empty store.
    QFile::remove(TRegistry::StoreFile(RegistryRoot::CurrentUser));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Counters and their lock go to a private folder; the clock is fixed.
  char folder[] = "/tmp/qp-textfuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  qputenv("XDG_CONFIG_HOME", folder);
  qputenv("XDG_RUNTIME_DIR", folder);
  Clock::SetFixed(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t option = data[0];
  const QByteArray prefix(reinterpret_cast<const char*>(data + 1), 2);
  const auto* body = reinterpret_cast<const char*>(data + 3);
  const qsizetype length = qsizetype(size - 3);
  const QByteArray bytes(body, length);

  QString text;
  switch (option % 3) {
    case 0: text = QString::fromUtf8(bytes); break;
    case 1: text = QString::fromLatin1(bytes); break;
    default: text = QString(reinterpret_cast<const QChar*>(bytes.constData()), length / 2); break;
  }

  CheckCommaText(text);
  CheckDates(text, data + 3, size - 3);
  CheckStrings(text, option);
  CheckCiphers(text, bytes, prefix);
  CheckTemplates(text, option);
  return 0;
}
