// The TWAIN client against scripted sources: parameter defaults, the capability order with
// only marked values, transfer modes, failures, cancels and odd sources.
#include "tests/acquisition/twain/ScriptedTwain.h"

#include "acquisition/IETwainTransfer.h"
#include "platform/twain/TwainContainers.h"
#include "platform/twain/TwainDib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

using namespace TwainTest;

namespace {

TEST(TIETwainParamsTest, DefaultsOfMultipageAndSingleComponents) {
  TIETwainParams multi(true), single(false);
  struct Row {
    const char* name;
    double multi, single;
  };
  // Turns flags into numbers so that switches, factors and counts fit in one table.
  auto b = [](bool v) { return v ? 1.0 : 0.0; };
  const Row rows[] = {
      {"feeder", b(multi.FeederEnabled), b(single.FeederEnabled)},
      {"duplex", b(multi.DuplexEnabled), b(single.DuplexEnabled)},
      {"auto feed", b(multi.AutoFeed), b(single.AutoFeed)},
      {"indicators", b(multi.ProgressIndicators), 1},
      {"buffered", b(multi.BufferedTransfer), 1},
      {"by handle", b(multi.UseMemoryHandle), 1},
      {"show dialog", b(multi.VisibleDialog), 1},
      {"gamma", multi.Gamma, 2.2},
      {"highlight", multi.Highlight, -1},
      {"shadow", multi.Shadow, -1},
      {"transfer count", double(multi.TransferCount), -2},
      {"auto discard", double(multi.AutoDiscardBlankPages), -2},
      {"filter", double(multi.Filter), 0},
      {"last error", double(multi.LastError), 0},
  };
  // Matched to rows by position: a row added or moved there needs the same change here.
  const double expectedMulti[] = {1, 1, 1, 1, 1, 1, 1, 2.2, -1, -1, -2, -2, 0, 0};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].multi, expectedMulti[i]) << rows[i].name;
    // Only feeder, duplex and auto feed are compared for the single component, where they start
    // switched off.
    if (i < 3) {
      EXPECT_EQ(rows[i].single, 0) << rows[i].name;
    }
  }
  EXPECT_EQ(multi.AppProductName, "n/a");
  EXPECT_FALSE(multi.PixelType.IsSet());
  multi.PixelType.SetCurrentValue(2);
  multi.SourceList.resize(2);
  // SetDefaults has to drop both the marked pixel type and the source list filled just above,
  // while the feeder keeps its multipage default.
  multi.SetDefaults();
  EXPECT_FALSE(multi.PixelType.HasCurrent());
  EXPECT_TRUE(multi.SourceList.empty());
  EXPECT_TRUE(multi.FeederEnabled);
}

TEST(TwainFix32Test, ConvertsBothWays) {
  struct Case {
    double value;
    int whole;
    int frac;
  };
  // A TW_FIX32 is Whole + Frac / 65536 with a signed Whole and an unsigned Frac, so -1.5 is -2 +
  // 32768 / 65536. 1 / 131072 is half a unit and rounds up to 1. 40000 and -40000 do not fit 16
  // signed bits and become zero.
  const Case cases[] = {{300.0, 300, 0}, {0.5, 0, 32768}, {-1.5, -2, 32768}, {1.0 / 131072, 0, 1},
                        {40000.0, 0, 0}, {-40000.0, 0, 0}};
  for (const auto& c : cases) {
    TW_FIX32 f = IETW_DoubleToFix32(c.value);
    EXPECT_EQ(f.Whole, c.whole) << c.value;
    EXPECT_EQ(f.Frac, c.frac) << c.value;
    // Skips the two out-of-range values, which cannot come back from zero. The tolerance is one
    // unit of Frac, as 1 / 131072 returns as 1 / 65536.
    if (c.whole || c.frac) {
      EXPECT_NEAR(IETW_Fix32ToDouble(f), c.value, 1.0 / 65536) << c.value;
    }
  }
}

// The position of the first MSG_SET of cap in the trace, -1 when absent.
int FirstSet(const SourceScript& s, TW_UINT16 cap) {
  // Positions count from the last Trace.clear(), which Select does, so what is found belongs to
  // the acquisition.
  for (size_t i = 0; i < s.Trace.size(); ++i)
    if (s.Trace[i].Dat == DAT_CAPABILITY && s.Trace[i].Msg == MSG_SET && s.Trace[i].Cap == cap) return int(i);
  return -1;
}

