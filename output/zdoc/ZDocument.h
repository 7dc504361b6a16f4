#pragma once
// "documents.xml" of a ZDoc package: <ZDoc><DocumentList><Document><Docid/></Document>...
// Documents are matched by their trimmed Docid, ASCII case ignored, and counted among the
// Document elements only.
#include "foundation/XMLModule.h"
#include "output/zdoc/ZDocConst.h"

class TZDocument : public TXMLModule {
public:
  // A new "ZDoc"; loaded from the file when it exists.
  explicit TZDocument(const QString& fileName);

  // Adds a Document for the Docid unless it is listed (then SetDocument(index, docid)).
  void AddDocument(const QString& docid);
  // Position (from 0) of the Docid, -1 when absent; the record holds docid on a match and is
  // cleared otherwise. The cursor ends on DocumentList when there is one.
  int DocumentExist(const QString& docid, TZDocProperty& document);
  // The Docid text of the index-th Document; empty when there is none.
  QString GetDocument(int index);
  // Sets the text of an existing Type child of the index-th Document; makes nothing.
  void SetDocument(int index, const QString& type);
  // The number of Document elements, -1 without DocumentList; the cursor ends on the root.
  int GetDocumentCount();
};
