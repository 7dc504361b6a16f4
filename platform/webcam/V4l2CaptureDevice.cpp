/*
 * Finds V4L2 capture nodes and runs one as a camera, with system calls made through a
 * V4l2SystemCalls table. The provider opens, queries and closes each candidate node; the device
 * then needs Open, SetFormat, StartStreaming, and WaitFrame paired with ReleaseFrame. A frame is
 * not copied: WaitFrame points into a mapped buffer that the driver gets back in ReleaseFrame. The
 * descriptor, the mapped buffers and the streaming and gone flags are plain members without a
 * lock. Failed calls throw with the node's path and the errno text, while a vanished device is
 * reported through return values during capture.
 */
#include "platform/webcam/V4l2CaptureDevice.h"

#include "foundation/Exception.h"
#include "platform/webcam/FrameConverter.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// No device lists thousands of formats, sizes or intervals; the caps keep a driver that
// never ends a list from hanging the enumeration.
constexpr uint32_t kMaxListed = 1024;

// strerror answers in the encoding of the locale, hence fromLocal8Bit instead of UTF-8.
QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// V4L2 name fields are arrays of fixed size. strnlen stops at the first zero byte or at size, so a
// 32-byte field filled to its last byte yields 32 bytes and nothing beyond it is read.
QString fixedText(const uint8_t* text, size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(text), int(strnlen(reinterpret_cast<const char*>(text), size)));
}

// One driver can serve several nodes: capabilities then describes the whole device and device_caps
// this node alone. device_caps is filled only when V4L2_CAP_DEVICE_CAPS is set, so other drivers
// are judged by capabilities. A metadata node beside a camera's video node is told apart this way.
uint32_t nodeCapabilities(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Reads the pix member of the format union, so f must be of type V4L2_BUF_TYPE_VIDEO_CAPTURE, as
// both callers set it.
CaptureFormat fromV4l2(const v4l2_format& f) {
  CaptureFormat c;
  c.PixelFormat = f.fmt.pix.pixelformat;
  c.Width = f.fmt.pix.width;
  c.Height = f.fmt.pix.height;
  c.BytesPerLine = f.fmt.pix.bytesperline;
  c.SizeImage = f.fmt.pix.sizeimage;
  c.Field = f.fmt.pix.field;
  c.ColorSpace = f.fmt.pix.colorspace;
  return c;
}

}  // namespace

// The first character sits in the lowest byte: 0x56595559 gives 0x59, 0x55, 0x59, 0x56, which is
// YUYV. Bytes outside printable ASCII become a question mark, so the text is always four
// characters long and fit for a message.
QString FourCCText(uint32_t code) {
  QString text;
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('?');
  }
  return text;
}

V4l2SystemCalls V4l2SystemCalls::System() {
  V4l2SystemCalls calls;
  calls.Open = [](const char* path, int flags) { return ::open(path, flags); };
  calls.FdOpen = [](int fd, int flags) { return v4l2_fd_open(fd, flags); };
  calls.Ioctl = [](int fd, unsigned long request, void* arg) { return v4l2_ioctl(fd, request, arg); };
  calls.Mmap = [](void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
    return v4l2_mmap(start, length, prot, flags, fd, offset);
  };
  calls.Munmap = [](void* start, size_t length) { return v4l2_munmap(start, length); };
  calls.Close = [](int fd) { return v4l2_close(fd); };
  calls.Poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
  calls.MakeConverter = [](int fd) { return FrameConverter::ForDevice(fd); };
  return calls;
}

// ---------------------------------------------------------------------------------------

V4l2CaptureDeviceProvider::V4l2CaptureDeviceProvider(QString folder, V4l2SystemCalls calls)
    : folder_(std::move(folder)), calls_(std::make_shared<const V4l2SystemCalls>(std::move(calls))) {}

