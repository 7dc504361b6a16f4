/*
 * Paints gradients as rows of plain filled bands. PaintTwoPart fills the two halves of a rectangle
 * through GradientFillRect with 32 steps apiece, then strokes its own outline over them. Where a
 * border is drawn, the painter is left with that pen and no brush.
 */
#include "foundation/widgets/SkinPaint.h"

#include "foundation/widgets/PlatformColor.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

void GradientFillRect(QPainter& painter, const QRect& rect, TColor from, TColor to, int steps, bool vertical,
                      TColor border) {
  if (steps <= 0) steps = 1;
  if (from != clNone && rect.isValid()) {
    const QColor a = ColorToQColor(from), b = ColorToQColor(to == clNone ? from : to);
    const int origin = vertical ? rect.top() : rect.left();
    const int size = vertical ? rect.height() : rect.width();
    for (int i = 0; i < steps; ++i) {
      // From 0 to 100 in 4 steps gives 0, 25, 50 and 75, so the last band stops one step short of
      // the end colour.
      const auto channel = [&](int s, int e) { return s + int(std::lround(double(i) * (e - s) / steps)); };
      const QColor c(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
      const int start = origin + i * size / steps;
      // A size of 10 in 4 steps gives bands from 0, 2, 5 and 7 to 3, 6, 8 and 10; the limit keeps
      // the extra pixel inside the rectangle.
      const int stop = std::min(origin + size, origin + (i + 1) * size / steps + 1);
      if (stop <= start) continue;
      painter.fillRect(vertical ? QRect(rect.left(), start, rect.width(), stop - start)
                                : QRect(start, rect.top(), stop - start, rect.height()),
                       c);
    }
  }
  if (border != clNone) {
    painter.setPen(QPen(ColorToQColor(border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void PaintTwoPart(QPainter& painter, const QRect& rect, TColor top, TColor topTo, TColor mirror, TColor mirrorTo,
                  bool vertical, TColor border, int borderWidth, int radius) {
  // An odd height gives the lower half the extra pixel: 25 becomes 12 and 13.
  const int half = rect.height() / 2;
  painter.save();
  if (radius > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect), radius, radius);
    painter.setClipPath(clip);
  }
  GradientFillRect(painter, QRect(rect.left(), rect.top(), rect.width(), half), top, topTo, 32, vertical);
  GradientFillRect(painter, QRect(rect.left(), rect.top() + half, rect.width(), rect.height() - half), mirror,
                   mirrorTo, 32, vertical);
  painter.restore();
  if (border != clNone && borderWidth > 0) {
    // A pen is centred on its path, so moving the path in by half the width keeps the stroke
    // inside the rectangle; a width of 3 moves it 1.5.
    const double inset = borderWidth / 2.0;
    const QRectF outline(rect.left() + inset, rect.top() + inset, rect.width() - borderWidth,
                         rect.height() - borderWidth);
    painter.setPen(QPen(ColorToQColor(border), borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    if (radius > 0) painter.drawRoundedRect(outline, radius, radius);
    else painter.drawRect(outline);
  }
}
