// Source selection of the TWAIN parameters, the dispatcher, and the WIA client's banded
// transfers against scripted peers.
#include "ScriptedPeers.h"
#include "acquisition/IEWia.h"
#include "acquisition/ImageEnMIO.h"

#include <gtest/gtest.h>

using namespace ScanTest;

// Case is ignored. "Scanner A Plus 2" equals neither source, but shares 14 characters with the
// second and only 9 with the first, so index 1 wins. "Scan" shares four with both, and the tie
// goes to the first. "Zeta" shares nothing.
TEST(TwainSelection, NameMatchesEqualThenLongestPrefixAndBlankNamesSelectNothing) {
  Peers peers;
  peers.AddSource("SCANNER A");
  peers.AddSource("SCANNER A PLUS");
  TImageEnMIO mio;
  TIETwainParams* tp = mio.TwainParams();
  struct Case {
    QString name;
    bool found;
    int selected;
  } cases[] = {{"Scanner A", true, 0}, {"Scanner A Plus 2", true, 1}, {"Scan", true, 0},
               {"Zeta", false, 0},     {"", false, 0},               {"   ", false, 0}};
  for (const auto& c : cases) {
    // Each case starts from index 1, so a match on source 0 shows as a change and a failed search
    // must leave the 1 in place.
    tp->SelectSourceByIndex(1);
    int before = tp->SelectedSource;
    bool found = tp->SelectSourceByName(c.name);
    EXPECT_EQ(found, c.found) << c.name.toStdString();
    EXPECT_EQ(tp->SelectedSource, c.found ? c.selected : before) << c.name.toStdString();
  }
}

// Opened counts how often the source was opened. It stays 1 on the second selection of index 1,
// and the first source is never opened, so selecting one source does not probe the others.
TEST(TwainSelection, SameIndexReadsNoCapabilitiesAgainAndAnIndexOutsideKeepsTheSelection) {
  Peers peers;
  auto a = peers.AddSource("First");
  auto b = peers.AddSource("Second");
  TImageEnMIO mio;
  TIETwainParams* tp = mio.TwainParams();
  tp->SelectSourceByIndex(1);
  EXPECT_EQ(b->Opened, 1);
  tp->SelectSourceByIndex(1);
  EXPECT_EQ(b->Opened, 1);
  tp->SelectSourceByIndex(7);
  EXPECT_EQ(tp->SelectedSource, 1);
  EXPECT_EQ(a->Opened, 0);
  // Selecting WIA, then any TWAIN selection makes TWAIN the interface again.
  mio.AcquireParams()->SelectedApi = ieaWIA;
  // Index 7 is outside the two sources and changes no source, yet the call still switches the
  // interface back from WIA to TWAIN.
  tp->SelectSourceByIndex(7);
  EXPECT_EQ(mio.AcquireParams()->SelectedApi, ieaTwain);
}

// The peer throws when the source is enabled, which is after a successful selection. The exception
// has to end inside Acquire and come out as false, with no page handed over.
TEST(Dispatcher, AcquireWithAFailingDriverGivesFalse) {
  Peers peers;
  auto s = peers.AddSource("Thrower");
  s->ThrowOnDat = DAT_USERINTERFACE;
  s->ThrowOnMsg = MSG_ENABLEDS;
  TImageEnMIO mio;
  mio.TwainParams()->VisibleDialog = false;
  mio.TwainParams()->SelectSourceByIndex(0);
  int pages = 0;
  mio.OnAcquireBitmap = [&](TImageEnMIO*, TIEBitmap*, bool& handled) {
    handled = true;
    ++pages;
  };
  EXPECT_FALSE(mio.Acquire());
  EXPECT_EQ(pages, 0);
}

