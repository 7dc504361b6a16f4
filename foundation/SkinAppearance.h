#pragma once
// Appearance records: the colours, fonts and flags of each control kind that the skin
// model sets. The skin's apply operations work on these records (so they are tested
// without a display); the widgets of foundation/widgets hold one each and paint from it.
#include "foundation/Colors.h"

#include <QString>

enum class TGradientDirection { gdHorizontal, gdVertical };

// A control's font: name, size in points, colour and weight.
struct TSkinFont {
  QString Name = QStringLiteral("Tahoma");
  int Size = 8;
  TColor Color = clWindowText;
  bool Bold = false;
  bool operator==(const TSkinFont&) const = default;
};

// Each channel of the colour (system colours resolved to their classic values) scaled by
// min(100, 100 + percent) / 100, rounded halves to even; a channel of 0 becomes the
// percent itself, floored at 0.
TColor AdjustColor(TColor colour, int redPercent, int greenPercent, int bluePercent);
// The classic value of a system colour; other colours unchanged.
TColor ResolveSystemColor(TColor colour);

// The office painting's colours of the graphic button (26 values with Rounded).
struct TSTNBCButtonAppearance {
  TSTNBCButtonAppearance();
  // Copies all 26 values.
  void Assign(const TSTNBCButtonAppearance& source) { *this = source; }

  TColor Color, ColorTo, ColorMirror, ColorMirrorTo;
  TColor ColorHot, ColorHotTo, ColorMirrorHot, ColorMirrorHotTo;
  TColor ColorDown, ColorDownTo, ColorMirrorDown, ColorMirrorDownTo;
  TColor ColorChecked, ColorCheckedTo, ColorMirrorChecked, ColorMirrorCheckedTo;
  TColor ColorDisabled, ColorDisabledTo, ColorMirrorDisabled, ColorMirrorDisabledTo;
  TColor BorderColor, BorderColorHot, BorderColorDown, BorderColorChecked, BorderColorDisabled;
  bool Rounded = true;
  bool operator==(const TSTNBCButtonAppearance&) const = default;
};

// What the skin sets on a graphic button besides its appearance.
struct TSTNBCButtonProps {
  TSTNBCButtonAppearance Appearance;
  bool Rounded = false;
  int BorderWidth = 1;
  bool Transparent = false;
  TSkinFont TitleFont{QStringLiteral("Tahoma"), 8, clBlack, true};
  TSkinFont DescriptionFont{QStringLiteral("Tahoma"), 8, clSilver, false};
};

// The glow button's colours by state, with the gradient direction of each half.
struct TGlowButtonAppearance {
  TColor BorderColor = 0x00C0C0C0, BorderColorHot = 0x00808080, BorderColorDown = 0x00606060,
         BorderColorChecked = 0x00606060, BorderColorDisabled = 0x00C0C0C0;
  TColor Color = 0x00FFFFFF, ColorTo = 0x00F0F0F0;
  TColor ColorChecked = 0x00B5DBFB, ColorCheckedTo = 0x0078C7FE;
  TColor ColorDisabled = 0x00F0F0F0, ColorDisabledTo = clNone;
  TColor ColorDown = 0x0087E4FE, ColorDownTo = 0x000BC0FB;
  TColor ColorHot = 0x00F5F0E1, ColorHotTo = 0x00F9D2B2;
  TColor ColorMirror = 0x00E8E8E8, ColorMirrorTo = 0x00FFFFFF;
  TColor ColorMirrorHot = 0x00F5E1CB, ColorMirrorHotTo = 0x00FFF8F4;
  TColor ColorMirrorDown = 0x0087E4FE, ColorMirrorDownTo = 0x00B5DBFB;
  TColor ColorMirrorChecked = 0x0078C7FE, ColorMirrorCheckedTo = 0x00B5DBFB;
  TColor ColorMirrorDisabled = 0x00F0F0F0, ColorMirrorDisabledTo = clNone;
  TGradientDirection Gradient = TGradientDirection::gdVertical,
                     GradientMirror = TGradientDirection::gdVertical,
                     GradientHot = TGradientDirection::gdVertical,
                     GradientMirrorHot = TGradientDirection::gdVertical,
                     GradientDown = TGradientDirection::gdVertical,
                     GradientMirrorDown = TGradientDirection::gdVertical,
                     GradientChecked = TGradientDirection::gdVertical,
                     GradientMirrorChecked = TGradientDirection::gdVertical,
                     GradientDisabled = TGradientDirection::gdVertical,
                     GradientMirrorDisabled = TGradientDirection::gdVertical;
  bool operator==(const TGlowButtonAppearance&) const = default;
};

struct TGlowButtonProps {
  TGlowButtonAppearance Appearance;
  bool Rounded = false;
  TSkinFont Font;
};

// A gradient fill: start and end colour and direction.
struct TGradientFill {
  TColor Color = clBtnFace;
  TColor ColorTo = clNone;
  TGradientDirection Direction = TGradientDirection::gdHorizontal;
  bool operator==(const TGradientFill&) const = default;
};

