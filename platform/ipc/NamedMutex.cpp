/*
 * Locks across processes by holding an exclusive flock on a file chosen by name. The constructor
 * fixes the path once; each acquisition then opens a fresh descriptor through openLockFile, hands
 * it to a NamedMutexLock and only then calls flock, so leaving by exception or refusal closes it.
 * Closing that descriptor ends the lock, which is why the lock object can be moved but not copied.
 */
#include "platform/ipc/NamedMutex.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Letters, digits, "-", "_" and "." stay; every other byte becomes %XX, so a name never
// reaches outside the folder.
QString escapedName(const QString& name) {
  // The percent sign is escaped too, so two different names never give the same text: "a b"
  // becomes "a%20b", while a name already spelled "a%20b" becomes "a%2520b".
  QString out;
  for (char byte : name.toUtf8()) {
    unsigned char c = static_cast<unsigned char>(byte);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (plain)
      out += QLatin1Char(char(c));
    else
      out += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

bool usableFolder(const QByteArray& folder) {
  if (folder.isEmpty() || !folder.startsWith('/')) return false;
  struct stat st{};
  // Creating the lock file needs both write and search permission on the folder.
  return ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.constData(), W_OK | X_OK) == 0;
}
}  // namespace

NamedMutexLock& NamedMutexLock::operator=(NamedMutexLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void NamedMutexLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
}

NamedMutex::NamedMutex(const QString& name) : name_(name) {
  if (name.isEmpty()) throw NamedMutexError(QStringLiteral("A named mutex needs a name"));
  file_ = LockFileFor(name);
}

QString NamedMutex::LockFileFor(const QString& name) {
  QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (usableFolder(runtime))
    return QFile::decodeName(runtime) + QStringLiteral("/quillpage-") + escapedName(name) + QStringLiteral(".lock");
  // The temporary folder is shared between users: the user id keeps their locks apart.
  return QDir::tempPath() + QStringLiteral("/quillpage-%1-").arg(::getuid()) + escapedName(name) +
         QStringLiteral(".lock");
}

int NamedMutex::openLockFile() const {
  QByteArray path = QFile::encodeName(file_);
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise go on
    // holding the lock; O_NOFOLLOW refuses a symbolic link in place of the file.
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw NamedMutexError(QStringLiteral("The mutex \"%1\" cannot open %2: %3").arg(name_, file_, errnoText()));
  return fd;
}

NamedMutexLock NamedMutex::Acquire() const {
  NamedMutexLock lock(openLockFile());
  while (::flock(lock.fd_, LOCK_EX) != 0) {
    if (errno != EINTR)
      throw NamedMutexError(QStringLiteral("The mutex \"%1\" cannot be taken: %2").arg(name_, errnoText()));
  }
  return lock;
}

std::optional<NamedMutexLock> NamedMutex::TryAcquire() const {
  NamedMutexLock lock(openLockFile());
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    // Held elsewhere: returning destroys the local lock object, which closes the descriptor just
    // opened.
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR)
      throw NamedMutexError(QStringLiteral("The mutex \"%1\" cannot be taken: %2").arg(name_, errnoText()));
  }
  return lock;
}
