/*
 * Plays webcams from memory behind the same device and provider interfaces as real ones. A
 * ScriptedCamera is the shared stage: the script pushes frames or unplugs it, and the devices
 * opened on it take the frames and update its counters. Its lock_ guards the queue and counters,
 * and changed_ wakes both sides: devices waiting for frames and scripts waiting for progress. The
 * provider links them by paths that carry a camera's index. The functions at the end turn pictures
 * into YUYV and JPEG frames to push, and decode JPEG back.
 */
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"

#include "foundation/Exception.h"
#include "platform/webcam/FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <linux/videodev2.h>

ScriptedCamera::ScriptedCamera(QString name) : Name(std::move(name)) {}

// Line and image sizes follow the bytes per pixel. For 640 x 480, YUYV has 1280 bytes a line and
// 614400 in all, RGB24 has 1920 and 921600. WaitFrame pads shorter frames to SizeImage.
CaptureFormat ScriptedCamera::MakeFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  CaptureFormat f;
  f.PixelFormat = pixelFormat;
  f.Width = width;
  f.Height = height;
  f.Field = V4L2_FIELD_NONE;
  f.ColorSpace = V4L2_COLORSPACE_SRGB;
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
      f.BytesPerLine = width * 2;
      f.SizeImage = width * height * 2;
      break;
    // Planar: a line is one of the luma plane. The two chroma planes add a quarter of its size
    // each, so 640 x 480 takes 307200 x 3 / 2 = 460800 bytes.
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
      f.BytesPerLine = width;
      f.SizeImage = width * height * 3 / 2;
      break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      f.BytesPerLine = width * 3;
      f.SizeImage = width * height * 3;
      break;
    default:  // compressed: the largest frame, as a camera states it
      f.BytesPerLine = 0;
      f.SizeImage = width * height * 2;
      f.ColorSpace = V4L2_COLORSPACE_JPEG;
      break;
  }
  return f;
}

// Every size gets every rate, a rate of 30 being stored as the interval 1/30 second. Formats is
// changed without lock_, so add formats before devices use the camera.
void ScriptedCamera::AddFormat(uint32_t pixelFormat, std::vector<std::pair<uint32_t, uint32_t>> sizes,
                               std::vector<uint32_t> rates, bool compressed) {
  CaptureFormatDescription d;
  d.PixelFormat = pixelFormat;
  d.Description = FourCCText(pixelFormat);
  d.Compressed = compressed;
  for (auto [w, h] : sizes) {
    CaptureFrameSize s;
    s.MinWidth = s.MaxWidth = w;
    s.MinHeight = s.MaxHeight = h;
    for (uint32_t rate : rates) s.Intervals.push_back({1, rate});
    d.Sizes.push_back(s);
  }
  Formats.push_back(d);
}

// Until a format is set, the first listed one that has a size is in force, at its first size; with
// none, an empty format. Takes lock_ itself, so devices call it before they lock.
CaptureFormat ScriptedCamera::Current() const {
  std::lock_guard guard(lock_);
  if (currentSet_) return current_;
  for (const auto& f : Formats)
    if (!f.Sizes.empty()) return MakeFormat(f.PixelFormat, f.Sizes[0].MinWidth, f.Sizes[0].MinHeight);
  return CaptureFormat{};
}

void ScriptedCamera::SetCurrent(const CaptureFormat& format) {
  std::lock_guard guard(lock_);
  current_ = format;
  currentSet_ = true;
}

// Pushed frames are delivered once each, in order. They may be pushed before streaming starts and
// wait in the queue until then.
void ScriptedCamera::PushFrame(const QByteArray& bytes) {
  std::lock_guard guard(lock_);
  queue_.push_back(bytes);
  changed_.notify_all();
}

// Delivered whenever the queue is empty, and never used up. Empty bytes turn the repeating off.
void ScriptedCamera::SetRepeatFrame(const QByteArray& bytes) {
  std::lock_guard guard(lock_);
  repeat_ = bytes;
  changed_.notify_all();
}

// Wakes a waiting WaitFrame, which then reports Gone even if frames are still queued.
void ScriptedCamera::Unplug() {
  std::lock_guard guard(lock_);
  gone_ = true;
  changed_.notify_all();
}

int ScriptedCamera::OpenCount() const {
  std::lock_guard guard(lock_);
  return opens_;
}

std::vector<CaptureFormat> ScriptedCamera::FormatsSet() const {
  std::lock_guard guard(lock_);
  return formatsSet_;
}

// A count and not a flag, as several devices can stream from one camera.
bool ScriptedCamera::Streaming() const {
  std::lock_guard guard(lock_);
  return streaming_ > 0;
}

