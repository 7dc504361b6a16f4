/*
 * Builds an XML module with a Traces root, then passes itself to LoadZDocPart for loading.
 */
#include "output/zdoc/ZDocTrace.h"

#include "foundation/Exception.h"
#include "output/zdoc/ZDocConst.h"

TDocTrace::TDocTrace(const QString& fileName) : TXMLModule(QStringLiteral("Traces")) {
  WithPrefix(QStringLiteral("TDocTrace.Create : "), [&] { LoadZDocPart(*this, fileName); });
}
