#pragma once
// The input basket (element BasketInput): the common parts are its own fields, loaded from
// under its element with the rest. Its Moving and Documents parts are never loaded.
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// A declaration with root CheckDocument: BlockDoc, RequiredComment, VariableList.
class TXMLBasketInputCheckDocument : public TXMLBasketCommonDeclaration {
public:
  TXMLBasketInputCheckDocument();
};

class TXMLBasketInput : public TXMLBasketCommon {
public:
  TXMLBasketInput();
  ~TXMLBasketInput() override;
  // The text's root holds BasketInput: UserBasket, CheckDocument, Information, Rights,
  // Notification, BaseRoot, Restrictions, DragDrop, Docks, Actions.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommonUserBasket UserBasket;
  TXMLBasketInputCheckDocument CheckDocument;
};
