/*
 * Keeps a list of variables in an XML tree, looked up by name and then addressed by position.
 * Adding first makes sure the list element exists, then searches it, and either appends an entry
 * or passes the found position on for an update in place. The calls share the cursor CurrentNode,
 * which a completed lookup or update puts back on the list. Updating throws when the list or the
 * position is absent, whereas looking up answers -1.
 */
#include "output/zdoc/ZDocVariable.h"

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"

namespace {
const QString kVariableList = QStringLiteral("VariableList");
const QString kVariableEntry = QStringLiteral("Variable");
}  // namespace

TDocVariable::TDocVariable(const QString& fileName) : TXMLModule(QStringLiteral("Variables")) {
  WithPrefix(QStringLiteral("TDocVariable.Create : "), [&] { LoadZDocPart(*this, fileName); });
}

void TDocVariable::AddVariable(const TVarProperty& variable, bool onlyWithValue) {
  WithPrefix(QStringLiteral("TDocVariable.AddVariable : "), [&] {
    GotoRootNode();
    if (!GetFirstChildNode(kVariableList)) {
      AddNode(ELEMENT_NODE, kVariableList, QString());
      GetLastChildNode(kVariableList);
    }
    TVarProperty stored;
    // The search leaves the cursor on VariableList, so AddNode below puts a new entry inside it.
    const int index = VariableExist(variable.Name, stored);
    const QString value = HVKRemoveInvalidXMLChars(variable.Value);
    // onlyWithValue is not looked at for a new name: it is stored even when its value is blank.
    if (index < 0) {
      AddNode(ELEMENT_NODE, kVariableEntry, QString());
      GetLastChildNode(kVariableEntry);
      AddTextNode(QStringLiteral("Name"), variable.Name);
      AddTextNode(QStringLiteral("Type"), variable.Type);
      AddTextNode(QStringLiteral("Value"), value);
      AddTextNode(QStringLiteral("Need"), variable.Need);
    } else if (!(onlyWithValue && value.trimmed().isEmpty())) {
      SetVariable(index, TVarProperty{variable.Name, variable.Type, value, variable.Need});
    }
  });
}

int TDocVariable::VariableExist(const QString& name, TVarProperty& variable) {
  return WithPrefix(QStringLiteral("TDocVariable.VariableExist : "), [&] {
    variable = TVarProperty();
    if (!GotoNode(kVariableList, true)) return -1;
    const QDomNode list = CurrentNode;
    const QString wanted = name.trimmed();
    const auto text = [&](const QDomNode& entry, const char* child) {
      // GetNodeText reads relative to the cursor here, so each read starts from the entry.
      CurrentNode = entry;
      return GetNodeText(QLatin1String(child), false, false);
    };
    int index = 0;
    // index moves in step with entry, also after continue: with stored names A, b, C and B wanted,
    // A fails at 0 and b matches at 1, so 1 is returned.
    for (QDomNode entry = ZDocNthChild(list, kVariableEntry, 0); !entry.isNull();
         entry = ZDocNthChild(list, kVariableEntry, ++index)) {
      if (!SameText(text(entry, "Name").trimmed(), wanted)) continue;
      variable.Name = name;
      variable.Type = text(entry, "Type");
      variable.Value = text(entry, "Value");
      variable.Need = text(entry, "Need");
      CurrentNode = list;
      return index;
    }
    CurrentNode = list;
    return -1;
  });
}

void TDocVariable::SetVariable(int index, const TVarProperty& variable) {
  WithPrefix(QStringLiteral("TDocVariable.SetVariable : "), [&] {
    if (!GotoNode(kVariableList, true)) throw Exception(QStringLiteral("There is no VariableList"));
    const QDomNode list = CurrentNode;
    const QDomNode entry = ZDocNthChild(list, kVariableEntry, index);
    if (entry.isNull()) throw Exception(QStringLiteral("There is no variable %1").arg(index));
    const auto set = [&](const char* child, const QString& value) {
      CurrentNode = entry;
      SetNodeText(QLatin1String(child), value, false);
    };
    set("Type", variable.Type);
    set("Value", HVKRemoveInvalidXMLChars(variable.Value));
    set("Need", variable.Need);
    CurrentNode = list;
  });
}