int ScriptedCamera::FramesDelivered() const {
  std::lock_guard guard(lock_);
  return delivered_;
}

int ScriptedCamera::FramesQueued() const {
  std::lock_guard guard(lock_);
  return int(queue_.size());
}

// The count is the total since the camera was made, not since this call, so it returns at once if
// already reached. False means the timeout passed first.
bool ScriptedCamera::WaitDelivered(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return delivered_ >= count; });
}

// Counts entries into WaitFrame. With a consumer that handles each frame before asking for the
// next, one more wait shows that the last frame is dealt with, which WaitDelivered cannot tell.
bool ScriptedCamera::WaitForWaits(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return waits_ >= count; });
}

int ScriptedCamera::WaitCount() const {
  std::lock_guard guard(lock_);
  return waits_;
}

// ---------------------------------------------------------------------------------------

ScriptedCaptureDevice::ScriptedCaptureDevice(CaptureDeviceInfo info, std::shared_ptr<ScriptedCamera> camera)
    : info_(std::move(info)), camera_(std::move(camera)) {}

// Closing also lowers the camera's streaming count if the device was still streaming.
ScriptedCaptureDevice::~ScriptedCaptureDevice() { Close(); }

void ScriptedCaptureDevice::requireOpen() const {
  if (!open_) throw Exception(QStringLiteral("The scripted device %1 is not open").arg(info_.Path));
}

void ScriptedCaptureDevice::Open() {
  if (open_) return;
  // Worded like the failures of V4l2CaptureDevice: what failed, the path, then the system's
  // reason.
  if (camera_->RefuseOpen)
    throw Exception(QStringLiteral("The video device cannot be opened (%1): Permission denied").arg(info_.Path));
  std::lock_guard guard(camera_->lock_);
  if (camera_->gone_)
    throw Exception(QStringLiteral("The video device cannot be opened (%1): No such device").arg(info_.Path));
  ++camera_->opens_;
  open_ = true;
}

CaptureCapabilities ScriptedCaptureDevice::Capabilities() {
  requireOpen();
  CaptureCapabilities c;
  c.Driver = QStringLiteral("scripted");
  c.Card = camera_->Name;
  c.BusInfo = info_.Path;
  c.Capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  c.DeviceCapabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  return c;
}

std::vector<CaptureFormatDescription> ScriptedCaptureDevice::Formats() {
  requireOpen();
  return camera_->Formats;
}

uint64_t ScriptedCaptureDevice::Standards() {
  requireOpen();
  return camera_->Standards;
}

QStringList ScriptedCaptureDevice::Inputs() {
  requireOpen();
  return camera_->Inputs;
}

CaptureFormat ScriptedCaptureDevice::GetFormat() {
  requireOpen();
  return camera_->Current();
}

// Refused while this device streams, as a busy driver would. Otherwise any format is accepted
// exactly as asked, without a look at Formats, and recorded for FormatsSet.
CaptureFormat ScriptedCaptureDevice::SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  requireOpen();
  if (camera_->RefuseFormat || streaming_)
    throw Exception(QStringLiteral("The video format %1 %2 x %3 is refused (%4): Device or resource busy")
                        .arg(FourCCText(pixelFormat))
                        .arg(width)
                        .arg(height)
                        .arg(info_.Path));
  const CaptureFormat f = ScriptedCamera::MakeFormat(pixelFormat, width, height);
  // SetCurrent locks by itself, so it has to come before the guard below.
  camera_->SetCurrent(f);
  std::lock_guard guard(camera_->lock_);
  camera_->formatsSet_.push_back(f);
  return f;
}

// The device's own flag makes repeated calls harmless, so each device counts once at most in the
// camera's streaming_.
void ScriptedCaptureDevice::StartStreaming() {
  requireOpen();
  if (streaming_) return;
  streaming_ = true;
  std::lock_guard guard(camera_->lock_);
  ++camera_->streaming_;
}

void ScriptedCaptureDevice::StopStreaming() {
  if (!streaming_) return;
  streaming_ = false;
  std::lock_guard guard(camera_->lock_);
  --camera_->streaming_;
}

// A fresh buffer holds no remains of old frames, so dirty_ starts at 0 again. Earlier frames' data
// pointers are invalid from here on.
void ScriptedCaptureDevice::ReleaseBuffers() {
  StopStreaming();
  buffer_ = {};
  dirty_ = 0;
}

