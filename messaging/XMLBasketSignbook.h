#pragma once
// The signbook basket (element BasketSignbook).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// The accept and refuse buttons' labels, pictures, descriptions and rules: held, not read.
class TXMLBasketSignbookGeneral : public TXMLModelPart {
public:
  TXMLBasketSignbookGeneral();
};

class TXMLBasketSignbook {
public:
  TXMLBasketSignbook();
  ~TXMLBasketSignbook();
  TXMLBasketSignbook(const TXMLBasketSignbook&) = delete;
  TXMLBasketSignbook& operator=(const TXMLBasketSignbook&) = delete;
  // The text's root holds BasketSignbook: common parts, General, Declaration.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketSignbookGeneral General;
  TXMLBasketCommonDeclaration Declaration;
};