TEST_F(ScriptedTwainTest, CapabilitiesAreSetInOrderWithOnlyMarkedValues) {
  auto script = Add(ScannerScript());
  script->Images.push_back(MakeImage(40, 30, 24));
  script->Find(ICAP_AUTOMATICDESKEW)->RefuseSet = true;  // refused: the run goes on
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  // Colour, 300 dpi, duplex, paper 1, feeder on, double feed level 2. Duplex is asked for, yet
  // CAP_DUPLEXENABLED must stay unsent below, because this script does not report CAP_DUPLEX.
  ScanSettings(p, 2, 300, true, 1, true, 2);
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 1u);

  // The order of the first MSG_SET of each capability.
  const TW_UINT16 order[] = {ICAP_PIXELTYPE, ICAP_UNITS, ICAP_PIXELFLAVOR, ICAP_COMPRESSION, ICAP_XRESOLUTION,
                             ICAP_YRESOLUTION, ICAP_PLANARCHUNKY, ICAP_XFERMECH, CAP_FEEDERENABLED, CAP_AUTOFEED,
                             ICAP_AUTOMATICDESKEW, CAP_AUTOSCAN, ICAP_SUPPORTEDSIZES, CAP_INDICATORS, 0x8027, 0x9221};
  // Starting at -1 also catches a capability that was not set: its position is -1, which is not
  // greater than -1 or any later position.
  int last = -1;
  for (TW_UINT16 cap : order) {
    int at = FirstSet(*script, cap);
    EXPECT_GT(at, last) << std::hex << cap;
    last = at;
  }
  // Not marked, not reported or not answered: never set.
  for (TW_UINT16 cap : {ICAP_BITDEPTH, ICAP_BRIGHTNESS, CAP_DUPLEXENABLED, TW_UINT16(0x9250), CAP_XFERCOUNT})
    EXPECT_EQ(FirstSet(*script, cap), -1) << std::hex << cap;

  // Every SET follows a GET of the same capability.
  for (size_t i = 0; i < script->Trace.size(); ++i) {
    const auto& e = script->Trace[i];
    if (e.Dat != DAT_CAPABILITY || e.Msg != MSG_SET) continue;
    // A list is sent as two SETs in a row, so the entry before the second one is a SET, not the
    // GET. For GET, SET, SET the walk goes from the last entry back to the first SET, and j - 1 is
    // then the GET.
    size_t j = i;
    while (j > 0 && script->Trace[j - 1].Dat == DAT_CAPABILITY && script->Trace[j - 1].Msg == MSG_SET &&
           script->Trace[j - 1].Cap == e.Cap)
      --j;
    // Guards the j - 1 below: a SET at the very start of the trace has no GET before it.
    ASSERT_GT(j, 0u);
    EXPECT_EQ(script->Trace[j - 1].Msg, MSG_GET) << std::hex << e.Cap;
    EXPECT_EQ(script->Trace[j - 1].Cap, e.Cap);
  }

  // Values sent: a marked list goes as an enumeration with its current item, then alone.
  auto sets = script->Sets();
  // Keeps the order and the repeats of the values sent, so the comparisons below also fail on a
  // SET too many.
  auto valuesOf = [&](TW_UINT16 cap) {
    std::vector<double> v;
    for (auto& [c, value] : sets)
      if (c == cap) v.push_back(value);
    return v;
  };
  // The first 2 is the current item of the enumeration, the second the value sent alone. Units,
  // planar and the yes-or-no settings further down are expected once.
  EXPECT_EQ(valuesOf(ICAP_PIXELTYPE), (std::vector<double>{2, 2}));
  EXPECT_EQ(valuesOf(ICAP_XRESOLUTION), (std::vector<double>{300, 300}));
  EXPECT_EQ(valuesOf(ICAP_UNITS), (std::vector<double>{0}));
  EXPECT_EQ(valuesOf(ICAP_PLANARCHUNKY), (std::vector<double>{0}));
  EXPECT_EQ(valuesOf(ICAP_SUPPORTEDSIZES), (std::vector<double>{1, 1}));
  // Zero because ScanSettings turns ProgressIndicators off, although the script itself starts at
  // 1.
  EXPECT_EQ(valuesOf(CAP_INDICATORS), (std::vector<double>{0}));
  EXPECT_EQ(valuesOf(0x8027), (std::vector<double>{2, 2}));
  EXPECT_EQ(valuesOf(0x9221), (std::vector<double>{0}));

  // The transfer mechanism: read, set to memory, read back.
  int mech = FirstSet(*script, ICAP_XFERMECH);
  // Must be above 0, not just found, since the next check reads the entry before it.
  ASSERT_GT(mech, 0);
  EXPECT_EQ(script->Trace[size_t(mech) - 1].Msg, MSG_GET);
  EXPECT_EQ(script->Trace[size_t(mech)].Value, TWSX_MEMORY);
  EXPECT_EQ(script->Trace[size_t(mech) + 1].Msg, MSG_GET);
  EXPECT_EQ(script->Trace[size_t(mech) + 1].Cap, ICAP_XFERMECH);
  // The flavour is read back after it was set.
  int flavour = FirstSet(*script, ICAP_PIXELFLAVOR);
  EXPECT_EQ(script->Trace[size_t(flavour) + 1].Msg, MSG_GET);
  EXPECT_EQ(script->Trace[size_t(flavour) + 1].Cap, ICAP_PIXELFLAVOR);
}

TEST_F(ScriptedTwainTest, GreyRunSetsNoPlanarAndDuplexWhenReported) {
  auto script = Add(ScannerScript());
  // Reporting a duplex unit is what lets CAP_DUPLEXENABLED through; the colour test above also
  // asks for duplex, but without this entry it is not sent.
  script->Capabilities.push_back(Cap(CAP_DUPLEX, TWTY_UINT16, {}, TWDX_1PASSDUPLEX, TWON_ONEVALUE));
  script->Images.push_back(MakeImage(10, 10, 8));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 200, true, 0, true, 0);
  p.Brightness.SetCurrentValue(100);  // marked now: sent
  ASSERT_TRUE(Acquire(p).Ok);
  // The colour run sends this capability, the grey run must not.
  EXPECT_EQ(FirstSet(*script, ICAP_PLANARCHUNKY), -1);
  EXPECT_GT(FirstSet(*script, CAP_DUPLEXENABLED), FirstSet(*script, CAP_INDICATORS));
  EXPECT_GT(FirstSet(*script, ICAP_BRIGHTNESS), FirstSet(*script, ICAP_UNITS));
}

