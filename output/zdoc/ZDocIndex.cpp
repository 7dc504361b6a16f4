/*
 * Builds an XML module with an Indexes root, then passes itself to LoadZDocPart for loading.
 */
#include "output/zdoc/ZDocIndex.h"

#include "foundation/Exception.h"
#include "output/zdoc/ZDocConst.h"

TDocIndex::TDocIndex(const QString& fileName) : TXMLModule(QStringLiteral("Indexes")) {
  WithPrefix(QStringLiteral("TDocIndex.Create : "), [&] { LoadZDocPart(*this, fileName); });
}
