#pragma once
// The cross-reference of one PDF file. Loading: finds the sections ("startxref", tables,
// cross-reference streams, /Prev and /XRefStm chains) and fetches objects by number,
// through TgtObjectStream for objects kept in object streams. Writing: hands out object
// numbers, records each object's offset and writes the table.
#include "output/pdf/PdfObjects.h"
#include "output/pdf/PdfParser.h"

#include <QIODevice>
#include <memory>
#include <set>
#include <vector>

class PdfDocument;
class PdfSecurity;
class TgtPDXRef;

// Output with its position: every PDF byte goes through it.
class PdfSink {
public:
  explicit PdfSink(QIODevice* device) : device_(device) {}
  void Put(const QByteArray& bytes);
  void Put(const char* text) { Put(QByteArray(text)); }
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position) { position_ = position; }

private:
  QIODevice* device_;
  int64_t position_ = 0;
};

struct TgtXRefEntry {
  int64_t Offset = -1;
  int Generation = -1;
  int Type = 0;  // 0 free, 1 in use, 2 in an object stream
};

class TgtObjectStream {
public:
  // Reads the object stream numbered number of the file behind xref.
  TgtObjectStream(TgtPDXRef* xref, int number);
  // The index-th object, which must carry the given number (else the error object).
  PdfValue GetObject(int index, int number);
  int Number() const { return number_; }
  int Count() const { return count_; }

private:
  int number_;
  int count_ = 0;  // /N
  QByteArray data_;
  int64_t first_ = 0;
  bool valid_ = false;
  std::vector<std::pair<int, int64_t>> pairs_;  // object numbers and offsets
};

class TgtPDXRef {
public:
  // data: the bytes of the file read (null when the cross-reference is for writing).
  TgtPDXRef(PdfDocument* document, const QByteArray* data);
  virtual ~TgtPDXRef();

  void EnsureEntries(int count);
  // Reads every section, newest first. Raises "Invalid PDF Document",
  // "startxref not found" or "Improper Cross reference Table or Stream".
  void ReadSections();
  // The object numbered number (Null when free or absent, the error object when the
  // file does not hold it where its entry says).
  PdfValue GetObject(int number);

  TgtXRefEntry GetEntry(int number) const;
  int EntryCount() const { return int(entries_.size()); }
  int HighestNumber() const { return highest_; }
  void SetHighestNumber(int value) { highest_ = value; }
  int LowestNumber() const { return lowest_; }
  void SetLowestNumber(int value) { lowest_ = value; }
  void SetEntry(int number, const TgtXRefEntry& entry);
  void WriteXRefTable(PdfSink& out);

  int64_t XRefOffset() const { return xrefOffset_; }
  const PdfValue& Trailer() const { return trailer_; }
  bool Valid() const { return valid_; }
  bool Encrypted() const { return encrypted_; }
  int64_t BaseOffset() const { return baseOffset_; }
  bool HasEntries() const { return hasEntries_; }
  const QByteArray* Data() const { return data_; }
  // Highest object number any section of the loaded file named.
  int LoadedHighest() const;

  // The authenticated handler that objects read from now on are decrypted with, and the
  // number of the /Encrypt dictionary (never decrypted; 0 when it is direct).
  void SetSecurity(std::shared_ptr<const PdfSecurity> security, int encryptNumber);
  const PdfSecurity* Security() const { return security_.get(); }

  // Offset of the newest section (following /Prev from the newest) whose in-use entries
  // include a signature dictionary (/Type /Sig); -1 when none does.
  int64_t SignedSectionOffset();

protected:
  // Decrypts the strings and stream of an object read at a type-1 entry.
  virtual void DecryptObject(PdfObject& object, int number, int generation);

private:
  friend class TgtObjectStream;
  // One section at the offset (without the base offset); false when malformed.
  bool ReadSection(int64_t offset, bool first, int64_t& prev, int64_t& xrefStm);
  bool ReadTable(PdfLexer& lexer, bool first, int64_t& prev, int64_t& xrefStm);
  bool ReadStreamSection(int64_t position, bool first, int64_t& prev);
  void Record(int64_t number, const TgtXRefEntry& entry);
  int64_t MaxEntries() const;
  int64_t ResolveLength(int number, int generation);
  PdfValue ParseAt(int64_t position, int number, int generation, bool checkNumber);

  PdfDocument* document_;
  const QByteArray* data_;
  std::vector<TgtXRefEntry> entries_;
  std::vector<bool> known_;
  int64_t xrefOffset_ = 0;
  PdfValue trailer_;
  std::unique_ptr<TgtObjectStream> objectStream_;
  bool hasEntries_ = false;
  int64_t baseOffset_ = 0;
  bool encrypted_ = false;
  int lowest_ = 0, highest_ = 0;
  bool valid_ = true;
  int depth_ = 0;
  std::shared_ptr<const PdfSecurity> security_;
  int encryptNumber_ = 0;
  // While set, every entry a section read gives is added here too (the signature walk).
  std::vector<std::pair<int64_t, TgtXRefEntry>>* collect_ = nullptr;
};