// The map is keyed by the node's number, so video2 comes before video10, which a sort by name
// would reverse. Two names with the same number, such as video1 and video01, leave one entry, the
// first listed. A node that fails is noted in refusals and the loop goes on.
std::vector<CaptureDeviceInfo> V4l2CaptureDeviceProvider::ListDevices(QStringList* refusals) {
  // Nine digits at most keep the number within a long, even one of 32 bits.
  static const QRegularExpression nodeName(QStringLiteral("^video(\\d{1,9})$"));
  std::map<long, QString> nodes;
  const QDir dir(folder_);
  // Device nodes are not regular files; QDir lists them only with QDir::System.
  for (const QString& name : dir.entryList({QStringLiteral("video*")},
                                           QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const auto match = nodeName.match(name);
    if (match.hasMatch()) nodes.emplace(match.captured(1).toLong(), dir.filePath(name));
  }
  auto refuse = [&](const QString& text) {
    if (refusals) refusals->append(text);
  };
  std::vector<CaptureDeviceInfo> devices;
  for (const auto& [number, path] : nodes) {
    const QByteArray local = QFile::encodeName(path);
    const int fd = calls_->Open(local.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      refuse(QStringLiteral("%1 cannot be opened: %2").arg(path, errorText(errno)));
      continue;
    }
    if (calls_->FdOpen(fd, V4L2_DISABLE_CONVERSION) < 0) {
      // errno is saved before Close, which may overwrite it.
      const int error = errno;
      calls_->Close(fd);
      refuse(QStringLiteral("%1 is no video device: %2").arg(path, errorText(error)));
      continue;
    }
    v4l2_capability cap{};
    int result;
    do {
      result = calls_->Ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (result < 0 && errno == EINTR);
    // Only meaningful when result is negative. Closing here, ahead of both checks, means none of
    // the paths below keeps the descriptor.
    const int error = errno;
    calls_->Close(fd);
    if (result < 0) {
      refuse(QStringLiteral("%1 does not answer the capability query: %2").arg(path, errorText(error)));
      continue;
    }
    // Streaming is not asked for here but is in V4l2CaptureDevice::Open, so a listed node can
    // still be refused when it is opened.
    if (!(nodeCapabilities(cap) & V4L2_CAP_VIDEO_CAPTURE)) {
      refuse(QStringLiteral("%1 is no video capture node").arg(path));
      continue;
    }
    devices.push_back({fixedText(cap.card, sizeof cap.card), path});
  }
  return devices;
}

// The device is created closed, and the node is first touched in its Open. It shares the call
// table, so it may outlive the provider.
std::unique_ptr<CaptureDevice> V4l2CaptureDeviceProvider::CreateDevice(const CaptureDeviceInfo& info) {
  return std::make_unique<V4l2CaptureDevice>(info, calls_);
}

// ---------------------------------------------------------------------------------------

V4l2CaptureDevice::V4l2CaptureDevice(CaptureDeviceInfo info, std::shared_ptr<const V4l2SystemCalls> calls)
    : info_(std::move(info)), calls_(std::move(calls)) {}

V4l2CaptureDevice::~V4l2CaptureDevice() { Close(); }

// ENODEV is remembered in gone_, after which WaitFrame and ReleaseFrame answer without calling the
// driver; only Open clears it. errno is left as the failed call set it, for the caller to read at
// once.
int V4l2CaptureDevice::ioctl(unsigned long request, void* arg) {
  int result;
  do {
    result = calls_->Ioctl(fd_, request, arg);
  } while (result < 0 && errno == EINTR);
  if (result < 0 && errno == ENODEV) gone_ = true;
  return result;
}

void V4l2CaptureDevice::requireOpen(const char* what) const {
  if (fd_ < 0)
    throw Exception(QStringLiteral("%1: the device %2 is not open").arg(QLatin1String(what), info_.Path));
}

// The error is a parameter because callers clean up between the failed call and this one, and that
// may change errno.
void V4l2CaptureDevice::fail(const QString& what, int error) const {
  throw Exception(QStringLiteral("%1 (%2): %3").arg(what, info_.Path, errorText(error)));
}

// Does nothing on an open device. When it throws, fd_ is -1 again, so opening can be tried once
// more.
void V4l2CaptureDevice::Open() {
  if (fd_ >= 0) return;
  const QByteArray local = QFile::encodeName(info_.Path);
  // O_NONBLOCK lets VIDIOC_DQBUF return EAGAIN instead of blocking past the timeout of WaitFrame;
  // O_CLOEXEC keeps child processes from inheriting the camera.
  const int fd = calls_->Open(local.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(QStringLiteral("The video device cannot be opened"), errno);
  if (calls_->FdOpen(fd, V4L2_DISABLE_CONVERSION) < 0) {
    const int error = errno;
    calls_->Close(fd);
    fail(QStringLiteral("The video device cannot be used"), error);
  }
  // Set before the query because ioctl() and Close() both work on fd_; from here on Close() undoes
  // the opening.
  fd_ = fd;
  gone_ = false;
  v4l2_capability cap{};
  if (ioctl(VIDIOC_QUERYCAP, &cap) < 0) {
    const int error = errno;
    Close();
    fail(QStringLiteral("The video device does not answer the capability query"), error);
  }
  // Frames are taken through mapped buffers only, so a node that captures but cannot stream is of
  // no use here.
  if (!(nodeCapabilities(cap) & V4L2_CAP_VIDEO_CAPTURE) || !(nodeCapabilities(cap) & V4L2_CAP_STREAMING)) {
    Close();
    throw Exception(QStringLiteral("%1 is no streaming video capture device").arg(info_.Path));
  }
}

CaptureCapabilities V4l2CaptureDevice::Capabilities() {
  requireOpen("Capabilities");
  v4l2_capability cap{};
  if (ioctl(VIDIOC_QUERYCAP, &cap) < 0) fail(QStringLiteral("The capability query failed"), errno);
  CaptureCapabilities c;
  c.Driver = fixedText(cap.driver, sizeof cap.driver);
  c.Card = fixedText(cap.card, sizeof cap.card);
  c.BusInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
  c.Capabilities = cap.capabilities;
  c.DeviceCapabilities = nodeCapabilities(cap);
  return c;
}

// Three nested enumerations: formats, the sizes of each, the intervals of each size. Only the
// outer one throws on an unexpected error; sizes and intervals are optional for a driver, and any
// error there just ends the list.
std::vector<CaptureFormatDescription> V4l2CaptureDevice::Formats() {
  requireOpen("Formats");
  // Intervals depend on format and size, so both are fixed for the whole list. They are seconds
  // per frame: 1/30 means 30 frames a second. A stepwise or continuous range is one answer and
  // becomes two entries, its shortest and its longest interval.
  auto intervals = [&](uint32_t pixelFormat, uint32_t width, uint32_t height) {
    std::vector<CaptureFraction> list;
    for (uint32_t k = 0; k < kMaxListed; ++k) {
      v4l2_frmivalenum iv{};
      iv.index = k;
      iv.pixel_format = pixelFormat;
      iv.width = width;
      iv.height = height;
      if (ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
      if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        list.push_back({iv.discrete.numerator, iv.discrete.denominator});
      } else {
        list.push_back({iv.stepwise.min.numerator, iv.stepwise.min.denominator});
        list.push_back({iv.stepwise.max.numerator, iv.stepwise.max.denominator});
        break;
      }
    }
    return list;
  };

  std::vector<CaptureFormatDescription> formats;
  for (uint32_t i = 0; i < kMaxListed; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_ENUM_FMT, &desc) < 0) {
      // EINVAL is the regular end of a V4L2 enumeration; anything else, such as ENODEV, is a real
      // failure.
      if (errno == EINVAL) break;
      fail(QStringLiteral("The formats cannot be listed"), errno);
    }
    CaptureFormatDescription format;
    format.PixelFormat = desc.pixelformat;
    format.Description = fixedText(desc.description, sizeof desc.description);
    format.Compressed = (desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
    for (uint32_t j = 0; j < kMaxListed; ++j) {
      v4l2_frmsizeenum size{};
      size.index = j;
      size.pixel_format = desc.pixelformat;
      if (ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      CaptureFrameSize s;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        s.Type = CaptureFrameSize::Discrete;
        s.MinWidth = s.MaxWidth = size.discrete.width;
        s.MinHeight = s.MaxHeight = size.discrete.height;
        s.Intervals = intervals(desc.pixelformat, size.discrete.width, size.discrete.height);
        format.Sizes.push_back(std::move(s));
        continue;
      }
      // A range is described by a single answer, so the loop ends after it. Its intervals are
      // asked for at the largest size only: for widths 160 to 1920, those at 1920.
      s.Type = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? CaptureFrameSize::Continuous : CaptureFrameSize::Stepwise;
      s.MinWidth = size.stepwise.min_width;
      s.MaxWidth = size.stepwise.max_width;
      s.MinHeight = size.stepwise.min_height;
      s.MaxHeight = size.stepwise.max_height;
      s.StepWidth = size.stepwise.step_width;
      s.StepHeight = size.stepwise.step_height;
      s.Intervals = intervals(desc.pixelformat, s.MaxWidth, s.MaxHeight);
      format.Sizes.push_back(std::move(s));
      break;
    }
    if (format.Sizes.empty()) {
      // A driver without the size list: the size in force stands for its format.
      v4l2_format current{};
      current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // Only the format in force can borrow this size. Others stay listed with no sizes, since
      // finding one would mean changing the device's format.
      if (ioctl(VIDIOC_G_FMT, &current) == 0 && current.fmt.pix.pixelformat == desc.pixelformat) {
        CaptureFrameSize s;
        s.MinWidth = s.MaxWidth = current.fmt.pix.width;
        s.MinHeight = s.MaxHeight = current.fmt.pix.height;
        s.Intervals = intervals(desc.pixelformat, s.MaxWidth, s.MaxHeight);
        format.Sizes.push_back(std::move(s));
      }
    }
    formats.push_back(std::move(format));
  }
  return formats;
}

// Each standard is a set of bits, and the result is their union. It is 0 when the first query
// already fails, as with a camera that has no analogue input.
uint64_t V4l2CaptureDevice::Standards() {
  requireOpen("Standards");
  uint64_t all = 0;
  for (uint32_t i = 0; i < kMaxListed; ++i) {
    v4l2_standard standard{};
    standard.index = i;
    if (ioctl(VIDIOC_ENUMSTD, &standard) < 0) break;
    all |= standard.id;
  }
  return all;
}

// A name's position in the list is the driver's index of that input.
QStringList V4l2CaptureDevice::Inputs() {
  requireOpen("Inputs");
  QStringList names;
  for (uint32_t i = 0; i < kMaxListed; ++i) {
    v4l2_input input{};
    input.index = i;
    if (ioctl(VIDIOC_ENUMINPUT, &input) < 0) break;
    names.append(fixedText(input.name, sizeof input.name));
  }
  return names;
}

CaptureFormat V4l2CaptureDevice::GetFormat() {
  requireOpen("GetFormat");
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctl(VIDIOC_G_FMT, &f) < 0) fail(QStringLiteral("The video format cannot be read"), errno);
  return fromV4l2(f);
}

// The driver may adjust the request instead of refusing it: asked for 650 x 480 it may settle on
// 640 x 480 and report success. The returned format is the one in force, so callers must use it
// and not their arguments. Drivers answer EBUSY while buffers are allocated; call ReleaseBuffers
// first.
CaptureFormat V4l2CaptureDevice::SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  requireOpen("SetFormat");
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = pixelFormat;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  if (ioctl(VIDIOC_S_FMT, &f) < 0)
    fail(QStringLiteral("The video format %1 %2 x %3 is refused").arg(FourCCText(pixelFormat)).arg(width).arg(height),
         errno);
  return fromV4l2(f);
}

