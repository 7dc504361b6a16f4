#pragma once
// The factories of the index-field editors: combo boxes with or without stored values and
// the masked edit. Masks come from the configuration server in the standard edit-mask
// syntax ("mask;literals;blank") and are translated to a Qt input mask.
#include "app/CustomEditorCombo.h"

#include <QLineEdit>
#include <QString>
#include <QStringList>

// A mask translated for QLineEdit.
struct TEditMaskTranslation {
  QString InputMask;       // Qt syntax, blank character appended after ";"
  bool SaveLiterals = true;  // false when the second field is "0"
  QChar Blank = QLatin1Char('_');
  int Length = 0;          // input and literal positions
  QList<bool> LiteralAt;   // per position: a literal
};

// Raises "no valid mask found : Amask=\"<mask>\"" for an empty mask, a lone final "\" or
// a mask without input position.
TEditMaskTranslation TranslateEditMask(const QString& mask);

// Text cut into lines (CR LF, LF or CR); a final line break adds no empty line.
QStringList SplitLines(const QString& text);

// The masked edit: Value() leaves the literals out when the mask says so.
class TMaskEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TMaskEdit(QWidget* parent = nullptr);
  void SetEditMask(const QString& mask);  // raises as TranslateEditMask
  const TEditMaskTranslation& Mask() const { return mask_; }
  QString Value() const;

private:
  TEditMaskTranslation mask_;
};

TDoubleListCombo* CreateComboEditor(QWidget* owner, const QStringList& items, bool fixedList,
                                    const QString& initialValue, const QString& hint, bool sorted);
TDoubleListCombo* CreateDoubleListEditor(QWidget* owner, const QString& shownTexts,
                                         const QString& storedValues, bool fixedList,
                                         const QString& initialValue, const QString& hint);
// The list style as the editor pack numbers it: 0 edit-fixed, 1 editable, 2 fixed; only
// 1 lets any text be typed.
TDoubleListCombo* CreateDoubleListEditor(QWidget* owner, const QString& shownTexts,
                                         const QString& storedValues, int listStyle,
                                         const QString& initialValue, const QString& hint);
TMaskEdit* CreateMaskEditor(QWidget* owner, const QString& mask, const QString& hint,
                            const QString& initialValue);
