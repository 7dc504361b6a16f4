/*
 * Loads named groups of variables and merges chosen ones in front of an existing list of variables
 * or parameters. The list loader makes one small document per GroupVariable, and each group
 * divides its own again into Information and VariableList. UpdateVariableList can use only groups
 * loaded while WithVariableList was set, as the flag is consulted at that moment and not later.
 * The merge walks backwards and inserts at the front, so the result reads forwards.
 */
#include "messaging/XMLGroupVariable.h"

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"

namespace {
const QString kSeparationLine = QStringLiteral("&SeparationLine");

// Uses SameText, as the group lookup does, so "Total" and "TOTAL" are one name;
// QStringList::contains would by default tell them apart.
bool ContainsName(const QStringList& names, const QString& name) {
  for (const QString& seen : names)
    if (SameText(seen, name)) return true;
  return false;
}
}  // namespace

TXMLGroupVariableInformation::TXMLGroupVariableInformation()
    : TXMLModelPart("TXMLGroupVariableInformation", QStringLiteral("Information")) {}

QString TXMLGroupVariableInformation::GetName() {
  return WithPrefix(Prefix("GetName"), [&] { return ReadText("Name"); });
}

TXMLGroupVariable::TXMLGroupVariable() = default;
TXMLGroupVariable::~TXMLGroupVariable() = default;

void TXMLGroupVariable::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLGroupVariable", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // Information is itself the root of its part's document, so the element needs only the
    // declaration in front and no root around it.
    if (document.GotoNode(QStringLiteral("GroupVariable/Information"), true))
      Information.LoadFromBuffer(GetStringWithHeader(document.GetCurrentNodeXML()));
    if (VariableList && document.GotoNode(QStringLiteral("GroupVariable/VariableList"), true)) {
      VariableList->Clear();
      VariableList->LoadFromBuffer(GetStringWithHeader(document.GetCurrentNodeXML()));
    }
  });
}

TGroupVariableList::TGroupVariableList() : TXMLObjectList("TGroupVariableList") {}

void TGroupVariableList::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TGroupVariableList", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    if (!document.GotoNode(QStringLiteral("GroupVariableList"), true)) return;
    for (bool found = document.GetFirstChildNode(QStringLiteral("GroupVariable")); found;
         found = document.GetNextChildNode(QStringLiteral("GroupVariable"))) {
      TXMLGroupVariable& group = GetItem(Add(std::make_unique<TXMLGroupVariable>()));
      // Must come before the load, which skips the VariableList element when the group has no list
      // to fill.
      if (WithVariableList) group.VariableList = std::make_unique<TVariableList>();
      group.LoadFromBuffer(GetStringWithHeaderBetweenRootNode(document.GetCurrentNodeXML()));
    }
  });
}

void UpdateVariableList(TGroupVariableList& groups, const QStringList* groupNames,
                        TVariableList* variables, TParameterList* parameters, bool onlyNew) {
  WithPrefix(QStringLiteral("UpdateVariableList : "), [&] {
    if (!groupNames || (!variables && !parameters)) return;
    // Holds the names already taken: first those of the existing items, then each one copied, so
    // that duplicates within a group are refused as well as those between groups.
    QStringList seen;
    if (variables) {
      for (int i = 0; i < variables->Count(); ++i) seen << variables->GetItem(i).GetName();
    } else {
      for (int i = 0; i < parameters->Count(); ++i) seen << parameters->GetItem(i).GetName();
    }
    // Take the names A, B, where A holds x, y and B holds y, z, and a list holding w. B goes
    // first: z, then y are put in front, giving y, z, w. In A, y is already seen and x goes in
    // front, giving x, y, z, w with B's y.
    for (qsizetype n = groupNames->size() - 1; n >= 0; --n) {
      TXMLGroupVariable* group = nullptr;
      // Stops at the first match, so of two loaded groups with the same name the earlier one is
      // used.
      for (int g = 0; g < groups.Count() && !group; ++g)
        if (SameText(groups.GetItem(g).Information.GetName(), groupNames->at(n)))
          group = &groups.GetItem(g);
      // A group loaded without its variables contributes nothing.
      if (!group || !group->VariableList) continue;
      TVariableList& source = *group->VariableList;
      for (int v = source.Count() - 1; v >= 0; --v) {
        TXMLVariable& variable = source.GetItem(v);
        const QString name = variable.GetName();
        const bool separation = SameText(name, kSeparationLine);
        // Separators bypass the check against seen, which is why several can be copied although
        // their name is added to it below.
        const bool copy = separation ? !onlyNew : !ContainsName(seen, name);
        if (!copy) continue;
        seen << name;
        auto copied = std::make_unique<TXMLVariable>();
        // Copying through XML gives the new variable a document of its own, so the group keeps its
        // variable for further merges.
        copied->LoadFromBuffer(variable.SaveToBuffer());
        if (!parameters) {
          variables->Insert(0, std::move(copied));
        } else {
          auto parameter = std::make_unique<TXMLParameter>();
          // A parameter takes over only these five values; the variable's default becomes the
          // parameter's value and its type the parameter's editor.
          parameter->SetName(copied->GetName());
          parameter->SetValue(copied->GetDefaultValue());
          parameter->SetRequired(copied->GetRequired());
          parameter->SetSystem(copied->GetSystem());
          parameter->SetEditor(copied->GetType_());
          parameters->Insert(0, std::move(parameter));
        }
      }
    }
  });
}
