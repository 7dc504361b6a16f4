/*
 * Builds PDF values as shared objects of one kind each, reads and edits dictionary entries, and
 * turns numbers, names and strings into PDF text. The factories fill the fields that belong to the
 * kind, and the number getters check the kind before reading them. The PdfFormat functions take
 * plain values rather than objects and print numbers independently of the locale, so the decimal
 * mark stays a point.
 */
#include "output/pdf/PdfObjects.h"

#include <charconv>
#include <cmath>
#include <limits>

PdfValue PdfObject::Boolean(bool value) {
  auto o = std::make_shared<PdfObject>(PdfKind::Boolean);
  o->bool_ = value;
  return o;
}

PdfValue PdfObject::Integer(int64_t value) {
  auto o = std::make_shared<PdfObject>(PdfKind::Integer);
  o->int_ = value;
  return o;
}

PdfValue PdfObject::Real(double value) {
  auto o = std::make_shared<PdfObject>(PdfKind::Real);
  o->real_ = std::isfinite(value) ? value : 0.0;
  return o;
}

PdfValue PdfObject::Name(const QByteArray& name) {
  auto o = std::make_shared<PdfObject>(PdfKind::Name);
  o->bytes_ = name;
  return o;
}

PdfValue PdfObject::String(const QByteArray& bytes, bool hex) {
  auto o = std::make_shared<PdfObject>(PdfKind::String);
  o->bytes_ = bytes;
  o->hex_ = hex;
  return o;
}

PdfValue PdfObject::Array() { return std::make_shared<PdfObject>(PdfKind::Array); }
PdfValue PdfObject::Dictionary() { return std::make_shared<PdfObject>(PdfKind::Dictionary); }
PdfValue PdfObject::Stream() { return std::make_shared<PdfObject>(PdfKind::Stream); }

PdfValue PdfObject::Reference(int number, int generation) {
  auto o = std::make_shared<PdfObject>(PdfKind::Reference);
  o->refNumber_ = number;
  o->refGeneration_ = generation;
  return o;
}

// Holds a plain pointer, so the reference does not keep its target alive, and copies the number
// and generation as they are at this moment.
PdfValue PdfObject::ReferenceTo(PdfObject* target) {
  auto o = std::make_shared<PdfObject>(PdfKind::Reference);
  o->target_ = target;
  if (target) {
    o->refNumber_ = target->Number();
    o->refGeneration_ = target->Generation();
  }
  return o;
}

PdfValue PdfObject::Error(const QString& message) {
  auto o = std::make_shared<PdfObject>(PdfKind::Error);
  o->bytes_text_ = message;
  return o;
}

int64_t PdfObject::IntValue() const {
  if (kind_ == PdfKind::Integer) return int_;
  if (kind_ == PdfKind::Real) {
    // Beyond this range the cast to int64_t would be undefined; the negated test catches NaN as
    // well. Within it the fraction is cut: 2.9 gives 2 and -2.9 gives -2.
    if (!(std::fabs(real_) < 9.2e18)) return 0;
    return int64_t(real_);
  }
  return 0;
}

double PdfObject::RealValue() const {
  if (kind_ == PdfKind::Integer) return double(int_);
  if (kind_ == PdfKind::Real) return real_;
  return 0;
}

// Gives the stored object itself, not a copy, and does not follow a reference; null when the key
// is absent.
PdfValue PdfObject::Get(const QByteArray& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return e.second;
  return nullptr;
}

// A key already present keeps its position and takes the new value. Keys thus stay unique, which
// lets Remove stop at the first match.
void PdfObject::Set(const QByteArray& key, PdfValue value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(key, std::move(value));
}

void PdfObject::Remove(const QByteArray& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) {
      entries_.erase(it);
      return;
    }
}

namespace PdfFormat {

QByteArray Int(int64_t value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return QByteArray(buf, int(r.ptr - buf));
}

static QByteArray TrimZeros(QByteArray text) {
  if (text.contains('.')) {
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
  }
  if (text == "-0" || text.isEmpty()) text = "0";
  return text;
}

QByteArray Real(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  // Round to 15 significant digits first, then print the result in plain fixed form:
  // PDF has no exponent notation.
  char buf[400];
  auto g = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  double rounded = value;
  std::from_chars(buf, g.ptr, rounded);
  double magnitude = std::fabs(rounded);
  if (magnitude < 1e-15) return "0";
  // Finds the decimals needed for 15 significant digits: 0.1 + 0.2 was rounded to 0.3 above, its
  // exponent is -1, so 15 decimals are printed and TrimZeros leaves 0.3.
  int exponent = int(std::floor(std::log10(magnitude)));
  int decimals = std::max(0, 14 - exponent);
  decimals = std::min(decimals, 320);
  auto f = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
  if (f.ec != std::errc()) return "0";
  return TrimZeros(QByteArray(buf, int(f.ptr - buf)));
}

// Keeps trailing zeros, unlike Real: 1.5 with 3 decimals gives 1.500, and -0.004 with 2 gives
// 0.00.
QByteArray Fixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char buf[400];
  auto f = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (f.ec != std::errc()) return "0";
  QByteArray text(buf, int(f.ptr - buf));
  // A negative zero after rounding reads oddly and means the same as zero.
  if (text.startsWith('-')) {
    bool allZero = true;
    for (char c : text.mid(1))
      if (c != '0' && c != '.') allZero = false;
    if (allZero) text.remove(0, 1);
  }
  return text;
}

QByteArray Name(const QByteArray& name) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(name.size() + 1);
  out += '/';
  // Unsigned, so that bytes from 128 up compare and index the hex digits as positive values. The
  // name "A B" becomes /A#20B.
  for (unsigned char c : name) {
    bool special = c <= 32 || c >= 127 || c == '#' || c == '/' || c == '%' || c == '(' ||
                   c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
    if (special) {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

QByteArray String(const QByteArray& bytes, bool hex) {
  if (hex) return '<' + bytes.toHex().toUpper() + '>';
  QByteArray out;
  out.reserve(bytes.size() + 2);
  out += '(';
  for (char c : bytes) {
    // Parentheses are escaped even when balanced, which saves matching them. A bare carriage
    // return in a literal string is read back as a line feed, so it must be escaped to survive.
    switch (c) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += ')';
  return out;
}

}  // namespace PdfFormat