TEST(Dispatcher, MultipageTwainRunDeliversEveryPageWithItsResolution) {
  Peers peers;
  peers.AddSource("Feeder", 3);
  TImageEnMIO mio;
  mio.TwainParams()->VisibleDialog = false;
  mio.TwainParams()->SelectSourceByIndex(0);
  // A stale error must not outlive a good run: the 99 has to be back at 0 after Acquire.
  mio.TwainParams()->LastError = 99;  // left from an earlier failure
  std::vector<int> dpis;
  mio.OnAcquireBitmap = [&](TImageEnMIO* sender, TIEBitmap* bitmap, bool& handled) {
    handled = true;
    EXPECT_EQ(bitmap->Width(), 16);
    // The resolution is read from the component inside the callback, so it has to be set before
    // each page is delivered, not just at the end of the run.
    dpis.push_back(sender->AcquiredDpiX);
  };
  EXPECT_TRUE(mio.Acquire());
  EXPECT_EQ(dpis, (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(mio.TwainParams()->LastError, 0);
}

// ---- WIA client

namespace {

// Holds copies of the pages, because the component and the target bitmap are gone once Transfer
// returns.
struct WiaRun {
  std::vector<TIEBitmap> pages;
  bool result = false;
};

// A transfer from the first device of the test's peers.
WiaRun Transfer(bool multi = true) {
  WiaRun run;
  TImageEnMIO mio;
  TIEWia* wia = mio.GetWiaParams();
  // The caller must keep a Peers with at least one device alive. Selecting the device also makes
  // WIA the interface, which the next check relies on.
  EXPECT_TRUE(wia->SelectDevice(0));
  EXPECT_EQ(mio.AcquireParams()->SelectedApi, ieaWIA);
  TIEBitmap target;
  wia->TargetBitmap = &target;
  wia->PageCallback = [&](TIEBitmap* b, TIOParamsVals*&, int, int) { run.pages.push_back(*b); };
  run.result = wia->Transfer(nullptr, multi);
  return run;
}

// An 8-bit picture in one grey value, so that a test can tell pages apart by their first pixel.
QByteArray Grey(int width, int height, uint8_t fill) { return WiaDeviceScript::Dib(width, height, 8, false, fill); }

}  // namespace

// A page ends at a new-page message or at the termination, and counts only if data came in since
// the last page. In the second case both pages are complete before the end, so the termination
// adds no third; in the third case it delivers the second page.
TEST(WiaClient, PagesAreDecodedAtNewPageAndTerminationWhenTheBufferHoldsData) {
  const auto header = WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP);
  const auto data1 = WiaDeviceScript::Data(Grey(8, 4, 0x11)), data2 = WiaDeviceScript::Data(Grey(8, 4, 0x22));
  const auto page = WiaDeviceScript::NewPage(), end = WiaDeviceScript::Termination();
  struct Case {
    const char* name;
    std::vector<ScriptedWiaMessage> messages;
    std::vector<uint8_t> fills;
  } cases[] = {
      {"single", {header, data1, end}, {0x11}},
      {"two pages at the new pages", {header, data1, page, data2, page, end}, {0x11, 0x22}},
      {"last page at the termination", {header, data1, page, data2, end}, {0x11, 0x22}},
      {"without a header", {data1, page, end}, {0x11}},
      {"empty pages are none", {header, page, page, end}, {}},
  };
  for (const auto& c : cases) {
    // Fresh peers for each case, so that device 0 is the one carrying this case's messages.
    Peers peers;
    auto device = peers.AddDevice("Device");
    device->Messages = c.messages;
    WiaRun run = Transfer();
    EXPECT_TRUE(run.result) << c.name;
    ASSERT_EQ(run.pages.size(), c.fills.size()) << c.name;
    for (size_t i = 0; i < c.fills.size(); ++i) {
      EXPECT_EQ(run.pages[i].PixelFormat(), ie8g) << c.name;
      EXPECT_EQ(run.pages[i].Scanline(0)[0], c.fills[i]) << c.name;
    }
  }
}

// Each variant spoils one field of a good 8 x 4 picture or of the transfer header. The offsets are
// those of BITMAPINFOHEADER: size at 0, width at 4, height at 8, bit count at 14.
TEST(WiaClient, BadHeadersAndBitmapsStopTheTransferWithoutAPage) {
  QByteArray dib = Grey(8, 4, 0x11);
  QByteArray shortDib = dib.left(dib.size() - 1);
  QByteArray smallHeader = dib;
  // 12 is less than the 40 bytes of a BITMAPINFOHEADER.
  smallHeader[0] = 12;
  QByteArray fourBits = dib;
  fourBits[14] = 4;
  QByteArray zeroWidth = dib;
  zeroWidth[4] = zeroWidth[5] = 0;
  QByteArray huge = dib;  // 65535 x 65535 pixels
  // A row of 65535 bytes pads to 65536, so the picture would need 4,294,901,760 bytes, more than a
  // signed 32-bit size can hold.
  huge[4] = huge[5] = huge[8] = huge[9] = char(0xFF);
  QByteArray badHeader = WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP).Data;
  badHeader[0] = 27;
  for (const auto& [name, messages] : std::vector<std::pair<const char*, std::vector<ScriptedWiaMessage>>>{
           {"short rows", {WiaDeviceScript::Data(shortDib), WiaDeviceScript::Termination()}},
           {"small info header", {WiaDeviceScript::Data(smallHeader), WiaDeviceScript::Termination()}},
           {"four bits", {WiaDeviceScript::Data(fourBits), WiaDeviceScript::Termination()}},
           {"zero width", {WiaDeviceScript::Data(zeroWidth), WiaDeviceScript::Termination()}},
           {"too large", {WiaDeviceScript::Data(huge), WiaDeviceScript::Termination()}},
           {"header size", {{IT_MSG_DATA_HEADER, 0, badHeader}, WiaDeviceScript::Data(dib),
                            WiaDeviceScript::Termination()}},
       }) {
    Peers peers;
    auto device = peers.AddDevice("Device");
    device->Messages = messages;
    WiaRun run = Transfer();
    EXPECT_FALSE(run.result) << name;
    EXPECT_TRUE(run.pages.empty()) << name;
    // S_FALSE is how a WIA callback cancels, so the refusal must reach the device as well as the
    // caller.
    EXPECT_EQ(device->Answers.back(), S_FALSE) << name;
  }
}

