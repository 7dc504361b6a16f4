/*
 * Reads the parts that basket kinds have in common. LoadBasketKind parses the text, moves to the
 * basket's element and passes that element's XML to TXMLBasketCommon, which parses it as a
 * document of its own; the kind's own parts are then loaded from the first document. The getters
 * read from their part at each call, so a basket must be loaded before they are used.
 */
#include "messaging/XMLBasketCommon.h"

#include "foundation/Exception.h"

// A macro so that the body is evaluated inside WithPrefix; a plain function argument would be
// evaluated before the call.
#define QP_PART_OP(op, body) WithPrefix(Prefix(op), [&] { return body; })

TXMLBasketCommonInformation::TXMLBasketCommonInformation()
    : TXMLModelPart("TXMLBasketCommonInformation", QStringLiteral("Information")) {}
QString TXMLBasketCommonInformation::GetDescription() {
  return QP_PART_OP("GetDescription", ReadText("Description"));
}

TXMLBasketCommonRights::TXMLBasketCommonRights(const QString& rootName)
    : TXMLModelPart("TXMLBasketCommonRights", rootName) {}
TXMLBasketCommonMoving::TXMLBasketCommonMoving()
    : TXMLModelPart("TXMLBasketCommonMoving", QStringLiteral("Moving")) {}
TXMLBasketCommonRestrictions::TXMLBasketCommonRestrictions()
    : TXMLModelPart("TXMLBasketCommonRestrictions", QStringLiteral("Restrictions")) {}
TXMLBasketCommonNotification::TXMLBasketCommonNotification()
    : TXMLModelPart("TXMLBasketCommonNotification", QStringLiteral("Notification")) {}

TXMLBasketCommonBaseRoot::TXMLBasketCommonBaseRoot()
    : TXMLModelPart("TXMLBasketCommonBaseRoot", QStringLiteral("BaseRoot")) {}
QString TXMLBasketCommonBaseRoot::GetBaseRootName() {
  return QP_PART_OP("GetBaseRootName", ReadText("Name"));
}
QString TXMLBasketCommonBaseRoot::GetPath() { return QP_PART_OP("GetPath", ReadText("Path")); }
// 5 is the default handed to ReadInt.
int TXMLBasketCommonBaseRoot::GetPriority() { return QP_PART_OP("GetPriority", ReadInt("Priority", 5)); }

TXMLBasketCommonDragDrop::TXMLBasketCommonDragDrop()
    : TXMLModelPart("TXMLBasketCommonDragDrop", QStringLiteral("DragDrop")) {}
TXMLBasketCommonDocks::TXMLBasketCommonDocks()
    : TXMLModelPart("TXMLBasketCommonDocks", QStringLiteral("Docks")) {}
TXMLBasketCommonActions::TXMLBasketCommonActions()
    : TXMLModelPart("TXMLBasketCommonActions", QStringLiteral("Actions")) {}
TXMLBasketCommonDocuments::TXMLBasketCommonDocuments()
    : TXMLModelPart("TXMLBasketCommonDocuments", QStringLiteral("Documents")) {}

TXMLBasketCommonDeclaration::TXMLBasketCommonDeclaration(const QString& rootName,
                                                         const char* className)
    : TXMLModelPart(className, rootName) {}

// Assigns the member anew at each call; a caller still holding an earlier pointer keeps that list
// alive.
std::shared_ptr<TVariableList> TXMLBasketCommonDeclaration::GetVariableList() {
  return WithPrefix(Prefix("GetVariableList"), [&] {
    VariableList = GetCommonVariableList(QStringLiteral("VariableList"), *this);
    return VariableList;
  });
}

// The reference is to the member, which the next call overwrites, so copy the list to keep it. The
// lambda's explicit return type matters: without it the lambda would return a copy, and the method
// a reference to a temporary.
const QStringList& TXMLBasketCommonDeclaration::GetGroupVariableList() {
  return WithPrefix(Prefix("GetGroupVariableList"), [&]() -> const QStringList& {
    GroupVariableList = ReadList(QStringLiteral("GroupVariableList"), QStringList());
    return GroupVariableList;
  });
}

TXMLBasketCommonUserBasket::TXMLBasketCommonUserBasket(const char* className)
    : TXMLModelPart(className, QStringLiteral("UserBasket")) {}
QString TXMLBasketCommonUserBasket::GetGed() { return QP_PART_OP("GetGed", ReadText("ProfilNum")); }

#undef QP_PART_OP

TXMLBasketCommon::TXMLBasketCommon() = default;
TXMLBasketCommon::~TXMLBasketCommon() = default;

void TXMLBasketCommon::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLBasketCommon", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // The path is empty because the basket's element is the root of this text.
    LoadModelParts(document, QString(),
                   {&Information, &Rights, &Notification, &BaseRoot, &Restrictions, &DragDrop,
                    &Docks, &Actions, &Documents, &Moving});
  });
}

void LoadBasketKind(const char* className, const QByteArray& text, const QString& element,
                    TXMLBasketCommon& common, std::initializer_list<TXMLModelPart*> ownParts) {
  WithPrefix(ModelPrefix(className, "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // When the element is not found, the common parts keep what they held, and the own parts are
    // still passed to LoadModelParts.
    if (document.GotoNode(element, true))
      common.LoadFromBuffer(document.GetCurrentNodeXMLWithHeader());
    LoadModelParts(document, element, ownParts);
  });
}
