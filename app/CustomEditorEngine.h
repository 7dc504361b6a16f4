#pragma once
// Answers an index-field editor's settings by the editor's name, from its own copy of the
// custom editor list (later changes of the source list do not reach it).
#include "messaging/XMLCustomEditor.h"

#include <QString>
#include <QStringList>
#include <memory>

class TCustomEditorEngine {
public:
  explicit TCustomEditorEngine(TCustomEditorList* list);
  ~TCustomEditorEngine();
  TCustomEditorEngine(const TCustomEditorEngine&) = delete;
  TCustomEditorEngine& operator=(const TCustomEditorEngine&) = delete;

  // Index of the first editor whose name equals name, case ignored.
  int GetEditorIndexFromTypeName(const QString& name);
  TCustomEditorType GetEditorFromTypeName(const QString& name);
  // Kind 0: items (one per line of Value), fixed = not Editable, sorted = Order. Kind 1:
  // shown texts and stored values. Other kinds leave the lists empty.
  void GetComboProp(const QString& name, QStringList& items, QStringList& outputValues,
                    bool& fixedList, bool& sorted, QString& hint);
  void GetComboGroupsProp(const QString& name, QString& shown, QString& values, QString& hint);
  void GetComboUsersProp(const QString& name, QString& shown, QString& values, QString& hint);
  void GetComboDBProp(const QString& name, QString& shown, QString& values, QString& hint);
  void GetEditMaskProp(const QString& name, QString& mask, QString& hint);

  const TCustomEditorList& List() const { return *list_; }

private:
  TXMLCustomEditor& Find(const QString& name);
  std::unique_ptr<TCustomEditorList> list_;
};
