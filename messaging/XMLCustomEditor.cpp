/*
 * Reads and writes custom editors, singly or as a list, by dividing a CustomEditor element among
 * small XML documents and joining them again on save. Loading hands each child element to the part
 * with the matching root name, and the getters then look values up in that part by leaf name. On
 * save, the kind read from Information decides which other part is written, so a kind and the
 * settings that go with it have to be loaded together. The list wraps each CustomEditor child in a
 * document of its own for the editor to load, and saves by joining the editors' fragments under
 * one root.
 */
#include "messaging/XMLCustomEditor.h"

#include "foundation/Exception.h"

// The read runs in a lambda inside WithPrefix, so a failure in it carries the part's class and the
// operation named by op. The lambda uses the part's own Prefix and readers, so the macro works
// only in member functions of a part; op is a plain string and has to be kept equal to the
// method's name by hand.
#define QP_PART_OP(op, body) WithPrefix(Prefix(op), [&] { return body; })

TXMLCustomEditorInformation::TXMLCustomEditorInformation()
    : TXMLModelPart("TXMLCustomEditorInformation", QStringLiteral("Information")) {}
QString TXMLCustomEditorInformation::GetName() { return QP_PART_OP("GetName", ReadText("Name")); }
TCustomEditorType TXMLCustomEditorInformation::GetType_() {
  // GetCustomEditorTypeToString goes from text to kind here: it takes what ReadText gives, and its
  // result is returned as the enum. An absent Type_ reads as empty text and so counts as the empty
  // kind, not as Combo.
  return QP_PART_OP("GetType_", GetCustomEditorTypeToString(ReadText("Type_")));
}
QString TXMLCustomEditorInformation::GetDescription() {
  return QP_PART_OP("GetDescription", ReadText("Description"));
}

TXMLCustomEditorCombo::TXMLCustomEditorCombo()
    : TXMLModelPart("TXMLCustomEditorCombo", QStringLiteral("Combo")) {}
QString TXMLCustomEditorCombo::GetValue() { return QP_PART_OP("GetValue", ReadText("Value")); }
bool TXMLCustomEditorCombo::GetEditable() { return QP_PART_OP("GetEditable", ReadBool("Editable")); }
bool TXMLCustomEditorCombo::GetOrder() { return QP_PART_OP("GetOrder", ReadBool("Order")); }

TXMLCustomEditorComboCustom::TXMLCustomEditorComboCustom()
    : TXMLModelPart("TXMLCustomEditorComboCustom", QStringLiteral("ComboCustom")) {}
QString TXMLCustomEditorComboCustom::GetValue() { return QP_PART_OP("GetValue", ReadText("Value")); }
QString TXMLCustomEditorComboCustom::GetShow() { return QP_PART_OP("GetShow", ReadText("Show")); }

TXMLCustomEditorDateTime::TXMLCustomEditorDateTime()
    : TXMLModelPart("TXMLCustomEditorDateTime", QStringLiteral("DateTime")) {}

TXMLCustomEditorEditMask::TXMLCustomEditorEditMask()
    : TXMLModelPart("TXMLCustomEditorEditMask", QStringLiteral("EditMask")) {}
QString TXMLCustomEditorEditMask::GetMask() { return QP_PART_OP("GetMask", ReadText("Mask")); }

TXMLCustomEditorListGroup::TXMLCustomEditorListGroup()
    : TXMLModelPart("TXMLCustomEditorListGroup", QStringLiteral("ListGroup")) {}
QString TXMLCustomEditorListGroup::GetMaskShow() {
  return QP_PART_OP("GetMaskShow", ReadText("MaskShow"));
}
QString TXMLCustomEditorListGroup::GetMaskValue() {
  return QP_PART_OP("GetMaskValue", ReadText("MaskValue"));
}

TXMLCustomEditorListUser::TXMLCustomEditorListUser()
    : TXMLModelPart("TXMLCustomEditorListUser", QStringLiteral("ListUser")) {}
QString TXMLCustomEditorListUser::GetMaskShow() {
  return QP_PART_OP("GetMaskShow", ReadText("MaskShow"));
}
QString TXMLCustomEditorListUser::GetMaskValue() {
  return QP_PART_OP("GetMaskValue", ReadText("MaskValue"));
}

TXMLCustomEditorListDB::TXMLCustomEditorListDB()
    : TXMLModelPart("TXMLCustomEditorListDB", QStringLiteral("ListDB")) {}
