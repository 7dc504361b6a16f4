/*
 * Picks the basket object for a configuration type and forwards the configuration text to it. The
 * constructor creates at most one member, and LoadFromBuffer then finds it by testing the
 * pointers. The kind is therefore fixed at construction: changing Type later does not change which
 * object is loaded.
 */
#include "messaging/XMLConfig.h"

#include "foundation/Exception.h"

TXMLConfig::TXMLConfig(TBasketType basketType) : Type(basketType) {
  WithPrefix(ModelPrefix("TXMLConfig", "Create"), [&] {
    switch (Type) {
      case TBasketType::Mail: Mail = std::make_unique<TXMLBasketMail>(); break;
      case TBasketType::Collect: Collect = std::make_unique<TXMLBasketCollect>(); break;
      case TBasketType::Publish: Publish = std::make_unique<TXMLBasketPublish>(); break;
      case TBasketType::Signbook: Signbook = std::make_unique<TXMLBasketSignbook>(); break;
      case TBasketType::Index: Index = std::make_unique<TXMLBasketIndex>(); break;
      case TBasketType::Action: Action = std::make_unique<TXMLBasketAction>(); break;
      case TBasketType::Input: Input = std::make_unique<TXMLBasketInput>(); break;
      case TBasketType::Output: Output = std::make_unique<TXMLBasketOutput>(); break;
      case TBasketType::System: System = std::make_unique<TXMLBasketSystem>(); break;
      // With no member created, a later LoadFromBuffer passes every test below and returns without
      // reading the text.
      default: break;
    }
  });
}

TXMLConfig::~TXMLConfig() = default;

void TXMLConfig::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLConfig", "LoadFromBuffer"), [&] {
    // A new kind needs a line here as well as a case in the constructor.
    if (Mail) Mail->LoadFromBuffer(text);
    if (System) System->LoadFromBuffer(text);
    if (Collect) Collect->LoadFromBuffer(text);
    if (Publish) Publish->LoadFromBuffer(text);
    if (Signbook) Signbook->LoadFromBuffer(text);
    if (Action) Action->LoadFromBuffer(text);
    if (Index) Index->LoadFromBuffer(text);
    if (Input) Input->LoadFromBuffer(text);
    if (Output) Output->LoadFromBuffer(text);
  });
}
