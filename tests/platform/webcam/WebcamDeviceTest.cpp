// The capture layer: the V4L2 provider and device played at the ioctl level through their
// system-call table (no build machine has a camera), the real /dev and a regular file, and
// the frame converter (the real libv4lconvert) on YUYV and MJPEG frames, whole, short,
// truncated and of the wrong size.
#include "foundation/Exception.h"
#include "platform/webcam/FrameConverter.h"
#include "platform/webcam/V4l2CaptureDevice.h"
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <map>
#include <sys/mman.h>

namespace {

// Largest difference of any channel between two 24-bit bitmaps of one size (255 when the
// sizes differ).
int MaxDifference(const TIEBitmap& a, const TIEBitmap& b) {
  // 255 is above the bounds the tests allow, so a picture of the wrong size fails the comparison
  // instead of being read out of range.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 255;
  int worst = 0;
  // Only the three bytes of each pixel are compared, so whatever a scanline holds after its last
  // pixel does not count.
  for (int64_t y = 0; y < a.Height(); ++y)
    for (int64_t x = 0; x < a.Width() * 3; ++x)
      worst = std::max(worst, std::abs(int(a.Scanline(y)[x]) - int(b.Scanline(y)[x])));
  return worst;
}

// Expects packed rows with the top one first and no padding, at least width * height * 3 bytes in
// all. They are copied row by row because each bitmap row is reached through its own Scanline
// pointer.
TIEBitmap FromRows(const std::vector<uint8_t>& rows, int width, int height) {
  TIEBitmap b(width, height, ie24RGB);
  for (int y = 0; y < height; ++y) std::memcpy(b.Scanline(y), rows.data() + size_t(y) * width * 3, size_t(width) * 3);
  return b;
}

// Mean absolute difference a channel: for pictures that went through chroma subsampling,
// where single pixels at colour edges differ more.
double MeanDifference(const TIEBitmap& a, const TIEBitmap& b) {
  // The sizes are not compared here, so both bitmaps must have the same width and height.
  double sum = 0;
  for (int64_t y = 0; y < a.Height(); ++y)
    for (int64_t x = 0; x < a.Width() * 3; ++x) sum += std::abs(int(a.Scanline(y)[x]) - int(b.Scanline(y)[x]));
  return sum / double(a.Height() * a.Width() * 3);
}

// The frame borrows the bytes, so buffer must outlive it and stay unchanged. Length is the whole
// buffer and BytesUsed the part said to be filled; keeping them apart lets a test describe a short
// frame in a full-sized buffer.
CaptureRawFrame RawOf(const QByteArray& buffer, size_t used) {
  CaptureRawFrame f;
  f.Data = reinterpret_cast<const uint8_t*>(buffer.constData());
  f.Length = size_t(buffer.size());
  f.BytesUsed = used;
  return f;
}

// ---------------------------------------------------------------------------------------
// A V4L2 camera played at the ioctl level.

struct FakeNode {
  // The defaults describe a working camera, so a test sets only what is different about its node.
  QString Card = QStringLiteral("Fake Camera");
  uint32_t DeviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  bool NotV4l2 = false;     // v4l2_fd_open fails with ENOTTY
  bool OpenRefused = false; // open fails with EACCES
};

// Keeps the state a driver would keep and answers the calls from it. A buffer is created by
// VIDIOC_REQBUFS, marked queued by VIDIOC_QBUF, moved to Filled by Deliver, handed out by
// VIDIOC_DQBUF and queued again when the device releases it. Format, buffers and streaming state
// exist once and are shared by all nodes, so a test streams from one device at a time.
class FakeV4l2 {
public:
  std::map<QString, FakeNode> Nodes;  // by file name
  std::map<int, QString> Open;        // fd -> file name
  // The number is the descriptor for most calls, but -1 for open and the buffer index for qbuf.
  std::vector<std::pair<QString, int>> Calls;  // call name and fd
  v4l2_format Format{};
  // The count given for any request other than zero, whatever number was asked for.
  uint32_t GrantBuffers = 4;
  std::vector<std::vector<uint8_t>> Buffers;
  std::vector<bool> Queued;
  std::deque<std::pair<uint32_t, QByteArray>> Filled;  // buffer index, frame
  bool Streaming = false;
  // Once set, ioctls fail with ENODEV and poll reports an error, while close and munmap still
  // work, as cleanup after unplugging needs.
  bool Gone = false;
  int Unmapped = 0;
  int NextFd = 100;

