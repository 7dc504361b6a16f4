/*
 * Feeds small ConfigServer documents to TXMLConfig and checks which parts each basket kind fills.
 * The TBasketType given at construction decides which basket member exists; LoadFromBuffer then
 * passes the text down to that basket and its parts, and the getters or RootXML show what arrived.
 * Texts for whole baskets share one constant with the common parts, so an edit there shifts
 * expectations in several tests. Two tests also load single parts on their own, to pin how a
 * priority is parsed and how a failure is worded.
 */
#include "messaging/XMLConfig.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/Exception.h"
#include "tests/FailureOf.h"

namespace {

// The element becomes a direct child of ConfigServer. It is pasted in as it stands, so it must be
// well-formed by itself.
QByteArray Wrapped(const QByteArray& element) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer>" + element + "</ConfigServer>";
}

// A run of sibling elements without a root, usable only inside a basket element. Its values differ
// from what an unloaded part gives, for instance priority 1 against the fallback of 5, so a loaded
// part can be told from an untouched one.
const QByteArray kCommon =
    "<Information><Name>N</Name><Description>Desc</Description></Information>"
    "<Rights><UserList>a,b</UserList></Rights><Moving><BasketList>x</BasketList></Moving>"
    "<Restrictions><Pdf>true</Pdf></Restrictions><Notification><SendEmail>false</SendEmail></Notification>"
    "<BaseRoot><Name>Finance</Name><Priority>1</Priority><Path>finance/in</Path></BaseRoot>"
    "<DragDrop><BasketList/></DragDrop><Docks><PdfView>true</PdfView></Docks>"
    "<Actions><Comment>c</Comment></Actions><Documents><MaxDocumentsInBasket>9</MaxDocumentsInBasket></Documents>";

TEST(XMLConfig, EachKindTakesItsElementAndOnlyItsOwn) {
  const QByteArray collect = Wrapped(
      "<BasketCollect>" + kCommon +
      "<UserBasket><ProfilNum>Default</ProfilNum><ReadBarcode>true</ReadBarcode></UserBasket>"
      "<PreProcess><UsePreProcess>Oui</UsePreProcess></PreProcess><Scenario><UseScenario>0</UseScenario></Scenario>"
      "<Declaration><VariableList><Variable><Name>Supplier</Name></Variable></VariableList>"
      "<GroupVariableList>G1,\"G 2\",G3</GroupVariableList></Declaration></BasketCollect>");
  TXMLConfig config(TBasketType::Collect);
  // Fatal on failure, because the reference taken below would otherwise dereference null.
  ASSERT_NE(config.Collect, nullptr);
  EXPECT_EQ(config.Mail, nullptr);
  config.LoadFromBuffer(collect);
  TXMLBasketCollect& basket = *config.Collect;
  EXPECT_EQ(basket.Common.Information.GetDescription(), "Desc");
  EXPECT_EQ(basket.Common.BaseRoot.GetBaseRootName(), "Finance");
  EXPECT_EQ(basket.Common.BaseRoot.GetPath(), "finance/in");
  EXPECT_EQ(basket.Common.BaseRoot.GetPriority(), 1);
  // RootXML gives the part's element with its own tags and without the XML declaration, so this
  // comparison covers the whole subtree that was carried over.
  EXPECT_EQ(basket.Common.Documents.RootXML(), "<Documents><MaxDocumentsInBasket>9</MaxDocumentsInBasket></Documents>");
  EXPECT_EQ(basket.Common.Moving.RootXML(), "<Moving><BasketList>x</BasketList></Moving>");
  EXPECT_EQ(basket.UserBasket.GetGed(), "Default");
  // The text is "Oui", so the flag accepts a French yes with a capital and not just true.
  EXPECT_TRUE(basket.PreProcess.GetUsePreProcess());
  EXPECT_EQ(basket.Scenario.RootXML(), "<Scenario><UseScenario>0</UseScenario></Scenario>");
  // Items are split at commas, and quotes may enclose an item with a blank: G1,"G 2",G3 gives
  // three entries, the second without its quotes.
  EXPECT_EQ(basket.Declaration.GetGroupVariableList(), QStringList({"G1", "G 2", "G3"}));

  // A second call gives a new list; the first stays valid for whoever holds it.
  auto first = basket.Declaration.GetVariableList();
  auto second = basket.Declaration.GetVariableList();
  EXPECT_NE(first, second);
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->GetItem(0).GetName(), "Supplier");

  // The kind and the element disagree: nothing under BasketCollect, parts stay empty.
  TXMLConfig mismatched(TBasketType::Collect);
  mismatched.LoadFromBuffer(Wrapped("<BasketMail>" + kCommon + "<UserBasket><ProfilNum>P</ProfilNum></UserBasket></BasketMail>"));
  // A part that was never loaded still has a root, so it serialises as an empty element and not as
  // empty text.
  EXPECT_EQ(mismatched.Collect->Common.Information.RootXML(), "<Information/>");
  EXPECT_EQ(mismatched.Collect->UserBasket.GetGed(), "");
  EXPECT_FALSE(mismatched.Collect->PreProcess.GetUsePreProcess());
  EXPECT_EQ(mismatched.Collect->Declaration.GetVariableList()->Count(), 0);
  EXPECT_TRUE(mismatched.Collect->Declaration.GetGroupVariableList().isEmpty());

  // No basket kind: nothing created, the text ignored (even when it is not XML).
  TXMLConfig none(TBasketType::Unknown);
  // Parsing this text would throw and end the test, so getting past this line already shows that
  // it was not parsed.
  none.LoadFromBuffer("not xml");
  EXPECT_EQ(none.Collect, nullptr);
  EXPECT_EQ(none.System, nullptr);
}

