/*
 * Does the program's file work on Linux system calls: facts about files, reading and writing, lock
 * tests, copies, moves, purges and free names. Failed steps mostly end as an Exception with the
 * system's text, and several helpers keep errno intact for callers that report the number. A copy
 * is first built in a hidden file beside its target and then renamed without replacing, so the
 * target's name appears only once the data is complete. The table of earlier looks at files and
 * the copy's test hook are shared between threads, each under its own mutex.
 */
#include "foundation/HVKFiles.h"

#include "Version.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKConversion.h"
#include "foundation/HVKFindFile.h"
#include "foundation/HVKUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Compared with encoded bytes, not characters; the ending zero needs a place too, so the longest
// name accepted has 4095 bytes.
constexpr int PathLimit = 4096;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// The strerror_r used here returns a pointer that need not be buffer, so the returned pointer is
// read and not the array.
QString errorText(int code) {
  char buffer[256];
  return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

// Leaves errno at code, for callers that report the number.
[[noreturn]] void raiseErrno(int code = errno) {
  // The text is built before errno is set again, because building it may itself change errno.
  Exception failure(errorText(code));
  errno = code;
  throw failure;
}

// Closes a descriptor on every path out.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure (late write errors show up here).
  int close() {
    const int result = ::close(fd_);
    // Cleared even when close fails, because Linux has released the number by then. A second close
    // from the destructor could hit a file another thread has just opened.
    fd_ = -1;
    return result;
  }

private:
  int fd_;
};

// Follows links, so a link to a folder counts as a folder; lstatPath describes the link itself. In
// both, st is filled only when the result is true.
bool statPath(const QString& path, struct stat& st) {
  return !path.isEmpty() && ::stat(encoded(path).constData(), &st) == 0;
}

bool lstatPath(const QString& path, struct stat& st) {
  return !path.isEmpty() && ::lstat(encoded(path).constData(), &st) == 0;
}

bool isDirectory(const QString& path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool isRealDirectory(const QString& path) {
  struct stat st;
  return lstatPath(path, st) && S_ISDIR(st.st_mode);
}

bool isLink(const QString& path) {
  struct stat st;
  return lstatPath(path, st) && S_ISLNK(st.st_mode);
}

QDateTime localTime(const struct timespec& ts) {
  return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Writes every byte, in as few calls as the kernel allows (one for a log line).
bool writeAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size_t(size));
    // A write may take only part of the data: if 100 of 300 bytes went out, the next round sends
    // the other 200. An interrupted call is simply repeated.
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The root "/" keeps its slash, as nothing would be left without it.
QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString parentFolder(const QString& path) { return QFileInfo(path).absolutePath(); }

// Path of the running executable, resolved once.
const QString& runningExecutable() {
  static const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return path;
}

// The tests' seam in the copy (see SetCopyFaultForTests).
std::mutex copyFaultLock;
std::function<int(qint64)> copyFault;

int copyFaultAfter(qint64 written) {
  // The hook runs while the lock is held, so it must not call SetCopyFaultForTests itself.
  std::lock_guard lock(copyFaultLock);
  return copyFault ? copyFault(written) : 0;
}

// Copies source's bytes, permission bits and times into a new hidden file beside target;
// returns its name. The data is on disk before this returns, unless durable is false. On
// failure nothing of the copy is left and errno holds the failed step's code.
QString copyToTemporary(const QString& source, const QString& target, bool durable = true) {
  Fd in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) raiseErrno();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) raiseErrno();

  // The temporary file lies in the target's own folder, so the later rename stays on one file
  // system.
  const QFileInfo info(target);
  QByteArray pattern =
      encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  // mkostemp puts the name it chose into pattern, which is why pattern is used for the cleanup.
  // The file belongs to the owner alone until fchmod below.
  Fd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.valid()) raiseErrno();
  const QString temporary = QFile::decodeName(pattern);
  try {
    qint64 written = 0;
    for (;;) {
      // The null offsets make the kernel use and advance the descriptors' own positions, so the
      // plain loop below can go on where this one stopped. One call copies at most 1 GiB.
      const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (copied == 0) break;
      if (copied > 0) {
        written += copied;
        if (const int fault = copyFaultAfter(written)) raiseErrno(fault);
        continue;
      }
      if (errno == EINTR) continue;
      // Only these codes mean that this kind of copy is not possible here; any other is a real
      // failure.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) raiseErrno();
      // The kernel cannot copy between these two: plain reads and writes.
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
          if (errno == EINTR) continue;
          raiseErrno();
        }
        if (!writeAll(out.get(), buffer.data(), got)) raiseErrno();
        written += got;
        if (const int fault = copyFaultAfter(written)) raiseErrno(fault);
      }
      break;
    }
    // mkostemp gives 0600, so the source's permission bits have to be set explicitly.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) raiseErrno();
    // The times are set after the last write, which would otherwise replace the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) raiseErrno();
    // Without this, a power cut after the rename could leave the target's name with incomplete
    // data.
    if (durable && ::fsync(out.get()) != 0) raiseErrno();
    if (out.close() != 0) raiseErrno();
  } catch (...) {
    // unlink may change errno, so the code of the failed step is put aside and restored before the
    // exception goes on.
    const int code = errno;
    ::unlink(pattern.constData());
    errno = code;
    throw;
  }
  return temporary;
}

