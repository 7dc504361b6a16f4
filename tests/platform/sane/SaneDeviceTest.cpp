/*
 * Tests device discovery and scanning against SANE's test backend, with the scanimage program as
 * the reference. The first tests cover the names given to devices and the shared device snapshot,
 * including threads that ask for it while it is being read. The page tests set a device up, read
 * it in strips through ReadRows, then pass its AppliedOptions to scanimage and compare the bytes.
 * Extra options are kept per device name outside the device object, so they are set before Open
 * and cleared around each page test.
 */
#include "platform/sane/SaneContext.h"
#include "platform/sane/SaneDevice.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(SaneContextTest, SourceNamesAreShortUniqueAndFreeOfWia) {
  struct Case {
    QList<QPair<QByteArray, QByteArray>> devices;
    QStringList names;
  };
  const QByteArray longModel = "a-very-long-model-name-that-goes-on";
  // The limit is 33 bytes, suffix included. "Acme " and 28 bytes of the model fill it exactly; the
  // second device keeps only 25 of them to make room for " #2". An empty vendor leaves no leading
  // space.
  const Case cases[] = {
      {{{"Noname", "frontend-tester"}, {"Noname", "frontend-tester"}, {"Noname", "frontend-tester"}},
       {"Noname frontend-tester", "Noname frontend-tester #2", "Noname frontend-tester #3"}},
      {{{"Acme", longModel}, {"Acme", longModel}},
       {"Acme a-very-long-model-name-that-", "Acme a-very-long-model-name-th #2"}},
      {{{"WIA", "Scanner"}, {"", "flatbed"}}, {"Wia Scanner", "flatbed"}},
  };
  for (const auto& c : cases) {
    QStringList names = SaneContext::MakeSourceNames(c.devices);
    EXPECT_EQ(names, c.names);
    // Measured in UTF-8 bytes, not characters.
    for (const auto& n : names) EXPECT_LE(n.toUtf8().size(), 33);
  }
}

TEST(SaneContextTest, SnapshotFollowsScanimageList) {
  auto context = SaneContext::Acquire();
  QByteArray out;
  // Prints one device name per line. The snapshot must hold the same names in the same order.
  ASSERT_EQ(TestSupport::Run("scanimage", {"-f", "%d\n"}, &out), 0);
  QList<QByteArray> expected = out.trimmed().split('\n');
  const auto& devices = context->Devices();
  ASSERT_EQ(int(devices.size()), expected.size());
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].Name, expected[int(i)]);
  EXPECT_EQ(devices[0].SourceName, "Noname frontend-tester");
  EXPECT_EQ(devices[1].SourceName, "Noname frontend-tester #2");
  // The same snapshot after the context was left and taken again.
  context.reset();
  EXPECT_EQ(SaneContext::Acquire()->Devices()[1].Name, "test:1");
}

// The discovery thread reads the snapshot once, whoever else asks for it meanwhile: SANE
// lists the counting backend (held until its hold file goes) and the test backend.
TEST(SaneContextTest, DiscoveryReadsTheSnapshotOnceForEveryCaller) {
  // Needs a process that has not read the devices yet: they are listed once, and the loop below
  // waits for that listing to begin.
  QTemporaryDir root;
  // ASSERT_TRUE returns from the lambda only, so a failed write is reported but the test goes on.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(root.path() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write("dll.conf", "qpcount\ntest\n");
  // SANE_CONFIG_DIR will name this folder alone, so the test backend's configuration has to be
  // copied into it.
  write("test.conf", TestSupport::ReadAll(SaneTest::ConfigDir() + "/test.conf"));
  // The hold file must exist before discovery starts, or the listing could finish before the
  // checks made during it.
  write("hold", "");
  qputenv("SANE_CONFIG_DIR", root.path().toUtf8());
  qputenv("LD_LIBRARY_PATH", QP_SANE_BACKENDS_DIR);
  qputenv("QP_SANE_COUNT_HOLD", (root.path() + "/hold").toUtf8());
  qputenv("QP_SANE_COUNT_LOG", (root.path() + "/listings").toUtf8());
  auto listings = [&] { return TestSupport::ReadAll(root.path() + "/listings").count("get_devices\n"); };

  // Atomic because the callback may run on the discovery thread.
  std::atomic<int> told{0};
  SaneContext::WhenDevicesRead([&] { ++told; });
  SaneContext::StartDiscovery();
  // A second start while the first is under way must not cause a second listing.
  SaneContext::StartDiscovery();
  while (listings() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The listing has begun but is still held, so the devices cannot count as read.
  EXPECT_FALSE(SaneContext::DevicesRead());
  // Callers meanwhile wait for the same snapshot.
  std::vector<std::thread> callers;
  std::atomic<int> twoDevices{0};
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] {
      if (SaneContext::Acquire()->Devices().size() == 2) ++twoDevices;
    });
  // Lets the listing finish. Callers that are already waiting and those that arrive later must
  // both get the two devices.
  QFile::remove(root.path() + "/hold");
  for (auto& t : callers) t.join();
  // The joined callers prove that the snapshot exists, not that the callback has run, so told is
  // checked only after this.
  SaneContext::EndDiscovery();
  EXPECT_TRUE(SaneContext::DevicesRead());
  EXPECT_EQ(twoDevices, 3);
  EXPECT_EQ(told, 1);
  // Asked afterwards: at once, on this thread.
  SaneContext::WhenDevicesRead([&] { ++told; });
  EXPECT_EQ(told, 2);
  // Starting again after the snapshot was read changes nothing: the log below still shows one
  // listing.
  SaneContext::StartDiscovery();
  EXPECT_EQ(SaneContext::Acquire()->Devices()[1].Name, "test:1");
  EXPECT_EQ(listings(), 1);
}

