// Scanner discovery beside the start. SANE lists the counting backend's devices (none) and
// the test backend's; the counting backend holds the listing while the hold file exists and
// writes a line per listing. The program block's steps and the main window run in-process,
// driven by clicks where the controls show. The snapshot is read once per process: each test
// runs in its own (CTest).
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/ProgramBlock.h"
#include "app/QPFormConfig.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "app/QPPageServices.h"
#include "app/ScannerLists.h"
#include "app/WaitForm.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "platform/sane/widgets/SaneOptionsWindow.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ClickSupport.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <thread>

using AppTest::WriteFile;

namespace {

QByteArray Texts() {
  QByteArray text = AppTest::LanguageFile();
  for (int n : {8750, 9003, 9004, 9023, 9024, 9026}) text += QStringLiteral("%1=T%1\r\n").arg(n).toUtf8();
  return text;
}

class Discovery : public AppTest::Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
    const QString sane = root.path() + "/sane/";
    WriteFile(sane + "dll.conf", "qpcount\ntest\n");
    WriteFile(sane + "test.conf", TestSupport::ReadAll(SaneTest::ConfigDir() + "/test.conf"));
    qputenv("SANE_CONFIG_DIR", sane.toUtf8());
    qputenv("LD_LIBRARY_PATH", QByteArray(QP_SANE_BACKENDS_DIR));
    hold = root.path() + "/hold";
    listings = root.path() + "/listings";
    WriteFile(hold, "");
    qputenv("QP_SANE_COUNT_HOLD", hold.toUtf8());
    qputenv("QP_SANE_COUNT_LOG", listings.toUtf8());
    WriteFile(program + "NLS/EN/EN_Quillpage.nls", Texts());
    // Row 1: the test backend's first device through TWAIN.
    WriteFile(program + "Default/Quillpage.zcfg",
              TestSupport::ReadAll(TestSupport::SourceDir() + "/resources/Default/Quillpage.zcfg"));
    AppTest::ResetStandAloneStart();
    SetDialogHook(&dialogs);
  }
  void TearDown() override {
    Release();
    if (window && !window->Closed()) {
      dialogs.AskAnswers = {6, 6};
      window->FormClose();
    }
    window.reset();
    if (globals) ProgramEnd(false);
    globals.reset();
    EndScannerDiscovery();
    SetEndMessageLoopHook(nullptr);
    Environment::TearDown();
  }
  // The program block: discovery first, then its steps up to the main window, shown.
  void Start() {
    StartScannerDiscovery();
    ProgramStart(QStringList());
    globals = std::make_unique<TGlobalObjects>();
    ProgramServices();
    window = std::make_unique<TQPFormMain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->QPFormScan && window->QPFormConfig);
    // The listing has begun and is held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listings() == 1; }, 30000));
    ASSERT_FALSE(ScannerListsReady());
  }
  void Release() { QFile::remove(hold); }
  int Listings() const { return TestSupport::ReadAll(listings).count("get_devices\n"); }
  // A click where the control shows in the main window, on whatever widget is found there.
  void ClickOn(QWidget* control) {
    ASSERT_TRUE(control && control->isVisible());
    const QPoint at = control->mapTo(window.get(), control->rect().center());
    QWidget* hit = window->childAt(at);
    ASSERT_TRUE(hit == control || control->isAncestorOf(hit)) << (hit ? hit->objectName().toStdString() : "none");
    QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(window.get(), at));
  }
  QStringList Shown() const {
    QStringList list;
    for (const TDialogHook::TShown& s : dialogs.Shown) list << s.Routine + ":" + s.Text;
    return list;
  }
  static QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  TThumbsViewer& Strip() { return *GlobalObjects()->MainThumbsViewer; }

  QString hold, listings;
  TDialogHook dialogs;
  std::unique_ptr<TQPFormMain> window;
};

TEST_F(Discovery, ScanClickedDuringTheListingBringsThePagesWhenItEnds) {
  Start();
  TQPFormScan& scan = *window->QPFormScan;
  // Until the listing ends, row 1 shows its stored device, not an empty row.
  EXPECT_TRUE(window->QPFormConfig->DevicesPending());
  EXPECT_EQ(window->QPFormConfig->cmbListTwain[0]->currentText(), "Noname frontend-tester (Twain)");
  ClickOn(scan.btStartScan);
  // Longer than a glance: the wait window, and nothing scanned yet.
  ASSERT_TRUE(QTest::qWaitFor([] { return GlobalObjects()->WaitForm != nullptr; }, 30000));
  EXPECT_EQ(GlobalObjects()->WaitForm->LbObject->text(), "T8750");
  EXPECT_EQ(Strip().GetCount(), 0);
  Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Strip().GetCount() == 10 && !ScanInProgress && !Strip().HasPendingThumbs(); },
                              60000));
  EXPECT_EQ(GlobalObjects()->WaitForm, nullptr);
  EXPECT_TRUE(Shown().isEmpty()) << Shown().join("|").toStdString();
  // One listing for the window, the configuration page, the source and the scan.
  EXPECT_EQ(Listings(), 1);
}

