#pragma once
// Format(format, arguments): the formatter every language text with place-holders goes
// through (counts, limits, labels). Language files are outside input, so a directive that
// does not fit its argument, or has none, raises a clear error instead of printing garbage;
// nothing here reaches printf.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, width and precision a
// number or "*" (taken from the arguments), "%%" a percent sign. Types: d (integer;
// precision = least digits), u (integer as unsigned), x (upper-case hexadecimal), s (text;
// precision = most characters), f, e, g, n (number; f and n default to 2 decimals, n with
// thousands separators).
#include <QString>
#include <initializer_list>
#include <variant>

class TVarRec {
public:
  TVarRec(int value) : value_(qint64(value)) {}
  TVarRec(long value) : value_(qint64(value)) {}
  TVarRec(long long value) : value_(qint64(value)) {}
  TVarRec(unsigned value) : value_(qint64(value)) {}
  TVarRec(double value) : value_(value) {}
  TVarRec(const QString& value) : value_(value) {}
  TVarRec(const char* value) : value_(QString::fromUtf8(value)) {}

  bool IsInteger() const { return std::holds_alternative<qint64>(value_); }
  bool IsFloat() const { return std::holds_alternative<double>(value_); }
  bool IsString() const { return std::holds_alternative<QString>(value_); }
  qint64 Integer() const { return std::get<qint64>(value_); }
  double Float() const { return std::get<double>(value_); }
  const QString& String() const { return std::get<QString>(value_); }

private:
  std::variant<qint64, double, QString> value_;
};

// Raises Exception "Format '<format>' invalid or incompatible with argument" or
// "No argument for format '<format>'".
QString Format(const QString& format, std::initializer_list<TVarRec> arguments);