enum class TToolBarStyle { tsOffice2003Blue, tsCustom };

struct TPagerCaptionProps {
  TColor BorderColor = clNone, Color = 0x00F5D8CA, ColorTo = 0x00F5D8CA,
         ColorMirror = 0x00F5D8CA, ColorMirrorTo = 0x00F5D8CA, TextColor = clBlack;
  TSkinFont Font;
};

struct TPageAppearanceProps {
  TColor BorderColor = 0x00E0B99B, Color = 0x00FCE1CB, ColorTo = 0x00FCE1CB,
         ColorMirror = 0x00FCE1CB, ColorMirrorTo = 0x00FCE1CB;
};

struct TTabAppearanceProps {
  TGradientFill BackGround;
  TColor BorderColor = clNone, BorderColorSelected = 0x00E0B99B, BorderColorDisabled = clNone,
         BorderColorDown = clNone, BorderColorHot = 0x00E0B99B, BorderColorSelectedHot = 0x00E0B99B;
  TColor Color = clWhite, ColorSelected = 0x00FCE1CB, ColorTo = clWhite, ColorSelectedTo = 0x00FCE1CB;
  TColor ColorDisabled = clWhite, ColorDisabledTo = clSilver, ColorHot = 0x00FFF8F4,
         ColorHotTo = 0x00FFF8F4;
  TColor ColorMirror = clWhite, ColorMirrorSelected = 0x00FCE1CB, ColorMirrorTo = clWhite,
         ColorMirrorSelectedTo = 0x00FCE1CB;
  TColor ColorMirrorDisabled = clWhite, ColorMirrorDisabledTo = clSilver,
         ColorMirrorHot = 0x00FFF8F4, ColorMirrorHotTo = 0x00FFF8F4;
  TColor TextColor = clBlack, TextColorDisabled = clGray, TextColorHot = clBlack,
         TextColorSelected = clBlack;
  TSkinFont Font;
};

struct TCaptionAppearanceProps {
  TColor CaptionBorderColor = clNone, CaptionBorderColorHot = clNone;
  TColor CaptionColor = 0x00F5D8CA, CaptionColorHot = 0x00F5D8CA;
  TColor CaptionColorTo = 0x00F5D8CA, CaptionColorHotTo = 0x00F5D8CA;
  TColor CaptionTextColor = clBlack, CaptionTextColorHot = clBlack;
};

struct TGroupAppearanceProps {
  TSkinFont Font;
};

// The office toolbar styler: everything a toolbar pager paints with.
struct TOfficeStylerProps {
  TToolBarStyle Style = TToolBarStyle::tsOffice2003Blue;
  TPagerCaptionProps PagerCaption;
  TPageAppearanceProps PageAppearance;
  TTabAppearanceProps TabAppearance;
  TGradientFill Color{0x00FCE1CB, 0x00F5D8CA, TGradientDirection::gdHorizontal};
  TGradientFill ColorHot{0x00FCE1CB, 0x00F5D8CA, TGradientDirection::gdHorizontal};
  TColor BorderColor = 0x00E0B99B, BorderColorHot = 0x00E0B99B;
  TSkinFont Font;
  TSkinFont CaptionFont;
  TGroupAppearanceProps GroupAppearance;
  TCaptionAppearanceProps CaptionAppearance;
  TGlowButtonAppearance GlowButtonAppearance;
  TGlowButtonAppearance CompactGlowButtonAppearance;
};

struct TLabelProps {
  TSkinFont Font;
  bool Transparent = false;
};

// Any control with a plain colour (plain panels).
struct TPanelProps {
  TColor Color = clBtnFace;
};

struct TAdvPanelCaptionProps {
  TColor Color = 0x00D68759, ColorTo = clNone;
  TSkinFont Font{QStringLiteral("Tahoma"), 8, clWhite, false};
};

struct TAdvPanelProps {
  TColor Color = clBtnFace, ColorTo = clNone, BorderColor = clNone;
  int BorderWidth = 0;
  TAdvPanelCaptionProps Caption;
};

struct TGroupBoxProps {
  TSkinFont Font;
  TColor BorderColor = clSilver;
};

struct TProgressBarProps {
  TColor BorderColor = clGray;
  TColor Level0Color = 0x0000D200, Level0ColorTo = 0x0055FF55;
  TColor BackgroundColor = clWhite;
};

struct TComboButtonProps {
  TColor Color = clWhite, ColorTo = 0x00E0E0E0;
  TColor ColorDown = 0x0087E4FE, ColorDownTo = 0x000BC0FB;
  TColor ColorHot = 0x00F5F0E1, ColorHotTo = 0x00F9D2B2;
};

struct TOfficeComboBoxProps {
  TComboButtonProps Button;
  TSkinFont Font;
  TColor SelectionColor = clNone, SelectionColorTo = clNone, SelectionTextColor = clWindowText;
  TGradientDirection SelectionGradient = TGradientDirection::gdHorizontal;
  TColor BorderColor = clGray;
};

struct TMemoProps {
  TSkinFont Font;
};
