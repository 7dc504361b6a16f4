#pragma once
// The widget forms of the skin's apply operations: each applies the record form
// (foundation/ModuleSkin.h) to the widget's record, fills in what the record form asks of
// the widget (is its parent a window, is it enabled), and repaints the widget once.
// Labels, memos and other plain Qt controls get the font name and colours through their
// font and palette.
#include "foundation/ModuleSkin.h"

class QLabel;
class QPlainTextEdit;
class QWidget;
class TAdvGlowButton;
class TAdvGroupBox;
class TAdvOfficeComboBox;
class TAdvPanel;
class TAdvProgressBar;
class TAdvToolBarOfficeStyler;
class TSTNBCButtonV2;

void ApplyToGlowButton(const TModuleSkin& skin, TAdvGlowButton& button);
void ApplyToOfficeStyler(const TModuleSkin& skin, TAdvToolBarOfficeStyler& styler);
void ApplyToSTNBCButton(const TModuleSkin& skin, TSTNBCButtonV2& button);
// Font name and text colour; the label becomes transparent (no background of its own).
void ApplyToLabel(const TModuleSkin& skin, QLabel& label);
// The control's background colour.
void ApplyToPanel(const TModuleSkin& skin, QWidget& control);
void ApplyToAdvPanel(const TModuleSkin& skin, TAdvPanel& panel);
// Font name and text colour of any control.
void ApplyFont(const TModuleSkin& skin, QWidget& control);
void ApplyToGroupBox(const TModuleSkin& skin, TAdvGroupBox& box);
void ApplyToProgressBar(const TModuleSkin& skin, TAdvProgressBar& bar);
void ApplyToOfficeComboBox(const TModuleSkin& skin, TAdvOfficeComboBox& box);
void ApplyToMemo(const TModuleSkin& skin, QPlainTextEdit& memo);