// The image property has to find the image item one level down, past the folder, while the page
// count is written to the device's root item.
TEST(WiaClient, ImageItemInsideAFolderReceivesTheItemProperties) {
  Peers peers;
  auto device = peers.AddDevice("Nested");
  device->Items = {{"Folder", WiaItemTypeFolder, {{"Inner", WiaItemTypeImage | WiaItemTypeFile, {}}}}};
  TImageEnMIO mio;
  TIEWia* wia = mio.GetWiaParams();
  ASSERT_TRUE(wia->SelectDevice(0));
  EXPECT_TRUE(wia->SetPropertyOfItem(WIA_IPS_XRES, 300));
  ASSERT_FALSE(device->Writes.empty());
  EXPECT_EQ(device->Writes.back().Item, "Inner");
  EXPECT_TRUE(wia->SetItemProperty(WIA_DPS_PAGES, 0));
  EXPECT_EQ(device->Writes.back().Item, "Root");
}

TEST(WiaClient, DeviceRefusingMultipageMediaGetsTheCallbackKindAndStillDeliversPages) {
  Peers peers;
  auto device = peers.AddDevice("Old driver");
  // The device refuses just this one value, so the client can fall back to another transfer kind.
  device->Refusals = {{WIA_IPA_TYMED, false, TYMED_MULTIPAGE_CALLBACK}};
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP), WiaDeviceScript::Data(Grey(8, 4, 1)),
                      WiaDeviceScript::NewPage(), WiaDeviceScript::Data(Grey(8, 4, 2)), WiaDeviceScript::NewPage(),
                      WiaDeviceScript::Data(Grey(8, 4, 3)), WiaDeviceScript::NewPage(), WiaDeviceScript::Termination()};
  WiaRun run = Transfer();
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.pages.size(), 3u);
  // First the multipage kind, 512, then after the refusal the plain callback kind, 128. All three
  // pages still arrive through the second.
  EXPECT_EQ(device->WrittenValues(WIA_IPA_TYMED), (QList<int32_t>{512, 128}));
}

