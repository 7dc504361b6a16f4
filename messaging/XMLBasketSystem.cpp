/*
 * Loads a system basket: LoadBasketKind fills Common from the BasketSystem element, then
 * Declaration, then UserBasket.
 */
#include "messaging/XMLBasketSystem.h"

#include "foundation/Exception.h"

TXMLBasketSystem::TXMLBasketSystem() = default;
TXMLBasketSystem::~TXMLBasketSystem() = default;

void TXMLBasketSystem::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketSystem", text, QStringLiteral("BasketSystem"), Common,
                 {&Declaration, &UserBasket});
}
