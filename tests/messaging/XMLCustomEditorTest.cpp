/*
 * Checks how custom editors are read and what a save keeps of them. The text in Type_ decides the
 * kind, and a save writes Information plus at most the one part belonging to that kind, so loading
 * and saving loses the other parts. The tests go from a single editor over the getters to whole
 * lists, whose saved text is examined through XmlPeers and then loaded again.
 */
#include "messaging/XMLCustomEditor.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Exception.h"
#include "tests/FailureOf.h"
#include "tests/XmlPeers.h"

namespace {

// The type goes in as raw text, so unknown names and trailing blanks reach the reader unchanged.
// An empty type still writes a Type_ element.
QByteArray Editor(const char* name, const char* type, const QByteArray& parts) {
  return QByteArray("<CustomEditor><Information><Name>") + name + "</Name><Type_>" + type +
         "</Type_></Information>" + parts + "</CustomEditor>";
}

QByteArray List(const QByteArray& editors) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><CustomEditorList>" + editors +
         "</CustomEditorList></ConfigServer>";
}

// Content for each part that a kind can keep, so a part missing after a save was dropped by it and
// not absent from the start.
const QByteArray kAllParts =
    "<Combo><Value>a,b</Value><Editable>yes</Editable><Order>0</Order></Combo>"
    "<ComboCustom><Value>1,2</Value><Show>one,two</Show></ComboCustom>"
    "<DateTime><Format>dd/mm/yyyy</Format></DateTime><EditMask><Mask>000</Mask></EditMask>"
    "<ListGroup><MaskShow>gs</MaskShow><MaskValue>gv</MaskValue></ListGroup>"
    "<ListUser><MaskShow>us</MaskShow><MaskValue>uv</MaskValue></ListUser>"
    "<ListDB><Table>t</Table><MaskShow>ds</MaskShow><MaskValue>dv</MaskValue></ListDB>"
    "<SepLine><Label>l</Label></SepLine><DynamicIndex><ValueList/></DynamicIndex>";

