#pragma once
// The system basket (element BasketSystem).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

class TXMLBasketSystem {
public:
  TXMLBasketSystem();
  ~TXMLBasketSystem();
  TXMLBasketSystem(const TXMLBasketSystem&) = delete;
  TXMLBasketSystem& operator=(const TXMLBasketSystem&) = delete;
  // The text's root holds BasketSystem: common parts, Declaration, UserBasket.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketCommonDeclaration Declaration;
  TXMLBasketCommonUserBasket UserBasket;
};
