/*
 * Builds a tabbed dialog from a device's option descriptors and keeps it in step with the device.
 * Build sorts the options into pages and MakeEditor gives each one a widget whose signal leads to
 * SetValue or Press. Both pass the backend's answer to Settled, which shows or clears the error
 * and then either builds the pages again or refreshes the values in place. The rows, keyed by
 * option index, tie descriptors to widgets and are replaced at each Build, so signal handlers
 * carry the index and not a row. The installed hook runs the dialog on the GUI thread.
 */
#include "platform/sane/widgets/SaneOptionsWindow.h"

#include "platform/sane/SaneOptionsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Numbers passed to the text function; without one, Text shows the number itself.
constexpr int kCaption = 8600, kOK = 8601, kCancel = 8602, kAdvanced = 8603, kGeneral = 8604, kRefused = 8605,
              kHeld = 8606;

// Digits after the point that a FIXED step needs (at least 1, at most 4).
int DecimalsFor(double quant) {
  // No step is known, so two digits are a middle course.
  if (quant <= 0) return 2;
  // Finds the fewest digits that make the step whole: 0.25 gives 2.5 at d = 1 and 25 at d = 2, so
  // 2. A step of 1 is whole at d = 0 but still gets one digit.
  for (int d = 0; d <= 4; ++d)
    if (std::fabs(quant * std::pow(10.0, d) - std::round(quant * std::pow(10.0, d))) < 1e-6) return std::max(1, d);
  return 4;
}

QString NumberText(double v, SANE_Value_Type type) {
  return type == SANE_TYPE_INT ? QString::number(qint64(std::llround(v))) : QString::number(v, 'g', 10);
}

// %s place-holders filled in order.
QString Fill(QString text, const QStringList& args) {
  // Surplus arguments are dropped, and place-holders without an argument stay in the text.
  for (const QString& a : args) {
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at < 0) break;
    text.replace(at, 2, a);
  }
  return text;
}

}  // namespace

