#pragma once
// The scan workspace page: the strip, the tool buttons, the options panel with the profile
// picture and the ten parameter pickers, and the drop-down panel that shows a picker's
// choices. The whole class is declared here; its routines live in several files:
//   QPFormScan.cpp            creation, pictures, texts, skin, profiles, FormResize
//   QPFormScanValidation.cpp  GetDocumentsPartitions (and the validation)
//   QPFormScanScanning.cpp    UpdatePagesCount (and scanning, the engine's callbacks)
//   QPFormScanTools.cpp       page tools, imports, collect folder, command-line file
//
// The popup menus of the parameters and profiles are plain lists of items (caption, image
// index, Tag, kind) shown only through the drop-down panel. An item's kind says whether it
// is a profile or a parameter: a basket may hold more than ten profiles, so the Tag alone
// cannot tell them apart. Handlers catch at the event loop's edge and log with their prefix.
#include "app/QPPageServices.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QTimer;
class TAdvPanel;
class TIEBitmap;
class TImageControl;
class TImageEnMIO;
class TLaboImageAdv;
class TSTNBCButtonV2;
class TThumbsStrip;
class TXMLConfigNum;
class TXMLConfigNumChoice;
class TScanDocGenerator;
class TScanDocument;

// The class name the scan page's log lines and errors carry (its handlers span three files).
inline constexpr const char* kScanFormClass = "TQPFormScan";

enum class TMenuItemKind { Profile, Parameter };

struct TProfileMenuItem {
  QString Caption;
  int ImageIndex = 0;  // into the image list: picture 22 + ImageIndex
  int Tag = 0;         // profile index, or 10 * k + i for item i of parameter k
  TMenuItemKind Kind = TMenuItemKind::Parameter;
};
using TProfileMenu = QList<TProfileMenuItem>;

struct TDocumentFirstLastPage {
  qint32 First = 0;
  qint32 Last = 0;
  bool operator==(const TDocumentFirstLastPage&) const = default;
};
using TDocumentFirstLastPages = QList<TDocumentFirstLastPage>;

class TQPFormScan : public QWidget {
  Q_OBJECT
public:
  static constexpr int kParameters = 10;

  TQPFormScan(const TQPPageContext& context, QWidget* parent = nullptr);
  ~TQPFormScan() override;

  // Page and profiles.
  void FormCreate();
  void FormResize();
  void FormShow();
  void FormHide();
  void FormClose();
  void PrepareScanPage(bool rebuild, bool refresh);
  void InitProfileUI();
  void OnProfileConfigClick(QObject* sender);
  void OnProfileConfigClick(int tag, TMenuItemKind kind);
  void ApplyProfileSettings(bool forScan);
  void SetThumbThreadCount();
  void PreparePanelDeroulant(const TProfileMenu& menu);
  // Puts the prepared drop-down at its place, inside the page.
  void PlacePanelDeroulant(int left, int top);
  void SetLanguage();
  void SetSkin();
  void LoadImages();
  void SetImagesList();
  void PrepareThumbsViewer();
  void ListControls();
  void CreateProfilePopups();
  void ClearProfileMenus(bool keep);
  void CreateProfileMenu();
  void UpdateProfileMenu();
  void UpdateProfileBoutons();
  void UpdateLocalProfileBoutons();
  // A click on parameter picker k (1 to 10), on the profile picture, on the page.
  void ImageParamClick(int k);
  void ImageProfileClick();
  void HidePanelDeroulant();
  // The profile picture and the ten pickers: a click on them opens the drop-down.
  bool OpensPanel(const QWidget* control) const;

