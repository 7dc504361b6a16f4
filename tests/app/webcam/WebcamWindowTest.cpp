// The webcam window offscreen over scripted devices: the device list, the toggles, the
// format the live picture asks for, snapshots as ImageMagick sees them, a failing callback,
// and the second of two same-named cameras.
#include "app/UnitAddFromWebcam.h"
#include "foundation/Exception.h"
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvOfficeComboBox.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "platform/paths/Paths.h"
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

using namespace std::chrono_literals;

// Each test gets its own scripted provider, target folder and error list, so nothing carries over
// between them. Tests add cameras to the provider, build windows with Window(), and wait on
// PumpUntil where frames arrive through the event loop.
class WebcamWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    WidgetTestApp();
    ASSERT_TRUE(folder.isValid());
    Paths::SetProgramFolderForTests(TestSupport::SourceDir() + QStringLiteral("/resources/"));
  }
  // The program folder set in SetUp outlives the fixture object, so it is reset here for the tests
  // that follow.
  void TearDown() override { Paths::SetProgramFolderForTests(QString()); }

  // Runs the event loop in slices of up to 5 ms until done() holds. The condition is tested before
  // the time, so one already true returns without handling an event. Running past the limit gives
  // false, which the callers turn into a failed assertion.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count()) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  std::unique_ptr<TwinFrmWebcam> Window() {
    auto window = std::make_unique<TwinFrmWebcam>(nullptr, provider);
    window->TargetFolder = folder.path();
    // The hook writes into the fixture's list through this. Tests hold the window in a local
    // variable, so it is gone before the list is.
    window->OnError = [this](const QString& message) { errors.append(message); };
    return window;
  }
  // ImageMagick's reading of a file. It reads a copy under a plain name: run from another
  // program, ImageMagick garbles names holding braces (its file name expansion).
  QString Magick(const QString& file, const QString& format) {
    const QString copy = QDir(checkFolder.path()).filePath(QStringLiteral("check.jpg"));
    // QFile::copy refuses to overwrite, so the copy from an earlier call has to go first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(file, copy));
    QByteArray out;
    const QStringList args{copy, QStringLiteral("-format"), format, QStringLiteral("info:")};
    const int code = TestSupport::Run(QStringLiteral("convert-im6.q16"), args, &out);
    EXPECT_EQ(code, 0) << out.toStdString();
    return QString::fromUtf8(out).trimmed();
  }
  // Reads the first three comma-separated whole numbers as red, green and blue: "srgb(250,12,8)"
  // passes with 250 > 180, 12 < 90 and 8 < 90. The wide margins allow for JPEG's lossy colours.
  // Text without three such numbers, such as a colour name, counts as not red.
  static bool IsRed(const QString& pixel) {
    static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+)"));
    const auto m = numbers.match(pixel);
    return m.hasMatch() && m.captured(1).toInt() > 180 && m.captured(2).toInt() < 90 && m.captured(3).toInt() < 90;
  }

  QTemporaryDir folder;
  // Kept apart from the target folder, so that counting the files there finds only what the window
  // wrote.
  QTemporaryDir checkFolder;
  QStringList errors;
  // Shared with the windows, so a test can add a camera after a window has been made.
  std::shared_ptr<ScriptedCaptureProvider> provider = std::make_shared<ScriptedCaptureProvider>();
};

TEST_F(WebcamWindowTest, WithoutADeviceNothingIsSelectedAndNoSnapshotCanBeTaken) {
  auto window = Window();
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(window->cmbListWebcam->count(), 0);
  EXPECT_EQ(window->cmbListWebcam->currentIndex(), -1);
  EXPECT_FALSE(window->btTaskeSnapshot->isEnabled());
  EXPECT_FALSE(window->ImageEn1->DShow().IsConnected());
  EXPECT_TRUE(errors.isEmpty());
  // Every control lies inside the window.
  for (QWidget* child : window->findChildren<QWidget*>())
    if (child->parentWidget() == window.get())
      EXPECT_TRUE(window->rect().contains(child->geometry())) << child->metaObject()->className();
}

