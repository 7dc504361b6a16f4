#pragma once
// What the workspace pages (configuration page, scan page) take from the main window and
// the global objects. The main window fills one TQPPageContext and implements
// IQPMainWindow; tests give their own. The pages never own what the context points to.
#include "foundation/Headers.h"  // VirtualScanners, filled by the main window

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CaptureDeviceProvider;
class THVKNls;
class TModuleSkin;
class TScanEngineV5;
class TThumbsViewer;
class TXMLProfilNum;
class TQPFormConfig;
class TCustomEditorList;
class TQPFormIndexing;

// The caption bar's count of documents being produced (AdvProgressBar1 and
// lbDocsProcessing) as plain values: the validation works them out, the main window shows
// them. The count text is NLS 19 below two documents, else NLS 9, formatted with the count.
struct TDocumentsProgress {
  qint32 Maximum = 0;
  qint32 Position = 0;
  bool Endless = false;
  bool BarVisible = false;
  QString Label;
  bool LabelVisible = false;
  // A run of count documents started: the maximum grows by count and the bar turns endless.
  void Add(int count, const THVKNls* nls);
  // A run of count documents ended: the maximum drops by count when it is at least that;
  // at 0 the bar stops being endless.
  void Remove(int count, const THVKNls* nls);
  // A production failed: the bar stops being endless and is hidden.
  void Fail();
  bool operator==(const TDocumentsProgress&) const = default;

private:
  // The label, the position and both visibilities follow the maximum.
  void Follow(const THVKNls* nls);
};
class QWidget;

// The main window's side of the pages.
class IQPMainWindow {
public:
  virtual ~IQPMainWindow() = default;
  virtual void ShowScanPage(bool rebuild, bool refresh) = 0;
  virtual void ShowConfigPage() = 0;
  // The global skin was reloaded: apply it to the main window, the scan workspace and the
  // indexing page.
  virtual void SkinChanged() = 0;
  // The indexing page started the generator with count documents: the progress bar's
  // maximum grows by count and the bar turns endless; DocumentsInProgress, the count label
  // (NLS 19 below two, else 9), the position and the visibility follow the maximum.
  virtual void AddDocumentsInProgress(int count) { (void)count; }
  // The scan page's clearData (a new scan folder, the strip emptied).
  virtual void ClearScanData() {}
  // The scan page's start button and, in host mode, its return button back on the strip.
  virtual void PlaceScanButtonsOnStrip() {}
  // What the validation and the generator's notifications use; the defaults do nothing (a
  // stand-in may leave them), the main window overrides every one.
  virtual void ShowIndexingPage() {}
  // The warning picture of a failed production.
  virtual void SetWarningVisible(bool /*visible*/) {}
  // A close asked from any thread: a queued run of the close sequence.
  virtual void RequestClose() {}
  // The documents-in-progress display (read, then written back whole).
  virtual TDocumentsProgress DocumentsProgress() const { return {}; }
  virtual void SetDocumentsProgress(const TDocumentsProgress& /*progress*/) {}
  // The tray icon switched off (the last notification of a run, the window hidden).
  virtual void SetTrayIconOff() {}
  // The window is hidden to the tray (a close waits for the documents in progress).
  virtual bool WindowHidden() const { return false; }
  // The waiting bar and the acquiring label, shown while pages arrive.
  virtual void SetWaitingVisible(bool /*visible*/) {}
  // The owner of the scan page's progress box (nullptr: centred on the screen).
  virtual QWidget* ProgressBoxOwner() { return nullptr; }
};

struct TQPPageContext {
  IQPMainWindow* MainWindow = nullptr;
  const THVKNls* Nls = nullptr;        // nullptr gives the table's "nil" markers
  TModuleSkin* Skin = nullptr;         // the global skin; nullptr keeps the built-in look
  QString Language = QStringLiteral("EN");
  TScanEngineV5* Engine = nullptr;
  TThumbsViewer* Strip = nullptr;      // MainThumbsViewer
  TXMLProfilNum* ProfilNum = nullptr;  // the profile set (basket and stand-alone)
  TQPFormConfig* Config = nullptr;     // the configuration page, for the scan page's rows
  // The program's message box (kind 0 error, 1 information, 2 warning); logged when unset.
  std::function<void(int kind, const QString& text)> ShowMessageDialog;
  // Opens a document or folder in the desktop's program (xdg-open when unset).
  std::function<void(const QString& document)> ShellOpen;
  // Processors of the machine (QThread::idealThreadCount when unset).
  std::function<int()> ProcessorCount;
  // Program arguments as the start mode counted them (ProgramArguments when unset).
  std::function<QStringList()> Arguments;
  // The custom editor list of the basket (CustomEditors), for the indexing page's editors.
  TCustomEditorList* CustomEditors = nullptr;
  // The indexing page, which receives the validation's generator in host and basket modes.
  TQPFormIndexing* Indexing = nullptr;
  // The language now in use (Language when unset): the main window changes it at run time.
  std::function<QString()> CurrentLanguage;
  // The webcam window's devices (the V4L2 devices when unset).
  std::shared_ptr<CaptureDeviceProvider> WebcamDevices;
};

// Helpers over the context with their fall-backs.
void PageShowMessage(const TQPPageContext& context, int kind, const QString& text);
void PageShellOpen(const TQPPageContext& context, const QString& document);
int PageProcessorCount(const TQPPageContext& context);
QStringList PageArguments(const TQPPageContext& context);
QString PageLanguage(const TQPPageContext& context);

// The message the operator reads for a scanner's failure code (a TWAIN condition): the
// same words wherever the scan ran from.
int ScanErrorMessageNumber(int code);

// Values of the program's key (RegistryKey) under the current user: ReadRegistryString and
// WriteRegistryString of foundation/Headers.h, failures raised as theirs.
QString ReadConfigRegistryString(const QString& name);
void WriteConfigRegistryString(const QString& name, const QString& value);

// The scan page's picture list (file names under the images folder, positions from 0):
// tool pictures 0-10, their disabled forms 11-21, parameter pictures 22-52, profile
// pictures 53-83, the start button's 84.
const QStringList& ScanPictureFiles();
inline constexpr int kFirstParameterPicture = 22;
inline constexpr int kFirstProfilePicture = 53;
inline constexpr int kProfilePictureCount = 31;