TEST_F(ScriptedTwainTest, SourceWithoutMemoryTransfersIsScannedNatively) {
  auto script = Add(ScannerScript());
  // Takes TWSX_MEMORY out of the offer. ScanSettings still asks for buffered transfer, so the
  // client has to fall back by itself.
  script->Find(ICAP_XFERMECH)->Items = {0, 1};
  // A width of 37 fills no row evenly: the rows hold 5, 37 and 111 bytes, which a DIB pads to 8,
  // 40 and 112. A mistake in the row length would shear the page.
  for (int bpp : {1, 8, 24}) script->Images.push_back(MakeImage(37, 21, bpp));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 2, 300, false, 0, true, 0);
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(r.Pages[i].SameAs(Expected(script->Images[i]))) << i;
  // Not even one memory transfer may be tried before the fallback.
  for (const auto& e : script->Trace) EXPECT_NE(e.Dat, DAT_IMAGEMEMXFER);
  EXPECT_EQ(r.Dpi[0], std::make_pair(300, 300));
}

TEST_F(ScriptedTwainTest, PaletteImageSwitchesTheRestToNative) {
  auto script = Add(ScannerScript());
  script->Images.push_back(MakeImage(16, 8, 8));
  ScriptedImage palette = MakeImage(16, 8, 8);
  palette.PixelType = TWPT_PALETTE;
  // Entry i has red i, no green and blue 255 - i, so each index gives a colour of its own and
  // swapped channels show.
  for (int i = 0; i < 256; ++i) palette.Palette.append(uint32_t(i) << 16 | uint32_t(255 - i));  // red, blue
  script->Images.push_back(palette);
  script->Images.push_back(MakeImage(16, 8, 24));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 2, 300, false, 0, true, 0);
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 3u);
  EXPECT_TRUE(r.Pages[0].SameAs(Expected(script->Images[0])));
  // Byte 5 of the first row is 5 * 7 = 35, so the pixel must be red 35, green 0, blue 220.
  const uint8_t index = uint8_t(palette.Pixels[5]);
  EXPECT_EQ(r.Pages[1].GetRGB(5, 0), CreateRGB(index, 0, uint8_t(255 - index)));
  EXPECT_TRUE(r.Pages[2].SameAs(Expected(script->Images[2])));
  int memory = 0, native = 0;
  for (const auto& e : script->Trace) {
    memory += e.Dat == DAT_IMAGEMEMXFER;
    native += e.Dat == DAT_IMAGENATIVEXFER;
  }
  EXPECT_GT(memory, 0);
  // The palette image and the 24-bit one after it: the client does not go back to memory transfers
  // within the run, though the last image would allow it.
  EXPECT_EQ(native, 2);
}

TEST_F(ScriptedTwainTest, VanillaOneBitPagesEqualTheChocolateReference) {
  for (bool multi : {true, false}) {
    for (bool native : {false, true}) {
      // Each pass needs its own product name, because earlier scripts stay with the provider until
      // TearDown and Select picks by name.
      auto script = Add(ScannerScript(multi ? (native ? "V multi native" : "V multi") : (native ? "V single native" : "V single")));
      script->Vanilla = true;
      script->Find(ICAP_PIXELFLAVOR)->Current = TWPF_VANILLA;
      script->Find(ICAP_PIXELFLAVOR)->KeepCurrent = true;
      // Offering mechanism 0 alone forces the native path, so the colours have to come out right
      // through both ways of transfer.
      if (native) script->Find(ICAP_XFERMECH)->Items = {0};
      // 45 pixels take (45 + 7) / 8 = 6 bytes, which leaves three bits at the end of each row that
      // belong to no pixel.
      script->Images.push_back(MakeImage(45, 12, 1));
      TIETwainParams p(multi);
      Select(p, script->ProductName);
      ScanSettings(p, 0, 300, false, 0, false, 0);
      Result r = Acquire(p, multi);
      ASSERT_TRUE(r.Ok);
      ASSERT_EQ(r.Pages.size(), 1u);
      // Expected treats a set bit as a set pixel and knows nothing of the flavour, so a page left
      // inverted differs from it.
      EXPECT_TRUE(r.Pages[0].SameAs(Expected(script->Images[0]))) << multi << native;
    }
  }
}

TEST_F(ScriptedTwainTest, NativePixelFormatsKeepTheirSamples) {
  auto script = Add(ScannerScript());
  struct Case {
    int bpp;
    TIEPixelFormat format;
  };
  const Case cases[] = {{8, ie8g}, {16, ie16g}, {48, ie48RGB}, {24, ie24RGB}, {1, ie1g}};
  // Images are added in the order of cases, so one index i below links the page, its image and the
  // format expected.
  for (const auto& c : cases) script->Images.push_back(MakeImage(13, 5, c.bpp));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 2, 300, false, 0, true, 0);
  // The last argument asks for native pixel formats; by default grey and 48-bit images would
  // arrive as ie24RGB.
  Result r = Acquire(p, true, nullptr, nullptr, true);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TIEBitmap& page = r.Pages[i];
    const ScriptedImage& image = script->Images[i];
    EXPECT_EQ(page.PixelFormat(), cases[i].format) << cases[i].bpp;
    // Expected builds these two formats without loss. For 16 and 48 bits it keeps just the high
    // bytes, so those pages, and the 8-bit one, are compared with the source bytes instead.
    if (cases[i].bpp == 24 || cases[i].bpp == 1) {
      EXPECT_TRUE(page.SameAs(Expected(image))) << cases[i].bpp;
      continue;
    }
    // Samples as the source sent them (machine byte order for 16 bits).
    for (int y = 0; y < image.Height; ++y)
      EXPECT_EQ(0, std::memcmp(page.Scanline(y), image.Pixels.constData() + qsizetype(y) * image.BytesPerRow,
                               size_t(page.RowLen())))
          << cases[i].bpp << " row " << y;
  }
}

