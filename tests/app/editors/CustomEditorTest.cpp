// The index-field editors: the mask translation as one table, the double-list combo's
// reading, writing and Delete key, the factories' initial values and hints.
#include "app/CustomEditorComponents.h"
#include "foundation/Exception.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// One row of the translation table; length counts the positions the operator sees, so the marks
// "!", ">", "<" and the backslash add nothing to it: "\A00" gives 3.
struct MaskCase {
  const char* mask;
  const char* inputMask;
  bool saveLiterals;
  int length;
};

// The digit marks change places, since "0" is the compulsory digit in the source mask but the
// optional one in Qt, where "9" is compulsory. The second field "0" turns SaveLiterals off and the
// third sets the blank, "_" when absent. A literal that is also a Qt mark must be escaped, hence
// "0H0" becoming "9\H9".
TEST(EditMask, TranslatesToQtInputMask) {
  const MaskCase cases[] = {
      {"000", "999;_", true, 3},
      {"999", "000;_", true, 3},
      {"!99/99/0000;1;_", "00/00/9999;_", true, 10},
      {"LLl-AAaa;0;*", "AAa-NNnn;*", false, 8},
      {"Cc#", "Xx#;_", true, 3},
      {">LL<ll<>C", ">AA<aa!X;_", true, 5},
      {"\\A00", "\\A99;_", true, 3},
      {"00_00", "99 99;_", true, 5},
      {"(000) 00:00", "(999) 99:99;_", true, 11},
      {"0H0", "9\\H9;_", true, 3},
      {"00;0", "99;_", false, 2},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.mask);
    const TEditMaskTranslation t = TranslateEditMask(QString::fromUtf8(c.mask));
    EXPECT_EQ(t.InputMask, QString::fromUtf8(c.inputMask));
    EXPECT_EQ(t.SaveLiterals, c.saveLiterals);
    EXPECT_EQ(t.Length, c.length);
  }
}

// A mask needs at least one position to type in: literals alone ("--//") or case marks alone
// ("<>") are refused like blanks, and so is a backslash with nothing after it.
TEST(EditMask, RefusesEmptyLoneBackslashAndNoInput) {
  for (const char* bad : {"", "   ", "00\\", "--//", "<>"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TranslateEditMask(QString::fromUtf8(bad)), Exception);
  }
  WidgetTestApp();
  try {
    delete CreateMaskEditor(nullptr, QString(), QString(), QString());
    // FAIL returns from the test and throws nothing, so the handler below can't swallow it.
    FAIL() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("CreateEditMask : no valid mask found : Amask=\"\""));
  }
}

TEST(EditMask, EditorCutsValueAndDropsLiteralsWhenAsked) {
  WidgetTestApp();
  // Five positions take "12345" out of "1234567"; the rest is cut.
  std::unique_ptr<TMaskEdit> edit(CreateMaskEditor(nullptr, "000-00", "  two\n ", "1234567"));
  EXPECT_EQ(edit->text(), QStringLiteral("123-45"));
  EXPECT_EQ(edit->Value(), QStringLiteral("123-45"));
  EXPECT_EQ(edit->toolTip(), QStringLiteral("two"));
  // The same digits under a mask whose second field is "0": Value leaves out the dash.
  std::unique_ptr<TMaskEdit> bare(CreateMaskEditor(nullptr, "000-00;0;_", "", "12345"));
  EXPECT_EQ(bare->Value(), QStringLiteral("12345"));
}

TEST(DoubleListCombo, ReadsStoredValueOfChosenText) {
  WidgetTestApp();
  std::unique_ptr<TDoubleListCombo> fixed(
      CreateDoubleListEditor(nullptr, "AB\r\nCDE\r\n", "1\r\n2", true, "", "a\nb"));
  EXPECT_EQ(fixed->currentIndex(), -1);
  EXPECT_EQ(fixed->Hint(), QStringLiteral("a<br>b"));
  EXPECT_EQ(fixed->DropDownRows(), 20);
  fixed->setCurrentIndex(1);
  EXPECT_EQ(fixed->Text(), QStringLiteral("2"));
  // SetText looks for a stored value first ("1" is row 0), then for a shown text without regard to
  // case ("cde" is row 1).
  fixed->SetText("1");
  EXPECT_EQ(fixed->currentText(), QStringLiteral("AB"));
  fixed->SetText("cde");
  EXPECT_EQ(fixed->currentIndex(), 1);
  fixed->SetText("zz");
  EXPECT_EQ(fixed->currentIndex(), -1);
  EXPECT_EQ(fixed->Text(), QString());

  // Stored list shorter than the shown one.
  std::unique_ptr<TDoubleListCombo> shortFixed(
      CreateDoubleListEditor(nullptr, "AB\nCDE\nFG", "1", true, "fg", ""));
  EXPECT_EQ(shortFixed->currentIndex(), 2);
  EXPECT_EQ(shortFixed->Text(), QString());
  // The integer 1 gives an editable combo where true gave a fixed one, so the two calls are not
  // interchangeable.
  std::unique_ptr<TDoubleListCombo> shortEdit(
      CreateDoubleListEditor(nullptr, "AB\nCDE\nFG", "1", 1, "2", ""));
  EXPECT_FALSE(shortEdit->FixedList());
  // Row 2 has no stored value: the editable combo then answers with the shown text, the fixed one
  // above with an empty string.
  shortEdit->setCurrentIndex(2);
  EXPECT_EQ(shortEdit->Text(), QStringLiteral("FG"));
  // Typed text is returned as it stands and adds no row to the list.
  shortEdit->SetText("typed");
  EXPECT_EQ(shortEdit->Text(), QStringLiteral("typed"));
  EXPECT_EQ(shortEdit->count(), 3);
}

TEST(DoubleListCombo, DeleteKeyClearsOnlyAFixedList) {
  WidgetTestApp();
  std::unique_ptr<TDoubleListCombo> fixed(
      CreateComboEditor(nullptr, {"one", "two"}, true, "TWO", "", false));
  EXPECT_EQ(fixed->currentIndex(), 1);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(fixed.get(), &del);
  EXPECT_EQ(fixed->currentIndex(), -1);
  EXPECT_EQ(fixed->Text(), QString());

  std::unique_ptr<TDoubleListCombo> editable(
      CreateComboEditor(nullptr, {"one", "two"}, false, "free text", "", false));
  EXPECT_EQ(editable->Text(), QStringLiteral("free text"));
  // Delete removes the character after the cursor, so the cursor must stand before the text.
  editable->lineEdit()->setCursorPosition(0);
  QKeyEvent del2(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(editable->lineEdit(), &del2);
  EXPECT_EQ(editable->Text(), QStringLiteral("ree text"));
}

TEST(ComboEditor, SortsWithoutRegardToCase) {
  WidgetTestApp();
  // The last argument asks for the sort; the empty start value leaves no row chosen.
  std::unique_ptr<TDoubleListCombo> combo(
      CreateComboEditor(nullptr, {"beta", "Alpha", "gamma"}, true, "", "", true));
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("Alpha"));
  EXPECT_EQ(combo->itemText(2), QStringLiteral("gamma"));
  EXPECT_EQ(combo->currentIndex(), -1);
}

}  // namespace