// 0 or the errno of the failed rename; never replaces an existing target.
int renameNoReplace(const QString& source, const QString& target) {
  const QByteArray from = encoded(source), to = encoded(target);
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  const int code = errno;
  // These two mean that the flag is not supported. Any other code, such as EEXIST for a taken
  // name, is the final answer.
  if (code != EINVAL && code != ENOSYS) return code;
  // File systems without the flag: a hard link also refuses an existing target.
  struct stat st;
  if (::lstat(from.constData(), &st) != 0) return errno;
  // A folder cannot be hard-linked, so the first code is returned.
  if (S_ISDIR(st.st_mode)) return code;
  if (::link(from.constData(), to.constData()) != 0) return errno;
  ::unlink(from.constData());
  return 0;
}

Exception renameFailure(const QString& source, const QString& target, int code) {
  return Exception(QStringLiteral("Unable to move \"%1\" to \"%2\": %3")
                       .arg(source, target, errorText(code)));
}

// Gives the owner full rights on every real folder of the tree, so that read-only
// folders can be listed and emptied. Links are not followed.
void openUpTree(const QString& root) {
  std::vector<QString> pending{root};
  while (!pending.empty()) {
    const QString folder = pending.back();
    pending.pop_back();
    struct stat st;
    // The listing may also bring entries that are not real folders; they are dropped here when
    // their turn comes.
    if (!lstatPath(folder, st) || !S_ISDIR(st.st_mode)) continue;
    // Must happen before the listing below, which needs read and search rights on the folder.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
      ::chmod(encoded(folder).constData(), (st.st_mode & 07777) | S_IRWXU);
    THVKFindFile find;
    find.Path = folder;
    find.Mask = QStringLiteral("*");
    find.Attributes = FileAttr::Directory | FileAttr::Hidden;
    find.Execute();
    for (const QString& child : find.Files) pending.push_back(child);
  }
}
}  // namespace

// --- File facts ---------------------------------------------------------------------------

