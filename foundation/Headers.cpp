#include "foundation/Headers.h"

#include "platform/paths/Paths.h"

#include <QFileInfo>
#include <mutex>

quint8 StartMode = smStandAlone;
bool BasketAppRunning = false;
QString BasketMemoryName;
QString ExeFolder;
QString DataFolder;
TUserData UserData;
TBasketData BasketData;
QList<Headers::TDocVariable> BasketVariables;
QStringList VirtualScanners;
std::function<void(qint32, qint32, const QString&)> TransferInfoCallback;
std::atomic<bool> ScanInProgress{false};
std::atomic<bool> ImportInProgress{false};

namespace {
std::mutex argumentsLock;
QStringList& storedArguments() {
  static QStringList arguments;
  return arguments;
}
}  // namespace

void SetProgramArguments(const QStringList& arguments) {
  std::lock_guard guard(argumentsLock);
  storedArguments() = arguments;
}

void SetProgramArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  SetProgramArguments(arguments);
}

QStringList ProgramArguments() {
  std::lock_guard guard(argumentsLock);
  return storedArguments();
}

void DetectStartMode() {
  const qsizetype count = ProgramArguments().size();
  if (count >= 3) {
    StartMode = smBasket;
  } else if (count >= 1) {
    StartMode = smHostCall;
  } else {
    const QFileInfo localConfig(Paths::ProgramFolder() + FolderLayout::LocalConfig);
    StartMode = (localConfig.isDir() && !BasketAppRunning) ? smBasket : smStandAlone;
  }
}
