/*
 * Opens or makes a named shared memory object and maps it into the process. Attach and CreateNew
 * first drop whatever the block held, then get a descriptor and pass it to map, which takes it
 * over: on success descriptor, address and size are stored together, on failure the descriptor is
 * closed. Unmap and CloseHandle undo the two halves separately, and a second call of either does
 * nothing.
 */
#include "platform/ipc/SharedMemoryBlock.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QByteArray objectName(const QString& name) { return "/" + name.toUtf8(); }
}  // namespace

SharedMemoryBlock::SharedMemoryBlock(SharedMemoryBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      error_(std::move(other.error_)) {}

SharedMemoryBlock& SharedMemoryBlock::operator=(SharedMemoryBlock&& other) noexcept {
  if (this != &other) {
    Unmap();
    CloseHandle();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    error_ = std::move(other.error_);
  }
  return *this;
}

SharedMemoryBlock::~SharedMemoryBlock() {
  Unmap();
  CloseHandle();
}

bool SharedMemoryBlock::ValidName(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  // The limit counts UTF-8 bytes, not characters, so 125 letters of two bytes each just fit. A
  // zero byte would cut the name short in the C call.
  return !bytes.isEmpty() && static_cast<std::size_t>(bytes.size()) <= MaxNameBytes &&
         !bytes.contains('/') && !bytes.contains('\0');
}

SharedMemoryBlock::Status SharedMemoryBlock::Attach(const QString& name, std::size_t size) {
  Unmap();
  CloseHandle();
  if (!ValidName(name) || size == 0) return Status::BadName;
  const int fd = ::shm_open(objectName(name).constData(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    // Saved first, because building the text may change errno before the comparison.
    const int code = errno;
    error_ = errnoText(code);
    return code == ENOENT ? Status::Absent : Status::OpenFailed;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    error_ = errnoText(errno);
    ::close(fd);
    return Status::OpenFailed;
  }
  // A larger block will do, as only its first bytes get mapped: 4096 bytes serve a request for
  // 1000 but not one for 5000.
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size) {
    error_ = QStringLiteral("The block holds %1 bytes, not %2").arg(st.st_size).arg(size);
    ::close(fd);
    return Status::TooSmall;
  }
  return map(fd, size);
}

SharedMemoryBlock::Status SharedMemoryBlock::CreateNew(const QString& name, std::size_t size) {
  Unmap();
  CloseHandle();
  if (!ValidName(name) || size == 0) return Status::BadName;
  const QByteArray object = objectName(name);
  const int fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    error_ = errnoText(code);
    return code == EEXIST ? Status::Exists : Status::OpenFailed;
  }
  // The new object has length 0 until this call, so an Attach from another process in between gets
  // TooSmall.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error_ = errnoText(errno);
    ::close(fd);
    ::shm_unlink(object.constData());  // ours, and useless without its size
    return Status::OpenFailed;
  }
  const Status status = map(fd, size);
  // map has already closed the descriptor; only the name is left to remove.
  if (status != Status::Ok) ::shm_unlink(object.constData());
  return status;
}

SharedMemoryBlock::Status SharedMemoryBlock::map(int fd, std::size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    error_ = errnoText(errno);
    ::close(fd);
    return Status::MapFailed;
  }
  fd_ = fd;
  data_ = static_cast<unsigned char*>(view);
  size_ = size;
  return Status::Ok;
}

bool SharedMemoryBlock::Unmap() {
  if (!data_) return true;
  const bool ok = ::munmap(data_, size_) == 0;
  if (!ok) error_ = errnoText(errno);
  // Cleared even after a failure, so the destructor does not try the same range again.
  data_ = nullptr;
  size_ = 0;
  return ok;
}

bool SharedMemoryBlock::CloseHandle() {
  if (fd_ < 0) return true;
  // A mapping stays usable after its descriptor is closed.
  const bool ok = ::close(fd_) == 0;
  if (!ok) error_ = errnoText(errno);
  fd_ = -1;
  return ok;
}

bool SharedMemoryBlock::Unlink(const QString& name) {
  return ValidName(name) && ::shm_unlink(objectName(name).constData()) == 0;
}

bool SharedMemoryBlock::Exists(const QString& name) {
  if (!ValidName(name)) return false;
  const int fd = ::shm_open(objectName(name).constData(), O_RDONLY | O_CLOEXEC, 0);
  // Any error but ENOENT counts as present, for instance a block whose permissions keep us out.
  if (fd < 0) return errno != ENOENT;
  ::close(fd);
  return true;
}