// The dialog keeps a reference to the device, so the device has to outlive it. Build comes last
// because it fills Pages and takes its texts from text_.
SaneOptionsWindow::SaneOptionsWindow(SaneDevice& device, const QString& title, SaneWindowText text, QWidget* parent,
                                     QList<QByteArray> held)
    : QDialog(parent), device_(device), text_(std::move(text)), held_(std::move(held)) {
  setWindowTitle(Text(kCaption) + QStringLiteral(" - ") + title);
  setObjectName(QStringLiteral("SaneOptionsWindow"));
  auto* layout = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  Pages->setObjectName(QStringLiteral("Pages"));
  layout->addWidget(Pages, 1);
  lblError = new QLabel(this);
  lblError->setObjectName(QStringLiteral("lblError"));
  lblError->setWordWrap(true);
  lblError->setStyleSheet(QStringLiteral("color: #b00000;"));
  lblError->hide();
  layout->addWidget(lblError);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btOK = new QPushButton(Text(kOK), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  // Enter commits the value being typed; it never closes the window.
  btOK->setAutoDefault(false);
  btCancel = new QPushButton(Text(kCancel), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setAutoDefault(false);
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  Build();
  resize(560, 560);
}

QString SaneOptionsWindow::Text(int number) const { return text_ ? text_(number) : QString::number(number); }

QString SaneOptionsWindow::UnitText(SANE_Unit unit) const {
  switch (unit) {
    case SANE_UNIT_PIXEL: return Text(8610);
    case SANE_UNIT_BIT: return Text(8611);
    case SANE_UNIT_MM: return Text(8612);
    case SANE_UNIT_DPI: return Text(8613);
    case SANE_UNIT_PERCENT: return Text(8614);
    case SANE_UNIT_MICROSECOND: return Text(8615);
    default: return {};
  }
}

// The pointer holds only until the next Build, which replaces the editors; look it up again after
// an edit that may reload the options.
QWidget* SaneOptionsWindow::Editor(const QByteArray& option) const {
  for (const auto& [index, row] : rows_)
    if (row.Info.Name == option) return row.Editor;
  return nullptr;
}

QLabel* SaneOptionsWindow::HeldNote(const QByteArray& option) const {
  for (const auto& [index, row] : rows_)
    if (row.Info.Name == option) return row.HeldNote;
  return nullptr;
}

// advanced_ runs parallel to the tabs, so a page without advanced options has a null entry there.
QToolButton* SaneOptionsWindow::AdvancedButton(int page) const {
  return page >= 0 && size_t(page) < advanced_.size() ? advanced_[size_t(page)] : nullptr;
}

void SaneOptionsWindow::Build() {
  // This is -1 on the first build; on a reload it lets the operator stay on the same tab number,
  // provided that tab still exists.
  const int current = Pages->currentIndex();
  // Old pages go once their events are done (a reload starts inside an editor's signal).
  while (Pages->count() > 0) {
    QWidget* page = Pages->widget(0);
    Pages->removeTab(0);
    page->hide();
    page->deleteLater();
  }
  // The rows point into the pages just given up, so they go at once, although the widgets live on
  // until the event loop deletes them.
  rows_.clear();
  advanced_.clear();

  struct Page {
    QString Title;
    std::vector<SaneOptionInfo> Options;
  };
  std::vector<Page> pages;
  // The descriptor list is flat: a group entry opens a page and the options after it belong to
  // that page. Options ahead of the first group go to a general page made for them.
  for (const SaneOptionInfo& o : device_.Options()) {
    if (o.Type == SANE_TYPE_GROUP) {
      pages.push_back({QString::fromUtf8(o.Title), {}});
      continue;
    }
    // An option without a name cannot be stored or looked up by name; a button needs none, as it
    // is pressed by index.
    if (o.Name.isEmpty() && o.Type != SANE_TYPE_BUTTON) continue;
    if (pages.empty()) pages.push_back({Text(kGeneral), {}});
    pages.back().Options.push_back(o);
  }
  for (const Page& p : pages) {
    // A group none of whose options is active now (test options off, a mode's extras)
    // shows once one becomes active.
    if (std::none_of(p.Options.begin(), p.Options.end(), [](const SaneOptionInfo& o) { return o.Active(); })) continue;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    auto* basic = new QFormLayout;
    basic->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addLayout(basic);
    QToolButton* fold = nullptr;
    QWidget* advancedBox = nullptr;
    QFormLayout* advanced = nullptr;
    // Inactive options of a shown page get an editor too; ShowValue disables it until the option
    // becomes active.
    for (const SaneOptionInfo& o : p.Options) {
      Row row;
      row.Info = o;
      row.Editor = MakeEditor(o);
      row.Editor->setObjectName(QString::fromUtf8(o.Name));
      row.Editor->setToolTip(QString::fromUtf8(o.Description));
      QFormLayout* form = basic;
      if (o.Advanced()) {
        // The fold and its box are made at the first advanced option, so both stay null on a page
        // that has none.
        if (!advanced) {
          fold = new QToolButton;
          fold->setText(Text(kAdvanced));
          fold->setCheckable(true);
          fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
          fold->setArrowType(Qt::RightArrow);
          fold->setAutoRaise(true);
          advancedBox = new QWidget;
          advanced = new QFormLayout(advancedBox);
          advanced->setContentsMargins(16, 0, 0, 0);
          advanced->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
          advancedBox->hide();
          // The box is the context object, so the connection ends with it and the lambda cannot
          // reach a deleted box.
          connect(fold, &QToolButton::toggled, advancedBox, [fold, advancedBox](bool open) {
            fold->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            advancedBox->setVisible(open);
          });
        }
        form = advanced;
      }
      if (o.Type == SANE_TYPE_BUTTON || o.Type == SANE_TYPE_BOOL) {
        // The editor carries the title itself.
        form->addRow(row.Editor);
      } else {
        auto* label = new QLabel(QString::fromUtf8(o.Title));
        label->setToolTip(row.Editor->toolTip());
        label->setBuddy(row.Editor);
        row.Label = label;
        form->addRow(label, row.Editor);
      }
      if (held_.contains(o.Name)) {
        // A non-null HeldNote is also the mark by which ShowValue keeps the editor disabled.
        row.HeldNote = new QLabel(Text(kHeld));
        row.HeldNote->setObjectName(QStringLiteral("held-") + QString::fromUtf8(o.Name));
        row.HeldNote->setWordWrap(true);
        QFont note = row.HeldNote->font();
        note.setItalic(true);
        row.HeldNote->setFont(note);
        form->addRow(QString(), row.HeldNote);
      }
      rows_[o.Index] = row;
    }
    // Added after the loop so that the advanced options stand below the basic ones, whatever order
    // the device lists them in.
    if (fold) {
      column->addWidget(fold);
      column->addWidget(advancedBox);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    Pages->addTab(scroll, p.Title);
    // Pushed even when null, to keep the list aligned with the tab numbers.
    advanced_.push_back(fold);
  }
  if (current >= 0 && current < Pages->count()) Pages->setCurrentIndex(current);
  ++rebuilds_;
  // The editors are still empty at this point; Refresh fills in the values and the enabled states.
  Refresh();
}

// Picks the widget from the type, the value count and the constraint. Each handler sends text to
// SetValue, so the backend is the judge of the value, and the caller adds the widget to a layout.
QWidget* SaneOptionsWindow::MakeEditor(const SaneOptionInfo& o) {
  const int index = o.Index;
  const QString unit = UnitText(o.Unit);
  const QString suffix = unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
  switch (o.Type) {
    case SANE_TYPE_BOOL: {
      auto* box = new QCheckBox(QString::fromUtf8(o.Title));
      box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      // toggled also fires for changes made in code, which is why ShowValue blocks the editor's
      // signals while it fills it.
      connect(box, &QCheckBox::toggled, this, [this, index](bool on) { SetValue(index, on ? "yes" : "no"); });
      return box;
    }
    case SANE_TYPE_BUTTON: {
      auto* button = new QPushButton(QString::fromUtf8(o.Title));
      button->setAutoDefault(false);
      button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      connect(button, &QPushButton::clicked, this, [this, index] { Press(index); });
      return button;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
      if (o.Count() > 1) {
        // A table of values (a gamma curve): the values joined by commas.
        auto* edit = new QLineEdit;
        connect(edit, &QLineEdit::editingFinished, this, [this, index, edit] {
          // Leaving the field unedited must not write to the device. Spaces are taken out, so "0,
          // 10, 20" is sent as "0,10,20".
          if (edit->isModified()) SetValue(index, edit->text().remove(' ').toUtf8());
          // SetValue may have rebuilt the pages; edit is still alive here because Build defers the
          // deletion.
          edit->setModified(false);
        });
        return edit;
      }
      if (o.Constraint.kind == SaneConstraint::WordList) {
        auto* combo = new QComboBox;
        // The shown text carries the unit while the item data is the bare number, which is what
        // the device is given and what ShowValue compares.
        for (double w : o.Constraint.words) combo->addItem(NumberText(w, o.Type) + suffix, NumberText(w, o.Type));
        // activated fires only for a choice by the operator, not when ShowValue sets the index.
        connect(combo, &QComboBox::activated, this,
                [this, index, combo](int i) { SetValue(index, combo->itemData(i).toString().toUtf8()); });
        return combo;
      }
      const bool range = o.Constraint.kind == SaneConstraint::Range;
      if (o.Type == SANE_TYPE_INT) {
        auto* spin = new QSpinBox;
        // Without a range the spin box takes any int and leaves the refusal to the backend.
        spin->setRange(range ? int(o.Constraint.min) : INT_MIN, range ? int(o.Constraint.max) : INT_MAX);
        if (range && o.Constraint.quant >= 1) spin->setSingleStep(int(o.Constraint.quant));
        spin->setSuffix(suffix);
        // Without this, typing 300 would set 3, 30 and 300 on the device one after the other.
        spin->setKeyboardTracking(false);
        connect(spin, &QSpinBox::valueChanged, this, [this, index](int v) { SetValue(index, QByteArray::number(v)); });
        return spin;
      }
      auto* spin = new QDoubleSpinBox;
      spin->setDecimals(DecimalsFor(range ? o.Constraint.quant : 0));
      // A SANE fixed number has 16 bits for the whole part with its sign and 16 for the fraction,
      // hence the limits used when the option gives no range.
      spin->setRange(range ? o.Constraint.min : -32768.0, range ? o.Constraint.max : 32767.9999);
      if (range && o.Constraint.quant > 0) spin->setSingleStep(o.Constraint.quant);
      spin->setSuffix(suffix);
      spin->setKeyboardTracking(false);
      connect(spin, &QDoubleSpinBox::valueChanged, this,
              [this, index](double v) { SetValue(index, QByteArray::number(v, 'g', 10)); });
      return spin;
    }
    case SANE_TYPE_STRING: {
      if (o.Constraint.kind == SaneConstraint::StringList) {
        auto* combo = new QComboBox;
        for (const QByteArray& s : o.Constraint.strings) combo->addItem(QString::fromUtf8(s), s);
        connect(combo, &QComboBox::activated, this,
                [this, index, combo](int i) { SetValue(index, combo->itemData(i).toByteArray()); });
        return combo;
      }
      auto* edit = new QLineEdit;
      // Size includes the closing NUL of a SANE string, so a size of 32 leaves 31.
      if (o.Size > 1) edit->setMaxLength(o.Size - 1);
      connect(edit, &QLineEdit::editingFinished, this, [this, index, edit] {
        if (edit->isModified()) SetValue(index, edit->text().toUtf8());
        edit->setModified(false);
      });
      return edit;
    }
    default:
      return new QLabel;
  }
}

void SaneOptionsWindow::Refresh() {
  for (auto& [index, row] : rows_) {
    // Setting one option can change the active state of others, so the descriptor is fetched again
    // first. When none comes back, the row keeps its last one.
    if (auto now = device_.Option(index)) row.Info = *now;
    ShowValue(row);
  }
}

void SaneOptionsWindow::ShowValue(Row& row) {
  const SaneOptionInfo& o = row.Info;
  // Three things must agree: the option is active, the program may set it, and it is not held for
  // the program's own use.
  const bool usable = o.Active() && o.Settable() && !row.HeldNote;
  row.Editor->setEnabled(usable);
  if (row.Label) row.Label->setEnabled(o.Active());
  // There is nothing to read here, so the editor keeps what it showed last.
  if (!o.Active() || !o.Readable() || o.Type == SANE_TYPE_BUTTON) return;
  QByteArray value;
  if (device_.OptionValueText(o.Index, &value) != SANE_STATUS_GOOD) return;
  // Filling the editor would otherwise fire its change signal and write the value straight back to
  // the device.
  const QSignalBlocker quiet(row.Editor);
  if (auto* box = qobject_cast<QCheckBox*>(row.Editor)) {
    box->setChecked(value == "yes");
  } else if (auto* combo = qobject_cast<QComboBox*>(row.Editor)) {
    int at = -1;
    for (int i = 0; i < combo->count() && at < 0; ++i) {
      const QByteArray item = combo->itemData(i).toString().toUtf8();
      // Numbers are compared by value, so 300 and 300.0 match; strings have to be equal. With no
      // match the index stays -1 and the box shows no choice.
      if (item == value || (o.Type != SANE_TYPE_STRING && std::fabs(item.toDouble() - value.toDouble()) < 1e-9))
        at = i;
    }
    combo->setCurrentIndex(at);
  } else if (auto* spin = qobject_cast<QSpinBox*>(row.Editor)) {
    spin->setValue(value.toInt());
  } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(row.Editor)) {
    dspin->setValue(value.toDouble());
  } else if (auto* edit = qobject_cast<QLineEdit*>(row.Editor)) {
    if (!edit->hasFocus() || !edit->isModified()) {
      edit->setText(QString::fromUtf8(value));
      edit->setCursorPosition(0);  // a long table reads from its start
    }
    edit->setModified(false);
  }
}

void SaneOptionsWindow::SetValue(int index, const QByteArray& text) {
  SANE_Int info = 0;
  // info starts at 0, so a call that fails without filling it asks for no reload.
  const SANE_Status status = device_.SetOptionValueText(index, text, &info);
  Settled(index, status, info);
}

void SaneOptionsWindow::Press(int index) {
  SANE_Int info = 0;
  const SANE_Status status = device_.PressOption(index, &info);
  Settled(index, status, info);
}

// The common end of SetValue and Press. A refusal shows the option's title and SANE's text for the
// status; the next success clears it.
void SaneOptionsWindow::Settled(int index, SANE_Status status, SANE_Int info) {
  if (status != SANE_STATUS_GOOD) {
    const auto it = rows_.find(index);
    const QString title = it != rows_.end() ? QString::fromUtf8(it->second.Info.Title) : QString::number(index);
    lblError->setText(Fill(Text(kRefused), {title, QString::fromUtf8(sane_strstatus(status))}));
    lblError->show();
  } else {
    lblError->hide();
    lblError->clear();
  }
  // Looked at after a failure as well, since the flag speaks of the descriptors and not of the
  // value.
  if (info & SANE_INFO_RELOAD_OPTIONS) {
    // The descriptors changed (new options, other constraints): the pages are built again
    // (the old ones, the asking editor among them, go once its signal has returned).
    Build();
    return;
  }
  // The backend may have rounded the value (SANE_INFO_INEXACT) or changed others.
  Refresh();
}

void InstallSaneOptionsWindow(SaneWindowText text, QList<QByteArray> held) {
  SetSaneOptionsDialog([text, held](SaneDevice& device, const QString& title) {
    // Without an application object no window can be shown; RunSaneOptionsDialog takes the false
    // as Cancel.
    if (!qApp) return false;
    // The window is made inside the lambda, so that it is created, run and destroyed on the thread
    // that runs it.
    auto show = [&] {
      SaneOptionsWindow window(device, title, text, QApplication::activeWindow(), held);
      window.setWindowModality(Qt::ApplicationModal);
      return window.exec() == QDialog::Accepted;
    };
    // A blocking queued call to the caller's own thread would wait for itself for ever, so the GUI
    // thread shows the window directly.
    if (QThread::currentThread() == qApp->thread()) return show();
    bool accepted = false;
    // The call returns only after show has finished, so capturing the locals by reference is
    // sound.
    QMetaObject::invokeMethod(qApp, [&] { accepted = show(); }, Qt::BlockingQueuedConnection);
    return accepted;
  });
}
