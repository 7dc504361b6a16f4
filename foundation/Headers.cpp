#include "foundation/Headers.h"

#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <QFileInfo>
#include <mutex>
#include <utility>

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

// ---- Registry strings, file and folder names -------------------------------------------

namespace {
// Registry failures reach the caller as the program's exception, with the store's text.
template <class Body>
decltype(auto) withRegistry(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const RegistryError& e) {
    throw Exception(QString::fromUtf8(e.what()));
  }
}

void openKey(TRegistry& registry, const QString& key) {
  if (!registry.OpenKey(key, true)) throw Exception(QStringLiteral("Can not open the key ") + key);
}
}  // namespace

void WriteRegistryString(const QString& key, const QString& name, const QString& value) {
  withRegistry([&] {
    TRegistry registry(RegistryRoot::CurrentUser);
    openKey(registry, key);
    registry.WriteString(name, value);
  });
}

QString ReadRegistryString(const QString& key, const QString& name) {
  return withRegistry([&] {
    TRegistry registry(RegistryRoot::CurrentUser);
    openKey(registry, key);
    if (!registry.ValueExists(name)) registry.WriteString(name, QString());
    return registry.ReadString(name);
  });
}

bool IsValidFileName(const QString& name) {
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  for (const QChar c : name)
    if (forbidden.contains(c)) return false;
  return true;
}

QString GetUniqueFolderName(const QString& folderName) {
  // Any entry of the name counts as taken: a file there would make the new folder fail.
  const auto taken = [](const QString& name) { return QFileInfo(name).exists() || QFileInfo(name).isSymLink(); };
  if (!taken(folderName)) return folderName;
  for (int i = 1; i <= 99999; ++i) {
    const QString candidate = folderName + Format(QStringLiteral("(%d)"), {i});
    if (!taken(candidate)) return candidate;
  }
  throw Exception(QStringLiteral("[GetUniqueFolderName] : no free name for ") + folderName);
}
