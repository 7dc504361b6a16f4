/*
 * Reads colours, fonts and flags from the loaded skin and writes them into the appearance records
 * of the controls. Loading builds a complete new skin before replacing Skin, and the apply
 * operations reach it through Current, which raises when there is none. Colour texts go through
 * SkinTextToColor, where unreadable text becomes 0, that is black, rather than an error. The apply
 * operations overwrite only the fields they name, so a record keeps its other values, and loading
 * another skin changes no record until they are called again.
 */
#include "foundation/ModuleSkin.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"

#include <QRegularExpression>

namespace {
QString skinPrefix(const char* operation) { return QStringLiteral("[%1]..").arg(QLatin1String(operation)); }

// The 24 colours of the Button section by the names the appearances share.
template <class Appearance, class Convert>
void setButtonColours(Appearance& a, const TXMLButtonType& b, Convert c) {
  // Works for any record with these field names, which is how the glow button and the graphic
  // button share it. BorderColorDisabled is not among them and keeps the record's value.
  a.BorderColor = c(b.BorderColor());
  a.BorderColorHot = c(b.BorderColorHot());
  a.BorderColorDown = c(b.BorderColorDown());
  a.BorderColorChecked = c(b.BorderColorChecked());
  a.Color = c(b.Color());
  a.ColorTo = c(b.ColorTo());
  a.ColorChecked = c(b.ColorChecked());
  a.ColorCheckedTo = c(b.ColorCheckedTo());
  a.ColorDisabled = c(b.ColorDisabled());
  a.ColorDisabledTo = c(b.ColorDisabledTo());
  a.ColorDown = c(b.ColorDown());
  a.ColorDownTo = c(b.ColorDownTo());
  a.ColorHot = c(b.ColorHot());
  a.ColorHotTo = c(b.ColorHotTo());
  a.ColorMirror = c(b.ColorMirror());
  a.ColorMirrorTo = c(b.ColorMirrorTo());
  a.ColorMirrorHot = c(b.ColorMirrorHot());
  a.ColorMirrorHotTo = c(b.ColorMirrorHotTo());
  a.ColorMirrorDown = c(b.ColorMirrorDown());
  a.ColorMirrorDownTo = c(b.ColorMirrorDownTo());
  a.ColorMirrorChecked = c(b.ColorMirrorChecked());
  a.ColorMirrorCheckedTo = c(b.ColorMirrorCheckedTo());
  a.ColorMirrorDisabled = c(b.ColorMirrorDisabled());
  a.ColorMirrorDisabledTo = c(b.ColorMirrorDisabledTo());
}

TColor colour(const QString& text) { return SkinTextToColor(text); }
}  // namespace

// ---- Conversions ------------------------------------------------------------------------

TColor SkinHexToColor(const QString& text) {
  static const QRegularExpression hex(QStringLiteral("^#[0-9A-F]{2}[0-9A-F]{2}[0-9A-F]{2}$"),
                                      QRegularExpression::CaseInsensitiveOption);
  if (!hex.match(text).hasMatch()) return 0;
  qint32 value = 0;
  // The pairs are taken from last to first because a TColor holds red in its low byte: "#FF8000"
  // becomes "$0080FF", which is 0x000080FF.
  const QString bgr = QStringLiteral("$") + text.mid(5, 2) + text.mid(3, 2) + text.mid(1, 2);
  return SkinTextToInt(bgr, value) ? TColor(value) : 0;
}

TColor SkinTextToColor(const QString& text) {
  // Text starting with "#" is settled here, so a malformed one such as "#12" gives 0 and is not
  // tried as an integer.
  if (text.startsWith(u'#')) return SkinHexToColor(text);
  if (text.compare(QLatin1String("clNone"), Qt::CaseInsensitive) == 0) return clNone;
  qint32 value = 0;
  return SkinTextToInt(text, value) ? TColor(value) : 0;
}

bool SkinTextToBool(const QString& text, bool defaultValue) {
  const QString t = text.trimmed();
  bool ok = false;
  // Numbers are tried before words, so "0.0" is false and "-1" or "0.5" is true.
  const double number = t.toDouble(&ok);
  if (ok) return number != 0;
  qint32 integer = 0;
  if (SkinTextToInt(t, integer)) return integer != 0;
  if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  return defaultValue;
}

