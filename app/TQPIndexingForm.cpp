/*
 * Runs the indexing page, where the operator checks each scanned document, fills in its variables
 * and sends the whole lot to be produced. The page receives a generator, builds one grid row per
 * non-system variable of the current job, shows its pages, and copies values from job to editors
 * and back. Each row editor carries the variable's index as its tag, which is the only link
 * between the grid and the job. Editors must therefore be built before values are loaded, and
 * values stored before the page moves to another document. Validating the last document, or all at
 * once, hands the generator over to processing and leaves the page without one.
 */
#include "app/TQPIndexingForm.h"

#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "app/AppHeaders.h"
#include "app/ControlTag.h"
#include "app/CustomEditorComponents.h"
#include "app/CustomEditorEngine.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "messaging/XMLCustomEditor.h"
#include "output/ScanDocGenerator.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/qt/BitmapToQImage.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <functional>

namespace {

constexpr const char* kIndexingClass = "TQPFormIndexing";
// Designed gap between the preview's bottom and AdvPanel2's.
constexpr int kPreviewGap = 39;

// Which key filter an edit takes.
enum class TKeyFilter { None, Date, Integer, Double };
// Dynamic property that marks an edit as filtered. eventFilter reads it from the edit that
// received the key, and an edit without it takes every key.
const char* const kKeyFilterProperty = "IndexKeyFilter";

// The character a key types, as the filters see it; QChar() for keys that type none
// (arrows, Home, End, Delete, Tab, Enter, other Ctrl combinations), which pass.
QChar TypedChar(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Backspace) return QChar(kKeyBackspace);
  if (event.modifiers() & Qt::ControlModifier) {
    switch (event.key()) {
      case Qt::Key_C: return QChar(kKeyCtrlC);
      case Qt::Key_V: return QChar(kKeyCtrlV);
      case Qt::Key_X: return QChar(kKeyCtrlX);
      default: return QChar();
    }
  }
  const QString text = event.text();
  // Control characters and DEL count as typing nothing, so Tab or Enter is never refused by a
  // filter.
  if (text.isEmpty() || text[0].unicode() < 32 || text[0].unicode() == 127) return QChar();
  return text[0];
}

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QColor RequiredColor(const TModuleSkin* skin) {
  // The built-in skin's General/RequiredColor when no skin is loaded.
  QString text = QStringLiteral("#FAE39D");
  if (skin) {
    const QString own = skin->Skin->General().RequiredColor();
    // A skin whose own colour is blank also gets the built-in one, so a required field stays
    // marked.
    if (!own.trimmed().isEmpty()) text = own;
  }
  return ColorToQColor(TModuleSkin::StrToColor(text));
}

void SetBaseColor(QWidget& control, const QColor& color) {
  QPalette p = control.palette();
  p.setColor(QPalette::Base, color);
  p.setColor(QPalette::Window, color);
  p.setColor(QPalette::Button, color);  // a fixed-list combo paints its face with it
  control.setPalette(p);
  control.setAutoFillBackground(true);
}

// The value an index editor holds, in the job's form.
QString EditorValue(QWidget* editor) {
  // The mask editor is asked before the plain line edit so that its Value() is used and not the
  // text on screen. A null or unknown editor gives an empty string.
  if (auto* combo = qobject_cast<TDoubleListCombo*>(editor)) return combo->Text();
  if (auto* picker = qobject_cast<TPlannerDatePicker*>(editor))
    return FormatDateForServer(picker->Text());
  if (auto* mask = qobject_cast<TMaskEdit*>(editor)) return mask->Value();
  if (auto* edit = qobject_cast<QLineEdit*>(editor)) return edit->text();
  return QString();
}

void SetEditorValue(QWidget* editor, const QString& value) {
  if (auto* combo = qobject_cast<TDoubleListCombo*>(editor)) {
    combo->SetText(value);
  } else if (auto* picker = qobject_cast<TPlannerDatePicker*>(editor)) {
    picker->SetText(QString());
    // The job holds the server form and the picker the display form. A value that does not have
    // the expected shape empties the picker.
    picker->SetText(FormatDateForDisplay(value));
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    edit->setText(value);
  }
}

// Shared by Date and SetDate. The two functions below cut the same layout by character position,
// so they must change together with it.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

}  // namespace

// ---- Date texts ----------------------------------------------------------------------------

QString FormatDateForServer(const QString& text) {
  const QString t = text.trimmed();
  // The length test comes first because t[2] and t[5] must exist before they are read. Text
  // without slashes at those places gives an empty string.
  if (t.size() < 6 || t[2] != QLatin1Char('/') || t[5] != QLatin1Char('/')) return QString();
  const QString result = QStringLiteral("%1-%2-%3 00:00:00").arg(t.mid(6, 4), t.mid(3, 2), t.mid(0, 2));
  // The length proves that day, month and year were complete. "05/03/2024" becomes "2024-03-05
  // 00:00:00", 19 characters; "05/03/24" gives only 17 and is returned as empty.
  return result.size() == 19 ? result : QString();
}

QString FormatDateForDisplay(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() < 8 || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-')) return QString();
  // Only the first ten characters matter, so a time after the date is dropped: "2024-03-05
  // 00:00:00" becomes "05/03/2024". A one-digit day such as "2024-03-5" gives 9 characters and so
  // an empty result.
  const QString result = QStringLiteral("%1/%2/%3").arg(t.mid(8, 2), t.mid(5, 2), t.mid(0, 4));
  return result.size() == 10 ? result : QString();
}

// ---- Key filters ---------------------------------------------------------------------------

QChar DateEditKeyPress(QChar key) {
  // The clipboard keys are not in this list, so Ctrl+C, Ctrl+V and Ctrl+X are refused in a date
  // edit, unlike in the number edits.
  if (key == QChar(kKeyBackspace) || key == QLatin1Char('/') || IsDigit(key)) return key;
  return QChar();
}

QChar IntegerEditKeyPress(const QString& text, int caret, QChar key) {
  const bool allowed = key == QChar(kKeyCtrlC) || key == QChar(kKeyBackspace) ||
                       key == QChar(kKeyCtrlV) || key == QChar(kKeyCtrlX) ||
                       key == QLatin1Char('-') || IsDigit(key);
  if (!allowed) return QChar();
  // A minus may stand only at the front, and nothing may be put before it. With "12", a minus is
  // taken at caret 0 and refused at caret 1. With "-12", a digit at caret 0 is refused because it
  // would give "3-12".
  if (text.contains(QLatin1Char('-'))) {
    if (key == QLatin1Char('-') || caret == 0) return QChar();
  } else if (key == QLatin1Char('-') && caret != 0) {
    return QChar();
  }
  return key;
}

