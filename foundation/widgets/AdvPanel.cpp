/*
 * Paints a panel in layers from a stored appearance record, first the background gradient, then
 * the caption bar if it is switched on, and last the outline, which so lies over both.
 */
#include "foundation/widgets/AdvPanel.h"

#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QPainter>

TAdvPanel::TAdvPanel(QWidget* parent) : QFrame(parent) {}

void TAdvPanel::SetProps(const TAdvPanelProps& props) {
  props_ = props;
  update();
}

void TAdvPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  GradientFillRect(painter, rect(), props_.Color, props_.ColorTo, 32, true);
  if (CaptionVisible) {
    const QRect bar(0, 0, width(), kCaptionHeight);
    GradientFillRect(painter, bar, props_.Caption.Color, props_.Caption.ColorTo, 32, true);
    painter.setFont(ToQFont(props_.Caption.Font));
    painter.setPen(ColorToQColor(props_.Caption.Font.Color));
    painter.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, CaptionText);
  }
  const int bw = props_.BorderWidth;
  if (bw > 0 && props_.BorderColor != clNone) {
    painter.setPen(QPen(ColorToQColor(props_.BorderColor), bw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the rectangle is inset by half the width: with BorderWidth
    // 2 it starts at 1, 1 and the stroke fills pixels 0 and 1.
    painter.drawRect(QRectF(bw / 2.0, bw / 2.0, width() - bw, height() - bw));
  }
}
