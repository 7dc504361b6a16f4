/*
 * Fills an output basket from a single document, passing its own CheckDocument and seven inherited
 * common parts to one load.
 */
#include "messaging/XMLBasketOutput.h"

#include "foundation/Exception.h"

TXMLBasketOutputCheckDocument::TXMLBasketOutputCheckDocument()
    : TXMLModelPart("TXMLBasketOutputCheckDocument", QStringLiteral("CheckDocument")) {}

TXMLBasketOutput::TXMLBasketOutput() = default;
TXMLBasketOutput::~TXMLBasketOutput() = default;

void TXMLBasketOutput::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLBasketOutput", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // A common part missing from this list keeps its constructed state, because nothing else here
    // loads it.
    LoadModelParts(document, QStringLiteral("BasketOutput"),
                   {&CheckDocument, &Information, &Rights, &Notification, &DragDrop, &Docks,
                    &Actions, &Moving});
  });
}
