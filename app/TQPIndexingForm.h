#pragma once
// The indexing page of host and basket modes. After a validation the documents of the batch
// are output jobs held by a generator that has not started; the page shows them one after
// the other (a preview of the pages, one editor per index field, the file name, comment,
// status and, for a mail basket, the mail options), and at the end starts the generator
// (or starts it cancelled) and gives the scan page back.
//
// The page holds the unstarted generator until it hands it to its thread; the generator
// then frees itself with its jobs and nothing here touches it again. Every operation
// catches its failures and logs them with its prefix; the page stays as it was.
//
// The date texts and the key filters are plain functions below, so they are tested
// without widgets; the editors' event filters call them.
#include "app/QPPageServices.h"

#include <QChar>
#include <QDate>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/imaging/TIEBitmap.h"

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QToolButton;
class TAdvGroupBox;
class TAdvPanel;
class TLaboImageAdv;
class TSTNBCButtonV2;
class TScanDocGenerator;
class TScanDocument;

// ---- Date texts --------------------------------------------------------------------------

// "dd/mm/yyyy" (two, two and four digits) to "yyyy-mm-dd 00:00:00"; any other shape gives "".
QString FormatDateForServer(const QString& text);
// "yyyy-mm-dd..." to "dd/mm/yyyy"; any other shape gives "".
QString FormatDateForDisplay(const QString& text);

// ---- Key filters -------------------------------------------------------------------------
// Each takes the character a key types (Backspace #8, Ctrl+C #3, Ctrl+V #22, Ctrl+X #24,
// or the typed character) with the edit's text and caret, and gives the character to type
// instead: the key itself, a replacement, or QChar() (#0) when the key is refused.
inline constexpr char16_t kKeyBackspace = 8, kKeyCtrlC = 3, kKeyCtrlV = 22, kKeyCtrlX = 24;

// Only Backspace, "/" and the digits.
QChar DateEditKeyPress(QChar key);
// Ctrl+C, Backspace, Ctrl+V, Ctrl+X, "-" and digits; one "-", and only at the front.
QChar IntegerEditKeyPress(const QString& text, int caret, QChar key);
// "," and "." become decimalSeparator; one separator, never first or after a lone "-";
// one leading "-".
QChar DoubleEditKeyPress(const QString& text, QChar key, QChar decimalSeparator);
// The system's decimal separator (QLocale().decimalPoint()).
QChar SystemDecimalSeparator();

// ---- Controls of the page ----------------------------------------------------------------

// The preview: the page file loaded through the imaging layer, shown fitted to the
// control's size until the operator points at it.
class TIndexingPreview : public QWidget {
  Q_OBJECT
public:
  explicit TIndexingPreview(QWidget* parent = nullptr);
  // Raises the load's failure; the previous picture is dropped first.
  void LoadFromFile(const QString& fileName);
  // Turns the loaded picture by angle degrees, positive counter-clockwise.
  void Rotate(int angle);
  void Clear();
  const TIEBitmap& Bitmap() const { return bitmap_; }
  QString FileName() const { return fileName_; }
  // Fitting the picture to the control's size; off keeps the zoom it had.
  bool AutoFit() const { return autoFit_; }
  void SetAutoFit(bool value);
  double Zoom() const { return zoom_; }
  void SetBackground(const QColor& color);
  // Makes the shown picture again from the bitmap and repaints.
  void Update();
  // Fits the picture to the control's size once (AutoFit stays as it is).
  void Fit();

signals:
  void MouseEnter();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

private:
  void fit();
  TIEBitmap bitmap_;
  QImage shown_;
  QString fileName_;
  bool autoFit_ = true;
  double zoom_ = 1.0;
};

// The planner date picker: a line edit holding "dd/mm/yyyy" or nothing, with a button that
// opens a calendar writing the chosen date in that form.
class TPlannerDatePicker : public QWidget {
  Q_OBJECT
public:
  explicit TPlannerDatePicker(QWidget* parent = nullptr);
  QString Text() const;
  void SetText(const QString& text);
  // The date of the text; invalid when the text is no "dd/mm/yyyy" date.
  QDate Date() const;
  // An invalid date clears the text.
  void SetDate(const QDate& date);
  QLineEdit* Edit() const { return edit_; }
  QToolButton* Button() const { return button_; }
  // The calendar while it is open (nullptr otherwise).
  QCalendarWidget* Calendar() const;
  void DropDown();

private:
  QLineEdit* edit_ = nullptr;
  QToolButton* button_ = nullptr;
  QPointer<QCalendarWidget> calendar_;
};

