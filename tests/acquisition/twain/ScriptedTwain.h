/*
 * Replaces a real scanner with data, so that a test knows the exact pixels and answers the client
 * will meet. MakeImage, Cap and Range fill a SourceScript, and the fixture's Add hands it to the
 * provider registered in SetUp. A typical test then calls Select, ScanSettings and Acquire in that
 * order: choose and read the source, mark the wanted values, run. Acquire gathers pages,
 * resolutions and progress in a Result, which the test compares with Expected and with the calls
 * recorded in the script's Trace.
 */
#pragma once
// What the TWAIN client tests share: a scripted source registered with the manager (SANE
// left out), a scanner-like script, images with known pixels and a run of IETW_Acquire
// that keeps every page.
#include "acquisition/IETwain.h"
#include "acquisition/IETwainParams.h"
#include "platform/twain/TwainDsm.h"
#include "platform/twain/scripted/ScriptedDataSource.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace TwainTest {

// The product term keeps one row from being a plain shift of another, so a misplaced row or column
// shows. For i = 5, y = 2: 35 + 26 + 10 = 71.
inline int x_y_seed(int i, int y) { return (i * 7 + y * 13 + (i * y) % 11) & 0xFF; }

// An image whose pixels follow (x, y): bits per pixel 1, 8, 16, 24 or 48; rows padded with
// `padding` bytes.
inline ScriptedImage MakeImage(int width, int height, int bitsPerPixel, int padding = 0) {
  ScriptedImage image;
  image.Width = width;
  image.Height = height;
  image.BitsPerPixel = bitsPerPixel;
  image.PixelType = bitsPerPixel == 1 ? TWPT_BW : bitsPerPixel >= 24 ? TWPT_RGB : TWPT_GRAY;
  // Rounds up to whole bytes before padding: 37 one-bit pixels take (37 + 7) / 8 = 5 bytes.
  image.BytesPerRow = (width * bitsPerPixel + 7) / 8 + padding;
  image.Pixels = QByteArray(qsizetype(image.BytesPerRow) * height, '\0');
  // Here i counts bytes, not pixels, and runs over the padding too, so a reader that mistakes
  // padding for pixels gets visible values instead of zeros.
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < image.BytesPerRow; ++i)
      image.Pixels[qsizetype(y) * image.BytesPerRow + i] = char((x_y_seed(i, y)));
  return image;
}

// The page the client should deliver for an image (not native pixel formats).
inline TIEBitmap Expected(const ScriptedImage& image) {
  TIEBitmap b(image.Width, image.Height, image.BitsPerPixel == 1 ? ie1g : ie24RGB);
  for (int y = 0; y < image.Height; ++y) {
    const auto* src = reinterpret_cast<const uint8_t*>(image.Pixels.constData()) + size_t(y) * image.BytesPerRow;
    for (int x = 0; x < image.Width; ++x) {
      switch (image.BitsPerPixel) {
        // The leftmost pixel is the highest bit, and a set bit is a set pixel in the page.
        case 1: b.SetBit(x, y, (src[x / 8] & (0x80 >> (x % 8))) != 0); break;
        case 8: b.SetRGB(x, y, CreateRGB(src[x], src[x], src[x])); break;
        // Samples are low byte first, so the odd byte is the high one, kept when reducing to 8
        // bits; the 48-bit case does the same per channel.
        case 16: b.SetRGB(x, y, CreateRGB(src[x * 2 + 1], src[x * 2 + 1], src[x * 2 + 1])); break;
        case 24: b.SetRGB(x, y, CreateRGB(src[x * 3], src[x * 3 + 1], src[x * 3 + 2])); break;
        case 48: b.SetRGB(x, y, CreateRGB(src[x * 6 + 1], src[x * 6 + 3], src[x * 6 + 5])); break;
      }
    }
  }
  return b;
}

// For TWON_ONEVALUE callers pass no items, and current alone carries the value.
inline ScriptedCapability Cap(TW_UINT16 cap, TW_UINT16 itemType, QList<double> items, double current,
                              TW_UINT16 conType = TWON_ENUMERATION) {
  ScriptedCapability c;
  c.Cap = cap;
  c.ConType = conType;
  c.ItemType = itemType;
  c.Items = std::move(items);
  c.Current = current;
  return c;
}
inline ScriptedCapability Range(TW_UINT16 cap, TW_UINT16 itemType, double min, double max, double step, double current) {
  ScriptedCapability c = Cap(cap, itemType, {}, current, TWON_RANGE);
  c.Min = min;
  c.Max = max;
  c.Step = step;
  return c;
}

