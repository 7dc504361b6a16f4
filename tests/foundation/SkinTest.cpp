/*
 * Tests skins at two levels: the typed view of the XML document, with fall-backs on reading and
 * elements added on writing, and TModuleSkin, which copies skin values onto plain property
 * structs. Text is bound or loaded, then checked as raw text or, after an Apply call, as TColor
 * numbers. Skin text has the order #RRGGBB while TColor keeps red in the lowest byte, so #EEDDBA
 * is expected as 0x00BADDEE. A new TModuleSkin already holds the built-in skin, which is why
 * several Apply tests load nothing first.
 */
#include "foundation/Exception.h"
#include "foundation/ModuleSkin.h"
#include "foundation/XMLModuleSkin.h"
#include "tests/XmlPeers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The document is held by a shared_ptr because callers go on reading and saving it through the
// returned interface after this function has ended.
IXMLXMLModuleSkinType Bind(const QByteArray& text) {
  auto document = std::make_shared<TXMLSkinDocument>();
  document->LoadFromBuffer(text);
  return GetXMLModuleSkin(document);
}
}  // namespace

TEST(SkinFileTest, BuiltInTextIsTheOneLineDocumentXmllintAccepts) {
  const QByteArray text = BuiltInSkinText();
  // The length is fixed here, so a change to the built-in text needs this number and Default.skin
  // changed with it.
  EXPECT_EQ(text.size(), 2735);
  EXPECT_FALSE(text.contains('\r'));
  EXPECT_FALSE(text.contains('\n'));
  EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLModuleSkin>\t<Header>"));
  EXPECT_TRUE(text.endsWith("\t</Grid></XMLModuleSkin>"));
  QTemporaryDir dir;
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(XmlPeers::Put(dir, "Default.skin", text), &complaints), 0) << complaints.toStdString();
  // The shipped file is the same text.
  EXPECT_EQ(TestSupport::ReadAll(TestSupport::SourceDir() + "/resources/Skins/Default.skin"), text);

  // The getters hand back colours and booleans as the text in the file; turning "#984807" or
  // "clnone" into a TColor happens later, in TModuleSkin.
  const auto skin = Bind(text);
  EXPECT_EQ(skin->Header().DefautFont(), "Arial");
  EXPECT_EQ(skin->General().TitleColor(), "#984807");
  EXPECT_EQ(skin->Office().Use(), "True");
  EXPECT_EQ(skin->Office().Style(), "");
  EXPECT_EQ(skin->Button().ColorMirrorDisabledTo(), "#F2F2F2");
  EXPECT_EQ(skin->Caption().BorderColor(), "clnone");
  EXPECT_EQ(skin->Grid().SelectedRowColor(), "#FED9B4");
  EXPECT_EQ(skin->Button().BorderWidth(), 1);
}

// The colour fall-backs are in the "$" form, which SkinTextToColor reads as a plain hex number
// without swapping channels: $000000FF has only its lowest byte set and is red. Button Color and
// DefautFont have no such fall-back and read as empty text.
TEST(SkinFileTest, EmptySkinReadsTheFallBacks) {
  const auto skin = Bind("<XMLModuleSkin/>");
  EXPECT_EQ(skin->General().TitleColor(), "$00286450");
  EXPECT_EQ(skin->General().LabelWarningColor(), "$000000FF");
  EXPECT_EQ(skin->Header().DefautFontSize(), 8);
  EXPECT_EQ(skin->Button().TextFontSize(), 8);
  EXPECT_EQ(skin->Button().DescriptionTextFontSize(), 8);
  EXPECT_EQ(skin->Button().BorderWidth(), 1);
  EXPECT_EQ(skin->Button().Color(), "");
  EXPECT_EQ(skin->Header().DefautFont(), "");
  // A look-up adds nothing to the document.
  EXPECT_EQ(skin->Document().SaveToBuffer(), QByteArray("<XMLModuleSkin/>"));
}

