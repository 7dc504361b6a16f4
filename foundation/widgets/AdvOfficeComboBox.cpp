/*
 * Paints the closed combo box itself: background, drop-down button, arrow, text and border, in
 * that order. Mouse and popup events set two flags and request a repaint, and paintEvent picks the
 * button's gradient from them. SetProps also passes colours and font family to the widget.
 */
#include "foundation/widgets/AdvOfficeComboBox.h"

#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QPainter>
#include <QPainterPath>

TAdvOfficeComboBox::TAdvOfficeComboBox(QWidget* parent) : QComboBox(parent) { SetProps(props_); }

void TAdvOfficeComboBox::SetProps(const TOfficeComboBoxProps& props) {
  props_ = props;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, ColorToQColor(props_.Font.Color));
  palette.setColor(QPalette::ButtonText, ColorToQColor(props_.Font.Color));
  // With clNone the highlight already in the palette stays.
  if (props_.SelectionColor != clNone) palette.setColor(QPalette::Highlight, ColorToQColor(props_.SelectionColor));
  palette.setColor(QPalette::HighlightedText, ColorToQColor(props_.SelectionTextColor));
  setPalette(palette);
  QFont font = this->font();
  // Only the family is taken from the record; size and style remain the widget's own.
  font.setFamily(props_.Font.Name);
  setFont(font);
  update();
}

void TAdvOfficeComboBox::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QComboBox::enterEvent(event);
}

void TAdvOfficeComboBox::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QComboBox::leaveEvent(event);
}

void TAdvOfficeComboBox::showPopup() {
  down_ = true;
  update();
  QComboBox::showPopup();
}

void TAdvOfficeComboBox::hidePopup() {
  down_ = false;
  update();
  QComboBox::hidePopup();
}

void TAdvOfficeComboBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ColorToQColor(isEnabled() ? clWindow : clBtnFace));
  const TComboButtonProps& b = props_.Button;
  // Leaves one pixel free at the top, right and bottom for the border.
  const QRect button(width() - kButtonWidth - 1, 1, kButtonWidth, height() - 2);
  TColor from = b.Color, to = b.ColorTo;
  // An open popup takes precedence over the mouse being over the box.
  if (down_) from = b.ColorDown, to = b.ColorDownTo;
  else if (hot_) from = b.ColorHot, to = b.ColorHotTo;
  GradientFillRect(painter, button, from, to, 32, true);
  // The arrow.
  const QPointF centre = QRectF(button).center();
  QPainterPath arrow;
  arrow.moveTo(centre.x() - 3.5, centre.y() - 1.5);
  arrow.lineTo(centre.x() + 3.5, centre.y() - 1.5);
  arrow.lineTo(centre.x(), centre.y() + 2);
  arrow.closeSubpath();
  painter.fillPath(arrow, ColorToQColor(props_.Font.Color));
  painter.setPen(ColorToQColor(isEnabled() ? props_.Font.Color : clGrayText));
  // The text starts 4 pixels in and its width of left - 6 ends it 2 pixels before the button.
  painter.drawText(QRect(4, 0, button.left() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, currentText());
  painter.setPen(ColorToQColor(props_.BorderColor));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel offset centres the one-pixel line on the outermost pixels.
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