// Maps the buffers in index order, so buffers_[i] is the driver's buffer i; WaitFrame relies on
// that. A failure midway unmaps those already mapped and throws.
void V4l2CaptureDevice::allocateBuffers() {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (ioctl(VIDIOC_REQBUFS, &request) < 0) fail(QStringLiteral("The capture buffers cannot be requested"), errno);
  if (request.count == 0) throw Exception(QStringLiteral("The device %1 gave no capture buffers").arg(info_.Path));
  // A driver may grant more than asked; each is mapped and queued.
  const uint32_t count = std::min<uint32_t>(request.count, 32);
  for (uint32_t i = 0; i < count; ++i) {
    v4l2_buffer buffer{};
    buffer.index = i;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctl(VIDIOC_QUERYBUF, &buffer) < 0) {
      const int error = errno;
      ReleaseBuffers();
      fail(QStringLiteral("The capture buffer cannot be queried"), error);
    }
    // The offset is the driver's token for this buffer, not a position in a file. MAP_SHARED makes
    // the driver's writes visible here.
    void* start = calls_->Mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    // errno says something only if the mapping failed, so an empty buffer is reported as EINVAL.
    if (start == MAP_FAILED || buffer.length == 0) {
      const int error = start == MAP_FAILED ? errno : EINVAL;
      ReleaseBuffers();
      fail(QStringLiteral("The capture buffer cannot be mapped"), error);
    }
    buffers_.push_back({start, buffer.length});
  }
}

