#pragma once
// "trace.xml" of a ZDoc document: the root <Traces> only; a loaded file is kept as it is.
#include "foundation/XMLModule.h"

class TDocTrace : public TXMLModule {
public:
  // A new "Traces"; loaded from the file when it exists.
  explicit TDocTrace(const QString& fileName);
};
