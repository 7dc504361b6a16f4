/*
 * Captures video frames on a thread of its own and announces them to a receiver in another thread.
 * SetVideoInput selects, Connect opens the device, and Run starts captureLoop, which converts a
 * frame, stores it in the grabber and calls Notify; the queued Deliver then runs the callback, and
 * GrabFrame copies out the latest frame. The announcement state sits in a shared Link under its
 * lock, and a generation number, raised by Connect and Disconnect, makes stale announcements drop
 * out. The capture thread uses the device, converter and grabber without a lock, so Disconnect
 * joins it before releasing them.
 */
#include "acquisition/IEDirectShow.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "platform/webcam/FrameConverter.h"
#include "platform/webcam/V4l2CaptureDevice.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <linux/videodev2.h>

namespace {

// The capture thread's wait: short, so that a stop is prompt.
constexpr std::chrono::milliseconds kWaitSlice(40);

const char* const kPrefix = "[TIEDirectShow] : ";

}  // namespace

const char* const IEVideoFormatNames[IEVideoFormatNameCount] = {
    "CLPL", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "YV12", "CLJR",
    "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "DVCS", "DVSD", "MDVF", "RGB1",
    "RGB4", "RGB8", "RGB565", "RGB555", "RGB24", "RGB32", "ARGB1555", "ARGB4444", "ARGB32", "AYUV", "AI44", "IA44"};

const TIEAnalogStandard IEAnalogStandards[IEAnalogStandardCount] = {
    {0x1, "NTSC_M"},        {0x2, "NTSC_M_J"},      {0x4, "NTSC_433"},     {0x10, "PAL_B"},
    {0x20, "PAL_D"},        {0x80, "PAL_H"},        {0x100, "PAL_I"},      {0x200, "PAL_M"},
    {0x400, "PAL_N"},       {0x800, "PAL_60"},      {0x1000, "SECAM_B"},   {0x2000, "SECAM_D"},
    {0x4000, "SECAM_G"},    {0x8000, "SECAM_H"},    {0x10000, "SECAM_K"},  {0x20000, "SECAM_K1"},
    {0x40000, "SECAM_L"},   {0x80000, "SECAM_L1"},  {0x100000, "PAL_N_COMBO"}};

// Several V4L2 codes share one name, such as BGR24 and RGB24, so the name alone cannot select a
// format; the numeric code is kept beside it. An unlisted code gives an empty name.
QString IEVideoFormatName(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV: return QStringLiteral("YUY2");  // the same byte layout
    case V4L2_PIX_FMT_UYVY: return QStringLiteral("UYVY");
    case V4L2_PIX_FMT_YVYU: return QStringLiteral("YVYU");
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return QStringLiteral("MJPG");
    case V4L2_PIX_FMT_YUV420: return QStringLiteral("IYUV");
    case V4L2_PIX_FMT_YVU420: return QStringLiteral("YV12");
    case V4L2_PIX_FMT_Y41P: return QStringLiteral("Y41P");
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return QStringLiteral("RGB24");
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_RGB32: return QStringLiteral("RGB32");
    case V4L2_PIX_FMT_RGB565: return QStringLiteral("RGB565");
    case V4L2_PIX_FMT_RGB555: return QStringLiteral("RGB555");
    case V4L2_PIX_FMT_AYUV32: return QStringLiteral("AYUV");
    default: return QString();
  }
}

// The comparison is case-sensitive. An unknown name becomes "CLPL", which IEVideoFormatName never
// returns, so SetVideoInput then finds no matching format.
QString IEVideoFormatSubtype(const QString& name) {
  for (const char* known : IEVideoFormatNames)
    if (name == QLatin1String(known)) return name;
  return QStringLiteral("CLPL");
}

int IEVideoFormatBits(uint32_t pixelFormat, bool /*compressed: 16 like the rest*/) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_Y41P: return 12;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return 24;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_AYUV32: return 32;
    default: return 16;  // the packed 4:2:2 and 16-bit RGB formats, and every compressed one
  }
}