QString TXMLCustomEditorListDB::GetMaskShow() {
  return QP_PART_OP("GetMaskShow", ReadText("MaskShow"));
}
QString TXMLCustomEditorListDB::GetMaskValue() {
  return QP_PART_OP("GetMaskValue", ReadText("MaskValue"));
}

TXMLCustomEditorSepLine::TXMLCustomEditorSepLine()
    : TXMLModelPart("TXMLCustomEditorSepLine", QStringLiteral("SepLine")) {}

TXMLCustomEditorDynamicIndex::TXMLCustomEditorDynamicIndex()
    : TXMLModelPart("TXMLCustomEditorDynamicIndex", QStringLiteral("DynamicIndex")) {}

#undef QP_PART_OP

TXMLCustomEditor::TXMLCustomEditor() = default;
TXMLCustomEditor::~TXMLCustomEditor() = default;

void TXMLCustomEditor::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLCustomEditor", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // The parts are looked up at CustomEditor/Information, CustomEditor/Combo and so on. When an
    // editor is loaded twice, parts missing from the second text stay: a Combo text followed by
    // one with only Information and EditMask leaves the old Combo in memory, though a save for the
    // EditMask kind does not write it.
    LoadModelParts(document, QStringLiteral("CustomEditor"),
                   {&Information, &Combo, &ComboCustom, &DateTime, &EditMask, &ListGroup,
                    &ListUser, &ListDB, &SepLine, &DynamicIndex});
  });
}

QByteArray TXMLCustomEditor::SaveWithoutHeaderToBuffer() {
  return WithPrefix(ModelPrefix("TXMLCustomEditor", "SaveWithoutHeaderToBuffer"), [&] {
    QByteArray inner = Information.RootXML();
    TXMLModelPart* own = nullptr;
    // The kind is taken from Information's text at each save, not remembered from loading. An
    // unrecognised Type_ selects Combo, while the text itself goes out unchanged as part of
    // Information.
    switch (Information.GetType_()) {
      case TCustomEditorType::Combo: own = &Combo; break;
      case TCustomEditorType::ComboCustom: own = &ComboCustom; break;
      case TCustomEditorType::DateTime: own = &DateTime; break;
      case TCustomEditorType::EditMask: own = &EditMask; break;
      case TCustomEditorType::ListGroups: own = &ListGroup; break;
      case TCustomEditorType::ListUsers: own = &ListUser; break;
      case TCustomEditorType::ListDB: own = &ListDB; break;
      case TCustomEditorType::SepLine: own = &SepLine; break;
      case TCustomEditorType::DynamicIndex: own = &DynamicIndex; break;
      default: break;  // NotSepLine and the empty kind carry no part of their own
    }
    // Information comes first in the output and the part of the kind second; with own still null,
    // Information stands alone.
    if (own) inner += own->RootXML();
    return GetStringBetweenNode(QStringLiteral("CustomEditor"), inner);
  });
}

TCustomEditorList::TCustomEditorList() : TXMLObjectList("TCustomEditorList") {}

void TCustomEditorList::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TCustomEditorList", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    // A document without CustomEditorList counts as holding no editors: the list stays as it is
    // and no failure is raised here.
    if (!document.GotoNode(QStringLiteral("CustomEditorList"), true)) return;
    // The cursor of document marks the place in the iteration, so the body must not move it.
    // Loading the editor does not, since the editor parses the child's XML in a module of its own.
    for (bool found = document.GetFirstChildNode(QStringLiteral("CustomEditor")); found;
         found = document.GetNextChildNode(QStringLiteral("CustomEditor"))) {
      // The list takes ownership before the editor is loaded. If loading throws, this editor stays
      // in the list, after those already read.
      TXMLCustomEditor& editor = GetItem(Add(std::make_unique<TXMLCustomEditor>()));
      // GetCurrentNodeXML gives the bare CustomEditor element, but the editor looks for it below a
      // root, so one is wrapped around it.
      editor.LoadFromBuffer(GetStringWithHeaderBetweenRootNode(document.GetCurrentNodeXML()));
    }
  });
}

QByteArray TCustomEditorList::SaveToBuffer() {
  return WithPrefix(ModelPrefix("TCustomEditorList", "SaveToBuffer"), [&] {
    QByteArray inner;
    // The fragments must carry no declaration, because XML allows one only at the very start of a
    // document; the single one is added below.
    for (auto& editor : Items) inner += editor->SaveWithoutHeaderToBuffer();
    return GetStringWithHeaderBetweenRootNode(
        GetStringBetweenNode(QStringLiteral("CustomEditorList"), inner));
  });
}
