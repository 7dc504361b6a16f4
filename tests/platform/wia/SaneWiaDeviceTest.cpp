// The WIA device over the SANE test backend: its listing and properties, the values it
// refuses, and its banded pages against scanimage with the options it applied.
#include "platform/sane/SaneContext.h"
#include "platform/wia/SaneWiaDevice.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QTemporaryDir>
#include <sane/sane.h>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Collects the banded messages; pages as (information header + palette + rows).
class Collector : public IWiaDataCallback {
public:
  // Each call is logged, whatever its message. Bands of one page gather in current and move to
  // pages only when IT_MSG_NEW_PAGE arrives, so a page cut short by an error never counts as a
  // page. The length argument gives the number of bytes at buffer and is used only for the header
  // and data messages.
  HRESULT BandedDataCallback(int32_t message, int32_t, int32_t percent, int32_t, int32_t length, int32_t, int32_t,
                             const uint8_t* buffer) override {
    messages.push_back(message);
    percents.push_back(percent);
    if (message == IT_MSG_DATA_HEADER) header = QByteArray(reinterpret_cast<const char*>(buffer), length);
    if (message == IT_MSG_DATA) current.append(reinterpret_cast<const char*>(buffer), length);
    if (message == IT_MSG_NEW_PAGE) {
      pages.append(current);
      current.clear();
      // The finished page is stored before this test, so a limit of 2 leaves exactly two pages.
      // Zero means no limit. S_FALSE asks the sender to stop.
      if (stopAfterPages > 0 && pages.size() >= stopAfterPages) return S_FALSE;
    }
    return S_OK;
  }
  std::vector<int32_t> messages, percents;
  QByteArray header, current;
  QList<QByteArray> pages;
  int stopAfterPages = 0;
};

struct Dib {
  int width = 0, height = 0, bits = 0, xppm = 0;
  bool topDown = false;
  // Pixel rows follow the 40-byte information header and the palette of four bytes per colour: at
  // offset 48 for 1 bit, 1064 for 8 bits and 40 for 24 bits. Rows are padded to four bytes, and
  // the padding is left out of the result: 150 pixels at 24 bits take 452 bytes, of which 450 are
  // returned. Row y counts in stored order, so it is the y-th row from the top only when topDown
  // is true.
  QByteArray Row(const QByteArray& page, int y) const {
    const int stride = ((width * bits + 31) / 32) * 4;
    const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    return page.mid(40 + colours * 4 + y * stride, (width * bits + 7) / 8);
  }
};

// Reads the little-endian fields at their fixed offsets in a BITMAPINFOHEADER; the page must hold
// at least 28 bytes. A negative height marks rows stored from the top down, so the sign goes to
// topDown and height stays positive.
Dib ParseDib(const QByteArray& page) {
  const uchar* p = reinterpret_cast<const uchar*>(page.constData());
  Dib d;
  d.width = qFromLittleEndian<int32_t>(p + 4);
  const int32_t h = qFromLittleEndian<int32_t>(p + 8);
  d.topDown = h < 0;
  d.height = h < 0 ? -h : h;
  d.bits = qFromLittleEndian<uint16_t>(p + 14);
  d.xppm = qFromLittleEndian<int32_t>(p + 24);
  return d;
}

class SaneWiaTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The test backend keeps option values across opens.
    SaneContext::ClearExtraOptions();
    // Clearing the extra options does not undo a value the backend has already taken, so a read
    // status set by an earlier test has to be overwritten by name.
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
    manager = WiaDeviceManager::Create();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->CreateDevice("test:0", &root), S_OK);
    std::vector<std::shared_ptr<IWiaItem>> children;
    ASSERT_EQ(root->EnumChildItems(&children), S_OK);
    ASSERT_EQ(children.size(), 1u);
    image = children[0];
  }
  void TearDown() override {
    SaneContext::ClearExtraOptions();
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
  }

  HRESULT WriteDevice(PROPID id, WiaPropValue v) { return root->PropertyStorage()->WriteMultiple({{id, v}}); }
  HRESULT WriteItem(PROPID id, WiaPropValue v) { return image->PropertyStorage()->WriteMultiple({{id, v}}); }
  // Gives the transfer's own result, so a test can tell a normal end (S_OK) from a stop asked for
  // by the collector (S_FALSE) or an error.
  HRESULT Transfer(Collector& c) {
    WIA_DATA_TRANSFER_INFO info;
    info.ulSize = sizeof info;
    return image->DataTransfer()->idtGetBandedData(&info, &c);
  }

  std::unique_ptr<WiaDeviceManager> manager;
  std::shared_ptr<IWiaItem> root, image;
  QTemporaryDir dir;
};