  FakeV4l2() {
    Format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Format.fmt.pix = {};
    SetPix(V4L2_PIX_FMT_YUYV, 4, 2);
  }
  void SetPix(uint32_t pixelFormat, uint32_t w, uint32_t h) {
    Format.fmt.pix.pixelformat = pixelFormat;
    Format.fmt.pix.width = w;
    Format.fmt.pix.height = h;
    Format.fmt.pix.field = V4L2_FIELD_NONE;
    // YUYV takes two bytes a pixel, so a row 4 pixels wide has 8 bytes. A compressed format has no
    // fixed row length and reports 0.
    Format.fmt.pix.bytesperline = pixelFormat == V4L2_PIX_FMT_YUYV ? w * 2 : 0;
    // Exact for YUYV: 4 x 2 x 2 = 16 bytes. For MJPEG it is only the room set aside for a frame.
    Format.fmt.pix.sizeimage = w * h * 2;
  }
  // The camera fills the next queued buffer with bytes.
  void Deliver(const QByteArray& bytes) {
    // Takes the queued buffer with the lowest index, not the one queued first. The bytes wait in
    // Filled and reach the buffer only when it is dequeued.
    for (uint32_t i = 0; i < Queued.size(); ++i)
      if (Queued[i]) {
        Queued[i] = false;
        Filled.emplace_back(i, bytes);
        return;
      }
    ADD_FAILURE() << "no buffer queued";
  }
  // Compares whole names, so a reqbufs entry is counted by its name together with the number
  // requested.
  int Count(const QString& call) const {
    return int(std::count_if(Calls.begin(), Calls.end(), [&](const auto& c) { return c.first == call; }));
  }

  // The functions capture this, so the fake must outlive every copy of the table and every device
  // that uses one.
  V4l2SystemCalls Table() {
    V4l2SystemCalls t;
    t.Open = [this](const char* path, int flags) {
      // The folder is dropped and the file name alone finds the node.
      const QString name = QFileInfo(QString::fromLocal8Bit(path)).fileName();
      Calls.emplace_back(QStringLiteral("open"), -1);
      // Without O_NONBLOCK a real VIDIOC_DQBUF would wait for a frame instead of failing with
      // EAGAIN.
      EXPECT_TRUE(flags & O_NONBLOCK);
      auto it = Nodes.find(name);
      if (it == Nodes.end() || it->second.OpenRefused) {
        // A name without a node gives ENOENT, a refused one EACCES.
        errno = it == Nodes.end() ? ENOENT : EACCES;
        return -1;
      }
      Open[NextFd] = name;
      return NextFd++;
    };
    t.FdOpen = [this](int fd, int flags) {
      Calls.emplace_back(QStringLiteral("fd_open"), fd);
      // With conversion disabled libv4l2 passes the camera's own formats through, and turning
      // frames into BGR stays the job of the frame converter.
      EXPECT_EQ(flags, V4L2_DISABLE_CONVERSION);
      // The descriptor stays in Open after this refusal, so the caller still has to close it.
      if (Nodes[Open.at(fd)].NotV4l2) {
        errno = ENOTTY;
        return -1;
      }
      return fd;
    };
    t.Close = [this](int fd) {
      Calls.emplace_back(QStringLiteral("close"), fd);
      // Closing a descriptor twice, or one that was never opened, fails the test here.
      EXPECT_EQ(Open.erase(fd), 1u);
      return 0;
    };
    t.Ioctl = [this](int fd, unsigned long request, void* arg) { return Ioctl(fd, request, arg); };
    t.Mmap = [this](void*, size_t length, int, int flags, int, int64_t offset) -> void* {
      EXPECT_TRUE(flags & MAP_SHARED);
      // Undoes the offsets given by VIDIOC_QUERYBUF: buffer 2 sits at 0x20000, and dividing by
      // 0x10000 gives 2 again.
      const size_t index = size_t(offset / 0x10000);
      if (index >= Buffers.size() || length != Buffers[index].size()) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      // The mapping is the vector's own storage, so it holds only until VIDIOC_REQBUFS replaces
      // Buffers.
      return Buffers[index].data();
    };
    t.Munmap = [this](void*, size_t) {
      // Only counted; the memory stays with Buffers.
      ++Unmapped;
      return 0;
    };
    // Never waits: with nothing to report it returns 0 at once, which the caller sees as a
    // timeout. A lost device is reported ahead of frames still waiting.
    t.Poll = [this](pollfd* fds, nfds_t, int) {
      fds[0].revents = 0;
      if (Gone) fds[0].revents = POLLERR | POLLHUP;
      else if (!Filled.empty()) fds[0].revents = POLLIN;
      return fds[0].revents ? 1 : 0;
    };
    t.MakeConverter = [](int) { return FrameConverter::Standalone(); };
    return t;
  }

