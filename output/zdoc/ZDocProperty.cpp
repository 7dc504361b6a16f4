/*
 * Keeps document properties as text elements found by a path from the root, moving the one cursor
 * that the calls share.
 */
#include "output/zdoc/ZDocProperty.h"

#include "foundation/Exception.h"
#include "output/zdoc/ZDocConst.h"

TDocProperty::TDocProperty(const QString& fileName) : TXMLModule(QStringLiteral("Document")) {
  WithPrefix(QStringLiteral("TDocProperty.Create : "), [&] { LoadZDocPart(*this, fileName); });
}

void TDocProperty::SetParamValue(const QString& name, const QString& value) {
  WithPrefix(QStringLiteral("TDocProperty.SetParamValue : "), [&] {
    if (GotoNode(name, true)) {
      SetNodeText(name, value, true);
    } else {
      // AddTextNode works at the cursor, so the root must be current for the new element to land
      // there.
      GotoRootNode();
      AddTextNode(name, value);
    }
  });
}

QString TDocProperty::GetParamValue(const QString& name) {
  return WithPrefix(QStringLiteral("TDocProperty.GetParamValue : "),
                    [&] { return GetNodeText(name, true, false); });
}
