/*
 * Reads and writes scan profiles as XML. Each section is a small document of its own,
 * TXMLConfigNum joins twelve of them into a ConfigNum element, and TConfigNumList owns the
 * profiles under ConfigNumList. Loading goes downwards, each level cutting out a child's element
 * and handing it on as a new document; saving goes upwards, joining the children's XML and
 * wrapping it. Loading adds to what is already held, so begin with a new profile or a cleared list
 * to mirror a text exactly.
 */
#include "messaging/XMLConfigNum.h"

#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "messaging/XMLConfigServerCommon.h"

namespace {
// ListPrefix("Add") gives "[TConfigNumList.Add/]..", with a slash before the bracket; the list's
// load and save spell out their own prefix without it.
QString ListPrefix(const char* operation) {
  return QStringLiteral("[TConfigNumList.%1/]..").arg(QLatin1String(operation));
}

const QStringList kSplitterChoices = {"None", "A4", "PJSEP", "All"};
}  // namespace

// ---- section base ----

TXMLConfigNumSection::TXMLConfigNumSection(const char* className, const QString& rootName)
    : TXMLModelPart(className, rootName) {}

// ---- Information ----

#define QP_SECTION_OP(op, body) WithPrefix(Prefix(op), [&] { return body; })

TXMLConfigNumInformation::TXMLConfigNumInformation()
    : TXMLConfigNumSection("TXMLConfigNumInformation", QStringLiteral("Information")) {}

// The macro runs the read inside a lambda under WithPrefix, so a failure is reported with the
// operation's name. The setters share it because a lambda may return a void expression. The {} is
// the empty text given for a missing element.
QString TXMLConfigNumInformation::GetName() { return QP_SECTION_OP("GetName", ReadText("Name", {})); }
QString TXMLConfigNumInformation::GetLabel_() {
  return QP_SECTION_OP("GetLabel_", ReadText("Label", {}));
}
QString TXMLConfigNumInformation::GetScanner() {
  return QP_SECTION_OP("GetScanner", ReadText("Scanner", {}));
}
bool TXMLConfigNumInformation::GetAutoGenerateCopyPdf() {
  return QP_SECTION_OP("GetAutoGenerateCopyPdf", ReadBool("AutoGenerateCopyPdf"));
}
bool TXMLConfigNumInformation::GetAutoGenerateThumbnails() {
  return QP_SECTION_OP("GetAutoGenerateThumbnails", ReadBool("AutoGenerateThumbnails"));
}
bool TXMLConfigNumInformation::GetUserNamming() {
  return QP_SECTION_OP("GetUserNamming", ReadBool("UserNamming"));
}
QString TXMLConfigNumInformation::GetUserNammingMask() {
  return QP_SECTION_OP("GetUserNammingMask", ReadText("UserNammingMask", {}));
}
void TXMLConfigNumInformation::SetName(const QString& value) {
  QP_SECTION_OP("SetName", WriteText("Name", value));
}
void TXMLConfigNumInformation::SetLabel_(const QString& value) {
  QP_SECTION_OP("SetLabel_", WriteText("Label", value));
}
void TXMLConfigNumInformation::SetDescription(const QString& value) {
  QP_SECTION_OP("SetDescription", WriteText("Description", value));
}
void TXMLConfigNumInformation::SetScanner(const QString& value) {
  QP_SECTION_OP("SetScanner", WriteText("Scanner", value));
}
void TXMLConfigNumInformation::SetAutoGenerateCopyPdf(bool value) {
  QP_SECTION_OP("SetAutoGenerateCopyPdf", WriteBool("AutoGenerateCopyPdf", value));
}
void TXMLConfigNumInformation::SetAutoGenerateThumbnails(bool value) {
  QP_SECTION_OP("SetAutoGenerateThumbnails", WriteBool("AutoGenerateThumbnails", value));
}
void TXMLConfigNumInformation::SetUserNamming(bool value) {
  QP_SECTION_OP("SetUserNamming", WriteBool("UserNamming", value));
}
void TXMLConfigNumInformation::SetUserNammingMask(const QString& value) {
  QP_SECTION_OP("SetUserNammingMask", WriteText("UserNammingMask", value));
}
void TXMLConfigNumInformation::SetProfilNumList(const QStringList& names) {
  QP_SECTION_OP("SetProfilNumList", WriteList("ProfilNumList", names));
}
// Resets all nine elements, so on a loaded profile it overwrites the stored name, scanner and the
// rest. On an empty section each write appends, which makes the order of these calls the order of
// the saved elements.
void TXMLConfigNumInformation::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    WriteText("Name", QString());
    WriteText("Scanner", QStringLiteral("Scanner1"));
    WriteBool("AutoGenerateCopyPdf", false);
    WriteBool("AutoGenerateThumbnails", false);
    WriteBool("UserNamming", true);
    WriteText("UserNammingMask", QStringLiteral("Document_<<bsk:datetime(YYYYMMDD-HHNNSS)>>"));
    WriteList("ProfilNumList", QStringList());
    WriteText("Description", QString());
    WriteText("Label", QString());
  });
}

