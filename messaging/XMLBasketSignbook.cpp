/*
 * Loads a signbook basket: LoadBasketKind hands the BasketSignbook element to Common first, then
 * fills General and Declaration in the order listed.
 */
#include "messaging/XMLBasketSignbook.h"

#include "foundation/Exception.h"

TXMLBasketSignbookGeneral::TXMLBasketSignbookGeneral()
    : TXMLModelPart("TXMLBasketSignbookGeneral", QStringLiteral("General")) {}

TXMLBasketSignbook::TXMLBasketSignbook() = default;
TXMLBasketSignbook::~TXMLBasketSignbook() = default;

void TXMLBasketSignbook::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketSignbook", text, QStringLiteral("BasketSignbook"), Common, {&General, &Declaration});
}
