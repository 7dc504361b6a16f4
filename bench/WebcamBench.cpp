// Webcam frames at 1920 x 1080 from a scripted device through TIEDirectShow: the capture
// thread converts each with libv4lconvert and keeps it, the notification reaches the main
// thread, GrabFrame copies it into a bitmap. MJPEG and YUYV, beside libjpeg-turbo decoding
// the same MJPEG frame straight to B,G,R. Frames a second and the MJPEG path's time a frame
// over the peer's.
#include "acquisition/IEDirectShow.h"
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <csetjmp>
#include <jpeglib.h>
#include <linux/videodev2.h>

namespace {

// Times two routes from a frame to a B,G,R bitmap: a bare libjpeg decode, and a full round trip
// from PushFrame through the notification to GrabFrame. Both keep their own sum of steady-clock
// seconds and hand it to Report(). They are linked by peerSecondsPerFrame, which the libjpeg
// benchmark writes and the MJPEG capture's report reads, so the libjpeg one has to run first.
constexpr int kWidth = 1920, kHeight = 1080;
// Stays 0 when a filter leaves out the libjpeg benchmark; Report() then omits the ratio.
double peerSecondsPerFrame = 0;

// A picture that compresses like a camera's: gradients with fine texture.
TIEBitmap CameraLikePicture() {
  TIEBitmap b = MakeMarkedPicture(kWidth, kHeight);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < kWidth * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // Adds 0 to 15 taken from bits 27 to 30, since the low bits of such a generator repeat
      // quickly, and clamps: 250 + 9 gives 255. The fixed seed makes the picture the same in every
      // run.
      row[x] = uint8_t(std::min(255, row[x] + int((seed >> 27) & 15)));
    }
  }
  return b;
}

const TIEBitmap& Picture() {
  static const TIEBitmap picture = CameraLikePicture();
  return picture;
}
const QByteArray& Jpeg() {
  static const QByteArray jpeg = MakeMjpegFrame(Picture(), 85);
  return jpeg;
}

QCoreApplication& App() {
  // Static because QCoreApplication keeps references to argc and argv as long as it lives.
  static int argc = 1;
  static char name[] = "WebcamBench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

void Report(benchmark::State& state, double seconds, int64_t frames, bool mjpeg) {
  const double perFrame = frames ? seconds / double(frames) : 0;
  state.counters["frames_per_second"] = perFrame > 0 ? 1.0 / perFrame : 0;
  if (mjpeg && peerSecondsPerFrame > 0) state.counters["time_ratio_to_libjpeg"] = perFrame / peerSecondsPerFrame;
}

void BM_LibjpegToBGR(benchmark::State& state) {
  const QByteArray& jpeg = Jpeg();
  TIEBitmap out(kWidth, kHeight, ie24RGB);
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size());
    jpeg_read_header(&info, TRUE);
    // Must stand between reading the header, which sets a default, and jpeg_start_decompress,
    // which fixes the output format.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out.Scanline(info.output_scanline);
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out.Scanline(0));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++frames;
  }
  peerSecondsPerFrame = frames ? seconds / double(frames) : 0;
  Report(state, seconds, frames, false);
}

void BM_Capture(benchmark::State& state, uint32_t pixelFormat) {
  QCoreApplication& app = App();
  (void)app;
  const bool mjpeg = pixelFormat == V4L2_PIX_FMT_MJPEG;
  const QByteArray frame = mjpeg ? Jpeg() : MakeYuyvFrame(Picture());
  auto provider = std::make_shared<ScriptedCaptureProvider>();
  auto camera = provider->AddCamera(QStringLiteral("Bench Camera"));
  camera->AddFormat(pixelFormat, {{kWidth, kHeight}}, {30}, mjpeg);
  TIEDirectShow ds(provider);
  ds.SampleGrabber = true;
  QObject receiver;
  int notified = 0;
  ds.SetNotifyWindow(&receiver, [&](int, intptr_t, TIEDirectShow*) { ++notified; }, 1);
  ds.GetVideoInputs();
  ds.SetVideoInput(0);
  ds.Connect();
  ds.Run();
  TIEBitmap bitmap;
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Read before the push: a count taken afterwards could already include this frame's
    // notification, and the loop would wait for another.
    const int before = notified;
    camera->PushFrame(frame);
    while (notified == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!ds.GrabFrame(bitmap)) state.SkipWithError("no frame");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++frames;
  }
  // receiver and notified are destroyed before ds, so capture is stopped while the callback's
  // targets still exist.
  ds.Disconnect();
  Report(state, seconds, frames, mjpeg);
}

}  // namespace

// Registered first so that the peer's time exists for the MJPEG ratio. Real time is used because
// capture work happens on another thread, which the main thread's CPU time would miss.
BENCHMARK(BM_LibjpegToBGR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, MJPEG, V4L2_PIX_FMT_MJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, YUYV, V4L2_PIX_FMT_YUYV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