// ---- sections with a default value and a value list ----

TXMLConfigNumChoice::TXMLConfigNumChoice(const char* className, const QString& rootName,
                                         const QString& defaultElement,
                                         const QString& absentDefault,
                                         const QStringList& absentList)
    : TXMLConfigNumSection(className, rootName),
      DefaultElement(defaultElement),
      AbsentDefault(absentDefault),
      AbsentList(absentList) {}

// The derived section's constructor fixes both the element name and the fallback. SetDefaultValue_
// uses the same name, so this reads back what it wrote.
QString TXMLConfigNumChoice::GetDefaultValue() {
  return QP_SECTION_OP("GetDefaultValue", ReadText(DefaultElement, AbsentDefault));
}
QStringList TXMLConfigNumChoice::GetValueList() {
  return QP_SECTION_OP("GetValueList", ReadList("ValueList", AbsentList));
}
void TXMLConfigNumChoice::SetDefaultValue_(const QString& value) {
  QP_SECTION_OP("SetDefaultValue_", WriteText(DefaultElement, value));
}

// Its element is spelled Defaultvalue, unlike in the other choice sections. Lookup ignores ASCII
// case, so a stored DefaultValue is still found; the spelling matters only when a write appends a
// new element.
TXMLConfigNumColor::TXMLConfigNumColor()
    : TXMLConfigNumChoice("TXMLConfigNumColor", QStringLiteral("Color"),
                          QStringLiteral("Defaultvalue")) {}
TXMLConfigNumResolution::TXMLConfigNumResolution()
    : TXMLConfigNumChoice("TXMLConfigNumResolution", QStringLiteral("Resolution")) {}
TXMLConfigNumCleanning::TXMLConfigNumCleanning()
    : TXMLConfigNumChoice("TXMLConfigNumCleanning", QStringLiteral("Cleanning")) {}
void TXMLConfigNumCleanning::SetLight(int value) { QP_SECTION_OP("SetLight", WriteInt("Light", value)); }
void TXMLConfigNumCleanning::SetAdvanced(int value) {
  QP_SECTION_OP("SetAdvanced", WriteInt("Advanced", value));
}
void TXMLConfigNumCleanning::SetRapid(int value) { QP_SECTION_OP("SetRapid", WriteInt("Rapid", value)); }

TXMLConfigNumDeleting::TXMLConfigNumDeleting()
    : TXMLConfigNumChoice("TXMLConfigNumDeleting", QStringLiteral("Deleting")) {}
// A missing Brightness, or a text such as "abc", gives 90; a stored 75 gives 75.
double TXMLConfigNumDeleting::GetBrightness() {
  return QP_SECTION_OP("GetBrightness", ReadReal("Brightness", DefaultBrightness));
}
double TXMLConfigNumDeleting::GetPixel() {
  return QP_SECTION_OP("GetPixel", ReadReal("Pixel", DefaultPixel));
}
void TXMLConfigNumDeleting::SetBrightness(double value) {
  QP_SECTION_OP("SetBrightness", WriteReal("Brightness", value));
}
void TXMLConfigNumDeleting::SetPixel(double value) {
  QP_SECTION_OP("SetPixel", WriteReal("Pixel", value));
}

TXMLConfigNumSeparator::TXMLConfigNumSeparator()
    : TXMLConfigNumSection("TXMLConfigNumSeparator", QStringLiteral("Separator")) {}
TXMLConfigNumRectoVerso::TXMLConfigNumRectoVerso()
    : TXMLConfigNumChoice("TXMLConfigNumRectoVerso", QStringLiteral("RectoVerso")) {}
TXMLConfigNumSource::TXMLConfigNumSource()
    : TXMLConfigNumChoice("TXMLConfigNumSource", QStringLiteral("Source")) {}
TXMLConfigNumPages::TXMLConfigNumPages()
    : TXMLConfigNumChoice("TXMLConfigNumPages", QStringLiteral("Pages")) {}
TXMLConfigNumUltrason::TXMLConfigNumUltrason()
    : TXMLConfigNumChoice("TXMLConfigNumUltrason", QStringLiteral("Ultrason")) {}
// The only choice section with fallbacks of its own: without a ValueList element it offers the
// four names in kSplitterChoices, where the others give an empty list.
TXMLConfigNumSplitter::TXMLConfigNumSplitter()
    : TXMLConfigNumChoice(
          "TXMLConfigNumSplitter", QStringLiteral("Splitter"), QStringLiteral("DefaultValue"),
          GetConfigNumSplitterTypeToString(TConfigNumSplitterType::All), kSplitterChoices) {}