  int Fail(int error) {
    errno = error;
    return -1;
  }

  int Ioctl(int fd, unsigned long request, void* arg) {
    // A closed or unknown descriptor is reported before the lost device, so using one after close
    // shows as EBADF.
    if (!Open.count(fd)) return Fail(EBADF);
    if (Gone) return Fail(ENODEV);
    const FakeNode& node = Nodes[Open[fd]];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = {};
        // The structure was cleared and the last byte is left alone, so a long name is cut but
        // still ends in a zero.
        std::strncpy(reinterpret_cast<char*>(cap->card), node.Card.toUtf8().constData(), sizeof cap->card - 1);
        std::strcpy(reinterpret_cast<char*>(cap->driver), "fake");
        // The capabilities field covers the whole physical device and claims video capture for
        // every node; device_caps tells what this node can do. Code that looked at the wrong field
        // would take the metadata node for a camera.
        cap->capabilities = node.DeviceCaps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = node.DeviceCaps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how V4L2 ends an enumeration; the other lists below end
        // the same way.
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index > 1) return Fail(EINVAL);
        d->pixelformat = d->index == 0 ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
        d->flags = d->index == 0 ? 0 : V4L2_FMT_FLAG_COMPRESSED;
        std::strcpy(reinterpret_cast<char*>(d->description), d->index == 0 ? "YUYV 4:2:2" : "Motion-JPEG");
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (s->pixel_format == V4L2_PIX_FMT_YUYV && s->index < 2) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete.width = s->index == 0 ? 640 : 320;
          s->discrete.height = s->index == 0 ? 480 : 240;
          return 0;
        }
        if (s->pixel_format == V4L2_PIX_FMT_MJPEG && s->index == 0) {
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          // The order is least, greatest and step for the width, then the same for the height: 160
          // to 1920 by 16 and 120 to 1080 by 8.
          s->stepwise = {160, 1920, 16, 120, 1080, 8};
          return 0;
        }
        return Fail(EINVAL);
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        if (iv->pixel_format == V4L2_PIX_FMT_YUYV && iv->index < 2) {
          iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          iv->discrete = {1, iv->index == 0 ? 30u : 15u};
          return 0;
        }
        // Answers only for the width 1920, so the intervals of a stepwise size are found only by
        // asking at its greatest width.
        if (iv->pixel_format == V4L2_PIX_FMT_MJPEG && iv->index == 0 && iv->width == 1920) {
          iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          // Intervals are seconds a frame, so the smallest, 1/60, is the fastest rate and the
          // largest is one frame a second.
          iv->stepwise.min = {1, 60};
          iv->stepwise.max = {1, 1};
          iv->stepwise.step = {1, 1};
          return 0;
        }
        return Fail(EINVAL);
      }
      case VIDIOC_ENUMSTD: {
        auto* s = static_cast<v4l2_standard*>(arg);
        if (s->index > 1) return Fail(EINVAL);
        s->id = s->index == 0 ? V4L2_STD_NTSC_M : V4L2_STD_PAL_B;
        return 0;
      }
      case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        if (in->index > 0) return Fail(EINVAL);
        std::strcpy(reinterpret_cast<char*>(in->name), "Camera 1");
        return 0;
      }
      case VIDIOC_G_FMT:
        *static_cast<v4l2_format*>(arg) = Format;
        return 0;
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Refuses a new format until the buffers are given back, because their size was taken from
        // the old one.
        if (!Buffers.empty()) return Fail(EBUSY);
        // Takes the requested format as it is and returns the complete one, so the caller learns
        // the row length and image size that go with it.
        SetPix(f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height);
        *f = Format;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        EXPECT_EQ(r->memory, uint32_t(V4L2_MEMORY_MMAP));
        // The stream must be stopped before buffers are allocated anew or freed.
        if (Streaming) return Fail(EBUSY);
        Calls.emplace_back(QStringLiteral("reqbufs %1").arg(r->count), fd);
        // A count of 0 frees the buffers, which also lets the format change again.
        r->count = r->count == 0 ? 0 : GrantBuffers;
        // The 0xEE filling makes bytes that no frame has written differ from zeroed memory.
        Buffers.assign(r->count, std::vector<uint8_t>(Format.fmt.pix.sizeimage, 0xEE));
        Queued.assign(r->count, false);
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= Buffers.size()) return Fail(EINVAL);
        b->length = uint32_t(Buffers[b->index].size());
        b->m.offset = b->index * 0x10000;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Queueing a buffer that is already queued fails, so a double release does not pass
        // unnoticed.
        if (b->index >= Buffers.size() || Queued[b->index]) return Fail(EINVAL);
        Queued[b->index] = true;
        Calls.emplace_back(QStringLiteral("qbuf"), int(b->index));
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!Streaming) return Fail(EINVAL);
        // No frame yet is EAGAIN, not a failure of the device.
        if (Filled.empty()) return Fail(EAGAIN);
        auto [index, bytes] = Filled.front();
        Filled.pop_front();
        // The length is not checked, so a test must not deliver more bytes than sizeimage.
        std::memcpy(Buffers[index].data(), bytes.constData(), size_t(bytes.size()));
        b->index = index;
        b->bytesused = uint32_t(bytes.size());
        // No flag is set, so V4L2_BUF_FLAG_ERROR never marks a frame as damaged.
        b->flags = 0;
        return 0;
      }
      case VIDIOC_STREAMON:
        Streaming = true;
        Calls.emplace_back(QStringLiteral("streamon"), fd);
        return 0;
      case VIDIOC_STREAMOFF:
        Streaming = false;
        // As in V4L2, stopping takes every buffer off the queue and drops the frames not yet
        // fetched. The buffers stay allocated but must be queued again before the next start.
        Queued.assign(Queued.size(), false);
        Filled.clear();
        Calls.emplace_back(QStringLiteral("streamoff"), fd);
        return 0;
      default:
        return Fail(ENOTTY);
    }
  }
};

