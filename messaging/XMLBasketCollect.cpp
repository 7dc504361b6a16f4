/*
 * Ties the parts of a collect basket to their element names and loads them through LoadBasketKind;
 * the one value read by this code itself is UsePreProcess.
 */
#include "messaging/XMLBasketCollect.h"

#include "foundation/Exception.h"

TXMLBasketCollectUserBasket::TXMLBasketCollectUserBasket()
    : TXMLBasketCommonUserBasket("TXMLBasketCollectUserBasket") {}
TXMLBasketCollectScenario::TXMLBasketCollectScenario()
    : TXMLModelPart("TXMLBasketCollectScenario", QStringLiteral("Scenario")) {}
TXMLBasketCollectPreProcess::TXMLBasketCollectPreProcess()
    : TXMLModelPart("TXMLBasketCollectPreProcess", QStringLiteral("PreProcess")) {}
bool TXMLBasketCollectPreProcess::GetUsePreProcess() {
  return WithPrefix(Prefix("GetUsePreProcess"), [&] { return ReadBool("UsePreProcess"); });
}
TXMLBasketCollectDeclaration::TXMLBasketCollectDeclaration()
    : TXMLBasketCommonDeclaration(QStringLiteral("Declaration"), "TXMLBasketCollectDeclaration") {}

TXMLBasketCollect::TXMLBasketCollect() = default;
TXMLBasketCollect::~TXMLBasketCollect() = default;

void TXMLBasketCollect::LoadFromBuffer(const QByteArray& text) {
  // Common is passed apart because it is loaded from the element's own XML, while the four listed
  // parts are filled in place from the whole document.
  LoadBasketKind("TXMLBasketCollect", text, QStringLiteral("BasketCollect"), Common,
                 {&UserBasket, &PreProcess, &Scenario, &Declaration});
}