// Reads a whole page through ReadRows in strips of stripRows rows.
QByteArray ReadPage(SaneDevice& device, int stripRows, bool invert) {
  // EXPECT rather than ASSERT here, because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(device.Start(), SANE_STATUS_GOOD);
  const SaneFrameInfo& f = device.Frame();
  QByteArray page;
  QByteArray strip(qsizetype(f.BytesPerLine) * stripRows, '\0');
  while (!device.EndOfFrame()) {
    int rows = 0;
    EXPECT_EQ(device.ReadRows(reinterpret_cast<uint8_t*>(strip.data()), stripRows, &rows, invert),
              SANE_STATUS_GOOD);
    // A call may deliver fewer rows than the strip holds, so only the rows it reports are kept.
    page += strip.left(qsizetype(rows) * f.BytesPerLine);
    // No rows and no end of frame means no progress, for instance after an error; without this the
    // loop would not end.
    if (rows == 0 && !device.EndOfFrame()) break;
  }
  device.Cancel();
  return page;
}

// Drops the padding of each row so rows compare with a PNM's.
QByteArray Unpad(const QByteArray& page, int bytesPerLine, int rowBytes) {
  QByteArray out;
  // With 5-byte rows that carry 3 bytes, this keeps bytes 0 to 2, then 5 to 7. An incomplete last
  // row is dropped.
  for (qsizetype y = 0; y + bytesPerLine <= page.size(); y += bytesPerLine) out += page.mid(y, rowBytes);
  return out;
}

// The strip heights differ on purpose: small ones split the page over many calls, while 1000 is
// more rows than the page has.
struct PageCase {
  const char* name;
  SaneColour colour;
  QList<QPair<QByteArray, QByteArray>> extras;
  int stripRows;
};

class SanePageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(SanePageTest, RowsEqualScanimage) {
  const PageCase& c = GetParam();
  // Options set by an earlier case would otherwise still apply to test:0.
  SaneContext::ClearExtraOptions();
  for (const auto& [o, v] : c.extras) SaneContext::SetExtraOption("test:0", o, v);
  auto device = SaneDevice::Open("test:0");
  ASSERT_EQ(device->SetColour(c.colour), SANE_STATUS_GOOD);
  ASSERT_EQ(device->SetNumber(device->ResolutionOption(false), 40), SANE_STATUS_GOOD);
  ASSERT_EQ(device->SetAreaMm(3, 5, 60, 70), SANE_STATUS_GOOD);
  QByteArray page = ReadPage(*device, c.stripRows, true);
  const SaneFrameInfo f = device->Frame();
  SaneContext::ClearExtraOptions();

