#pragma once
// Webcam capture: lists the video capture devices, reads their capture formats, picks a
// format by size, connects one, runs it, announces each new frame to a receiver and copies
// the current frame into a 24-bit bitmap on request.
//
// The devices are V4L2 capture devices (platform/webcam): there is no COM and no filter
// graph. "Connected" means the device is open with its converter; "running" means it
// streams and a capture thread waits for frames, converts each to B,G,R with libv4lconvert,
// keeps it as the current frame and announces it. The grabber switch decides whether frames
// are kept; the renderer, render pin and clock switches are kept and change nothing.
// Frame notifications are queued calls to the receiver's thread, at most one pending; each
// carries its connection's generation and is dropped once the object is gone or the
// connection has changed, so none outlives a connection.
// All operations but the notification belong to one thread (the window's).
#include "platform/imaging/TIEBitmap.h"
#include "platform/webcam/CaptureDevice.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class FrameConverter;
class TIEDirectShow;

// The format names of the capture formats, in the order of their subtype numbers.
inline constexpr int IEVideoFormatNameCount = 36;
extern const char* const IEVideoFormatNames[IEVideoFormatNameCount];
// The analog video standards: bit and name, in bit order.
struct TIEAnalogStandard {
  uint32_t Bit;
  const char* Name;
};
inline constexpr int IEAnalogStandardCount = 19;
extern const TIEAnalogStandard IEAnalogStandards[IEAnalogStandardCount];

// The format name of a V4L2 pixel format ("YUY2" for YUYV, "MJPG" for MJPG and JPEG ...;
// empty for one without a name).
QString IEVideoFormatName(uint32_t pixelFormat);
// A name as SetVideoInput takes it: itself when it is one of the names, else "CLPL".
QString IEVideoFormatSubtype(const QString& name);
// Bits a pixel for the bit rate of a format.
int IEVideoFormatBits(uint32_t pixelFormat, bool compressed);
// V4L2 standard ids as analog standard bits, and those as their names separated by spaces.
uint32_t IEAnalogStandardsFromV4l2(uint64_t v4l2Standards);
QString IEVideoStandardText(uint32_t analogStandards);

// One capture format of the device: a pixel format at one frame size (or size range).
class TIEVideoFormat {
public:
  QString Format;         // format name, empty when the pixel format has none
  int64_t BitRate = 0;    // bits a second at the highest frame rate of the size
  QString VideoStandard;  // analog standards, separated by spaces; empty for webcams
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int WidthStep = 0, HeightStep = 0;
  uint32_t PixelFormat = 0;  // the V4L2 code, applied when the format is chosen
};

enum TIERenderPinCategory : int { rpCapture = 0, rpPreview = 1 };
enum TIEReferenceClock : int { rcNone = 0, rcSystem, rcVideoInput, rcVideoOutput, rcAudioInput, rcAudioOutput };

// (message, 0, the capture object): runs on the receiver's thread.
using TIEFrameNotifyCallback = std::function<void(int message, intptr_t wParam, TIEDirectShow* lParam)>;

// The hand-over of frames from the capture thread: it keeps the last frame under a lock and
// queues the notification of a new one. One per connection.
class TIESampleGrabberCB {
public:
  struct Link;  // the notification target, shared with the queued calls
  TIESampleGrabberCB(std::shared_ptr<Link> link, uint64_t generation);

  // Capture thread: the converted frame (width x 3 bytes a row) becomes the current one;
  // frame receives the previous buffer for reuse.
  void BufferCB(std::vector<uint8_t>& frame, int width, int height);
  // Capture thread: announces the new frame unless an announcement is still pending.
  void Notify();
  // Copies the current frame into the bitmap as 24-bit; false (bitmap unchanged) before the
  // first frame.
  bool CopyCurrent(TIEBitmap& bitmap) const;
  bool HasFrame() const;

private:
  std::shared_ptr<Link> link_;
  uint64_t generation_;
  mutable std::mutex lock_;
  std::vector<uint8_t> current_;
  int width_ = 0, height_ = 0;
};

class TIEDirectShow {
public:
  // The devices of provider (the V4L2 devices of /dev when none is given).
  explicit TIEDirectShow(std::shared_ptr<CaptureDeviceProvider> provider = nullptr);
  ~TIEDirectShow();
  TIEDirectShow(const TIEDirectShow&) = delete;
  TIEDirectShow& operator=(const TIEDirectShow&) = delete;

  // There is no COM to initialise.
  const bool OleInitialised = false;
  // Switches.
  bool SampleGrabber = false;
  bool VideoMixingRenderer = false;
  TIERenderPinCategory RenderPinCategory = rpCapture;
  TIEReferenceClock ReferenceClock = rcNone;
  double ClockErrorTolerance = -1;

  // The names of the capture devices, listed on the first call only.
  QStringList GetVideoInputs();
  // index < 0 forgets the device. Else selects the instance-th device named as line index
  // of GetVideoInputs and, when width and height are both non-zero, chooses its format of
  // that minimum size (of that name when one is given) with the highest bit rate, set at the
  // next Connect; without one the device keeps its format. Raises for an unknown device.
  void SetVideoInput(int index, int instance = 0, const QString& format = QString(), int width = 0,
                     int height = 0);
  // Opens the selected device (closing a previous connection), sets the chosen format, reads
  // the formats, standards and inputs, and enables frame notifications. Stopped after it.
  void Connect();
  // Stops the capture thread and the stream, then releases the buffers and the device.
  void Disconnect();
  bool IsConnected() const { return device_ != nullptr; }
  void Run();
  void Pause();
  // 0 stopped (or not connected), 1 paused, 2 running.
  int GetState() const { return state_.load(); }

  int GetVideoFormatCount() const { return int(formats_.size()); }
  // Raises for an index out of range.
  const TIEVideoFormat& GetVideoFormat(int index) const;
  // The stream format in force; 0, 0 and "" when not connected.
  void GetCurrentVideoFormat(int& width, int& height, QString& format) const;
  // The input names of the connected device.
  const QStringList& CrossbarInputs() const { return crossbarInputs_; }

  // Frames are announced to receiver's thread through callback; applied at once.
  void SetNotifyWindow(QObject* receiver, TIEFrameNotifyCallback callback, int message, intptr_t param = 0);
  // Copies the current frame into the bitmap, 24-bit at the frame's size, upright. False
  // and the bitmap unchanged before the first frame, without the grabber or a connection.
  bool GrabFrame(TIEBitmap& bitmap, bool keepSize = false);

private:
  void stopCapture();
  void captureLoop();
  std::vector<TIEVideoFormat> readFormats(CaptureDevice& device) const;

  std::shared_ptr<CaptureDeviceProvider> provider_;
  bool listed_ = false;
  std::vector<CaptureDeviceInfo> devices_;
  std::optional<CaptureDeviceInfo> selected_;
  struct Choice {
    uint32_t PixelFormat;
    uint32_t Width, Height;
  };
  std::optional<Choice> chosen_;

  std::shared_ptr<TIESampleGrabberCB::Link> link_;
  uint64_t generation_ = 0;

  // The connection.
  std::unique_ptr<CaptureDevice> device_;
  std::optional<CaptureDeviceInfo> connectedInfo_;
  std::unique_ptr<FrameConverter> converter_;
  std::unique_ptr<TIESampleGrabberCB> grabber_;
  CaptureFormat format_;
  std::vector<TIEVideoFormat> formats_;
  QStringList crossbarInputs_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};
};
