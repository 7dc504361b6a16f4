/*
 * Pins how the variables of named groups are merged into a basket's variable list or into a
 * parameter list. Groups carry their variables when SetWithVariableList(true) precedes the load;
 * UpdateVariableList then looks up the given names and puts what the target lacks in front of its
 * own entries. The later tests cover the lists and values underneath: appending loads, index
 * checks, boolean texts, lookup of absent elements, and the class and method named at the start of
 * a failure.
 */
#include "messaging/XMLGroupVariable.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/Exception.h"
#include "tests/FailureOf.h"

namespace {

// The arguments are pasted in as markup without escaping, so an ampersand must be passed as an
// entity, and extra can hold whole elements that follow Label.
QByteArray Variable(const char* name, const char* label = "", const char* extra = "") {
  return QByteArray("<Variable><Name>") + name + "</Name><Label>" + label + "</Label>" + extra +
         "</Variable>";
}

QByteArray Group(const char* name, const QByteArray& variables) {
  return QByteArray("<GroupVariable><Information><Name>") + name +
         "</Name><Description>d</Description></Information><VariableList>" + variables +
         "</VariableList></GroupVariable>";
}

QByteArray Groups(const QByteArray& groups) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><GroupVariableList>" + groups +
         "</GroupVariableList></ConfigServer>";
}

QStringList Names(TVariableList& list) {
  QStringList names;
  for (int i = 0; i < list.Count(); ++i) names << list.GetItem(i).GetName();
  return names;
}

// Builds the list a basket would declare for itself. The caller keeps ownership and lends the raw
// pointer to UpdateVariableList, which changes the list in place.
std::unique_ptr<TVariableList> Declared(const QByteArray& variables) {
  auto list = std::make_unique<TVariableList>();
  list->LoadFromBuffer("<VariableList>" + variables + "</VariableList>");
  return list;
}

TEST(XMLGroupVariable, GroupsMergeInFrontAndTheLastNamedGroupWins) {
  TGroupVariableList groups;
  groups.SetWithVariableList(true);
  // G2 and g2 differ only in case, which the lookup ignores, so the first of them answers and Z
  // stays out. Other is not among the requested names, so Y stays out as well.
  groups.LoadFromBuffer(Groups(Group("G1", Variable("A", "a1") + Variable("B", "from G1")) +
                               Group("G2", Variable("B", "from G2") + Variable("C", "c2")) +
                               Group("g2", Variable("Z", "second g2, never used")) +
                               Group("Other", Variable("Y"))));
  ASSERT_EQ(groups.Count(), 4);
  EXPECT_EQ(groups.GetItem(1).Information.GetName(), "G2");

  auto basket = Declared(Variable("D", "own"));
  // No loaded group is called Missing; such a name is passed over without a failure.
  const QStringList names{"G1", "Missing", "G2"};
  UpdateVariableList(groups, &names, basket.get(), nullptr, false);
  // The result is as if the names were worked through from last to first: G2 puts B and C ahead of
  // D, then G1 adds only A, because B is already there.
  EXPECT_EQ(Names(*basket), QStringList({"A", "B", "C", "D"}));
  EXPECT_EQ(basket->GetItem(1).GetLabel_(), "from G2");
  // Merging again adds nothing: every name is there.
  UpdateVariableList(groups, &names, basket.get(), nullptr, true);
  EXPECT_EQ(basket->Count(), 4);

  // The copy is its own document: the group keeps its variable.
  basket->GetItem(0).LoadFromBuffer(Variable("changed"));
  // The basket's first entry was just reloaded under another name. A merge that shared the
  // variable instead of copying it would show "changed" here.
  EXPECT_EQ(groups.GetItem(0).VariableList->GetItem(0).GetName(), "A");
}

