#pragma once
// "variable.xml" of a ZDoc document:
//   <Variables><VariableList><Variable><Name/><Type/><Value/><Need/></Variable>...
// Variables are matched by their trimmed names, ASCII case ignored. (The index-variable
// record of the same name is Headers::TDocVariable.)
#include "foundation/XMLModule.h"
#include "output/zdoc/ZDocConst.h"

class TDocVariable : public TXMLModule {
public:
  // A new "Variables"; loaded from the file when it exists.
  explicit TDocVariable(const QString& fileName);

  // Adds the variable, or sets Type, Value and Need of the one of that name (its stored
  // name stays). With onlyWithValue a blank value changes nothing. Characters XML 1.0
  // forbids are left out of the value.
  void AddVariable(const TVarProperty& variable, bool onlyWithValue);
  // Position (from 0) of the variable among the Variable elements, -1 when absent; on a
  // match the record holds name as given and the stored Type, Value and Need, else it is
  // cleared. The cursor ends on VariableList when there is one.
  int VariableExist(const QString& name, TVarProperty& variable);
  // Sets Type, Value and Need of the index-th Variable; children it lacks are not made.
  void SetVariable(int index, const TVarProperty& variable);
};