// The capabilities a document scanner offers.
inline std::shared_ptr<SourceScript> ScannerScript(const QByteArray& name = "Scripted Scanner") {
  auto s = std::make_shared<SourceScript>();
  s->ProductName = name;
  // Bit depth must stay the second entry, because CapabilityReadingBoundsRanges erases it by
  // position. CAP_DUPLEX is left out on purpose of the duplex tests, which add it themselves.
  s->Capabilities = {
      Cap(ICAP_PIXELTYPE, TWTY_UINT16, {0, 1, 2}, 0),
      Cap(ICAP_BITDEPTH, TWTY_UINT16, {1}, 1),
      Cap(ICAP_UNITS, TWTY_UINT16, {0, 1, 5}, 1),
      Cap(ICAP_PIXELFLAVOR, TWTY_UINT16, {0, 1}, 0),
      Cap(ICAP_COMPRESSION, TWTY_UINT16, {0, 5}, 0),
      Range(ICAP_XRESOLUTION, TWTY_FIX32, 50, 600, 50, 200),
      Range(ICAP_YRESOLUTION, TWTY_FIX32, 50, 600, 50, 200),
      Cap(ICAP_PLANARCHUNKY, TWTY_UINT16, {0, 1}, 1),
      Cap(ICAP_XFERMECH, TWTY_UINT16, {0, 1, 2}, 0),
      Cap(CAP_FEEDERENABLED, TWTY_BOOL, {}, 0, TWON_ONEVALUE),
      Cap(CAP_AUTOFEED, TWTY_BOOL, {}, 1, TWON_ONEVALUE),
      Cap(ICAP_AUTOMATICDESKEW, TWTY_BOOL, {}, 0, TWON_ONEVALUE),
      Cap(CAP_AUTOSCAN, TWTY_BOOL, {}, 0, TWON_ONEVALUE),
      Cap(ICAP_SUPPORTEDSIZES, TWTY_UINT16, {0, 1, 3, 11}, 0),
      Cap(CAP_INDICATORS, TWTY_BOOL, {}, 1, TWON_ONEVALUE),
      Cap(CAP_DUPLEXENABLED, TWTY_BOOL, {}, 0, TWON_ONEVALUE),
      Cap(0x8027, TWTY_UINT16, {0, 1, 2, 3}, 0),
      Cap(0x9221, TWTY_BOOL, {}, 1, TWON_ONEVALUE),
      Cap(ICAP_BRIGHTNESS, TWTY_FIX32, {}, 0, TWON_ONEVALUE),
  };
  return s;
}

// The settings the scan thread writes before each run.
inline void ScanSettings(TIETwainParams& p, int colorMode, double dpi, bool duplex, int paper, bool feeder,
                         int ultrason) {
  p.PixelType.SetCurrentValue(colorMode);
  p.XResolution.SetCurrentValue(dpi);
  p.YResolution.SetCurrentValue(dpi);
  p.DuplexEnabled = duplex;
  p.StandardSize.SetCurrentValue(paper);
  p.VisibleDialog = false;
  p.ProgressIndicators = false;
  p.AutoDeskew = true;
  p.FileTransferForced = false;
  p.FileTransfer = false;
  p.BufferedTransfer = true;
  p.DoubleFeedLevel.SetCurrentValue(ultrason);
  // An ultrason of 0 turns detection off, although the level is still marked with 0.
  p.DoubleFeedDetection = ultrason > 0;
  p.FeederEnabled = feeder;
}

struct Result {
  bool Ok = false;
  std::vector<TIEBitmap> Pages;
  std::vector<std::pair<int, int>> Dpi;  // (x, y)
  // Stays empty when the caller's own record already has a callback.
  std::vector<int> Progress;
};

// A multipage (or single) acquisition from params; onPage runs after each page is kept.
inline Result Acquire(TIETwainParams& params, bool multi = true, ProgressRecord* progress = nullptr,
                      const std::function<void(int page)>& onPage = nullptr, bool nativePixelFormat = false) {
  Result r;
  ProgressRecord local([&](int percent) { r.Progress.push_back(percent); }, nullptr);
  ProgressRecord* used = progress ? progress : &local;
  if (progress && !progress->OnProgress) progress->OnProgress = [&](int percent) { r.Progress.push_back(percent); };
  TIEBitmap single;
  r.Ok = IETW_Acquire(&single, multi, &params, nativePixelFormat, nullptr, &params.TwainShared, used, nullptr,
                      [&](TIEBitmap* bitmap, TIOParamsVals*&, int dpiY, int dpiX) {
                        // Copied at once, since the pages of a run share one bitmap that the next
                        // image overwrites.
                        r.Pages.push_back(*bitmap);
                        // The callback passes y before x; the pair is stored as x, y.
                        r.Dpi.push_back({dpiX, dpiY});
                        if (onPage) onPage(int(r.Pages.size()));
                      },
                      nullptr);
  // A single acquisition leaves its image in the bitmap passed in, which stays empty when nothing
  // was scanned.
  if (!multi && !single.IsEmpty()) r.Pages.push_back(single);
  return r;
}

class ScriptedTwainTest : public ::testing::Test {
protected:
  void SetUp() override {
    TwainDsm::UseSaneSources(false);
    provider_ = std::make_shared<ScriptedSourceProvider>();
    TwainDsm::AddProvider(provider_);
  }
  void TearDown() override {
    // Providers and faults are held by TwainDsm itself, so without this they would carry over into
    // the next test.
    TwainDsm::RemoveProvider(provider_);
    TwainDsm::SetFault(TwainDsm::Fault::None);
  }
  std::shared_ptr<SourceScript> Add(std::shared_ptr<SourceScript> script) {
    // These pointers own nothing; the script has to stay alive for as long as Select may run.
    scripts_.push_back(script.get());
    return provider_->Add(script);
  }
  // Fills the source list, selects the source named name and reads its capabilities, as
  // selecting a source does; the trace then starts afresh.
  void Select(TIETwainParams& p, const QByteArray& name) {
    ASSERT_TRUE(IETW_GetSourceList(p.SourceList, &p.TwainShared, nullptr));
    p.SourceListFilled = true;
    // Without a match SelectedSource keeps its earlier value.
    for (size_t i = 0; i < p.SourceList.size(); ++i)
      if (name == p.SourceList[i].ProductName) p.SelectedSource = int(i);
    IETW_GetCapabilities(&p, nullptr, &p.TwainShared);
    // Clears all scripts, so that trace positions and Sets() in a test cover the acquisition
    // alone.
    for (auto* s : scripts_) s->Trace.clear();
  }
  std::shared_ptr<ScriptedSourceProvider> provider_;
  std::vector<SourceScript*> scripts_;
};

}  // namespace TwainTest
