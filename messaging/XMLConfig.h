#pragma once
// The configuration of one basket: the object of the basket's kind, which splits the
// kind's element into its part documents.
//
// It takes the configuration server's TBasketType (0 Mail ... 8 System), never the start
// mode's basket kind; the basket start-up maps between the two.
#include <QByteArray>
#include <memory>

#include "messaging/XMLBasketAction.h"
#include "messaging/XMLBasketCollect.h"
#include "messaging/XMLBasketIndex.h"
#include "messaging/XMLBasketInput.h"
#include "messaging/XMLBasketMail.h"
#include "messaging/XMLBasketOutput.h"
#include "messaging/XMLBasketPublish.h"
#include "messaging/XMLBasketSignbook.h"
#include "messaging/XMLBasketSystem.h"
#include "messaging/XMLConfigServerCommon.h"

class TXMLConfig {
public:
  // Creates the member of that kind; any other value creates nothing.
  explicit TXMLConfig(TBasketType basketType);
  ~TXMLConfig();
  TXMLConfig(const TXMLConfig&) = delete;
  TXMLConfig& operator=(const TXMLConfig&) = delete;

  // Hands the text (a document whose root holds the kind's element) to the member; does
  // nothing without one.
  void LoadFromBuffer(const QByteArray& text);

  TBasketType Type;
  // Only the member of Type exists.
  std::unique_ptr<TXMLBasketMail> Mail;
  std::unique_ptr<TXMLBasketSystem> System;
  std::unique_ptr<TXMLBasketCollect> Collect;
  std::unique_ptr<TXMLBasketPublish> Publish;
  std::unique_ptr<TXMLBasketSignbook> Signbook;
  std::unique_ptr<TXMLBasketAction> Action;
  std::unique_ptr<TXMLBasketIndex> Index;
  std::unique_ptr<TXMLBasketInput> Input;
  std::unique_ptr<TXMLBasketOutput> Output;
};