TEST(XMLConfig, PrioritiesFromTheirText) {
  // 5 is the fallback whenever the text is not a usable integer: absent, empty, a word, 7.5, or
  // 99999999999, which does not fit a 32-bit int. Surrounding blanks and a leading plus are
  // accepted, so " -3 " gives -3 and "+7" gives 7. Zero counts as a real value and is not replaced
  // by 5.
  const struct {
    const char* element;
    int priority;
  } cases[] = {{"", 5}, {"<Priority></Priority>", 5}, {"<Priority>high</Priority>", 5},
               {"<Priority>0</Priority>", 0}, {"<Priority> -3 </Priority>", -3},
               {"<Priority>+7</Priority>", 7}, {"<Priority>7.5</Priority>", 5},
               {"<Priority>99999999999</Priority>", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    // A new part for each row, so a priority read earlier cannot carry over into a row that
    // expects the fallback.
    TXMLBasketCommonBaseRoot root;
    root.LoadFromBuffer(QByteArray("<BaseRoot>") + c.element + "</BaseRoot>");
    EXPECT_EQ(root.GetPriority(), c.priority);
  }
}

TEST(XMLConfig, KindsLoadTheirOwnPartsInTheirOrder) {
  TXMLConfig mail(TBasketType::Mail);
  // Declaration stands before UserBasket here, the reverse of the collect text above, and both
  // parts must still load.
  mail.LoadFromBuffer(Wrapped("<BasketMail>" + kCommon +
                              "<Declaration><GroupVariableList>Mail</GroupVariableList></Declaration>"
                              "<UserBasket><ProfilNum>Letters</ProfilNum></UserBasket></BasketMail>"));
  EXPECT_EQ(mail.Mail->UserBasket.GetGed(), "Letters");  // without AfterRead
  EXPECT_EQ(mail.Mail->Declaration.GetGroupVariableList(), QStringList({"Mail"}));
  EXPECT_EQ(mail.Mail->AfterRead.RootXML(), "<AfterRead/>");

  TXMLConfig publish(TBasketType::Publish);
  publish.LoadFromBuffer(Wrapped("<BasketPublish>" + kCommon +
                                 "<Scenario><ParameterList><Parameter><Name>P1</Name><Value>v</Value></Parameter>"
                                 "<Parameter><Name>P2</Name></Parameter></ParameterList></Scenario></BasketPublish>"));
  auto parameters = publish.Publish->Scenario.GetParameterList();
  ASSERT_EQ(parameters->Count(), 2);
  EXPECT_EQ(parameters->GetItem(0).GetValue(), "v");
  // The earlier list is still held in parameters, so the new one cannot land at the same address
  // and the pointers must differ.
  EXPECT_NE(publish.Publish->Scenario.GetParameterList(), parameters);

  // Input and output hold the common parts themselves; some are never loaded.
  TXMLConfig input(TBasketType::Input);
  input.LoadFromBuffer(Wrapped("<BasketInput>" + kCommon +
                               "<UserBasket><ProfilNum>In</ProfilNum></UserBasket>"
                               "<CheckDocument><VariableList><Variable><Name>V</Name></Variable></VariableList>"
                               "</CheckDocument></BasketInput>"));
  EXPECT_EQ(input.Input->Information.GetDescription(), "Desc");
  EXPECT_EQ(input.Input->BaseRoot.GetPriority(), 1);
  EXPECT_EQ(input.Input->UserBasket.GetGed(), "In");
  EXPECT_EQ(input.Input->CheckDocument.GetVariableList()->Count(), 1);
  // The text does contain Moving and Documents with content, so empty roots here mean that this
  // kind passes over them.
  EXPECT_EQ(input.Input->Moving.RootXML(), "<Moving/>");
  EXPECT_EQ(input.Input->Documents.RootXML(), "<Documents/>");

  TXMLConfig output(TBasketType::Output);
  output.LoadFromBuffer(Wrapped("<BasketOutput>" + kCommon +
                                "<CheckDocument><BlockDoc>1</BlockDoc></CheckDocument></BasketOutput>"));
  EXPECT_EQ(output.Output->Moving.RootXML(), "<Moving><BasketList>x</BasketList></Moving>");
  // The text says priority 1, so 5 shows that BaseRoot was not loaded. Output takes Moving and
  // leaves BaseRoot alone, the reverse of input.
  EXPECT_EQ(output.Output->BaseRoot.GetPriority(), 5);
  EXPECT_EQ(output.Output->Restrictions.RootXML(), "<Restrictions/>");
  EXPECT_EQ(output.Output->CheckDocument.RootXML(), "<CheckDocument><BlockDoc>1</BlockDoc></CheckDocument>");

  // The basket members differ in type from kind to kind, so each row carries two accessors that
  // return a shared base by reference: one for the common parts, one for a part the kind holds
  // beside them. The lambdas need their explicit reference return types; without them they would
  // return copies, which cannot bind to the non-const references in the table.
  const struct {
    TBasketType type;
    const char* element;
    std::function<TXMLBasketCommon&(TXMLConfig&)> common;
    std::function<TXMLModelPart&(TXMLConfig&)> own;
  } kinds[] = {
      {TBasketType::Signbook, "BasketSignbook", [](TXMLConfig& c) -> TXMLBasketCommon& { return c.Signbook->Common; },
       [](TXMLConfig& c) -> TXMLModelPart& { return c.Signbook->General; }},
      {TBasketType::Index, "BasketIndex", [](TXMLConfig& c) -> TXMLBasketCommon& { return c.Index->Common; },
       [](TXMLConfig& c) -> TXMLModelPart& { return c.Index->General; }},
      {TBasketType::Action, "BasketAction", [](TXMLConfig& c) -> TXMLBasketCommon& { return c.Action->Common; },
       [](TXMLConfig& c) -> TXMLModelPart& { return c.Action->General; }},
      {TBasketType::System, "BasketSystem", [](TXMLConfig& c) -> TXMLBasketCommon& { return c.System->Common; },
       [](TXMLConfig& c) -> TXMLModelPart& { return c.System->Declaration; }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.element);
    TXMLConfig config(k.type);
    // General and Declaration are both present for each kind, and the row's accessor picks which
    // one is compared: General for the first three rows, Declaration for System.
    config.LoadFromBuffer(Wrapped(QByteArray("<") + k.element + ">" + kCommon +
                                  "<General><X>1</X></General><Declaration><X>1</X></Declaration></" +
                                  k.element + ">"));
    EXPECT_EQ(k.common(config).Information.GetDescription(), "Desc");
    // The expected text takes its tag from the part's own RootName, so one comparison serves both
    // elements. A part named General must give <General><X>1</X></General>.
    EXPECT_EQ(k.own(config).RootXML(), "<" + k.own(config).RootName().toUtf8() + "><X>1</X></" +
                                           k.own(config).RootName().toUtf8() + ">");
  }
}

TEST(XMLConfig, FailuresNameTheChain) {
  TXMLConfig config(TBasketType::Collect);
  // The text breaks off with two elements open. Each level that passes the failure on puts its own
  // name in front, so the outermost call comes first. Only the start is compared, which leaves the
  // wording of the parse error open.
  EXPECT_TRUE(FailureOf([&] { config.LoadFromBuffer("<ConfigServer><BasketCollect>"); })
                  .startsWith("[TXMLConfig.LoadFromBuffer]..[TXMLBasketCollect.LoadFromBuffer].."));
  // An element holding markup where text is read fails in the getter, with its name.
  TXMLBasketCommonUserBasket userBasket;
  // Well-formed markup, so the load has to succeed; it stands outside FailureOf, where an
  // exception would end the test.
  userBasket.LoadFromBuffer("<UserBasket><ProfilNum><b>x</b></ProfilNum></UserBasket>");
  EXPECT_TRUE(FailureOf([&] { userBasket.GetGed(); }).startsWith("[TXMLBasketCommonUserBasket.GetGed].."));
}

}  // namespace
