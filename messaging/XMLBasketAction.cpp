/*
 * Loads an action basket through LoadBasketKind, which fills the common parts from the
 * BasketAction element, then General and Declaration from the whole document.
 */
#include "messaging/XMLBasketAction.h"

#include "foundation/Exception.h"

TXMLBasketActionGeneral::TXMLBasketActionGeneral()
    : TXMLModelPart("TXMLBasketActionGeneral", QStringLiteral("General")) {}

TXMLBasketAction::TXMLBasketAction() = default;
TXMLBasketAction::~TXMLBasketAction() = default;

void TXMLBasketAction::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketAction", text, QStringLiteral("BasketAction"), Common, {&General, &Declaration});
}
