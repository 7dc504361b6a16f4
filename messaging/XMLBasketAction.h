#pragma once
// The action basket (element BasketAction).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// The basket's buttons (ButtonList): held, not read; the list stays empty.
class TXMLBasketActionGeneral : public TXMLModelPart {
public:
  TXMLBasketActionGeneral();
  TButtonList ButtonList;
};

class TXMLBasketAction {
public:
  TXMLBasketAction();
  ~TXMLBasketAction();
  TXMLBasketAction(const TXMLBasketAction&) = delete;
  TXMLBasketAction& operator=(const TXMLBasketAction&) = delete;
  // The text's root holds BasketAction: common parts, General, Declaration.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketActionGeneral General;
  TXMLBasketCommonDeclaration Declaration;
};
