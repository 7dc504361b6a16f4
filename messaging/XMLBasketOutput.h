#pragma once
// The output basket (element BasketOutput): the common parts are its own fields, loaded
// from under its element with the rest. Its BaseRoot, Restrictions and Documents parts are
// never loaded.
#include <QByteArray>

#include "messaging/XMLBasketCommon.h"

// BlockDoc, RequiredComment: held, not read.
class TXMLBasketOutputCheckDocument : public TXMLModelPart {
public:
  TXMLBasketOutputCheckDocument();
};

class TXMLBasketOutput : public TXMLBasketCommon {
public:
  TXMLBasketOutput();
  ~TXMLBasketOutput() override;
  // The text's root holds BasketOutput: CheckDocument, Information, Rights, Notification,
  // DragDrop, Docks, Actions, Moving.
  void LoadFromBuffer(const QByteArray& text);

  TXMLBasketOutputCheckDocument CheckDocument;
};