// An unplugged camera comes first, then the queue, then the repeat frame, then Timeout. Each
// delivered frame overwrites the one before, so it must be used before the next call.
CaptureWait ScriptedCaptureDevice::WaitFrame(std::chrono::milliseconds timeout, CaptureRawFrame& frame) {
  requireOpen();
  if (!streaming_) throw Exception(QStringLiteral("The device %1 is not streaming").arg(info_.Path));
  const CaptureFormat format = camera_->Current();
  std::unique_lock guard(camera_->lock_);
  // Counted and announced before the wait, so WaitForWaits can see a device that is still blocked
  // here.
  ++camera_->waits_;
  camera_->changed_.notify_all();
  // Returns at once if something is already there. The result is not needed, as the checks below
  // tell a timeout from a frame.
  camera_->changed_.wait_for(guard, timeout, [&] {
    return camera_->gone_ || !camera_->queue_.empty() || !camera_->repeat_.isEmpty();
  });
  if (camera_->gone_) return CaptureWait::Gone;
  QByteArray bytes;
  if (!camera_->queue_.empty()) {
    bytes = camera_->queue_.front();
    camera_->queue_.pop_front();
  } else if (!camera_->repeat_.isEmpty()) {
    bytes = camera_->repeat_;
  } else {
    return CaptureWait::Timeout;
  }
  ++camera_->delivered_;
  camera_->changed_.notify_all();
  // The copy needs no lock: bytes is held locally and buffer_ belongs to this device.
  guard.unlock();

  // The buffer a driver would map: the frame, padded with zeros to the format's image size.
  // One buffer serves every frame, as a mapped one does.
  const size_t used = size_t(bytes.size());
  const size_t length = std::max<size_t>(used, format.SizeImage);
  // Only grows, with zeros in the new part. frame.Length is therefore taken from length and not
  // from the size of buffer_, which may stem from a larger frame.
  if (buffer_.size() < length) buffer_.resize(length, 0);
  std::memcpy(buffer_.data(), bytes.constData(), used);
  // Clears what a longer frame left behind. After 5000 bytes and now 3000, bytes 3000 to 4999 are
  // zeroed; the rest beyond is zero already.
  if (dirty_ > used) std::memset(buffer_.data() + used, 0, std::min(dirty_, buffer_.size()) - used);
  dirty_ = used;
  frame.Index = 0;
  frame.Data = buffer_.data();
  frame.Length = length;
  frame.BytesUsed = used;
  frame.Damaged = false;
  // Runs on through stops and restarts of the stream.
  frame.Sequence = sequence_++;
  return CaptureWait::Frame;
}

// There is no buffer to queue again, so this only reports whether the camera is still there, as
// the real device does.
bool ScriptedCaptureDevice::ReleaseFrame(const CaptureRawFrame&) {
  requireOpen();
  std::lock_guard guard(camera_->lock_);
  return !camera_->gone_;
}

std::unique_ptr<FrameConverter> ScriptedCaptureDevice::CreateConverter() {
  requireOpen();
  return FrameConverter::Standalone();
}

// Safe to repeat. OpenCount is not lowered, as it counts openings and not open devices.
void ScriptedCaptureDevice::Close() {
  if (!open_) return;
  ReleaseBuffers();
  open_ = false;
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<ScriptedCamera> ScriptedCaptureProvider::AddCamera(const QString& name) {
  auto camera = std::make_shared<ScriptedCamera>(name);
  AddCamera(camera);
  return camera;
}

// Both lists grow together and stay in step. A camera's position is the number in its path, so the
// order of adding decides the paths.
void ScriptedCaptureProvider::AddCamera(std::shared_ptr<ScriptedCamera> camera) {
  std::lock_guard guard(lock_);
  cameras_.push_back(std::move(camera));
  created_.push_back(0);
}

// Unplugged cameras are still listed; it is opening them that fails.
std::vector<CaptureDeviceInfo> ScriptedCaptureProvider::ListDevices(QStringList*) {
  std::lock_guard guard(lock_);
  ++lists_;
  std::vector<CaptureDeviceInfo> list;
  for (size_t i = 0; i < cameras_.size(); ++i)
    list.push_back({cameras_[i]->Name, QStringLiteral("scripted:%1").arg(i)});
  return list;
}

// The nine characters of the prefix are cut off and the rest must be a valid index: scripted:2
// selects the third camera. A foreign prefix, text that is no number, or an index out of range
// throws.
std::unique_ptr<CaptureDevice> ScriptedCaptureProvider::CreateDevice(const CaptureDeviceInfo& info) {
  std::lock_guard guard(lock_);
  bool ok = false;
  const qsizetype index = info.Path.startsWith(QStringLiteral("scripted:")) ? info.Path.mid(9).toLongLong(&ok) : -1;
  if (!ok || index < 0 || size_t(index) >= cameras_.size())
    throw Exception(QStringLiteral("No scripted device %1").arg(info.Path));
  ++created_[size_t(index)];
  return std::make_unique<ScriptedCaptureDevice>(info, cameras_[size_t(index)]);
}

int ScriptedCaptureProvider::ListCount() const {
  std::lock_guard guard(lock_);
  return lists_;
}

// Cameras are compared by pointer, not by name; one that was never added gives 0.
int ScriptedCaptureProvider::DevicesCreated(const std::shared_ptr<ScriptedCamera>& camera) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i] == camera) return created_[i];
  return 0;
}

