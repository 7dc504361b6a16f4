#pragma once
// Groups of index variables that the configuration server defines once for many baskets,
// and the merge of a basket's groups into its own variable list.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLModelPart.h"
#include "messaging/XMLObjectList.h"

// Root Information: Name (read by GetName) and Description.
class TXMLGroupVariableInformation : public TXMLModelPart {
public:
  TXMLGroupVariableInformation();
  QString GetName();
};

class TXMLGroupVariable {
public:
  TXMLGroupVariable();
  ~TXMLGroupVariable();
  TXMLGroupVariable(const TXMLGroupVariable&) = delete;
  TXMLGroupVariable& operator=(const TXMLGroupVariable&) = delete;

  // Fills the group from a document whose root holds a GroupVariable element: its
  // Information, and (when the group has a variable list) its VariableList, which then
  // replaces the list's content. Absent elements leave their part as it was.
  void LoadFromBuffer(const QByteArray& text);

  TXMLGroupVariableInformation Information;
  // None unless the list that loaded the group was told to give each group one.
  std::unique_ptr<TVariableList> VariableList;
};

class TGroupVariableList : public TXMLObjectList<TXMLGroupVariable> {
public:
  TGroupVariableList();
  // Appends one group per GroupVariable child of GroupVariableList under the root; the
  // list is not cleared first.
  void LoadFromBuffer(const QByteArray& text);
  // When set, every group loaded afterwards gets a variable list and fills it.
  void SetWithVariableList(bool value) { WithVariableList = value; }
  bool GetWithVariableList() const { return WithVariableList; }

private:
  bool WithVariableList = false;
};

// Merges the variables of the named groups into the variables (or, when only parameters
// are given, into the parameters): the groups' variables come first, in the order of the
// names and within a group in its order, then the list's own items. A name the list
// already holds is never copied (compared without regard to case); of several groups
// holding one name, the last named wins. "&SeparationLine" is copied every time unless
// onlyNew is set, and then never. Nothing happens without group names, or without both
// variables and parameters. Failures read "UpdateVariableList : message".
void UpdateVariableList(TGroupVariableList& groups, const QStringList* groupNames,
                        TVariableList* variables, TParameterList* parameters, bool onlyNew);
