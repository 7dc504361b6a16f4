#pragma once
// The glow button: a push or check button painting the two-part gradient of its state
// (normal, hot while the mouse is over it, down while pressed, checked, disabled) from its
// appearance record, with a rounded border when Rounded, and its caption centred in its
// font. A modal result other than 0 closes its dialog with that result when clicked.
#include "foundation/SkinAppearance.h"

#include <QAbstractButton>

class TAdvGlowButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit TAdvGlowButton(QWidget* parent = nullptr);

  const TGlowButtonProps& Props() const { return props_; }
  // Replaces the record and repaints.
  void SetProps(const TGlowButtonProps& props);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString& hint) { setToolTip(hint); }
  // Push (false) or check (true) style.
  bool CheckStyle() const { return isCheckable(); }
  void SetCheckStyle(bool value) { setCheckable(value); }

  int ModalResult = 0;

  enum class TState { Normal, Hot, Down, Checked, Disabled };
  TState State() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void Clicked();

  TGlowButtonProps props_;
  bool hot_ = false;
};