TEST_F(ScriptedTwainTest, StripsOutsideTheBitmapAreClipped) {
  auto script = Add(ScannerScript());
  ScriptedImage image = MakeImage(20, 10, 24);
  auto strip = [&](TW_UINT32 x, TW_UINT32 y, TW_UINT32 columns, TW_UINT32 rows, TW_UINT32 bytesPerRow,
                   TW_UINT32 written, char fill) {
    // The data always holds bytesPerRow * rows bytes, while written is merely what the source
    // claims. The two are separate so that a strip can claim more than it delivers.
    ScriptedStrip s{bytesPerRow, columns, rows, x, y, written, QByteArray(qsizetype(bytesPerRow) * rows, fill)};
    return s;
  };
  // Strips are painted in this order, so a later one covers an earlier one where they overlap.
  image.Strips = {
      strip(0, 0, 20, 8, 60, 480, 'a'),          // rows 0-7
      strip(0, 8, 20, 50, 60, 3000, 'b'),        // past the last row, more written than sent
      strip(15, 0, 100, 2, 300, 600, 'c'),       // past the width
      strip(25, 0, 5, 5, 15, 75, 'd'),           // starts right of the bitmap
      strip(0, 40, 20, 5, 60, 300, 'e'),         // starts below it
      strip(0, 9, 20, 1, 60, 1u << 30, 'f'),     // claims more than the buffer
  };
  script->Images.push_back(image);
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 2, 300, false, 0, true, 0);
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 1u);
  const TIEBitmap& page = r.Pages[0];
  // Row 7 is the last of 'a' and row 8 the first of 'b'. Column 19 lies in 'c', which starts at
  // column 15, so column 14 still shows 'a'. Row 9 belonged to 'b' until 'f' covered it. A fill
  // gives all three channels the same value, so checking green is enough.
  EXPECT_EQ(page.GetRGB(3, 7).g, 'a');
  EXPECT_EQ(page.GetRGB(3, 8).g, 'b');
  EXPECT_EQ(page.GetRGB(19, 1).g, 'c');
  EXPECT_EQ(page.GetRGB(14, 1).g, 'a');
  EXPECT_EQ(page.GetRGB(5, 9).g, 'f');
}

// The pages of a run share one bitmap: what a page's strips leave unwritten is black, never
// the page before (grey into 24 bits and one bit, rows partly written or not at all).
TEST_F(ScriptedTwainTest, RowsNoStripWritesAreBlackOnEveryPageOfARun) {
  for (int bpp : {8, 1}) {
    SCOPED_TRACE(bpp);
    auto script = Add(ScannerScript(bpp == 1 ? "One bit" : "Grey"));
    ScriptedImage full = MakeImage(24, 10, bpp);
    // A value that is neither black nor the 0x55 of the strips, so anything left over from this
    // page can be told apart on the next.
    full.Pixels.fill('\xEE');
    ScriptedImage partial = MakeImage(24, 10, bpp);
    // 24 bytes for grey and 3 for one bit.
    const TW_UINT32 rowBytes = TW_UINT32(partial.BytesPerRow);
    // Rows 2 and 3 whole, row 6 from column 8 on (a one-bit strip starts on a byte).
    partial.Strips = {ScriptedStrip{rowBytes, 24, 2, 0, 2, 2 * rowBytes, QByteArray(qsizetype(2 * rowBytes), '\x55')},
                      ScriptedStrip{rowBytes, 16, 1, 8, 6, rowBytes, QByteArray(qsizetype(rowBytes), '\x55')}};
    // The full page has to come first, otherwise the shared bitmap holds nothing that could show
    // through the partial page.
    script->Images = {full, partial};
    TIETwainParams p(true);
    Select(p, script->ProductName);
    ScanSettings(p, bpp == 1 ? 0 : 1, 300, false, 0, true, 0);
    Result r = Acquire(p);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Pages.size(), 2u);
    EXPECT_TRUE(r.Pages[0].SameAs(Expected(full)));
    const TIEBitmap& page = r.Pages[1];
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 24; ++x) {
        // In one-bit pages the 0x55 pattern also counts: at row 6, column 8 tests 0x80 and is
        // clear, column 9 tests 0x40 and is set.
        const bool written = y == 2 || y == 3 || (y == 6 && x >= 8);
        if (bpp == 1)
          ASSERT_EQ(page.GetBit(x, y), written && (0x55 & (0x80 >> (x % 8))) != 0) << x << "," << y;
        else
          ASSERT_EQ(page.GetRGB(x, y), written ? CreateRGB(0x55, 0x55, 0x55) : CreateRGB(0, 0, 0)) << x << "," << y;
      }
  }
}

TEST_F(ScriptedTwainTest, UnknownLengthPageIsBuiltFromItsStrips) {
  auto script = Add(ScannerScript());
  // The padding makes each row 33 + 3 = 36 bytes, so the rows come out straight only if the client
  // steps by the source's row length and not by the page width.
  ScriptedImage image = MakeImage(33, 70, 8, 3);
  image.UnknownLength = true;
  script->Images.push_back(image);
  script->PreferredBuffer = 0;  // no preference: the minimum (one row) is used
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 1u);
  EXPECT_TRUE(r.Pages[0].SameAs(Expected(image)));
  EXPECT_TRUE(r.Progress.empty());  // no percentage without a length
  int strips = 0;
  for (const auto& e : script->Trace) strips += e.Dat == DAT_IMAGEMEMXFER;
  // With a buffer of one row, 70 rows take 70 transfers, and the page has to grow as they arrive.
  EXPECT_EQ(strips, 70);
}

