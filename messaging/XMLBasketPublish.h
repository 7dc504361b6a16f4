#pragma once
// The publish basket (element BasketPublish).
#include <QByteArray>
#include <memory>

#include "messaging/XMLBasketCommon.h"

// ScenarioName, ParameterList, BlockDoc, RequiredComment.
class TXMLBasketPublishScenario : public TXMLModelPart {
public:
  TXMLBasketPublishScenario();
  // A new list of the Parameter children of ParameterList, which replaces the part's own; a
  // list a caller still holds stays valid.
  std::shared_ptr<TParameterList> GetParameterList();

private:
  std::shared_ptr<TParameterList> ParameterList;
};

class TXMLBasketPublish {
public:
  TXMLBasketPublish();
  ~TXMLBasketPublish();
  TXMLBasketPublish(const TXMLBasketPublish&) = delete;
  TXMLBasketPublish& operator=(const TXMLBasketPublish&) = delete;
  // The text's root holds BasketPublish: common parts, UserBasket, Scenario.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketCommon Common;
  TXMLBasketCommonUserBasket UserBasket;
  TXMLBasketPublishScenario Scenario;
};