void V4l2CaptureDevice::unmapBuffers() {
  for (const Buffer& b : buffers_) calls_->Munmap(b.Start, b.Length);
  buffers_.clear();
}

// Buffers survive StopStreaming, so a restart maps nothing anew. All are queued each time, because
// stopping took them from the driver, and a driver fills only queued buffers.
void V4l2CaptureDevice::StartStreaming() {
  requireOpen("StartStreaming");
  if (streaming_) return;
  if (buffers_.empty()) allocateBuffers();
  for (uint32_t i = 0; i < buffers_.size(); ++i) {
    v4l2_buffer buffer{};
    buffer.index = i;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctl(VIDIOC_QBUF, &buffer) < 0) fail(QStringLiteral("The capture buffer cannot be queued"), errno);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctl(VIDIOC_STREAMON, &type) < 0) fail(QStringLiteral("The stream cannot be started"), errno);
  streaming_ = true;
}

// The result of VIDIOC_STREAMOFF is ignored, so this can run during cleanup and on a vanished
// device. Frames taken before a stop must not be released after a restart: their buffers are
// queued again by then.
void V4l2CaptureDevice::StopStreaming() {
  if (fd_ < 0 || !streaming_) return;
  // Stopping also takes every buffer back from the driver; a device that is gone stops
  // by itself.
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ioctl(VIDIOC_STREAMOFF, &type);
  streaming_ = false;
}