uint32_t IEAnalogStandardsFromV4l2(uint64_t s) {
  struct Pair {
    uint64_t V4l2;
    uint32_t Bit;
  };
  static const Pair pairs[] = {
      {V4L2_STD_NTSC_M, 0x1},        {V4L2_STD_NTSC_M_JP, 0x2},          {V4L2_STD_NTSC_443, 0x4},
      {V4L2_STD_PAL_B | V4L2_STD_PAL_B1, 0x10}, {V4L2_STD_PAL_D | V4L2_STD_PAL_D1, 0x20},
      {V4L2_STD_PAL_H, 0x80},        {V4L2_STD_PAL_I, 0x100},            {V4L2_STD_PAL_M, 0x200},
      {V4L2_STD_PAL_N, 0x400},       {V4L2_STD_PAL_60, 0x800},           {V4L2_STD_SECAM_B, 0x1000},
      {V4L2_STD_SECAM_D, 0x2000},    {V4L2_STD_SECAM_G, 0x4000},         {V4L2_STD_SECAM_H, 0x8000},
      {V4L2_STD_SECAM_K, 0x10000},   {V4L2_STD_SECAM_K1, 0x20000},       {V4L2_STD_SECAM_L, 0x40000},
      {V4L2_STD_SECAM_LC, 0x80000},  {V4L2_STD_PAL_Nc, 0x100000}};
  uint32_t bits = 0;
  // One common bit is enough for a match, so PAL_B1 alone already sets 0x10. A device with NTSC_M
  // and PAL_B1 gives 0x11, which IEVideoStandardText turns into "NTSC_M PAL_B".
  for (const Pair& p : pairs)
    if (s & p.V4l2) bits |= p.Bit;
  return bits;
}

