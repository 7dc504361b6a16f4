#pragma once
// Writes a whole document to a stream: header, every object reachable from the catalog
// (numbered in the order reached, each one's referenced objects written before it), the
// information dictionary, the cross-reference table and the trailer.
#include "output/pdf/PDXRef.h"

#include <QIODevice>
#include <memory>
#include <unordered_map>

class PdfDocument;

struct TgtSaveOptions {
  bool Incremental = false;
  bool WriteHeader = true;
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
  // Builds or updates the encryption dictionary; a later piece fills this in.
  void WriteEncryptDict();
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
};
