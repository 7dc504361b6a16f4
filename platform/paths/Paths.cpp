/*
 * Computes the folders the program works with, each as text ending in a slash. The program folder
 * comes from a mutex-guarded override or, when that is empty, from the running executable. The
 * common folder is derived from it on each call, so an override moves both.
 */
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

namespace {
std::mutex overrideLock;
QString programFolderOverride;

QString withSlash(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}
}  // namespace

namespace Paths {
QString ProgramFolder() {
  {
    std::lock_guard guard(overrideLock);
    if (!programFolderOverride.isEmpty()) return withSlash(programFolderOverride);
  }
  QFileInfo exe(QStringLiteral("/proc/self/exe"));
  return withSlash(QFileInfo(exe.symLinkTarget()).absolutePath());
}

QString CommonFolder() {
  // cleanPath folds the "..": a program in /opt/app/bin/ gives /opt/app/Common/.
  QDir program(ProgramFolder());
  return withSlash(QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../Common"))));
}

QString UserDataFolder() {
  return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) +
         QStringLiteral("Quillpage/");
}

QString LogFolder() { return UserDataFolder() + QStringLiteral("Logs/"); }

QString TempFolder() { return withSlash(QDir::tempPath()); }

void SetProgramFolderForTests(const QString& folder) {
  std::lock_guard guard(overrideLock);
  programFolderOverride = folder;
}
}  // namespace Paths