bool HVKFileExists(const QString& fileName) {
  if (fileName.trimmed().isEmpty()) return false;
  struct stat st;
  if (statPath(fileName, st)) return !S_ISDIR(st.st_mode);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe.
  Fd fd(::open(encoded(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() && ::fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// Granted means nobody else has the file open. NotAsked means the kernel gives no usable answer,
// so the caller must judge in another way.
enum class Lease { Granted, Held, NotAsked };

// Opens the file for reading and writing (its read-only mark cleared first) and asks for a
// write lease, which is granted only when no other descriptor has the file open. Linux
// does not grant one for a file of another account (without CAP_LEASE) nor on NFS or CIFS
// shares: NotAsked then. A file we may not open for writing (another account's 0644 file,
// a read-only mount) cannot be asked either; calling it held would keep it locked for ever.
Lease askWriteLease(const QString& fileName) {
  // This changes the file: a missing owner write bit is set and not taken away again.
  struct stat st;
  if (statPath(fileName, st) && !(st.st_mode & S_IWUSR))
    ::chmod(encoded(fileName).constData(), (st.st_mode & 07777) | S_IWUSR);
  Fd fd(::open(encoded(fileName).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid())
    return errno == EACCES || errno == EPERM || errno == EROFS ? Lease::NotAsked : Lease::Held;
  // The lease is only a question and is given back at once; while it is kept, another program's
  // open would have to wait for it.
  if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return Lease::Granted;
  }
  return errno == EAGAIN || errno == EBUSY ? Lease::Held : Lease::NotAsked;
}

// Without a lease, a file still being written (a scanner or a file service dropping pages
// into a shared folder) is told by its size or modification time changing: it counts as
// settled only when both, and its identity, are what the previous look saw, taken at least
// kSettle before. The first look at a file never counts; a caller that looks again soon
// waits out the rest of kSettle.
constexpr std::chrono::milliseconds kSettle(1000);
// Older looks are dropped, so the table does not keep growing with names nobody asks about any
// more.
constexpr std::chrono::minutes kForgetLooks(10);

// What one look saw. The moment comes from the steady clock, so setting the system time cannot
// shorten or stretch the wait.
struct Look {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  std::chrono::steady_clock::time_point at;
};

std::mutex looksLock;
std::map<QString, Look> looks;

// Device and inode reveal a file that was replaced under the same name, even if size and time
// agree.
bool sameLook(const Look& look, const struct stat& st) {
  return look.device == st.st_dev && look.inode == st.st_ino && look.size == st.st_size &&
         look.modified.tv_sec == st.st_mtim.tv_sec && look.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The first call for a file notes what it sees and answers false. A second call 300 ms later
// sleeps the remaining 700 ms and looks again; one after 5 seconds answers at once. A change found
// at either look starts the second anew.
bool settled(const QString& fileName) {
  struct stat st;
  if (!statPath(fileName, st)) return false;
  auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point due;
  {
    // The lock ends with this block, before the sleep, so that other threads can ask about their
    // files meanwhile.
    std::lock_guard lock(looksLock);
    for (auto it = looks.begin(); it != looks.end();)
      it = now - it->second.at > kForgetLooks ? looks.erase(it) : std::next(it);
    const auto it = looks.find(fileName);
    if (it == looks.end() || !sameLook(it->second, st)) {
      looks[fileName] = Look{st.st_dev, st.st_ino, st.st_size, st.st_mtim, now};
      return false;
    }
    due = it->second.at + kSettle;
  }
  if (now < due) {
    std::this_thread::sleep_until(due);
    if (!statPath(fileName, st)) return false;
    std::lock_guard lock(looksLock);
    // Searched again because another thread may have removed or renewed the entry during the
    // sleep.
    const auto it = looks.find(fileName);
    if (it == looks.end() || !sameLook(it->second, st)) {
      looks[fileName] = Look{st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::chrono::steady_clock::now()};
      return false;
    }
  }
  return true;
}

}  // namespace

// Can take up to about a second, as settled() may sleep. A missing file is not locked.
bool HVKFileIsLocked(const QString& fileName) {
  if (!HVKFileExists(fileName)) return false;
  switch (askWriteLease(fileName)) {
    case Lease::Granted: return false;
    case Lease::Held: return true;
    case Lease::NotAsked: return !settled(fileName);
  }
  return true;
}

// Does not wait: where no lease can be asked the answer is false, while HVKFileIsLocked then goes
// by the file's changes.
bool HVKFileIsHeldOpen(const QString& fileName) {
  return HVKFileExists(fileName) && askWriteLease(fileName) == Lease::Held;
}

// -1 stands for a missing file, a folder or one that cannot be opened; 0 is a real empty file.
qint64 HVKGetFileSize(const QString& fileName) {
  if (fileName.isEmpty()) return -1;
  Fd fd(::open(encoded(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return qint64(st.st_size);
}

QDateTime HVKGetFileDate(const QString& fileName) {
  struct stat st;
  if (!statPath(fileName, st) || S_ISDIR(st.st_mode)) return QDateTime();
  return localTime(st.st_mtim);
}

QDateTime HVKGetCreationDate(const QString& path) {
  const QString name = withoutTrailingSlash(path);
  if (name.isEmpty()) return QDateTime();
  struct statx sx;
  if (::statx(AT_FDCWD, encoded(name).constData(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return QDateTime();
  // Not every file system records a creation time, and stx_mask says whether this one did;
  // otherwise the modification time serves. The seconds then go down to an even number, before
  // 1970 too: 101 becomes 100 and -3 becomes -4.
  const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  // File-system dates count in two-second steps.
  return QDateTime::fromSecsSinceEpoch(t.tv_sec - (t.tv_sec % 2 + 2) % 2);
}

QString HVKGetFileVersion(const QString& fileName) {
  if (fileName.isEmpty()) return QString();
  // Both sides are canonical paths, so the program is also recognised through a link. Any other
  // file has no version here.
  const QString canonical = QFileInfo(fileName).canonicalFilePath();
  if (canonical.isEmpty() || canonical != runningExecutable()) return QString();
  return QStringLiteral(QP_FILE_VERSION);
}

QString HVKGetVersionInfo(const QString& fileName, int kind) {
  if (kind == 2) return HVKGetFileVersion(fileName);
  // An empty version means this is not the running program, so the constants below would not
  // describe the file.
  if (HVKGetFileVersion(fileName).isEmpty()) return QString();
  switch (kind) {
    case 7:
      return QStringLiteral(QP_PRODUCT_NAME);
    case 8:
      return QStringLiteral(QP_FILE_VERSION);
    default:
      return QString();
  }
}

QString HVKExtractFileName(const QString& path, bool withExtension) {
  // Without a slash lastIndexOf gives -1, so the whole text is the name.
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (!withExtension) {
    // Only the last extension goes: "scan.tar.gz" becomes "scan.tar", and ".profile" becomes
    // empty.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
  }
  return name;
}

// Call it directly after the failed operation on the same thread, before another call changes
// errno.
QString HVKGetLastErrorText() { return errorText(errno); }

// --- Reading and writing ------------------------------------------------------------------

QByteArray HVKLoadTextFile(const QString& fileName) {
  if (!HVKFileExists(fileName))
    throw Exception(QStringLiteral("The file \"%1\" does not exist").arg(fileName));
  QByteArray content;
  {
    Fd fd(::open(encoded(fileName).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) raiseErrno();
    char block[2048];
    for (;;) {
      const ssize_t got = ::read(fd.get(), block, sizeof block);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        raiseErrno();
      }
      content.append(block, got);
    }
  }
  if (content.isEmpty() && !fileName.trimmed().isEmpty()) {
    // Second try in one read of the whole size.
    Fd fd(::open(encoded(fileName).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A failure in this second try is not raised; the content just stays empty.
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
      content.resize(qsizetype(st.st_size));
      const ssize_t got = ::read(fd.get(), content.data(), size_t(st.st_size));
      content.resize(got > 0 ? qsizetype(got) : 0);
    }
  }
  return content;
}

void HVKWriteText(const QString& fileName, const QByteArray& text, bool rewrite) {
  // A missing file is opened like a rewrite. In append mode the kernel puts each write at the
  // current end of the file.
  const bool empty = rewrite || !HVKFileExists(fileName);
  Fd fd(::open(encoded(fileName).constData(),
               O_WRONLY | O_CREAT | O_CLOEXEC | (empty ? O_TRUNC : O_APPEND), 0666));
  if (!fd.valid()) raiseErrno();
  if (!writeAll(fd.get(), text.constData(), text.size())) raiseErrno();
  if (fd.close() != 0) raiseErrno();
}

void HVKWriteText(const QString& fileName, const QString& text, bool rewrite) {
  HVKWriteText(fileName, text.toUtf8(), rewrite);
}

void HVKWriteLine(const QString& fileName, const QString& text, bool rewrite) {
  try {
    const QByteArray line = text.toUtf8() + "\r\n";
    Fd fd(::open(encoded(fileName).constData(),
                 O_WRONLY | O_CREAT | O_CLOEXEC | (rewrite ? O_TRUNC : O_APPEND), 0666));
    if (!fd.valid()) raiseErrno();
    // One write per line: appending writers never cut into each other's lines.
    if (!writeAll(fd.get(), line.constData(), line.size())) raiseErrno();
    if (fd.close() != 0) raiseErrno();
  } catch (...) {
    throw Exception(QStringLiteral("[%1][FileName=%2] %3")
                        .arg(QStringLiteral("HVKWriteLine"), fileName, CurrentExceptionMessage()));
  }
}

void AppendLineWithHeader(const QString& fileName, const QString& header, const QString& line) {
  try {
    Fd fd(::open(encoded(fileName).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.valid()) raiseErrno();
    // The lock comes before the size is read. Otherwise two processes starting the same file could
    // both see it empty and both write the header. Closing the descriptor releases the lock.
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) raiseErrno();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) raiseErrno();
    QByteArray bytes;
    // Header and first line are joined and written together, under the same lock.
    if (st.st_size == 0) bytes = header.toUtf8() + "\r\n";
    bytes += line.toUtf8() + "\r\n";
    if (!writeAll(fd.get(), bytes.constData(), bytes.size())) raiseErrno();
    if (fd.close() != 0) raiseErrno();
  } catch (...) {
    throw Exception(QStringLiteral("[%1][FileName=%2] %3")
                        .arg(QStringLiteral("HVKWriteLine"), fileName, CurrentExceptionMessage()));
  }
}

QString LogLineText(const QDateTime& moment, const QString& message, const QString& tag) {
  static const QString version = HVKGetFileVersion(runningExecutable());
  const QString time = HVKDateTimeToStr(1, moment);
  // The kernel's thread number, the one system tools such as top show.
  const QString thread = QString::number(::gettid());
  const QString tagText = tag.isEmpty() ? QString() : QLatin1Char('[') + tag + QStringLiteral("] ");
  return QStringLiteral("%1 | %2 | %3 | %4%5")
      .arg(time, version.rightJustified(9), thread.rightJustified(10), tagText, message);
}

void HVKWriteLogLine(const QString& fileName, const QString& message, const QString& tag) {
  try {
    HVKWriteLine(fileName, LogLineText(Clock::Now(), message, tag), false);
  } catch (...) {
    // A log line that cannot be written is dropped.
  }
}

QString CsvLineText(const QStringList& fields, QChar separator) {
  QString line;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) line += separator;
    QString field = fields[i];
    // Every field is quoted and inner quotes are doubled, so a separator inside a field does not
    // split it: say "hi" is written as "say ""hi""".
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    line += QLatin1Char('"') + field + QLatin1Char('"');
  }
  return line;
}

void HVKWriteCsvLine(const QString& fileName, const QStringList& fields, QChar separator) {
  HVKWriteLine(fileName, CsvLineText(fields, separator), false);
}

void HVKPurgeDir(const QString& folder, const QString& mask, int days, bool recursive) {
  try {
    if (!isDirectory(folder)) return;
    const QDateTime limit = Clock::Now().addDays(-HVKEnsureRange(days, 0, 365));

    THVKFindFile find;
    find.Path = folder;
    find.Mask = mask;
    find.Recursive = recursive;
    find.Execute();
    for (const QString& file : find.Files) {
      // The entry's own date: a link is judged and deleted as a link.
      struct stat st;
      const bool dated = lstatPath(file, st);
      // An entry whose date cannot be read is deleted as well. A failed unlink is not reported,
      // and the file stays for a later purge.
      if (!dated || localTime(st.st_mtim) < limit) ::unlink(encoded(file).constData());
    }

    find.Mask = QStringLiteral("*");
    find.Attributes = FileAttr::Directory;
    find.Execute();
    // Runs backwards, so a folder listed after its parent is removed before it. rmdir takes empty
    // folders only, so one that still holds files stays.
    for (qsizetype i = find.Files.size() - 1; i >= 0; --i) {
      // Deleting files above has changed the modification times of their folders, so the creation
      // date is asked for.
      const QDateTime created = HVKGetCreationDate(find.Files[i]);
      if (!created.isValid() || created < limit) ::rmdir(encoded(find.Files[i]).constData());
    }
  } catch (...) {
    throw Exception(QStringLiteral("[%1] %2").arg(QStringLiteral("HVKPurgeDir"), CurrentExceptionMessage()));
  }
}

// --- Changing files -----------------------------------------------------------------------

void HVKSetFileAttributes(const QString& changes, const QString& fileName) {
  if (fileName.trimmed().isEmpty()) throw Exception(QStringLiteral("Filename is not defined"));
  const auto failure = [&fileName](int code) {
    return Exception(
        QStringLiteral("Unable to change attributs of file \"%1: error code=%2").arg(fileName).arg(code));
  };
  struct stat st;
  if (!statPath(fileName, st)) throw failure(errno);
  const QString upper = changes.toUpper();
  mode_t mode = st.st_mode & 07777;
  // Sets first, then clears. Hidden and system have no meaning for a Linux file.
  if (upper.contains(QStringLiteral("+R"))) mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  // Only the owner gets the write right back: 0666 becomes 0444 with "+R" and then 0644 with "-R".
  // When both are given, the file ends up writable.
  if (upper.contains(QStringLiteral("-R"))) mode |= S_IWUSR;
  // With nothing to change chmod is not called, so a file of another account does not fail for no
  // reason.
  if (mode != (st.st_mode & 07777) && ::chmod(encoded(fileName).constData(), mode) != 0)
    throw failure(errno);
}

void HVKDeleteFile(const QString& fileName) {
  if (fileName.trimmed().isEmpty()) throw Exception(QStringLiteral("Filename is not defined"));
  if (!HVKFileExists(fileName))
    throw Exception(QStringLiteral("Filename \"%1\" not found").arg(fileName));
  // Clearing read-only is a courtesy here (Linux deletes read-only files); a link's
  // target is never changed.
  if (!isLink(fileName)) {
    try {
      HVKSetFileAttributes(QStringLiteral("-R"), fileName);
    } catch (const Exception&) {
    }
  }
  // A successful unlink goes back to this condition, which ends the loop once neither file nor
  // link is there. Failures are repeated at once, and one on the fifth pass or later raises.
  for (int attempt = 1; HVKFileExists(fileName) || isLink(fileName); ++attempt) {
    if (::unlink(encoded(fileName).constData()) == 0) continue;
    if (attempt >= 5) raiseErrno();
  }
}

void HVKCopyFile(bool overwrite, const QString& source, const QString& target, bool durable) {
  if (source.trimmed().isEmpty()) throw Exception(QStringLiteral("Source file is not defined"));
  if (target.trimmed().isEmpty()) throw Exception(QStringLiteral("Target file is not defined"));
  if (!HVKFileExists(source))
    throw Exception(QStringLiteral("Source file \"%1\" does not exist").arg(source));
  const QString targetFolder = parentFolder(target);
  // The result is not read here; the folder test right after decides, and it also accepts a folder
  // that existed before.
  QDir().mkpath(targetFolder);
  if (!isDirectory(targetFolder))
    throw Exception(QStringLiteral("Target directory \"%1\" does not exist").arg(targetFolder));
  if (encoded(target).size() >= PathLimit)
    throw Exception(QStringLiteral("TargetFile length is limited to %1").arg(PathLimit));
  if (encoded(source).size() >= PathLimit)
    throw Exception(QStringLiteral("Sourcefile length is limited to %1").arg(PathLimit));
  if (HVKFileExists(target)) {
    // Returns without an error, so the caller is not told that nothing was copied.
    if (!overwrite) return;
    // Deleting the target first would lose a source that is the same file.
    struct stat from, to;
    if (statPath(source, from) && statPath(target, to) && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
      return;
    HVKDeleteFile(target);
  }
  const QString temporary = copyToTemporary(source, target, durable);
  // Fails if another program has taken the name since the check above; the temporary file is then
  // removed and the code of the rename is raised, not that of the unlink.
  if (const int code = renameNoReplace(temporary, target)) {
    ::unlink(encoded(temporary).constData());
    raiseErrno(code);
  }
}

bool HVKRemoveDir(const QString& folder, int attempts, int pauseMs) {
  int code = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // A folder that is already gone counts as removed.
    if (!isDirectory(folder)) return true;
    if (::rmdir(encoded(folder).constData()) == 0) return true;
    code = errno;
    // Only a folder that is still being emptied, or busy, can come free by waiting.
    if (code != ENOTEMPTY && code != EEXIST && code != EBUSY) break;
    // No pause follows the last try: 5 attempts with 3000 ms wait 12 seconds at most.
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  // The last look may change errno, so the code of the failed rmdir is put back afterwards;
  // HVKRemoveTree reads it for its message.
  const bool gone = !isDirectory(folder);
  errno = code;
  return gone;
}

void HVKRemoveTree(const QString& root, bool raiseErrors) {
  try {
    // Never a root: not "/", not "", nothing of three characters or fewer.
    if (root.size() <= 3 || QDir::cleanPath(root) == QStringLiteral("/")) return;
    const QString folder = withoutTrailingSlash(root);
    if (isLink(folder)) {
      // A link to a folder goes as a link; what it points to is not ours to delete.
      if (isDirectory(folder) && ::unlink(encoded(folder).constData()) != 0 && raiseErrors)
        raiseErrno();
      return;
    }
    if (!isDirectory(folder)) return;
    // Has to come before the listings, which could not see into folders without read rights.
    openUpTree(folder);

    THVKFindFile find;
    find.Path = folder;
    find.Mask = QStringLiteral("*");
    find.Recursive = true;
    find.Execute();
    for (const QString& file : find.Files) {
      // Changing attributes follows links and would alter a file outside the tree.
      if (!isLink(file)) {
        try {
          HVKSetFileAttributes(QStringLiteral("-R"), file);
        } catch (const Exception&) {
        }
      }
      if (::unlink(encoded(file).constData()) != 0 && raiseErrors) {
        const int code = errno;
        throw Exception(QStringLiteral("[%1] Unable to delete file \"%2\", %3 (Error code %4)")
                            .arg(QStringLiteral("DeleteFile"), file, errorText(code))
                            .arg(code));
      }
    }

    const auto removeFailure = [](const char* step, const QString& dir, int code) {
      return Exception(QStringLiteral("[%1] Unable to delete directory \"%2\", %3 (Error code %4)")
                           .arg(QLatin1String(step), dir, errorText(code))
                           .arg(code));
    };
    find.Attributes = FileAttr::Default | FileAttr::Directory;
    find.Execute();
    // Backwards again, so that subfolders listed after their parent go first and leave it empty.
    for (qsizetype i = find.Files.size() - 1; i >= 0; --i) {
      const QString& entry = find.Files[i];
      if (!isRealDirectory(entry)) continue;
      if (!HVKRemoveDir(entry, 5, 3000) && raiseErrors) throw removeFailure("RemoveDir", entry, errno);
    }
    if (!HVKRemoveDir(folder, 5, 3000) && raiseErrors) throw removeFailure("RemoveDirLast", folder, errno);
  } catch (...) {
    // Without raiseErrors the call ends quietly even if part of the tree is still there.
    if (raiseErrors)
      throw Exception(QStringLiteral("[%1] %2").arg(QStringLiteral("HVKRemoveTree"), CurrentExceptionMessage()));
  }
}

// --- Names --------------------------------------------------------------------------------

QString PlainFileName(const QString& text) {
  QString plain = text;
  for (QChar& c : plain) {
    const char16_t u = c.unicode();
    // One character is replaced by one, so the length stays: "a/b:c" becomes "a_b_c".
    if (u == u'/' || u == u'\\' || u == u':' || u < 0x20 || u == 0x7F) c = u'_';
  }
  return plain;
}

QString HVKRelativeToFullPath(const QString& relative, const QString& baseFolder) {
  try {
    // A path with its own drive or network share is taken as it stands.
    static const QRegularExpression withDrive(QStringLiteral("^([A-Za-z]:|\\\\\\\\)"));
    if (withDrive.match(relative).hasMatch()) return relative;

    // A relative base is completed from the program's current folder.
    const QString base = QDir::isAbsolutePath(baseFolder) ? baseFolder : QDir::current().absoluteFilePath(baseFolder);
    QStringList folders = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = relative;
    // Paths written on Windows use "\".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A leading slash means the path starts at the root, so the base is dropped.
    if (path.startsWith(QLatin1Char('/'))) folders.clear();
    // With base "/srv/app" the path "..\data\.\x.txt" takes off "app" and gives "/srv/data/x.txt".
    // This is done on the text alone: links are not resolved and nothing has to exist.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      if (part == QStringLiteral(".")) continue;
      if (part == QStringLiteral("..")) {
        // At the root ".." has nothing left to remove and is ignored.
        if (!folders.isEmpty()) folders.removeLast();
        continue;
      }
      folders.append(part);
    }
    return QLatin1Char('/') + folders.join(QLatin1Char('/'));
  } catch (...) {
    throw Exception(QStringLiteral("[%1] %2").arg(QStringLiteral("HVKRelativeToFullPath"), CurrentExceptionMessage()));
  }
}

QString HVKUniqueFileName(const QString& fileName) {
  if (!HVKFileExists(fileName)) return fileName;
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // The last dot belongs to a folder, as in "/a.b/scan", or there is none: the name then has no
  // extension and the number goes at the end.
  if (dot <= slash) dot = fileName.size();
  const QString stem = fileName.left(dot), extension = fileName.mid(dot);
  // "/in/scan.tif" becomes "/in/scan (2).tif", then "(3)" and so on. The name is not reserved, so
  // another program may take it before the caller uses it.
  for (int n = 2;; ++n) {
    const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
    if (!HVKFileExists(candidate)) return candidate;
  }
}

QString GetUniqueFileName(const QString& fileName) { return HVKUniqueFileName(fileName); }

QString HVKNextDirecotry(const QString& folder) {
  try {
    // The closing slash is taken off for the tests and put back at the end: "/out/job/" becomes
    // "/out/job_0002/".
    const bool slash = folder.size() > 1 && folder.endsWith(QLatin1Char('/'));
    const QString name = slash ? folder.chopped(1) : folder;
    if (!isDirectory(name)) return folder;
    for (int n = 2;; ++n) {
      const QString candidate = name + QStringLiteral("_%1").arg(n, 4, 10, QLatin1Char('0'));
      if (!isDirectory(candidate)) return slash ? candidate + QLatin1Char('/') : candidate;
    }
  } catch (...) {
    throw Exception(QStringLiteral("[HVKNextDirecotry] : ") + CurrentExceptionMessage());
  }
}

// --- Moves that never overwrite -----------------------------------------------------------

void RenameNoReplace(const QString& source, const QString& target) {
  if (const int code = renameNoReplace(source, target)) throw renameFailure(source, target, code);
}

void MoveFile(const QString& source, const QString& target) {
  // Every failure leaves errno at the failed step's code, for callers that report it.
  const auto fail = [](Exception failure, int code) {
    errno = code;
    throw failure;
  };
  const int code = renameNoReplace(source, target);
  if (code == 0) return;
  // Only a file that lies on another file system goes on to the copy; a folder there, or any other
  // code, fails here.
  if (code != EXDEV || !HVKFileExists(source)) fail(renameFailure(source, target, code), code);
  QString temporary;
  try {
    // durable keeps its default of true, so the data is on disk before the source is deleted
    // below.
    temporary = copyToTemporary(source, target);
  } catch (...) {
    // Read first in the handler, before building the message can change it.
    const int copyCode = errno;
    fail(Exception(QStringLiteral("Unable to copy \"%1\" to \"%2\": %3")
                       .arg(source, target, CurrentExceptionMessage())),
         copyCode);
  }
  if (const int placed = renameNoReplace(temporary, target)) {
    ::unlink(encoded(temporary).constData());
    fail(renameFailure(source, target, placed), placed);
  }
  // The source goes last. If that fails both files exist, and the message says so.
  if (::unlink(encoded(source).constData()) != 0) {
    const int unlinkCode = errno;
    fail(Exception(QStringLiteral("\"%1\" was copied to \"%2\" but could not be deleted: %3")
                       .arg(source, target, errorText(unlinkCode))),
         unlinkCode);
  }
}

// The hook gets the number of bytes copied so far and returns the errno to fail with, or 0 to go
// on. An empty function switches it off.
void SetCopyFaultForTests(std::function<int(qint64 written)> fault) {
  std::lock_guard lock(copyFaultLock);
  copyFault = std::move(fault);
}