  QTemporaryDir dir;
  // Passing on the options the device actually applied makes scanimage scan the same area at the
  // same resolution, whatever rounding took place.
  auto images = SaneTest::ScanImage("test:0", device->AppliedOptions(), false, dir.path());
  ASSERT_EQ(images.size(), 1);
  const SaneTest::Pnm& pnm = images[0];
  EXPECT_EQ(f.Width, pnm.width);
  EXPECT_EQ(page.size() / f.BytesPerLine, pnm.height);
  QByteArray expected = pnm.data;
  if (pnm.kind == 4)  // PBM: 1 is black; ours: 1 is white
    for (auto& b : expected) b = char(~b);
  if (f.BytesPerLine == pnm.BytesPerRow()) {
    EXPECT_TRUE(page == expected);
  } else {  // padded rows: scanimage writes them as read, padding included
    EXPECT_GT(f.BytesPerLine, pnm.BytesPerRow());
    EXPECT_TRUE(page == pnm.rest);
    // pnm.data was cut by the unpadded row length from rows that do have padding, so its bytes do
    // not line up with the unpadded page; only the sizes can agree.
    EXPECT_TRUE(Unpad(page, f.BytesPerLine, pnm.BytesPerRow()).size() == expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SanePageTest,
    ::testing::Values(
        PageCase{"grey", SaneColour::Grey, {}, 7},
        PageCase{"lineart", SaneColour::Lineart, {}, 1000},
        PageCase{"colour", SaneColour::Colour, {}, 3},
        PageCase{"threepass", SaneColour::Colour, {{"three-pass", "yes"}, {"three-pass-order", "GBR"}}, 5},
        PageCase{"padded", SaneColour::Grey, {{"ppl-loss", "3"}}, 4},
        PageCase{"onebyteatatime", SaneColour::Colour, {{"read-limit", "yes"}, {"read-limit-size", "1"}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaneDeviceTest, SourcesModesAndSnapping) {
  auto device = SaneDevice::Open("test:1");
  EXPECT_TRUE(device->HasFeeder());
  EXPECT_TRUE(device->HasFlatbed());
  EXPECT_FALSE(device->SupportsDuplex());
  // Asking the feeder for duplex is refused on a device without it. For the flatbed below, the
  // duplex flag is ignored.
  EXPECT_EQ(device->SelectSource(true, true), SANE_STATUS_UNSUPPORTED);
  EXPECT_EQ(device->SelectSource(true, false), SANE_STATUS_GOOD);
  EXPECT_TRUE(device->FeederSelected());
  EXPECT_EQ(device->SelectSource(false, true), SANE_STATUS_GOOD);  // flatbed stays flatbed
  EXPECT_FALSE(device->FeederSelected());

  EXPECT_TRUE(device->SupportsColour(SaneColour::Lineart));  // grey at depth 1
  ASSERT_EQ(device->SetColour(SaneColour::Lineart), SANE_STATUS_GOOD);
  EXPECT_EQ(device->Colour(), SaneColour::Lineart);
  EXPECT_EQ(device->BitsPerPixel(), 1);
  ASSERT_EQ(device->SetColour(SaneColour::Colour), SANE_STATUS_GOOD);
  // Lineart had set the depth to 1; choosing colour must restore 8, giving 3 x 8 bits. At depth 16
  // it is 3 x 16 = 48.
  EXPECT_EQ(device->BitsPerPixel(), 24);  // depth back to 8
  ASSERT_EQ(device->SetDepth(16), SANE_STATUS_GOOD);
  EXPECT_EQ(device->BitsPerPixel(), 48);

  double applied = 0;
  // An out-of-reach number is not an error: 5000 is brought down to the maximum of 1200 and the
  // status stays good, so a caller has to look at applied to learn what was set.
  EXPECT_EQ(device->SetNumber("resolution", 5000, &applied), SANE_STATUS_GOOD);
  EXPECT_EQ(applied, 1200);
  EXPECT_EQ(device->SetNumber("depth", 9, &applied), SANE_STATUS_GOOD);
  EXPECT_EQ(applied, 8);  // nearest word
  EXPECT_EQ(device->SetNumber("br-x", 100.4, &applied), SANE_STATUS_GOOD);
  EXPECT_EQ(applied, 100);  // range quant
  EXPECT_FALSE(device->HasOption("no-such-option"));
  double w = 0, h = 0;
  ASSERT_TRUE(device->MaximumAreaMm(&w, &h));
  EXPECT_EQ(w, 450);
}

}  // namespace
