#pragma once
// Platform colour values (foundation/Colors.h) as Qt colours, at paint time.
#include "foundation/Colors.h"

#include <QColor>

// A plain colour as its three channels; clNone as fully transparent (paints nothing);
// a system colour from the application's palette (button shadow from QPalette::Dark, and
// so on). Other values with a high byte set keep their low three bytes.
QColor ColorToQColor(TColor colour);
// Paints something: neither clNone nor transparent.
inline bool IsPaintedColor(TColor colour) { return colour != clNone; }

#include "foundation/SkinAppearance.h"

#include <QFont>

// A skin font as a Qt font (name, point size, weight); its colour goes to the pen.
QFont ToQFont(const TSkinFont& font);
