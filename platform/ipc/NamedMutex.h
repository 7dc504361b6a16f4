#pragma once
// A mutex shared by every process of the user that opens the same name.
//
// It is an exclusive flock on the lock file quillpage-<name>.lock in $XDG_RUNTIME_DIR, or
// quillpage-<uid>-<name>.lock in the temporary folder when that is unset or unusable. The
// file is made when missing and never deleted. Every acquisition opens its own descriptor,
// so threads of one process exclude each other as processes do, and the kernel frees the
// lock when its holder dies. Not re-entrant: a holder that acquires again waits for ever.
#include <QString>
#include <optional>
#include <stdexcept>

class NamedMutexError : public std::runtime_error {
public:
  explicit NamedMutexError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One held acquisition; releasing (or destroying) it frees the lock.
class NamedMutexLock {
public:
  NamedMutexLock() = default;
  NamedMutexLock(NamedMutexLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  NamedMutexLock& operator=(NamedMutexLock&& other) noexcept;
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;
  ~NamedMutexLock() { Release(); }

  bool Held() const { return fd_ >= 0; }
  void Release();

private:
  friend class NamedMutex;
  explicit NamedMutexLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class NamedMutex {
public:
  // Resolves the lock file now; the name is case-sensitive and must not be empty.
  explicit NamedMutex(const QString& name);

  const QString& Name() const { return name_; }
  const QString& LockFile() const { return file_; }

  // Waits, without time-out, until the mutex is ours.
  NamedMutexLock Acquire() const;
  // Takes the mutex when it is free, else returns nothing at once.
  std::optional<NamedMutexLock> TryAcquire() const;

  // The lock file a name maps to with the current environment.
  static QString LockFileFor(const QString& name);

private:
  int openLockFile() const;

  QString name_;
  QString file_;
};