TEST(XMLCustomEditor, ASaveKeepsInformationAndThePartOfItsKind) {
  // Combo is a kind and also the fallback for unrecognised text, so "Barcode" keeps the Combo
  // part. Empty text does not fall back: it gives Empty, which like NotSepLine keeps Information
  // alone. The type names ListGroups and ListUsers are plural, while their elements ListGroup and
  // ListUser are singular.
  const struct {
    const char* type;
    TCustomEditorType kind;
    const char* kept;  // the part saved besides Information, nullptr for none
  } cases[] = {
      {"Combo", TCustomEditorType::Combo, "Combo"},
      {"combo", TCustomEditorType::Combo, "Combo"},
      {"Combo ", TCustomEditorType::Combo, "Combo"},  // unrecognised, so kind 0
      {"Barcode", TCustomEditorType::Combo, "Combo"},
      {"ComboCustom", TCustomEditorType::ComboCustom, "ComboCustom"},
      {"DateTime", TCustomEditorType::DateTime, "DateTime"},
      {"EditMask", TCustomEditorType::EditMask, "EditMask"},
      {"ListGroups", TCustomEditorType::ListGroups, "ListGroup"},
      {"ListUsers", TCustomEditorType::ListUsers, "ListUser"},
      {"ListDB", TCustomEditorType::ListDB, "ListDB"},
      {"SepLine", TCustomEditorType::SepLine, "SepLine"},
      {"NotSepLine", TCustomEditorType::NotSepLine, nullptr},
      {"DynamicIndex", TCustomEditorType::DynamicIndex, "DynamicIndex"},
      {"", TCustomEditorType::Empty, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TXMLCustomEditor editor;
    editor.LoadFromBuffer("<ConfigServer>" + Editor("E", c.type, kAllParts) + "</ConfigServer>");
    EXPECT_EQ(editor.Information.GetType_(), c.kind);
    // Information comes from the editor under test, so this comparison is about which part follows
    // it and not about its content.
    QByteArray expected = editor.Information.RootXML();
    if (c.kept) {
      // The expected part is cut out of a parsed document instead of being typed again, so it has
      // been through a parse and a serialisation like the editor's own.
      TXMLModule all;
      all.LoadFromBuffer("<CustomEditor>" + kAllParts + "</CustomEditor>");
      ASSERT_TRUE(all.GotoNode(c.kept, true));
      expected += all.GetCurrentNodeXML();
    }
    EXPECT_EQ(editor.SaveWithoutHeaderToBuffer(), "<CustomEditor>" + expected + "</CustomEditor>");
  }
}

TEST(XMLCustomEditor, GettersReadTheirParts) {
  TCustomEditorList list;
  list.LoadFromBuffer(List(Editor("Supplier", "Combo", kAllParts) +
                           "<CustomEditor><Information><Name>Bare</Name><Description>d</Description>"
                           "</Information></CustomEditor>"));
  ASSERT_EQ(list.Count(), 2);
  TXMLCustomEditor& e = list.GetItem(0);
  EXPECT_EQ(e.Information.GetName(), "Supplier");
  EXPECT_EQ(e.Combo.GetValue(), "a,b");
  EXPECT_TRUE(e.Combo.GetEditable());
  EXPECT_FALSE(e.Combo.GetOrder());
  // The kind is Combo, yet the parts of other kinds can be read after a load; it is the save that
  // drops them.
  EXPECT_EQ(e.ComboCustom.GetShow(), "one,two");
  EXPECT_EQ(e.EditMask.GetMask(), "000");
  EXPECT_EQ(e.ListGroup.GetMaskValue(), "gv");
  EXPECT_EQ(e.ListUser.GetMaskShow(), "us");
  EXPECT_EQ(e.ListDB.GetMaskValue(), "dv");
  TXMLCustomEditor& bare = list.GetItem(1);
  EXPECT_EQ(bare.Information.GetDescription(), "d");
  EXPECT_EQ(bare.Information.GetType_(), TCustomEditorType::Empty);  // no Type_ reads ""
  EXPECT_EQ(bare.Combo.GetValue(), "");
  EXPECT_FALSE(bare.Combo.GetEditable());
  // Indexes start at zero, so with two editors 2 is the first one refused, and the message names
  // it.
  EXPECT_EQ(FailureOf([&] { list.GetItem(2); }), "[TCustomEditorList.GetItem/]..List index out of bounds (2)");
  EXPECT_TRUE(FailureOf([&] { list.LoadFromBuffer("<CustomEditorList"); })
                  .startsWith("[TCustomEditorList.LoadFromBuffer].."));
}

TEST(XMLCustomEditor, ListsRoundTripInOrder) {
  TCustomEditorList empty;
  // An empty list still writes both wrapping elements, with separate opening and closing tags.
  EXPECT_EQ(empty.SaveToBuffer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><CustomEditorList></CustomEditorList></ConfigServer>");

  TCustomEditorList list;
  list.LoadFromBuffer(List(Editor("First", "ListUsers", kAllParts) + Editor("Second", "EditMask", kAllParts)));
  list.LoadFromBuffer(List(Editor("Third", "NotSepLine", kAllParts)));  // appended
  const QByteArray saved = list.SaveToBuffer();
  QTemporaryDir dir;
  // The folder is deleted when dir goes out of scope, so dir has to outlive both checks that read
  // the file.
  const QString path = XmlPeers::Put(dir, "editors.xml", saved);
  EXPECT_EQ(XmlPeers::Lint(path), 0);
  // The script prints each editor as its name, a colon and its child tags in document order. Third
  // shows Information alone because NotSepLine keeps no part, and the newline comes from print.
  EXPECT_EQ(XmlPeers::Python(path, "print(','.join(e.findtext('Information/Name') + ':' + "
                                   "'/'.join(c.tag for c in e) for e in root.find('CustomEditorList')))"),
            "First:Information/ListUser,Second:Information/EditMask,Third:Information\n");

  // The copy the editor factory makes: save, then load into a new list.
  TCustomEditorList copy;
  copy.LoadFromBuffer(saved);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.GetItem(0).Information.GetName(), "First");
  EXPECT_EQ(copy.GetItem(0).Combo.RootXML(), "<Combo/>");  // dropped by the save
  EXPECT_EQ(copy.GetItem(0).ListUser.GetMaskValue(), "uv");
  EXPECT_EQ(copy.GetItem(2).Information.GetName(), "Third");
  // The first save already dropped the unused parts, so saving the copy has nothing more to remove
  // and must give identical bytes.
  EXPECT_EQ(copy.SaveToBuffer(), saved);
}

}  // namespace
