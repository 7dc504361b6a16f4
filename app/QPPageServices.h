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
  // Further routines of the main window; a stand-in may leave them as they are.
  virtual void ShowIndexingPage() {}
  // The warning picture of a failed production.
  virtual void SetWarningVisible(bool /*visible*/) {}
  // The waiting bar and the acquiring label, shown while pages arrive.
  virtual void SetWaitingVisible(bool /*visible*/) {}
  // The owner of the scan page's progress box (nullptr: centred on the screen).
  virtual QWidget* ProgressBoxOwner() { return nullptr; }
  // A close asked from any thread: a queued run of the close sequence.
  virtual void RequestClose() {}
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