// Node names come from empty files in a real temporary folder, so the provider lists a directory,
// while the fake answers the calls on them. Both are members and so outlive the devices that a
// test body creates.
class V4l2DeviceTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  // Creates the file that the listing finds and the entry that open looks up; a node needs both to
  // be listed as a camera.
  void AddNode(const QString& name, FakeNode node = {}) {
    QFile f(folder.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    fake.Nodes[name] = node;
  }
  QTemporaryDir folder;
  FakeV4l2 fake;
};

TEST_F(V4l2DeviceTest, ListsCaptureNodesInNumberOrderAndReportsTheOthers) {
  FakeNode second;
  second.Card = QStringLiteral("USB Camera");
  FakeNode metadata;
  metadata.Card = QStringLiteral("USB Camera");
  metadata.DeviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  FakeNode locked;
  locked.OpenRefused = true;
  FakeNode plain;
  plain.NotV4l2 = true;
  // Added out of order, and 10 before 2, since sorting the names as text would put video10 first.
  AddNode(QStringLiteral("video10"), second);
  AddNode(QStringLiteral("video2"));
  AddNode(QStringLiteral("video3"), metadata);
  AddNode(QStringLiteral("video4"), locked);
  AddNode(QStringLiteral("video5"), plain);
  // These two do not match video plus a number, and they must not show up among the refusals
  // either.
  AddNode(QStringLiteral("videox"));
  AddNode(QStringLiteral("radio0"));

  V4l2CaptureDeviceProvider provider(folder.path(), fake.Table());
  QStringList refusals;
  const auto devices = provider.ListDevices(&refusals);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Name, QStringLiteral("Fake Camera"));
  EXPECT_EQ(devices[0].Path, folder.filePath(QStringLiteral("video2")));
  EXPECT_EQ(devices[1].Name, QStringLiteral("USB Camera"));
  EXPECT_EQ(devices[1].Path, folder.filePath(QStringLiteral("video10")));
  ASSERT_EQ(refusals.size(), 3);
  EXPECT_TRUE(refusals[0].contains(QStringLiteral("video3")));
  EXPECT_TRUE(refusals[1].contains(QStringLiteral("video4")));
  EXPECT_TRUE(refusals[2].contains(QStringLiteral("video5")));
  // Every descriptor that opened was closed again, the one libv4l2 refused included.
  EXPECT_TRUE(fake.Open.empty());
  // video2, video3, video5 and video10 got as far as a descriptor; video4 was refused at open and
  // has nothing to close.
  EXPECT_EQ(fake.Count(QStringLiteral("close")), 4);
}