QChar DoubleEditKeyPress(const QString& text, QChar key, QChar decimalSeparator) {
  // Either key stands for the system's separator, so the returned character can differ from the
  // typed one; eventFilter then inserts the returned one itself.
  if (key == QLatin1Char(',') || key == QLatin1Char('.')) key = decimalSeparator;
  const bool allowed = key == QChar(kKeyCtrlC) || key == QChar(kKeyBackspace) ||
                       key == QChar(kKeyCtrlV) || key == QChar(kKeyCtrlX) ||
                       key == QLatin1Char('-') || key == QLatin1Char('.') || IsDigit(key) ||
                       key == decimalSeparator;
  if (!allowed) return QChar();
  if (key == QLatin1Char('-') && text.startsWith(QLatin1Char('-'))) return QChar();
  // One separator at most, and never as the first character or right after a lone minus: "3"
  // accepts it, while "", "-" and a text that already has one refuse it.
  if (key == decimalSeparator &&
      (text.contains(decimalSeparator) || text.isEmpty() || text == QLatin1String("-")))
    return QChar();
  return key;
}

QChar SystemDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  // The filters compare single characters, so only the first one of the locale's decimal point is
  // used, with a dot when there is none.
  return point.isEmpty() ? QLatin1Char('.') : point[0];
}

// ---- Preview -------------------------------------------------------------------------------

TIndexingPreview::TIndexingPreview(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
}

void TIndexingPreview::LoadFromFile(const QString& fileName) {
  // Clearing first means that a load which throws leaves an empty preview with no file name, not
  // the previous page. The new picture is not visible until Update() is called.
  Clear();
  TImageEnIO io(&bitmap_);
  io.LoadFromFile(fileName);
  fileName_ = fileName;
}

// Turns the bitmap only. The image on screen is a separate copy, so Update() has to follow. The
// leading :: reaches the imaging function instead of calling this method again.
void TIndexingPreview::Rotate(int angle) { ::Rotate(bitmap_, angle); }

void TIndexingPreview::Clear() {
  bitmap_.Free();
  shown_ = QImage();
  fileName_.clear();
  update();
}

void TIndexingPreview::SetAutoFit(bool value) {
  // Switching off keeps the present zoom; it only stops later resizes and updates from refitting.
  autoFit_ = value;
  if (autoFit_) fit();
  update();
}

void TIndexingPreview::SetBackground(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
}

void TIndexingPreview::Update() {
  // Converts the working bitmap into the image that paintEvent draws. A bitmap without width or
  // height becomes a null image, which paints nothing. This is not Qt's update(), which only asks
  // for a repaint.
  shown_ = bitmap_.Width() > 0 && bitmap_.Height() > 0 ? BitmapToQImage(bitmap_) : QImage();
  if (autoFit_) fit();
  update();
}

void TIndexingPreview::Fit() {
  fit();
  update();
}

void TIndexingPreview::fit() {
  // The guard also keeps the divisions below away from a zero size, and leaves the old zoom in
  // place.
  if (shown_.isNull() || width() <= 0 || height() <= 0) return;
  // The smaller ratio keeps the whole page visible. A 2000 x 1500 image in a 400 x 600 widget
  // gives 0.2 and 0.4, so 0.2 is used and the page is drawn at 400 x 300.
  zoom_ = std::min(double(width()) / shown_.width(), double(height()) / shown_.height());
}

void TIndexingPreview::paintEvent(QPaintEvent*) {
  if (shown_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF size(shown_.width() * zoom_, shown_.height() * zoom_);
  // Centres the page: at 400 x 300 in a 400 x 600 widget it starts at (0, 150). An image larger
  // than the widget gets negative offsets and is cut evenly on both sides.
  const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.drawImage(target, shown_);
}

void TIndexingPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (autoFit_) fit();
}

void TIndexingPreview::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  emit MouseEnter();
}

// ---- Date picker ---------------------------------------------------------------------------

TPlannerDatePicker::TPlannerDatePicker(QWidget* parent) : QWidget(parent) {
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("DateEdit"));
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("DateButton"));
  button_->setText(QStringLiteral("..."));
  // The button takes no focus, so the caret stays in the edit while the calendar is opened.
  button_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  // Giving the picker focus puts the caret in its edit, which DoNextDocument relies on when it
  // focuses the first row's editor.
  setFocusProxy(edit_);
  connect(button_, &QToolButton::clicked, this, &TPlannerDatePicker::DropDown);
}

QCalendarWidget* TPlannerDatePicker::Calendar() const { return calendar_.data(); }

QString TPlannerDatePicker::Text() const { return edit_->text(); }
void TPlannerDatePicker::SetText(const QString& text) { edit_->setText(text); }

QDate TPlannerDatePicker::Date() const {
  // Text that does not match the format gives an invalid date; callers test isValid() before using
  // it.
  return QDate::fromString(edit_->text().trimmed(), kDateFormat);
}

void TPlannerDatePicker::SetDate(const QDate& date) {
  edit_->setText(date.isValid() ? date.toString(kDateFormat) : QString());
}

void TPlannerDatePicker::DropDown() {
  // One calendar at a time. It deletes itself on closing, and the next click creates a new one.
  if (calendar_) return;
  calendar_ = new QCalendarWidget(this);
  calendar_->setWindowFlags(Qt::Popup);
  calendar_->setAttribute(Qt::WA_DeleteOnClose);
  calendar_->setObjectName(QStringLiteral("DateCalendar"));
  const QDate date = Date();
  if (date.isValid()) calendar_->setSelectedDate(date);
  connect(calendar_, &QCalendarWidget::clicked, this, [this](const QDate& chosen) {
    // The date is stored before the calendar closes, since closing starts its deletion.
    SetDate(chosen);
    if (calendar_) calendar_->close();
  });
  // A popup is a window of its own, so its place is given in screen coordinates, just under the
  // picker.
  calendar_->move(mapToGlobal(QPoint(0, height())));
  calendar_->show();
}

// ---- Creation ------------------------------------------------------------------------------