TEST_F(ScriptedTwainTest, JamOnImageThreeKeepsEarlierPages) {
  auto script = Add(ScannerScript());
  for (int i = 0; i < 5; ++i) script->Images.push_back(MakeImage(12, 9, 8));
  // The first field counts images from zero: 2 is the third one, so two pages are delivered before
  // the jam.
  script->Failures.push_back({2, DAT_IMAGEMEMXFER, 0, TWRC_FAILURE, TWCC_PAPERJAM});
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  Result r = Acquire(p);
  EXPECT_FALSE(r.Ok);
  // The source's condition code must reach the caller unchanged, along with the pages already
  // kept.
  EXPECT_EQ(p.LastError, TWCC_PAPERJAM);
  EXPECT_EQ(r.Pages.size(), 2u);
}

TEST_F(ScriptedTwainTest, CancelFromTheSourceEndsAndResets) {
  auto script = Add(ScannerScript());
  for (int i = 0; i < 4; ++i) script->Images.push_back(MakeImage(12, 9, 8));
  // Hits the second image. Unlike a jam, a cancel is no error: the run succeeds with the first
  // page and LastError stays 0.
  script->Failures.push_back({1, DAT_IMAGEMEMXFER, 0, TWRC_CANCEL, TWCC_SUCCESS});
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  Result r = Acquire(p);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(p.LastError, 0);
  EXPECT_EQ(r.Pages.size(), 1u);
  // After the cancel: MSG_ENDXFER, MSG_RESET, and no further image.
  size_t cancel = 0;
  // Zero stands for not found here, which is why the check that follows wants a position above 0.
  for (size_t i = 0; i < script->Trace.size(); ++i)
    if (script->Trace[i].ReturnCode == TWRC_CANCEL) cancel = i;
  ASSERT_GT(cancel, 0u);
  EXPECT_EQ(script->Trace[cancel + 1].Msg, MSG_ENDXFER);
  EXPECT_EQ(script->Trace[cancel + 2].Msg, MSG_RESET);
  // Reading DAT_IMAGEINFO would mean that another image had been started.
  for (size_t i = cancel; i < script->Trace.size(); ++i) EXPECT_NE(script->Trace[i].Dat, DAT_IMAGEINFO);
}

TEST_F(ScriptedTwainTest, OperatorCancelKeepsPagesAndSucceeds) {
  auto script = Add(ScannerScript());
  for (int i = 0; i < 6; ++i) script->Images.push_back(MakeImage(12, 9, 8));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  std::atomic<bool> cancel{false};
  // The record has no callback, so Acquire installs its own; the flag is the part this test needs.
  ProgressRecord progress(nullptr, &cancel);
  Result r = Acquire(p, true, &progress, [&](int page) {
    // Raised from within the page callback, between two images: page 2 is already kept, and the
    // third must not be delivered.
    if (page == 2) cancel = true;
  });
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Pages.size(), 2u);
  EXPECT_EQ(p.LastError, 0);
}

TEST_F(ScriptedTwainTest, CancelDuringAnImageDropsThatImage) {
  auto script = Add(ScannerScript());
  for (int i = 0; i < 3; ++i) script->Images.push_back(MakeImage(10, 40, 8));
  // 10 bytes a row times 8 rows is 80 bytes, and 40 rows make 40 / 8 = 5 strips.
  script->PreferredBuffer = 10 * 8;  // eight rows a strip: five strips an image
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  std::atomic<bool> cancel{false};
  int reports = 0;
  ProgressRecord progress(
      [&](int) {
        // Reports 1 to 5 belong to the first image, so the seventh falls inside the second one,
        // which is then incomplete and must not be kept.
        if (++reports == 7) cancel = true;  // the second strip of image 2
      },
      &cancel);
  Result r = Acquire(p, true, &progress);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Pages.size(), 1u);
  EXPECT_EQ(p.LastError, 0);
  ASSERT_GE(script->Trace.size(), 3u);
  // Searches backwards and stops one past the last DAT_PENDINGXFERS entry, so that entry is last -
  // 1. Reaching begin() means there was none, which the ASSERT_NE below rules out before last is
  // used.
  auto last = script->Trace.end();
  while (last != script->Trace.begin() && (last - 1)->Dat != DAT_PENDINGXFERS) --last;
  ASSERT_NE(last, script->Trace.begin());
  // The image in progress is ended first, then the waiting ones are discarded; these must be the
  // final two calls on pending transfers.
  EXPECT_EQ((last - 1)->Msg, MSG_RESET);
  EXPECT_EQ((last - 2)->Msg, MSG_ENDXFER);
}

TEST_F(ScriptedTwainTest, NeverPostingSourceEndsOnTheCancelFlag) {
  auto script = Add(ScannerScript());
  script->NeverPost = true;
  script->Images.push_back(MakeImage(12, 9, 8));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  std::atomic<bool> cancel{false};
  ProgressRecord progress(nullptr, &cancel);
  // Acquire blocks this thread while it waits for a source that does not announce an image, so the
  // flag has to come from another one.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  Result r = Acquire(p, true, &progress);
  // Needed before the thread object and the flag it refers to go out of scope; destroying a thread
  // that is still joinable ends the program.
  stopper.join();
  EXPECT_FALSE(r.Ok);  // no page
  EXPECT_EQ(p.LastError, 0);
  EXPECT_TRUE(r.Pages.empty());
}

