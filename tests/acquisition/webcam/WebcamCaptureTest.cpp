// TIEDirectShow over scripted devices: device choice by name and instance, the format
// choice, frames through libv4lconvert into GrabFrame, frames that must not become current,
// and notifications that never outlive their connection or their object.
#include "acquisition/IEDirectShow.h"
#include "foundation/Exception.h"
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

using namespace std::chrono_literals;

// The receiver checks that this number comes back unchanged with each notification.
constexpr int kFrameMessage = 0x8001;

// Mean absolute difference per colour byte, from 0 to 255. Both bitmaps must hold 3 bytes per
// pixel. Different sizes give 255, the largest value, so a size error fails any limit used here.
// If one channel of each pixel is off by 9, the result is 3.0.
double MeanDifference(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 255;
  double sum = 0;
  for (int64_t y = 0; y < a.Height(); ++y)
    for (int64_t x = 0; x < a.Width() * 3; ++x) sum += std::abs(int(a.Scanline(y)[x]) - int(b.Scanline(y)[x]));
  return sum / double(a.Height() * a.Width() * 3);
}

class WebcamCaptureTest : public ::testing::Test {
protected:
  WebcamCaptureTest() : app(argc, argv) {}

  // Pumps events until done() or the time is up.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the first pump, so one that already holds handles no events.
    // Notifications reach the receiver while events are being processed, which is why the tests
    // wait here and not with a plain sleep.
    while (!done()) {
      if (timer.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  // Pushes a frame and returns once the capture thread is done with it.
  void PushAndSettle(ScriptedCamera& camera, const QByteArray& frame) {
    // Read before the push; afterwards the capture thread might already have taken the frame, and
    // the wait would ask for one too many.
    const int delivered = camera.FramesDelivered();
    camera.PushFrame(frame);
    ASSERT_TRUE(camera.WaitDelivered(delivered + 1, 5s));
    // Delivery shows that the thread took the frame, not that it finished converting it. A further
    // wait for a frame shows that it is back in its loop.
    ASSERT_TRUE(camera.WaitForWaits(camera.WaitCount() + 1, 5s));
  }
  // A connected, running capture object with a receiver counting notifications.
  std::unique_ptr<TIEDirectShow> Running(int line = 0) {
    auto ds = std::make_unique<TIEDirectShow>(provider);
    // Set before connecting. Without it no frame is kept for GrabFrame.
    ds->SampleGrabber = true;
    // The callback compares this pointer and never follows it; the owning pointer itself is moved
    // out to the caller.
    TIEDirectShow* raw = ds.get();
    // Registered before Run, so that the first frame cannot arrive without a receiver.
    ds->SetNotifyWindow(&receiver, [this, raw](int message, intptr_t wParam, TIEDirectShow* lParam) {
      EXPECT_EQ(message, kFrameMessage);
      EXPECT_EQ(wParam, 0);
      EXPECT_EQ(lParam, raw);
      ++notified;
    }, kFrameMessage);
    // The list has to be read first, because the line number below is an index into it.
    ds->GetVideoInputs();
    ds->SetVideoInput(line);
    ds->Connect();
    ds->Run();
    return ds;
  }

  // Declared before app because members are built in order of declaration, and QCoreApplication
  // keeps references to argc and argv for its whole life.
  int argc = 1;
  char arg0[8] = "webcam";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app;
  QObject receiver;
  int notified = 0;
  // Shared with the capture object, so a test can still add cameras after that object exists.
  std::shared_ptr<ScriptedCaptureProvider> provider = std::make_shared<ScriptedCaptureProvider>();
};

TEST_F(WebcamCaptureTest, DevicesAreChosenByNameAndInstanceAndListedOnce) {
  auto first = provider->AddCamera(QStringLiteral("USB Camera"));
  auto other = provider->AddCamera(QStringLiteral("Other"));
  auto second = provider->AddCamera(QStringLiteral("USB Camera"));
  for (auto& c : {first, other, second}) c->AddFormat(V4L2_PIX_FMT_YUYV, {{640, 480}});

  TIEDirectShow ds(provider);
  EXPECT_EQ(ds.GetVideoInputs(),
            (QStringList{QStringLiteral("USB Camera"), QStringLiteral("Other"), QStringLiteral("USB Camera")}));
  // Added after the first listing and therefore not seen: the second call returns the stored three
  // lines and does not ask the provider again.
  provider->AddCamera(QStringLiteral("Late"));
  EXPECT_EQ(ds.GetVideoInputs().size(), 3);
  EXPECT_EQ(provider->ListCount(), 1);

  // Instance 1 of the first line's name is the third line's device.
  ds.SetVideoInput(0, 1);
  ds.Connect();
  EXPECT_TRUE(ds.IsConnected());
  EXPECT_EQ(second->OpenCount(), 1);
  EXPECT_EQ(first->OpenCount(), 0);
  // Instance 0 of the third line's name is the first line's device.
  ds.SetVideoInput(2, 0);
  ds.Connect();
  EXPECT_EQ(first->OpenCount(), 1);
  EXPECT_FALSE(second->Streaming());

  EXPECT_THROW(ds.SetVideoInput(3), Exception);
  // Only one device is called Other, so it has no instance 1.
  EXPECT_THROW(ds.SetVideoInput(1, 1), Exception);
  // Line -1 is accepted here and means no device; it is Connect that then throws.
  ds.SetVideoInput(-1);
  ds.Disconnect();
  EXPECT_FALSE(ds.IsConnected());
  EXPECT_THROW(ds.Connect(), Exception);
  // No size was asked for, so connecting left the device's format alone.
  EXPECT_TRUE(first->FormatsSet().empty());
}

TEST_F(WebcamCaptureTest, FormatChoiceFollowsSizeNameAndBitRate) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{640, 480}}, {30});
  camera->AddFormat(V4L2_PIX_FMT_MJPEG, {{640, 480}}, {15}, true);
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{1280, 720}}, {10});
  camera->Standards = V4L2_STD_NTSC_M | V4L2_STD_PAL_B;
  // The device starts in the larger size, so a choice of 640x480 must show up as a format being
  // set.
  camera->SetCurrent(ScriptedCamera::MakeFormat(V4L2_PIX_FMT_YUYV, 1280, 720));

  TIEDirectShow ds(provider);
  ds.GetVideoInputs();
  struct Case {
    QString name;
    int width, height;
    // Leaving the format alone covers a name the camera does not offer, a size it does not have
    // and a height of 0.
    uint32_t pixelFormat;  // 0: the format is left as it is
  };
  const Case cases[] = {
      {QString(), 640, 480, V4L2_PIX_FMT_YUYV},
      {QStringLiteral("MJPG"), 640, 480, V4L2_PIX_FMT_MJPEG},
      {QStringLiteral("UYVY"), 640, 480, 0},
      {QStringLiteral("NoSuchName"), 640, 480, 0},
      {QString(), 800, 600, 0},
      {QString(), 640, 0, 0},
  };
  // The cases share one object and one camera, so their effects add up. The second sets MJPG at
  // 640x480 and the later ones change nothing, which is why that is the current format after the
  // loop.
  for (const Case& c : cases) {
    // Counted per case, so the check sees what this Connect alone did.
    const size_t before = camera->FormatsSet().size();
    ds.SetVideoInput(0, 0, c.name, c.width, c.height);
    ds.Connect();
    const auto set = camera->FormatsSet();
    if (c.pixelFormat == 0) {
      EXPECT_EQ(set.size(), before) << c.name.toStdString() << " " << c.width;
    } else {
      ASSERT_EQ(set.size(), before + 1) << c.name.toStdString();
      EXPECT_EQ(set.back().PixelFormat, c.pixelFormat);
      EXPECT_EQ(set.back().Width, uint32_t(c.width));
    }
  }
  int w, h;
  QString name;
  ds.GetCurrentVideoFormat(w, h, name);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(name, QStringLiteral("MJPG"));

  ASSERT_EQ(ds.GetVideoFormatCount(), 3);
  const TIEVideoFormat& yuy2 = ds.GetVideoFormat(0);
  EXPECT_EQ(yuy2.Format, QStringLiteral("YUY2"));
  // Width x height x bits per pixel x frames per second: 640 * 480 * 16 * 30 = 147,456,000. The
  // first factor is widened to keep the product in 64 bits.
  EXPECT_EQ(yuy2.BitRate, int64_t(640) * 480 * 16 * 30);
  EXPECT_EQ(yuy2.VideoStandard, QStringLiteral("NTSC_M PAL_B"));
  EXPECT_EQ(yuy2.MaxWidth, 640);
  EXPECT_EQ(yuy2.WidthStep, 0);
  EXPECT_EQ(ds.GetVideoFormat(1).Format, QStringLiteral("MJPG"));
  EXPECT_EQ(ds.GetVideoFormat(2).MinHeight, 720);
  EXPECT_THROW(ds.GetVideoFormat(3), Exception);

  // A refused format leaves the device in its own and connected.
  camera->RefuseFormat = true;
  // The size exists, but the device refuses it. Connect does not throw, and the width stays 640.
  ds.SetVideoInput(0, 0, QString(), 1280, 720);
  ds.Connect();
  EXPECT_TRUE(ds.IsConnected());
  ds.GetCurrentVideoFormat(w, h, name);
  EXPECT_EQ(w, 640);
  // A device that cannot be opened is not connected.
  camera->RefuseOpen = true;
  // The earlier connection is gone too, not kept as a fallback.
  EXPECT_THROW(ds.Connect(), Exception);
  EXPECT_FALSE(ds.IsConnected());
}

