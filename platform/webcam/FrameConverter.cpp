/*
 * Turns raw camera frames into unpadded B,G,R rows with libv4lconvert. A converter keeps the
 * function that makes its library handle, for a real device or for the formatless one defined
 * here, so that ToBGR can replace the handle after a failed conversion. ToBGR first checks the
 * buffer against RequiredBufferLength and a JPEG for its end marker, and only then calls the
 * library. A bad frame gives false and a text, while a converter that cannot be made raises an
 * exception.
 */
#include "platform/webcam/FrameConverter.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <cstring>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <limits>
#include <linux/videodev2.h>

namespace {

// The stand-in device behind a converter without a device: a capture device with no
// formats and no controls.
int standaloneIoctl(void*, int, unsigned long request, void* arg) {
  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    std::memset(cap, 0, sizeof *cap);
    std::strcpy(reinterpret_cast<char*>(cap->driver), "qp-frames");
    std::strcpy(reinterpret_cast<char*>(cap->card), "Frame converter");
    // V4L2_CAP_DEVICE_CAPS tells the reader that device_caps is filled in as well.
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
  }
  // EINVAL is how V4L2 ends an enumeration, so queries for formats and controls find empty lists.
  errno = EINVAL;
  return -1;
}

ssize_t standaloneRead(void*, int, void*, size_t) {
  errno = EINVAL;
  return -1;
}

ssize_t standaloneWrite(void*, int, const void*, size_t) {
  errno = EINVAL;
  return -1;
}

// Filled by position: no init or close, as there is no private state, then ioctl, read and write;
// the reserved places must be null. It is static because the handles go on using it.
const libv4l_dev_ops standaloneOps = {
    nullptr, nullptr, standaloneIoctl, standaloneRead, standaloneWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

v4l2_format captureFormat(const CaptureFormat& f) {
  v4l2_format v{};
  v.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  v.fmt.pix.pixelformat = f.PixelFormat;
  v.fmt.pix.width = f.Width;
  v.fmt.pix.height = f.Height;
  v.fmt.pix.bytesperline = f.BytesPerLine;
  v.fmt.pix.sizeimage = f.SizeImage;
  // Field 0 is V4L2_FIELD_ANY, which is meant for requests and does not describe a frame, so it is
  // passed on as progressive.
  v.fmt.pix.field = f.Field ? f.Field : uint32_t(V4L2_FIELD_NONE);
  v.fmt.pix.colorspace = f.ColorSpace;
  return v;
}

// The library decodes a JPEG cut short inside its last rows without failing, filling the
// rest with grey. A whole frame holds the end-of-image marker (FF D9 cannot occur inside the
// entropy-coded data, where FF is always followed by 00 or a restart marker); some cameras
// put padding after it.
bool hasEndOfImage(const uint8_t* data, size_t size) {
  // Searching from the end finds the marker quickly behind padding. The loop stops at 2, so sizes
  // 0 and 1 give false without reading anything.
  for (size_t i = size; i >= 2; --i)
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
  return false;
}

}  // namespace

FrameConverter::FrameConverter(std::function<v4lconvert_data*()> make) : make_(std::move(make)) {
  data_ = make_();
  if (!data_) throw Exception(QStringLiteral("The frame converter cannot be made"));
}

// The descriptor is borrowed, not closed here, and must stay open as long as the converter, since
// a new handle may be made from it later.
std::unique_ptr<FrameConverter> FrameConverter::ForDevice(int fd) {
  return std::unique_ptr<FrameConverter>(new FrameConverter([fd] { return v4lconvert_create(fd); }));
}

std::unique_ptr<FrameConverter> FrameConverter::Standalone() {
  return std::unique_ptr<FrameConverter>(
      new FrameConverter([] { return v4lconvert_create_with_dev_ops(-1, nullptr, &standaloneOps); }));
}

FrameConverter::~FrameConverter() {
  // The handle is null when ToBGR could not replace it after a failure.
  if (data_) v4lconvert_destroy(data_);
}