TEST(XMLGroupVariable, SeparationLinesAndDeclaredNames) {
  TGroupVariableList groups;
  groups.SetWithVariableList(true);
  // The parser turns the entity into a plain ampersand, so the name compared later is
  // &SeparationLine.
  groups.LoadFromBuffer(Groups(Group("G", Variable("&amp;SeparationLine") + Variable("CLIENT", "group's"))));
  const QStringList names{"g"};

  auto basket = Declared(Variable("client", "own"));
  UpdateVariableList(groups, &names, basket.get(), nullptr, false);
  UpdateVariableList(groups, &names, basket.get(), nullptr, false);
  // With false as the last argument, a separation line is added on each merge even if one is
  // present, so two calls give two. CLIENT is not added, since names are compared without regard
  // to case and the basket's own client stays.
  EXPECT_EQ(Names(*basket), QStringList({"&SeparationLine", "&SeparationLine", "client"}));
  // With true, a separation line already in the list counts as present, so this third merge leaves
  // the count at 3.
  UpdateVariableList(groups, &names, basket.get(), nullptr, true);
  EXPECT_EQ(basket->Count(), 3);

  // Nothing to do without names, or without variables and parameters.
  UpdateVariableList(groups, nullptr, basket.get(), nullptr, false);
  UpdateVariableList(groups, &names, nullptr, nullptr, false);
  EXPECT_EQ(basket->Count(), 3);
}

TEST(XMLGroupVariable, IntoParametersTheVariablesBecomeParameters) {
  TGroupVariableList groups;
  groups.SetWithVariableList(true);
  groups.LoadFromBuffer(Groups(Group(
      "G", Variable("Amount", "", "<Type>Money</Type><DefaultValue>0,00</DefaultValue>"
                                  "<Required>oui</Required><System>0</System>"))));
  TParameterList parameters;
  auto own = std::make_unique<TXMLParameter>();
  own->SetName("Scenario");
  // The list takes over the parameter, so own must not be used after this line.
  parameters.Add(std::move(own));
  const QStringList names{"G"};
  UpdateVariableList(groups, &names, nullptr, &parameters, false);
  ASSERT_EQ(parameters.Count(), 2);
  TXMLParameter& made = parameters.GetItem(0);
  // DefaultValue becomes Value and Type becomes Editor, while Label has no counterpart. The
  // booleans are rewritten on the way, oui as true and 0 as false, but the amount 0,00 keeps its
  // comma. Values that are set end up in CDATA sections, unlike the plain text of the loaded
  // variable.
  EXPECT_EQ(made.RootXML(),
            "<Parameter><Name><![CDATA[Amount]]></Name><Value><![CDATA[0,00]]></Value>"
            "<Required><![CDATA[true]]></Required><System><![CDATA[false]]></System>"
            "<Editor><![CDATA[Money]]></Editor></Parameter>");
  EXPECT_EQ(parameters.GetItem(1).GetName(), "Scenario");
}

TEST(XMLGroupVariable, LoadingAppendsAndGroupsWithoutListsGiveNothing) {
  const QByteArray text = Groups(Group("G", Variable("A")));
  TGroupVariableList plain;
  plain.LoadFromBuffer(text);
  plain.LoadFromBuffer(text);
  ASSERT_EQ(plain.Count(), 2);
  EXPECT_EQ(plain.GetItem(1).Information.GetName(), "G");
  // SetWithVariableList was not called, so the pointer is null although the text holds a variable.
  // The merge below finds the group and has to cope with that null.
  EXPECT_EQ(plain.GetItem(0).VariableList, nullptr);
  auto basket = Declared(Variable("D"));
  const QStringList names{"G"};
  UpdateVariableList(plain, &names, basket.get(), nullptr, false);
  EXPECT_EQ(Names(*basket), QStringList({"D"}));

  plain.LoadFromBuffer("<ConfigServer/>");  // no GroupVariableList: nothing added
  EXPECT_EQ(plain.Count(), 2);
}

