/*
 * Keeps a list of document ids in an XML tree and finds them by id or by position. Adding creates
 * the list element on first use, then searches it so that an id is not entered twice. The calls
 * share the cursor CurrentNode, moving it to an entry to read or write there and then back to the
 * list, while counting leaves it on the root. An absent list or position gives -1, an empty string
 * or no change.
 */
#include "output/zdoc/ZDocument.h"

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"

namespace {
const QString kList = QStringLiteral("DocumentList");
const QString kEntry = QStringLiteral("Document");
const QString kDocid = QStringLiteral("Docid");
}  // namespace

TZDocument::TZDocument(const QString& fileName) : TXMLModule(QStringLiteral("ZDoc")) {
  WithPrefix(QStringLiteral("TZDocument.Create : "), [&] { LoadZDocPart(*this, fileName); });
}

void TZDocument::AddDocument(const QString& docid) {
  WithPrefix(QStringLiteral("TZDocument.AddDocument : "), [&] {
    GotoRootNode();
    if (!GetFirstChildNode(kList)) {
      AddNode(ELEMENT_NODE, kList, QString());
      GetLastChildNode(kList);
    }
    TZDocProperty found;
    // found is not read; the call gives the position and leaves the cursor on DocumentList, where
    // AddNode then appends.
    const int index = DocumentExist(docid, found);
    if (index >= 0) {
      SetDocument(index, docid);
      return;
    }
    AddNode(ELEMENT_NODE, kEntry, QString());
    GetLastChildNode(kEntry);
    AddTextNode(kDocid, docid);
  });
}

int TZDocument::DocumentExist(const QString& docid, TZDocProperty& document) {
  return WithPrefix(QStringLiteral("TZDocument.DocumentExist : "), [&] {
    // Cleared up front so that both -1 exits leave an empty record.
    document = TZDocProperty();
    if (!GotoNode(kList, true)) return -1;
    const QDomNode list = CurrentNode;
    const QString wanted = docid.trimmed();
    int index = 0;
    for (QDomNode entry = ZDocNthChild(list, kEntry, 0); !entry.isNull();
         entry = ZDocNthChild(list, kEntry, ++index)) {
      CurrentNode = entry;
      if (!SameText(GetNodeText(kDocid, false, false).trimmed(), wanted)) continue;
      document.Docid = docid;
      CurrentNode = list;
      return index;
    }
    CurrentNode = list;
    return -1;
  });
}

QString TZDocument::GetDocument(int index) {
  return WithPrefix(QStringLiteral("TZDocument.GetDocument : "), [&] {
    // A missing list and an index past the end look the same to the caller as a Document with a
    // blank Docid.
    if (!GotoNode(kList, true)) return QString();
    const QDomNode list = CurrentNode;
    const QDomNode entry = ZDocNthChild(list, kEntry, index);
    if (entry.isNull()) return QString();
    CurrentNode = entry;
    const QString docid = GetNodeText(kDocid, false, false);
    CurrentNode = list;
    return docid;
  });
}

void TZDocument::SetDocument(int index, const QString& type) {
  WithPrefix(QStringLiteral("TZDocument.SetDocument : "), [&] {
    if (!GotoNode(kList, true)) return;
    const QDomNode list = CurrentNode;
    const QDomNode entry = ZDocNthChild(list, kEntry, index);
    if (entry.isNull()) return;
    CurrentNode = entry;
    SetNodeText(QStringLiteral("Type"), type, false);
    CurrentNode = list;
  });
}

int TZDocument::GetDocumentCount() {
  return WithPrefix(QStringLiteral("TZDocument.GetDocumentCount : "), [&] {
    // -1 stands for a missing list, so a list with no Document elements can still answer 0.
    int count = -1;
    if (GotoNode(kList, true)) count = ZDocChildCount(CurrentNode, kEntry);
    GotoRootNode();
    return count;
  });
}