// Gives the bytes a full frame needs, using the larger of the driver's line length and the packed
// one: YUYV at 640 x 480 needs 1280 * 480 = 614400, NV12 460800. Compressed formats have no fixed
// size, so SizeImage alone counts. A result of 0 makes ToBGR refuse the format.
size_t FrameConverter::RequiredBufferLength(const CaptureFormat& format) {
  const uint64_t w = format.Width, h = format.Height;
  const uint64_t line = format.BytesPerLine;
  uint64_t whole = 0;
  switch (format.PixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_RGB555:
      whole = std::max(line, w * 2) * h;
      break;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
      whole = std::max(line, w) * h * 3 / 2;
      break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      whole = std::max(line, w * 3) * h;
      break;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ARGB32:
    case V4L2_PIX_FMT_XRGB32:
      whole = std::max(line, w * 4) * h;
      break;
    case V4L2_PIX_FMT_GREY:
      whole = std::max(line, w) * h;
      break;
    default:
      break;
  }
  const uint64_t needed = std::max<uint64_t>(whole, format.SizeImage);
  if (needed > std::numeric_limits<size_t>::max()) return 0;
  return size_t(needed);
}

bool FrameConverter::ToBGR(const CaptureFormat& format, const CaptureRawFrame& frame,
                           std::vector<uint8_t>& out, QString* error) {
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  // An earlier failure may have left no handle; each further frame tries again to make one.
  if (!data_) {
    data_ = make_();
    if (!data_) return fail(QStringLiteral("The frame converter cannot be made"));
  }
  const size_t required = RequiredBufferLength(format);
  if (format.Width == 0 || format.Height == 0 || required == 0)
    return fail(QStringLiteral("The frame format %1 %2 x %3 cannot be converted")
                    .arg(FourCCText(format.PixelFormat))
                    .arg(format.Width)
                    .arg(format.Height));
  // Compares the buffer's length, not the bytes used, so a raw frame that arrived short still
  // passes here.
  if (!frame.Data || frame.Length < required)
    return fail(QStringLiteral("The frame buffer holds %1 bytes, fewer than the %2 of the format")
                    .arg(frame.Length)
                    .arg(required));
  if (frame.BytesUsed == 0 || frame.BytesUsed > frame.Length)
    return fail(QStringLiteral("The frame holds %1 bytes").arg(frame.BytesUsed));
  if ((format.PixelFormat == V4L2_PIX_FMT_MJPEG || format.PixelFormat == V4L2_PIX_FMT_JPEG) &&
      !hasEndOfImage(frame.Data, frame.BytesUsed))
    return fail(QStringLiteral("The %1 frame is truncated (no end of image)").arg(FourCCText(format.PixelFormat)));
  const uint64_t outSize = uint64_t(format.Width) * 3 * format.Height;
  // The library takes both sizes as int. A frame of 30000 x 30000 would need 2.7 billion bytes and
  // is refused.
  if (outSize > uint64_t(std::numeric_limits<int>::max()) ||
      frame.BytesUsed > size_t(std::numeric_limits<int>::max()))
    return fail(QStringLiteral("The frame is too large"));
  // The refusals above leave out untouched; after a failure below its contents mean nothing.
  out.resize(size_t(outSize));

  v4l2_format src = captureFormat(format);
  // Starting from the source format keeps width and height equal, so only the pixel format and the
  // row layout change.
  v4l2_format dst = src;
  dst.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
  dst.fmt.pix.bytesperline = format.Width * 3;
  dst.fmt.pix.sizeimage = uint32_t(outSize);
  // The library takes a writable source pointer but only reads from it.
  const int got = v4lconvert_convert(data_, &src, &dst, const_cast<uint8_t*>(frame.Data),
                                     int(frame.BytesUsed), out.data(), int(outSize));
  if (got < 0) {
    const char* message = v4lconvert_get_error_message(data_);
    // The text belongs to the handle, so it is copied before the handle is destroyed. The new
    // handle starts without any decoder state from the failed frame.
    const QString text = QString::fromLocal8Bit(message && *message ? message : "error").trimmed();
    v4lconvert_destroy(data_);
    data_ = make_();
    return fail(QStringLiteral("The %1 frame cannot be converted: %2").arg(FourCCText(format.PixelFormat), text));
  }
  // A conversion that filled only part of the picture counts as a failure.
  if (uint64_t(got) != outSize)
    return fail(QStringLiteral("The %1 frame gave %2 bytes instead of %3")
                    .arg(FourCCText(format.PixelFormat))
                    .arg(got)
                    .arg(outSize));
  return true;
}
