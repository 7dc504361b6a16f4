#pragma once
// The collect basket (element BasketCollect).
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// A UserBasket that the server extends with PatchSeparator, ReadBarcode, KeepStampSeparator.
class TXMLBasketCollectUserBasket : public TXMLBasketCommonUserBasket {
public:
  TXMLBasketCollectUserBasket();
};

// UseScenario, ScenarioName, ParameterList: held, not read.
class TXMLBasketCollectScenario : public TXMLModelPart {
public:
  TXMLBasketCollectScenario();
  TParameterList ParameterList;
};

class TXMLBasketCollectPreProcess : public TXMLModelPart {
public:
  TXMLBasketCollectPreProcess();
  // True for "1", "yes", "oui", "true" after trimming, in any case.
  bool GetUsePreProcess();
  TParameterList ParameterList;
};

class TXMLBasketCollectDeclaration : public TXMLBasketCommonDeclaration {
public:
  TXMLBasketCollectDeclaration();
};

class TXMLBasketCollect {
public:
  TXMLBasketCollect();
  ~TXMLBasketCollect();
  TXMLBasketCollect(const TXMLBasketCollect&) = delete;
  TXMLBasketCollect& operator=(const TXMLBasketCollect&) = delete;
  // The text's root holds BasketCollect: common parts, UserBasket, PreProcess, Scenario,
  // Declaration.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketCollectUserBasket UserBasket;
  TXMLBasketCollectScenario Scenario;
  TXMLBasketCollectPreProcess PreProcess;
  TXMLBasketCollectDeclaration Declaration;
};
