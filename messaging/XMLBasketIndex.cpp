/*
 * Loads an index basket: LoadBasketKind hands the BasketIndex element to Common first, then fills
 * General and Declaration in the order listed.
 */
#include "messaging/XMLBasketIndex.h"

#include "foundation/Exception.h"

TXMLBasketIndexGeneral::TXMLBasketIndexGeneral()
    : TXMLModelPart("TXMLBasketIndexGeneral", QStringLiteral("General")) {}

TXMLBasketIndex::TXMLBasketIndex() = default;
TXMLBasketIndex::~TXMLBasketIndex() = default;

void TXMLBasketIndex::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketIndex", text, QStringLiteral("BasketIndex"), Common, {&General, &Declaration});
}