// Element names are matched without regard to case, the root's included. An element that is there
// but holds nothing usable counts like a missing one.
TEST(SkinFileTest, ValuesAreFoundByNameWithTheirFallBacks) {
  const auto skin = Bind(
      "<xmlmoduleskin><Button><BorderWidth/><TextFontSize>12</TextFontSize>"
      "<Color><b>x</b></Color></Button>"
      "<General><TitleColor>  </TitleColor><helpcolor1>#111111</helpcolor1></General>"
      "<Header><DefautFontSize>abc</DefautFontSize></Header>"
      "<Header><DefautFont>Second</DefautFont></Header>"
      "<GENERAL><DescriptionColor>#222222</DescriptionColor></GENERAL></xmlmoduleskin>");
  // "abc" is no number, so the fall-back size applies instead of an error.
  EXPECT_EQ(skin->Header().DefautFontSize(), 8);
  EXPECT_EQ(skin->Header().DefautFont(), "");  // only the first section of a name counts
  EXPECT_EQ(skin->Button().BorderWidth(), 1);
  EXPECT_EQ(skin->Button().TextFontSize(), 12);
  EXPECT_EQ(skin->Button().Color(), "");  // holds an element: read failure gives empty text
  // Blanks alone do not count as a colour.
  EXPECT_EQ(skin->General().TitleColor(), "$00286450");
  EXPECT_EQ(skin->General().HelpColor1(), "#111111");
  // With case folded, GENERAL is the second General section, so its #222222 is passed over for the
  // fall-back.
  EXPECT_EQ(skin->General().DescriptionColor(), "$00707170");
}

// The section objects are views onto the document, not copies: what is set through button and
// label shows up in the saved text.
TEST(SkinFileTest, SettersWriteTextAddingWhatIsMissing) {
  auto skin = Bind("<XMLModuleSkin><Button><Color>#000000</Color></Button></XMLModuleSkin>");
  TXMLButtonType button = skin->Button();
  // Color exists, so its text is replaced in place. BorderWidth does not and is added after it as
  // the last child of Button.
  button.SetColor("#EEDDBA");
  button.SetBorderWidth(3);
  TXMLLabelType label = skin->Label();
  // The document has no Label yet; both the section and its TextColor come into being.
  label.SetTextColor("#010203");
  EXPECT_EQ(skin->Document().SaveToBuffer(),
            QByteArray("<XMLModuleSkin><Button><Color>#EEDDBA</Color><BorderWidth>3</BorderWidth>"
                       "</Button><Label><TextColor>#010203</TextColor></Label></XMLModuleSkin>"));
  EXPECT_EQ(skin->Button().BorderWidth(), 3);
}

// Three ways to fail: XML that is not well formed, a well-formed document with another root, and a
// file that is not there. TModuleSkin::LoadFromXML differs in the last case, where it raises
// nothing.
TEST(SkinFileTest, LoadRaisesForDamagedFilesAndOtherDocuments) {
  QTemporaryDir dir;
  EXPECT_THROW(LoadXMLModuleSkin(XmlPeers::Put(dir, "bad.skin", "<XMLModuleSkin><Button>")), Exception);
  EXPECT_THROW(LoadXMLModuleSkin(XmlPeers::Put(dir, "other.skin", "<Other/>")), Exception);
  EXPECT_THROW(LoadXMLModuleSkin(dir.filePath("missing.skin")), Exception);
  const auto skin = LoadXMLModuleSkin(XmlPeers::Put(
      dir, "ok.skin", "<?xml version=\"1.0\"?>\n<XMLModuleSkin><Office><Use>1</Use></Office></XMLModuleSkin>\n"));
  EXPECT_EQ(skin->Office().Use(), "1");
}

// After "#" exactly six hex digits must follow, with nothing behind them. Other text is clnone in
// any case or a 32-bit integer, decimal or with "$". Decimal is signed, so 4294967295 is out of
// range, while $FFFFFFFF is accepted and equals -1. What cannot be read gives 0, the same value as
// black.
TEST(SkinModelTest, SkinTextToColor) {
  const struct {
    const char* text;
    TColor expected;
  } cases[] = {
      {"#EEDDBA", 0x00BADDEE}, {"#eeddba", 0x00BADDEE}, {"#EEDDBA ", 0},  {"#EEDDB", 0},
      {"#EEDDBAA", 0},         {"#GGDDBA", 0},          {"clnone", clNone}, {"CLNONE", clNone},
      {"clNone", clNone},      {"255", 255},            {"$00FF00", 0x0000FF00},
      {"-1", 0xFFFFFFFF},      {"$FFFFFFFF", 0xFFFFFFFF}, {"$1FFFFFFFF", 0}, {"4294967295", 0},
      {"", 0},                 {"red", 0},              {" 255", 0},     {"$", 0},
      {"$-1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SkinTextToColor(c.text), c.expected) << c.text;
  // The bytes 98, 48, 07 come out in the order 07, 48, 98.
  EXPECT_EQ(TModuleSkin::StrToColor("#984807"), 0x00074898u);
  // The "#" has to be the first character.
  EXPECT_EQ(SkinHexToColor("x#EEDDBA"), 0u);
}

// True and false are matched in any case; other text is true if it is a number other than zero.
// The number is not cut to an integer first, so "0.5" is true, and text that is no number is
// false.
TEST(SkinModelTest, LenientBooleans) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"True", true}, {"true", true}, {"FALSE", false}, {"1", true}, {"0", false},
               {"-2", true},   {"", false},    {"yes", false},   {"0.5", true}};
  for (const auto& c : cases) EXPECT_EQ(SkinTextToBool(c.text), c.expected) << c.text;
}

