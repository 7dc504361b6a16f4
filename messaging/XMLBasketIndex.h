#pragma once
// The index basket (element BasketIndex).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// The validate and cancel buttons' labels, pictures, descriptions and rules, and the
// template flags: held, not read.
class TXMLBasketIndexGeneral : public TXMLModelPart {
public:
  TXMLBasketIndexGeneral();
};

class TXMLBasketIndex {
public:
  TXMLBasketIndex();
  ~TXMLBasketIndex();
  TXMLBasketIndex(const TXMLBasketIndex&) = delete;
  TXMLBasketIndex& operator=(const TXMLBasketIndex&) = delete;
  // The text's root holds BasketIndex: common parts, General, Declaration.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketIndexGeneral General;
  TXMLBasketCommonDeclaration Declaration;
};
