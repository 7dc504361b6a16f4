#pragma once
// The skin file: an XML document of nine sections of text values (colours, font name and
// sizes), read through one binding class per section. Sections and values are found by
// element name among the children of their parent, in any order; a value that is absent,
// empty or unreadable takes the fall-back of SkinValues. A look-up never adds elements;
// the setters write text (the program itself never writes a skin).
//
// The binding holds its document through a counted reference: every section object keeps
// the document alive, as the skin model's reference does.
#include "foundation/XMLModule.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <span>

// The built-in default skin: 2735 bytes of UTF-8 without any line break.
QByteArray BuiltInSkinText();

// How a value's text is read and what it falls back to.
enum class TSkinValueKind {
  Text,        // the text; empty when it cannot be read
  Colour,      // the same (colour texts are converted by the skin model)
  Boolean,     // the same (read by the skin model's lenient conversion)
  TitleColour, // General colours: the fall-back text when the text trimmed is empty
  Integer,     // the integer value; the fall-back when it cannot be read as one
};

struct TSkinValueInfo {
  const char* Section;
  const char* Element;
  TSkinValueKind Kind;
  const char* FallBack;  // text of the fall-back ("" for none)
};

// Every value of the nine sections, in the binding's getter order.
std::span<const TSkinValueInfo> SkinValues();
// The entry of a section's value (compared as element names are); nullptr when unknown.
const TSkinValueInfo* FindSkinValue(const QString& section, const QString& element);

// The document the binding reads: a TXMLModule with look-ups by section and value name.
class TXMLSkinDocument : public TXMLModule {
public:
  // The first child element of that name of the document element, or a null element.
  QDomElement FindSection(const QString& section) const;
  QDomElement FindValue(const QString& section, const QString& element) const;
  // The text of a value by the wrapper's text rule (raises when the element holds other
  // elements); empty when the value is absent.
  QString ReadValue(const QString& section, const QString& element) const;
  // Sets the value's text, adding the section and the value element when absent.
  void WriteValue(const QString& section, const QString& element, const QString& text);
};

// Reads a value with its kind's fall-back; integers through ReadSkinInteger.
QString ReadSkinText(const TXMLSkinDocument& document, const TSkinValueInfo& info);
int ReadSkinInteger(const TXMLSkinDocument& document, const TSkinValueInfo& info);

// Integer text as the skin reads it: an optional sign and decimal digits, or "$" and
// hexadecimal digits, within 32 bits; no blanks. False for anything else.
bool SkinTextToInt(const QString& text, qint32& value);

// One section of the bound document.
class TXMLSkinSection {
public:
  TXMLSkinSection(std::shared_ptr<TXMLSkinDocument> document, const char* section)
      : document_(std::move(document)), section_(section) {}
  const char* SectionName() const { return section_; }

protected:
  QString Get(const char* element) const;
  int GetInteger(const char* element) const;
  void Set(const char* element, const QString& text);
  void SetInteger(const char* element, int value) { Set(element, QString::number(value)); }

private:
  const TSkinValueInfo& Info(const char* element) const;
  std::shared_ptr<TXMLSkinDocument> document_;
  const char* section_;
};

