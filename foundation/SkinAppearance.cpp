/*
 * Supplies the computed default colours of the graphic button, by resolving system colours to
 * fixed values and scaling the channels of a base colour. The scaling uses whole numbers
 * throughout, so results do not depend on floating-point rounding.
 */
#include "foundation/SkinAppearance.h"

#include <algorithm>

namespace {
// v × factor / 100, halves to even.
int scaleChannel(int v, int percent) {
  // Scaling cannot lift a zero, so the percent takes its place: 20 gives 20, -10 gives 0.
  if (v == 0) return std::max(0, percent);
  const int factor = std::min(100, 100 + percent);
  const int product = v * factor;
  int quotient = product / 100;
  int remainder = product % 100;
  if (remainder < 0) {  // keep the floor for negative factors
    remainder += 100;
    --quotient;
  }
  // At 90 percent, 225 gives 202.5 and stays at the even 202, while 255 gives 229.5 and goes up to
  // 230.
  if (remainder > 50 || (remainder == 50 && (quotient & 1))) ++quotient;
  return std::clamp(quotient, 0, 255);
}
}  // namespace

TColor ResolveSystemColor(TColor colour) {
  if (!IsSystemColor(colour)) return colour;
  // The classic scheme's values; widgets take system colours from the palette instead.
  switch (colour & 0xFF) {
    case 0x05: return 0x00FFFFFF;  // window
    case 0x08: return 0x00000000;  // window text
    case 0x0D: return 0x00D77800;  // highlight
    case 0x0E: return 0x00FFFFFF;  // highlight text
    case 0x0F: return 0x00F0F0F0;  // button face
    case 0x10: return 0x00A0A0A0;  // button shadow
    case 0x11: return 0x006D6D6D;  // grey text
    case 0x12: return 0x00000000;  // button text
    case 0x14: return 0x00FFFFFF;  // button highlight
    case 0x15: return 0x00696969;  // 3D dark shadow
    case 0x16: return 0x00E3E3E3;  // 3D light
    default: return 0x00F0F0F0;
  }
}

TColor AdjustColor(TColor colour, int redPercent, int greenPercent, int bluePercent) {
  // A system colour's low byte is an index and not a red value, so it must be resolved before the
  // channels are split.
  const TColor c = ResolveSystemColor(colour);
  return RGBColor(scaleChannel(GetRValue(c), redPercent), scaleChannel(GetGValue(c), greenPercent),
                  scaleChannel(GetBValue(c), bluePercent));
}

TSTNBCButtonAppearance::TSTNBCButtonAppearance() {
  Color = 0xFFFFFF;
  ColorTo = 0xFFFFFF;
  ColorMirror = 0xC0C0C0;
  ColorMirrorTo = 0xFFFFFF;
  ColorHot = 16117985;
  ColorHotTo = 16372402;
  ColorMirrorHot = 16107693;
  ColorMirrorHotTo = 0xFFF8F4;
  // The hot colours must be set before this. ColorHot is 0xF5F0E1, so red 225 becomes 202, green
  // 240 becomes 216 and blue stays 245, giving 0xF5D8CA.
  ColorDown = ColorChecked = AdjustColor(ColorHot, -10, -10, 0);
  ColorDownTo = ColorCheckedTo = AdjustColor(ColorHotTo, -10, -10, 0);
  ColorMirrorDown = ColorMirrorChecked = AdjustColor(ColorMirrorHot, -10, -10, 0);
  ColorMirrorDownTo = ColorMirrorCheckedTo = AdjustColor(ColorMirrorHotTo, -10, -10, 0);
  ColorDisabled = AdjustColor(0xFFFFFF, -5, -5, -5);
  ColorDisabledTo = AdjustColor(0xFFFFFF, -5, -5, -5);
  ColorMirrorDisabled = AdjustColor(0xC0C0C0, -5, -5, -5);
  ColorMirrorDisabledTo = AdjustColor(0xFFFFFF, -5, -5, -5);
  BorderColor = 0xC0C0C0;
  BorderColorHot = 0xFF0000;
  BorderColorDown = 0x800000;
  BorderColorChecked = 0xFF0000;
  BorderColorDisabled = 0x808080;
}