TEST_F(SaneWiaTest, EverySaneDeviceIsListedUnderItsSourceName) {
  std::unique_ptr<IEnumWIA_DEV_INFO> e;
  ASSERT_EQ(manager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, &e), S_OK);
  uint32_t count = 0;
  e->GetCount(&count);
  const auto& devices = SaneContext::Acquire()->Devices();
  ASSERT_EQ(count, devices.size());
  // Entries are fetched one at a time and matched by position, so the enumerator must keep the
  // order of the context's device list.
  for (const auto& d : devices) {
    std::vector<std::shared_ptr<IWiaPropertyStorage>> one;
    uint32_t fetched = 0;
    ASSERT_EQ(e->Next(1, &one, &fetched), S_OK);
    std::vector<WiaPropValue> v;
    // Values are checked in the order the ids are asked for, not in numeric order: v[0] belongs to
    // id 7 and v[1] to id 2.
    ASSERT_EQ(one[0]->ReadMultiple({7, 2, 5, 3, 6, 8, 15}, &v), S_OK);
    EXPECT_EQ(WiaTextOf(v[0]), d.SourceName);
    EXPECT_EQ(WiaTextOf(v[1]), QString::fromUtf8(d.Name));
    EXPECT_EQ(WiaIntOf(v[2]), 1 << 16);
    EXPECT_EQ(WiaTextOf(v[3]), "Noname");
    EXPECT_EQ(WiaTextOf(v[4]), QString::fromUtf8(d.Name));
    EXPECT_EQ(WiaTextOf(v[5]), "local");
    EXPECT_FALSE(WiaTextOf(v[6]).isEmpty());
  }
  int32_t type = 0;
  root->GetItemType(&type);
  EXPECT_EQ(type, WiaItemTypeDevice | WiaItemTypeRoot | WiaItemTypeFolder);
  image->GetItemType(&type);
  EXPECT_EQ(type, WiaItemTypeImage | WiaItemTypeFile);
  EXPECT_EQ(root->DeviceDlg(nullptr, 0, 0, nullptr), E_NOTIMPL);
}

TEST_F(SaneWiaTest, ValuesTheDeviceCannotTakeAreRefused) {
  struct Case {
    bool device;
    PROPID id;
    WiaPropValue value;
    bool accepted;
  } cases[] = {
      {false, WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE, true}, {false, WIA_IPA_DATATYPE, WIA_DATA_THRESHOLD, true},
      {false, WIA_IPA_DATATYPE, 7, false},                 {false, WIA_IPA_FORMAT, WiaImgFmt_JPEG, false},
      {false, WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP, true},  {false, WIA_IPA_TYMED, 512, true},
      {false, WIA_IPA_TYMED, 300, false},                  {false, WIA_IPS_XRES, 0, false},
      {false, WIA_IPS_XEXTENT, -1, false},                 {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, 1, true},
      {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, 6, true},   {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, 3, false},
      {true, WIA_DIP_DEV_NAME, QString("renamed"), false},
  };
  // All cases run against the same device in table order, so an accepted value is still set when
  // the next one is written.
  for (const auto& c : cases) {
    HRESULT hr = c.device ? WriteDevice(c.id, c.value) : WriteItem(c.id, c.value);
    EXPECT_EQ(hr == S_OK, c.accepted) << c.id << " " << WiaIntOf(c.value, -1);
  }
}

