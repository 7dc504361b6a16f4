/*
 * Implements the two streams behind one interface, a QFile and a growable byte array. Both report
 * trouble through the count they return rather than by raising, so callers compare it with what
 * they asked for. Only opening a file throws.
 */
#include "platform/imaging/ByteStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

QByteArray ByteStream::ReadBytes(int64_t count) {
  QByteArray bytes;
  if (count <= 0) return bytes;
  // A position beyond the end would make the difference negative, hence the floor of 0.
  const int64_t left = std::max<int64_t>(0, Size() - Position());
  bytes.resize(std::min(count, left));
  const int64_t done = Read(bytes.data(), bytes.size());
  bytes.resize(std::max<int64_t>(0, done));
  return bytes;
}

FileByteStream::FileByteStream(const QString& fileName, Mode mode) : file_(fileName) {
  QIODevice::OpenMode flags = QIODevice::ReadOnly;
  // Create empties an existing file, while ReadWrite keeps its content.
  if (mode == Mode::Create) flags = QIODevice::ReadWrite | QIODevice::Truncate;
  if (mode == Mode::ReadWrite) flags = QIODevice::ReadWrite;
  if (!file_.open(flags))
    throw std::runtime_error(
        QStringLiteral("Cannot open \"%1\": %2").arg(fileName, file_.errorString()).toStdString());
}

FileByteStream::~FileByteStream() = default;

int64_t FileByteStream::Position() const { return file_.pos(); }
int64_t FileByteStream::Size() const { return file_.size(); }
bool FileByteStream::Seek(int64_t position) { return position >= 0 && file_.seek(position); }

int64_t FileByteStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const qint64 done = file_.read(static_cast<char*>(buffer), count);
  // QFile signals an error with -1; it becomes 0 so that callers only have to look for a short
  // count.
  return done < 0 ? 0 : done;
}

int64_t FileByteStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const qint64 done = file_.write(static_cast<const char*>(buffer), count);
  return done < 0 ? 0 : done;
}

bool FileByteStream::Flush() { return file_.flush(); }

bool MemoryByteStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

int64_t MemoryByteStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= data_.size()) return 0;
  const int64_t done = std::min<int64_t>(count, data_.size() - position_);
  std::memcpy(buffer, data_.constData() + position_, size_t(done));
  position_ += done;
  return done;
}

int64_t MemoryByteStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > data_.size()) {
    // At least doubling the capacity keeps many small writes from reallocating each time.
    if (data_.capacity() < end) data_.reserve(std::max<int64_t>(end, data_.capacity() * 2));
    const int64_t old = data_.size();
    data_.resize(end);
    // resize leaves the new bytes unset. With 4 bytes held and a 2-byte write at position 10,
    // bytes 4 to 9 are zeroed here and the copy fills 10 and 11.
    if (position_ > old) std::memset(data_.data() + old, 0, size_t(position_ - old));
  }
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ = end;
  return count;
}

QByteArray MemoryByteStream::TakeData() {
  QByteArray out = std::move(data_);
  data_ = QByteArray();
  position_ = 0;
  return out;
}

void MemoryByteStream::SetData(QByteArray data) {
  data_ = std::move(data);
  position_ = 0;
}