TEST_F(WebcamCaptureTest, YuyvAndMjpegFramesAreGrabbedUpright) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{64, 48}});
  camera->AddFormat(V4L2_PIX_FMT_MJPEG, {{64, 48}}, {30}, true);
  const TIEBitmap picture = MakeMarkedPicture(64, 48);

  auto ds = Running();
  // Before the first frame the bitmap stays as it is.
  TIEBitmap bitmap(2, 2, ie8g);
  // No frame has come yet, so the call fails and must not resize or convert the caller's bitmap.
  EXPECT_FALSE(ds->GrabFrame(bitmap, true));
  EXPECT_EQ(bitmap.PixelFormat(), ie8g);

  camera->PushFrame(MakeYuyvFrame(picture));
  ASSERT_TRUE(PumpUntil([&] { return notified == 1; }));
  ASSERT_TRUE(ds->GrabFrame(bitmap, true));
  EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 48);
  // Not exact, since YUYV shares its chroma between two neighbouring pixels and the colour
  // conversion rounds.
  EXPECT_LT(MeanDifference(bitmap, picture), 3.0);
  // Red near the top left corner fails if rows come upside down or if red and blue are swapped.
  EXPECT_GT(bitmap.GetRGB(1, 1).r, 200);
  EXPECT_LT(bitmap.GetRGB(1, 1).g, 40);

  // The new choice takes effect with the next Connect, and the stream needs its own Run after
  // that.
  ds->SetVideoInput(0, 0, QStringLiteral("MJPG"), 64, 48);
  ds->Connect();
  ds->Run();
  const QByteArray jpeg = MakeMjpegFrame(picture);
  camera->PushFrame(jpeg);
  ASSERT_TRUE(PumpUntil([&] { return notified == 2; }));
  ASSERT_TRUE(ds->GrabFrame(bitmap));
  // Compared with the decoded JPEG and not with the picture, so the loss from compression drops
  // out and the limit can be tighter.
  EXPECT_LT(MeanDifference(bitmap, DecodeMjpegFrame(jpeg)), 1.0);
  EXPECT_GT(bitmap.GetRGB(1, 1).r, 200);
}