TEST_F(SaneWiaTest, FlatbedPageEqualsScanimageWithTheAppliedOptions) {
  for (int32_t type : {WIA_DATA_GRAYSCALE, WIA_DATA_COLOR, WIA_DATA_THRESHOLD}) {
    ASSERT_EQ(WriteItem(WIA_IPA_DATATYPE, type), S_OK);
    ASSERT_EQ(WriteItem(WIA_IPS_XRES, 75), S_OK);
    ASSERT_EQ(WriteItem(WIA_IPS_YRES, 75), S_OK);
    ASSERT_EQ(WriteDevice(WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED | DUPLEX), S_OK);
    ASSERT_EQ(WriteItem(WIA_IPS_XPOS, 0), S_OK);
    // Extents are in pixels, so the area they cover depends on the resolution written above: 200
    // rows at 75 dpi are about 67.7 mm.
    ASSERT_EQ(WriteItem(WIA_IPS_XEXTENT, 150), S_OK);  // 50.8 mm
    ASSERT_EQ(WriteItem(WIA_IPS_YEXTENT, 200), S_OK);
    ASSERT_EQ(WriteItem(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
    Collector c;
    ASSERT_EQ(Transfer(c), S_OK);
    ASSERT_EQ(c.pages.size(), 1);  // a flatbed gives one page
    EXPECT_EQ(c.messages.front(), IT_MSG_DATA_HEADER);
    EXPECT_EQ(c.messages.back(), IT_MSG_TERMINATION);
    // 28 bytes: four for the size, sixteen for the format GUID and four each for the buffer size
    // and page count.
    EXPECT_EQ(c.header.size(), 28);
    const Dib d = ParseDib(c.pages[0]);
    EXPECT_TRUE(d.topDown);
    EXPECT_EQ(d.bits, type == WIA_DATA_COLOR ? 24 : type == WIA_DATA_GRAYSCALE ? 8 : 1);
    // 75 / 0.0254 is 2952.76 pixels per metre, rounded to the nearest whole number.
    EXPECT_EQ(d.xppm, 2953);  // 75 dpi
    // Must come after the transfer, since scanimage is given the options that the transfer
    // applied. Both scans then cover the same area with the same settings.
    auto images = SaneTest::ScanImage("test:0", SaneContext::LastAppliedOptions("test:0"), false, dir.path());
    ASSERT_EQ(images.size(), 1);
    const auto& pnm = images[0];
    // Fatal checks, because the row loop below uses the bitmap's size to index both images.
    ASSERT_EQ(pnm.width, d.width);
    ASSERT_EQ(pnm.height, d.height);
    for (int y = 0; y < d.height; ++y) {
      QByteArray expected = pnm.data.mid(qsizetype(y) * pnm.BytesPerRow(), pnm.BytesPerRow());
      QByteArray row = d.Row(c.pages[0], y);
      // The bitmap stores blue, green, red and the PNM file red, green, blue, so the outer bytes
      // of each pixel are swapped.
      if (d.bits == 24)
        for (int x = 0; x < d.width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
      // Whole bytes are flipped, including the unused bits at the end: 150 pixels fill 19 bytes
      // with two bits to spare, and those are compared too.
      if (d.bits == 1)
        for (auto& b : row) b = char(~b);  // PBM: 1 is black; the bitmap's palette: 1 is white
      ASSERT_EQ(row, expected) << "type " << type << " row " << y;
    }
  }
}

TEST_F(SaneWiaTest, FeederGivesTenPagesAndStopsWhereAsked) {
  ASSERT_EQ(WriteItem(WIA_IPS_XRES, 25), S_OK);
  ASSERT_EQ(WriteDevice(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
  ASSERT_EQ(WriteItem(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
  Collector all;
  ASSERT_EQ(Transfer(all), S_OK);
  EXPECT_EQ(all.pages.size(), 10);
  ASSERT_EQ(WriteDevice(WIA_DPS_PAGES, 3), S_OK);
  Collector three;
  ASSERT_EQ(Transfer(three), S_OK);
  EXPECT_EQ(three.pages.size(), 3);
  // Lifts the limit of three, so that only the collector can end the next transfer early.
  ASSERT_EQ(WriteDevice(WIA_DPS_PAGES, 0), S_OK);
  Collector stopped;
  stopped.stopAfterPages = 2;
  EXPECT_EQ(Transfer(stopped), S_FALSE);
  EXPECT_EQ(stopped.pages.size(), 2);
  // The handle was closed after each transfer: the device opens again at once.
  Collector again;
  ASSERT_EQ(WriteDevice(WIA_DPS_PAGES, 1), S_OK);
  EXPECT_EQ(Transfer(again), S_OK);
}

TEST_F(SaneWiaTest, SaneFailuresGiveTheWiaErrors) {
  ASSERT_EQ(WriteItem(WIA_IPS_XRES, 25), S_OK);
  ASSERT_EQ(WriteDevice(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
  ASSERT_EQ(WriteItem(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
  // Set after the property writes, so that only the reads of the transfer below meet the jam.
  SaneContext::SetExtraOption("test:0", "read-return-value", "SANE_STATUS_JAMMED");
  Collector jam;
  EXPECT_EQ(Transfer(jam), WIA_ERROR_PAPER_JAM);
  EXPECT_TRUE(jam.pages.isEmpty());
  // The same status is an error or a normal end depending on the flag. The feeder test relies on
  // the normal end: it expects S_OK once the pages run out after the tenth.
  EXPECT_EQ(WiaResultForSane(SANE_STATUS_NO_DOCS, true), WIA_ERROR_PAPER_EMPTY);
  EXPECT_EQ(WiaResultForSane(SANE_STATUS_NO_DOCS, false), S_OK);
  EXPECT_EQ(WiaResultForSane(SANE_STATUS_IO_ERROR, false), WIA_ERROR_GENERAL_ERROR);
}

TEST(WiaGuid, TextFormRoundTrip) {
  const QString text = "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}";
  bool ok = false;
  GUID g = GUID::FromString(text, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(g, WiaImgFmt_MEMORYBMP);
  EXPECT_EQ(g.ToString(), text);
  // Only the last separator differs, a plus for a hyphen. ok is still true from the first call, so
  // the check below passes only if the parser resets it.
  GUID::FromString("{B96B3CAA-0728-11D3-9D7B+0000F81EF32E}", &ok);
  EXPECT_FALSE(ok);
  WIA_DATA_CALLBACK_HEADER h;
  h.guidFormatID = WiaImgFmt_JPEG;
  h.lBufferSize = 4096;
  h.lPageCount = 3;
  QByteArray wire = SerializeCallbackHeader(h);
  WIA_DATA_CALLBACK_HEADER back;
  ASSERT_TRUE(ParseCallbackHeader(reinterpret_cast<const uint8_t*>(wire.constData()), 28, &back));
  EXPECT_EQ(back.guidFormatID, WiaImgFmt_JPEG);
  EXPECT_EQ(back.lPageCount, 3);
}

}  // namespace
