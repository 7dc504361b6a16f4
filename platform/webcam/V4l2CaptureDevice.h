#pragma once
// Capture devices of V4L2: every video node of a folder ("/dev") that opens and whose
// device capabilities include video capture, named by its card text, in number order.
// A device is opened with open() and v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION), so
// libv4l2's device plugins apply while the formats stay the camera's own, and used
// through v4l2_ioctl / v4l2_mmap / v4l2_munmap / v4l2_close with four memory-mapped buffers.
// Every system call goes through a V4l2SystemCalls table, so a test can play a device at the
// ioctl level.
#include "platform/webcam/CaptureDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/types.h>
#include <vector>

struct V4l2SystemCalls {
  std::function<int(const char* path, int flags)> Open;
  std::function<int(int fd, int v4l2Flags)> FdOpen;
  std::function<int(int fd, unsigned long request, void* arg)> Ioctl;
  std::function<void*(void* start, size_t length, int prot, int flags, int fd, int64_t offset)> Mmap;
  std::function<int(void* start, size_t length)> Munmap;
  std::function<int(int fd)> Close;
  std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> Poll;
  // The converter of an open device (FrameConverter::ForDevice).
  std::function<std::unique_ptr<FrameConverter>(int fd)> MakeConverter;

  // The real calls: open, libv4l2 and poll.
  static V4l2SystemCalls System();
};

class V4l2CaptureDeviceProvider : public CaptureDeviceProvider {
public:
  explicit V4l2CaptureDeviceProvider(QString folder = QStringLiteral("/dev"),
                                     V4l2SystemCalls calls = V4l2SystemCalls::System());
  std::vector<CaptureDeviceInfo> ListDevices(QStringList* refusals = nullptr) override;
  std::unique_ptr<CaptureDevice> CreateDevice(const CaptureDeviceInfo& info) override;

private:
  QString folder_;
  std::shared_ptr<const V4l2SystemCalls> calls_;
};

class V4l2CaptureDevice : public CaptureDevice {
public:
  static constexpr uint32_t kBufferCount = 4;

  V4l2CaptureDevice(CaptureDeviceInfo info, std::shared_ptr<const V4l2SystemCalls> calls);
  ~V4l2CaptureDevice() override;

  const CaptureDeviceInfo& Info() const override { return info_; }
  void Open() override;
  bool IsOpen() const override { return fd_ >= 0; }
  CaptureCapabilities Capabilities() override;
  std::vector<CaptureFormatDescription> Formats() override;
  uint64_t Standards() override;
  QStringList Inputs() override;
  CaptureFormat GetFormat() override;
  CaptureFormat SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) override;
  void StartStreaming() override;
  void StopStreaming() override;
  void ReleaseBuffers() override;
  CaptureWait WaitFrame(std::chrono::milliseconds timeout, CaptureRawFrame& frame) override;
  bool ReleaseFrame(const CaptureRawFrame& frame) override;
  std::unique_ptr<FrameConverter> CreateConverter() override;
  void Close() override;

private:
  struct Buffer {
    void* Start = nullptr;
    size_t Length = 0;
  };
  int ioctl(unsigned long request, void* arg);  // retried on EINTR; -1 with errno set
  void requireOpen(const char* what) const;
  [[noreturn]] void fail(const QString& what, int error) const;
  void allocateBuffers();
  void unmapBuffers();

  CaptureDeviceInfo info_;
  std::shared_ptr<const V4l2SystemCalls> calls_;
  int fd_ = -1;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  bool gone_ = false;
};