TEST_F(ScriptedTwainTest, SourceSelectionAndManagerFailures) {
  auto first = Add(ScannerScript("First"));
  auto second = Add(ScannerScript("Second"));
  first->Images.push_back(MakeImage(4, 4, 8));
  second->Images.push_back(MakeImage(4, 4, 8));
  {  // a name that is gone: no other scanner is opened
    TIETwainParams p(true);
    Select(p, "Second");
    // Select has already opened a source to read its capabilities, so the count is taken here and
    // only later opens would change it.
    const int opened = first->Opened + second->Opened;
    // Renames the entry in the client's list alone, at position 1, where the second script added
    // is listed; the source itself keeps its name.
    std::strcpy(p.SourceList[1].ProductName, "Gone");
    EXPECT_FALSE(Acquire(p).Ok);
    EXPECT_EQ(p.LastError, TWCC_NODS);
    EXPECT_EQ(first->Opened + second->Opened, opened);
  }
  {  // an empty list: the default source
    // Without Select the list is empty and nothing is chosen, so the first source added is used.
    TIETwainParams p(true);
    EXPECT_TRUE(Acquire(p).Ok);
    // The exact count holds because the block above opened no source but Second.
    EXPECT_EQ(first->Opened, 2);  // capabilities, then the acquisition
  }
  for (auto fault : {TwainDsm::Fault::Load, TwainDsm::Fault::Open}) {
    TwainDsm::SetFault(fault);
    TIETwainParams p(true);
    EXPECT_FALSE(Acquire(p).Ok);
    // Both faults give the general code TWCC_BUMMER, distinct from the TWCC_NODS of a source that
    // is gone.
    EXPECT_EQ(p.LastError, TWCC_BUMMER);
    // Cleared inside the loop so that each pass meets its own fault alone.
    TwainDsm::SetFault(TwainDsm::Fault::None);
  }
}

TEST_F(ScriptedTwainTest, DriverExceptionIsCaughtAndRecorded) {
  auto script = Add(ScannerScript());
  script->Images.push_back(MakeImage(4, 4, 8));
  // Image information is read once images are being transferred, so Select and the negotiation
  // still run normally and the exception strikes in mid-acquisition.
  script->ThrowOnDat = DAT_IMAGEINFO;
  script->ThrowOnMsg = MSG_GET;
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 1, 300, false, 0, true, 0);
  Result r = Acquire(p);
  EXPECT_FALSE(r.Ok);
  // Any code but zero will do: the point is that the exception stays inside Acquire and still
  // leaves a trace for the caller.
  EXPECT_NE(p.LastError, 0);
}

TEST_F(ScriptedTwainTest, FileTransferLoadsAndDeletesTheFile) {
  auto script = Add(ScannerScript());
  script->Images.push_back(MakeImage(31, 17, 24));
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  ScanSettings(p, 2, 300, false, 0, true, 0);
  // Must follow ScanSettings, which switches the forced file transfer off.
  p.FileTransferForced = true;
  Result r = Acquire(p);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Pages.size(), 1u);
  EXPECT_TRUE(r.Pages[0].SameAs(Expected(script->Images[0])));
  // The name the script last received is the client's own choice, so it shows which folder, prefix
  // and extension the client uses.
  QFileInfo file(script->LastFileName);
  EXPECT_EQ(file.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
  EXPECT_TRUE(file.fileName().startsWith("ietemp"));
  EXPECT_TRUE(file.fileName().endsWith(".bmp"));
  // The client removes the file once the page is loaded, and the path is checked after the run has
  // ended.
  EXPECT_FALSE(file.exists());
  EXPECT_EQ(script->Sets().size(), 0u);  // nothing negotiated when a file is forced
}

TEST_F(ScriptedTwainTest, SettingsDialogSavesCustomDataForTheNextOpen) {
  auto script = Add(ScannerScript());
  script->CustomData = "driver settings";
  TIETwainParams p(false);
  Select(p, "Scripted Scanner");
  // The run shows the driver's settings and ends without scanning, so Acquire returns false
  // although nothing failed and LastError stays 0.
  p.ShowSettingsOnly = true;
  EXPECT_FALSE(Acquire(p, false).Ok);  // no image
  EXPECT_EQ(p.SourceSettings, "driver settings");
  EXPECT_EQ(p.LastError, 0);
  // Stands for a driver whose settings changed in between; the next open must put the saved ones
  // back over them.
  script->CustomData = "changed";
  script->Images.push_back(MakeImage(4, 4, 8));
  p.ShowSettingsOnly = false;
  // The result is not checked, since this run matters only for what it hands to the source when
  // opening it.
  Acquire(p, false);
  EXPECT_EQ(script->CustomData, "driver settings");  // given back at the open
}

TEST_F(ScriptedTwainTest, CapabilityReadingBoundsRanges) {
  auto script = Add(ScannerScript());
  // A step of 0 would never get from 1 to 24, so the range cannot be listed by stepping through
  // it.
  script->Capabilities.push_back(Range(ICAP_BITDEPTH, TWTY_UINT16, 1, 24, 0, 8));
  script->Find(ICAP_XRESOLUTION)->Min = 1;
  // From 1 to 30000 in steps of 1 makes 30000 values, far more than the client should list.
  script->Find(ICAP_XRESOLUTION)->Max = 30000;
  script->Find(ICAP_XRESOLUTION)->Step = 1;
  // Done after the range is appended, so bit depth is reported by that range alone.
  script->Capabilities.erase(script->Capabilities.begin() + 1);  // the BITDEPTH enumeration
  TIETwainParams p(true);
  Select(p, "Scripted Scanner");
  // Select already read the capabilities but ignores the return value; this second read checks it,
  // and the lists must not double.
  ASSERT_TRUE(IETW_GetCapabilities(&p, nullptr, &p.TwainShared));
  // Minimum, maximum and current value take the place of a list when the step is 0.
  EXPECT_EQ(p.BitDepth.Values, (QList<int>{1, 24, 8}));
  EXPECT_EQ(p.BitDepth.CurrentValue(), 8);
  // Reading a current value does not mark it, so it would not be sent back to the source in a run.
  EXPECT_FALSE(p.BitDepth.IsSet());
  EXPECT_EQ(p.XResolution.Count(), kMaxCapabilityItems);
  EXPECT_EQ(p.PixelType.Values, (QList<int>{0, 1, 2}));
  EXPECT_TRUE(p.CapabilitiesValid);
}