TXMLConfigNumFormat::TXMLConfigNumFormat()
    : TXMLConfigNumChoice("TXMLConfigNumFormat", QStringLiteral("Format")) {}
int TXMLConfigNumFormat::GetJpegCompression() {
  return QP_SECTION_OP("GetJpegCompression", ReadInt("JpegCompression", DefaultJpegCompression));
}
void TXMLConfigNumFormat::SetValueList(const QStringList& values) {
  QP_SECTION_OP("SetValueList", WriteList("ValueList", values));
}
void TXMLConfigNumFormat::SetJpegCompression(int value) {
  QP_SECTION_OP("SetJpegCompression", WriteInt("JpegCompression", value));
}

#undef QP_SECTION_OP

// ---- one profile ----

TXMLConfigNum::TXMLConfigNum() = default;
TXMLConfigNum::~TXMLConfigNum() = default;

// Loading and saving both walk this list, so a section left out would be neither read nor written,
// and its order is the order of the saved elements. The pointers refer to this object's own fields
// and must not outlive it.
std::vector<TXMLConfigNumSection*> TXMLConfigNum::Sections() {
  return {&Information, &Color,      &Resolution, &Cleanning, &Deleting, &Separator,
          &RectoVerso,  &Source,     &Pages,      &Ultrason,  &Splitter, &Format};
}

void TXMLConfigNum::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLConfigNum", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    for (TXMLConfigNumSection* section : Sections()) {
      // For Color the path is ConfigNum/Color. The element found becomes the root of the section's
      // document, so it gets a header but no wrapping root.
      if (document.GotoNode(QStringLiteral("ConfigNum/") + section->RootName(), true))
        section->LoadFromBuffer(GetStringWithHeader(document.GetCurrentNodeXML()));
    }
  });
}

// Leaves the XML header out because the result is nested inside ConfigNumList, and a declaration
// may stand only at the start of a document.
QByteArray TXMLConfigNum::SaveWithoutHeaderToBuffer() {
  return WithPrefix(ModelPrefix("TXMLConfigNum", "SaveWithoutHeaderToBuffer"), [&] {
    QByteArray inner;
    for (TXMLConfigNumSection* section : Sections()) inner += section->RootXML();
    return GetStringBetweenNode(QStringLiteral("ConfigNum"), inner);
  });
}

// ---- the list ----

TConfigNumList::TConfigNumList() {
  WithPrefix(ListPrefix("Create"), [] {});
}

TConfigNumList::~TConfigNumList() { Clear(); }

void TConfigNumList::Clear() { Items.clear(); }

// Takes ownership and refuses null, so the other methods can dereference every item unchecked. The
// first profile added to an empty list gets index 0.
int TConfigNumList::Add(std::unique_ptr<TXMLConfigNum> item) {
  return WithPrefix(ListPrefix("Add"), [&] {
    if (!item) throw Exception(QStringLiteral("No profile to add"));
    Items.push_back(std::move(item));
    return Count() - 1;
  });
}

TXMLConfigNum& TConfigNumList::GetItem(int index) {
  // The return type is spelled out because a lambda would otherwise deduce a value, and a profile
  // cannot be copied. The reference survives later additions, since the vector holds pointers, but
  // not Clear.
  return WithPrefix(ListPrefix("GetItem"), [&]() -> TXMLConfigNum& {
    // With three profiles, 0 to 2 are valid; -1 and 3 throw.
    if (index < 0 || index >= Count())
      throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *Items[static_cast<size_t>(index)];
  });
}

void TConfigNumList::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(QStringLiteral("[TConfigNumList.LoadFromBuffer].."), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // A text without the element adds nothing and is not an error.
    if (!document.GotoNode(QStringLiteral("ConfigNumList"), true)) return;
    for (bool found = document.GetFirstChildNode(QStringLiteral("ConfigNum")); found;
         found = document.GetNextChildNode(QStringLiteral("ConfigNum"))) {
      // The profile joins the list before it is read, so if reading fails it stays there along
      // with those before it.
      TXMLConfigNum& item = GetItem(Add(std::make_unique<TXMLConfigNum>()));
      // TXMLConfigNum looks for ConfigNum beneath a root, so the element is wrapped in one here;
      // passed as the root itself, it would not be found at that path.
      item.LoadFromBuffer(GetStringWithHeaderBetweenRootNode(document.GetCurrentNodeXML()));
    }
  });
}

QByteArray TConfigNumList::SaveWithoutHeaderToBuffer() {
  return WithPrefix(QStringLiteral("[TConfigNumList.SaveWithoutHeaderToBuffer].."), [&] {
    QByteArray inner;
    for (auto& item : Items) inner += item->SaveWithoutHeaderToBuffer();
    return GetStringBetweenNode(QStringLiteral("ConfigNumList"), inner);
  });
}