TEST(SkinModelTest, BuiltInSkinOnAGlowButtonAndAGraphicButton) {
  TModuleSkin skin;
  TGlowButtonProps glow;
  auto& a = glow.Appearance;
  // Set to horizontal first so that a change made by the skin can be seen. Gradient gets the same
  // start value, yet must still have it afterwards.
  a.GradientHot = a.GradientMirrorHot = a.GradientDown = a.GradientMirrorDown = a.GradientChecked =
      a.Gradient = TGradientDirection::gdHorizontal;
  // A marker value: the Apply call has to leave this field alone.
  a.BorderColorDisabled = 0x123456;
  skin.ApplyToGlowButton(glow);
  // Made from #EEDDBA in the built-in text.
  EXPECT_EQ(a.Color, 0x00BADDEEu);
  EXPECT_EQ(a.ColorTo, 0x00E0F0F7u);
  EXPECT_EQ(a.ColorMirrorHot, 0x0079D4FBu);
  EXPECT_EQ(a.BorderColorChecked, 0x00808080u);
  EXPECT_EQ(a.ColorMirrorDisabledTo, 0x00F2F2F2u);
  EXPECT_EQ(a.BorderColorDisabled, 0x123456u);  // not a skin value
  // These five directions are forced to vertical whatever they were before.
  for (auto g : {a.GradientHot, a.GradientMirrorHot, a.GradientDown, a.GradientMirrorDown, a.GradientChecked})
    EXPECT_EQ(g, TGradientDirection::gdVertical);
  EXPECT_EQ(a.Gradient, TGradientDirection::gdHorizontal);
  EXPECT_TRUE(glow.Rounded);
  EXPECT_EQ(glow.Font.Name, "Arial");
  EXPECT_EQ(glow.Font.Size, 8);
  EXPECT_EQ(glow.Font.Color, 0u);

  TSTNBCButtonProps button;
  // Same check as for the glow button: the disabled border belongs to the button and survives the
  // skin.
  button.Appearance.BorderColorDisabled = 0x654321;
  skin.ApplyToSTNBCButton(button);
  EXPECT_EQ(button.Appearance.Color, 0x00BADDEEu);
  EXPECT_EQ(button.Appearance.ColorDown, 0x002DA2E4u);
  EXPECT_EQ(button.Appearance.BorderColorDisabled, 0x654321u);
  EXPECT_TRUE(button.Rounded);
  EXPECT_TRUE(button.Appearance.Rounded);
  EXPECT_FALSE(button.Transparent);
  EXPECT_EQ(button.BorderWidth, 1);
  // Both fonts share name, size and colour; only the last flag tells the title from the
  // description.
  EXPECT_EQ(button.TitleFont, (TSkinFont{"Arial", 8, 0, true}));
  EXPECT_EQ(button.DescriptionFont, (TSkinFont{"Arial", 8, 0, false}));
}