TEST(XMLGroupVariable, ListsAndFailuresReadAsTheModelsWriteThem) {
  TVariableList list;
  // The foreign element between the variables is skipped and takes no index, so B is item 1.
  list.LoadFromBuffer("<VariableList>" + Variable("A") + "<Other/>" + Variable("B") + "</VariableList>");
  EXPECT_EQ(Names(list), QStringList({"A", "B"}));
  EXPECT_EQ(FailureOf([&] { list.GetItem(2); }), "[TVariableList.GetItem/]..List index out of bounds (2)");
  // Two entries are present, so inserting at 3 would leave a gap and is refused.
  EXPECT_EQ(FailureOf([&] { list.Insert(3, std::make_unique<TXMLVariable>()); }),
            "[TVariableList.Insert/]..List index out of bounds (3)");
  TGroupVariableList groups;
  EXPECT_EQ(FailureOf([&] { groups.GetItem(-1); }),
            "[TGroupVariableList.GetItem/]..List index out of bounds (-1)");
  EXPECT_TRUE(FailureOf([&] { groups.LoadFromBuffer("<GroupVariableList>"); })
                  .startsWith("[TGroupVariableList.LoadFromBuffer].."));
  EXPECT_TRUE(FailureOf([&] { list.LoadFromBuffer("no xml"); }).startsWith("[TVariableList.LoadFromBuffer].."));

  // Booleans as the server writes them; absent elements read empty or false.
  TXMLVariable variable;
  // Blanks around the word and its capitals do not matter: " Yes " and "TRUE" both read as true.
  variable.LoadFromBuffer(Variable("V", "Label", "<Required> Yes </Required><System>TRUE</System>"));
  EXPECT_TRUE(variable.GetRequired());
  EXPECT_TRUE(variable.GetSystem());
  EXPECT_EQ(variable.GetType_(), "");
  EXPECT_EQ(variable.GetDefaultValue(), "");

  // GetCommonVariableList of an absent element: an empty list, never none.
  TXMLModelPart part("TXMLTestPart", "Declaration");
  auto none = GetCommonVariableList("VariableList", part);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Count(), 0);
  part.LoadFromBuffer("<Declaration><ParameterList><Parameter><Name>P</Name></Parameter>"
                      "<parameter><Name>Q</Name></parameter></ParameterList></Declaration>");
  // The requested name is in lower case while the element is ParameterList, and the second child
  // is written parameter. Both are found, so element names are matched without regard to case
  // here.
  auto parameters = GetCommonParameterList("parameterlist", part);
  ASSERT_EQ(parameters->Count(), 2);
  EXPECT_EQ(parameters->GetItem(1).GetName(), "Q");
}

TEST(XMLGroupVariable, AccessorFailuresNameTheirClassAndOperation) {
  // Markup where a value's text is read or written fails with the part's class name.
  TXMLVariable variable;
  // Both texts are well-formed and load without failure; the trouble starts when one of these
  // elements is used as a plain value. Name mixes text with an element, while Required holds only
  // an element.
  variable.LoadFromBuffer("<Variable><Name>a<b/>c</Name><Required><b/></Required></Variable>");
  TXMLParameter parameter;
  parameter.LoadFromBuffer("<Parameter><Name><b/></Name><Value><b/></Value><Editor><b/></Editor></Parameter>");
  // The calls capture variable and parameter by reference and run in the loop below, so both
  // objects must outlive the table. SetValue is included because writing checks the existing
  // content too: Value holds an element, so it cannot simply be overwritten.
  const struct {
    const char* prefix;
    std::function<void()> call;
  } cases[] = {
      {"[TXMLVariable.GetName]..", [&] { variable.GetName(); }},
      {"[TXMLVariable.GetRequired]..", [&] { variable.GetRequired(); }},
      {"[TXMLParameter.GetName]..", [&] { parameter.GetName(); }},
      {"[TXMLParameter.GetEditor]..", [&] { parameter.GetEditor(); }},
      {"[TXMLParameter.SetValue]..", [&] { parameter.SetValue("v"); }},
  };
  for (const auto& c : cases) {
    // The call runs once and its text is kept, since both checks look at the same failure: the
    // start for the class and method, the rest for the shared cause.
    const QString failure = FailureOf(c.call);
    EXPECT_TRUE(failure.startsWith(c.prefix)) << c.prefix << " / " << failure.toStdString();
    EXPECT_TRUE(failure.contains("Element does not contain a single text node")) << failure.toStdString();
  }
}

}  // namespace
