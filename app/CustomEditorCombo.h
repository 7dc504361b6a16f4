#pragma once
// The combo boxes of the index fields: TcxComboboxLastValue carries the combo settings the
// editors set (list style, sorting, drop-down rows, hint); TDoubleListCombo shows one list
// and reads back the parallel stored value of the chosen item.
#include <QComboBox>
#include <QString>
#include <QStringList>

class QKeyEvent;

class TcxComboboxLastValue : public QComboBox {
  Q_OBJECT
public:
  explicit TcxComboboxLastValue(QWidget* parent = nullptr);

  // Fixed: only the items can be chosen; otherwise any text can be typed (typed text is
  // never added to the items).
  bool FixedList() const { return !isEditable(); }
  void SetFixedList(bool fixed);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted) { sorted_ = sorted; }
  // The hint as stored ("<br>" between lines); shown as the tool tip.
  QString Hint() const { return hint_; }
  void SetHint(const QString& hint);
  int DropDownRows() const { return maxVisibleItems(); }
  void SetDropDownRows(int rows) { setMaxVisibleItems(rows); }

  // Copies the whole combo property set (items, list style, sorting, rows, hint).
  void AssignProperties(const TcxComboboxLastValue& source);

private:
  bool sorted_ = false;
  QString hint_;
};

class TDoubleListCombo : public TcxComboboxLastValue {
  Q_OBJECT
public:
  explicit TDoubleListCombo(QWidget* parent = nullptr);

  // The stored value of each shown text, same index; may be empty or shorter.
  QStringList OutputValues;

  // The editor's value: the stored value of the chosen shown text when there is one; with
  // no stored values the shown text; an unmatched text reads as itself in an editable list
  // and as "" in a fixed one.
  QString Text() const;
  // Chooses the item whose stored value, else whose shown text, equals value (case
  // ignored); otherwise an editable list shows value as typed text, a fixed one no item.
  void SetText(const QString& value);

protected:
  // Delete in a fixed list clears the choice.
  void keyPressEvent(QKeyEvent* event) override;
};
