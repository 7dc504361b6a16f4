#pragma once
// Video capture devices in the terms of V4L2: a provider lists the devices (name and path);
// a device opens, reports its capabilities, its formats with their frame sizes and
// intervals, its video standards and inputs, sets a format, streams, hands out raw frames
// one at a time and closes. V4l2CaptureDevice is the real one; tests use the scripted one.
// Failures raise Exception with a plain text (the layers above add their prefixes).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class FrameConverter;

// A four-character pixel format code as V4L2 writes it ("YUYV" = v4l2_fourcc('Y','U','Y','V')).
constexpr uint32_t CaptureFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}
// The four characters of a code ("YUYV"), for messages.
QString FourCCText(uint32_t code);

// A frame interval as V4L2 gives it: seconds = Numerator / Denominator.
struct CaptureFraction {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;
};

// One frame size of a pixel format. A discrete size has Min = Max and steps 0; a stepwise or
// continuous range (continuous: steps 1) gives its limits and steps. Intervals are those of
// the size (of the largest size of a range); a range of intervals is given by its shortest
// and longest interval.
struct CaptureFrameSize {
  enum Kind { Discrete, Stepwise, Continuous };
  Kind Type = Discrete;
  uint32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  uint32_t StepWidth = 0, StepHeight = 0;
  std::vector<CaptureFraction> Intervals;
};

struct CaptureFormatDescription {
  uint32_t PixelFormat = 0;
  QString Description;
  bool Compressed = false;
  std::vector<CaptureFrameSize> Sizes;
};

// The stream format in force (VIDIOC_G_FMT / VIDIOC_S_FMT of a capture stream).
struct CaptureFormat {
  uint32_t PixelFormat = 0;
  uint32_t Width = 0, Height = 0;
  uint32_t BytesPerLine = 0;
  uint32_t SizeImage = 0;
  uint32_t Field = 0;
  uint32_t ColorSpace = 0;
};

struct CaptureCapabilities {
  QString Driver, Card, BusInfo;
  uint32_t Capabilities = 0;        // of the whole physical device
  uint32_t DeviceCapabilities = 0;  // of this node
};

struct CaptureDeviceInfo {
  QString Name;  // the card text
  QString Path;
};

// One dequeued buffer: Length bytes readable at Data, the first BytesUsed of them the frame.
struct CaptureRawFrame {
  uint32_t Index = 0;
  const uint8_t* Data = nullptr;
  size_t Length = 0;
  size_t BytesUsed = 0;
  bool Damaged = false;  // the driver flagged the buffer as holding an error
  uint32_t Sequence = 0;
};

enum class CaptureWait { Frame, Timeout, Gone };

class CaptureDevice {
public:
  virtual ~CaptureDevice() = default;

  virtual const CaptureDeviceInfo& Info() const = 0;
  // Opens the device; raises when it cannot be opened or is no capture device.
  virtual void Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual CaptureCapabilities Capabilities() = 0;
  virtual std::vector<CaptureFormatDescription> Formats() = 0;
  // The V4L2 standard ids the device offers, or-ed together (0 for webcams).
  virtual uint64_t Standards() = 0;
  virtual QStringList Inputs() = 0;
  virtual CaptureFormat GetFormat() = 0;
  // Asks for a format and returns the one the driver took (it may differ).
  virtual CaptureFormat SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) = 0;
  // Allocates the buffers when there are none, queues them all and starts the stream.
  virtual void StartStreaming() = 0;
  // Stops the stream; the buffers stay allocated.
  virtual void StopStreaming() = 0;
  // Stops the stream and releases the buffers.
  virtual void ReleaseBuffers() = 0;
  // Waits up to timeout for a filled buffer. Frame: frame holds it until ReleaseFrame.
  // Gone: the device was unplugged. Raises on other failures.
  virtual CaptureWait WaitFrame(std::chrono::milliseconds timeout, CaptureRawFrame& frame) = 0;
  // Gives the buffer back to the driver; false when the device is gone.
  virtual bool ReleaseFrame(const CaptureRawFrame& frame) = 0;
  // A converter of this device's raw frames to B,G,R rows.
  virtual std::unique_ptr<FrameConverter> CreateConverter() = 0;
  virtual void Close() = 0;
};

class CaptureDeviceProvider {
public:
  virtual ~CaptureDeviceProvider() = default;
  // The capture devices in order; refusals receives one line per node left out (cannot be
  // opened, or no video capture).
  virtual std::vector<CaptureDeviceInfo> ListDevices(QStringList* refusals = nullptr) = 0;
  // A device object for a listed device, not yet open.
  virtual std::unique_ptr<CaptureDevice> CreateDevice(const CaptureDeviceInfo& info) = 0;
};