TEST_F(WebcamWindowTest, TextsComeFromTheLanguageTableAndTheSkinApplies) {
  auto window = Window();
  THVKNls nls;
  nls.LoadFromFile(TestSupport::SourceDir() + QStringLiteral("/resources/NLS/EN/EN_Quillpage.nls"));
  window->SetNLS(&nls);
  EXPECT_EQ(window->AdvToolBarPager1->Caption(), QStringLiteral("Webcam"));
  EXPECT_EQ(window->lbSource->text(), QStringLiteral("Source"));
  EXPECT_EQ(window->btnExit->Caption(), QStringLiteral("Exit"));
  EXPECT_EQ(window->btFlipV->Hint(), QStringLiteral("Mirror left to right"));
  EXPECT_EQ(window->btFlipH->Hint(), QStringLiteral("Turn upside down"));
  // Without a table a control shows its text number followed by #nil, which ties LbDisplayMode to
  // text 8506.
  window->SetNLS(nullptr);
  EXPECT_EQ(window->LbDisplayMode->text(), QStringLiteral("8506#nil"));
  TModuleSkin skin;
  window->SetSKIN(skin);
  EXPECT_EQ(window->AdvToolBarOfficeStyler1->Props().Style, TToolBarStyle::tsCustom);
}

TEST_F(WebcamWindowTest, AtMostOneToggleIsDown) {
  auto window = Window();
  TAdvGlowButton* const buttons[] = {window->btRotate90G, window->btRotate90D, window->btRotate180, window->btFlipH,
                                     window->btFlipV};
  // The clicks are indices into buttons, made in order; down is the button expected to stay
  // pressed.
  struct Case {
    std::vector<int> clicks;
    int down;  // -1: none
  };
  // A second click on a pressed button releases it, and a click on another takes over. In {1, 4,
  // 4} button 4 replaces 1 and is then released, and 1 does not come back, so none is down.
  const Case cases[] = {
      {{0}, 0}, {{0, 0}, -1}, {{0, 3}, 3}, {{4, 1, 2}, 2}, {{2, 2, 4}, 4}, {{1, 4, 4}, -1},
  };
  for (const Case& c : cases) {
    // One window serves all the cases, so every button is raised before the next sequence.
    for (auto* b : buttons) b->setChecked(false);
    for (int i : c.clicks) buttons[i]->click();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buttons[i]->isChecked(), i == c.down) << "button " << i;
  }
}

TEST_F(WebcamWindowTest, TheLivePictureAsksForTheLargestWidthAndHeight) {
  // Largest width from one size, largest height from another: no format has that pair.
  auto first = provider->AddCamera(QStringLiteral("First"));
  first->AddFormat(V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}, {30});
  // The width of 1280 comes from the YUYV sizes and the height of 960 from this one. As 1280x960
  // is not offered, the window must stream without setting a format.
  first->AddFormat(V4L2_PIX_FMT_MJPEG, {{800, 960}}, {30}, true);
  auto window = Window();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return first->Streaming(); }));
  EXPECT_EQ(window->LargestWidth, 1280);
  EXPECT_EQ(window->LargestHeight, 960);
  EXPECT_TRUE(first->FormatsSet().empty());
  EXPECT_EQ(first->OpenCount(), 2);

  // A camera whose largest pair exists: the one with the highest bit rate is set.
  auto second = provider->AddCamera(QStringLiteral("Second"));
  second->AddFormat(V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}, {10});
  second->AddFormat(V4L2_PIX_FMT_MJPEG, {{1280, 720}}, {30}, true);
  // Made after the second camera was added, so that its list holds both and index 1 is the new
  // one.
  auto other = Window();
  other->cmbListWebcam->setCurrentIndex(1);
  // No events are pumped here: choosing the entry has to start the stream before setCurrentIndex
  // returns.
  ASSERT_TRUE(second->Streaming());
  ASSERT_EQ(second->FormatsSet().size(), 1u);
  // 1280x720 is offered twice, as YUYV with 10 and as MJPEG with 30, so the size alone does not
  // settle the choice.
  EXPECT_EQ(second->FormatsSet()[0].PixelFormat, uint32_t(V4L2_PIX_FMT_MJPEG));
  EXPECT_EQ(second->FormatsSet()[0].Width, 1280u);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WebcamWindowTest, SnapshotsAreTurnedAsShownAndHandedOverWhole) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{160, 120}});
  camera->SetRepeatFrame(MakeYuyvFrame(MakeMarkedPicture(160, 120)));
  auto window = Window();
  QStringList received;
  window->OnSnapshot = [&](const QString& file) {
    // The file is whole when the callback sees it.
    EXPECT_EQ(Magick(file, QStringLiteral("%w %h")), QStringLiteral("120 160"));
    received.append(file);
  };
  window->show();
  TIEBitmap& shown = window->ImageEn1->IEBitmap();
  // Waiting for width 160 and then, after the button, for 120 proves that the turned picture is
  // the one shown. A snapshot taken earlier could still catch the upright one.
  ASSERT_TRUE(PumpUntil([&] { return shown.Width() == 160; }));
  window->btRotate90D->click();
  ASSERT_TRUE(PumpUntil([&] { return shown.Width() == 120; }));
  window->btTaskeSnapshot->click();
  window->btTaskeSnapshot->click();
  // Both files are handed over within the clicks, with no event loop run in between. Their names
  // must differ, or the second snapshot would overwrite the first.
  ASSERT_EQ(received.size(), 2);
  EXPECT_NE(received[0], received[1]);
  const QRegularExpression name(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}\\.jpg$"));
  for (const QString& file : received) {
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(folder.path()).absolutePath());
    EXPECT_TRUE(name.match(QFileInfo(file).fileName()).hasMatch()) << file.toStdString();
  }
  // Turned clockwise: the red top-left corner is now top right.
  EXPECT_TRUE(IsRed(Magick(received[0], QStringLiteral("%[pixel:p{113,6}]"))));
  // A clockwise turn moves source pixel (6, 6) to (119 - 6, 6) = (113, 6) in the picture now 120
  // wide. This point holds what was at the bottom left, so red here would mean the picture was not
  // turned.
  EXPECT_FALSE(IsRed(Magick(received[0], QStringLiteral("%[pixel:p{6,6}]"))));
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WebcamWindowTest, AFailingCallbackLeavesTheWindowUsableAndReachesTheHook) {
  auto camera = provider->AddCamera(QStringLiteral("Camera"));
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{32, 24}});
  camera->SetRepeatFrame(MakeYuyvFrame(MakeMarkedPicture(32, 24)));
  auto window = Window();
  // The exception must not leave the click: the window catches it, restores its controls and
  // passes the text on.
  window->OnSnapshot = [](const QString&) { throw Exception(QStringLiteral("[TQPFormScan.WebcamNewImage] : no room")); };
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return !window->ImageEn1->IEBitmap().IsEmpty(); }));
  window->btTaskeSnapshot->click();
  EXPECT_TRUE(window->btTaskeSnapshot->isEnabled());
  EXPECT_TRUE(window->btnExit->isEnabled());
  EXPECT_TRUE(window->lbWaiting->isHidden());
  // Exactly one message, with the click handler's prefix put before the callback's own text.
  EXPECT_EQ(errors,
            QStringList{QStringLiteral("[TwinFrmWebcam.btTaskeSnapshotClick] : [TQPFormScan.WebcamNewImage] : no room")});
}

