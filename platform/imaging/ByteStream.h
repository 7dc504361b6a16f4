#pragma once
// A seekable stream of bytes: the image codecs read and write through it. Read and Write
// return the byte count actually done; a short count is how a full disk or the end of
// the data shows. Two forms: over a file (QFile) and over memory (QByteArray).
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

class ByteStream {
public:
  virtual ~ByteStream() = default;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // Moves to an absolute position (0 .. any; writing past the end grows the stream).
  // Returns false when the position cannot be reached.
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;

  // Helpers over the calls above.
  bool ReadExact(void* buffer, int64_t count) { return Read(buffer, count) == count; }
  bool WriteExact(const void* buffer, int64_t count) { return Write(buffer, count) == count; }
  bool WriteBytes(const QByteArray& bytes) { return WriteExact(bytes.constData(), bytes.size()); }
  // Up to count bytes from the current position.
  QByteArray ReadBytes(int64_t count);
};

// A file opened by name, or a QFile the caller opened.
class FileByteStream : public ByteStream {
public:
  enum class Mode { Read, Create, ReadWrite };
  // Opens the file; raises std::runtime_error with the file's error text when it cannot.
  FileByteStream(const QString& fileName, Mode mode);
  ~FileByteStream() override;
  FileByteStream(const FileByteStream&) = delete;
  FileByteStream& operator=(const FileByteStream&) = delete;

  int64_t Position() const override;
  int64_t Size() const override;
  bool Seek(int64_t position) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Writes buffered data to disk; false when that fails.
  bool Flush();
  QString ErrorString() const { return file_.errorString(); }
  QString FileName() const { return file_.fileName(); }
  void Close() { file_.close(); }

private:
  QFile file_;
};

// Bytes in memory; writing past the end grows them, seeking past the end and writing
// fills the gap with zeros.
class MemoryByteStream : public ByteStream {
public:
  MemoryByteStream() = default;
  explicit MemoryByteStream(QByteArray data) : data_(std::move(data)) {}

  int64_t Position() const override { return position_; }
  int64_t Size() const override { return data_.size(); }
  bool Seek(int64_t position) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;

  const QByteArray& Data() const { return data_; }
  QByteArray TakeData();
  void SetData(QByteArray data);
  // Keeps room for size bytes without changing the size (fewer reallocations).
  void Reserve(int64_t size) { data_.reserve(size); }

private:
  QByteArray data_;
  int64_t position_ = 0;
};