// ---- The skin in force ------------------------------------------------------------------

TModuleSkin::TModuleSkin() {
  try {
    LoadFromXMLText(BuiltInSkinText());
  } catch (...) {
    // Catching everything gives callers one exception type whatever failed, with the first message
    // kept after the prefix.
    throw Exception(skinPrefix("TModuleSkin.Create") + CurrentExceptionMessage());
  }
}

void TModuleSkin::LoadFromXML(const QString& fileName) {
  // This returns quietly before the try block, so a caller that must know whether a skin was
  // loaded has to check for the file itself.
  if (!HVKFileExists(fileName)) return;
  try {
    IXMLXMLModuleSkinType loaded = LoadXMLModuleSkin(fileName);
    Skin = std::move(loaded);
  } catch (...) {
    throw Exception(skinPrefix("TModuleSkin.LoadFromXML") + CurrentExceptionMessage());
  }
}

void TModuleSkin::LoadFromXMLText(const QByteArray& text) {
  auto document = std::make_shared<TXMLSkinDocument>();
  document->LoadFromBuffer(text);
  // Loading and binding both come before the assignment, so a failure in either leaves Skin as it
  // was. No prefix is added here; the constructor puts its own on failures that pass through it.
  Skin = GetXMLModuleSkin(std::move(document));
}

const TXMLXMLModuleSkinType& TModuleSkin::Current() const {
  // Skin is a public member and can be emptied from outside, so the check is needed although the
  // constructor fills it. The returned reference must not be kept across a load, which replaces
  // the skin.
  if (!Skin) throw Exception(QStringLiteral("No skin is loaded"));
  return *Skin;
}

// ---- Apply operations -------------------------------------------------------------------

void TModuleSkin::ApplyButtonColours(TGlowButtonAppearance& a) const {
  setButtonColours(a, Current().Button(), colour);
  // These five directions are set outright, not read from the skin; the record's other five stay
  // as they were.
  a.GradientHot = a.GradientMirrorHot = a.GradientDown = a.GradientMirrorDown = a.GradientChecked =
      TGradientDirection::gdVertical;
}

void TModuleSkin::ApplyToGlowButton(TGlowButtonProps& button) const {
  const auto& skin = Current();
  ApplyButtonColours(button.Appearance);
  button.Rounded = SkinTextToBool(skin.Office().Use());
  button.Font.Color = colour(skin.Button().TextColor());
  button.Font.Name = skin.Header().DefautFont();
  button.Font.Size = skin.Button().TextFontSize();
}

