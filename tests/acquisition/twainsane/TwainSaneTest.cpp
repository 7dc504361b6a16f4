// The TWAIN client on the SANE test backend through our manager, with scanimage as the
// pixel oracle.
#include "acquisition/IETwain.h"
#include "acquisition/IETwainParams.h"
#include "platform/sane/SaneContext.h"
#include "platform/twain/TwainDsm.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Result of one acquisition. Pages and Dpi get one entry apiece per delivered page, so index i
// means the same page in both. Ok is separate from them because a failed run may still have
// delivered pages.
struct ScanRun {
  bool Ok = false;
  std::vector<TIEBitmap> Pages;
  std::vector<std::pair<int, int>> Dpi;
};

// Shared setup for the scans. The extra SANE options outlive a single acquisition, so they are
// cleared on both sides of a test; otherwise a jam set by one test would hit the next one.
class TwainSaneTest : public ::testing::Test {
protected:
  void SetUp() override {
    TwainDsm::UseSaneSources(true);
    SaneContext::ClearExtraOptions();
  }
  void TearDown() override { SaneContext::ClearExtraOptions(); }

  // The source list, source index chosen, the scan thread's settings.
  static void Prepare(TIETwainParams& p, int source, int colorMode, double dpi, int paper, bool feeder) {
    // A fatal assertion returns from this helper alone, and the calling test runs on. It also
    // needs a void function, which is why p is filled by reference.
    ASSERT_TRUE(IETW_GetSourceList(p.SourceList, &p.TwainShared, nullptr));
    p.SourceListFilled = true;
    p.SelectedSource = source;
    // The source must be chosen before its capabilities are read, and the scan settings follow the
    // read so that nothing it stores in p can replace them.
    ASSERT_TRUE(IETW_GetCapabilities(&p, nullptr, &p.TwainShared));
    p.PixelType.SetCurrentValue(colorMode);
    p.XResolution.SetCurrentValue(dpi);
    p.YResolution.SetCurrentValue(dpi);
    p.StandardSize.SetCurrentValue(paper);
    p.VisibleDialog = false;
    p.ProgressIndicators = false;
    p.AutoDeskew = true;
    // Tests that want the native transfer overwrite this after Prepare returns.
    p.BufferedTransfer = true;
    p.FeederEnabled = feeder;
  }

  // Runs a whole multi-page acquisition. Pages come through the callback, on which the result is
  // built; the bitmap passed first is not looked at.
  static ScanRun Acquire(TIETwainParams& p, const std::function<void(int)>& onPage = nullptr) {
    ScanRun r;
    ProgressRecord progress;
    TIEBitmap unused;
    r.Ok = IETW_Acquire(&unused, true, &p, false, nullptr, &p.TwainShared, &progress, nullptr,
                        [&](TIEBitmap* page, TIOParamsVals*&, int dpiY, int dpiX) {
                          // Copied, so the result does not depend on how long the bitmap behind
                          // the pointer lives.
                          r.Pages.push_back(*page);
                          // The callback passes the vertical resolution first; the pair is stored
                          // with the horizontal one first.
                          r.Dpi.push_back({dpiX, dpiY});
                          // Called after the page is stored, so the number counts from 1: the
                          // second page gives 2.
                          if (onPage) onPage(int(r.Pages.size()));
                        },
                        nullptr);
    return r;
  }

