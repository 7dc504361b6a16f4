/*
 * Turns the skin's colour and font values into Qt objects for painting. System colours are looked
 * up in the application palette at each call, so a changed palette shows at the next paint.
 */
#include "foundation/widgets/PlatformColor.h"

#include <QGuiApplication>
#include <QPalette>

namespace {
// The index is the low byte of a system colour value; an index not listed gives the window
// background.
QColor systemColor(int index) {
  const QPalette palette = QGuiApplication::palette();
  switch (index) {
    case 0x05: return palette.color(QPalette::Base);           // window background
    case 0x06: return palette.color(QPalette::Shadow);         // window frame
    case 0x07:                                                  // menu text
    case 0x08: return palette.color(QPalette::Text);           // window text
    case 0x0D: return palette.color(QPalette::Highlight);
    case 0x0E: return palette.color(QPalette::HighlightedText);
    case 0x0F: return palette.color(QPalette::Button);         // button face
    case 0x10: return palette.color(QPalette::Dark);           // button shadow
    case 0x11: return palette.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 0x12: return palette.color(QPalette::ButtonText);
    case 0x14: return palette.color(QPalette::Light);          // button highlight
    case 0x15: return palette.color(QPalette::Shadow);         // 3D dark shadow
    case 0x16: return palette.color(QPalette::Midlight);       // 3D light
    case 0x17: return palette.color(QPalette::ToolTipText);
    case 0x18: return palette.color(QPalette::ToolTipBase);
    default: return palette.color(QPalette::Window);
  }
}
}  // namespace

QColor ColorToQColor(TColor colour) {
  // clNone is tested first so that it is not split into channels and painted as a real colour.
  if (colour == clNone) return QColor(Qt::transparent);
  if (IsSystemColor(colour)) return systemColor(int(colour & 0xFF));
  return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

QFont ToQFont(const TSkinFont& font) {
  QFont f(font.Name);
  // A size of zero or less keeps Qt's default size, as setPointSize accepts only positive values.
  if (font.Size > 0) f.setPointSize(font.Size);
  f.setBold(font.Bold);
  return f;
}