TEST_F(V4l2DeviceTest, ReadsFormatsSizesIntervalsStandardsAndInputs) {
  AddNode(QStringLiteral("video0"));
  V4l2CaptureDevice device({QStringLiteral("Fake Camera"), folder.filePath(QStringLiteral("video0"))},
                           std::make_shared<const V4l2SystemCalls>(fake.Table()));
  device.Open();
  const auto formats = device.Formats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].PixelFormat, uint32_t(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(formats[0].Description, QStringLiteral("YUYV 4:2:2"));
  EXPECT_FALSE(formats[0].Compressed);
  ASSERT_EQ(formats[0].Sizes.size(), 2u);
  EXPECT_EQ(formats[0].Sizes[1].MinWidth, 320u);
  EXPECT_EQ(formats[0].Sizes[1].MaxHeight, 240u);
  // A discrete size has equal limits and no step.
  EXPECT_EQ(formats[0].Sizes[1].StepWidth, 0u);
  ASSERT_EQ(formats[0].Sizes[0].Intervals.size(), 2u);
  EXPECT_EQ(formats[0].Sizes[0].Intervals[1].Denominator, 15u);
  EXPECT_TRUE(formats[1].Compressed);
  ASSERT_EQ(formats[1].Sizes.size(), 1u);
  const CaptureFrameSize& range = formats[1].Sizes[0];
  EXPECT_EQ(range.Type, CaptureFrameSize::Stepwise);
  EXPECT_EQ(range.MinWidth, 160u);
  EXPECT_EQ(range.MaxWidth, 1920u);
  EXPECT_EQ(range.StepWidth, 16u);
  EXPECT_EQ(range.StepHeight, 8u);
  // A continuous range is reduced to its two ends, the shortest interval, 1/60, coming first.
  ASSERT_EQ(range.Intervals.size(), 2u);
  EXPECT_EQ(range.Intervals[0].Denominator, 60u);
  // The standards are numbered one by one by the driver and come back joined into one bit mask.
  EXPECT_EQ(device.Standards(), uint64_t(V4L2_STD_NTSC_M | V4L2_STD_PAL_B));
  EXPECT_EQ(device.Inputs(), QStringList{QStringLiteral("Camera 1")});
  EXPECT_EQ(device.Capabilities().Card, QStringLiteral("Fake Camera"));
}

TEST_F(V4l2DeviceTest, StreamsFramesThroughMappedBuffersUntilTheDeviceIsGone) {
  AddNode(QStringLiteral("video0"));
  V4l2CaptureDevice device({QStringLiteral("Fake Camera"), folder.filePath(QStringLiteral("video0"))},
                           std::make_shared<const V4l2SystemCalls>(fake.Table()));
  device.Open();
  const CaptureFormat format = device.SetFormat(V4L2_PIX_FMT_YUYV, 4, 2);
  EXPECT_EQ(format.SizeImage, 16u);
  device.StartStreaming();
  EXPECT_EQ(fake.Count(QStringLiteral("reqbufs 4")), 1);
  // Every granted buffer is queued once before frames can arrive.
  EXPECT_EQ(fake.Count(QStringLiteral("qbuf")), 4);
  EXPECT_EQ(fake.Count(QStringLiteral("streamon")), 1);
  // The format cannot change while buffers are allocated.
  EXPECT_THROW(device.SetFormat(V4L2_PIX_FMT_YUYV, 2, 2), Exception);

  CaptureRawFrame raw;
  // Nothing was delivered yet; a timeout leaves the stream running, as the next wait shows.
  EXPECT_EQ(device.WaitFrame(std::chrono::milliseconds(1), raw), CaptureWait::Timeout);

  const TIEBitmap picture = MakeMarkedPicture(4, 2);
  fake.Deliver(MakeYuyvFrame(picture));
  ASSERT_EQ(device.WaitFrame(std::chrono::milliseconds(1), raw), CaptureWait::Frame);
  EXPECT_EQ(raw.Index, 0u);
  EXPECT_EQ(raw.Length, 16u);
  EXPECT_EQ(raw.BytesUsed, 16u);
  std::vector<uint8_t> rows;
  auto converter = device.CreateConverter();
  ASSERT_TRUE(converter->ToBGR(format, raw, rows));
  // The bound is wide because two neighbouring pixels in YUYV share their colour values.
  EXPECT_LE(MaxDifference(FromRows(rows, 4, 2), picture), 40);
  EXPECT_TRUE(device.ReleaseFrame(raw));
  // Releasing the frame queued its buffer again: 4 + 1 = 5.
  EXPECT_EQ(fake.Count(QStringLiteral("qbuf")), 5);

  // Pausing keeps the buffers; starting again queues them all.
  device.StopStreaming();
  device.StartStreaming();
  EXPECT_EQ(fake.Count(QStringLiteral("reqbufs 4")), 1);
  // The second start queued all four again, 5 + 4 = 9, without a new buffer request.
  EXPECT_EQ(fake.Count(QStringLiteral("qbuf")), 9);

  fake.Gone = true;
  EXPECT_EQ(device.WaitFrame(std::chrono::milliseconds(1), raw), CaptureWait::Gone);
  device.Close();
  // Close must unmap all four buffers and close the descriptor even though every ioctl now fails
  // with ENODEV.
  EXPECT_EQ(fake.Unmapped, 4);
  EXPECT_TRUE(fake.Open.empty());
}

