// The library's time limits and fatal reports never end the program: each case runs in a
// child process of its own (the library counts its clock from the process's first read),
// which must come to its end alive with its pictures.
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/magick/MagickReader.h"
#include "tests/TestSupport.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Two small GIFs written by GraphicsMagick from grey ramps: a.gif and b.gif.
QByteArray MakeGif(const QTemporaryDir& dir, const char* name, int shade) {
  QByteArray pgm = "P5\n64 48\n255\n";
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pgm.append(char((x * 4 + y + shade) & 255));
  const QString source = dir.filePath(QStringLiteral("%1.pgm").arg(QLatin1String(name)));
  const QString gif = dir.filePath(QStringLiteral("%1.gif").arg(QLatin1String(name)));
  TestSupport::WriteAll(source, pgm);
  const QString command = QStringLiteral("gm convert %1 %2").arg(source, gif);
  if (std::system(command.toLocal8Bit().constData()) != 0) return {};
  return TestSupport::ReadAll(gif);
}

QString ReadError(const QByteArray& data, TIEBitmap& bitmap) {
  TIOParamsVals params;
  try {
    LoadMagickImage(data, "GIF", bitmap, params);
  } catch (const ImagingError& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Ends the child: 0 when every check held, else 1 after saying which failed.
[[noreturn]] void Finish(const QStringList& failures) {
  for (const QString& f : failures) std::fprintf(stderr, "%s\n", f.toLocal8Bit().constData());
  std::fflush(stderr);
  std::exit(failures.isEmpty() ? 0 : 1);
}

class MagickLimits : public ::testing::Test {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(dir.isValid());
    a = MakeGif(dir, "a", 0);
    b = MakeGif(dir, "b", 100);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
  }
  QTemporaryDir dir;
  QByteArray a, b;
};

// The children's bodies.
[[noreturn]] void ReadTwiceOverTheLimit(const QByteArray& a, const QByteArray& b) {
  SetMagickReadTimeLimit(1000ms);
  QStringList failures;
  TIEBitmap first;
  TIEBitmap second;
  if (const QString e = ReadError(a, first); !e.isEmpty()) failures << "first: " + e;
  std::this_thread::sleep_for(1500ms);
  if (const QString e = ReadError(b, second); !e.isEmpty()) failures << "second: " + e;
  if (first.Width() != 64 || second.Width() != 64) failures << "a picture is missing";
  Finish(failures);
}

[[noreturn]] void ReadPastTheLibrarysOwnClock(const QByteArray& a, const QByteArray& b) {
  // The library's own clock, one second from its first read; past it, every pixel access
  // is a fatal report.
  setenv("MAGICK_TIME_LIMIT", "1", 1);
  QStringList failures;
  TIEBitmap first;
  TIEBitmap second;
  if (const QString e = ReadError(a, first); !e.isEmpty()) failures << "first: " + e;
  std::this_thread::sleep_for(2100ms);
  // Twice: the library is still usable after a fatal report (no lock left held).
  for (int i = 0; i < 2; ++i) {
    const QString e = ReadError(b, second);
    if (!e.startsWith(QStringLiteral("Cannot read the GIF data: ")) || !e.contains(QStringLiteral("time limit")))
      failures << "after the limit: \"" + e + "\"";
  }
  if (first.Width() != 64 || !second.IsEmpty()) failures << "the pictures are not as read";
  Finish(failures);
}

}  // namespace

TEST_F(MagickLimits, TheTimeLimitCountsPerPictureNotFromTheFirstRead) {
  EXPECT_EXIT(ReadTwiceOverTheLimit(a, b), ::testing::ExitedWithCode(0), "");
}

TEST_F(MagickLimits, AFatalReportOfTheLibraryIsTheReadsError) {
  EXPECT_EXIT(ReadPastTheLibrarysOwnClock(a, b), ::testing::ExitedWithCode(0), "");
}

TEST_F(MagickLimits, AReadPastItsDeadlineIsRefusedNotLoadedCut) {
  // The portable grey map's reader stops at its progress report; the GIF reader reports
  // none, so its read is judged when it ends.
  struct Case { const char* coder; QByteArray data; };
  for (const Case& c : {Case{"PNM", TestSupport::ReadAll(dir.filePath(QStringLiteral("a.pgm")))}, Case{"GIF", a}}) {
    SCOPED_TRACE(c.coder);
    TIEBitmap bitmap;
    TIOParamsVals params;
    SetMagickReadTimeLimit(0ms);
    try {
      LoadMagickImage(c.data, c.coder, bitmap, params);
      ADD_FAILURE() << "loaded";
    } catch (const ImagingError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Cannot read the %1 data: the time limit of one picture ran out").arg(QLatin1String(c.coder)));
    }
    EXPECT_TRUE(bitmap.IsEmpty());
    SetMagickReadTimeLimit(120s);
    LoadMagickImage(c.data, c.coder, bitmap, params);
    EXPECT_EQ(bitmap.Width(), 64);
  }
}
