/*
 * Reads and writes skin values held in an XML document, and supplies the text of a default skin. A
 * getter of a section object looks up its entry in the kValues table, then goes through
 * ReadSkinText or ReadSkinInteger to the document, where the section and the value are searched
 * for by name; the entry's kind decides what a missing or bad value becomes. Setters bypass the
 * table and change the document directly, so other section objects bound to the same document see
 * the new text on their next read. Binding checks the root element once, and the sections rely on
 * that check having been made.
 */
#include "foundation/XMLModuleSkin.h"

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"

#include <QDomElement>
#include <iterator>

namespace {
// Declaration, then the sections without any line break; tabs in front of the tags.
constexpr char kBuiltInSkin[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<XMLModuleSkin>"
    "\t<Header>"
    "\t\t<Version>1.00</Version>"
    "\t\t<Caption>Default</Caption>"
    "\t\t<DefautFont>Arial</DefautFont>"
    "\t\t<DefautFontSize>8</DefautFontSize>"
    "\t</Header>"
    "\t<General>"
    "\t\t<TitleColor>#984807</TitleColor>"
    "\t\t<DescriptionColor>#707170</DescriptionColor>"
    "\t\t<RoundedPanelColor>#EEDDBA</RoundedPanelColor>"
    "\t\t<BottomTextColor>#984807</BottomTextColor>"
    "\t\t<RequiredColor>#FAE39D</RequiredColor>"
    "\t\t<HelpColor1>#984807</HelpColor1>"
    "\t\t<HelpColor2>#77933C</HelpColor2>"
    "\t\t<LabelValidationColor>#339966</LabelValidationColor>"
    "\t\t<LabelWarningColor>#FF0000</LabelWarningColor>"
    "\t</General>"
    "\t<Office>"
    "\t\t<Style/>"
    "\t\t<Transparent>False</Transparent>"
    "\t\t<Use>True</Use>"
    "\t</Office>"
    "\t<Background>"
    "\t\t<Gradient>False</Gradient>"
    "\t\t<Color>#F3E0A9</Color>"
    "\t\t<ColorTo>#F3E0A9</ColorTo>"
    "\t\t<Picture>notused.png</Picture>"
    "\t</Background>"
    "\t<Button>"
    "\t\t<BorderColor>#808080</BorderColor>"
    "\t\t<BorderColorHot>#808080</BorderColorHot>"
    "\t\t<BorderColorDown>#808080</BorderColorDown>"
    "\t\t<BorderColorChecked>#808080</BorderColorChecked>"
    "\t\t<Color>#EEDDBA</Color>"
    "\t\t<ColorTo>#F7F0E0</ColorTo>"
    "\t\t<ColorChecked>#E4A22D</ColorChecked>"
    "\t\t<ColorCheckedTo>#F0BB53</ColorCheckedTo>"
    "\t\t<ColorDisabled>#D1D1D1</ColorDisabled>"
    "\t\t<ColorDisabledTo>#F2F2F2</ColorDisabledTo>"
    "\t\t<ColorDown>#E4A22D</ColorDown>"
    "\t\t<ColorDownTo>#F0BB53</ColorDownTo>"
    "\t\t<ColorHot>#E4A22D</ColorHot>"
    "\t\t<ColorHotTo>#F0BB53</ColorHotTo>"
    "\t\t<ColorMirror>#EEDDBA</ColorMirror>"
    "\t\t<ColorMirrorTo>#F7F0E0</ColorMirrorTo>"
    "\t\t<ColorMirrorHot>#FBD479</ColorMirrorHot>"
    "\t\t<ColorMirrorHotTo>#F0BB53</ColorMirrorHotTo>"
    "\t\t<ColorMirrorDown>#FBD479</ColorMirrorDown>"
    "\t\t<ColorMirrorDownTo>#F0BB53</ColorMirrorDownTo>"
    "\t\t<ColorMirrorChecked>#FBD479</ColorMirrorChecked>"
    "\t\t<ColorMirrorCheckedTo>#F0BB53</ColorMirrorCheckedTo>"
    "\t\t<ColorMirrorDisabled>#D1D1D1</ColorMirrorDisabled>"
    "\t\t<ColorMirrorDisabledTo>#F2F2F2</ColorMirrorDisabledTo>"
    "\t\t<TextColor>#000000</TextColor>"
    "\t\t<DescriptionText>#000000</DescriptionText>"
    "\t\t<TextFontSize>8</TextFontSize>"
    "\t\t<DescriptionTextFontSize>8</DescriptionTextFontSize>"
    "\t\t<BorderWidth>1</BorderWidth>"
    "\t</Button>"
    "\t<Caption>"
    "\t\t<BorderColor>clnone</BorderColor>"
    "\t\t<Color>#E4A22D</Color>"
    "\t\t<ColorTo>#F0BB53</ColorTo>"
    "\t\t<ColorMirror>#F0BB53</ColorMirror>"
    "\t\t<ColorMirrorTo>#FBD479</ColorMirrorTo>"
    "\t\t<TextColor>#000000</TextColor>"
    "\t</Caption>"
    "\t<Panel>"
    "\t\t<Color>#FBFBF2</Color>"
    "\t\t<ColorTo>#FBFBF2</ColorTo>"
    "\t\t<BorderColor>#808080</BorderColor>"
    "\t\t<BorderColorHot>#808080</BorderColorHot>"
    "\t</Panel>"
    "\t<Label>"
    "\t\t<TextColor>#000000</TextColor>"
    "\t</Label>"
    "\t<Grid>"
    "\t\t<FixedColor>#83CDFF</FixedColor>"
    "\t\t<FixedColorTo>#FFFFFF</FixedColorTo>"
    "\t\t<Color>#FFFFFF</Color>"
    "\t\t<ColorTo>#FFFFFF</ColorTo>"
    "\t\t<LineColor>#7195C5</LineColor>"
    "\t\t<HeaderTextColor>#000000</HeaderTextColor>"
    "\t\t<TextColor>#000000</TextColor>"
    "\t\t<SelectedRowColor>#FED9B4</SelectedRowColor>"
    "\t</Grid></XMLModuleSkin>";
// sizeof counts the terminating zero of the literal, hence the - 1. Every edit of the skin text
// that changes its length must change this number too, or the build stops here.
static_assert(sizeof(kBuiltInSkin) - 1 == 2735, "the built-in skin is 2735 bytes");

// A getter finds its entry here by name at run time, so a value added to a section class needs a
// row with the same spelling. The fall-back column is read for TitleColour and Integer rows only.
// Integer fall-backs must be plain decimal, because they are converted with toInt. The dollar
// colours hold their bytes in the reverse order of the # texts: RequiredColor is #FAE39D in the
// built-in skin and $009DE3FA here. A fall-back need not equal the built-in colour, as
// RoundedPanelColor shows.
constexpr TSkinValueInfo kValues[] = {
    {"Header", "Version", TSkinValueKind::Text, ""},
    {"Header", "Caption", TSkinValueKind::Text, ""},
    {"Header", "DefautFont", TSkinValueKind::Text, ""},
    {"Header", "DefautFontSize", TSkinValueKind::Integer, "8"},
    {"Office", "Style", TSkinValueKind::Text, ""},
    {"Office", "Use", TSkinValueKind::Boolean, ""},
    {"Office", "Transparent", TSkinValueKind::Boolean, ""},
    {"General", "TitleColor", TSkinValueKind::TitleColour, "$00286450"},
    {"General", "DescriptionColor", TSkinValueKind::TitleColour, "$00707170"},
    {"General", "RoundedPanelColor", TSkinValueKind::TitleColour, "$00F5F4F3"},
    {"General", "BottomTextColor", TSkinValueKind::TitleColour, "$00FFFFFF"},
    {"General", "RequiredColor", TSkinValueKind::TitleColour, "$009DE3FA"},
    {"General", "HelpColor1", TSkinValueKind::TitleColour, "$00074898"},
    {"General", "HelpColor2", TSkinValueKind::TitleColour, "$003C9377"},
    {"General", "LabelValidationColor", TSkinValueKind::TitleColour, "$00669933"},
    {"General", "LabelWarningColor", TSkinValueKind::TitleColour, "$000000FF"},
    {"Background", "Gradient", TSkinValueKind::Boolean, ""},
    {"Background", "Color", TSkinValueKind::Colour, ""},
    {"Background", "ColorTo", TSkinValueKind::Colour, ""},
    {"Background", "Picture", TSkinValueKind::Text, ""},
    {"Button", "BorderColor", TSkinValueKind::Colour, ""},
    {"Button", "BorderColorHot", TSkinValueKind::Colour, ""},
    {"Button", "BorderColorDown", TSkinValueKind::Colour, ""},
    {"Button", "BorderColorChecked", TSkinValueKind::Colour, ""},
    {"Button", "Color", TSkinValueKind::Colour, ""},
    {"Button", "ColorTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorChecked", TSkinValueKind::Colour, ""},
    {"Button", "ColorCheckedTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorDisabled", TSkinValueKind::Colour, ""},
    {"Button", "ColorDisabledTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorDown", TSkinValueKind::Colour, ""},
    {"Button", "ColorDownTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorHot", TSkinValueKind::Colour, ""},
    {"Button", "ColorHotTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirror", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorHot", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorHotTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorDown", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorDownTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorChecked", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorCheckedTo", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorDisabled", TSkinValueKind::Colour, ""},
    {"Button", "ColorMirrorDisabledTo", TSkinValueKind::Colour, ""},
    {"Button", "TextColor", TSkinValueKind::Colour, ""},
    {"Button", "DescriptionText", TSkinValueKind::Colour, ""},
    {"Button", "TextFontSize", TSkinValueKind::Integer, "8"},
    {"Button", "DescriptionTextFontSize", TSkinValueKind::Integer, "8"},
    {"Button", "BorderWidth", TSkinValueKind::Integer, "1"},
    {"Caption", "BorderColor", TSkinValueKind::Colour, ""},
    {"Caption", "Color", TSkinValueKind::Colour, ""},
    {"Caption", "ColorTo", TSkinValueKind::Colour, ""},
    {"Caption", "ColorMirror", TSkinValueKind::Colour, ""},
    {"Caption", "ColorMirrorTo", TSkinValueKind::Colour, ""},
    {"Caption", "TextColor", TSkinValueKind::Colour, ""},
    {"Panel", "Color", TSkinValueKind::Colour, ""},
    {"Panel", "ColorTo", TSkinValueKind::Colour, ""},
    {"Panel", "BorderColor", TSkinValueKind::Colour, ""},
    {"Panel", "BorderColorHot", TSkinValueKind::Colour, ""},
    {"Label", "TextColor", TSkinValueKind::Colour, ""},
    {"Grid", "FixedColor", TSkinValueKind::Colour, ""},
    {"Grid", "FixedColorTo", TSkinValueKind::Colour, ""},
    {"Grid", "Color", TSkinValueKind::Colour, ""},
    {"Grid", "ColorTo", TSkinValueKind::Colour, ""},
    {"Grid", "LineColor", TSkinValueKind::Colour, ""},
    {"Grid", "HeaderTextColor", TSkinValueKind::Colour, ""},
    {"Grid", "TextColor", TSkinValueKind::Colour, ""},
    {"Grid", "SelectedRowColor", TSkinValueKind::Colour, ""},
};

// Walks the direct children itself so that names are compared with SameText, the same comparison
// FindSkinValue uses. Among duplicates the first in document order wins. A null parent has no
// children, so the result is then a null element too.
QDomElement firstChildElement(const QDomNode& parent, const QString& name) {
  for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (SameText(e.tagName(), name)) return e;
  return QDomElement();
}
}  // namespace

// The explicit length keeps the terminating zero out of the array. QByteArray copies the bytes, so
// the caller may change the result freely.
QByteArray BuiltInSkinText() { return QByteArray(kBuiltInSkin, sizeof(kBuiltInSkin) - 1); }

// The span points at the static table, so it stays valid for the life of the program.
std::span<const TSkinValueInfo> SkinValues() { return kValues; }

// Both names must match, since element names recur: Color alone occurs in Background, Button,
// Caption, Panel and Grid. The pointer refers to the static table and must not be deleted.
const TSkinValueInfo* FindSkinValue(const QString& section, const QString& element) {
  for (const TSkinValueInfo& info : kValues)
    if (SameText(QLatin1String(info.Section), section) && SameText(QLatin1String(info.Element), element))
      return &info;
  return nullptr;
}

// ---- Document ---------------------------------------------------------------------------

QDomElement TXMLSkinDocument::FindSection(const QString& section) const {
  // An empty document has a null document element, which yields a null section here and needs no
  // check of its own.
  return firstChildElement(Document.documentElement(), section);
}

QDomElement TXMLSkinDocument::FindValue(const QString& section, const QString& element) const {
  // The value is searched for only inside the first section of that name; a second section with
  // the same name is not consulted.
  const QDomElement s = FindSection(section);
  return s.isNull() ? QDomElement() : firstChildElement(s, element);
}

QString TXMLSkinDocument::ReadValue(const QString& section, const QString& element) const {
  const QDomElement e = FindValue(section, element);
  // An absent value gives a null string, which callers testing isEmpty treat like an empty one.
  // Errors from TextOf pass through, and the callers decide whether to catch them.
  return e.isNull() ? QString() : TextOf(e);
}

void TXMLSkinDocument::WriteValue(const QString& section, const QString& element, const QString& text) {
  QDomElement root = Document.documentElement();
  // Checked before anything is created, because a new section needs a root to hang on. The failure
  // leaves the document unchanged.
  if (root.isNull()) throw Exception(QStringLiteral("The skin document has no root element"));
  QDomElement s = FindSection(section);
  // QDomElement is a handle to a shared node, so appending through s or root alters Document
  // itself. A new section takes the caller's spelling, while one already found keeps its own.
  if (s.isNull()) s = root.appendChild(Document.createElement(section)).toElement();
  QDomElement e = firstChildElement(s, element);
  // The children are removed in the loop below before the new text goes in, nested elements
  // included, so a value that could not be read for that reason becomes readable again. Attributes
  // of the element stay.
  if (e.isNull()) e = s.appendChild(Document.createElement(element)).toElement();
  while (!e.firstChild().isNull()) e.removeChild(e.firstChild());
  // Filtering comes before the empty test, so a text made up only of invalid characters also
  // leaves the element without a child.
  const QString safe = HVKRemoveInvalidXMLChars(text);
  if (!safe.isEmpty()) e.appendChild(Document.createTextNode(safe));
}

// ---- Values -----------------------------------------------------------------------------

bool SkinTextToInt(const QString& text, qint32& value) {
  // On every false return the caller's value is left untouched; it is assigned only after a
  // conversion has succeeded.
  if (text.isEmpty()) return false;
  bool ok = false;
  if (text.startsWith(u'$')) {
    const QString digits = text.mid(1);
    // toUInt accepts a sign of its own, so "$+10" and "$-1" have to be refused before the
    // conversion.
    if (digits.isEmpty() || digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
    // Parsed as unsigned so that the full 32 bits are accepted: "$FFFFFFFF" is read as 4294967295
    // and becomes -1 in the cast below, where toInt would have reported overflow. "$100000000"
    // needs 33 bits and fails.
    const quint32 v = digits.toUInt(&ok, 16);
    if (!ok) return false;
    value = qint32(v);
    return true;
  }
  // toInt would skip blanks around the number, so each character is checked first. "-12" passes, "
  // 12" fails at index 0 and "1-2" at index 1.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // isDigit is also true for decimal digits of other scripts; the limit of 0x80 keeps ASCII
    // digits only.
    if (!(c.isDigit() && c.unicode() < 0x80) && !(i == 0 && (c == u'+' || c == u'-'))) return false;
  }
  const qint32 v = text.toInt(&ok, 10);
  // Catches what the loop lets through: a lone "+" or "-", and numbers beyond 32 bits such as
  // "2147483648".
  if (!ok) return false;
  value = v;
  return true;
}

QString ReadSkinText(const TXMLSkinDocument& document, const TSkinValueInfo& info) {
  const QString section = QLatin1String(info.Section), element = QLatin1String(info.Element);
  // Title colours differ from the other kinds in two ways: blank text is replaced by the
  // fall-back, and errors reach the caller.
  if (info.Kind == TSkinValueKind::TitleColour) {
    // A read failure is not caught here.
    const QString text = document.ReadValue(section, element);
    // Trimming serves the test only. Text that is not blank is returned as it stands, with any
    // blanks around it.
    return text.trimmed().isEmpty() ? QString::fromLatin1(info.FallBack) : text;
  }
  // For the remaining kinds a failed read gives the same empty string as an absent value, and
  // info.FallBack is not used.
  try {
    return document.ReadValue(section, element);
  } catch (const std::exception&) {
    return QString();
  }
}

int ReadSkinInteger(const TXMLSkinDocument& document, const TSkinValueInfo& info) {
  // Converted up front so that both ways of failing below end in the same number. An entry with an
  // empty fall-back would give 0.
  const int fallBack = QByteArray(info.FallBack).toInt();
  try {
    qint32 value = 0;
    // An absent value arrives as an empty string, which SkinTextToInt refuses, so it needs no test
    // here. With the entry for TextFontSize, "10" gives 10 while "8pt" is refused at the "p" and
    // gives the fall-back 8.
    if (SkinTextToInt(document.ReadValue(QLatin1String(info.Section), QLatin1String(info.Element)), value))
      return value;
  } catch (const std::exception&) {
  }
  // Reached both when the text is not an integer and when reading it raised an exception.
  return fallBack;
}

// ---- Sections ---------------------------------------------------------------------------

const TSkinValueInfo& TXMLSkinSection::Info(const char* element) const {
  // The result refers to the static table, so it outlives this section object. A name missing from
  // the table is a mismatch between a section class and kValues, and it shows only when that
  // getter is called.
  const TSkinValueInfo* info = FindSkinValue(QLatin1String(section_), QLatin1String(element));
  if (!info) throw Exception(QStringLiteral("Unknown skin value %1/%2").arg(QLatin1String(section_), QLatin1String(element)));
  return *info;
}

// Info runs before ReadSkinText is entered, so its exception for an unknown name is not swallowed
// by the handler there.
QString TXMLSkinSection::Get(const char* element) const { return ReadSkinText(*document_, Info(element)); }

int TXMLSkinSection::GetInteger(const char* element) const {
  // As in Get, an unknown name raises instead of giving a fall-back.
  return ReadSkinInteger(*document_, Info(element));
}

void TXMLSkinSection::Set(const char* element, const QString& text) {
  // There is no table look-up or check of the text here, so a text that the getter will later
  // refuse can be stored. SetInteger passes decimal text, which SkinTextToInt reads back.
  document_->WriteValue(QLatin1String(section_), QLatin1String(element), text);
}

// ---- Root -------------------------------------------------------------------------------

TXMLXMLModuleSkinType::TXMLXMLModuleSkinType(std::shared_ptr<TXMLSkinDocument> document)
    : document_(std::move(document)) {}

IXMLXMLModuleSkinType GetXMLModuleSkin(std::shared_ptr<TXMLSkinDocument> document) {
  // The sections dereference their document without a test, so a null pointer has to be stopped
  // here.
  if (!document) throw Exception(QStringLiteral("No skin document"));
  const QDomElement root = document->GetDocument().documentElement();
  // Only the root's name is verified. A skin with missing sections still binds, and its getters
  // then return their empty or fall-back values.
  if (root.isNull() || !SameText(root.tagName(), QStringLiteral("XMLModuleSkin")))
    throw Exception(QStringLiteral("The document element is not XMLModuleSkin"));
  // The pointer is moved only now, after the last use of document in the checks above.
  return std::make_shared<TXMLXMLModuleSkinType>(std::move(document));
}

IXMLXMLModuleSkinType LoadXMLModuleSkin(const QString& fileName) {
  auto document = std::make_shared<TXMLSkinDocument>();
  // Loading has to come before binding, since a document that is still empty would fail the root
  // check. If loading raises, the shared pointer releases the document.
  document->LoadFromFile(fileName);
  return GetXMLModuleSkin(std::move(document));
}
