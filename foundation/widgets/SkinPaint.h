#pragma once
// Painting helpers shared by the skinned widgets: stepped gradients and the two-part
// (office) background with its outline.
#include "foundation/SkinAppearance.h"

#include <QRect>

class QPainter;

// steps bands from one colour to the other (top to bottom when vertical, else left to
// right), each band one pixel longer than a step; step i has start + round(i × (end −
// start) / steps) per channel. An end of clNone fills with the start colour; a start of
// clNone paints nothing. A border other than clNone outlines the rectangle (1 pixel).
void GradientFillRect(QPainter& painter, const QRect& rect, TColor from, TColor to, int steps, bool vertical,
                      TColor border = clNone);

// The upper half from top to topTo, the lower half from mirror to mirrorTo, then an
// outline of width borderWidth inside the rectangle (rounded with radius when > 0).
void PaintTwoPart(QPainter& painter, const QRect& rect, TColor top, TColor topTo, TColor mirror, TColor mirrorTo,
                  bool vertical, TColor border, int borderWidth, int radius);
