#pragma once
// The one top-level window: a frameless frame whose caption bar (a pager) carries the logo,
// the version, the basket name, the documents being produced, the acquisition indicator, a
// warning picture and the help button, and one page host into which the scan workspace, the
// indexing page and the configuration page are docked in turn. Its creation builds the
// application (global objects, basket start-up, sender thread, languages, skin, pages); it
// hides to the tray while documents are produced or packages wait, and carries out the
// close sequence. The pages reach it through IQPMainWindow and the context it fills.
//
// The class is declared here whole; its routines live in several files:
//   QPFormMain.cpp         creation, pages, languages, skin, help, tray, close sequence
//   QPFormMainBasket.cpp   the basket start-up and the scan profiles
// GUI thread only, but for RequestClose. Handlers catch at the event loop's
// edge and log with their prefix.
#include "app/QPPageServices.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSizeGrip;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class TAdvGlowButton;
class TAdvPage;
class TAdvProgressBar;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TBasketSharedMemory;
class TLaboImageAdv;
class TQPFormConfig;
class TQPFormIndexing;
class TQPFormScan;

// The four cases of the close sequence, first matching wins.
enum class TCloseCase {
  Producing = 1,  // documents are being produced: hide to the tray, no close
  Busy = 2,       // a scan or an import runs: NLS 9023, no close
  Sending = 3,    // basket mode, sender busy or packages pending: hide until sent
  Close = 4,      // the close goes ahead (after the pages question)
};

class TQPFormMain : public QWidget, public IQPMainWindow {
  Q_OBJECT
public:
  static constexpr int kMinWidth = 1060;
  static constexpr int kMinHeight = 830;

  // Builds the controls and runs FormCreate.
  explicit TQPFormMain(QWidget* parent = nullptr);
  ~TQPFormMain() override;

  // ---- Creation, pages, texts and skin ----
  void FormCreate();
  void FormResize();
  void CreateParams();
  void ShowScanPage(bool rebuild, bool refresh) override;
  void ShowIndexingPage() override;
  void ShowConfigPage() override;
  void SkinChanged() override;
  void SetLanguage();
  void SetSkin();
  void GetLangues();
  void OnSelectLangues(QAction* item);
  void LoadVirtualScanners();
  static void ListSubFolders(const QString& folder, QStringList& list);
  void SetWarningVisible(bool visible) override;

  // ---- What the validation and the indexing page call ----
  void AddDocumentsInProgress(int count) override;
  void ClearScanData() override;
  void PlaceScanButtonsOnStrip() override;
  TDocumentsProgress DocumentsProgress() const override;
  void SetDocumentsProgress(const TDocumentsProgress& progress) override;
  void SetTrayIconOff() override;
  bool WindowHidden() const override { return HiddenToTray; }

  // ---- What the scan page calls while pages arrive ----
  // Shows or hides the waiting bar (ProgressBarWaiting) and the acquiring label.
  void SetWaitingVisible(bool visible) override;
  bool WaitingVisible() const;
  // The owner of the scan page's progress box (a virtual-scanner run).
  QWidget* ProgressBoxOwner() override { return this; }

  // ---- Basket start-up and scan profiles (QPFormMainBasket.cpp) ----
  void InitializeCommSockets();
  void GetUserInfo();
  void GetBasketParams();
  void GetProfileNum();

  // ---- Sender, tray, help, close ----
  int GetPendingZdocCount();
  void RequeuePendingZdocs();
  // The sender's round-done callback while a close waits for it (reached on the GUI thread):
  // enables Timer1.
  void OnSenderIdle();
  void Timer1Timer();
  void RxTrayIcon1Click();
  void LaboImageAdv1Click();
  void MenuConfigClick();
  void MenuAideClick();
  void btnAideClick();
  void ImgWarningErrorClick();
  // The close sequence; true when the window closed and the message loop was told to end.
  // Asked for during a server transfer's wait on this thread, it runs after that wait.
  bool FormClose();
  // A close asked from any thread (the generator's last notification): a queued FormClose.
  void RequestClose() override;
  // The case the close sequence takes for these facts.
  static TCloseCase CloseCase(bool producing, bool scanOrImport, bool basket, bool senderBusy,
                              int pendingCount);
  // The help page of a language code: "NLS/L/HELP/L_Quillpage.html" in the program folder.
  static QString HelpFileName(const QString& language);

