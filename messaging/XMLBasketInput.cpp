/*
 * Fills an input basket from a single document, passing its own two parts and the inherited common
 * ones to one load.
 */
#include "messaging/XMLBasketInput.h"

#include "foundation/Exception.h"

TXMLBasketInputCheckDocument::TXMLBasketInputCheckDocument()
    : TXMLBasketCommonDeclaration(QStringLiteral("CheckDocument"), "TXMLBasketInputCheckDocument") {}

TXMLBasketInput::TXMLBasketInput() = default;
TXMLBasketInput::~TXMLBasketInput() = default;

void TXMLBasketInput::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLBasketInput", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // The common parts are inherited fields here, not a separate Common object, so each has to be
    // listed.
    LoadModelParts(document, QStringLiteral("BasketInput"),
                   {&UserBasket, &CheckDocument, &Information, &Rights, &Notification, &BaseRoot,
                    &Restrictions, &DragDrop, &Docks, &Actions});
  });
}
