/*
 * Moves, copies and deletes files through POSIX calls, and chooses names and a folder for
 * temporary ones. SafeMoveFile renames when both folders lie on one device and otherwise uses
 * CopyAndDeleteFile, then waits for the source to vanish. A failed rename is raised as an
 * exception while a failed copy comes back as false, so callers of SafeMoveFile must handle both.
 */
#include "messaging/SafeFiles.h"

#include "messaging/BaseThread.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKSystem.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path) {
  return QFile::encodeName(path);
}

[[noreturn]] void raiseErrno(int code) {
  throw Exception(QString::fromLocal8Bit(std::strerror(code)));
}

void syncPath(const QString& path, int flags) {
  const int fd = ::open(encoded(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) raiseErrno(errno);
  const int result = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  const int code = errno;
  ::close(fd);
  // EINVAL means that this kind of file cannot be synced, which is not treated as a failure.
  if (result != 0 && code != EINVAL) raiseErrno(code);
}

// Replaces target by source; write-through: the file and its folder are synced.
void moveReplacing(const QString& source, const QString& target, bool writeThrough) {
  if (::rename(encoded(source).constData(), encoded(target).constData()) != 0) raiseErrno(errno);
  if (writeThrough) {
    syncPath(target, O_RDONLY);
    // Syncing the file covers its contents; the rename itself is durable only once the folder is
    // synced.
    syncPath(QFileInfo(target).absolutePath(), O_RDONLY | O_DIRECTORY);
  }
}

// Compares the folders, since the target file need not exist yet. A failed stat counts as
// different volumes and leads to the copy.
bool sameVolume(const QString& source, const QString& target) {
  struct stat from{}, to{};
  return ::stat(encoded(QFileInfo(source).absolutePath()).constData(), &from) == 0 &&
         ::stat(encoded(QFileInfo(target).absolutePath()).constData(), &to) == 0 &&
         from.st_dev == to.st_dev;
}

}  // namespace

void SafeDeleteFile(const QString& path, bool checkOpenable) {
  if (path.isEmpty()) return;
  // A file in use is skipped without an error, so CopyAndDeleteFile can return true with the
  // source still there. The wait in SafeMoveFile deals with that case.
  if (checkOpenable && (!QFileInfo::exists(path) || HVKFileIsHeldOpen(path))) return;
  const QString doomed = path + ".~del";
  if (::rename(encoded(path).constData(), encoded(doomed).constData()) != 0) raiseErrno(errno);
  if (::unlink(encoded(doomed).constData()) != 0) raiseErrno(errno);
}

bool CopyAndDeleteFile(const QString& source, const QString& target) {
  try {
    HVKCopyFile(true, source, target);
  } catch (const std::exception&) {
    return false;
  }
  try {
    SafeDeleteFile(source, true);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool SafeMoveFile(const QString& source, const QString& target, bool viaTemporary) {
  if (source.isEmpty() || target.isEmpty()) return false;
  const QString from = QFileInfo(source).absoluteFilePath();
  const QString to = QFileInfo(target).absoluteFilePath();
  const QString step = viaTemporary ? to + ".pfsa" : to;
  if (sameVolume(from, to)) {
    moveReplacing(from, step, false);
  } else if (!CopyAndDeleteFile(from, step)) {
    return false;
  }
  // The target's name changes hands in one rename, so a reader finds the old file or the complete
  // new one.
  if (viaTemporary) moveReplacing(step, to, true);
  // The source may linger while another process still holds it.
  for (int wait = 1; QFileInfo::exists(from); ++wait) {
    if (wait > 10) return false;
    TransferTime().Sleep(wait * 100);
  }
  return true;
}

QString NewGuidString() {
  return HVKCreateGUID();
}

QString GetTempFileNameInFolder(const QString& folder, const QString& extension) {
  QString f = folder;
  if (!f.isEmpty() && !f.endsWith(u'/')) f += u'/';
  return f + NewGuidString() + extension;
}

bool FileExistsW(const QString& path) {
  return HVKFileExists(path);
}

QString TransferFolder() {
  const QString programTemp = Paths::ProgramFolder() + "Temp/";
  QDir().mkpath(programTemp);
  // mkpath's result is not tested; this check covers both a folder that could not be made and one
  // that cannot be written.
  if (QFileInfo(programTemp).isDir() && ::access(encoded(programTemp).constData(), W_OK) == 0)
    return programTemp;
  const QString userTemp = Paths::UserDataFolder() + "Temp/";
  QDir().mkpath(userTemp);
  return userTemp;
}