TEST_F(WebcamCaptureTest, BadFramesLeaveThePreviousFrameCurrent) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_MJPEG, {{64, 48}}, {30}, true);
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{64, 48}});
  const TIEBitmap picture = MakeMarkedPicture(64, 48);
  const QByteArray jpeg = MakeMjpegFrame(picture);
  auto ds = Running();

  TIEBitmap before(3, 3, ie24RGB);
  before.FillRGB(CreateRGB(1, 2, 3));
  TIEBitmap bitmap = before;
  PushAndSettle(*camera, jpeg.left(jpeg.size() / 2));                 // truncated
  PushAndSettle(*camera, MakeMjpegFrame(MakeMarkedPicture(32, 48)));  // another size
  EXPECT_FALSE(ds->GrabFrame(bitmap));
  EXPECT_TRUE(bitmap.SameAs(before));

  camera->PushFrame(jpeg);
  // A count of exactly 1 also shows that the two bad frames before sent no notification.
  ASSERT_TRUE(PumpUntil([&] { return notified == 1; }));
  TIEBitmap good;
  ASSERT_TRUE(ds->GrabFrame(good));
  PushAndSettle(*camera, jpeg.left(jpeg.size() - 40));
  ASSERT_TRUE(ds->GrabFrame(bitmap));
  EXPECT_TRUE(bitmap.SameAs(good));

  // A short YUYV frame after a whole one.
  ds->SetVideoInput(0, 0, QStringLiteral("YUY2"), 64, 48);
  ds->Connect();
  ds->Run();
  const QByteArray yuyv = MakeYuyvFrame(picture);
  camera->PushFrame(yuyv);
  ASSERT_TRUE(PumpUntil([&] { return notified == 2; }));
  ASSERT_TRUE(ds->GrabFrame(good));
  // 128 bytes are one row of 64 pixels at 2 bytes each, so this frame has 47 of its 48 rows.
  PushAndSettle(*camera, yuyv.left(yuyv.size() - 128));
  ASSERT_TRUE(ds->GrabFrame(bitmap));
  EXPECT_TRUE(bitmap.SameAs(good));
  QCoreApplication::processEvents();
  // Events were pumped first, so a notification for the short frame would have been counted by
  // now.
  EXPECT_EQ(notified, 2);

  // Without the grabber nothing is kept.
  ds->SampleGrabber = false;
  ds->Connect();
  ds->Run();
  PushAndSettle(*camera, yuyv);
  // This also shows that the frame of the previous connection does not survive a new one.
  EXPECT_FALSE(ds->GrabFrame(bitmap));
}

