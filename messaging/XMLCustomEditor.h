#pragma once
// The configuration server's custom editors of index fields. An editor is ten part
// documents; its Information's Type_ (the editor kind) selects the part that carries its
// settings, and only Information and that part survive a save.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLModelPart.h"
#include "messaging/XMLObjectList.h"

class TXMLCustomEditorInformation : public TXMLModelPart {
public:
  TXMLCustomEditorInformation();
  QString GetName();
  // Type_ as an editor kind: an unrecognised text is Combo, the empty text Empty (10).
  TCustomEditorType GetType_();
  QString GetDescription();
};

class TXMLCustomEditorCombo : public TXMLModelPart {
public:
  TXMLCustomEditorCombo();
  QString GetValue();
  bool GetEditable();
  bool GetOrder();
};

class TXMLCustomEditorComboCustom : public TXMLModelPart {
public:
  TXMLCustomEditorComboCustom();
  QString GetValue();
  QString GetShow();
};

// Format, OptionalMask, InputFormat: held, not read.
class TXMLCustomEditorDateTime : public TXMLModelPart {
public:
  TXMLCustomEditorDateTime();
};

class TXMLCustomEditorEditMask : public TXMLModelPart {
public:
  TXMLCustomEditorEditMask();
  QString GetMask();
};

class TXMLCustomEditorListGroup : public TXMLModelPart {
public:
  TXMLCustomEditorListGroup();
  QString GetMaskShow();
  QString GetMaskValue();
  QStringList ListGroup;  // never filled
};

class TXMLCustomEditorListUser : public TXMLModelPart {
public:
  TXMLCustomEditorListUser();
  QString GetMaskShow();
  QString GetMaskValue();
  QStringList ListUser;   // never filled
  QStringList ListGroup;  // never filled
};

class TXMLCustomEditorListDB : public TXMLModelPart {
public:
  TXMLCustomEditorListDB();
  QString GetMaskShow();
  QString GetMaskValue();
};

// Label, Description: held, not read.
class TXMLCustomEditorSepLine : public TXMLModelPart {
public:
  TXMLCustomEditorSepLine();
};

// ValueList: held, not read.
class TXMLCustomEditorDynamicIndex : public TXMLModelPart {
public:
  TXMLCustomEditorDynamicIndex();
  TDynamicIndexValueList ValueList;  // never filled
};

class TXMLCustomEditor {
public:
  TXMLCustomEditor();
  ~TXMLCustomEditor();
  TXMLCustomEditor(const TXMLCustomEditor&) = delete;
  TXMLCustomEditor& operator=(const TXMLCustomEditor&) = delete;

  // Fills the parts from a document whose root holds a CustomEditor element; a part whose
  // element is absent keeps its content.
  void LoadFromBuffer(const QByteArray& text);
  // <CustomEditor>, Information and the part of the editor's kind (none for NotSepLine and
  // the empty kind), </CustomEditor>; no declaration.
  QByteArray SaveWithoutHeaderToBuffer();

  TXMLCustomEditorInformation Information;
  TXMLCustomEditorCombo Combo;
  TXMLCustomEditorComboCustom ComboCustom;
  TXMLCustomEditorDateTime DateTime;
  TXMLCustomEditorEditMask EditMask;
  TXMLCustomEditorListGroup ListGroup;
  TXMLCustomEditorListUser ListUser;
  TXMLCustomEditorListDB ListDB;
  TXMLCustomEditorSepLine SepLine;
  TXMLCustomEditorDynamicIndex DynamicIndex;
};

class TCustomEditorList : public TXMLObjectList<TXMLCustomEditor> {
public:
  TCustomEditorList();
  // Appends one editor per CustomEditor child of CustomEditorList under the root; the list
  // is not cleared first.
  void LoadFromBuffer(const QByteArray& text);
  // The declaration, then <ConfigServer><CustomEditorList> and every editor in order.
  QByteArray SaveToBuffer();
};