// Each colour in this skin is used once, so a wrong source shows at once: values from 01 belong to
// Panel, from 11 to Caption, from 21 to Button. The three channels are equal in each, so the
// change of byte order plays no part here.
TEST(SkinModelTest, OfficeStylerTakesCaptionPanelAndButtonColours) {
  TModuleSkin skin;
  skin.LoadFromXMLText(
      "<XMLModuleSkin><Header><DefautFont>Liberation Sans</DefautFont><DefautFontSize>11</DefautFontSize></Header>"
      "<Panel><Color>#010101</Color><ColorTo>#020202</ColorTo><BorderColor>#030303</BorderColor>"
      "<BorderColorHot>#040404</BorderColorHot></Panel>"
      "<Caption><Color>#111111</Color><ColorTo>#121212</ColorTo><TextColor>#131313</TextColor>"
      "<BorderColor>clNone</BorderColor></Caption>"
      "<Button><Color>#212121</Color><BorderColorHot>#222222</BorderColorHot><TextColor>#232323</TextColor>"
      "</Button></XMLModuleSkin>");
  TOfficeStylerProps s;
  skin.ApplyToOfficeStyler(s);
  EXPECT_EQ(s.Style, TToolBarStyle::tsCustom);
  EXPECT_EQ(s.PageAppearance.Color, 0x010101u);
  EXPECT_EQ(s.PageAppearance.ColorTo, 0x020202u);
  EXPECT_EQ(s.PageAppearance.ColorMirror, 0x020202u);  // swapped
  EXPECT_EQ(s.PageAppearance.ColorMirrorTo, 0x010101u);
  // The disabled tab border comes from the panel's ColorTo, not from a border colour.
  EXPECT_EQ(s.TabAppearance.BorderColorDisabled, 0x020202u);
  // The tabs draw on two sections: their selected states use Button colours.
  EXPECT_EQ(s.TabAppearance.BorderColorSelectedHot, 0x222222u);
  EXPECT_EQ(s.TabAppearance.ColorSelected, 0x212121u);
  EXPECT_EQ(s.TabAppearance.TextColorSelected, 0x232323u);
  EXPECT_EQ(s.Color, (TGradientFill{0x010101, 0x020202, TGradientDirection::gdVertical}));
  // The hot fill starts with the same panel colour as the normal one.
  EXPECT_EQ(s.ColorHot.Color, 0x010101u);
  EXPECT_EQ(s.BorderColorHot, 0x040404u);
  EXPECT_EQ(s.PagerCaption.Color, 0x111111u);
  // clNone passes through as the special value and is not turned into black.
  EXPECT_EQ(s.PagerCaption.BorderColor, clNone);
  EXPECT_EQ(s.PagerCaption.TextColor, 0x131313u);
  EXPECT_EQ(s.PagerCaption.Font.Size, 11);
  // The one font name in Header has to reach all five fonts.
  for (const TSkinFont* f : {&s.PagerCaption.Font, &s.Font, &s.CaptionFont, &s.TabAppearance.Font,
                             &s.GroupAppearance.Font})
    EXPECT_EQ(f->Name, "Liberation Sans");
  EXPECT_EQ(s.CaptionAppearance.CaptionColorHotTo, 0x121212u);
  EXPECT_EQ(s.CaptionAppearance.CaptionTextColorHot, 0x131313u);
  EXPECT_EQ(s.GlowButtonAppearance.Color, 0x212121u);
  EXPECT_EQ(s.GlowButtonAppearance.ColorHot, 0u);  // empty in this skin
  // The compact buttons get the same appearance as the normal ones, so the two have to change
  // together.
  EXPECT_EQ(s.CompactGlowButtonAppearance, s.GlowButtonAppearance);
}

TEST(SkinModelTest, SmallApplyOperations) {
  TModuleSkin skin;
  TAdvPanelProps onForm, inPanel;
  // A width other than the skin's, to show whether the call below touches it.
  inPanel.BorderWidth = 3;
  // The flag decides about the border width: true sets it to 1, false leaves the panel's own 3.
  // Colours are applied either way.
  skin.ApplyToAdvPanel(onForm, true);
  skin.ApplyToAdvPanel(inPanel, false);
  EXPECT_EQ(onForm.BorderWidth, 1);
  EXPECT_EQ(inPanel.BorderWidth, 3);
  EXPECT_EQ(onForm.Color, 0x00F2FBFBu);
  EXPECT_EQ(inPanel.BorderColor, 0x00808080u);
  EXPECT_EQ(inPanel.Caption.Color, 0x0053BBF0u);
  EXPECT_EQ(inPanel.Caption.ColorTo, 0x0079D4FBu);

  TOfficeComboBoxProps enabled, disabled;
  enabled.BorderColor = disabled.BorderColor = 0x111111;
  // An enabled box keeps its own border colour, while a disabled one gets clBtnShadow. The
  // remaining values do not depend on this flag as far as they are checked here.
  skin.ApplyToOfficeComboBox(enabled, true);
  skin.ApplyToOfficeComboBox(disabled, false);
  EXPECT_EQ(enabled.BorderColor, 0x111111u);
  EXPECT_EQ(disabled.BorderColor, clBtnShadow);
  EXPECT_EQ(enabled.SelectionGradient, TGradientDirection::gdVertical);
  EXPECT_EQ(enabled.Button.ColorDownTo, 0x0053BBF0u);

  TLabelProps label;
  skin.ApplyToLabel(label);
  EXPECT_TRUE(label.Transparent);
  EXPECT_EQ(label.Font.Name, "Arial");
  TProgressBarProps bar;
  skin.ApplyToProgressBar(bar);
  // The bar shows the same values as the button's ColorDown here and its ColorTo in the next line.
  EXPECT_EQ(bar.BackgroundColor, 0x002DA2E4u);
  EXPECT_EQ(bar.Level0ColorTo, 0x00E0F0F7u);
  TGroupBoxProps box;
  skin.ApplyToGroupBox(box);
  EXPECT_EQ(box.BorderColor, 0x00808080u);
  TPanelProps panel;
  skin.ApplyToPanel(panel);
  EXPECT_EQ(panel.Color, 0x00F2FBFBu);
}

