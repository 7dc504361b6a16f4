#pragma once
// The skinned office combo box: a white field with its border and a drop-down button
// painted with the record's button gradient (hot while the mouse is over it, down while the
// list is open), its text in the record's font colour; the list's selection in the
// selection colours.
#include "foundation/SkinAppearance.h"

#include <QComboBox>

class TAdvOfficeComboBox : public QComboBox {
  Q_OBJECT
public:
  static constexpr int kButtonWidth = 16;

  explicit TAdvOfficeComboBox(QWidget* parent = nullptr);
  const TOfficeComboBoxProps& Props() const { return props_; }
  void SetProps(const TOfficeComboBoxProps& props);  // repaints

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showPopup() override;
  void hidePopup() override;

private:
  TOfficeComboBoxProps props_;
  bool hot_ = false;
  bool down_ = false;
};
