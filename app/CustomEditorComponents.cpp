/*
 * Builds the combo and masked editors and translates edit masks into Qt input masks.
 * TranslateEditMask also records which positions are literals, and TMaskEdit::Value uses that
 * record to strip them again. The double-list factory goes through CreateComboEditor and then
 * attaches the stored values. Each factory returns a raw pointer: the owner, if given, is the Qt
 * parent and deletes the editor, otherwise the caller must.
 */
#include "app/CustomEditorComponents.h"

#include "foundation/Exception.h"

#include <QRegularExpression>
#include <algorithm>
#include <memory>

namespace {

Exception NoValidMask(const QString& mask) {
  return Exception(QStringLiteral("no valid mask found : Amask=\"%1\"").arg(mask));
}

// Characters Qt reads as mask characters; a literal one is escaped.
bool IsQtMaskChar(QChar c) {
  return QStringLiteral("AaNnXx90DdHhBb#><!\\;").contains(c);
}

}  // namespace

// Reads the mask up to the first unescaped ";", then the two optional fields after it.
// "00/00/0000;1;_" gives InputMask "99/99/9999;_", Length 10, SaveLiterals true and Blank "_". A
// mask without any input position throws.
TEditMaskTranslation TranslateEditMask(const QString& mask) {
  if (mask.trimmed().isEmpty()) throw NoValidMask(mask);
  TEditMaskTranslation out;
  QString qt;
  int inputs = 0;
  int i = 0;
  const int n = static_cast<int>(mask.size());
  if (i < n && mask[i] == QLatin1Char('!')) ++i;  // blanks before optional characters: no Qt form
  // Adds one LiteralAt entry per visible position. The escaping backslash gets none, so an index
  // in LiteralAt is also a position in the displayed text.
  auto literal = [&](QChar c) {
    if (IsQtMaskChar(c)) qt += QLatin1Char('\\');
    qt += c;
    out.LiteralAt << true;
  };
  auto input = [&](QChar q) {
    qt += q;
    out.LiteralAt << false;
    ++inputs;
  };
  for (; i < n; ++i) {
    const QChar c = mask[i];
    if (c == QLatin1Char(';')) break;
    if (c == QLatin1Char('\\')) {
      if (i + 1 >= n) throw NoValidMask(mask);
      literal(mask[++i]);
      continue;
    }
    switch (c.unicode()) {
      // 0 and 9 swap meanings: here 0 is a required digit and 9 an optional one, while Qt uses
      // them the other way round.
      case '0': input(QLatin1Char('9')); break;
      case '9': input(QLatin1Char('0')); break;
      case '#': input(QLatin1Char('#')); break;
      case 'L': input(QLatin1Char('A')); break;
      case 'l': input(QLatin1Char('a')); break;
      case 'A': input(QLatin1Char('N')); break;
      case 'a': input(QLatin1Char('n')); break;
      case 'C': input(QLatin1Char('X')); break;
      case 'c': input(QLatin1Char('x')); break;
      case '<':
        // "<>" ends case conversion, which Qt writes as "!". Case switches occupy no position, so
        // they add nothing to LiteralAt.
        if (i + 1 < n && mask[i + 1] == QLatin1Char('>')) {
          qt += QLatin1Char('!');
          ++i;
        } else {
          qt += QLatin1Char('<');
        }
        break;
      case '>': qt += QLatin1Char('>'); break;
      case '_': literal(QLatin1Char(' ')); break;
      default: literal(c); break;
    }
  }
  if (inputs == 0) throw NoValidMask(mask);
  const QStringList fields = i < n ? mask.mid(i + 1).split(QLatin1Char(';')) : QStringList();
  // Only an exact "0" turns literals off; an empty field, as in "00;;_", leaves them on.
  if (!fields.isEmpty()) out.SaveLiterals = fields[0] != QLatin1String("0");
  if (fields.size() > 1 && !fields[1].isEmpty()) out.Blank = fields[1][0];
  out.Length = static_cast<int>(out.LiteralAt.size());
  out.InputMask = qt + QLatin1Char(';') + out.Blank;
  return out;
}