TQPFormIndexing::TQPFormIndexing(const TQPPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("QPFormIndexing"));
  resize(1024, 700);
  auto named = [](QWidget* w, const char* name) { w->setObjectName(QLatin1String(name)); };

  AdvPanel1 = new TAdvPanel(this);
  named(AdvPanel1, "AdvPanel1");
  AdvSplitter1 = new QSplitter(Qt::Horizontal, AdvPanel1);
  named(AdvSplitter1, "AdvSplitter1");
  AdvSplitter1->setChildrenCollapsible(false);

  AdvPanel2 = new TAdvPanel(AdvSplitter1);
  named(AdvPanel2, "AdvPanel2");
  AdvPanel2->setMinimumWidth(300);
  ImageEnView1 = new TIndexingPreview(AdvPanel2);
  named(ImageEnView1, "ImageEnView1");
  BtnPrevPage = new TLaboImageAdv(AdvPanel2);
  named(BtnPrevPage, "BtnPrevPage");
  BtnPrevPage->resize(32, 32);
  BtnNextPage = new TLaboImageAdv(AdvPanel2);
  named(BtnNextPage, "BtnNextPage");
  BtnNextPage->resize(32, 32);
  lblDocumentPreview = new QLabel(AdvPanel2);
  named(lblDocumentPreview, "lblDocumentPreview");
  // A tag on these controls is the number of their text; SetLanguage reads it to fill the caption.
  SetTag(lblDocumentPreview, 422);
  lblPageIndex = new QLabel(AdvPanel2);
  named(lblPageIndex, "lblPageIndex");
  lblPageIndex->setAlignment(Qt::AlignCenter);

  AdvPanel3 = new TAdvPanel(AdvSplitter1);
  named(AdvPanel3, "AdvPanel3");
  lblVariables = new QLabel(AdvPanel3);
  named(lblVariables, "lblVariables");
  SetTag(lblVariables, 422);
  PanelIndex = new QScrollArea(AdvPanel3);
  named(PanelIndex, "PanelIndex");
  PanelIndex->setWidgetResizable(true);
  PanelIndex->setFrameShape(QFrame::NoFrame);
  // Created without a parent because setWidget below hands the grid to the scroll area, which then
  // owns it.
  AdvStringGrid1 = new QTableWidget(0, 3);
  named(AdvStringGrid1, "AdvStringGrid1");
  AdvStringGrid1->verticalHeader()->setVisible(false);
  AdvStringGrid1->horizontalHeader()->setStretchLastSection(true);
  AdvStringGrid1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  AdvStringGrid1->setColumnWidth(0, 20);
  AdvStringGrid1->setColumnWidth(1, 188);
  AdvStringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  AdvStringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  AdvStringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  PanelIndex->setWidget(AdvStringGrid1);

  AdvGroupBox1 = new TAdvGroupBox(AdvPanel3);
  named(AdvGroupBox1, "AdvGroupBox1");
  SetTag(AdvGroupBox1, 410);
  lbl1 = new QLabel(AdvGroupBox1);
  named(lbl1, "lbl1");
  SetTag(lbl1, 411);
  lbl1->setGeometry(12, 20, 150, 16);
  PlannerDatePicker1 = new TPlannerDatePicker(AdvGroupBox1);
  named(PlannerDatePicker1, "PlannerDatePicker1");
  PlannerDatePicker1->setGeometry(12, 38, 150, 24);
  lbl2 = new QLabel(AdvGroupBox1);
  named(lbl2, "lbl2");
  SetTag(lbl2, 412);
  lbl2->setGeometry(180, 20, 180, 16);
  cmbMailStat = new QComboBox(AdvGroupBox1);
  named(cmbMailStat, "cmbMailStat");
  cmbMailStat->setGeometry(180, 38, 180, 24);
  rbUrgent = new QCheckBox(AdvGroupBox1);
  named(rbUrgent, "rbUrgent");
  SetTag(rbUrgent, 418);
  rbUrgent->setGeometry(12, 68, 150, 20);
  rbConfidential = new QCheckBox(AdvGroupBox1);
  named(rbConfidential, "rbConfidential");
  SetTag(rbConfidential, 419);
  rbConfidential->setGeometry(180, 68, 180, 20);

  lbl4 = new QLabel(AdvPanel3);
  named(lbl4, "lbl4");
  SetTag(lbl4, 420);
  lbl3 = new QLabel(AdvPanel3);
  named(lbl3, "lbl3");
  SetTag(lbl3, 421);
  mmoComments = new QPlainTextEdit(AdvPanel3);
  named(mmoComments, "mmoComments");
  mmoStatut = new QPlainTextEdit(AdvPanel3);
  named(mmoStatut, "mmoStatut");
  lbFilename = new QLabel(AdvPanel3);
  named(lbFilename, "lbFilename");
  SetTag(lbFilename, 433);
  edFilename = new QLineEdit(AdvPanel3);
  named(edFilename, "edFilename");
  lblMandatoryFields = new QLabel(AdvPanel3);
  named(lblMandatoryFields, "lblMandatoryFields");
  SetTag(lblMandatoryFields, 431);

  AdvSplitter1->addWidget(AdvPanel2);
  AdvSplitter1->addWidget(AdvPanel3);
  AdvSplitter1->setStretchFactor(0, 1);
  AdvSplitter1->setStretchFactor(1, 1);

  BtnValidateDocument = new TSTNBCButtonV2(this);
  named(BtnValidateDocument, "BtnValidateDocument");
  BtnValidateDocument->resize(220, 56);
  btnValidateAll = new TSTNBCButtonV2(this);
  named(btnValidateAll, "btnValidateAll");
  btnValidateAll->resize(220, 56);
  // Hidden until SetGenerator receives a lot of more than one document.
  btnValidateAll->setVisible(false);
  btnCancel = new TSTNBCButtonV2(this);
  named(btnCancel, "btnCancel");
  btnCancel->resize(220, 56);

  connect(BtnPrevPage, &TImageControl::Click, this, &TQPFormIndexing::BtnPrevPageClick);
  connect(BtnNextPage, &TImageControl::Click, this, &TQPFormIndexing::BtnNextPageClick);
  connect(BtnValidateDocument, &TSTNBCButtonV2::OnClick, this, &TQPFormIndexing::BtnValidateDocumentClick);
  connect(btnValidateAll, &TSTNBCButtonV2::OnClick, this, &TQPFormIndexing::btnValidateAllClick);
  connect(btnCancel, &TSTNBCButtonV2::OnClick, this, &TQPFormIndexing::btnCancelClick);
  connect(ImageEnView1, &TIndexingPreview::MouseEnter, this, &TQPFormIndexing::ImageEnView1MouseEnter);
  // Dragging the splitter resizes the two panels without resizing the page, so their own resize
  // events are watched to lay out what they contain.
  AdvPanel2->installEventFilter(this);
  AdvPanel3->installEventFilter(this);

  // Last, because it walks the finished widget tree and uses all the controls made above.
  FormCreate();
}

TQPFormIndexing::~TQPFormIndexing() = default;

QString TQPFormIndexing::Text(int number) const { return WriteLanguage(context_.Nls, number); }