  // Validation side.
  TDocumentFirstLastPages GetDocumentsPartitions(int format);
  // The Validate button (the drop-down panel hidden first), then the validation.
  void btnValidateClick();
  void DoValidate();
  // Empties the strip into a new scan folder for the next batch.
  void clearData();
  // The generator's notification, on the GUI thread: the generator's callback hands it
  // over with a blocking Synchronize while the generator and its jobs exist.
  void IfProcessingNotification(TScanDocGenerator* generator, bool success, const QString& message);
  // The save dialog's filter of an output format (0 Pdf ... 3 Png).
  static QString SaveDialogFilter(int format);
  // The index variables of a basket job: "sys_Barcode", the basket's, then a "<CT>"
  // barcode's Name=Value entries (updating or appending).
  static void FillIndexVariables(TScanDocument& job);
  // Host mode: the file named by the first argument receives ProducedFiles, one full name
  // and CR LF per line (written under a temporary name, then renamed over it).
  void SaveProducedFiles();
  // The close step of host mode: the result file made (possibly empty) when it is missing.
  void SaveProducedFilesAtClose();
  // Generator runs whose end call came and which are not yet freed; a close wanted by an
  // end call waits for none to be left.
  QList<qint64> RunsEnding;
  bool CloseWanted = false;
  qint64 RunCounter = 0;
  // A generator of run `run` was freed (queued to the GUI thread by its callback's owner).
  void GeneratorEnded(qint64 run);
  // The close of the last notification: tray icon off, 200 ms, sender idle, close request.
  void FinishDeferredClose();
  // Scanning side.
  void UpdatePagesCount();
  void DoAddPages();
  void DoDigitize();
  void RunScan();
  void DefaultUI();
  void UpdateComponents(bool enabled);
  // The engine's callbacks (set at creation; the engine calls them on the GUI thread).
  void onAcquireimage(TImageEnMIO* source, const QString& fileName, TIEBitmap* bitmap);
  void OnScanFinish();
  void OnScanError(const QString& code);
  // The strip's callbacks (set by PrepareThumbsViewer).
  void OnViewerImageAdded();
  void OnViewerLoaded();
  // The scan tool button and the start button on the strip.
  void ButtonAddScanClick();
  // Wiring of the callbacks above, and of the two scan buttons (made once, at construction).
  void ConnectScanButtons();
  void SetEngineCallbacks();
  void SetViewerCallbacks();
  // The scan button: the cancel button while a scan runs, else the scan button.
  void ShowScanButton(bool cancel);

  // Page tools and imports.
  // Every tool first hides the drop-down panel and catches its failures at its edge.
  void ButtonRotation90GClick();
  void ButtonRotation90DClick();
  void ButtonRotation180Click();
  // A failure of something the operator did: the error log and a message window.
  void ReportFailure(const QString& text);
  // The three rotations share one log prefix.
  void RotateSelection(int degrees);
  void ButtonDeleteClick();
  void ButtonDetectWhiteClick();
  void ButtonSplitA3Click();
  void ButtonZoomClick();
  void ChangeViewMode();
  void ButtonAddImageClick();
  void ButtonAddPdfClick();
  void ButtonAddWebcamClick();
  void WebcamNewImage(const QString& file);
  // files: a comma text of full names, or empty to ask the operator.
  void DoAddImages(const QString& files);
  void DoAddPDF(const QString& files);
  // Renders every page of pdfFile to "<number>_PdftoJpg<k>.Jpg" in the scan folder and
  // appends "<the PDF's last write>=<page file>" to list for each.
  void Pdf2Images(const QString& pdfFile, QStringList& list, int number);
  // The folder's image files, each in double quotes (inner quotes doubled), joined by ";".
  QString GetImageFiles(const QString& folder);
  void CollectFiles();
  void TimerCollectTimer();
  void TimerLoadArgFileTimer();
  void BtnReturnToOriginalAppClick();
  // Connects the tools and makes the two timers (at creation).
  void ConnectPageTools();
  // The image dialog's filter ("description|masks" pairs), which the imports' extension
  // test searches, and the PDF dialog's.
  static const QString& ImageDialogFilter();
  static const QString& PdfDialogFilter();
  static QString QuotedFileList(const QStringList& files);
  QTimer* TimerLoadArgFile = nullptr;  // 100 ms, once
  QTimer* TimerCollect = nullptr;      // 60 s, while the page is shown in basket mode

private:
  // The image import behind the box and the disabled tools: one AddFromFiles call per
  // group. mayImport (when set) is asked before each group; the result holds per group the
  // pages it added, or -1 when the call failed, -2 when it was not made.
  QList<int> ImportImageGroups(const QList<QStringList>& groups,
                               const std::function<bool(int group)>& mayImport);
  // The blank test's three settings of the strip, as ApplyProfileSettings sets them.
  void SetBlankTestSettings();
  // The main window's owner of progress boxes and dialogs (nullptr without one).
  QWidget* ToolsProgressOwner();
  bool collectWanted_ = false;
  // A scan asked for before the scanner lists came: the wait (a child of the page) until
  // they come and the scan starts.
  QPointer<QObject> scannerWait_;

public:
  // State.
  qint32 PageLimit = 500;
  qint32 CurrentProfile = 0;
  int Color = 0, Resolution = 0, Cleanning = 0, RectoVerso = 0, Ultrason = 0, Source = 0,
      Deleting = 0, Pages = 0, Format = 0, Splitter = 0;
  qint32 PageCount = 0;
  QString ImagesFolder;
  QString ScanFolder;
  QList<QPixmap> Pictures;    // the picture list, null where a file was missing
  QList<QPixmap> ImageList;   // pictures 22 to 83
  QList<QWidget*> Controls;   // ListControls
  QStringList ProducedFiles;  // host mode

