/*
 * Appends comments to an XML tree through a cursor, which must stand on the right node before each
 * add.
 */
#include "output/zdoc/ZDocComment.h"

#include "foundation/Exception.h"

TDocComment::TDocComment(const QString& fileName) : TXMLModule(QStringLiteral("Comments")) {
  WithPrefix(QStringLiteral("TDocComment.Create : "), [&] { LoadZDocPart(*this, fileName); });
}

void TDocComment::AddComm(const TCommProperty& comment) {
  WithPrefix(QStringLiteral("TDocComment.AddComm : "), [&] {
    const QString list = QStringLiteral("CommentList");
    const QString entry = QStringLiteral("Comment");
    // The cursor may still be inside the list from an earlier call.
    GotoRootNode();
    if (!GetFirstChildNode(list)) {
      AddNode(ELEMENT_NODE, list, QString());
      GetLastChildNode(list);
    }
    AddNode(ELEMENT_NODE, entry, QString());
    // The last match is the entry just appended; the first could be an older comment.
    GetLastChildNode(entry);
    AddTextNode(QStringLiteral("Date"), comment.Date);
    AddTextNode(QStringLiteral("User"), comment.User);
    AddTextNode(QStringLiteral("Value"), comment.Value);
  });
}