void TQPFormIndexing::FormCreate() {
  try {
    // ListControls has to come before SetLanguage and SetSkin, which go through the list it fills.
    // A failure is logged and the page still exists, only less complete.
    FormResize();
    ListControls();
    SetLanguage();
    SetSkin();
    LoadButtonImages();
    BtnPrevPage->SetEnabled(false);
    BtnNextPage->SetEnabled(false);
    SetBaseColor(*edFilename, RequiredColor(context_.Skin));
  } catch (...) {
    WriteError(MethodPrefix(kIndexingClass, "FormCreate") + CurrentExceptionMessage());
  }
}

// With the list empty, SetLanguage and SetSkin no longer reach the listed controls; ListControls
// has to run again before they do.
void TQPFormIndexing::FormClose() { ControlList.clear(); }

void TQPFormIndexing::FormShow() { ImageEnView1->update(); }

void TQPFormIndexing::FormResize() {
  // The buttons under AdvPanel1, the preview over the page buttons.
  const int buttonsTop = std::max(0, height() - 64);
  AdvPanel1->setGeometry(0, 0, width(), buttonsTop);
  AdvSplitter1->setGeometry(AdvPanel1->rect().adjusted(4, 4, -4, -4));
  const int gap = 12;
  btnCancel->move(gap, buttonsTop + 4);
  BtnValidateDocument->move(width() - gap - BtnValidateDocument->width(), buttonsTop + 4);
  btnValidateAll->move(BtnValidateDocument->x() - gap - btnValidateAll->width(), buttonsTop + 4);
  const int w = AdvPanel2->width(), h = AdvPanel2->height();
  ImageEnView1->setGeometry(0, 0, w, std::max(0, h - kPreviewGap));
  // Under the preview: the page buttons around the page number, the documents left on the
  // right.
  const int row = std::max(0, h - kPreviewGap + (kPreviewGap - BtnPrevPage->height()) / 2);
  BtnPrevPage->move(8, row);
  lblPageIndex->setGeometry(BtnPrevPage->x() + BtnPrevPage->width() + 4, row, 110, BtnPrevPage->height());
  // right() is the last pixel inside the label, not the one after it, so adding 5 leaves a space
  // of 4, the same as before the label.
  BtnNextPage->move(lblPageIndex->geometry().right() + 5, row);
  const int docsLeft = BtnNextPage->x() + BtnNextPage->width() + 12;
  lblDocumentPreview->setGeometry(docsLeft, row, std::max(0, w - docsLeft - 8), BtnPrevPage->height());
  lblDocumentPreview->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void TQPFormIndexing::AdvPanel3Resize() {
  const int w = AdvPanel3->width();
  const int h = AdvPanel3->height();
  // Two equal memos: at a width of 400 each is 176 wide, the first from 16 to 192 and the second
  // from 216, which leaves 24 between them.
  const int half = (w - 48) / 2;
  // From the bottom: mandatory-fields note, file name, memos, options group, grid.
  lblMandatoryFields->setGeometry(16, h - 22, w - 32, 18);
  edFilename->setGeometry(16, h - 50, w - 32, 24);
  lbFilename->setGeometry(16, h - 68, w - 32, 16);
  const int memoTop = h - 140;
  mmoComments->setGeometry(16, memoTop, half, 64);
  mmoStatut->setGeometry(half + 40, memoTop, half, 64);
  lbl4->setGeometry(16, memoTop - 18, half, 16);
  lbl3->setGeometry(mmoStatut->x(), memoTop - 18, half, 16);
  const int groupTop = memoTop - 24 - 96;
  AdvGroupBox1->setGeometry(16, groupTop, w - 32, 96);
  lblVariables->setGeometry(16, 6, w - 32, 16);
  // Without the options group the grid takes its space. At a height of 600 the group starts at
  // 340, so the grid ends at 334 with the options and at 436 without them.
  const int indexBottom = OptionsVisible ? groupTop - 6 : groupTop + 96;
  PanelIndex->setGeometry(16, 26, w - 32, std::max(0, indexBottom - 26));
}

void TQPFormIndexing::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TQPFormIndexing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TQPFormIndexing::ListControls() {
  ControlList.clear();
  ControlList << this;
  // Goes down through all levels, since most controls sit inside panels. The list keeps plain
  // pointers and is taken before any grid row exists: ClearGrid deletes the row controls, so
  // listing them would leave pointers to deleted widgets.
  std::function<void(QObject*)> walk = [&](QObject* parent) {
    for (QObject* child : parent->children()) {
      if (auto* w = qobject_cast<QWidget*>(child)) {
        ControlList << w;
        walk(w);
      }
    }
  };
  walk(this);
}

void TQPFormIndexing::SetLanguage() {
  try {
    for (QWidget* w : ControlList) {
      const int tag = TagOf(w);
      if (tag < 0) continue;
      if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Text(tag));
      else if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(Text(tag));
      else if (auto* check = qobject_cast<QCheckBox*>(w))
        check->setText(Text(tag));
    }
    // clear() loses the selection, so the position is kept and set again after the texts are
    // replaced. On the first call the list is empty and the first entry is chosen.
    const int mailStat = cmbMailStat->count() > 0 ? cmbMailStat->currentIndex() : 0;
    cmbMailStat->clear();
    // The order matters: the position in this list, 0 to 4, is what a job keeps as MailAction.
    for (int n = 413; n <= 417; ++n) cmbMailStat->addItem(Text(n));
    cmbMailStat->setCurrentIndex(mailStat);
    btnValidateAll->SetTitleCaption(Text(426));
    BtnValidateDocument->SetTitleCaption(Text(427));
    btnCancel->SetTitleCaption(Text(432));
    AdvStringGrid1->setHorizontalHeaderLabels({QString(), Text(429), Text(430)});
  } catch (...) {
    WriteError(MethodPrefix(kIndexingClass, "SetLanguage") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::SetSkin() {
  try {
    if (!context_.Skin) return;
    const TModuleSkin& skin = *context_.Skin;
    for (QWidget* w : ControlList) {
      if (auto* label = qobject_cast<QLabel*>(w))
        ApplyToLabel(skin, *label);
      else if (auto* panel = qobject_cast<TAdvPanel*>(w))
        ApplyToAdvPanel(skin, *panel);
      else if (auto* button = qobject_cast<TSTNBCButtonV2*>(w))
        ApplyToSTNBCButton(skin, *button);
      else if (auto* box = qobject_cast<TAdvGroupBox*>(w))
        ApplyToGroupBox(skin, *box);
      else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QTableWidget*>(w))
        ApplyFont(skin, *w);
    }
    // Read after the loop, because the skin has just been applied to this panel. The page, the
    // preview and the panel's border take the same colour, so no edge shows between them.
    const TColor color = AdvPanel1->Props().Color;
    ImageEnView1->SetBackground(ColorToQColor(color));
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorToQColor(color));
    setPalette(p);
    setAutoFillBackground(true);
    TAdvPanelProps props = AdvPanel1->Props();
    props.BorderColor = color;
    AdvPanel1->SetProps(props);
  } catch (...) {
    WriteError(MethodPrefix(kIndexingClass, "SetSkin") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::LoadButtonImages() {
  try {
    const QString folder = GetImagesDirectory();
    auto picture = [&](const char* name) {
      const QString file = folder + QLatin1String(name);
      // A missing picture is logged but its path is still returned; the control is then left
      // without that picture and the rest are still loaded.
      if (!QFile::exists(file))
        WriteError(MethodPrefix(kIndexingClass, "LoadButtonImages") + QStringLiteral("Cannot find image ") +
                   QLatin1String(name));
      return file;
    };
    btnCancel->SetFilename(picture("Scan_back.png"));
    BtnNextPage->SetAdvNormalPic(QPixmap(picture("Scan_DocNext.png")));
    BtnNextPage->SetAdvDisabledPic(QPixmap(picture("Scan_DocNext_Off.png")));
    BtnPrevPage->SetAdvNormalPic(QPixmap(picture("Scan_DocPrvs.png")));
    BtnPrevPage->SetAdvDisabledPic(QPixmap(picture("Scan_DocPrvs_Off.png")));
    BtnValidateDocument->SetFilename(picture("Scan_ValidateNext.png"));
    btnValidateAll->SetFilename(picture("Scan_ValidateAll.png"));
  } catch (...) {
    WriteError(MethodPrefix(kIndexingClass, "LoadButtonImages") + CurrentExceptionMessage());
  }
}

bool TQPFormIndexing::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == AdvPanel2)
      FormResize();
    else if (watched == AdvPanel3)
      AdvPanel3Resize();
  } else if (event->type() == QEvent::KeyPress) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const QVariant kind = watched->property(kKeyFilterProperty);
    if (edit && kind.isValid()) {
      const QChar key = TypedChar(*static_cast<QKeyEvent*>(event));
      // Keys that type no character, such as arrows and Delete, go on to the edit untouched.
      if (key.isNull()) return false;
      QChar result;
      switch (TKeyFilter(kind.toInt())) {
        case TKeyFilter::Date: result = DateEditKeyPress(key); break;
        case TKeyFilter::Integer:
          // With a selection the typed character lands at its start, so that position counts and
          // not the caret's.
          result = IntegerEditKeyPress(edit->text(), edit->hasSelectedText() ? edit->selectionStart()
                                                                              : edit->cursorPosition(),
                                       key);
          break;
        case TKeyFilter::Double:
          result = DoubleEditKeyPress(edit->text(), key, SystemDecimalSeparator());
          break;
        case TKeyFilter::None: return false;
      }
      // Returning true keeps the event from the edit, so the character never appears.
      if (result.isNull()) return true;  // refused
      // The filter replaced the character, for example "." by "," where the comma is the
      // separator. insert() puts the replacement in, over any selection, and the original key is
      // held back.
      if (result != key) {
        edit->insert(QString(result));
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- The page's road -----------------------------------------------------------------------

void TQPFormIndexing::SetOptionsVisible(bool visible) {
  OptionsVisible = visible;
  AdvGroupBox1->setVisible(visible);
  // The panel keeps its size here, so no resize event comes; the layout is called directly to give
  // or take back the group's space.
  AdvPanel3Resize();
}

void TQPFormIndexing::SetGenerator(std::unique_ptr<TScanDocGenerator> generator) {
  try {
    // The page owns the generator and Generator is only a plain pointer to it. The assignment
    // destroys a previous generator with its jobs, so CurrentDocument is reset before anything can
    // use it.
    generator_ = std::move(generator);
    Generator = generator_.get();
    CurrentDocument = nullptr;
    PageIndex = 0;
    DocumentIndex = 0;
    if (!Generator || Generator->Jobs.empty())
      throw Exception(QStringLiteral("No document to index"));
    CurrentDocument = Generator->Jobs[0].get();
    // Editors first, then the page, then the values, which go into the editors just built.
    // LeadingBarcodePage needs page 0 to be current, and the buttons are settled last because it
    // may have moved on.
    createcontrols(0);
    UpdatePage();
    LeadingBarcodePage();
    updatePreviewIndexes();
    btnValidateAll->setVisible(Generator->Jobs.size() > 1);
    UpdatePageButtons();
  } catch (...) {
    WriteError(MethodPrefix(kIndexingClass, "SetGenerator") + CurrentExceptionMessage());
  }
}

int TQPFormIndexing::GetNavigablePageCount(const TScanDocument& job) const {
  const int count = int(job.Pages.size());
  const bool grouped = context_.Strip && context_.Strip->SplitMode != 0;
  // In grouped mode, output formats that come before ofJpeg keep all their pages reachable. The
  // test relies on the order of the format constants.
  if (grouped && job.OutputFormat < ofJpeg) return count;
  // Otherwise browsing stops before the first page of kind 2: kinds 0, 0, 2, 0 give 2 pages. If
  // the very first page has that kind, the result is 0.
  for (int i = 0; i < count; ++i)
    if (job.Pages[i] && job.Pages[i]->PageKind == 2) return i;
  return count;
}

void TQPFormIndexing::LeadingBarcodePage() {
  // The page is skipped only when another one can be shown instead.
  if (!CurrentDocument || CurrentDocument->Pages.size() <= 1) return;
  const TFinalImageElement& first = *CurrentDocument->Pages[0];
  if (first.PageKind != 1) return;
  const QString code = first.Barcode;
  // These codes, and a blank one, leave the first page on screen. Any other code on a page of kind
  // 1, say "INV001", moves on to the second page through the normal next-page step, which keeps to
  // the reachable pages.
  if (code.startsWith(QLatin1String("SP"), Qt::CaseInsensitive) ||
      code.startsWith(QLatin1String("SEP"), Qt::CaseInsensitive) || code.trimmed().isEmpty() ||
      code.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0)
    return;
  BtnNextPageClick();
}

void TQPFormIndexing::UpdatePageButtons() {
  const int pages = CurrentDocument ? GetNavigablePageCount(*CurrentDocument) : 0;
  BtnPrevPage->SetEnabled(PageIndex > 0);
  // With no document the count is 0, and 0 < -1 is false, so the button is off.
  BtnNextPage->SetEnabled(PageIndex < pages - 1);
}

// ---- The grid ------------------------------------------------------------------------------

QWidget* TQPFormIndexing::RowEditor(int row) const {
  if (row < 0 || row >= AdvStringGrid1->rowCount()) return nullptr;
  // Gives nullptr for a row whose editor was not built; callers test for it.
  return AdvStringGrid1->cellWidget(row, 2);
}

void TQPFormIndexing::ClearGrid() {
  for (int row = 0; row < AdvStringGrid1->rowCount(); ++row) {
    for (int column : {2, 0}) {
      QWidget* control = AdvStringGrid1->cellWidget(row, column);
      if (!control) continue;
      AdvStringGrid1->removeCellWidget(row, column);
      // Deleted at once, so no editor of the last document is left when the rows of the next one
      // are made.
      delete control;
    }
  }
  AdvStringGrid1->setRowCount(0);
}

QWidget* TQPFormIndexing::BuildEditor(const Headers::TDocVariable& variable) {
  const QString type = variable.Type;
  // Custom types are looked up first, so one that bears a built-in name such as "Boolean" wins
  // over it. The editor is returned without a parent; setCellWidget gives it to the grid.
  if (context_.CustomEditors) {
    bool known = false;
    for (int i = 0; i < context_.CustomEditors->Count() && !known; ++i)
      known = context_.CustomEditors->GetItem(i).Information.GetName().compare(type, Qt::CaseInsensitive) == 0;
    if (known) {
      TCustomEditorEngine engine(context_.CustomEditors);
      QString hint, shown, values;
      switch (engine.GetEditorFromTypeName(type)) {
        case TCustomEditorType::Combo: {
          QStringList items, stored;
          bool fixed = true, sorted = false;
          engine.GetComboProp(type, items, stored, fixed, sorted, hint);
          return CreateComboEditor(nullptr, items, fixed, QString(), hint, sorted);
        }
        case TCustomEditorType::ComboCustom: {
          QStringList items, stored;
          bool fixed = true, sorted = false;
          engine.GetComboProp(type, items, stored, fixed, sorted, hint);
          // The two texts are lists with one entry per line, paired by position: line n of the
          // first is shown and line n of the second is its stored value.
          return CreateDoubleListEditor(nullptr, items.join(QLatin1Char('\n')),
                                        stored.join(QLatin1Char('\n')), true, QString(), hint);
        }
        case TCustomEditorType::EditMask: {
          QString mask;
          engine.GetEditMaskProp(type, mask, hint);
          return CreateMaskEditor(nullptr, mask, hint, QString());
        }
        case TCustomEditorType::ListGroups:
          engine.GetComboGroupsProp(type, shown, values, hint);
          return CreateDoubleListEditor(nullptr, shown, values, true, QString(), hint);
        case TCustomEditorType::ListUsers:
          engine.GetComboUsersProp(type, shown, values, hint);
          return CreateDoubleListEditor(nullptr, shown, values, true, QString(), hint);
        case TCustomEditorType::ListDB:
          engine.GetComboDBProp(type, shown, values, hint);
          return CreateDoubleListEditor(nullptr, shown, values, true, QString(), hint);
        default: break;  // built by the type below
      }
    }
  }
  // The pairing is by line: text 435 goes with "True" and text 434 with "False", so neither list
  // may be reordered alone.
  if (type.compare(QLatin1String("Boolean"), Qt::CaseInsensitive) == 0)
    return CreateDoubleListEditor(nullptr, Text(435) + QLatin1Char('\n') + Text(434),
                                  QStringLiteral("True\nFalse"), true, QString(), QString());
  if (type.compare(QLatin1String("DateTime"), Qt::CaseInsensitive) == 0) {
    auto* picker = new TPlannerDatePicker;
    picker->SetText(FormatDateForDisplay(variable.DefaultValue));
    // Set on the inner edit and not on the picker, because the edit is what receives the keys and
    // what eventFilter tests.
    picker->Edit()->setProperty(kKeyFilterProperty, int(TKeyFilter::Date));
    picker->Edit()->installEventFilter(this);
    return picker;
  }
  auto* edit = new QLineEdit;
  edit->setText(variable.DefaultValue);
  // This variable is shown but cannot be changed by the operator.
  if (variable.Name == QLatin1String("&SeparationLine")) edit->setEnabled(false);
  TKeyFilter filter = TKeyFilter::None;
  if (type.compare(QLatin1String("Double"), Qt::CaseInsensitive) == 0) filter = TKeyFilter::Double;
  if (type.compare(QLatin1String("Integer"), Qt::CaseInsensitive) == 0) filter = TKeyFilter::Integer;
  if (filter != TKeyFilter::None) {
    edit->setProperty(kKeyFilterProperty, int(filter));
    edit->installEventFilter(this);
  }
  return edit;
}

void TQPFormIndexing::createcontrols(int jobIndex) {
  try {
    ClearGrid();
    RowCounter = 0;
    if (!Generator || jobIndex < 0 || jobIndex >= int(Generator->Jobs.size()))
      throw Exception(QStringLiteral("No document %1").arg(jobIndex));
    TScanDocument& job = *Generator->Jobs[jobIndex];
    // System variables get no row, so row numbers and variable indexes differ. With system
    // variables at 0 and 2 and others at 1 and 3, rows 0 and 1 stand for indexes 1 and 3.
    QList<int> indexes;  // non-system variables, by index in the whole list
    for (int i = 0; i < int(job.IndexVariables.size()); ++i)
      if (job.IndexVariables[i] && !job.IndexVariables[i]->IsSystem) indexes << i;
    AdvStringGrid1->setRowCount(int(indexes.size()));
    // All labels are written before any editor is built, so each variable is named on screen even
    // when building an editor fails and ends the loop below.
    for (int r = 0; r < indexes.size(); ++r) {
      const Headers::TDocVariable& v = *job.IndexVariables[indexes[r]];
      auto* item = new QTableWidgetItem(v.Label.isEmpty() ? v.Name : v.Label);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      AdvStringGrid1->setItem(r, 1, item);
    }
    if (!indexes.isEmpty()) AdvStringGrid1->setCurrentCell(0, 1);
    const QString images = GetImagesDirectory();
    const QColor required = RequiredColor(context_.Skin);
    for (int index : indexes) {
      const Headers::TDocVariable& v = *job.IndexVariables[index];
      ++RowCounter;
      const int row = RowCounter - 1;
      QWidget* editor = BuildEditor(v);
      // Keeps the way back to the variable: loading and storing values read this index from the
      // editor, never the row number.
      SetTag(editor, index);
      if (auto* frame = qobject_cast<QFrame*>(editor)) frame->setFrameShape(QFrame::NoFrame);
      if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setFrame(false);
      if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setFrame(false);
      AdvStringGrid1->setCellWidget(row, 2, editor);
      // Applied after the editor is in the grid, and to required variables only.
      if (v.Need) SetBaseColor(*editor, required);
      auto* picture = new QLabel;
      picture->setAlignment(Qt::AlignCenter);
      picture->setPixmap(QPixmap(images + (v.FromBarcode ? QStringLiteral("Scan_Barcode_Grid_Icon.png")
                                                         : QStringLiteral("Scan_Basket_Grid_Icon.png"))));
      AdvStringGrid1->setCellWidget(row, 0, picture);
      auto* cell = new QTableWidgetItem;
      // A value read from a barcode is shown but not editable, and the cell beneath is disabled as
      // well.
      if (v.FromBarcode) {
        editor->setEnabled(false);
        cell->setFlags(cell->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsEnabled));
      }
      AdvStringGrid1->setItem(row, 2, cell);
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.createcontrols] : ") + CurrentExceptionMessage());
  }
}

// ---- Pages ---------------------------------------------------------------------------------

void TQPFormIndexing::UpdatePage() {
  try {
    if (!CurrentDocument) throw Exception(QStringLiteral("No document"));
    if (PageIndex < 0 || PageIndex >= int(CurrentDocument->Pages.size()))
      throw Exception(QStringLiteral("No page %1").arg(PageIndex));
    ImageEnView1->LoadFromFile(CurrentDocument->Pages[PageIndex]->FileName);
    // The rotation works on the bitmap, so it stands between loading and Update(), which makes the
    // visible image. Fit() then scales the turned page, even after auto-fit was switched off.
    ApplyImageOperations();
    ImageEnView1->Update();
    ImageEnView1->Fit();
    const int pages = GetNavigablePageCount(*CurrentDocument);
    lblPageIndex->setText(Format(Text(428), {PageIndex + 1, pages}));
    // Includes the current document: of 3 jobs, the second shows 2 and uses text 423, and the last
    // shows 1 and uses text 424.
    const int remaining = int(Generator->Jobs.size()) - DocumentIndex;
    lblDocumentPreview->setText(Format(Text(remaining > 1 ? 423 : 424), {remaining}));
    BtnPrevPage->SetEnabled(PageIndex > 0);
    // Exact for the first page. When browsing to later pages, UpdatePageButtons runs after this
    // and switches the button off on the last one.
    BtnNextPage->SetEnabled(pages > 1);
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.UpdatePage] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::ApplyImageOperations() {
  try {
    // The action list runs parallel to the pages but may be shorter or hold an empty entry; either
    // means the page is shown as scanned.
    if (!CurrentDocument || PageIndex < 0 || PageIndex >= int(CurrentDocument->PageActions.size()))
      return;
    const auto& actions = CurrentDocument->PageActions[PageIndex];
    if (!actions) return;
    qint64 sum = 0;
    for (const TUserAction& action : *actions)
      if (action.Kind == uaRotation) sum += action.Value;
    // Several turns are added up and done as one: 90, 90 and 270 make 450, so the page is turned
    // by 90. A full circle gives 0 and no turn; a negative sum stays negative.
    const int angle = int(sum % 360);
    if (angle != 0) ImageEnView1->Rotate(angle);
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.ApplyImageOperations] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::DoPreviousPage() {
  if (PageIndex > 0) {
    --PageIndex;
    UpdatePage();
  }
  UpdatePageButtons();
}

void TQPFormIndexing::DoNextPage() {
  if (!CurrentDocument) return;
  // The limit is the reachable page count, not the number of pages, so pages from the stopping one
  // on are never shown.
  if (PageIndex < GetNavigablePageCount(*CurrentDocument) - 1) {
    ++PageIndex;
    UpdatePage();
  }
  UpdatePageButtons();
}

void TQPFormIndexing::BtnPrevPageClick() {
  try {
    DoPreviousPage();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.DoPreviousPage] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::BtnNextPageClick() {
  try {
    DoNextPage();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.DoNextPage] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::ImageEnView1MouseEnter() {
  // From here on, resizing the window no longer changes the zoom. The focus gives the preview the
  // keyboard.
  ImageEnView1->SetAutoFit(false);
  ImageEnView1->setFocus();
}

// ---- Values --------------------------------------------------------------------------------

void TQPFormIndexing::updatePreviewIndexes() {
  try {
    if (!CurrentDocument) throw Exception(QStringLiteral("No document"));
    TScanDocument& job = *CurrentDocument;
    // A parsing failure is passed over on purpose of the display: the fields below are then filled
    // with what the job already holds.
    try {
      job.ParsingData();
    } catch (...) {
    }
    cmbMailStat->setCurrentIndex(job.MailAction);
    rbUrgent->setChecked(job.MailUrgent);
    rbConfidential->setChecked(job.MailConfidential);
    mmoComments->setPlainText(job.Comment);
    mmoStatut->setPlainText(job.DocStatus);
    edFilename->setText(job.DocumentName);
    PlannerDatePicker1->SetDate(job.MailLimit.isValid() ? job.MailLimit.date() : QDate());
    // Rows after an editor that could not be built have none: they keep their values.
    for (int row = 0; row < AdvStringGrid1->rowCount(); ++row) {
      QWidget* editor = RowEditor(row);
      if (!editor) continue;
      const int index = TagOf(editor);
      // A tag that leads to no variable is skipped, so a row without a valid index is neither
      // filled here nor stored later.
      if (index < 0 || index >= int(job.IndexVariables.size()) || !job.IndexVariables[index]) continue;
      SetEditorValue(editor, job.IndexVariables[index]->Value);
    }
  } catch (...) {
    WriteError(QStringLiteral("[TScanFormIndexing.updatePreviewIndexes] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::UpdateDocumentIndexes() {
  try {
    if (!CurrentDocument) throw Exception(QStringLiteral("No document"));
    TScanDocument& job = *CurrentDocument;
    for (int row = 0; row < AdvStringGrid1->rowCount(); ++row) {
      QWidget* editor = RowEditor(row);
      if (!editor) continue;
      const int index = TagOf(editor);
      if (index < 0 || index >= int(job.IndexVariables.size()) || !job.IndexVariables[index]) continue;
      // Reads every built row, including disabled ones. Rows without an editor leave their
      // variables as they were.
      job.IndexVariables[index]->Value = EditorValue(editor);
    }
    job.Comment = mmoComments->toPlainText();
    job.DocStatus = mmoStatut->toPlainText();
    const QDate limit = PlannerDatePicker1->Date();
    job.MailLimit = limit.isValid() ? QDateTime(limit, QTime(0, 0)) : QDateTime();
    // Follows the presence of text, not whether it is a date: text that cannot be read as one
    // gives an invalid MailLimit with MailLimitSet true.
    job.MailLimitSet = !PlannerDatePicker1->Text().trimmed().isEmpty();
    job.MailAction = cmbMailStat->currentIndex();
    job.DocumentName = edFilename->text();
    job.MailUrgent = rbUrgent->isChecked();
    job.MailConfidential = rbConfidential->isChecked();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.UpdateDocumentIndexes] : ") + CurrentExceptionMessage());
  }
}

// ---- Validation ----------------------------------------------------------------------------

namespace {

// Steps 1 to 3 of both validations; false when the operator must stay on the document.
bool CheckCurrentDocument(TQPFormIndexing& form, const std::function<QString(int)>& text) {
  // The name is checked before anything is stored, so a refused name leaves the job unchanged.
  const QString name = form.edFilename->text();
  if (name.trimmed().isEmpty()) {
    ShowMessageDialog(0, text(9005));
    return false;
  }
  // The name becomes the output's file name inside the target folder.
  if (form.edFilename->isEnabled() &&
      (!IsValidFileName(name) || name.trimmed() == QLatin1String(".") ||
       name.trimmed() == QLatin1String(".."))) {
    ShowMessageDialog(0, text(9048));
    return false;
  }
  // Must come before the test for missing values, which reads the job and not the editors.
  form.UpdateDocumentIndexes();
  bool missing = false;
  for (const auto& v : form.CurrentDocument->IndexVariables)
    if (v && v->Need && v->Value.trimmed().isEmpty()) missing = true;
  // Empty required fields are a question and not a refusal: answer 6 continues, any other keeps
  // the operator on the document.
  if (missing && ShowAskDialog(text(9017), 1) != 6) return false;
  return true;
}

}  // namespace

void TQPFormIndexing::DoNextDocument() {
  try {
    if (!Generator || DocumentIndex >= int(Generator->Jobs.size()) - 1) return;
    // Stored while the grid and CurrentDocument still belong to the same job; after the index
    // moves, the editors would be read into the wrong one.
    UpdateDocumentIndexes();
    ++DocumentIndex;
    PageIndex = 0;
    CurrentDocument = Generator->Jobs[DocumentIndex].get();
    // The rows are rebuilt for the new job before updatePreviewIndexes fills them, since each job
    // can have its own variables.
    createcontrols(DocumentIndex);
    updatePreviewIndexes();
    UpdatePage();
    LeadingBarcodePage();
    if (QWidget* editor = RowEditor(0)) editor->setFocus();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.DoNextDocument] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::DoValidateCurrentDocument() {
  try {
    if (!Generator || !CurrentDocument) throw Exception(QStringLiteral("No document"));
    if (!CheckCurrentDocument(*this, [this](int n) { return Text(n); })) return;
    // With 3 jobs, validating at index 0 and 1 moves to the next document, and at index 2 it sends
    // the whole lot.
    if (DocumentIndex < int(Generator->Jobs.size()) - 1) {
      DoNextDocument();
    } else {
      UpdateDocumentIndexes();
      ValidateLot();
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.DoValidateCurrentDocument] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::DoValidateAllWithSameIndex() {
  try {
    if (!Generator || !CurrentDocument) throw Exception(QStringLiteral("No document"));
    if (!CheckCurrentDocument(*this, [this](int n) { return Text(n); })) return;
    // Only the documents after the current one are overwritten; the ones already validated keep
    // their own values. The check above has just stored the editors, so the source is up to date.
    for (int j = DocumentIndex + 1; j < int(Generator->Jobs.size()); ++j)
      CopyDocParams(*CurrentDocument, *Generator->Jobs[j]);
    ValidateLot();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.DoValidateAllWithSameIndex] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::CopyDocParams(const TScanDocument& source, TScanDocument& target) {
  try {
    target.MailLimit = source.MailLimit;
    target.MailLimitSet = source.MailLimitSet;
    target.MailUrgent = source.MailUrgent;
    target.MailConfidential = source.MailConfidential;
    target.MailAction = source.MailAction;
    target.DocumentName = source.DocumentName;
    target.Comment = source.Comment;
    target.DocStatus = source.DocStatus;
    // "<CT>" barcodes add variables to single jobs: only the indexes both lists have.
    const size_t count = std::min(source.IndexVariables.size(), target.IndexVariables.size());
    // Variables are matched by position and not by name: with 5 in the source and 6 in the target,
    // positions 0 to 4 are copied and the sixth stays as it is.
    for (size_t i = 0; i < count; ++i) {
      const auto& from = source.IndexVariables[i];
      auto& to = target.IndexVariables[i];
      if (!from || !to) continue;
      // What the target read from its own barcode belongs to that document, so nothing of it is
      // replaced.
      if (to->Name == QLatin1String("sys_Barcode") || to->FromBarcode) continue;
      to->Name = from->Name;
      to->Label = from->Label;
      // A barcode value of the source must not spread to other documents: the target takes over
      // the variable's description but keeps its own value.
      if (!from->FromBarcode) {
        to->Value = from->Value;
        to->DefaultValue = from->DefaultValue;
      }
      to->Type = from->Type;
      to->Need = from->Need;
      to->IsSystem = from->IsSystem;
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.CopyDocParams] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::StartGenerator(bool cancelled) {
  generator_->Cancelled = cancelled;
  // Both plain pointers are cleared before the generator leaves, since its jobs are no longer the
  // page's to use. Afterwards generator_ is empty too, and the page has no document until
  // SetGenerator is called again.
  Generator = nullptr;
  CurrentDocument = nullptr;
  TScanDocGenerator::StartProcessing(std::move(generator_));
}

void TQPFormIndexing::ValidateLot() {
  try {
    if (!generator_) throw Exception(QStringLiteral("No generator"));
    // Counted first, because StartGenerator gives the generator away and it cannot be asked any
    // more.
    const int count = int(generator_->Jobs.size());
    StartGenerator(false);
    if (context_.MainWindow) {
      context_.MainWindow->ClearScanData();
      context_.MainWindow->ShowScanPage(false, false);
      context_.MainWindow->AddDocumentsInProgress(count);
      context_.MainWindow->PlaceScanButtonsOnStrip();
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormIndexing.ValidateLot] : ") + CurrentExceptionMessage());
  }
}

void TQPFormIndexing::BtnValidateDocumentClick() { DoValidateCurrentDocument(); }

void TQPFormIndexing::btnValidateAllClick() { DoValidateAllWithSameIndex(); }

void TQPFormIndexing::btnCancelClick() {
  try {
    if (ShowAskDialog(Text(9035), 0) != 6) return;
    // A cancelled lot is not dropped here: it goes to processing as well, marked as cancelled, and
    // the page gives it up just as after a validation.
    if (generator_) StartGenerator(true);
    if (context_.MainWindow) context_.MainWindow->ShowScanPage(false, false);
  } catch (...) {
    WriteError(CurrentExceptionMessage());
  }
}