#define QP_SKIN_TEXT(Name)                                  \
  QString Name() const { return Get(#Name); }               \
  void Set##Name(const QString& value) { Set(#Name, value); }
#define QP_SKIN_INTEGER(Name)                          \
  int Name() const { return GetInteger(#Name); }       \
  void Set##Name(int value) { SetInteger(#Name, value); }

class TXMLHeaderType : public TXMLSkinSection {
public:
  explicit TXMLHeaderType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Header") {}
  QP_SKIN_TEXT(Version)
  QP_SKIN_TEXT(Caption)
  QP_SKIN_TEXT(DefautFont)
  QP_SKIN_INTEGER(DefautFontSize)
};

class TXMLOfficeType : public TXMLSkinSection {
public:
  explicit TXMLOfficeType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Office") {}
  QP_SKIN_TEXT(Style)
  QP_SKIN_TEXT(Use)
  QP_SKIN_TEXT(Transparent)
};

class TXMLGeneralType : public TXMLSkinSection {
public:
  explicit TXMLGeneralType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "General") {}
  QP_SKIN_TEXT(TitleColor)
  QP_SKIN_TEXT(DescriptionColor)
  QP_SKIN_TEXT(RoundedPanelColor)
  QP_SKIN_TEXT(BottomTextColor)
  QP_SKIN_TEXT(RequiredColor)
  QP_SKIN_TEXT(HelpColor1)
  QP_SKIN_TEXT(HelpColor2)
  QP_SKIN_TEXT(LabelValidationColor)
  QP_SKIN_TEXT(LabelWarningColor)
};

class TXMLBackgroundType : public TXMLSkinSection {
public:
  explicit TXMLBackgroundType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Background") {}
  QP_SKIN_TEXT(Gradient)
  QP_SKIN_TEXT(Color)
  QP_SKIN_TEXT(ColorTo)
  QP_SKIN_TEXT(Picture)
};

class TXMLButtonType : public TXMLSkinSection {
public:
  explicit TXMLButtonType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Button") {}
  QP_SKIN_TEXT(BorderColor)
  QP_SKIN_TEXT(BorderColorHot)
  QP_SKIN_TEXT(BorderColorDown)
  QP_SKIN_TEXT(BorderColorChecked)
  QP_SKIN_TEXT(Color)
  QP_SKIN_TEXT(ColorTo)
  QP_SKIN_TEXT(ColorChecked)
  QP_SKIN_TEXT(ColorCheckedTo)
  QP_SKIN_TEXT(ColorDisabled)
  QP_SKIN_TEXT(ColorDisabledTo)
  QP_SKIN_TEXT(ColorDown)
  QP_SKIN_TEXT(ColorDownTo)
  QP_SKIN_TEXT(ColorHot)
  QP_SKIN_TEXT(ColorHotTo)
  QP_SKIN_TEXT(ColorMirror)
  QP_SKIN_TEXT(ColorMirrorTo)
  QP_SKIN_TEXT(ColorMirrorHot)
  QP_SKIN_TEXT(ColorMirrorHotTo)
  QP_SKIN_TEXT(ColorMirrorDown)
  QP_SKIN_TEXT(ColorMirrorDownTo)
  QP_SKIN_TEXT(ColorMirrorChecked)
  QP_SKIN_TEXT(ColorMirrorCheckedTo)
  QP_SKIN_TEXT(ColorMirrorDisabled)
  QP_SKIN_TEXT(ColorMirrorDisabledTo)
  QP_SKIN_TEXT(TextColor)
  QP_SKIN_TEXT(DescriptionText)
  QP_SKIN_INTEGER(TextFontSize)
  QP_SKIN_INTEGER(DescriptionTextFontSize)
  QP_SKIN_INTEGER(BorderWidth)
};
using IXMLButtonType = TXMLButtonType;

class TXMLCaptionType : public TXMLSkinSection {
public:
  explicit TXMLCaptionType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Caption") {}
  QP_SKIN_TEXT(BorderColor)
  QP_SKIN_TEXT(Color)
  QP_SKIN_TEXT(ColorTo)
  QP_SKIN_TEXT(ColorMirror)
  QP_SKIN_TEXT(ColorMirrorTo)
  QP_SKIN_TEXT(TextColor)
};

class TXMLPanelType : public TXMLSkinSection {
public:
  explicit TXMLPanelType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Panel") {}
  QP_SKIN_TEXT(Color)
  QP_SKIN_TEXT(ColorTo)
  QP_SKIN_TEXT(BorderColor)
  QP_SKIN_TEXT(BorderColorHot)
};

class TXMLLabelType : public TXMLSkinSection {
public:
  explicit TXMLLabelType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Label") {}
  QP_SKIN_TEXT(TextColor)
};

class TXMLGridType : public TXMLSkinSection {
public:
  explicit TXMLGridType(std::shared_ptr<TXMLSkinDocument> d) : TXMLSkinSection(std::move(d), "Grid") {}
  QP_SKIN_TEXT(FixedColor)
  QP_SKIN_TEXT(FixedColorTo)
  QP_SKIN_TEXT(Color)
  QP_SKIN_TEXT(ColorTo)
  QP_SKIN_TEXT(LineColor)
  QP_SKIN_TEXT(HeaderTextColor)
  QP_SKIN_TEXT(TextColor)
  QP_SKIN_TEXT(SelectedRowColor)
};

#undef QP_SKIN_TEXT
#undef QP_SKIN_INTEGER

// The root: the document element XMLModuleSkin and its nine sections.
class TXMLXMLModuleSkinType {
public:
  explicit TXMLXMLModuleSkinType(std::shared_ptr<TXMLSkinDocument> document);

  TXMLHeaderType Header() const { return TXMLHeaderType(document_); }
  TXMLOfficeType Office() const { return TXMLOfficeType(document_); }
  TXMLGeneralType General() const { return TXMLGeneralType(document_); }
  TXMLBackgroundType Background() const { return TXMLBackgroundType(document_); }
  TXMLButtonType Button() const { return TXMLButtonType(document_); }
  TXMLCaptionType Caption() const { return TXMLCaptionType(document_); }
  TXMLPanelType Panel() const { return TXMLPanelType(document_); }
  TXMLLabelType Label() const { return TXMLLabelType(document_); }
  TXMLGridType Grid() const { return TXMLGridType(document_); }

  const TXMLSkinDocument& Document() const { return *document_; }

private:
  std::shared_ptr<TXMLSkinDocument> document_;
};
using IXMLXMLModuleSkinType = std::shared_ptr<TXMLXMLModuleSkinType>;

// Binds a loaded document; raises when its document element is not XMLModuleSkin.
IXMLXMLModuleSkinType GetXMLModuleSkin(std::shared_ptr<TXMLSkinDocument> document);
// Loads the file and binds it; raises the XML wrapper's error for a file that is not
// well-formed, and the binding's for another document element.
IXMLXMLModuleSkinType LoadXMLModuleSkin(const QString& fileName);