TEST_F(V4l2DeviceTest, RefusesWhatIsNoCaptureDeviceAndClosesIt) {
  FakeNode plain;
  plain.NotV4l2 = true;
  AddNode(QStringLiteral("video0"), plain);
  FakeNode output;
  output.DeviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  AddNode(QStringLiteral("video1"), output);
  auto calls = std::make_shared<const V4l2SystemCalls>(fake.Table());
  // Each name fails at a later or earlier step: video0 when libv4l2 takes the descriptor, video1
  // on its capabilities, and video9 at open because it has no node. What was opened must be closed
  // before the exception leaves Open.
  for (const char* name : {"video0", "video1", "video9"}) {
    V4l2CaptureDevice device({QStringLiteral("x"), folder.filePath(QLatin1String(name))}, calls);
    EXPECT_THROW(device.Open(), Exception) << name;
    EXPECT_FALSE(device.IsOpen());
  }
  EXPECT_TRUE(fake.Open.empty());
}

// The system's own calls: a regular file named like a node is no device, and the build
// machines have no camera.
TEST(V4l2SystemTest, ARegularFileIsNoDeviceAndDevListsWhatThereIs) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile f(folder.filePath(QStringLiteral("video0")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QStringList refusals;
  // Without a table the provider makes real system calls, so the refusal comes from the system
  // itself.
  EXPECT_TRUE(V4l2CaptureDeviceProvider(folder.path()).ListDevices(&refusals).empty());
  ASSERT_EQ(refusals.size(), 1);
  EXPECT_TRUE(refusals[0].contains(QStringLiteral("video0")));

  // QDir::System is needed to list device files, which are neither regular files nor folders.
  const bool anyNode = !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty();
  const auto devices = V4l2CaptureDeviceProvider().ListDevices();
  // On a machine that has video nodes the listing only has to finish, since what it finds depends
  // on the hardware.
  if (!anyNode) EXPECT_TRUE(devices.empty());
}

// ---------------------------------------------------------------------------------------
// The converter on frames in the camera's formats.

TEST(FrameConverterTest, YuyvAndMjpegFramesBecomeUprightBgrRows) {
  const TIEBitmap picture = MakeMarkedPicture(64, 48);
  auto converter = FrameConverter::Standalone();
  std::vector<uint8_t> rows;

  const CaptureFormat yuyv = ScriptedCamera::MakeFormat(V4L2_PIX_FMT_YUYV, 64, 48);
  const QByteArray yuyvFrame = MakeYuyvFrame(picture);
  ASSERT_TRUE(converter->ToBGR(yuyv, RawOf(yuyvFrame, size_t(yuyvFrame.size())), rows));
  const TIEBitmap fromYuyv = FromRows(rows, 64, 48);
  EXPECT_LT(MeanDifference(fromYuyv, picture), 3.0);
  // One pixel near the corner is checked by value too, because a mean over 64 x 48 x 3 = 9216
  // samples hardly moves when a small area is wrong.
  const TRGB corner = fromYuyv.GetRGB(1, 1);
  EXPECT_GT(corner.r, 200);
  EXPECT_LT(corner.g, 40);

  const CaptureFormat mjpeg = ScriptedCamera::MakeFormat(V4L2_PIX_FMT_MJPEG, 64, 48);
  QByteArray jpeg = MakeMjpegFrame(picture);
  // Taken before the padding: the frame then looks like a driver's, a buffer of full size of which
  // only the first part is the JPEG.
  const size_t used = size_t(jpeg.size());
  jpeg.append(QByteArray(qsizetype(mjpeg.SizeImage) - jpeg.size(), '\0'));
  ASSERT_TRUE(converter->ToBGR(mjpeg, RawOf(jpeg, used), rows));
  // Decoded from the same JPEG instead of compared with the picture, so the loss from compression
  // does not count and the bound can be tight.
  const TIEBitmap reference = DecodeMjpegFrame(jpeg.left(qsizetype(used)));
  EXPECT_LE(MaxDifference(FromRows(rows, 64, 48), reference), 4);
}

TEST(FrameConverterTest, RefusesShortTruncatedAndMismatchedFrames) {
  const TIEBitmap picture = MakeMarkedPicture(64, 48);
  auto converter = FrameConverter::Standalone();
  std::vector<uint8_t> rows;
  QString error;

  const CaptureFormat yuyv = ScriptedCamera::MakeFormat(V4L2_PIX_FMT_YUYV, 64, 48);
  const QByteArray yuyvFrame = MakeYuyvFrame(picture);
  // A short frame in a full buffer: the library fails it.
  EXPECT_FALSE(converter->ToBGR(yuyv, RawOf(yuyvFrame, size_t(yuyvFrame.size()) - 64), rows, &error));
  EXPECT_FALSE(error.isEmpty());
  // A buffer shorter than the format is never handed to the library (it would read past it).
  const QByteArray shortBuffer = yuyvFrame.left(yuyvFrame.size() - 2);
  EXPECT_FALSE(converter->ToBGR(yuyv, RawOf(shortBuffer, size_t(shortBuffer.size())), rows, &error));
  // The wording shows that the size check refused the frame, not the library.
  EXPECT_TRUE(error.contains(QStringLiteral("fewer")));
  // A frame with no bytes used is refused although its buffer is whole. The error argument may be
  // left out.
  EXPECT_FALSE(converter->ToBGR(yuyv, RawOf(yuyvFrame, 0), rows));

  const CaptureFormat mjpeg = ScriptedCamera::MakeFormat(V4L2_PIX_FMT_MJPEG, 64, 48);
  QByteArray buffer(qsizetype(mjpeg.SizeImage), '\0');
  const QByteArray jpeg = MakeMjpegFrame(picture);
  // Cut in half the library fails it; cut in its last rows the library fills them with grey
  // and succeeds, so a frame without its end marker is refused before.
  for (const qsizetype keep : {jpeg.size() / 2, jpeg.size() - 40, jpeg.size() - 1}) {
    // Cleared each time, so the tail of a longer cut from the round before cannot complete this
    // one.
    buffer.fill('\0');
    std::memcpy(buffer.data(), jpeg.constData(), size_t(keep));
    // The last cut drops a single byte, which already breaks the two-byte end marker.
    EXPECT_FALSE(converter->ToBGR(mjpeg, RawOf(buffer, size_t(keep)), rows)) << keep;
  }
  // A whole and valid JPEG, but 32 pixels wide where the format says 64.
  const QByteArray other = MakeMjpegFrame(MakeMarkedPicture(32, 48));
  buffer.fill('\0');
  std::memcpy(buffer.data(), other.constData(), size_t(other.size()));
  EXPECT_FALSE(converter->ToBGR(mjpeg, RawOf(buffer, size_t(other.size())), rows));
  // The next whole frame converts again.
  buffer.fill('\0');
  // The same converter is used after all the refusals, so a failed frame must not leave it in a
  // state that spoils the next.
  std::memcpy(buffer.data(), jpeg.constData(), size_t(jpeg.size()));
  EXPECT_TRUE(converter->ToBGR(mjpeg, RawOf(buffer, size_t(jpeg.size())), rows, &error)) << error.toStdString();
}

}  // namespace
