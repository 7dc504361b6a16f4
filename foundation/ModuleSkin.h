#pragma once
// The skin in force and its application: skin texts become colours, font names and sizes
// on the appearance records of the controls (foundation/SkinAppearance.h). The widget
// forms of the apply operations (foundation/widgets/SkinApply.h) call these on a widget's
// record and repaint it.
#include "foundation/SkinAppearance.h"
#include "foundation/XMLModuleSkin.h"

#include <QByteArray>
#include <QString>

// "#RRGGBB" (either case) as $00BBGGRR; "clNone" (any case) as clNone; else a decimal
// integer with an optional sign or "$" and hexadecimal digits, within 32 bits. Anything
// else, the empty text and blanks included, gives 0.
TColor SkinTextToColor(const QString& text);
// Exactly "#" and six hexadecimal digits as $00BBGGRR; anything else 0.
TColor SkinHexToColor(const QString& text);
// The platform's lenient text-to-boolean reading: a number (0 false, any other true),
// "True" or "False" in any case; anything else gives the default.
bool SkinTextToBool(const QString& text, bool defaultValue = false);

class TModuleSkin {
public:
  // The built-in default skin is in force; raises "[TModuleSkin.Create]..<failure>".
  TModuleSkin();

  // The skin in force (never empty once constructed).
  IXMLXMLModuleSkinType Skin;

  // A missing file changes nothing. The file is read and bound into a new document first
  // and becomes the skin only on success, so a damaged file leaves the previous skin in
  // force; the failure is raised as "[TModuleSkin.LoadFromXML]..<failure>".
  void LoadFromXML(const QString& fileName);
  // Loads and binds the text and makes it the skin; failures go to the caller as they are.
  void LoadFromXMLText(const QByteArray& text);

  static TColor StrToColor(const QString& text) { return SkinTextToColor(text); }

  // Record forms of the apply operations.
  void ApplyToGlowButton(TGlowButtonProps& button) const;
  void ApplyToOfficeStyler(TOfficeStylerProps& styler) const;
  void ApplyToSTNBCButton(TSTNBCButtonProps& button) const;
  void ApplyToLabel(TLabelProps& label) const;
  void ApplyToPanel(TPanelProps& panel) const;
  // parentIsForm: the panel stands directly on a window.
  void ApplyToAdvPanel(TAdvPanelProps& panel, bool parentIsForm) const;
  void ApplyFont(TSkinFont& font) const;
  void ApplyToGroupBox(TGroupBoxProps& box) const;
  void ApplyToProgressBar(TProgressBarProps& bar) const;
  // enabled: the box is enabled (a disabled one gets the button-shadow border).
  void ApplyToOfficeComboBox(TOfficeComboBoxProps& box, bool enabled) const;
  void ApplyToMemo(TMemoProps& memo) const;

private:
  const TXMLXMLModuleSkinType& Current() const;
  void ApplyButtonColours(TGlowButtonAppearance& appearance) const;
};
