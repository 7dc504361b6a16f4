/*
 * Carries a skin's values onto live widgets. For the program's own widgets the path is the same:
 * copy the widget's current record, let the skin change the copy and hand it back in one call, so
 * fields the skin leaves alone keep their values. For plain Qt controls a fresh record or font is
 * filled instead, and its values go into the palette and, for text, the font family.
 */
#include "foundation/widgets/SkinApply.h"

#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/AdvOfficeComboBox.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace {
// Font name and text colour on a plain control's font and palette.
void setFontAndText(QWidget& control, const TSkinFont& font, bool textRole) {
  // Starts from the control's own font, so its size and weight stay; the size and style in the
  // skin's font are not used.
  QFont f = control.font();
  f.setFamily(font.Name);
  control.setFont(f);
  QPalette palette = control.palette();
  const QColor colour = ColorToQColor(font.Color);
  palette.setColor(QPalette::WindowText, colour);
  // Text editors draw with the Text role and labels with WindowText, hence the choice left to the
  // caller.
  if (textRole) palette.setColor(QPalette::Text, colour);
  control.setPalette(palette);
}
}  // namespace

void ApplyToGlowButton(const TModuleSkin& skin, TAdvGlowButton& button) {
  TGlowButtonProps props = button.Props();
  skin.ApplyToGlowButton(props);
  button.SetProps(props);
}

void ApplyToOfficeStyler(const TModuleSkin& skin, TAdvToolBarOfficeStyler& styler) {
  TOfficeStylerProps props = styler.Props();
  skin.ApplyToOfficeStyler(props);
  styler.SetProps(props);
}

void ApplyToSTNBCButton(const TModuleSkin& skin, TSTNBCButtonV2& button) {
  TSTNBCButtonProps props = button.SkinProps();
  skin.ApplyToSTNBCButton(props);
  button.SetSkinProps(props);
}

void ApplyToLabel(const TModuleSkin& skin, QLabel& label) {
  TLabelProps props;
  // Seeds the record with the current family, which stays if the skin sets no other name.
  props.Font.Name = label.font().family();
  skin.ApplyToLabel(props);
  setFontAndText(label, props.Font, false);
  label.setAutoFillBackground(!props.Transparent);
  label.update();
}

void ApplyToPanel(const TModuleSkin& skin, QWidget& control) {
  TPanelProps props;
  skin.ApplyToPanel(props);
  QPalette palette = control.palette();
  palette.setColor(QPalette::Window, ColorToQColor(props.Color));
  control.setPalette(palette);
  // Without this a plain child widget would not paint its Window colour.
  control.setAutoFillBackground(true);
  control.update();
}

void ApplyToAdvPanel(const TModuleSkin& skin, TAdvPanel& panel) {
  TAdvPanelProps props = panel.Props();
  const QWidget* parent = panel.parentWidget();
  // The direct parent decides; a panel without a parent counts as not lying on a window.
  skin.ApplyToAdvPanel(props, parent != nullptr && parent->isWindow());
  panel.SetProps(props);
}

void ApplyFont(const TModuleSkin& skin, QWidget& control) {
  TSkinFont font;
  skin.ApplyFont(font);
  setFontAndText(control, font, true);
  control.update();
}

void ApplyToGroupBox(const TModuleSkin& skin, TAdvGroupBox& box) {
  TGroupBoxProps props = box.Props();
  skin.ApplyToGroupBox(props);
  box.SetProps(props);
}

void ApplyToProgressBar(const TModuleSkin& skin, TAdvProgressBar& bar) {
  TProgressBarProps props = bar.Props();
  skin.ApplyToProgressBar(props);
  bar.SetProps(props);
}

void ApplyToOfficeComboBox(const TModuleSkin& skin, TAdvOfficeComboBox& box) {
  TOfficeComboBoxProps props = box.Props();
  // The enabled state is read at the time of the call; Qt also reports false while a parent is
  // disabled.
  skin.ApplyToOfficeComboBox(props, box.isEnabled());
  box.SetProps(props);
}

void ApplyToMemo(const TModuleSkin& skin, QPlainTextEdit& memo) {
  TMemoProps props;
  skin.ApplyToMemo(props);
  setFontAndText(memo, props.Font, true);
  memo.update();
}