TEST_F(WebcamCaptureTest, NotificationsStayOnePendingAndEndWithTheConnection) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{32, 24}});
  // Frames now come without a push, as quickly as the capture thread takes them.
  camera->SetRepeatFrame(MakeYuyvFrame(MakeMarkedPicture(32, 24)));
  auto ds = Running();
  // The states seen in this test: 2 running, 1 paused, 0 stopped.
  EXPECT_EQ(ds->GetState(), 2);
  ASSERT_TRUE(PumpUntil([&] { return notified >= 3; }));

  // Many frames while the receiver is busy make one notification.
  int seen = notified;
  // This wait pumps no events, so the receiver counts as busy while ten frames arrive; they must
  // fold into one notification.
  ASSERT_TRUE(camera->WaitDelivered(camera->FramesDelivered() + 10, 5s));
  QCoreApplication::processEvents();
  EXPECT_EQ(notified, seen + 1);

  // One is pending when the connection ends: it is dropped.
  ASSERT_TRUE(camera->WaitDelivered(camera->FramesDelivered() + 5, 5s));
  ds->Disconnect();
  EXPECT_EQ(ds->GetState(), 0);
  EXPECT_FALSE(camera->Streaming());
  // Read after the disconnect and before pumping, so a notification still in the queue would raise
  // the count.
  seen = notified;
  QCoreApplication::processEvents();
  EXPECT_EQ(notified, seen);

  // Pause stops the stream; Run starts it again.
  ds->Connect();
  ds->Run();
  ASSERT_TRUE(PumpUntil([&] { return notified > seen; }));
  ds->Pause();
  EXPECT_EQ(ds->GetState(), 1);
  EXPECT_FALSE(camera->Streaming());
  // Pausing keeps the connection, so no new Connect is needed.
  ds->Run();
  EXPECT_EQ(ds->GetState(), 2);
  EXPECT_TRUE(camera->Streaming());

  // Destroyed while frames come as fast as they are taken, with one pending.
  ASSERT_TRUE(camera->WaitDelivered(camera->FramesDelivered() + 5, 5s));
  // Drops the object while a notification may still be queued for it; that one must not reach the
  // receiver afterwards.
  ds.reset();
  seen = notified;
  QCoreApplication::processEvents();
  EXPECT_EQ(notified, seen);
}