// ---------------------------------------------------------------------------------------

namespace {

// Rounds before clamping, so 255.6 becomes 256 and then 255, and slightly negative values become
// 0.
uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// manager must stay the first member: libjpeg hands back a pointer to it, which jpegFail casts to
// the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. This jumps
// back to the setjmp of the running function instead.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

// Two neighbouring pixels share one U and one V, hence the even width. Each chroma value is the
// mean of both pixels, moved up by 128 to fit a byte. Two pixels of r 255, g 0, b 0 give Y 76.2, U
// 85.0 and V 255.5, stored as 76, 85, 76, 255.
QByteArray MakeYuyvFrame(const TIEBitmap& picture) {
  if (picture.PixelFormat() != ie24RGB || picture.Width() % 2 != 0)
    throw Exception(QStringLiteral("A YUYV frame needs a 24-bit picture of even width"));
  const int64_t w = picture.Width(), h = picture.Height();
  QByteArray out(qsizetype(w * h * 2), '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; x += 2) {
      double ys[2], us = 0, vs = 0;
      for (int k = 0; k < 2; ++k) {
        const TRGB c = picture.GetRGB(x + k, y);
        ys[k] = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        us += (c.b - ys[k]) / 1.772;
        vs += (c.r - ys[k]) / 1.402;
      }
      *o++ = clampByte(ys[0]);
      *o++ = clampByte(us / 2 + 128);
      *o++ = clampByte(ys[1]);
      *o++ = clampByte(vs / 2 + 128);
    }
  }
  return out;
}

QByteArray MakeMjpegFrame(const TIEBitmap& picture, int quality) {
  if (picture.PixelFormat() != ie24RGB) throw Exception(QStringLiteral("An MJPEG frame needs a 24-bit picture"));
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // setjmp returns 0 when first called and 1 after jpegFail, so this block is the error path of
  // all libjpeg calls below.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    throw Exception(QStringLiteral("The MJPEG frame cannot be made"));
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(picture.Width());
  info.image_height = JDIMENSION(picture.Height());
  info.input_components = 3;
  // A libjpeg-turbo extension that takes the bitmap's B,G,R rows without reordering. It is set
  // before jpeg_set_defaults, which derives the file's colour space from it; the quality follows,
  // as the defaults would overwrite it.
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(picture.Scanline(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // buffer and size are final only after this call. libjpeg allocated the memory with malloc, so
  // it is copied out and given to free.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
  std::free(buffer);
  return out;
}

// Unlike the encoder it does not throw: data libjpeg cannot decode gives an empty bitmap.
TIEBitmap DecodeMjpegFrame(const QByteArray& jpeg) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  // Without this, warnings about damaged data would go to stderr. They do not stop the decoding;
  // only errors lead to jpegFail.
  error.manager.emit_message = jpegQuiet;
  TIEBitmap bitmap;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return TIEBitmap();
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size());
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header fills in a default colour space, so the choice has to come after it and
  // before decompression starts.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  // The output size is known once decompression has started. The memory may stay uninitialized
  // because the loop writes every row.
  bitmap.AllocateUninitialized(info.output_width, info.output_height, ie24RGB);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = bitmap.Scanline(info.output_scanline);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return bitmap;
}

// The corner mark and the two gradients make a flipped, mirrored or turned picture recognisable.
// The mark is a tenth of the shorter side but at least 2 pixels: 48 for 640 x 480. Left to right
// the first channel runs from 40 to 190, top to bottom the second from 60 to 210; the max calls
// avoid a division by zero for a side of one pixel.
TIEBitmap MakeMarkedPicture(int width, int height) {
  TIEBitmap b(width, height, ie24RGB);
  const int mark = std::max(2, std::min(width, height) / 10);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x < mark && y < mark)
        b.SetRGB(x, y, CreateRGB(255, 0, 0));
      else
        b.SetRGB(x, y, CreateRGB(uint8_t(40 + 150 * x / std::max(1, width - 1)),
                                 uint8_t(60 + 150 * y / std::max(1, height - 1)), 128));
    }
  return b;
}