TEST(CopyBufferTest, OneBitStripsAtAnyOffset) {
  TIEBitmap page(20, 2, ie1g);
  TW_IMAGEINFO info{};
  info.BitsPerPixel = 1;
  const uint8_t data[] = {0xF0, 0x0F, 0xAA, 0xFF};
  TW_IMAGEMEMXFER strip{};
  strip.BytesPerRow = 2;
  strip.Columns = 16;
  strip.Rows = 2;
  // An offset of 3 is no multiple of 8, so each source byte has to be split across two bytes of
  // the page.
  strip.XOffset = 3;
  strip.BytesWritten = 4;
  CopyBuffer(page, info, strip, data, sizeof data, false);
  // The first source row is F0 0F and the second AA FF, hence the index 2 + x / 8 for row 1.
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(page.GetBit(3 + x, 0), (data[x / 8] & (0x80 >> (x % 8))) != 0) << x;
    EXPECT_EQ(page.GetBit(3 + x, 1), (data[2 + x / 8] & (0x80 >> (x % 8))) != 0) << x;
  }
  // The strip covers columns 3 to 18. The first and last bits of its top row are set, so a spill
  // to either side would show in columns 2 and 19.
  EXPECT_FALSE(page.GetBit(2, 0));
  EXPECT_FALSE(page.GetBit(19, 0));
}

TEST(DibToBitmapTest, MalformedDibsAreRefused) {
  // Room for the header, two palette entries of 4 bytes and four rows. Eight one-bit pixels need
  // one byte, and DIB rows are padded to 4.
  std::vector<uint8_t> dib(sizeof(DibInfoHeader) + 8 + 4 * 4, 0);
  DibInfoHeader h{};
  h.Size = sizeof h;
  h.Width = 8;
  h.Height = 4;
  h.Planes = 1;
  h.BitCount = 1;
  std::memcpy(dib.data(), &h, sizeof h);
  TIEBitmap b;
  // The unchanged block has to be accepted first; otherwise the refusals below would prove nothing
  // about the field changed.
  EXPECT_TRUE(DibToBitmap(dib.data(), dib.size(), b, false));
  struct Bad {
    const char* name;
    std::function<void(DibInfoHeader&)> change;
  };
  const Bad bad[] = {
      {"height too big for the block", [](DibInfoHeader& x) { x.Height = 5000; }},
      {"width too big", [](DibInfoHeader& x) { x.Width = 1 << 30; }},
      {"compressed", [](DibInfoHeader& x) { x.Compression = 1; }},
      {"odd bit count", [](DibInfoHeader& x) { x.BitCount = 7; }},
      {"palette too long", [](DibInfoHeader& x) { x.ClrUsed = 300; }},
      {"header past the end", [](DibInfoHeader& x) { x.Size = 4000; }},
  };
  for (const auto& c : bad) {
    // Starts from the good header each time, so exactly one field is wrong per case while the
    // block keeps its size.
    DibInfoHeader changed = h;
    c.change(changed);
    std::memcpy(dib.data(), &changed, sizeof changed);
    EXPECT_FALSE(DibToBitmap(dib.data(), dib.size(), b, false)) << c.name;
  }
  EXPECT_FALSE(DibToBitmap(dib.data(), 10, b, false));
}

}  // namespace

// A source keeping its default file format writes TIFF, JFIF or PNG under the ".bmp" name
// it was given: the page is read by its content. The files are made by ImageMagick.
TEST_F(ScriptedTwainTest, FileTransferReadsTheFormatTheSourceWrote) {
  struct Case {
    const char* extension;
    int tolerance;  // JPEG is lossy
  };
  for (const Case& c : {Case{"tif", 0}, Case{"png", 0}, Case{"jpg", 12}}) {
    SCOPED_TRACE(c.extension);
    ScriptedImage image = MakeImage(31, 17, 24);
    const TIEBitmap expected = Expected(image);
    QTemporaryDir dir;
    // A binary PPM: width, height and the largest sample in text, then 31 * 17 * 3 = 1581 bytes of
    // red, green and blue.
    QByteArray ppm = "P6\n31 17\n255\n";
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x) {
        const TRGB p = expected.GetRGB(x, y);
        ppm.append(char(p.r)).append(char(p.g)).append(char(p.b));
      }
    const QString in = dir.filePath("in.ppm"), out = dir.filePath(QStringLiteral("out.") + c.extension);
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ppm);
    file.close();
    // The conversion picks the output format from the extension of out, so ImageMagick's convert
    // has to be installed where the tests run.
    ASSERT_EQ(TestSupport::Run("convert", {in, "-quality", "95", out}), 0);
    image.FileBytes = TestSupport::ReadAll(out);
    ASSERT_FALSE(image.FileBytes.isEmpty());

    // One name per format, since the sources of earlier passes are still registered.
    auto script = Add(ScannerScript(QByteArray("File ") + c.extension));
    script->Images.push_back(image);
    TIETwainParams p(true);
    Select(p, script->ProductName);
    ScanSettings(p, 2, 300, false, 0, true, 0);
    p.FileTransferForced = true;
    Result r = Acquire(p);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Pages.size(), 1u);
    const TIEBitmap& page = r.Pages[0];
    // Checked with ASSERT because the loop below reads pixels up to these limits.
    ASSERT_EQ(page.Width(), 31);
    ASSERT_EQ(page.Height(), 17);
    EXPECT_EQ(page.PixelFormat(), ie24RGB);
    // The largest difference found in any channel of any pixel, so one bad pixel is enough to
    // fail.
    int worst = 0;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x) {
        const TRGB a = page.GetRGB(x, y), b = expected.GetRGB(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, c.tolerance == 0 ? 0 : 64);  // JPEG's worst pixel on a noisy picture
    EXPECT_FALSE(QFileInfo::exists(script->LastFileName));
  }
}

