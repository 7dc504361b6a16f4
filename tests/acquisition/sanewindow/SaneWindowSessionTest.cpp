// The scanner's own window through the real TWAIN session and WIA client over the SANE test
// backend: ShowUI, settings only, the custom source data, the WIA device dialog.
#include "acquisition/IETwain.h"
#include "acquisition/IETwainParams.h"
#include "acquisition/IEWia.h"
#include "acquisition/ImageEnMIO.h"
#include "platform/sane/SaneContext.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"
#include "platform/twain/TwainDsm.h"
#include "tests/platform/sane/SaneTestSupport.h"
#include "tests/platform/sane/widgets/SaneWindowDriver.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

using namespace SaneWindowDriver;

namespace {

class SaneOptionsWindowSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    WidgetTestApp();
    ASSERT_TRUE(dir_.isValid());
    TwainDsm::UseSaneSources(true);
    SaneContext::ClearExtraOptions();
    SaneDeviceSettings::SetFolder(dir_.path());
    InstallSaneOptionsWindow(&Text);
  }
  void TearDown() override {
    SetSaneOptionsDialog(nullptr);
    SaneDeviceSettings::SetFolder(QString());
  }

  static void Select(TIETwainParams& p) {
    ASSERT_TRUE(IETW_GetSourceList(p.SourceList, &p.TwainShared, nullptr));
    p.SourceListFilled = true;
    p.SelectedSource = 0;  // test:0
    ASSERT_TRUE(IETW_GetCapabilities(&p, nullptr, &p.TwainShared));
    p.ProgressIndicators = false;
  }

  static bool Acquire(TIETwainParams& p, std::vector<TIEBitmap>* pages) {
    ProgressRecord progress;
    TIEBitmap unused;
    return IETW_Acquire(&unused, true, &p, false, nullptr, &p.TwainShared, &progress, nullptr,
                        [&](TIEBitmap* page, TIOParamsVals*&, int, int) { pages->push_back(*page); }, nullptr);
  }

  static void Pick(const char* option, const QString& item, bool ok, bool* ran) {
    WhenShown(
        [=](SaneOptionsWindow* w) {
          Choose(qobject_cast<QComboBox*>(w->Editor(option)), item);
          Click(ok ? w->btOK : w->btCancel);
        },
        ran);
  }

  static bool AllBlack(const TIEBitmap& page) {
    for (int y = 0; y < page.Height(); y += 7)
      for (int x = 0; x < page.Width(); x += 7) {
        TRGB c = page.GetRGB(x, y);
        if (c.r || c.g || c.b) return false;
      }
    return true;
  }

  static void BackendPicture(const QByteArray& picture) {
    auto d = SaneDevice::Open("test:0");
    ASSERT_EQ(d->SetOptionValueText(d->OptionIndex("test-picture"), picture), SANE_STATUS_GOOD);
  }

  QTemporaryDir dir_;
};

}  // namespace

