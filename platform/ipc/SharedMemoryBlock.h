#pragma once
// A named block of POSIX shared memory ("/" + name under /dev/shm), mapped whole and
// read-write.
//
// A block outlives every process that maps it until its name is unlinked, so opening
// never creates: Attach meets a block someone else made, CreateNew makes a block that did
// not exist (O_EXCL: of two processes asking for one name, one gets EEXIST). Closing
// unmaps and closes; only Unlink removes the name.
#include <QString>
#include <cstddef>

class SharedMemoryBlock {
public:
  enum class Status {
    Ok,
    Absent,    // Attach: no block of that name
    Exists,    // CreateNew: the name is taken
    BadName,   // empty, holding "/", or longer than MaxNameBytes
    TooSmall,  // Attach: the block is smaller than asked (mapping past its end would fault)
    OpenFailed,
    MapFailed,
  };
  static constexpr std::size_t MaxNameBytes = 250;

  SharedMemoryBlock() = default;
  SharedMemoryBlock(SharedMemoryBlock&& other) noexcept;
  SharedMemoryBlock& operator=(SharedMemoryBlock&& other) noexcept;
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;
  // Unmaps and closes, errors ignored; never unlinks.
  ~SharedMemoryBlock();

  // Opens an existing block read-write and maps its first `size` bytes.
  Status Attach(const QString& name, std::size_t size);
  // Makes a new block of `size` bytes (mode 0600, zero-filled) and maps it.
  Status CreateNew(const QString& name, std::size_t size);

  // Each gives false when the system refused (the mapping or descriptor is gone anyway).
  bool Unmap();
  bool CloseHandle();

  bool Mapped() const { return data_ != nullptr; }
  unsigned char* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // The system's text for the last failure.
  const QString& ErrorText() const { return error_; }

  static bool ValidName(const QString& name);
  // Removes the name; false when it was not there (or could not be removed).
  static bool Unlink(const QString& name);
  static bool Exists(const QString& name);

private:
  Status map(int fd, std::size_t size);

  int fd_ = -1;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  QString error_;
};
