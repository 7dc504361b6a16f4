/*
 * Draws progress as a number of filled steps that comes either from a running timer or from
 * position and maximum. FilledSteps makes that choice, and paintEvent turns its result into
 * separate blocks or one plain bar. The setters schedule a repaint, while Stacked and Steps are
 * plain fields that take effect when next read.
 */
#include "foundation/widgets/AdvProgressBar.h"

#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QPainter>
#include <algorithm>

TAdvProgressBar::TAdvProgressBar(QWidget* parent) : QWidget(parent) {
  resize(150, 18);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &TAdvProgressBar::Tick);
}

void TAdvProgressBar::SetProps(const TProgressBarProps& props) {
  props_ = props;
  update();
}

void TAdvProgressBar::SetMax(int value) {
  max_ = value;
  update();
}

void TAdvProgressBar::SetPosition(int value) {
  position_ = value;
  update();
}

void TAdvProgressBar::SetAnimated(bool value) {
  animationStep_ = 0;
  if (value) timer_.start();
  else timer_.stop();
  update();
}

void TAdvProgressBar::Tick() {
  const int steps = std::max(1, Steps);
  // The count runs from 0 to steps inclusive, so 20 steps give 21 states: an empty bar, then 1 to
  // 20 blocks.
  animationStep_ = (animationStep_ + 1) % (steps + 1);
  update();
}

int TAdvProgressBar::FilledSteps() const {
  const int steps = std::max(1, Steps);
  if (timer_.isActive()) return animationStep_;
  if (max_ <= 0) return position_ > 0 ? steps : 0;
  if (position_ >= max_) return steps;
  // Widened to 64 bits so the product can't overflow; the division rounds down: position 7 of 100
  // with 20 steps gives 140 / 100 = 1.
  return int(qint64(std::max(0, position_)) * steps / max_);
}

void TAdvProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ColorToQColor(props_.BackgroundColor));
  const QRect inner = rect().adjusted(2, 2, -2, -2);
  const int steps = std::max(1, Steps);
  const int filled = FilledSteps();
  if (Stacked) {
    for (int i = 0; i < filled; ++i) {
      // Multiplying before dividing spreads the leftover pixels: 146 pixels and 20 steps put the
      // first blocks at offsets 0, 7, 14, 21 and 29.
      const int left = inner.left() + i * inner.width() / steps;
      const int right = inner.left() + (i + 1) * inner.width() / steps - 1;  // a gap between blocks
      GradientFillRect(painter, QRect(left, inner.top(), std::max(1, right - left), inner.height()),
                       props_.Level0Color, props_.Level0ColorTo, 32, true);
    }
  } else if (filled > 0) {
    GradientFillRect(painter, QRect(inner.left(), inner.top(), inner.width() * filled / steps, inner.height()),
                     props_.Level0Color, props_.Level0ColorTo, 32, true);
  }
  if (props_.BorderColor != clNone) {
    painter.setPen(ColorToQColor(props_.BorderColor));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
  }
}
