#pragma once
// Writes a whole document to a stream: header, every object reachable from the catalog
// (numbered in the order reached, each one's referenced objects written before it), the
// information dictionary, the cross-reference table and the trailer.
#include "output/pdf/PDXRef.h"

#include <QDateTime>
#include <QIODevice>
#include <memory>
#include <unordered_map>

class PdfDocument;
class PdfSecurity;

struct TgtSaveOptions {
  bool Incremental = false;
  bool WriteHeader = true;
  // Name of the file written (part of a new /ID; the device's file name when empty).
  QString TargetName;
};

class TgtPDWriter {
public:
  explicit TgtPDWriter(PdfDocument* document);
  ~TgtPDWriter();

  TgtSaveOptions& Options() { return options_; }
  // Raises "Invalid Stream" when target is null.
  void WriteDocument(QIODevice* target);
  TgtPDXRef* XRef() const { return xref_.get(); }

  // The text of a direct value as written (references as "n 0 R" of this writer's numbers).
  QByteArray ValueText(const PdfValue& value);

private:
  void WriteHeader();
  // Builds or updates the encryption dictionary and the handler that strings and streams
  // are encrypted with; runs before the first object is written, which needs the key.
  void WriteEncryptDict();
  // The document's /ID (made and kept in its trailer when it has none); gives /ID[0].
  QByteArray EnsureID();
  void WriteTrailer();
  void WriteObjectTree(PdfObject* root);
  void WriteOne(PdfObject* object);
  void CollectChildren(const PdfValue& value, std::vector<PdfObject*>& out, int depth);
  void AppendValue(QByteArray& out, const PdfValue& value, int depth);
  int Assign(PdfObject* object);

  std::unique_ptr<PdfSink> sink_;
  QIODevice* target_ = nullptr;
  std::unique_ptr<TgtPDXRef> xref_;
  PdfDocument* document_;
  TgtSaveOptions options_;
  std::unordered_map<const PdfObject*, int> numbers_;
  int64_t loadedStartXRef_ = 0;
  // Encryption of this save: the handler, the dictionary written as /Encrypt (a copy when
  // made or updated here) and the key of the object being written (empty: plain).
  std::shared_ptr<const PdfSecurity> security_;
  PdfValue encryptCopy_;
  PdfObject* encryptObject_ = nullptr;
  QByteArray currentKey_;
  // A signed document is written into memory, signed there, then copied to the target.
  QByteArray signedBytes_;
  QDateTime signingTime_;
};