// The names are equal, so only the position in the list can tell the cameras apart.
TEST_F(WebcamWindowTest, TheSecondOfTwoSameNamedCamerasIsTheSecondDevice) {
  auto first = provider->AddCamera(QStringLiteral("USB Camera"));
  auto second = provider->AddCamera(QStringLiteral("USB Camera"));
  for (auto& c : {first, second}) c->AddFormat(V4L2_PIX_FMT_YUYV, {{32, 24}});
  auto window = Window();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return first->Streaming(); }));
  window->cmbListWebcam->setCurrentIndex(1);
  EXPECT_TRUE(second->Streaming());
  // Switching has to stop the first camera as well as start the second.
  EXPECT_FALSE(first->Streaming());
  // A device that cannot be opened: the failure reaches the hook with both prefixes.
  first->RefuseOpen = true;
  window->cmbListWebcam->setCurrentIndex(0);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral(
      "[TwinFrmWebcam.cmbListWebcamChange] : [TwinFrmWebcam.InitView] : [TwinFrmWebcam.connect] : ")))
      << errors[0].toStdString();
}

// Exit closes the modal window as Cancel does, clicked where it stands.
TEST_F(WebcamWindowTest, ExitClosesTheWindowAsCancel) {
  auto window = Window();
  int result = -1;
  bool clicked = false;
  // exec() blocks, so the click is queued beforehand and runs inside the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    QTest::qWaitForWindowExposed(window.get());
    const QPoint at = window->btnExit->mapTo(window.get(), window->btnExit->rect().center());
    // The click goes to whatever widget lies at the button's centre, so a control covering Exit
    // would make the test fail.
    QWidget* hit = window->childAt(at);
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window.get(), at));
    clicked = true;
    // A window that did not close ends the test instead of hanging it.
    QTimer::singleShot(2000, window.get(), [&] { if (window->isVisible()) window->done(-1); });
  });
  // Returns once the dialog closes. If the guard timer closes it, the result is -1 and the check
  // for 2 fails.
  result = window->exec();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(result, 2);  // mrCancel
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
