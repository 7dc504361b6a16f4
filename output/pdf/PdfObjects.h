#pragma once
// The PDF object model: the values of a PDF file (null, boolean, integer, real, name,
// string, array, dictionary, reference, stream) and the error object given back where an
// object cannot be read. Indirect objects are owned by their document; a reference holds
// the object number it names and, once resolved, a plain pointer to its target.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

enum class PdfKind { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Reference, Stream, Error };

class PdfObject;
using PdfValue = std::shared_ptr<PdfObject>;

class PdfObject {
public:
  explicit PdfObject(PdfKind kind) : kind_(kind) {}

  static PdfValue Null() { return std::make_shared<PdfObject>(PdfKind::Null); }
  static PdfValue Boolean(bool value);
  static PdfValue Integer(int64_t value);
  static PdfValue Real(double value);
  static PdfValue Name(const QByteArray& name);
  static PdfValue String(const QByteArray& bytes, bool hex = false);
  static PdfValue Array();
  static PdfValue Dictionary();
  static PdfValue Stream();
  static PdfValue Reference(int number, int generation);
  // A reference to an object of the model (its number is given when written).
  static PdfValue ReferenceTo(PdfObject* target);
  static PdfValue Error(const QString& message);

  PdfKind Kind() const { return kind_; }
  bool Is(PdfKind kind) const { return kind_ == kind; }
  bool IsNumber() const { return kind_ == PdfKind::Integer || kind_ == PdfKind::Real; }
  bool IsDictionaryLike() const { return kind_ == PdfKind::Dictionary || kind_ == PdfKind::Stream; }

  // Scalars.
  bool BoolValue() const { return bool_; }
  int64_t IntValue() const;          // reals truncated toward zero
  double RealValue() const;          // integers widened
  const QByteArray& Bytes() const { return bytes_; }  // name (no slash) or string bytes
  void SetBytes(QByteArray bytes) { bytes_ = std::move(bytes); }
  bool IsHex() const { return hex_; }
  const QString& ErrorText() const { return bytes_text_; }

  // Arrays.
  std::vector<PdfValue>& Items() { return items_; }
  const std::vector<PdfValue>& Items() const { return items_; }
  void Append(PdfValue value) { items_.push_back(std::move(value)); }

  // Dictionaries and stream dictionaries, in insertion order.
  using Entry = std::pair<QByteArray, PdfValue>;
  std::vector<Entry>& Entries() { return entries_; }
  const std::vector<Entry>& Entries() const { return entries_; }
  PdfValue Get(const QByteArray& key) const;
  bool Has(const QByteArray& key) const { return Get(key) != nullptr; }
  // Replaces the value in place when the key exists, else appends it.
  void Set(const QByteArray& key, PdfValue value);
  void Remove(const QByteArray& key);

  // References.
  int RefNumber() const { return refNumber_; }
  int RefGeneration() const { return refGeneration_; }
  PdfObject* Target() const { return target_; }
  void SetTarget(PdfObject* target) { target_ = target; }

  // Streams: the bytes as stored, and whether they are already encoded (written as they
  // are) or still plain (compressed with Flate when written).
  QByteArray& Data() { return data_; }
  const QByteArray& Data() const { return data_; }
  bool Encoded() const { return encoded_; }
  void SetData(QByteArray data, bool encoded) { data_ = std::move(data); encoded_ = encoded; }

  // Indirect objects: the number and generation they were read with (0 for new ones).
  int Number() const { return number_; }
  int Generation() const { return generation_; }
  void SetNumber(int number, int generation) { number_ = number; generation_ = generation; }

private:
  PdfKind kind_;
  bool bool_ = false;
  int64_t int_ = 0;
  double real_ = 0;
  QByteArray bytes_;
  QString bytes_text_;
  bool hex_ = false;
  std::vector<PdfValue> items_;
  std::vector<Entry> entries_;
  int refNumber_ = 0, refGeneration_ = 0;
  PdfObject* target_ = nullptr;
  QByteArray data_;
  bool encoded_ = false;
  int number_ = 0, generation_ = 0;
};

// Number texts of PDF files, independent of any locale.
namespace PdfFormat {
// Integer in decimal.
QByteArray Int(int64_t value);
// Up to 15 significant digits, no trailing zeros, never an exponent: 100, 12.5, 0.0001.
QByteArray Real(double value);
// Fixed notation with the given decimals: Fixed(595, 3) is "595.000".
QByteArray Fixed(double value, int decimals);
// A name with the characters PDF needs escaped as #xx.
QByteArray Name(const QByteArray& name);
// A literal string with parentheses, backslash and line ends escaped, or <hex>.
QByteArray String(const QByteArray& bytes, bool hex);
}  // namespace PdfFormat