void TModuleSkin::ApplyToOfficeStyler(TOfficeStylerProps& s) const {
  const auto& skin = Current();
  const TXMLCaptionType caption = skin.Caption();
  const TXMLPanelType panel = skin.Panel();
  const TXMLButtonType button = skin.Button();
  // 1
  s.Style = TToolBarStyle::tsCustom;
  // 2
  s.PagerCaption.BorderColor = colour(caption.BorderColor());
  s.PagerCaption.Color = colour(caption.Color());
  s.PagerCaption.ColorTo = colour(caption.ColorTo());
  s.PagerCaption.ColorMirror = colour(caption.ColorMirror());
  s.PagerCaption.ColorMirrorTo = colour(caption.ColorMirrorTo());
  // 3: the page's mirror colours are the panel colours swapped
  s.PageAppearance.BorderColor = colour(panel.BorderColor());
  s.PageAppearance.Color = colour(panel.Color());
  s.PageAppearance.ColorTo = colour(panel.ColorTo());
  s.PageAppearance.ColorMirror = colour(panel.ColorTo());
  s.PageAppearance.ColorMirrorTo = colour(panel.Color());
  // 4
  TTabAppearanceProps& t = s.TabAppearance;
  t.BackGround.Color = colour(panel.Color());
  t.BackGround.ColorTo = colour(panel.ColorTo());
  // Plain and selected tabs share one value at rest, here and in the fill and mirror colours
  // below.
  t.BorderColor = t.BorderColorSelected = colour(panel.BorderColor());
  // This equals BackGround.ColorTo set above, so a disabled tab's border matches the end of the
  // gradient behind it.
  t.BorderColorDisabled = colour(panel.ColorTo());
  t.BorderColorDown = colour(button.BorderColorDown());
  t.BorderColorHot = t.BorderColorSelectedHot = colour(button.BorderColorHot());
  t.Color = t.ColorSelected = colour(button.Color());
  t.ColorTo = t.ColorSelectedTo = colour(button.ColorTo());
  t.ColorDisabled = colour(button.ColorDisabled());
  t.ColorDisabledTo = colour(button.ColorDisabledTo());
  t.ColorHot = colour(button.ColorHot());
  t.ColorHotTo = colour(button.ColorHotTo());
  t.ColorMirror = t.ColorMirrorSelected = colour(button.ColorMirror());
  t.ColorMirrorTo = t.ColorMirrorSelectedTo = colour(button.ColorMirrorTo());
  t.ColorMirrorDisabled = colour(button.ColorMirrorDisabled());
  t.ColorMirrorDisabledTo = colour(button.ColorMirrorDisabledTo());
  t.ColorMirrorHot = colour(button.ColorMirrorHot());
  t.ColorMirrorHotTo = colour(button.ColorMirrorHotTo());
  // All four states share the Button text colour, so a disabled tab differs by its fill and border
  // and not by its text.
  t.TextColor = t.TextColorDisabled = t.TextColorHot = t.TextColorSelected = colour(button.TextColor());
  // 5
  s.Color.Direction = TGradientDirection::gdVertical;
  // 6
  s.BorderColor = colour(panel.BorderColor());
  s.BorderColorHot = colour(panel.BorderColorHot());
  // 7
  s.Color.Color = s.ColorHot.Color = colour(panel.Color());
  s.Color.ColorTo = s.ColorHot.ColorTo = colour(panel.ColorTo());
  // 8
  s.PagerCaption.TextColor = colour(caption.TextColor());
  s.PagerCaption.Font.Size = skin.Header().DefautFontSize();
  // 9
  const QString fontName = skin.Header().DefautFont();
  // One name goes to five fonts, while a size is set only for PagerCaption; the other four keep
  // theirs.
  s.PagerCaption.Font.Name = s.Font.Name = s.CaptionFont.Name = s.TabAppearance.Font.Name =
      s.GroupAppearance.Font.Name = fontName;
  // 10
  s.CaptionAppearance.CaptionBorderColor = s.CaptionAppearance.CaptionBorderColorHot =
      colour(caption.BorderColor());
  s.CaptionAppearance.CaptionColor = s.CaptionAppearance.CaptionColorHot = colour(caption.Color());
  s.CaptionAppearance.CaptionColorHotTo = s.CaptionAppearance.CaptionColorTo = colour(caption.ColorTo());
  s.CaptionAppearance.CaptionTextColor = s.CaptionAppearance.CaptionTextColorHot =
      colour(caption.TextColor());
  // 11, 12
  ApplyButtonColours(s.GlowButtonAppearance);
  // The copy must follow ApplyButtonColours, or the compact buttons would miss the new colours. It
  // is a whole copy, so values the skin does not set, such as BorderColorDisabled, become equal
  // too.
  s.CompactGlowButtonAppearance = s.GlowButtonAppearance;
}

void TModuleSkin::ApplyToSTNBCButton(TSTNBCButtonProps& b) const {
  const auto& skin = Current();
  const TXMLButtonType button = skin.Button();
  setButtonColours(b.Appearance, button, colour);  // BorderColorDisabled stays
  b.Appearance.Rounded = b.Rounded = SkinTextToBool(skin.Office().Use());
  b.BorderWidth = button.BorderWidth();
  b.Transparent = SkinTextToBool(skin.Office().Transparent());
  const QString fontName = skin.Header().DefautFont();
  b.TitleFont.Color = colour(button.TextColor());
  b.TitleFont.Name = fontName;
  b.TitleFont.Size = button.TextFontSize();
  b.DescriptionFont.Name = fontName;
  b.DescriptionFont.Color = colour(button.DescriptionText());
  b.DescriptionFont.Size = button.DescriptionTextFontSize();
}