TEST(WiaClient, StoppedByTheProgressAnswerIsNoSuccess) {
  Peers peers;
  auto device = peers.AddDevice("Device");
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP), WiaDeviceScript::Data(Grey(8, 4, 1)),
                      WiaDeviceScript::NewPage(), WiaDeviceScript::Termination()};
  TImageEnMIO mio;
  TIEWia* wia = mio.GetWiaParams();
  ASSERT_TRUE(wia->SelectDevice(0));
  // The cancel is set before the transfer starts, and Transfer must not clear it.
  mio.CancelAcquire(true);
  EXPECT_FALSE(wia->Transfer(nullptr, true));
  EXPECT_EQ(wia->LastTransferResult, S_FALSE);
  // One answer in all: the device is stopped at its first message, before any picture data.
  EXPECT_EQ(device->Answers, (std::vector<HRESULT>{S_FALSE}));
}

TEST(WiaClient, DeviceListDialogAndEvents) {
  Peers peers;
  auto scanner = peers.AddDevice("Scanner");
  auto unreadable = peers.AddDevice("Unreadable");
  unreadable->UnreadableInfo = true;
  auto camera = peers.AddDevice("Camera");
  camera->DeviceType = StiDeviceTypeDigitalCamera;
  scanner->DialogResult = S_OK;
  scanner->DialogItems = {{"Picked", WiaItemTypeImage, {}}};
  TImageEnMIO mio;
  TIEWia* wia = mio.GetWiaParams();
  // Three devices are present, but the one with unreadable information is left out, so the camera
  // moves up to index 1 and index 2 gives null.
  ASSERT_EQ(wia->GetDeviceCount(), 2);
  EXPECT_EQ(wia->GetDeviceInfo(0)->Name, "Scanner");
  EXPECT_EQ(wia->GetDeviceInfo(0)->DeviceType, 0);
  EXPECT_EQ(wia->GetDeviceInfo(1)->DeviceType, 1);
  EXPECT_EQ(wia->GetDeviceInfo(2), nullptr);
  EXPECT_TRUE(wia->ShowAcquireDialog(true));
  EXPECT_EQ(scanner->DialogFlags, WIA_DEVICE_DIALOG_USE_COMMON_UI);
  // The items picked in the dialog replace the tree below the root.
  ASSERT_EQ(wia->Root->SubItems.size(), 1u);
  EXPECT_EQ(wia->Root->SubItems[0]->TypeFlags, IEWIAITEMTYPE_IMAGE | (1 << 20));
  scanner->DialogResult = E_FAIL;
  EXPECT_FALSE(wia->ShowAcquireDialog(false));
  EXPECT_EQ(wia->Root->SubItems.size(), 1u);  // the tree read again
  int events = 0;
  wia->OnDeviceEvent = [&](TIEWia*) { ++events; };
  WiaDeviceManager::FireEvent(scanner->Id, WIA_EVENT_ITEM_DELETED);
  EXPECT_EQ(wia->LastDeviceEvent, 3);
  WiaDeviceManager::FireEvent(scanner->Id, WIA_CMD_TAKE_PICTURE);
  // Two events were fired and one callback is expected.
  EXPECT_EQ(events, 1);
}

TEST(WiaClient, NoWiaGivesNothingAndNeverRaises) {
  // This switch is static and outlasts the test. The checks below use EXPECT, which carries on
  // after a failure, so the reset at the end is still reached.
  WiaDeviceManager::SetMissing(true);
  TImageEnMIO mio;
  TIEWia* wia = mio.GetWiaParams();
  EXPECT_EQ(wia->GetDeviceCount(), 0);
  EXPECT_FALSE(wia->SelectDevice(0));
  EXPECT_FALSE(wia->SetItemProperty(WIA_DPS_PAGES, 0));
  EXPECT_FALSE(wia->Transfer(nullptr, true));
  WiaDeviceManager::SetMissing(false);
}

// An image, 1 in WIA, becomes 2 and a folder, 4, becomes 8. The removed flag lands on bit 19. Bit
// 20 is added to each of these, while 0 stays 0.
TEST(WiaClient, ItemTypeFlagsMoveUpOneBit) {
  EXPECT_EQ(ConvertWiaItemType(WiaItemTypeImage), 2 | (1 << 20));
  EXPECT_EQ(ConvertWiaItemType(WiaItemTypeFolder), 8 | (1 << 20));
  EXPECT_EQ(ConvertWiaItemType(WiaItemTypeRemoved), (1 << 19) | (1 << 20));
  EXPECT_EQ(ConvertWiaItemType(0), 0);
}