  // Menus: Popup[k - 1] is PopupK.
  std::array<TProfileMenu, kParameters> Popup;
  TProfileMenu PopupConfig;
  // The menu the drop-down shows now (nullptr when hidden).
  const TProfileMenu* PanelMenu() const { return panelMenu_; }

  // Controls.
  TThumbsStrip* ThumbsStrip = nullptr;
  TSTNBCButtonV2* btStartScan = nullptr;
  TSTNBCButtonV2* BtnReturnToOriginalApp = nullptr;
  std::array<TLaboImageAdv*, 11> ToolButtons{};  // Tags 0 to 10 (9 is Validate)
  TLaboImageAdv* ButtonSplitA3 = nullptr;
  QLabel *lblValidate = nullptr, *lblSplitA3 = nullptr, *lblZoomImage = nullptr,
         *lblAddScan = nullptr, *lblAddImage = nullptr, *lblAddWebcam = nullptr,
         *lblAddPdf = nullptr, *lblDetectWhite = nullptr, *lblDelete = nullptr,
         *lblRotateD = nullptr, *lblRotateG = nullptr, *lblRotate = nullptr;
  TAdvPanel* PanelOptions = nullptr;
  std::array<TImageControl*, kParameters> ImageParam{};
  std::array<QLabel*, 11> Label{};  // Label1 ... Label11
  TImageControl* ImageProfile = nullptr;
  QLabel* lblProfileName = nullptr;
  QLabel* lblPagesCount = nullptr;
  QWidget* PanelDeroulant = nullptr;

  // The parameter table: NLS base, picture offset and value count of parameter k (1-10).
  static int ParameterNlsBase(int k);
  static int ParameterImageOffset(int k);
  static int ParameterValueCount(int k);
  static QString ParameterValueText(int k, int value);
  int& ParameterField(int k);

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool Basket() const;
  QString Text(int number) const;
  // The current profile, or nullptr (no set, or an index past its end).
  TXMLConfigNum* CurrentConfigNum();
  // Row 1-5 named by the profile's Scanner text; raises when it names none.
  static int ScannerRow(TXMLConfigNum& profile);
  // The configuration page's control of that row ("cbCrop" + row ...).
  template <class T>
  T* RowControl(const char* name, int row) const;
  int RowPicture(int row) const;
  QString RowCaption(int row) const;
  static TXMLConfigNumChoice& Section(TXMLConfigNum& profile, int k);
  void ShowParameter(int k, int value);
  void ApplyFormatRule();
  QPixmap Picture(int position) const;
  void ShowProfilePicture(int imageIndex);
  void PlaceOnStrip();

  TQPPageContext context_;
  const TProfileMenu* panelMenu_ = nullptr;
};