QStringList SplitLines(const QString& text) {
  if (text.isEmpty()) return {};
  // "\r\n" comes first so that it counts as one break. Inner empty lines stay, because paired
  // lists match by index: "A\n\nB\n" gives A, "", B.
  QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {}

void TMaskEdit::SetEditMask(const QString& mask) {
  // A bad mask throws before mask_ is assigned, so the previous mask stays in force.
  mask_ = TranslateEditMask(mask);
  setInputMask(mask_.InputMask);
}

QString TMaskEdit::Value() const {
  const QString shown = text();
  if (mask_.SaveLiterals || mask_.LiteralAt.isEmpty()) return shown;
  // text() holds the literals at their positions; blanks of empty positions are dropped.
  const QString full = displayText();
  QString value;
  // displayText() keeps blanks in unfilled positions, so p lines up with LiteralAt. With
  // "00/00;0;_", a display of "12/3_" yields "123".
  for (int p = 0; p < full.size() && p < mask_.LiteralAt.size(); ++p) {
    if (mask_.LiteralAt[p]) continue;
    if (full[p] == mask_.Blank) continue;
    value += full[p];
  }
  return value;
}

TDoubleListCombo* CreateComboEditor(QWidget* owner, const QStringList& items, bool fixedList,
                                    const QString& initialValue, const QString& hint, bool sorted) {
    try {
      auto combo = std::make_unique<TDoubleListCombo>(owner);
      combo->SetFixedList(fixedList);
      combo->SetSorted(sorted);
      if (!items.isEmpty()) {
        QStringList list = items;
        if (sorted)
          std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
          });
        combo->addItems(list);
      }
      // Qt selects the first item added to an empty combo; this undoes that, so an unmatched
      // initial value does not appear as the first item.
      combo->setCurrentIndex(-1);
      QString shownHint = hint;
      shownHint.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
      combo->SetHint(shownHint);
      combo->SetDropDownRows(20);
      if (fixedList) {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
        int at = -1;
        for (int i = 0; i < list.size() && at < 0; ++i)
          if (list[i].compare(initialValue, Qt::CaseInsensitive) == 0) at = i;
        combo->setCurrentIndex(at);
      } else {
        combo->SetText(initialValue);
      }
      // Ownership is given up only after the last step that can throw; until then a failure
      // deletes the half-built combo.
      return combo.release();
    } catch (...) {
      throw Exception(QStringLiteral("CreateComboEditor  : %1").arg(CurrentExceptionMessage()));
    }
}

TDoubleListCombo* CreateDoubleListEditor(QWidget* owner, const QString& shownTexts,
                                         const QString& storedValues, bool fixedList,
                                         const QString& initialValue, const QString& hint) {
  // Built unsorted, since sorting the shown texts alone would break their pairing with the stored
  // values.
  std::unique_ptr<TDoubleListCombo> combo(
      CreateComboEditor(owner, SplitLines(shownTexts), fixedList, initialValue, hint, false));
  combo->OutputValues = SplitLines(storedValues);
  // The first pass matched initialValue against shown texts only. The choice is redone here with
  // stored values first: for Yes, No with values 1, 0, an initial "0" selects No. A value found in
  // neither list leaves nothing chosen.
  combo->setCurrentIndex(-1);
  if (!initialValue.isEmpty()) {
    int at = -1;
    for (int i = 0; i < combo->OutputValues.size() && at < 0; ++i)
      if (combo->OutputValues[i].compare(initialValue, Qt::CaseInsensitive) == 0) at = i;
    if (at >= combo->count()) at = -1;
    for (int i = 0; i < combo->count() && at < 0; ++i)
      if (combo->itemText(i).compare(initialValue, Qt::CaseInsensitive) == 0) at = i;
    combo->setCurrentIndex(at);
  }
  return combo.release();
}

TDoubleListCombo* CreateDoubleListEditor(QWidget* owner, const QString& shownTexts,
                                         const QString& storedValues, int listStyle,
                                         const QString& initialValue, const QString& hint) {
  // Style 1 makes an editable list, and every other number a fixed one.
  return CreateDoubleListEditor(owner, shownTexts, storedValues, listStyle != 1, initialValue,
                                hint);
}

TMaskEdit* CreateMaskEditor(QWidget* owner, const QString& mask, const QString& hint,
                            const QString& initialValue) {
  try {
    auto edit = std::make_unique<TMaskEdit>(owner);
    edit->setToolTip(hint.trimmed());
    if (!owner) edit->setFrame(true);
    edit->SetEditMask(mask);
    // Must follow SetEditMask, which sets the Length used for the cut. Length counts literals too,
    // so initialValue is measured with its separators.
    if (!initialValue.isEmpty()) edit->setText(initialValue.left(edit->Mask().Length));
    return edit.release();
  } catch (...) {
    throw Exception(QStringLiteral("CreateEditMask : %1").arg(CurrentExceptionMessage()));
  }
}
