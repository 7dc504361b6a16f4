#pragma once
// "index.xml" of a ZDoc document: the root <Indexes> only; a loaded file is kept as it is.
#include "foundation/XMLModule.h"

class TDocIndex : public TXMLModule {
public:
  // A new "Indexes"; loaded from the file when it exists.
  explicit TDocIndex(const QString& fileName);
};
