/*
 * Keeps the text a combo shows in step with the value stored for it. SetText turns a value into a
 * choice and Text turns the choice back, both pairing item i with OutputValues[i] and ignoring
 * case, so the two lists must stay in the same order.
 */
#include "app/CustomEditorCombo.h"

#include <QKeyEvent>

namespace {

int IndexOfNoCase(const QStringList& list, const QString& text) {
  for (int i = 0; i < list.size(); ++i)
    if (list[i].compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

}  // namespace

TcxComboboxLastValue::TcxComboboxLastValue(QWidget* parent) : QComboBox(parent) {
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(20);
  // The single frame in the system window-frame colour, whatever the state.
  setStyleSheet(QStringLiteral("QComboBox { border: 1px solid palette(dark); }"));
}

void TcxComboboxLastValue::SetFixedList(bool fixed) {
  setEditable(!fixed);
  if (!fixed) setInsertPolicy(QComboBox::NoInsert);
}

void TcxComboboxLastValue::SetHint(const QString& hint) {
  hint_ = hint;
  setToolTip(hint);
}

void TcxComboboxLastValue::AssignProperties(const TcxComboboxLastValue& source) {
  clear();
  for (int i = 0; i < source.count(); ++i) addItem(source.itemText(i));
  SetFixedList(source.FixedList());
  sorted_ = source.sorted_;
  SetDropDownRows(source.DropDownRows());
  SetHint(source.hint_);
}

TDoubleListCombo::TDoubleListCombo(QWidget* parent) : TcxComboboxLastValue(parent) {}

QString TDoubleListCombo::Text() const {
  const QString shown = currentText();
  if (OutputValues.isEmpty()) return shown;
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  // The shown text is looked up, not the current index, so typing "yes" over the items Yes, No
  // with values 1, 0 reads as "1".
  const int at = IndexOfNoCase(items, shown);
  if (at >= 0 && at < OutputValues.size()) return OutputValues[at];
  return FixedList() ? QString() : shown;
}

void TDoubleListCombo::SetText(const QString& value) {
  int at = IndexOfNoCase(OutputValues, value);
  // A stored value past the last item has nothing to select, so the shown texts are tried instead.
  if (at >= count()) at = -1;
  if (at < 0) {
    QStringList items;
    for (int i = 0; i < count(); ++i) items << itemText(i);
    at = IndexOfNoCase(items, value);
  }
  if (at >= 0) {
    setCurrentIndex(at);
    return;
  }
  // Clearing the index also empties the edit field, so the typed text has to be set afterwards.
  setCurrentIndex(-1);
  if (!FixedList()) setEditText(value);
}

void TDoubleListCombo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && FixedList()) {
    setCurrentIndex(-1);
    event->accept();
    return;
  }
  TcxComboboxLastValue::keyPressEvent(event);
}
