/*
 * Loads a mail basket: LoadBasketKind fills Common from the BasketMail element, then the
 * Declaration, UserBasket and AfterRead parts, in that order.
 */
#include "messaging/XMLBasketMail.h"

#include "foundation/Exception.h"

TXMLBasketMailAfterRead::TXMLBasketMailAfterRead()
    : TXMLModelPart("TXMLBasketMailAfterRead", QStringLiteral("AfterRead")) {}

TXMLBasketMail::TXMLBasketMail() = default;
TXMLBasketMail::~TXMLBasketMail() = default;

void TXMLBasketMail::LoadFromBuffer(const QByteArray& text) {
  LoadBasketKind("TXMLBasketMail", text, QStringLiteral("BasketMail"), Common,
                 {&Declaration, &UserBasket, &AfterRead});
}