TEST(SkinModelTest, AMissingFileKeepsTheSkinAndADamagedOneRaisesAndKeepsIt) {
  QTemporaryDir dir;
  TModuleSkin skin;
  skin.LoadFromXML(XmlPeers::Put(dir, "red.skin", "<XMLModuleSkin><Button><Color>#FF0000</Color></Button></XMLModuleSkin>"));
  // No exception and no return to the built-in skin: the red button colour from the load before is
  // still in force.
  skin.LoadFromXML(dir.filePath("missing.skin"));
  TGlowButtonProps glow;
  skin.ApplyToGlowButton(glow);
  EXPECT_EQ(glow.Appearance.Color, 0x0000FFu);
  // Caught by hand because the start of the message matters too: it has to name the method that
  // failed.
  try {
    skin.LoadFromXML(XmlPeers::Put(dir, "bad.skin", "<XMLModuleSkin><Button>"));
    FAIL() << "no failure";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith("[TModuleSkin.LoadFromXML]..")) << e.what();
  }
  // A fresh struct, since the old one would still hold red from the first call even if the damaged
  // file had changed the skin.
  glow = TGlowButtonProps();
  skin.ApplyToGlowButton(glow);
  EXPECT_EQ(glow.Appearance.Color, 0x0000FFu);
}

TEST(SkinModelTest, AdjustColorAndTheGraphicButtonsInitialAppearance) {
  // The percentages apply to red, green and blue in that order. 16117985 is 0xF5F0E1: red 225
  // becomes 202.5 and rounds to 202, green 240 becomes 216, blue 245 stays, which makes 0xF5D8CA
  // or 16111818.
  EXPECT_EQ(AdjustColor(16117985, -10, -10, 0), 16111818u);
  EXPECT_EQ(AdjustColor(0x000000, 5, -5, 0), 0x000005u);  // a zero channel becomes the percent, floored
  EXPECT_EQ(AdjustColor(0x0A0A0A, 50, 0, 0), 0x0A0A0Au);  // never above 100 %
  EXPECT_EQ(AdjustColor(0x000019, -10, 0, 0), 0x000016u);  // 22.5 rounds to even
  EXPECT_EQ(AdjustColor(0x00001B, -10, 0, 0), 0x000018u);  // 24.3
  // The initial colours are partly computed: ColorDown has the very number AdjustColor gave at the
  // start of this test.
  TSTNBCButtonAppearance a;
  EXPECT_EQ(a.ColorDown, 16111818u);
  EXPECT_EQ(a.ColorChecked, a.ColorDown);
  // Red 244 becomes 219.6 and rounds to 220, green 248 becomes 223.2 and rounds to 223, blue stays
  // 255.
  EXPECT_EQ(a.ColorMirrorCheckedTo, AdjustColor(0xFFF8F4, -10, -10, 0));
  EXPECT_EQ(a.ColorDisabled, 0x00F2F2F2u);
  EXPECT_EQ(a.ColorMirrorDisabled, 0x00B6B6B6u);
  EXPECT_EQ(a.BorderColorHot, 0xFF0000u);
  EXPECT_TRUE(a.Rounded);
  TSTNBCButtonAppearance b;
  b.Color = 1;
  b.Rounded = false;
  // b differs from a in two fields, and the comparison covers the whole struct, so a field that
  // Assign forgot would show if its value differed.
  a.Assign(b);
  EXPECT_EQ(a, b);
}
