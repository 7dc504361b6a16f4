/*
 * Paints a button from the colours of its current state and lets it close a dialog. Mouse enter
 * and leave events set the hot flag and request a repaint; paintEvent then asks State which colour
 * set applies. The other states come from QAbstractButton itself.
 */
#include "foundation/widgets/AdvGlowButton.h"

#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QDialog>
#include <QPainter>

TAdvGlowButton::TAdvGlowButton(QWidget* parent) : QAbstractButton(parent) {
  resize(100, 25);
  setFocusPolicy(Qt::StrongFocus);
  // Connected in the constructor, so Clicked runs before handlers that are connected later, and a
  // dialog may already be done when they run.
  connect(this, &QAbstractButton::clicked, this, &TAdvGlowButton::Clicked);
}

void TAdvGlowButton::SetProps(const TGlowButtonProps& props) {
  props_ = props;
  update();
}

QSize TAdvGlowButton::sizeHint() const { return QSize(100, 25); }

TAdvGlowButton::TState TAdvGlowButton::State() const {
  // The order is the priority: a checked button that is disabled paints as Disabled, and a pressed
  // one under the mouse as Down.
  if (!isEnabled()) return TState::Disabled;
  if (isDown()) return TState::Down;
  if (isChecked()) return TState::Checked;
  if (hot_) return TState::Hot;
  return TState::Normal;
}

void TAdvGlowButton::Clicked() {
  if (ModalResult == 0) return;
  // Outside a QDialog the cast gives null and the click only emits its signal.
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(ModalResult);
}

void TAdvGlowButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TAdvGlowButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void TAdvGlowButton::paintEvent(QPaintEvent*) {
  const TGlowButtonAppearance& a = props_.Appearance;
  // These start as the normal colours, which is why the Normal case below is empty.
  TColor top = a.Color, topTo = a.ColorTo, mirror = a.ColorMirror, mirrorTo = a.ColorMirrorTo, border = a.BorderColor;
  TGradientDirection direction = a.Gradient;
  switch (State()) {
    case TState::Disabled:
      top = a.ColorDisabled, topTo = a.ColorDisabledTo, mirror = a.ColorMirrorDisabled,
      mirrorTo = a.ColorMirrorDisabledTo, border = a.BorderColorDisabled, direction = a.GradientDisabled;
      break;
    case TState::Down:
      top = a.ColorDown, topTo = a.ColorDownTo, mirror = a.ColorMirrorDown, mirrorTo = a.ColorMirrorDownTo,
      border = a.BorderColorDown, direction = a.GradientDown;
      break;
    case TState::Checked:
      top = a.ColorChecked, topTo = a.ColorCheckedTo, mirror = a.ColorMirrorChecked,
      mirrorTo = a.ColorMirrorCheckedTo, border = a.BorderColorChecked, direction = a.GradientChecked;
      break;
    case TState::Hot:
      top = a.ColorHot, topTo = a.ColorHotTo, mirror = a.ColorMirrorHot, mirrorTo = a.ColorMirrorHotTo,
      border = a.BorderColorHot, direction = a.GradientHot;
      break;
    case TState::Normal: break;
  }
  QPainter painter(this);
  PaintTwoPart(painter, rect(), top, topTo, mirror, mirrorTo, direction == TGradientDirection::gdVertical, border, 1,
               props_.Rounded ? 3 : 0);
  painter.setFont(ToQFont(props_.Font));
  painter.setPen(ColorToQColor(isEnabled() ? props_.Font.Color : clGrayText));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
  if (hasFocus()) {
    painter.setPen(QPen(ColorToQColor(border), 1, Qt::DotLine));
    // drawRect reaches one pixel beyond the rectangle's size, hence -4 against 3: at 100 by 25 the
    // line runs from x 3 to 96, leaving three pixels on either side.
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}
