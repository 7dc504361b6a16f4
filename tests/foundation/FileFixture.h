#pragma once
// A scratch folder for file tests, and a way to run code without root's rights over files.
#include "tests/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <initializer_list>
#include <thread>

#include <fcntl.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

class ScratchFolder {
public:
  // Root() + name, with "/" between.
  QString operator()(const QString& name = QString()) const { return dir_.path() + "/" + name; }

  // Makes a file (and its folders).
  QString File(const QString& name, const QByteArray& bytes = "x") const {
    TestSupport::WriteAll((*this)(name), bytes);
    return (*this)(name);
  }
  QString Folder(const QString& name) const {
    QDir().mkpath((*this)(name));
    return (*this)(name);
  }
  static void SetModified(const QString& path, const QDateTime& moment) {
    const qint64 ms = moment.toMSecsSinceEpoch();
    const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                                      {ms / 1000, (ms % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
  }
  static mode_t Mode(const QString& path) {
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
  }

private:
  QTemporaryDir dir_;
};

// Runs body on a thread without the given capabilities (capabilities belong to each
// thread; the process keeps them). A process not run as root has none of them to drop.
inline void WithoutCapabilities(std::initializer_list<int> capabilities, const std::function<void()>& body) {
  std::thread worker([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ::syscall(SYS_capget, &header, data);
      for (int cap : capabilities) data[cap / 32].effective &= ~(1u << (cap % 32));
      ::syscall(SYS_capset, &header, data);
    }
    body();
  });
  worker.join();
}

// Runs body on a thread that is subject to file permissions even when the test runs as
// root (the capabilities that bypass them are dropped for that thread only).
inline void WithoutFileRights(const std::function<void()>& body) {
  WithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}, body);
}

// Runs body on a thread without CAP_LEASE: Linux then grants a write lease only on the
// thread's own files, as for any account but root.
inline void WithoutLeaseRight(const std::function<void()>& body) { WithoutCapabilities({CAP_LEASE}, body); }
