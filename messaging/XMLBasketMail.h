#pragma once
// The mail basket (element BasketMail).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// BasketRead, BasketCopyInfo, BasketValidate, BasketTreat, BasketAnswer: held, not read.
class TXMLBasketMailAfterRead : public TXMLModelPart {
public:
  TXMLBasketMailAfterRead();
};

class TXMLBasketMail {
public:
  TXMLBasketMail();
  ~TXMLBasketMail();
  TXMLBasketMail(const TXMLBasketMail&) = delete;
  TXMLBasketMail& operator=(const TXMLBasketMail&) = delete;
  // The text's root holds BasketMail: common parts, Declaration, UserBasket, AfterRead.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketCommonDeclaration Declaration;
  TXMLBasketCommonUserBasket UserBasket;
  TXMLBasketMailAfterRead AfterRead;
};