  // The context the pages were made with (filled from the global services).
  const TQPPageContext& PageContext() const { return context_; }
  bool Closed() const { return closed_; }

  // ---- Controls, named as the window's components ----
  TAdvToolBarPager* AdvToolBarPager1 = nullptr;
  TAdvPage* AdvPage1 = nullptr;
  QStackedWidget* PageHost = nullptr;  // docking is setCurrentWidget
  TAdvToolBarOfficeStyler* AdvToolBarOfficeStyler1 = nullptr;
  TAdvProgressBar* AdvProgressBar1 = nullptr;  // documents being produced (Animated: endless)
  QLabel* lbDocsProcessing = nullptr;
  TAdvProgressBar* ProgressBarWaiting = nullptr;
  QLabel* lbAcquiring = nullptr;
  QLabel* lbBasketName = nullptr;
  QLabel* lbVersion = nullptr;
  TLaboImageAdv* LaboImageAdv1 = nullptr;
  TLaboImageAdv* ImgWarningError = nullptr;
  TAdvGlowButton* btnAide = nullptr;
  QToolButton* btnMinimize = nullptr;
  QToolButton* btnMaximize = nullptr;
  QToolButton* btnClose = nullptr;
  QSizeGrip* SizeGrip = nullptr;
  QMenu* PopupAide = nullptr;
  QAction* MenuAide = nullptr;
  QMenu* MenuLangues = nullptr;  // nullptr once removed (host and basket modes)
  QActionGroup* LanguageGroup = nullptr;
  QAction* MenuConfig = nullptr;
  QSystemTrayIcon* RxTrayIcon1 = nullptr;  // only where a tray exists
  QTimer* Timer1 = nullptr;

  // ---- Pages (nullptr until made, or when their creation failed) ----
  TQPFormScan* QPFormScan = nullptr;
  TQPFormIndexing* QPFormIndexing = nullptr;
  TQPFormConfig* QPFormConfig = nullptr;

  // ---- State ----
  // The tray is switched on (the window hidden to it), whether or not a tray exists.
  bool TrayIconActive = false;
  // The window is hidden while documents are produced or packages wait (close cases 1 and
  // 3), until a refused close brings it back or the close goes ahead. Kept apart from the
  // tray icon, which the generator's last notification switches off before its close.
  bool HiddenToTray = false;
  // The sender's round-done callback is OnSenderIdle (close case 3).
  bool SenderIdleHooked = false;
  // The skin name a running basket application gave (FormCreate step 3.3), for step 6.
  QString BasketSkinName;
  // Connection attempts of the last basket start-up (InitializeCommSockets).
  int ConnectionAttempts = 0;
  // The close found the sender thread still running after its time: the program block then
  // leaves the middleware library loaded for the process end.
  bool SenderLeftRunning = false;

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void BuildControls();
  void FillPageContext();
  void CreatePages();
  void StartSender();
  // True when the sender thread has ended (or there was none).
  bool EndSender();
  void RemoveLanguageMenu();
  // A running basket application's skin and language (FormCreate step 3.3).
  void TakeBasketApplicationSettings();
  // Host mode: an output format the profiles do not know is logged and warned about.
  void CheckHostOutputFormat();
  void ShowHiddenToTray(const QString& title, const QString& text);
  void LeaveTray();
  void DockPage(QWidget* page);
  QString Text(int number) const;
  bool Basket() const;
  bool CloseSequence();

  TQPPageContext context_;
  bool closed_ = false;
  bool closing_ = false;
  // A close asked for while a server transfer was waited for: run once the wait is over.
  bool closeAfterTransfer_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
  // The sender's servers, as its queue names carry them.
  QString senderGedHost_, senderCollectHost_;
  int senderGedPort_ = 0, senderCollectPort_ = 0;
};