QString IEVideoStandardText(uint32_t analogStandards) {
  QStringList names;
  for (const TIEAnalogStandard& s : IEAnalogStandards)
    if (analogStandards & s.Bit) names.append(QLatin1String(s.Name));
  return names.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------------------------------

class TIEFrameNotifier;

// Held through shared pointers by the capture object, its grabber and the notifier, so a queued
// call that arrives after the capture object is gone still finds a valid lock and a null Owner.
struct TIESampleGrabberCB::Link {
  std::mutex Lock;
  TIEDirectShow* Owner = nullptr;  // null once the capture object is gone
  uint64_t Generation = 0;         // of the connection whose frames may be announced
  bool Enabled = false;
  bool Pending = false;            // an announcement is queued ...
  uint64_t PendingGeneration = 0;  // ... for a frame of this connection
  QPointer<TIEFrameNotifier> Notifier;  // lives in the receiver's thread, a child of it
  TIEFrameNotifyCallback Callback;
  int Message = 0;
  intptr_t Param = 0;
};

// The receiver's end of the announcements: a queued call to Deliver carries nothing, so
// every value it acts on passes through the link's lock.
class TIEFrameNotifier : public QObject {
  Q_OBJECT
public:
  TIEFrameNotifier(std::shared_ptr<TIESampleGrabberCB::Link> link, QObject* receiver)
      : QObject(receiver), link_(std::move(link)) {}

  Q_INVOKABLE void Deliver() {
    // The values are copied under the lock and the callback runs without it, so the callback may
    // itself call SetNotifyWindow, Connect or Disconnect, which take the same non-recursive lock.
    TIEFrameNotifyCallback callback;
    TIEDirectShow* owner;
    int message;
    {
      std::lock_guard guard(link_->Lock);
      // Dropped when the object is gone or the connection changed since it was queued.
      if (!link_->Pending || !link_->Owner || link_->PendingGeneration != link_->Generation) return;
      // Cleared before the callback runs, so that a frame arriving meanwhile can queue the next
      // announcement.
      link_->Pending = false;
      if (!link_->Enabled || !link_->Callback) return;
      callback = link_->Callback;
      owner = link_->Owner;
      message = link_->Message;
    }
    try {
      callback(message, 0, owner);
    } catch (...) {
      // Nothing may cross the event loop; the window's own handler reports its failures.
      WriteError(QString::fromLatin1(kPrefix) + CurrentExceptionMessage());
    }
  }

private:
  std::shared_ptr<TIESampleGrabberCB::Link> link_;
};

TIESampleGrabberCB::TIESampleGrabberCB(std::shared_ptr<Link> link, uint64_t generation)
    : link_(std::move(link)), generation_(generation) {}

void TIESampleGrabberCB::BufferCB(std::vector<uint8_t>& frame, int width, int height) {
  std::lock_guard guard(lock_);
  // The swap passes the frame on without copying and gives the former buffer back to the capture
  // loop as space for the next conversion.
  current_.swap(frame);
  width_ = width;
  height_ = height;
}

void TIESampleGrabberCB::Notify() {
  std::lock_guard guard(link_->Lock);
  // At most one announcement is queued at a time. If three frames arrive before the receiver gets
  // to it, it is called once, and CopyCurrent then gives the third frame.
  if (!link_->Owner || link_->Generation != generation_ || !link_->Enabled || link_->Pending ||
      !link_->Notifier || !link_->Callback)
    return;
  link_->Pending = true;
  link_->PendingGeneration = generation_;
  // Posted under the lock: the notifier cannot be replaced meanwhile.
  QMetaObject::invokeMethod(link_->Notifier.data(), "Deliver", Qt::QueuedConnection);
}

bool TIESampleGrabberCB::CopyCurrent(TIEBitmap& bitmap) const {
  std::lock_guard guard(lock_);
  // The buffer must hold exactly three bytes per pixel, 921600 for 640 x 480; otherwise nothing is
  // copied and the bitmap stays as it was.
  if (width_ <= 0 || height_ <= 0 || current_.size() != size_t(width_) * 3 * size_t(height_)) return false;
  // A bitmap that already has the right format and size is reused, which saves an allocation per
  // frame.
  if (bitmap.PixelFormat() != ie24RGB || bitmap.Width() != width_ || bitmap.Height() != height_)
    bitmap.AllocateUninitialized(width_, height_, ie24RGB);
  const size_t row = size_t(width_) * 3;
  for (int y = 0; y < height_; ++y) std::memcpy(bitmap.Scanline(y), current_.data() + size_t(y) * row, row);
  return true;
}

bool TIESampleGrabberCB::HasFrame() const {
  std::lock_guard guard(lock_);
  return width_ > 0 && height_ > 0;
}

// ---------------------------------------------------------------------------------------

TIEDirectShow::TIEDirectShow(std::shared_ptr<CaptureDeviceProvider> provider)
    : provider_(provider ? std::move(provider) : std::make_shared<V4l2CaptureDeviceProvider>()),
      link_(std::make_shared<TIESampleGrabberCB::Link>()) {
  link_->Owner = this;
}

TIEDirectShow::~TIEDirectShow() {
  try {
    // Joins the capture thread before the link is cut below, so no frame is being stored or
    // announced by then.
    Disconnect();
  } catch (...) {
    WriteError(QString::fromLatin1(kPrefix) + CurrentExceptionMessage());
  }
  std::lock_guard guard(link_->Lock);
  link_->Owner = nullptr;
  link_->Callback = nullptr;
  // The notifier lives in the receiver's thread, so it is left to that thread's event loop to
  // delete.
  if (link_->Notifier) link_->Notifier->deleteLater();
}

QStringList TIEDirectShow::GetVideoInputs() {
  // The list is kept after the first query, so that an index taken from the returned names still
  // fits devices_ in SetVideoInput. Of several refusals, the first is logged.
  if (!listed_) {
    QStringList refusals;
    devices_ = provider_->ListDevices(&refusals);
    listed_ = true;
    if (!refusals.isEmpty()) WriteLog(QStringLiteral("Video device left out: %1").arg(refusals.first()));
  }
  QStringList names;
  for (const auto& d : devices_) names.append(d.Name);
  return names;
}

void TIEDirectShow::SetVideoInput(int index, int instance, const QString& format, int width, int height) {
  // Dropped first, so that a format chosen for one device is not applied to the next.
  chosen_.reset();
  if (index < 0) {
    selected_.reset();
    return;
  }
  const QStringList names = GetVideoInputs();
  if (index >= names.size()) {
    selected_.reset();
    throw Exception(QStringLiteral("There is no video input %1").arg(index));
  }
  const QString& name = names[index];
  // The index only supplies a name; the instance counts from 0 among the devices of that name. In
  // a list A, B, A, index 0 with instance 1 selects the third entry.
  int seen = 0;
  const CaptureDeviceInfo* found = nullptr;
  for (const auto& d : devices_) {
    if (d.Name != name) continue;
    if (seen++ == instance) {
      found = &d;
      break;
    }
  }
  if (!found || instance < 0) {
    selected_.reset();
    throw Exception(QStringLiteral("There is no video input \"%1\" number %2").arg(name).arg(instance));
  }
  // Takes effect at the next Connect; a device already connected carries on.
  selected_ = *found;
  // A zero size asks for no particular format, and Connect then leaves the device's own.
  if (width == 0 || height == 0) return;

  // The formats of the connected device serve when it is the one selected.
  std::vector<TIEVideoFormat> formats;
  if (device_ && connectedInfo_ && connectedInfo_->Path == selected_->Path) {
    formats = formats_;
  } else {
    auto device = provider_->CreateDevice(*selected_);
    device->Open();
    formats = readFormats(*device);
  }
  const QString subtype = format.isEmpty() ? QString() : IEVideoFormatSubtype(format);
  const TIEVideoFormat* best = nullptr;
  for (const auto& f : formats) {
    if (f.MinWidth != width || f.MinHeight != height) continue;
    if (!subtype.isEmpty() && f.Format != subtype) continue;
    // The highest bit rate wins among equal sizes, and the first one listed on a tie.
    if (!best || f.BitRate > best->BitRate) best = &f;
  }
  // Without a match nothing is raised: chosen_ stays empty and Connect uses the format the device
  // has.
  if (best) chosen_ = Choice{best->PixelFormat, uint32_t(best->MinWidth), uint32_t(best->MinHeight)};
}

std::vector<TIEVideoFormat> TIEDirectShow::readFormats(CaptureDevice& device) const {
  const QString standard = IEVideoStandardText(IEAnalogStandardsFromV4l2(device.Standards()));
  std::vector<TIEVideoFormat> list;
  for (const auto& description : device.Formats()) {
    const int bits = IEVideoFormatBits(description.PixelFormat, description.Compressed);
    for (const auto& size : description.Sizes) {
      TIEVideoFormat f;
      f.Format = IEVideoFormatName(description.PixelFormat);
      f.PixelFormat = description.PixelFormat;
      f.VideoStandard = standard;
      f.MinWidth = int(size.MinWidth);
      f.MinHeight = int(size.MinHeight);
      f.MaxWidth = int(size.MaxWidth);
      f.MaxHeight = int(size.MaxHeight);
      f.WidthStep = int(size.StepWidth);
      f.HeightStep = int(size.StepHeight);
      double rate = 0;
      // An interval is the time per frame, so the rate is its inverse: 1/30 gives 30 frames per
      // second. The fastest one is kept, and a zero numerator is skipped to avoid dividing by it.
      for (const auto& interval : size.Intervals)
        if (interval.Numerator > 0) rate = std::max(rate, double(interval.Denominator) / interval.Numerator);
      // The uncompressed rate at the largest size: 640 * 480 * 16 bits * 30 gives 147456000. For
      // compressed formats it serves for comparison and is not the real data rate.
      const double bitRate = double(size.MaxWidth) * size.MaxHeight * bits * rate;
      // Capped just below the 64-bit limit of about 9.22e18, since rounding a larger value to an
      // integer has no defined result.
      f.BitRate = bitRate >= 9.2e18 ? INT64_MAX : int64_t(std::llround(bitRate));
      list.push_back(std::move(f));
    }
  }
  return list;
}

void TIEDirectShow::Connect() {
  if (IsConnected()) Disconnect();
  if (!selected_) throw Exception(QStringLiteral("No video input is selected"));
  // The device is opened and read into local variables first, so a failure there leaves the object
  // disconnected and not half set up.
  auto device = provider_->CreateDevice(*selected_);
  device->Open();
  if (chosen_) {
    try {
      device->SetFormat(chosen_->PixelFormat, chosen_->Width, chosen_->Height);
    } catch (...) {
      // The device keeps the format it has, as when no format qualifies.
      WriteError(QString::fromLatin1(kPrefix) + CurrentExceptionMessage());
    }
  }
  // Read back after SetFormat, because a V4L2 driver may adjust what was asked for; the capture
  // loop converts by this format.
  CaptureFormat format = device->GetFormat();
  std::vector<TIEVideoFormat> formats = readFormats(*device);
  QStringList inputs = device->Inputs();
  std::unique_ptr<FrameConverter> converter = device->CreateConverter();

  // The grabber made below carries this number, and its announcements count only while the link
  // holds the same one.
  const uint64_t generation = ++generation_;
  {
    std::lock_guard guard(link_->Lock);
    link_->Generation = generation;
    link_->Pending = false;
    link_->Enabled = true;
  }
  device_ = std::move(device);
  connectedInfo_ = selected_;
  converter_ = std::move(converter);
  // Without a grabber, frames are still taken from the device and released, but neither converted
  // nor announced, and GrabFrame returns false.
  grabber_ = SampleGrabber ? std::make_unique<TIESampleGrabberCB>(link_, generation) : nullptr;
  format_ = format;
  formats_ = std::move(formats);
  crossbarInputs_ = std::move(inputs);
  // The states are 0 for stopped, 1 for paused and 2 for running.
  state_ = 0;
}

void TIEDirectShow::stopCapture() {
  // The loop sees the flag after its current wait of up to 40 ms. It is reset after the join, or
  // the next thread would end at once. Must not be called on the capture thread, which cannot join
  // itself.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
}

void TIEDirectShow::Disconnect() {
  // Comes first, because captureLoop holds plain references to the objects released below.
  stopCapture();
  {
    // Announcements already queued find another generation and are dropped.
    std::lock_guard guard(link_->Lock);
    link_->Generation = ++generation_;
    link_->Pending = false;
  }
  state_ = 0;
  if (!device_) return;
  // Moved out of the member first, so the object already counts as disconnected if Close throws.
  std::unique_ptr<CaptureDevice> device = std::move(device_);
  grabber_.reset();
  converter_.reset();
  connectedInfo_.reset();
  format_ = CaptureFormat{};
  device->Close();
}

void TIEDirectShow::Run() {
  if (!device_) return;
  if (state_ == 2 && thread_.joinable()) return;
  // When the device vanishes, the loop sets state 0 and returns, but its thread stays joinable. It
  // must be joined here, since assigning to a joinable std::thread terminates the program.
  stopCapture();  // a thread that ended with its device
  // If this throws, no thread has been started and the state is unchanged.
  device_->StartStreaming();
  state_ = 2;
  thread_ = std::thread([this] { captureLoop(); });
}

void TIEDirectShow::Pause() {
  if (!device_) return;
  // The thread ends before streaming stops, so it never waits for a frame on a stopped stream. The
  // grabber keeps its last frame, which GrabFrame can still copy.
  stopCapture();
  device_->StopStreaming();
  state_ = 1;
}

const TIEVideoFormat& TIEDirectShow::GetVideoFormat(int index) const {
  if (index < 0 || size_t(index) >= formats_.size())
    throw Exception(QStringLiteral("There is no video format %1").arg(index));
  return formats_[size_t(index)];
}

void TIEDirectShow::GetCurrentVideoFormat(int& width, int& height, QString& format) const {
  if (!device_) {
    width = height = 0;
    format.clear();
    return;
  }
  width = int(format_.Width);
  height = int(format_.Height);
  format = IEVideoFormatName(format_.PixelFormat);
}

void TIEDirectShow::SetNotifyWindow(QObject* receiver, TIEFrameNotifyCallback callback, int message, intptr_t param) {
  std::lock_guard guard(link_->Lock);
  if (link_->Notifier) link_->Notifier->deleteLater();
  // As a child of the receiver, the notifier is deleted with it, and the QPointer then turns null,
  // which Notify checks. Qt requires a child to be created in its parent's thread, so call this
  // from the receiver's thread.
  link_->Notifier = receiver ? new TIEFrameNotifier(link_, receiver) : nullptr;
  link_->Callback = std::move(callback);
  link_->Message = message;
  link_->Param = param;
  // The call queued for the old notifier may disappear with it. Left set, the flag would keep
  // Notify from ever posting to the new one.
  link_->Pending = false;
}

bool TIEDirectShow::GrabFrame(TIEBitmap& bitmap, bool /*keepSize: only for a renderer, which is not built*/) {
  if (!grabber_) return false;
  return grabber_->CopyCurrent(bitmap);
}

void TIEDirectShow::captureLoop() {
  CaptureDevice& device = *device_;
  FrameConverter& converter = *converter_;
  TIESampleGrabberCB* grabber = grabber_.get();
  const CaptureFormat format = format_;
  const QString path = device.Info().Path;
  // Each kind of failure is logged once per run of the loop, so a lasting fault does not fill the
  // log at frame rate.
  bool conversionReported = false, deviceReported = false;
  std::vector<uint8_t> spare;
  auto reportDevice = [&](const QString& text) {
    if (!deviceReported) WriteError(QString::fromLatin1(kPrefix) + text);
    deviceReported = true;
  };
  while (!stop_) {
    CaptureRawFrame raw;
    CaptureWait wait;
    try {
      wait = device.WaitFrame(kWaitSlice, raw);
    } catch (...) {
      reportDevice(CurrentExceptionMessage());
      // Keeps the loop from spinning when the wait fails at once instead of taking its time.
      std::this_thread::sleep_for(kWaitSlice);
      continue;
    }
    if (wait == CaptureWait::Timeout) continue;
    if (wait == CaptureWait::Gone) {
      WriteError(QStringLiteral("%1The video device %2 is gone").arg(QLatin1String(kPrefix), path));
      // Ends the thread but releases nothing; the device stays connected until Disconnect.
      state_ = 0;
      return;
    }
    bool stored = false;
    if (grabber) {
      QString error;
      bool converted = false;
      // A damaged frame is not converted, so the grabber keeps the last good one.
      if (raw.Damaged) {
        error = QStringLiteral("The device marked the frame as damaged");
      } else {
        try {
          converted = converter.ToBGR(format, raw, spare, &error);
        } catch (...) {
          error = CurrentExceptionMessage();
        }
      }
      if (converted) {
        grabber->BufferCB(spare, int(format.Width), int(format.Height));
        stored = true;
      } else if (!conversionReported) {
        conversionReported = true;
        WriteError(QStringLiteral("%1A frame of %2 was dropped: %3").arg(QLatin1String(kPrefix), path, error));
      }
    }
    bool queued = true;
    try {
      // Frames that were damaged or not converted are released too, because the driver has a
      // limited number of buffers and stalls once none is returned. If the release throws, queued
      // stays true and the loop goes on.
      queued = device.ReleaseFrame(raw);
    } catch (...) {
      reportDevice(CurrentExceptionMessage());
    }
    // Announced only after the buffer is back with the driver, and only if a new frame was stored.
    if (stored) grabber->Notify();
    if (!queued) {
      WriteError(QStringLiteral("%1The video device %2 is gone").arg(QLatin1String(kPrefix), path));
      state_ = 0;
      return;
    }
  }
}

#include "IEDirectShow.moc"