TEST_F(Discovery, ConfigurationPageOpenedDuringTheListingListsTheDevicesWhenItEnds) {
  Start();
  // The logo's menu, then its configuration item.
  ClickOn(window->LaboImageAdv1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->PopupAide->isVisible(); }, 10000));
  const QRect item = window->PopupAide->actionGeometry(window->MenuConfig);
  QTest::mouseClick(window->PopupAide, Qt::LeftButton, Qt::NoModifier, item.center());
  TQPFormConfig& config = *window->QPFormConfig;
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->PageHost->currentWidget() == &config; }, 10000));
  EXPECT_TRUE(config.DevicesPending());
  EXPECT_EQ(Items(config.cmbListTwain[0]), QStringList({"Noname frontend-tester (Twain)"}));
  EXPECT_FALSE(config.cmbListTwain[0]->isEnabled());
  Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !config.DevicesPending(); }, 60000));
  const QStringList devices{"", "Noname frontend-tester (Twain)", "Noname frontend-tester #2 (Twain)",
                            "Noname frontend-tester (Wia)", "Noname frontend-tester #2 (Wia)"};
  for (int r = 0; r < TQPFormConfig::kRows; ++r) {
    SCOPED_TRACE(r + 1);
    EXPECT_EQ(Items(config.cmbListTwain[r]), devices);
    EXPECT_TRUE(config.cmbListTwain[r]->isEnabled());
  }
  EXPECT_EQ(config.cmbListTwain[0]->currentText(), "Noname frontend-tester (Twain)");
  EXPECT_EQ(config.cmbListTwain[1]->currentIndex(), 0);
  EXPECT_EQ(Listings(), 1);
}

// A row's Settings button pressed while the scanners are being listed waits for them with
// the wait window, then opens the scanner's settings window.
TEST_F(Discovery, SettingsPressedDuringTheListingOpensTheWindowWhenItEnds) {
  Start();
  ClickOn(window->LaboImageAdv1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->PopupAide->isVisible(); }, 10000));
  const QRect item = window->PopupAide->actionGeometry(window->MenuConfig);
  QTest::mouseClick(window->PopupAide, Qt::LeftButton, Qt::NoModifier, item.center());
  TQPFormConfig& config = *window->QPFormConfig;
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->PageHost->currentWidget() == &config; }, 10000));
  ASSERT_TRUE(config.DevicesPending());
  // The wait window is let go once seen; the settings window is closed with its Cancel.
  bool waitSeen = false, settingsSeen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!waitSeen && GlobalObjects()->WaitForm && GlobalObjects()->WaitForm->isVisible()) {
      waitSeen = GlobalObjects()->WaitForm->LbObject->text() == "T8750";
      Release();
    }
    auto* settings = dynamic_cast<SaneOptionsWindow*>(QApplication::activeModalWidget());
    if (settings && settings->isVisible() && !settingsSeen) {
      settingsSeen = true;
      poll.stop();
      Click::At(settings->btCancel);
    }
  });
  poll.start(5);
  ClickOn(config.btConfig[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return settingsSeen && !QApplication::activeModalWidget(); }, 60000));
  EXPECT_TRUE(waitSeen);
  EXPECT_FALSE(config.DevicesPending());
  EXPECT_EQ(config.cmbListTwain[0]->currentText(), "Noname frontend-tester (Twain)");
  EXPECT_TRUE(Shown().isEmpty()) << Shown().join("|").toStdString();
  EXPECT_EQ(Listings(), 1);
}

TEST_F(Discovery, CloseDuringTheListingHidesAtOnceAndEndsWhenItReturns) {
  Start();
  ClickOn(window->btnClose);
  // Hidden at once, the loop told to end, the listing still held.
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_FALSE(ScannerListsReady());
  // The rest of the program block; the stored device of the unfilled row is kept.
  window.reset();
  ProgramEnd(false);
  globals.reset();
  EXPECT_TRUE(ReadConfigRegistryString("Config").contains("<Device>Noname frontend-tester (Twain)</Device>"))
      << ReadConfigRegistryString("Config").toStdString();
  // The end waits for the listing, which returns once released.
  std::thread release([this] { Release(); });
  EndScannerDiscovery();
  release.join();
  EXPECT_TRUE(ScannerListsReady());
  EXPECT_EQ(Listings(), 1);
}

// A step that cannot go on without the lists: the wait window shows after a glance, and
// the step goes on once the listing is in.
TEST_F(Discovery, WaitForTheListsShowsTheWaitWindow) {
  Start();
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!GlobalObjects()->WaitForm) return;
    seen = GlobalObjects()->WaitForm->isVisible() && GlobalObjects()->WaitForm->LbObject->text() == "T8750";
    poll.stop();
    Release();
  });
  poll.start(5);
  WaitForScannerLists("T8750");
  EXPECT_TRUE(seen);
  EXPECT_TRUE(ScannerListsReady());
  EXPECT_EQ(GlobalObjects()->WaitForm, nullptr);
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(Listings(), 1);
}

}  // namespace