TEST_F(WebcamCaptureTest, AGoneDeviceStopsAndKeepsItsLastFrame) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{32, 24}});
  auto ds = Running();
  camera->PushFrame(MakeYuyvFrame(MakeMarkedPicture(32, 24)));
  ASSERT_TRUE(PumpUntil([&] { return notified == 1; }));
  camera->Unplug();
  // The capture thread finds the loss by itself, so the state is polled. The last frame can still
  // be grabbed and the object still counts as connected until the next Connect fails.
  ASSERT_TRUE(PumpUntil([&] { return ds->GetState() == 0; }));
  TIEBitmap bitmap;
  EXPECT_TRUE(ds->GrabFrame(bitmap));
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_TRUE(ds->IsConnected());
  EXPECT_THROW(ds->Connect(), Exception);
  EXPECT_FALSE(ds->IsConnected());
}

TEST_F(WebcamCaptureTest, TablesAndNames) {
  EXPECT_STREQ(IEVideoFormatNames[0], "CLPL");
  // Together with the first entry this pins both ends of the table and its count.
  EXPECT_STREQ(IEVideoFormatNames[IEVideoFormatNameCount - 1], "IA44");
  EXPECT_EQ(IEVideoFormatSubtype(QStringLiteral("Plum")), QStringLiteral("Plum"));
  // A name that is not in the table falls back to the first entry.
  EXPECT_EQ(IEVideoFormatSubtype(QStringLiteral("H264")), QStringLiteral("CLPL"));
  EXPECT_EQ(IEVideoFormatName(V4L2_PIX_FMT_YUYV), QStringLiteral("YUY2"));
  EXPECT_EQ(IEVideoFormatName(V4L2_PIX_FMT_JPEG), QStringLiteral("MJPG"));
  EXPECT_EQ(IEVideoFormatName(V4L2_PIX_FMT_BGR24), QStringLiteral("RGB24"));
  EXPECT_EQ(IEVideoFormatName(V4L2_PIX_FMT_H264), QString());
  // 8 bits of luma plus two chroma planes at a quarter of the size: 8 + 2 + 2 = 12.
  EXPECT_EQ(IEVideoFormatBits(V4L2_PIX_FMT_YUV420, false), 12);
  EXPECT_EQ(IEVideoFormatBits(V4L2_PIX_FMT_RGB32, false), 32);
  // The text follows a fixed order, not that of the arguments: PAL is named first here but comes
  // out last.
  EXPECT_EQ(IEVideoStandardText(IEAnalogStandardsFromV4l2(V4L2_STD_PAL_Nc | V4L2_STD_NTSC_M_JP | V4L2_STD_SECAM_LC)),
            QStringLiteral("NTSC_M_J SECAM_L1 PAL_N_COMBO"));
  EXPECT_EQ(IEVideoStandardText(0), QString());
}

}  // namespace