  // Pixel by pixel: a page against scanimage's image (grey, colour or bitmap).
  static ::testing::AssertionResult Same(const TIEBitmap& page, const SaneTest::Pnm& pnm) {
    // Checked first because the loops below run over the size of the PNM image and read the page
    // at the same coordinates.
    if (page.Width() != pnm.width || page.Height() != pnm.height)
      return ::testing::AssertionFailure() << "size " << page.Width() << "x" << page.Height() << " against "
                                           << pnm.width << "x" << pnm.height;
    // Unsigned, since a plain char may be signed and a sample of 200 would then turn negative.
    const auto* data = reinterpret_cast<const uint8_t*>(pnm.data.constData());
    for (int y = 0; y < pnm.height; ++y) {
      const uint8_t* row = data + size_t(y) * pnm.BytesPerRow();
      for (int x = 0; x < pnm.width; ++x) {
        if (pnm.kind == 4) {
          // In a PBM bitmap a set bit is black and the leftmost pixel is the highest bit. Pixel x
          // = 10 is in byte 1 under mask 0x80 >> 2 = 0x20; a clear bit there must match a set bit
          // in the page.
          bool white = (row[x / 8] & (0x80 >> (x % 8))) == 0;
          if (page.GetBit(x, y) != white) return ::testing::AssertionFailure() << "bit " << x << "," << y;
          continue;
        }
        // 16-bit PNM samples are big-endian: their first byte is the high byte.
        const int step = pnm.maxValue > 255 ? 2 : 1;
        // The index counts samples, not bytes. In a 16-bit colour row the green of x = 2 is sample
        // 7, read from byte 14. The low bytes are skipped, so deep scans are compared by their top
        // 8 bits.
        auto sample = [&](int i) { return row[i * step]; };
        TRGB want = pnm.kind == 5 ? CreateRGB(sample(x), sample(x), sample(x))
                                  : CreateRGB(sample(x * 3), sample(x * 3 + 1), sample(x * 3 + 2));
        if (!(page.GetRGB(x, y) == want)) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TwainSaneTest, SourceListFollowsScanimage) {
  std::vector<TW_IDENTITY> list;
  ASSERT_TRUE(IETW_GetSourceList(list, nullptr, nullptr));
  QByteArray out;
  ASSERT_EQ(TestSupport::Run("scanimage", {"-f", "%d|%v %m\n"}, &out), 0);
  QList<QByteArray> lines = out.trimmed().split('\n');
  ASSERT_EQ(list.size(), size_t(lines.size()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].ProductName, "Noname frontend-tester");
  // Both test devices report the same vendor and model, so the second name gets a number to stay
  // distinct.
  EXPECT_STREQ(list[1].ProductName, "Noname frontend-tester #2");
  for (size_t i = 0; i < list.size(); ++i) {
    // The part before the bar is scanimage's device name, which the source carries in its version
    // text. The order of the two lists must agree as well.
    EXPECT_EQ(QByteArray(list[i].Version.Info), lines[int(i)].split('|')[0]);
    EXPECT_STREQ(list[i].Manufacturer, "Noname");
    EXPECT_STREQ(list[i].ProductFamily, "frontend-tester");
  }
}

TEST_F(TwainSaneTest, FeederGivesTenPagesEqualToScanimageInMemoryAndNativeModes) {
  for (bool buffered : {true, false}) {
    TIETwainParams p(true);
    Prepare(p, 0, TWPT_GRAY, 100, TWSS_A4LETTER, true);
    p.BufferedTransfer = buffered;
    ScanRun r = Acquire(p);
    ASSERT_TRUE(r.Ok) << buffered;
    ASSERT_EQ(r.Pages.size(), 10u) << buffered;
    for (const auto& dpi : r.Dpi) EXPECT_EQ(dpi, std::make_pair(100, 100));
    QTemporaryDir dir;
    // Replays the options our own run applied, so both scans use the same settings and a
    // difference can come from the transfer or the page building.
    auto images = SaneTest::ScanImage("test:0", SaneContext::LastAppliedOptions("test:0"), true, dir.path());
    ASSERT_EQ(images.size(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Same(r.Pages[size_t(i)], images[i])) << "page " << i << " " << buffered;
    EXPECT_EQ(p.LastError, 0);
  }
}

TEST_F(TwainSaneTest, FlatbedGivesOnePageAndA3Fits) {
  TIETwainParams p(true);
  Prepare(p, 1, TWPT_GRAY, 100, TWSS_A3, false);
  ScanRun r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 1u);
  // A3 is 297 x 420 mm. At 100 dpi that is 1169.3 x 1653.5 pixels, and the fractions are dropped:
  // 1169 x 1653.
  EXPECT_EQ(r.Pages[0].Width(), 1169);
  EXPECT_EQ(r.Pages[0].Height(), 1653);
  QTemporaryDir dir;
  // The options are written out here instead of being taken from the last run, so this also checks
  // how paper size and mode were turned into SANE options.
  auto images = SaneTest::ScanImage("test:1", {{"mode", "Gray"}, {"resolution", "100"}, {"br-x", "297"}, {"br-y", "420"}},
                                    false, dir.path());
  ASSERT_EQ(images.size(), 1);
  EXPECT_TRUE(Same(r.Pages[0], images[0]));
}

TEST_F(TwainSaneTest, HandScannerPageIsBuiltAfterTheTransfer) {
  // In this mode the SANE test backend reports an unknown number of lines, so the page height is
  // known only when the data ends. The option stays set for both passes of the loop.
  SaneContext::SetExtraOption("test:0", "hand-scanner", "yes");
  for (bool buffered : {true, false}) {
    TIETwainParams p(true);
    Prepare(p, 0, TWPT_GRAY, 100, TWSS_NONE, false);
    p.BufferedTransfer = buffered;
    ScanRun r = Acquire(p);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Pages.size(), 1u);
    EXPECT_EQ(r.Pages[0].Width(), 433);
    EXPECT_EQ(r.Pages[0].Height(), 669);
    QTemporaryDir dir;
    auto images = SaneTest::ScanImage("test:0", SaneContext::LastAppliedOptions("test:0"), false, dir.path());
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(Same(r.Pages[0], images[0]));
  }
}

TEST_F(TwainSaneTest, JamFailsTheRunAndKeepsEarlierPages) {
  {  // the first page jams
    SaneContext::SetExtraOption("test:0", "read-return-value", "SANE_STATUS_JAMMED");
    TIETwainParams p(true);
    Prepare(p, 0, TWPT_GRAY, 50, TWSS_NONE, true);
    ScanRun r = Acquire(p);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(p.LastError, TWCC_PAPERJAM);
    EXPECT_TRUE(r.Pages.empty());
    // The option would otherwise still be set in the next block and jam its first page.
    SaneContext::ClearExtraOptions();
  }
  {  // set from page 2's callback: page 3 jams
    TIETwainParams p(true);
    Prepare(p, 0, TWPT_GRAY, 50, TWSS_NONE, true);
    ScanRun r = Acquire(p, [](int page) {
      if (page == 2) SaneContext::SetExtraOption("test:0", "read-return-value", "SANE_STATUS_JAMMED");
    });
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(p.LastError, TWCC_PAPERJAM);
    EXPECT_EQ(r.Pages.size(), 2u);
  }
}

TEST_F(TwainSaneTest, OperatorCancelKeepsThePagesAndSucceeds) {
  TIETwainParams p(true);
  Prepare(p, 0, TWPT_GRAY, 50, TWSS_NONE, true);
  std::atomic<bool> cancel{false};
  // The Acquire helper makes its own progress record without a cancel flag, so this test calls the
  // manager directly.
  ProgressRecord progress(nullptr, &cancel);
  std::vector<TIEBitmap> pages;
  TIEBitmap unused;
  bool ok = IETW_Acquire(&unused, true, &p, false, nullptr, &p.TwainShared, &progress, nullptr,
                         [&](TIEBitmap* page, TIOParamsVals*&, int, int) {
                           pages.push_back(*page);
                           // Set during the third page's callback, which is still kept; the other
                           // seven pages of the feeder never arrive.
                           if (pages.size() == 3) cancel = true;
                         },
                         nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_EQ(p.LastError, 0);
  // The device was cancelled: the next acquisition starts a fresh batch of ten.
  cancel = false;
  TIETwainParams again(true);
  Prepare(again, 0, TWPT_GRAY, 50, TWSS_NONE, true);
  EXPECT_EQ(Acquire(again).Pages.size(), 10u);
}

TEST_F(TwainSaneTest, ListingWhileAnotherThreadScans) {
  std::atomic<bool> scanning{true};
  int lists = 0;
  bool namesStable = true;
  std::thread lister([&] {
    // Keeps listing during the scan, and makes at least three lists even if the scan ends early.
    while (scanning || lists < 3) {
      std::vector<TW_IDENTITY> list;
      // Its own handles, not those of the scanning thread.
      TwainSharedHandles own;
      if (!IETW_GetSourceList(list, &own, nullptr) || list.size() != 2 ||
          std::strcmp(list[1].ProductName, "Noname frontend-tester #2") != 0)
        namesStable = false;
      ++lists;
    }
  });
  // No fatal assertion may stand between here and the join: an early return would destroy a
  // joinable thread and terminate the program.
  TIETwainParams p(true);
  Prepare(p, 0, TWPT_GRAY, 50, TWSS_NONE, true);
  ScanRun r = Acquire(p);
  // Must come before the join, or the lister would never leave its loop. Its two plain results are
  // read after the join, when no other thread touches them.
  scanning = false;
  lister.join();
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Pages.size(), 10u);
  EXPECT_TRUE(namesStable);
  EXPECT_GE(lists, 3);
}

struct SpecialCase {
  const char* name;
  int colorMode;
  QList<QPair<QByteArray, QByteArray>> extras;
  int bitDepth = 0;  // bits per pixel asked, 0: the mode's own
};

class TwainSaneSpecialTest : public TwainSaneTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(TwainSaneSpecialTest, PageEqualsScanimage) {
  const SpecialCase& c = GetParam();
  for (const auto& [o, v] : c.extras) SaneContext::SetExtraOption("test:1", o, v);
  for (bool buffered : {true, false}) {
    TIETwainParams p(true);
    Prepare(p, 1, c.colorMode, 30, TWSS_NONE, false);
    // Set after Prepare, which chooses the colour mode and leaves the depth alone.
    if (c.bitDepth) p.BitDepth.SetCurrentValue(c.bitDepth);
    p.BufferedTransfer = buffered;
    ScanRun r = Acquire(p);
    ASSERT_TRUE(r.Ok) << buffered;
    ASSERT_EQ(r.Pages.size(), 1u);
    QTemporaryDir dir;
    auto images = SaneTest::ScanImage("test:1", SaneContext::LastAppliedOptions("test:1"), false, dir.path());
    ASSERT_EQ(images.size(), 1);
    SaneTest::Pnm expected = images[0];
    if (expected.BytesPerRow() * expected.height != expected.rest.size()) {
      // Padded rows (ppl-loss): scanimage writes them as read; keep the pixels only.
      int padded = int(expected.rest.size() / expected.height);
      QByteArray rows;
      // With 100 pixel bytes in rows of 105, row y starts at y * 105 and its first 100 bytes are
      // kept.
      for (int y = 0; y < expected.height; ++y) rows += expected.rest.mid(qsizetype(y) * padded, expected.BytesPerRow());
      expected.data = rows;
    }
    EXPECT_TRUE(Same(r.Pages[0], expected)) << buffered;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backend, TwainSaneSpecialTest,
    ::testing::Values(SpecialCase{"threepass", TWPT_RGB, {{"three-pass", "yes"}, {"three-pass-order", "BRG"}}},
                      SpecialCase{"pplloss", TWPT_GRAY, {{"ppl-loss", "5"}}},
                      SpecialCase{"readlimit", TWPT_RGB, {{"read-limit", "yes"}, {"read-limit-size", "1"}}},
                      SpecialCase{"lineart", TWPT_BW, {}},
                      SpecialCase{"colour48", TWPT_RGB, {}, 48},
                      SpecialCase{"grey16", TWPT_GRAY, {}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