class TQPFormIndexing : public QWidget {
  Q_OBJECT
public:
  explicit TQPFormIndexing(const TQPPageContext& context, QWidget* parent = nullptr);
  ~TQPFormIndexing() override;

  // Called by the validation: the options group shown (mail basket) or hidden.
  void SetOptionsVisible(bool visible);
  // Starts indexing the generator's jobs; the page holds the generator until it starts it
  // (ValidateLot, cancel). A generator without jobs is refused (logged).
  void SetGenerator(std::unique_ptr<TScanDocGenerator> generator);
  void SetSkin();
  void SetLanguage();
  void LoadButtonImages();
  void ListControls();

  // Handlers.
  void FormCreate();
  void FormClose();
  void FormShow();
  void FormResize();
  void AdvPanel3Resize();
  void ImageEnView1MouseEnter();
  void BtnPrevPageClick();
  void BtnNextPageClick();
  void BtnValidateDocumentClick();
  void btnValidateAllClick();
  void btnCancelClick();

  // Operations.
  // Pages before the first attachment page; all of them when there is none, or when the
  // strip groups pages (SplitMode not 0) and the output is multipage.
  int GetNavigablePageCount(const TScanDocument& job) const;
  void createcontrols(int jobIndex);
  void UpdatePage();
  void ApplyImageOperations();
  void updatePreviewIndexes();
  void UpdateDocumentIndexes();
  void DoNextDocument();
  void DoValidateCurrentDocument();
  void DoValidateAllWithSameIndex();
  // Copies the index parameters over the variables both jobs have; barcode-fed values and
  // "sys_Barcode" of the target stay.
  static void CopyDocParams(const TScanDocument& source, TScanDocument& target);
  void ValidateLot();

  // The editor of a grid row (from 0), or nullptr (a row after an editor that failed).
  QWidget* RowEditor(int row) const;

  // State.
  TScanDocGenerator* Generator = nullptr;     // not owned once started; nullptr then
  TScanDocument* CurrentDocument = nullptr;   // not owned
  int DocumentIndex = 0;
  int PageIndex = 0;
  int RowCounter = 0;
  bool OptionsVisible = true;
  QList<QWidget*> ControlList;

  // Controls.
  TAdvPanel* AdvPanel1 = nullptr;
  TAdvPanel* AdvPanel2 = nullptr;
  TIndexingPreview* ImageEnView1 = nullptr;
  TLaboImageAdv* BtnPrevPage = nullptr;
  TLaboImageAdv* BtnNextPage = nullptr;
  QLabel* lblDocumentPreview = nullptr;
  QLabel* lblPageIndex = nullptr;
  QSplitter* AdvSplitter1 = nullptr;
  TAdvPanel* AdvPanel3 = nullptr;
  QScrollArea* PanelIndex = nullptr;
  QTableWidget* AdvStringGrid1 = nullptr;
  TAdvGroupBox* AdvGroupBox1 = nullptr;
  TPlannerDatePicker* PlannerDatePicker1 = nullptr;
  QCheckBox* rbUrgent = nullptr;
  QCheckBox* rbConfidential = nullptr;
  QComboBox* cmbMailStat = nullptr;
  QLabel* lbl1 = nullptr;
  QLabel* lbl2 = nullptr;
  QPlainTextEdit* mmoComments = nullptr;
  QPlainTextEdit* mmoStatut = nullptr;
  QLabel* lbl3 = nullptr;
  QLabel* lbl4 = nullptr;
  QLineEdit* edFilename = nullptr;
  QLabel* lbFilename = nullptr;
  QLabel* lblVariables = nullptr;
  QLabel* lblMandatoryFields = nullptr;
  TSTNBCButtonV2* BtnValidateDocument = nullptr;
  TSTNBCButtonV2* btnValidateAll = nullptr;
  TSTNBCButtonV2* btnCancel = nullptr;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QString Text(int number) const;
  void DoPreviousPage();
  void DoNextPage();
  void UpdatePageButtons();
  void LeadingBarcodePage();
  void ClearGrid();
  QWidget* BuildEditor(const Headers::TDocVariable& variable);
  void StartGenerator(bool cancelled);

  TQPPageContext context_;
  std::unique_ptr<TScanDocGenerator> generator_;
};