// The order matters: stop, unmap, then request zero buffers, since a driver may answer EBUSY while
// buffers are mapped or streaming. Pointers in earlier frames are invalid afterwards.
void V4l2CaptureDevice::ReleaseBuffers() {
  if (fd_ < 0) return;
  StopStreaming();
  const bool had = !buffers_.empty();
  unmapBuffers();
  if (had) {
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ioctl(VIDIOC_REQBUFS, &request);
  }
}

// Timeout means no frame yet and that the caller may try again; Gone means the device has
// vanished. After Frame, the data stays valid until the frame is released or the buffers are.
CaptureWait V4l2CaptureDevice::WaitFrame(std::chrono::milliseconds timeout, CaptureRawFrame& frame) {
  requireOpen("WaitFrame");
  if (gone_) return CaptureWait::Gone;
  if (!streaming_) throw Exception(QStringLiteral("The device %1 is not streaming").arg(info_.Path));
  pollfd p{fd_, POLLIN, 0};
  const int ready = calls_->Poll(&p, 1, int(timeout.count()));
  if (ready < 0) {
    // A signal ended the wait early, so this Timeout can come sooner than asked.
    if (errno == EINTR) return CaptureWait::Timeout;
    fail(QStringLiteral("Waiting for a frame failed"), errno);
  }
  if (ready == 0) return CaptureWait::Timeout;
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  // Also reached when poll reported only an error event, so that the driver names the cause
  // through errno.
  if (ioctl(VIDIOC_DQBUF, &buffer) < 0) {
    const int error = errno;
    if (error == ENODEV) return CaptureWait::Gone;
    // EAGAIN without an error event is a false alarm and counts as a timeout. With POLLHUP the
    // device is taken as gone; with POLLERR alone the call throws.
    if (error == EAGAIN && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return CaptureWait::Timeout;
    if (p.revents & POLLHUP) {
      gone_ = true;
      return CaptureWait::Gone;
    }
    fail(QStringLiteral("No frame could be taken"), error);
  }
  // The index comes from the driver and is checked before it selects a mapping.
  if (buffer.index >= buffers_.size())
    throw Exception(QStringLiteral("The device %1 returned the unknown buffer %2").arg(info_.Path).arg(buffer.index));
  const Buffer& b = buffers_[buffer.index];
  frame.Index = buffer.index;
  frame.Data = static_cast<const uint8_t*>(b.Start);
  frame.Length = b.Length;
  // Never more than the mapping: with 614400 bytes mapped, a reported 700000 becomes 614400.
  frame.BytesUsed = std::min<size_t>(buffer.bytesused, b.Length);
  frame.Damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
  frame.Sequence = buffer.sequence;
  return CaptureWait::Frame;
}

// Each frame taken must come back, damaged ones too. With four buffers and none returned, the
// driver has nothing left to fill after the fourth frame. Only frame.Index is used; false means
// the device is gone.
bool V4l2CaptureDevice::ReleaseFrame(const CaptureRawFrame& frame) {
  requireOpen("ReleaseFrame");
  if (gone_) return false;
  v4l2_buffer buffer{};
  buffer.index = frame.Index;
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (ioctl(VIDIOC_QBUF, &buffer) < 0) {
    if (errno == ENODEV) return false;
    fail(QStringLiteral("The capture buffer cannot be queued again"), errno);
  }
  return true;
}

// The converter is made on the current descriptor, so it belongs to this opening; ask for a new
// one after Close and Open.
std::unique_ptr<FrameConverter> V4l2CaptureDevice::CreateConverter() {
  requireOpen("CreateConverter");
  return calls_->MakeConverter(fd_);
}

// The buffers go first, as releasing them still needs the descriptor. Setting fd_ to -1 makes a
// second call harmless, such as the destructor's after an explicit Close.
void V4l2CaptureDevice::Close() {
  if (fd_ < 0) return;
  ReleaseBuffers();
  calls_->Close(fd_);
  fd_ = -1;
  streaming_ = false;
}