// A one-bit DIB whose palette is white, then black: index 1 is black, so the page keeps
// the colours the palette gives, whichever order it has.
TEST(TwainDibTest, OneBitPaletteOrderIsHonoured) {
  for (bool whiteFirst : {false, true}) {
    SCOPED_TRACE(whiteFirst);
    QByteArray dib(40, '\0');
    DibInfoHeader h{};
    h.Size = 40;
    h.Width = 8;
    // A negative height stores the top row first, so the first row appended below is row 0 of the
    // page.
    h.Height = -2;  // top-down
    h.Planes = 1;
    h.BitCount = 1;
    h.ClrUsed = 2;
    std::memcpy(dib.data(), &h, sizeof h);
    const char black[4] = {0, 0, 0, 0}, white[4] = {char(0xFF), char(0xFF), char(0xFF), 0};
    dib.append(whiteFirst ? white : black, 4).append(whiteFirst ? black : white, 4);
    // Row 0: indices 1,0,1,0,... ; row 1: all index 0.
    dib.append(QByteArray("\xAA\0\0\0", 4)).append(QByteArray(4, '\0'));
    TIEBitmap page;
    ASSERT_TRUE(DibToBitmap(dib.constData(), size_t(dib.size()), page, false));
    ASSERT_EQ(page.PixelFormat(), ie1g);
    // Row 0 is 0xAA, index 1 at even columns, and row 1 is all index 0. With black first, the even
    // columns of row 0 are set and row 1 is clear; with white first it is the other way round.
    const bool indexOneIsWhite = !whiteFirst;
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(page.GetBit(x, 0), (x % 2 == 0) == indexOneIsWhite) << x;
      EXPECT_EQ(page.GetBit(x, 1), !indexOneIsWhite) << x;
    }
  }
}

// Every value getter reads the source first, not only resolution, pixel type and sizes.
TEST_F(ScriptedTwainTest, ValueGettersAskTheSourceFirst) {
  auto script = Add(ScannerScript());
  script->Capabilities.push_back(Range(ICAP_CONTRAST, TWTY_FIX32, -1000, 1000, 10, 250));
  // 1.8 has no exact form in 65536ths, so its getter is compared within 1e-3; 8.5, 14 and 250 are
  // exact and compared directly.
  script->Capabilities.push_back(Cap(ICAP_GAMMA, TWTY_FIX32, {}, 1.8, TWON_ONEVALUE));
  script->Capabilities.push_back(Cap(ICAP_PHYSICALWIDTH, TWTY_FIX32, {}, 8.5, TWON_ONEVALUE));
  script->Capabilities.push_back(Cap(ICAP_PHYSICALHEIGHT, TWTY_FIX32, {}, 14, TWON_ONEVALUE));
  script->Capabilities.push_back(Cap(CAP_DUPLEX, TWTY_UINT16, {}, TWDX_1PASSDUPLEX, TWON_ONEVALUE));
  script->Capabilities.push_back(Cap(ICAP_ORIENTATION, TWTY_UINT16, {0, 1}, 1));
  using Getter = std::function<bool(TIETwainParams&)>;
  const std::vector<std::pair<const char*, Getter>> getters = {
      {"contrast", [](TIETwainParams& p) { return p.GetContrast().HasCurrent() && p.GetContrast().CurrentValue() == 250; }},
      {"gamma", [](TIETwainParams& p) { return std::fabs(p.GetGamma() - 1.8) < 1e-3; }},
      {"width", [](TIETwainParams& p) { return p.GetPhysicalWidth() == 8.5; }},
      {"height", [](TIETwainParams& p) { return p.GetPhysicalHeight() == 14; }},
      {"duplex", [](TIETwainParams& p) { return p.GetDuplexSupported(); }},
      {"orientation", [](TIETwainParams& p) { return p.GetOrientation().Count() == 2; }},
      {"bit depth", [](TIETwainParams& p) { return p.GetBitDepth().Count() == 1; }},
      {"brightness", [](TIETwainParams& p) { return p.GetBrightness().HasCurrent(); }},
  };
  for (const auto& [name, getter] : getters) {
    SCOPED_TRACE(name);
    // Fresh parameters for each getter: the first one to read the source sets CapabilitiesValid,
    // which would hide whether the next asks at all.
    TIETwainParams p(true);
    p.FillSourceList();
    ASSERT_GE(p.GetSourceCount(), 1);
    p.SelectedSource = p.GetSourceCount() - 1;  // chosen without reading it
    // Confirms that listing and choosing a source read nothing, so the check after the getter
    // shows that the getter did.
    ASSERT_FALSE(p.CapabilitiesValid);
    EXPECT_TRUE(getter(p));
    EXPECT_TRUE(p.CapabilitiesValid);
  }
}
