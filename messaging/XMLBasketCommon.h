#pragma once
// The parts every basket kind shares, and TXMLBasketCommon, which holds ten of them.
//
// Each part is a document whose root is the part's element, read by leaf name from its
// root. The parts whose elements the program never reads are held and saved as loaded;
// their lists stay empty.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLModelPart.h"

class TXMLBasketCommonInformation : public TXMLModelPart {
public:
  TXMLBasketCommonInformation();
  QString GetDescription();
};

class TXMLBasketCommonRights : public TXMLModelPart {
public:
  explicit TXMLBasketCommonRights(const QString& rootName = QStringLiteral("Rights"));
  QStringList UserList;
  QStringList GroupList;
  QStringList DelegateUserList;
};

class TXMLBasketCommonMoving : public TXMLModelPart {
public:
  TXMLBasketCommonMoving();
  QStringList BasketList;
};

class TXMLBasketCommonRestrictions : public TXMLModelPart {
public:
  TXMLBasketCommonRestrictions();
};

class TXMLBasketCommonNotification : public TXMLModelPart {
public:
  TXMLBasketCommonNotification();
};

class TXMLBasketCommonBaseRoot : public TXMLModelPart {
public:
  TXMLBasketCommonBaseRoot();
  QString GetBaseRootName();
  QString GetPath();
  // An optional sign and decimal digits after trimming; 5 otherwise.
  int GetPriority();
};

class TXMLBasketCommonDragDrop : public TXMLModelPart {
public:
  TXMLBasketCommonDragDrop();
  QStringList BasketList;
};

class TXMLBasketCommonDocks : public TXMLModelPart {
public:
  TXMLBasketCommonDocks();
  QStringList DynamicDockList;
};

class TXMLBasketCommonActions : public TXMLModelPart {
public:
  TXMLBasketCommonActions();
  TStampList StampList;
};

class TXMLBasketCommonDocuments : public TXMLModelPart {
public:
  TXMLBasketCommonDocuments();
};

// The basket's declared index variables and the names of the groups of variables it uses.
class TXMLBasketCommonDeclaration : public TXMLModelPart {
public:
  explicit TXMLBasketCommonDeclaration(const QString& rootName = QStringLiteral("Declaration"),
                                       const char* className = "TXMLBasketCommonDeclaration");
  // A new list of the Variable children of VariableList, which replaces the part's own; a
  // list a caller still holds stays valid.
  std::shared_ptr<TVariableList> GetVariableList();
  // GroupVariableList read as comma text (into the part's own list, replacing it).
  const QStringList& GetGroupVariableList();

private:
  std::shared_ptr<TVariableList> VariableList;
  QStringList GroupVariableList;
};

class TXMLBasketCommonUserBasket : public TXMLModelPart {
public:
  explicit TXMLBasketCommonUserBasket(const char* className = "TXMLBasketCommonUserBasket");
  // ProfilNum: the name of the basket's scan-profile set.
  QString GetGed();
};

class TXMLBasketCommon {
public:
  TXMLBasketCommon();
  virtual ~TXMLBasketCommon();
  TXMLBasketCommon(const TXMLBasketCommon&) = delete;
  TXMLBasketCommon& operator=(const TXMLBasketCommon&) = delete;

  // The text's root is the kind's element itself.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommonInformation Information;
  TXMLBasketCommonRights Rights;
  TXMLBasketCommonMoving Moving;
  TXMLBasketCommonRestrictions Restrictions;
  TXMLBasketCommonNotification Notification;
  TXMLBasketCommonBaseRoot BaseRoot;
  TXMLBasketCommonDragDrop DragDrop;
  TXMLBasketCommonDocks Docks;
  TXMLBasketCommonActions Actions;
  TXMLBasketCommonDocuments Documents;
};

// Loading of a kind that owns a TXMLBasketCommon: the kind's element under the text's root
// goes to the common parts, then each own part is loaded from "<element>/<part>", in the
// order given. Failures read "[<className>.LoadFromBuffer]..message".
void LoadBasketKind(const char* className, const QByteArray& text, const QString& element,
                    TXMLBasketCommon& common, std::initializer_list<TXMLModelPart*> ownParts);