void TModuleSkin::ApplyToLabel(TLabelProps& label) const {
  const auto& skin = Current();
  label.Font.Name = skin.Header().DefautFont();
  label.Font.Color = colour(skin.Label().TextColor());
  // Not read from the skin: a label passed here becomes transparent under each skin.
  label.Transparent = true;
}

void TModuleSkin::ApplyToPanel(TPanelProps& panel) const { panel.Color = colour(Current().Panel().Color()); }

void TModuleSkin::ApplyToAdvPanel(TAdvPanelProps& p, bool parentIsForm) const {
  const auto& skin = Current();
  const TXMLPanelType panel = skin.Panel();
  const TXMLCaptionType caption = skin.Caption();
  p.Color = colour(panel.Color());
  p.ColorTo = colour(panel.ColorTo());
  p.BorderColor = colour(panel.BorderColor());
  // With parentIsForm false, the width already in the record stays and is not set to 0; a fresh
  // record holds 0.
  if (parentIsForm) {
    p.BorderWidth = 1;
    p.BorderColor = colour(panel.BorderColor());
  }
  // The caption uses the mirror pair of the Caption section, unlike the styler's PagerCaption,
  // whose Color and ColorTo come from the main pair.
  p.Caption.Color = colour(caption.ColorMirror());
  p.Caption.ColorTo = colour(caption.ColorMirrorTo());
  p.Caption.Font.Color = colour(caption.TextColor());
}

void TModuleSkin::ApplyFont(TSkinFont& font) const {
  const auto& skin = Current();
  font.Name = skin.Header().DefautFont();
  font.Color = colour(skin.Label().TextColor());
}

void TModuleSkin::ApplyToGroupBox(TGroupBoxProps& box) const {
  const auto& skin = Current();
  box.Font.Name = skin.Header().DefautFont();
  box.Font.Color = colour(skin.Label().TextColor());
  box.BorderColor = colour(skin.Panel().BorderColor());
}

void TModuleSkin::ApplyToProgressBar(TProgressBarProps& bar) const {
  const TXMLButtonType button = Current().Button();
  bar.BorderColor = colour(button.BorderColor());
  bar.Level0Color = colour(button.Color());
  bar.Level0ColorTo = colour(button.ColorTo());
  // The bar is built wholly from Button colours: the normal pair for level 0 and the hot colour
  // for the background.
  bar.BackgroundColor = colour(button.ColorHot());
}

void TModuleSkin::ApplyToOfficeComboBox(TOfficeComboBoxProps& box, bool enabled) const {
  const auto& skin = Current();
  const TXMLButtonType button = skin.Button();
  box.Button.Color = colour(button.Color());
  box.Button.ColorTo = colour(button.ColorTo());
  box.Button.ColorDown = colour(button.ColorDown());
  box.Button.ColorDownTo = colour(button.ColorDownTo());
  box.Button.ColorHot = colour(button.ColorHot());
  box.Button.ColorHotTo = colour(button.ColorHotTo());
  // Converted once because the box's text and its selected text share it; a skin therefore needs a
  // Label text colour that stays readable on the Panel colours used for the selection.
  const TColor text = colour(skin.Label().TextColor());
  box.Font.Color = text;
  box.SelectionColor = colour(skin.Panel().Color());
  box.SelectionColorTo = colour(skin.Panel().ColorTo());
  box.SelectionTextColor = text;
  box.SelectionGradient = TGradientDirection::gdVertical;
  // An enabled box keeps the border colour already in its record, since nothing here sets one.
  if (!enabled) box.BorderColor = clBtnShadow;
}

void TModuleSkin::ApplyToMemo(TMemoProps& memo) const {
  const auto& skin = Current();
  // Size and weight are left alone, so a memo keeps its own under each skin.
  memo.Font.Name = skin.Header().DefautFont();
  memo.Font.Color = colour(skin.Label().TextColor());
}