TEST_F(SaneOptionsWindowSessionTest, TwainShowUIScansWithTheChosenValuesOnOk) {
  TIETwainParams p(true);
  Select(p);
  p.VisibleDialog = true;
  bool ran = false;
  Pick("test-picture", "Solid black", true, &ran);
  std::vector<TIEBitmap> pages;
  EXPECT_TRUE(Acquire(p, &pages));
  EXPECT_TRUE(ran);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(AllBlack(pages[0]));
  // Kept for the scanner: the next scan without the window uses it too.
  pages.clear();
  p.VisibleDialog = false;
  EXPECT_TRUE(Acquire(p, &pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(AllBlack(pages[0]));
}

TEST_F(SaneOptionsWindowSessionTest, TwainShowUICancelEndsWithoutAnImage) {
  TIETwainParams p(true);
  Select(p);
  p.VisibleDialog = true;
  bool ran = false;
  Pick("test-picture", "Solid black", false, &ran);
  std::vector<TIEBitmap> pages;
  EXPECT_FALSE(Acquire(p, &pages));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(p.LastError, 0);  // a cancel is no failure
  EXPECT_TRUE(SaneDeviceSettings::Load("test:0").isEmpty());
}

TEST_F(SaneOptionsWindowSessionTest, TwainSettingsOnlyGivesTheValuesAsCustomDataForTheNextSession) {
  TIETwainParams p(false);
  Select(p);
  p.ShowSettingsOnly = true;
  bool ran = false;
  Pick("test-picture", "Solid black", true, &ran);
  std::vector<TIEBitmap> pages;
  EXPECT_FALSE(Acquire(p, &pages));  // settings only: no image
  EXPECT_TRUE(ran);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(p.LastError, 0);
  // The custom data are the store's values.
  SaneOptionValues saved;
  ASSERT_TRUE(SaneDeviceSettings::Parse(p.SourceSettings, &saved)) << p.SourceSettings.constData();
  EXPECT_EQ(saved, SaneDeviceSettings::Load("test:0"));
  EXPECT_TRUE(saved.contains({"test-picture", "Solid black"}));
  // Without the store, the saved data given back at the open set the session's values.
  // (The test backend keeps its values from one open to the next while SANE stays
  // initialised: the picture is put back first.)
  SaneDeviceSettings::SetFolder(QString());
  BackendPicture("Color pattern");
  p.ShowSettingsOnly = false;
  p.VisibleDialog = false;
  EXPECT_TRUE(Acquire(p, &pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(AllBlack(pages[0]));
  // A source given no data scans the backend's own picture.
  p.SourceSettings.clear();
  BackendPicture("Color pattern");
  pages.clear();
  EXPECT_TRUE(Acquire(p, &pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(AllBlack(pages[0]));
}

TEST_F(SaneOptionsWindowSessionTest, WiaDeviceDialogOkKeepsTheValuesAndCancelEnds) {
  TIEWia wia;
  ASSERT_GE(wia.GetDeviceCount(), 1);
  ASSERT_TRUE(wia.SelectDevice(0));
  bool ran = false;
  Pick("test-picture", "Solid black", false, &ran);
  EXPECT_FALSE(wia.ShowAcquireDialog(true));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(SaneDeviceSettings::Load("test:0").isEmpty());
  ran = false;
  Pick("test-picture", "Solid black", true, &ran);
  EXPECT_TRUE(wia.ShowAcquireDialog(true));
  EXPECT_TRUE(ran);
  // The transfer that follows uses them.
  TIEBitmap target;
  wia.TargetBitmap = &target;
  std::vector<TIEBitmap> pages;
  wia.PageCallback = [&](TIEBitmap* page, TIOParamsVals*&, int, int) { pages.push_back(*page); };
  EXPECT_TRUE(wia.Transfer(nullptr, false));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(AllBlack(pages[0]));
}

// Through the acquisition component with WIA selected: its dialog comes first, a cancel
// ends the acquisition without a page, OK acquires with the chosen values.
TEST_F(SaneOptionsWindowSessionTest, WiaAcquisitionEndsWhenItsDialogIsCancelled) {
  TImageEnMIO mio;
  ASSERT_TRUE(mio.WIAParams()->SelectDevice(0));
  std::vector<TIEBitmap> pages;
  mio.OnAcquireBitmap = [&](TImageEnMIO*, TIEBitmap* page, bool& handled) {
    pages.push_back(*page);
    handled = true;
  };
  bool ran = false;
  Pick("test-picture", "Solid black", false, &ran);
  EXPECT_FALSE(mio.Acquire(nullptr));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(pages.empty());
  ran = false;
  Pick("test-picture", "Solid black", true, &ran);
  EXPECT_TRUE(mio.Acquire(nullptr));
  EXPECT_TRUE(ran);
  ASSERT_GE(pages.size(), 1u);
  EXPECT_TRUE(AllBlack(pages[0]));
}
