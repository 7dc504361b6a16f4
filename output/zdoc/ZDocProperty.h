#pragma once
// "document.xml" of a ZDoc document: <Document> with one element per property, named by
// the property, holding its value as text.
#include "foundation/XMLModule.h"

class TDocProperty : public TXMLModule {
public:
  // A new "Document"; loaded from the file when it exists.
  explicit TDocProperty(const QString& fileName);

  // Sets the text of the path name from the root, or adds an element name under the root.
  void SetParamValue(const QString& name, const QString& value);
  // The text of the path name from the root; empty when absent.
  QString GetParamValue(const QString& name);
};
