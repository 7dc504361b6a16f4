/*
 * Loads a publish basket through LoadBasketKind and reads the scenario's parameters on request.
 */
#include "messaging/XMLBasketPublish.h"

#include "foundation/Exception.h"

TXMLBasketPublishScenario::TXMLBasketPublishScenario()
    : TXMLModelPart("TXMLBasketPublishScenario", QStringLiteral("Scenario")) {}

std::shared_ptr<TParameterList> TXMLBasketPublishScenario::GetParameterList() {
  return WithPrefix(Prefix("GetParameterList"), [&] {
    // The list is rebuilt from the part's document on each call, so changes made to an earlier
    // list do not show in the new one.
    ParameterList = GetCommonParameterList(QStringLiteral("ParameterList"), *this);
    return ParameterList;
  });
}

TXMLBasketPublish::TXMLBasketPublish() = default;
TXMLBasketPublish::~TXMLBasketPublish() = default;

void TXMLBasketPublish::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketPublish", text, QStringLiteral("BasketPublish"), Common,
                 {&UserBasket, &Scenario});
}
