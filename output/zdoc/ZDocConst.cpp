/*
 * Loads a part's XML when its file exists, and finds or counts child elements by name.
 */
#include "output/zdoc/ZDocConst.h"

#include <QDomDocument>

#include "foundation/HVKFiles.h"
#include "foundation/HVKStrings.h"
#include "foundation/XMLModule.h"

void LoadZDocPart(TXMLModule& part, const QString& fileName) {
  // Without a file the part keeps the new tree from its constructor.
  if (!HVKFileExists(fileName)) return;
  part.LoadFromFile(fileName);
  // DOM documents share their tree: this copy changes the part's own document.
  QDomDocument document = part.GetDocument();
  // Qt's DOM holds the XML declaration as a processing instruction named xml.
  const QDomNode first = document.firstChild();
  if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml")) return;
  document.insertBefore(document.createProcessingInstruction(
                            QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")),
                        first);
}

QDomNode ZDocNthChild(const QDomNode& parent, const QString& name, int index) {
  if (index < 0) return {};
  // Only matching names lower index: for 1 over A, B, A, the first A makes it 0, B is skipped, the
  // second A is returned.
  for (QDomNode c = parent.firstChild(); !c.isNull(); c = c.nextSibling())
    if (c.isElement() && SameText(c.nodeName(), name) && index-- == 0) return c;
  return {};
}

int ZDocChildCount(const QDomNode& parent, const QString& name) {
  int count = 0;
  for (QDomNode c = parent.firstChild(); !c.isNull(); c = c.nextSibling())
    if (c.isElement() && SameText(c.nodeName(), name)) ++count;
  return count;
}
