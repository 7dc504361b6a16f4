/*
 * Looks up one custom editor by name in a private list and hands its settings back through
 * reference parameters. The property getters empty their text outputs first, then work inside
 * Wrapped, where Find turns the name into an entry. An unknown name therefore ends in an Exception
 * and leaves those outputs empty.
 */
#include "app/CustomEditorEngine.h"

#include "app/CustomEditorComponents.h"
#include "foundation/Exception.h"

namespace {

// Rethrows whatever body throws as an Exception that starts with the operation. Nested calls add
// up: an unknown name in GetComboProp is reported with the prefix of GetComboProp, then that of
// GetEditorIndexFromTypeName. One arg call fills both placeholders, so a "%1" inside the caught
// message stays as it is.
template <class Body>
void Wrapped(const char* operation, Body&& body) {
  try {
    body();
  } catch (...) {
    throw Exception(QStringLiteral("TCustomEditorEngine.%1 : %2")
                        .arg(QLatin1String(operation), CurrentExceptionMessage()));
  }
}

}  // namespace

TCustomEditorEngine::TCustomEditorEngine(TCustomEditorList* list)
    : list_(std::make_unique<TCustomEditorList>()) {
  // The copy is made through the list's saved form; with a null source the list stays as
  // constructed.
  if (list) list_->LoadFromBuffer(list->SaveToBuffer());
}

TCustomEditorEngine::~TCustomEditorEngine() = default;

int TCustomEditorEngine::GetEditorIndexFromTypeName(const QString& name) {
  int found = -1;
  Wrapped("GetEditorIndexFromTypeName", [&] {
    for (int i = 0; i < list_->Count(); ++i) {
      if (list_->GetItem(i).Information.GetName().compare(name, Qt::CaseInsensitive) == 0) {
        found = i;
        // Leaves only the lambda, which skips the throw below; the method then returns found.
        return;
      }
    }
    throw Exception(QStringLiteral("Editor %1 not found in XML custom editor list").arg(name));
  });
  return found;
}

TXMLCustomEditor& TCustomEditorEngine::Find(const QString& name) {
  return list_->GetItem(GetEditorIndexFromTypeName(name));
}

TCustomEditorType TCustomEditorEngine::GetEditorFromTypeName(const QString& name) {
  TCustomEditorType kind = TCustomEditorType::Empty;
  Wrapped("GetEditorFromTypeName", [&] { kind = Find(name).Information.GetType_(); });
  return kind;
}

void TCustomEditorEngine::GetComboProp(const QString& name, QStringList& items,
                                       QStringList& outputValues, bool& fixedList, bool& sorted,
                                       QString& hint) {
  items.clear();
  outputValues.clear();
  hint.clear();
  Wrapped("GetComboProp", [&] {
    TXMLCustomEditor& editor = Find(name);
    hint = editor.Information.GetDescription();
    // fixedList and sorted are written for Combo alone. For other kinds the caller's values
    // remain, so they must be set before the call.
    switch (editor.Information.GetType_()) {
      case TCustomEditorType::Combo:
        // A value "A", CR LF, "B", CR LF gives the two items A and B.
        items = SplitLines(editor.Combo.GetValue());
        fixedList = !editor.Combo.GetEditable();
        sorted = editor.Combo.GetOrder();
        break;
      case TCustomEditorType::ComboCustom:
        items = SplitLines(editor.ComboCustom.GetShow());
        outputValues = SplitLines(editor.ComboCustom.GetValue());
        break;
      default:
        break;
    }
  });
}

// The editor's kind is not checked: the texts come from its ListGroup part whatever its type is.
void TCustomEditorEngine::GetComboGroupsProp(const QString& name, QString& shown, QString& values,
                                             QString& hint) {
  shown.clear();
  values.clear();
  hint.clear();
  Wrapped("GetComboGroupsProp", [&] {
    TXMLCustomEditor& editor = Find(name);
    hint = editor.Information.GetDescription();
    shown = editor.ListGroup.GetMaskShow();
    values = editor.ListGroup.GetMaskValue();
  });
}

void TCustomEditorEngine::GetComboUsersProp(const QString& name, QString& shown, QString& values,
                                            QString& hint) {
  shown.clear();
  values.clear();
  hint.clear();
  Wrapped("GetComboUsersProp", [&] {
    TXMLCustomEditor& editor = Find(name);
    hint = editor.Information.GetDescription();
    shown = editor.ListUser.GetMaskShow();
    values = editor.ListUser.GetMaskValue();
  });
}

void TCustomEditorEngine::GetComboDBProp(const QString& name, QString& shown, QString& values,
                                         QString& hint) {
  shown.clear();
  values.clear();
  hint.clear();
  Wrapped("GetComboDBProp", [&] {
    TXMLCustomEditor& editor = Find(name);
    hint = editor.Information.GetDescription();
    shown = editor.ListDB.GetMaskShow();
    values = editor.ListDB.GetMaskValue();
  });
}

// The mask is handed over as stored; TranslateEditMask turns it into Qt syntax later.
void TCustomEditorEngine::GetEditMaskProp(const QString& name, QString& mask, QString& hint) {
  mask.clear();
  hint.clear();
  Wrapped("GetEditMaskProp", [&] {
    TXMLCustomEditor& editor = Find(name);
    mask = editor.EditMask.GetMask();
    hint = editor.Information.GetDescription();
  });
}
