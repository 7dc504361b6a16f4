#pragma once
// The skinned group box: its title in the record's font and colour, its frame in
// BorderColor.
#include "foundation/SkinAppearance.h"

#include <QGroupBox>

class TAdvGroupBox : public QGroupBox {
  Q_OBJECT
public:
  explicit TAdvGroupBox(QWidget* parent = nullptr);
  const TGroupBoxProps& Props() const { return props_; }
  void SetProps(const TGroupBoxProps& props);  // repaints

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TGroupBoxProps props_;
};
