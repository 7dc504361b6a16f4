#pragma once
// Capture devices that play a script, for the tests of the layers above: named devices with
// formats, frame sizes and intervals, standards and inputs; raw frames in the device's own
// format (padded to the format's image size, as a mapped buffer is), queued one by one or
// repeated as fast as they are taken; and failures (open refused, format refused, device
// gone). Frames go through the real libv4lconvert (FrameConverter::Standalone).
#include "platform/imaging/TIEBitmap.h"
#include "platform/webcam/CaptureDevice.h"

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The script of one device, shared by the test and the device objects made from it.
class ScriptedCamera {
public:
  explicit ScriptedCamera(QString name = QStringLiteral("Scripted Camera"));

  // Set before use (not guarded).
  QString Name;
  std::vector<CaptureFormatDescription> Formats;
  uint64_t Standards = 0;  // V4L2 standard ids
  QStringList Inputs{QStringLiteral("Camera 1")};
  bool RefuseOpen = false;
  bool RefuseFormat = false;

  // The format in force; a new script starts with the first size of the first format.
  CaptureFormat Current() const;
  void SetCurrent(const CaptureFormat& format);

  // Appends a format with discrete sizes, each with the given frame rates (frames a second).
  void AddFormat(uint32_t pixelFormat, std::vector<std::pair<uint32_t, uint32_t>> sizes,
                 std::vector<uint32_t> rates = {30}, bool compressed = false);
  // The format V4L2 would report for that pixel format and size.
  static CaptureFormat MakeFormat(uint32_t pixelFormat, uint32_t width, uint32_t height);

  // A frame delivered once (after the earlier ones); its bytes are the frame's bytes used.
  void PushFrame(const QByteArray& bytes);
  // A frame delivered again and again, without waiting, whenever the queue is empty
  // (an empty array ends it).
  void SetRepeatFrame(const QByteArray& bytes);
  // The device goes away: waits report it, buffers cannot be queued again.
  void Unplug();

  // What the devices did.
  int OpenCount() const;
  std::vector<CaptureFormat> FormatsSet() const;
  bool Streaming() const;
  int FramesDelivered() const;
  int FramesQueued() const;
  // Waits until at least count frames were delivered in all (false on timeout).
  bool WaitDelivered(int count, std::chrono::milliseconds timeout) const;
  // Waits until count waits for a frame have begun in all: once a frame was delivered, the
  // next wait begins only after the reader has done with it.
  bool WaitForWaits(int count, std::chrono::milliseconds timeout) const;
  int WaitCount() const;

private:
  friend class ScriptedCaptureDevice;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  CaptureFormat current_;
  bool currentSet_ = false;
  std::deque<QByteArray> queue_;
  QByteArray repeat_;
  bool gone_ = false;
  int opens_ = 0;
  int streaming_ = 0;
  int delivered_ = 0;
  int waits_ = 0;
  std::vector<CaptureFormat> formatsSet_;
};

class ScriptedCaptureDevice : public CaptureDevice {
public:
  ScriptedCaptureDevice(CaptureDeviceInfo info, std::shared_ptr<ScriptedCamera> camera);
  ~ScriptedCaptureDevice() override;

  const CaptureDeviceInfo& Info() const override { return info_; }
  void Open() override;
  bool IsOpen() const override { return open_; }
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
  void requireOpen() const;
  CaptureDeviceInfo info_;
  std::shared_ptr<ScriptedCamera> camera_;
  bool open_ = false;
  bool streaming_ = false;
  std::vector<uint8_t> buffer_;  // lent by the last wait
  size_t dirty_ = 0;             // bytes of it that may be non-zero
  uint32_t sequence_ = 0;
};

class ScriptedCaptureProvider : public CaptureDeviceProvider {
public:
  std::shared_ptr<ScriptedCamera> AddCamera(const QString& name);
  void AddCamera(std::shared_ptr<ScriptedCamera> camera);
  std::vector<CaptureDeviceInfo> ListDevices(QStringList* refusals = nullptr) override;
  std::unique_ptr<CaptureDevice> CreateDevice(const CaptureDeviceInfo& info) override;
  int ListCount() const;
  // Devices made for a camera so far.
  int DevicesCreated(const std::shared_ptr<ScriptedCamera>& camera) const;

private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<ScriptedCamera>> cameras_;
  std::vector<int> created_;
  int lists_ = 0;
};

// Raw frames made from a 24-bit picture (B,G,R rows): YUYV with full-range BT.601 (the
// inverse of libv4lconvert's conversion; the width must be even) and MJPEG by libjpeg-turbo.
QByteArray MakeYuyvFrame(const TIEBitmap& picture);
QByteArray MakeMjpegFrame(const TIEBitmap& picture, int quality = 90);
// libjpeg-turbo's own decoding of a JPEG frame to B,G,R (an empty bitmap when it fails).
TIEBitmap DecodeMjpegFrame(const QByteArray& jpeg);
// A smooth picture with a marked top-left corner (a pure red square of a tenth of the
// smaller side) that tells every turn and mirror apart.
TIEBitmap MakeMarkedPicture(int width, int height);
