/*
 * Draws a group box entirely by itself, without the style's painting: first the frame, then the
 * title over it.
 */
#include "foundation/widgets/AdvGroupBox.h"

#include "foundation/widgets/PlatformColor.h"

#include <QPainter>

TAdvGroupBox::TAdvGroupBox(QWidget* parent) : QGroupBox(parent) { SetProps(props_); }

void TAdvGroupBox::SetProps(const TGroupBoxProps& props) {
  props_ = props;
  setFont(ToQFont(props_.Font));  // so the layout leaves room for the title
  update();
}

void TAdvGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(ToQFont(props_.Font));
  const QFontMetrics metrics = painter.fontMetrics();
  const int titleHeight = metrics.height();
  // The frame starts at half the title's height, so a 16 pixel title has the line at 8, running
  // behind its middle.
  const int frameTop = title().isEmpty() ? 0 : titleHeight / 2;
  painter.setPen(ColorToQColor(props_.BorderColor));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(0.5, frameTop + 0.5, width() - 1, height() - frameTop - 1));
  if (!title().isEmpty()) {
    const QRect titleRect(8, 0, metrics.horizontalAdvance(title()) + 6, titleHeight);
    // Erases the frame behind the title, so it must follow drawRect and precede drawText.
    if (parentWidget()) painter.fillRect(titleRect, parentWidget()->palette().color(QPalette::Window));
    painter.setPen(ColorToQColor(props_.Font.Color));
    painter.drawText(titleRect, Qt::AlignCenter, title());
  }
}
