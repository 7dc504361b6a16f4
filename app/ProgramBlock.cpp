#include "app/ProgramBlock.h"

#include "app/GlobalServices.h"
#include "app/QPFormMain.h"
#include "app/ScannerLists.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "messaging/RLWWebService.h"
#include "platform/paths/Paths.h"
#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"
#include "platform/sane/widgets/SaneOptionsWindow.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <memory>

namespace {
bool middlewareLoaded = false;
std::atomic<int> loopEnds{0};
std::function<void()> loopHook;
}  // namespace

void ProgramStart(const QStringList& arguments) {
  SetProgramArguments(arguments);
  BasketAppRunning = IsFerrovaneClient();
  DetectStartMode();
  middlewareLoaded = false;
  if (StartMode == smBasket) {
    try {
      WSInitialization();
      middlewareLoaded = true;
    } catch (...) {
      WriteError(QStringLiteral("[ProgramBlock] : ") + CurrentExceptionMessage());
    }
  }
}

void ApplyStoredLanguage() {
  try {
    TGlobalObjects* globals = GlobalObjects();
    if (!globals || !globals->CLMemory) return;
    QString text = ReadRegistryString(RegistryKey, QStringLiteral("Config"));
    if (text.trimmed().isEmpty()) {
      QFile file(Paths::ProgramFolder() + QStringLiteral("Default/Quillpage.zcfg"));
      if (!file.open(QIODevice::ReadOnly)) return;
      text = QString::fromUtf8(file.readAll());
      WriteRegistryString(RegistryKey, QStringLiteral("Config"), text);
    }
    const QString open = QStringLiteral("<Langue>"), close = QStringLiteral("</Langue>");
    const int start = text.indexOf(open);
    const int end = text.indexOf(close);
    if (start < 0 || end < 0 || end < start + open.size()) return;
    const QString code = text.mid(start + open.size(), end - start - open.size()).trimmed();
    globals->CLMemory->SetLanguageIfPresent(code);
  } catch (...) {
  }
}

void ProgramServices() {
  try {
    InitializeCLMemory();
  } catch (...) {
  }
  // The scanners' own settings window, and the values it keeps per scanner. The values a
  // profile puts on every scan (resolution, colour, source) show there but are not offered.
  InstallSaneOptionsWindow([](int number) { return WriteLanguage(AppNls(), number); }, SaneDevice::ScanSetOptions());
  SaneDeviceSettings::SetFolder(Paths::UserDataFolder());
  SaneDeviceSettings::SetLog([](const QString& line) { WriteLog(line); });
  if (StartMode == smStandAlone && !BasketAppRunning) ApplyStoredLanguage();
}

void ProgramEnd(bool keepMiddleware) {
  SetSaneOptionsDialog(nullptr);
  SaneDeviceSettings::SetFolder(QString());
  SaneDeviceSettings::SetLog(nullptr);
  try {
    FinalizeCLMemory();
  } catch (...) {
  }
  if (middlewareLoaded && !keepMiddleware) {
    try {
      WSFinalization();
    } catch (...) {
    }
    middlewareLoaded = false;
  }
}

void EndMessageLoop() {
  ++loopEnds;
  if (loopHook)
    loopHook();
  else if (QCoreApplication::instance())
    QCoreApplication::exit(0);
}

int EndMessageLoopCount() { return loopEnds; }

void SetEndMessageLoopHook(std::function<void()> hook) { loopHook = std::move(hook); }

int RunProgram(int argc, char** argv) {
  // Asking every SANE backend for its devices can take seconds: it runs beside the start.
  StartScannerDiscovery();
  // The application object first: it takes Qt's own options ("-platform xcb", "-style" ...)
  // out of the arguments, and the start mode counts only what is left.
  QApplication application(argc, argv);
  ProgramStart(QCoreApplication::arguments().mid(1));
  QApplication::setQuitOnLastWindowClosed(false);
  bool keepMiddleware = false;
  {
    // Made after the application object: the global objects hold windows.
    TGlobalObjects globals;
    ProgramServices();
    {
      TQPFormMain window;
      window.show();
      if (!window.Closed()) QApplication::exec();
      keepMiddleware = window.SenderLeftRunning;
    }
    ProgramEnd(keepMiddleware);
  }
  // A listing still running cannot be cancelled: the window is gone, the process waits.
  EndScannerDiscovery();
  return 0;
}
