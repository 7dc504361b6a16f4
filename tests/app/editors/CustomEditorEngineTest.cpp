// The editor engine over its own copy of the custom editor list: lookups by name (case
// ignored, first wins), the settings of each kind, and failures that leave empty results.
#include "app/CustomEditorEngine.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

// Assembles a custom editor list as XML, loads it into a TCustomEditorList and checks what a
// TCustomEditorEngine built from it answers. Editor writes one entry, List wraps the joined
// entries in the document, and the engine is queried after the source is cleared. The same output
// variables serve successive calls, so leftovers from an earlier answer would show.
QByteArray Editor(const char* name, const char* type, const QByteArray& parts) {
  return QByteArray("<CustomEditor><Information><Name>") + name + "</Name><Type_>" + type +
         "</Type_><Description>line one\nline two</Description></Information>" + parts +
         "</CustomEditor>";
}

// The entries keep their order, which gives each its index, counted from 0.
QByteArray List(const QByteArray& editors) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><CustomEditorList>" + editors +
         "</CustomEditorList></ConfigServer>";
}

TEST(CustomEditorEngine, AnswersFromItsCopyByNameWithoutCase) {
  TCustomEditorList source;
  source.LoadFromBuffer(List(
      Editor("Editor", "Combo", "<Combo><Value>b\na</Value><Editable>false</Editable><Order>1</Order></Combo>") +
      Editor("EDITOR", "EditMask", "<EditMask><Mask>000</Mask></EditMask>") +
      Editor("Codes", "ComboCustom", "<ComboCustom><Value>1\n2</Value><Show>AB\nCDE</Show></ComboCustom>") +
      Editor("Groups", "ListGroups", "<ListGroup><MaskShow>gs</MaskShow><MaskValue>gv</MaskValue></ListGroup>") +
      Editor("Users", "ListUsers", "<ListUser><MaskShow>us</MaskShow><MaskValue>uv</MaskValue></ListUser>") +
      Editor("Base", "ListDB", "<ListDB><MaskShow>ds</MaskShow><MaskValue>dv</MaskValue></ListDB>") +
      Editor("Mask", "EditMask", "<EditMask><Mask>!99/99;1;_</Mask></EditMask>")));
  TCustomEditorEngine engine(&source);
  source.Clear();  // later changes of the source do not reach the engine

  EXPECT_EQ(engine.GetEditorIndexFromTypeName("editor"), 0);
  // The second entry is spelled exactly "EDITOR" but is an EditMask; the answer Combo shows that
  // the first match without case wins over an exact one.
  EXPECT_EQ(engine.GetEditorFromTypeName("EDITOR"), TCustomEditorType::Combo);
  EXPECT_EQ(engine.GetEditorFromTypeName("mask"), TCustomEditorType::EditMask);

  QStringList items, values;
  bool fixed = false, sorted = false;
  QString hint;
  engine.GetComboProp("editor", items, values, fixed, sorted, hint);
  // The items keep the order of the text even though the sorted flag comes back true; the engine
  // reports the flag and does not sort.
  EXPECT_EQ(items, QStringList({"b", "a"}));
  EXPECT_TRUE(values.isEmpty());
  // The flag is the reverse of the element: Editable false gives fixed true.
  EXPECT_TRUE(fixed);
  EXPECT_TRUE(sorted);
  EXPECT_EQ(hint, "line one\nline two");
  engine.GetComboProp("codes", items, values, fixed, sorted, hint);
  // Show supplies the items and Value the values, paired by position: AB stands for 1 and CDE for
  // 2.
  EXPECT_EQ(items, QStringList({"AB", "CDE"}));
  EXPECT_EQ(values, QStringList({"1", "2"}));

  QString shown, stored;
  engine.GetComboGroupsProp("groups", shown, stored, hint);
  // Joining the two strings checks both at once, and swapped masks would read "gvgs".
  EXPECT_EQ(shown + stored, "gsgv");
  engine.GetComboUsersProp("users", shown, stored, hint);
  EXPECT_EQ(shown + stored, "usuv");
  engine.GetComboDBProp("base", shown, stored, hint);
  EXPECT_EQ(shown + stored, "dsdv");
  QString mask;
  engine.GetEditMaskProp("Mask", mask, hint);
  EXPECT_EQ(mask, "!99/99;1;_");

  try {
    engine.GetEditMaskProp("zz", mask, hint);
    FAIL() << "no failure";
  } catch (const Exception& e) {
    // Each method puts its own name before the message it passes on, so the outer call comes first
    // and the cause last.
    EXPECT_EQ(e.Message(), "TCustomEditorEngine.GetEditMaskProp : TCustomEditorEngine.GetEditorIndexFromTypeName : "
                           "Editor zz not found in XML custom editor list");
  }
  // Mask and hint were filled by the successful call before, so empty strings here mean the
  // failing call cleared them.
  EXPECT_TRUE(mask.isEmpty());
  EXPECT_TRUE(hint.isEmpty());
  // A null source is accepted and gives an engine without editors; the lookup is what throws.
  TCustomEditorEngine empty(nullptr);
  EXPECT_THROW(empty.GetEditorIndexFromTypeName("editor"), Exception);
}

}  // namespace
