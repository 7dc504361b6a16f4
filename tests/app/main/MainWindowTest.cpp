// The main window offscreen: captions and the language menu by mode, a language change
// through every page, the pages it docks, the warning picture of an unknown host format, the
// close sequence's cases (as a table, then each in the window) and the program block's
// stored language.
#include "acquisition/ThumbsViewer.h"
#include "app/NotifyPopup.h"
#include "app/ProgramBlock.h"
#include "app/QPFormConfig.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "foundation/HVKLog.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/LaboImage.h"
#include "messaging/BasketMiddleWareClient.h"
#include "messaging/BasketSharedMemory.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "tests/FailureOf.h"
#include "tests/app/AppTestSupport.h"
#include "foundation/HVKSystem.h"
#include "foundation/Synchronize.h"
#include "messaging/BaseThread.h"
#include "messaging/BasketCommunication.h"
#include "messaging/RLWWebService.h"
#include "output/ScanDocGenerator.h"
#include "output/ZdocQueue.h"
#include "output/ZdocSenderThread.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

using AppTest::Environment;
using AppTest::WriteFile;

namespace {

// A language file whose every text is the code followed by its number ("FR9024").
QByteArray Language(const QString& code) {
  QByteArray text = "[NLS]\r\nLanguageName=" + code.toUtf8() + "\r\nLanguageCode=" + code.toUtf8() + "\r\n";
  const auto line = [&](int n, const QString& tail) {
    text += (QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) + "=" + code + QString::number(n) + tail + "\r\n").toUtf8();
  };
  for (int n = 0; n <= 700; ++n) line(n, n == 9 || n == 19 ? " %d" : "");
  for (int n = 1567; n <= 1570; ++n) line(n, " %d");
  for (int n = 9000; n <= 9060; ++n) line(n, "");
  return text;
}

class MainWindow : public Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    WriteFile(program + "NLS/DE/DE_Quillpage.nls", Language("DE"));
    WriteFile(program + "NLS/FR/FR_Quillpage.nls", Language("FR"));
    QDir().mkpath(program + "VirtualScanner/Zeta");
    QDir().mkpath(program + "VirtualScanner/Alpha");
    SetProgramArguments(QStringList());
    StartMode = smStandAlone;
    BasketAppRunning = false;
    ScanInProgress = false;
    ImportInProgress = false;
    TBasketMiddleWareClient::SetApplicationTerminated(false);
    SetEndMessageLoopHook([] {});
    SetDialogHook(&dialogs);
    globals = std::make_unique<TGlobalObjects>();
    InitializeCLMemory();
    globals->CLMemory->SetLanguage("DE");
  }
  void TearDown() override {
    window.reset();
    SetEndMessageLoopHook(nullptr);
    TBasketMiddleWareClient::SetApplicationTerminated(false);
    ScanInProgress = false;
    VirtualScanners.clear();
    Environment::TearDown();
  }
  TQPFormMain& Make() {
    window = std::make_unique<TQPFormMain>();
    return *window;
  }
  QStringList LanguageItems() const {
    QStringList list;
    if (window->MenuLangues)
      for (QAction* a : window->MenuLangues->actions()) list << a->text() + (a->isChecked() ? "*" : "");
    return list;
  }
  // A page in the strip: a small picture file added as the scanner would.
  void AddPage() {
    const QString file = root.path() + QStringLiteral("/page%1.png").arg(pages++);
    QImage image(40, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(file));
    globals->MainThumbsViewer->AddImage(file, 200, false, true);
    ASSERT_GT(globals->MainThumbsViewer->GetCount(), 0);
  }
  QStringList Shown() const {
    QStringList list;
    for (const TDialogHook::TShown& s : dialogs.Shown) list << s.Routine + ":" + s.Text;
    return list;
  }

  TDialogHook dialogs;
  std::unique_ptr<TQPFormMain> window;
  int pages = 0;
};

TEST(CloseSequence, CaseTable) {
  // producing, scan or import, basket, sender busy, pending packages -> case
  const struct {
    bool producing, scanning, basket, busy;
    int pending;
    TCloseCase expected;
  } cases[] = {
      {true, true, true, true, 2, TCloseCase::Producing},
      {false, true, true, true, 2, TCloseCase::Busy},
      {false, false, true, true, 0, TCloseCase::Sending},
      {false, false, true, false, 2, TCloseCase::Sending},
      {false, false, true, false, 0, TCloseCase::Close},
      {false, false, false, true, 5, TCloseCase::Close},  // no sender outside basket mode
      {false, false, false, false, 0, TCloseCase::Close},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQPFormMain::CloseCase(c.producing, c.scanning, c.basket, c.busy, c.pending), c.expected)
        << c.producing << c.scanning << c.basket << c.busy << c.pending;
}

TEST_F(MainWindow, StandAloneCaptionLanguagesAndPages) {
  TQPFormMain& w = Make();
  EXPECT_EQ(w.lbVersion->text(), QString(FileVersion));
  EXPECT_TRUE(QString(FileVersion).startsWith("5.5.0."));
  EXPECT_EQ(w.lbBasketName->text(), "DE1");
  EXPECT_EQ(w.MenuAide->text(), "DE3");
  EXPECT_EQ(w.MenuConfig->text(), "DE4");
  EXPECT_EQ(w.lbAcquiring->text(), "DE7");
  // The current table's item is checked as by a click, before the pages exist (no crash).
  EXPECT_EQ(LanguageItems(), QStringList({"DE*", "FR"}));
  EXPECT_EQ(VirtualScanners, QStringList({"Alpha", "Zeta"}));
  ASSERT_TRUE(w.QPFormScan && w.QPFormConfig);
  EXPECT_EQ(w.PageHost->currentWidget(), w.QPFormScan);
  EXPECT_FALSE(w.LaboImageAdv1->AdvNormalPic().isNull());
  EXPECT_FALSE(w.ImgWarningError->isVisibleTo(&w));
  // The pages were made over the global objects.
  EXPECT_EQ(w.PageContext().Strip, globals->MainThumbsViewer.get());
  EXPECT_EQ(w.PageContext().Engine, globals->ScanEngine.get());
  EXPECT_EQ(w.PageContext().ProfilNum, globals->ProfilNum.get());
  EXPECT_EQ(w.PageContext().Config, w.QPFormConfig);
  ASSERT_TRUE(globals->ProfilNum);

  // FR: the main window, the configuration page and the scan workspace change.
  QAction* fr = w.MenuLangues->actions().at(1);
  fr->trigger();
  EXPECT_EQ(LanguageItems(), QStringList({"DE", "FR*"}));
  EXPECT_EQ(globals->CLMemory->Language, "FR");
  EXPECT_EQ(w.lbBasketName->text(), "FR1");
  EXPECT_EQ(w.btnAide->Caption(), "FR3");
  EXPECT_EQ(w.QPFormConfig->lbSkin->text(), "FR305");
  EXPECT_EQ(w.QPFormScan->lblAddScan->text(), "FR51");
  // The configuration page stores the language now in use.
  EXPECT_TRUE(QString::fromUtf8(w.QPFormConfig->BuildConfigText()).contains("<Langue>FR</Langue>"));

  w.MenuConfigClick();
  EXPECT_EQ(w.PageHost->currentWidget(), w.QPFormConfig);
  w.QPFormConfig->btnCancelClick();
  EXPECT_EQ(w.PageHost->currentWidget(), w.QPFormScan);
}

TEST_F(MainWindow, ABasketApplicationsSkinAndALanguageWithoutItsFile) {
  // A skin whose caption and label colours differ, named the Windows way by the block.
  QByteArray skin = TestSupport::ReadAll(TestSupport::SourceDir() + "/resources/Skins/Default.skin");
  ASSERT_TRUE(skin.contains("<TextColor>#000000</TextColor>\t</Caption>"));
  skin.replace("<TextColor>#000000</TextColor>\t</Caption>", "<TextColor>#F0E0D0</TextColor>\t</Caption>");
  skin.replace("<Label>\t\t<TextColor>#000000</TextColor>", "<Label>\t\t<TextColor>#102030</TextColor>");
  WriteFile(program + "Skins/Blue.skin", skin);
  TBasketSharedMemory::SetBlockPrefix(QStringLiteral("qp-test-main-%1-").arg(QCoreApplication::applicationPid()));
  struct PrefixBack {
    ~PrefixBack() { TBasketSharedMemory::SetBlockPrefix(TBasketSharedMemory::DefaultBlockPrefix); }
  } back;
  TBasketSharedMemory block;
  ASSERT_TRUE(block.GetIsOwner());
  block.SetSkinFile("Skins\\Blue.skin");
  block.SetLanguage("IT");  // no NLS/IT folder
  BasketAppRunning = true;
  BasketMemoryName = block.GetBlockName();

  TQPFormMain& w = Make();
  // The language in use stays, with its texts.
  EXPECT_EQ(globals->CLMemory->Language, "DE");
  EXPECT_EQ(w.lbAcquiring->text(), "DE7");
  EXPECT_EQ(w.MenuAide->text(), "DE3");
  const QString errors = QString::fromUtf8(TestSupport::ReadAll(ProgramLog()->GetFileName(QString(), ".err")));
  EXPECT_TRUE(errors.contains("IT_Quillpage.nls\" does not exist: the texts stay in DE")) << errors.toStdString();
  // The skin is the block's, and the caption bar's labels take its caption colour.
  ASSERT_TRUE(w.QPFormConfig);
  EXPECT_EQ(w.QPFormConfig->CmbSkin->currentText(), "Blue");
  for (QLabel* label : {w.lbVersion, w.lbBasketName, w.lbAcquiring})
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("#F0E0D0")) << label->objectName().toStdString();
  BasketAppRunning = false;
  BasketMemoryName.clear();
}

TEST_F(MainWindow, HostModeHasNoLanguageMenuAndWarnsOfAnUnknownFormat) {
  const struct {
    const char* format;
    bool warned;
  } cases[] = {{"Tiff", false}, {"tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    SetProgramArguments(QStringList({root.path() + "/r.txt", c.format}));
    DetectStartMode();
    ASSERT_EQ(StartMode, smHostCall);
    TQPFormMain& w = Make();
    EXPECT_EQ(w.MenuLangues, nullptr);
    EXPECT_EQ(w.lbBasketName->text(), "DE0");
    EXPECT_EQ(w.ImgWarningError->isVisibleTo(&w), c.warned);
    const QString errors = QString::fromUtf8(TestSupport::ReadAll(ProgramLog()->GetFileName(QString(), ".err")));
    EXPECT_EQ(errors.contains("Unknown output format \"tif\", PDF is produced"), c.warned);
    // The warning picture's click hides it.
    w.ImgWarningErrorClick();
    EXPECT_FALSE(w.ImgWarningError->isVisibleTo(&w));
    window.reset();
    FreeObjects(false);
    globals->ProfilNum.reset();
  }
}

TEST_F(MainWindow, AScanRunningRefusesTheClose) {
  TQPFormMain& w = Make();
  w.show();
  ScanInProgress = true;
  EXPECT_FALSE(w.FormClose());
  EXPECT_EQ(Shown(), QStringList({"ShowMessageDialog:DE9023"}));
  EXPECT_FALSE(w.isHidden());
  EXPECT_EQ(EndMessageLoopCount(), 0);
  EXPECT_TRUE(globals->MainThumbsViewer);
  ScanInProgress = false;
  ImportInProgress = true;
  EXPECT_FALSE(w.FormClose());
  EXPECT_EQ(Shown().size(), 2);
  ImportInProgress = false;
}

TEST_F(MainWindow, ProducingHidesUntilTheGeneratorsCloseRequest) {
  TQPFormMain& w = Make();
  w.show();
  w.AdvProgressBar1->SetAnimated(true);
  w.lbDocsProcessing->setText("DE9 3");
  // The window's own close button goes through the same sequence.
  w.close();
  EXPECT_TRUE(w.isHidden());
  EXPECT_TRUE(w.TrayIconActive);
  EXPECT_FALSE(w.Closed());
  ASSERT_TRUE(globals->NotifyPopup);
  EXPECT_EQ(globals->NotifyPopup->PagerMsg->Caption(), "Quillpage");
  EXPECT_EQ(globals->NotifyPopup->lbHtml->text(), "DE9 3");
  EXPECT_TRUE(globals->NotifyPopup->isVisible());
  EXPECT_TRUE(Shown().isEmpty());

  // The generator's last notification: production over, a close asked from its thread.
  w.AdvProgressBar1->SetAnimated(false);
  std::thread([&] { w.RequestClose(); }).join();
  EXPECT_FALSE(w.Closed());
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.Closed());
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_TRUE(Shown().isEmpty());  // no pages: no question
  EXPECT_TRUE(TBasketMiddleWareClient::ApplicationTerminated());
  EXPECT_FALSE(globals->MainThumbsViewer);
  EXPECT_EQ(w.QPFormScan, nullptr);
}

// Three runs in progress and one of them fails: the bar stops, but the close still waits
// for the runs that go on writing their documents; the end of the last closes the window.
TEST_F(MainWindow, AFailedRunKeepsTheCloseWaitingForTheOthers) {
  TQPFormMain& w = Make();
  w.show();
  ASSERT_TRUE(w.QPFormScan);
  w.AddDocumentsInProgress(1);
  w.AddDocumentsInProgress(2);
  w.AddDocumentsInProgress(1);
  ASSERT_TRUE(w.AdvProgressBar1->Animated());
  const auto end = [&](int jobs) {
    TScanDocGenerator run;
    for (int i = 0; i < jobs; ++i) run.AddDocument(std::make_unique<TScanDocument>());
    w.QPFormScan->IfProcessingNotification(&run, true, QString());
  };
  // The first run's move failed, then it ended.
  w.QPFormScan->IfProcessingNotification(nullptr, false, "a file could not be moved");
  end(1);
  ASSERT_FALSE(w.AdvProgressBar1->Animated());
  EXPECT_FALSE(w.FormClose());
  EXPECT_TRUE(w.isHidden());
  EXPECT_TRUE(w.TrayIconActive);
  EXPECT_FALSE(w.Closed());
  EXPECT_EQ(EndMessageLoopCount(), 0);
  EXPECT_FALSE(TBasketMiddleWareClient::ApplicationTerminated());
  EXPECT_TRUE(globals->MainThumbsViewer);
  EXPECT_NE(w.QPFormScan, nullptr);

  end(2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.Closed());
  end(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Closed(); }, 5000));
  EXPECT_EQ(EndMessageLoopCount(), 1);
}

TEST_F(MainWindow, AHiddenCloseRefusedBringsTheWindowBack) {
  TQPFormMain& w = Make();
  w.show();
  AddPage();
  w.AdvProgressBar1->SetAnimated(true);
  EXPECT_FALSE(w.FormClose());
  ASSERT_TRUE(w.isHidden());
  w.Timer1->start();  // a deferred close was on its way
  w.AdvProgressBar1->SetAnimated(false);
  dialogs.AskAnswers = {7};
  EXPECT_FALSE(w.FormClose());
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog:DE9024"}));
  EXPECT_FALSE(w.isHidden());
  EXPECT_FALSE(w.TrayIconActive);
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_FALSE(TBasketMiddleWareClient::ApplicationTerminated());
  EXPECT_EQ(globals->MainThumbsViewer->GetCount(), 1);
  // Enter or a failed box keeps the pages too.
  for (int answer : {1, -1}) {
    dialogs.AskAnswers = {answer};
    EXPECT_FALSE(w.FormClose());
  }
  EXPECT_EQ(EndMessageLoopCount(), 0);
}

TEST_F(MainWindow, StandAloneCloseStoresConfigAndProfilesAndRemovesThePageFolder) {
  TQPFormMain& w = Make();
  w.show();
  AddPage();
  const QString scanFolder = globals->MainThumbsViewer->ScanFolder;
  ASSERT_FALSE(scanFolder.isEmpty());
  ASSERT_TRUE(QDir(scanFolder).exists());
  const QByteArray profiles = globals->ProfilNum->SaveToBuffer();
  dialogs.AskAnswers = {6};
  EXPECT_TRUE(w.FormClose());
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog:DE9024"}));
  EXPECT_FALSE(QDir(scanFolder).exists());
  EXPECT_EQ(ReadRegistryString(RegistryKey, "FreeConfig").toUtf8(), profiles);
  EXPECT_TRUE(ReadRegistryString(RegistryKey, "Config").startsWith("<ScanParams>"));
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_FALSE(globals->ProfilNum);
  EXPECT_FALSE(globals->ScanEngine);
  EXPECT_TRUE(VirtualScanners.isEmpty());
  EXPECT_TRUE(w.isHidden());
  // A second close does nothing more.
  EXPECT_TRUE(w.FormClose());
  EXPECT_EQ(EndMessageLoopCount(), 1);
}

TEST_F(MainWindow, HelpPageNameStaysInTheLanguageFolder) {
  EXPECT_EQ(TQPFormMain::HelpFileName("FR"), program + "NLS/FR/HELP/FR_Quillpage.html");
  EXPECT_TRUE(TQPFormMain::HelpFileName("../x").startsWith(program + "NLS/"));
  TQPFormMain& w = Make();
  w.MenuAideClick();  // no page: a log line only
  const QString log = QString::fromUtf8(TestSupport::ReadAll(ProgramLog()->GetFileName(QString(), ".log")));
  EXPECT_TRUE(log.contains("Cannot find help file : " + program + "NLS/DE/HELP/DE_Quillpage.html")) << log.toStdString();
}

// The shipped help page (copied beside the program by the build) opens when Help is
// clicked: here the language folder's copy of it, handed to the stand-in opener.
TEST_F(MainWindow, HelpButtonOpensTheShippedPage) {
  const QString shipped = TestSupport::BuildDir() + "/bin/NLS/EN/HELP/EN_Quillpage.html";
  ASSERT_TRUE(QFileInfo::exists(shipped));
  QByteArray lint;
  EXPECT_EQ(TestSupport::Run("xmllint", {"--html", "--noout", shipped}, &lint), 0) << lint.toStdString();
  EXPECT_TRUE(TestSupport::ReadAll(shipped).contains("<title>Quillpage help</title>"));
  const QString page = program + "NLS/DE/HELP/DE_Quillpage.html";
  QDir().mkpath(QFileInfo(page).path());
  ASSERT_TRUE(QFile::copy(shipped, page));
  const QString out = root.path() + "/opened.txt";
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(TestSupport::SourceDir() + "/tests/foundation") + ":" + oldPath);
  qputenv("XDG_OPEN_STUB_OUT", QFile::encodeName(out));
  TQPFormMain& w = Make();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(w.btnAide->isVisible());
  const QPoint at = w.btnAide->mapTo(&w, w.btnAide->rect().center());
  QWidget* hit = w.childAt(at);
  ASSERT_NE(hit, nullptr);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&w, at));
  QTRY_VERIFY(QFileInfo::exists(out));
  EXPECT_EQ(QString::fromUtf8(TestSupport::ReadAll(out)).trimmed(), page);
  qputenv("PATH", oldPath);
  qunsetenv("XDG_OPEN_STUB_OUT");
}

// ---- Program block ------------------------------------------------------------------------

class ProgramBlock : public Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    WriteFile(program + "NLS/EN/EN_Quillpage.nls", Language("EN"));
    WriteFile(program + "NLS/FR/FR_Quillpage.nls", Language("FR"));
    globals = std::make_unique<TGlobalObjects>();
  }
};

TEST_F(ProgramBlock, StartModesFromTheArguments) {
  const struct {
    QStringList arguments;
    quint8 mode;
  } cases[] = {
      {{}, smStandAlone},
      {{"r.txt"}, smHostCall},
      {{"r.txt", "Pdf"}, smHostCall},
      {{"-FileToOpen=a.pdf"}, smHostCall},
      {{"-mem=x", "-basket=b", "-baskettype=collect"}, smBasket},
  };
  for (const auto& c : cases) {
    ProgramStart(c.arguments);
    EXPECT_EQ(StartMode, c.mode) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(ProgramArguments(), c.arguments);
    EXPECT_FALSE(BasketAppRunning);
    ProgramEnd(false);
  }
}

TEST_F(ProgramBlock, StoredLanguageFromTheDefaultFile) {
  const QByteArray text = "<ScanParams><Langue>FR</Langue></ScanParams>";
  WriteFile(program + "Default/Quillpage.zcfg", text);
  ProgramStart({});
  ProgramServices();
  ASSERT_TRUE(globals->CLMemory);
  EXPECT_EQ(globals->CLMemory->Language, "FR");
  EXPECT_EQ(WriteLanguage(AppNls(), 9024), "FR9024");
  EXPECT_EQ(ReadRegistryString(RegistryKey, "Config").toUtf8(), text);
  ProgramEnd(false);
  EXPECT_FALSE(globals->CLMemory);
}

TEST_F(ProgramBlock, StoredLanguageReadsNoFileOutsideTheLanguageFolder) {
  // A file where "../x" would lead, and a code without a file: the language stays EN.
  WriteFile(program + "x/x_Quillpage.nls", Language("X"));
  WriteFile(program + "NLS/x/../../x/x_Quillpage.nls", Language("X"));
  for (const char* code : {"../x", "DE"}) {
    SCOPED_TRACE(code);
    WriteRegistryString(RegistryKey, "Config", QStringLiteral("<ScanParams><Langue>%1</Langue></ScanParams>").arg(code));
    ProgramStart({});
    ProgramServices();
    EXPECT_EQ(globals->CLMemory->Language, "EN");
    EXPECT_EQ(WriteLanguage(AppNls(), 9024), "EN9024");
    ProgramEnd(false);
  }
}

TEST_F(ProgramBlock, HostModeKeepsTheDefaultLanguage) {
  WriteRegistryString(RegistryKey, "Config", "<ScanParams><Langue>FR</Langue></ScanParams>");
  ProgramStart({"r.txt"});
  ProgramServices();
  EXPECT_EQ(globals->CLMemory->Language, "EN");
  ProgramEnd(false);
}


// ---- Basket mode: the sender at start and at close -------------------------------------------

// Pauses cost nothing; the sender's wait before a round is held until Release.
class HeldRounds : public TTransferTime {
public:
  HeldRounds() { SetTransferTimeForTests(this); }
  ~HeldRounds() override {
    Release();
    SetTransferTimeForTests(nullptr);
  }
  void Sleep(int ms) override {
    std::unique_lock lock(mutex_);
    if (ms == 2000) changed_.wait(lock, [&] { return !hold_; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = true;
};

// Pauses cost nothing; the turns of the transfer's busy wait are counted.
class CountedTurns : public TTransferTime {
public:
  CountedTurns() { SetTransferTimeForTests(this); }
  ~CountedTurns() override { SetTransferTimeForTests(nullptr); }
  void Sleep(int ms) override {
    if (ms == 100) ++turns;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::atomic<int> turns{0};
};

// A close asked while the GUI thread waits on a server transfer runs after the wait. Until
// then only the GUI thread's callers give up: another thread's transfer (the sender's)
// waits its turn and goes out, and the close, refused in the end, leaves no caller stopped.
TEST_F(MainWindow, ACloseDuringAGuiTransferStopsOnlyTheGuiThreadsCallers) {
  CountedTurns time;
  MiddlewareTestEnv::Setup setup;
  setup.tls = false;
  MiddlewareTestEnv env(setup);
  WSInitialization();
  auto gui = std::make_unique<TBasketConfigCommunication>();
  gui->Initialize(env.Host(), quint16(env.Port()), QString(), QString(), QStringLiteral("quay"));
  auto nested = std::make_unique<TBasketConfigCommunication>();
  auto other = std::make_unique<TBasketConfigCommunication>();
  TQPFormMain& w = Make();
  w.show();
  AddPage();
  dialogs.AskAnswers = {7};  // the pages are kept: the close is refused

  env.Server().PushAnswer("execute", StandinAnswer::Held());
  bool closed = true;
  QString nestedFailure, otherFailure = "not run";
  std::atomic<bool> otherDone{false};
  std::thread worker;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (env.Server().HeldCalls() == 0 || worker.joinable()) return;
    closed = w.FormClose();
    nestedFailure = FailureOf([&] { nested->GetUserInfo("jdoe"); });
    const int before = time.turns;
    worker = std::thread([&] {
      otherFailure = FailureOf([&] { other->GetUserInfo("jdoe"); });
      otherDone = true;
    });
    // Released once the other thread waits for its turn, or has given up.
    while (time.turns == before && !otherDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    env.Server().ReleaseHeld();
  });
  timer.start();
  const QByteArray user = gui->GetUserInfo("jdoe");
  timer.stop();
  if (!worker.joinable()) env.Server().ReleaseHeld();
  if (worker.joinable()) worker.join();

  EXPECT_TRUE(user.contains("<Login>jdoe</Login>"));
  EXPECT_FALSE(closed);
  EXPECT_EQ(nestedFailure, "TBasketConfigCommunication.GetUserInfo : [TBasketMiddleWareClient.SendMessageSynch] "
                           "Application terminated");
  EXPECT_EQ(otherFailure, QStringLiteral("(no failure)"));

  // The close after the wait asks about the pages; refused, it stops nobody.
  PumpEventsUntil([&] { return !Shown().isEmpty(); });
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog:DE9024"}));
  EXPECT_FALSE(w.Closed());
  EXPECT_FALSE(TBasketMiddleWareClient::ApplicationTerminated());
  EXPECT_TRUE(gui->GetUserInfo("jdoe").contains("<Login>jdoe</Login>"));

  window.reset();
  gui.reset();
  nested.reset();
  other.reset();
  WSFinalization();
}

TEST_F(MainWindow, BasketCloseWaitsForTheSenderWhichEndsBeforeItsClients) {
  HeldRounds time;
  window.reset();
  globals.reset();
  MiddlewareTestEnv::Setup setup;
  setup.tls = false;
  MiddlewareTestEnv env(setup);
  const QString bin = env.ProgramFolder();
  QFile::link(TestSupport::BuildDir() + "/bin/Images", bin + "Images");
  WriteFile(bin + "NLS/EN/EN_Quillpage.nls", Language("T"));
  const QByteArray port = QByteArray::number(env.Port());
  WriteFile(bin + "LocalConfig/Config.ini",
            "[sharedmem]\r\nbasketname=Invoices\r\nbasketLabel=\r\nbasketType=1\r\nLang=EN\r\nUser=jdoe\r\n"
            "[Servers]\r\nConfigIP=127.0.0.2\r\nConfigPort=" + port + "\r\nGedIP=127.0.0.2\r\nGedPort=" + port +
                "\r\nCollectIP=127.0.0.2\r\nCollectPort=" + port + "\r\n");
  DetectStartMode();
  ASSERT_EQ(StartMode, smBasket);
  WSInitialization();
  // The document and collect channels borrow the configuration channel's session, which the
  // basket start-up opens.
  auto config = std::make_unique<TBasketConfigCommunication>();
  config->Initialize(env.Host(), quint16(env.Port()), QString(), QString(), QStringLiteral("quay"));

  // Left by an earlier run: a send cut short, and a package in the collect error folder.
  const QString data = Paths::UserDataFolder();
  const auto package = [&](const QString& folder, const QString& extension) {
    static int serial = 0;
    const QString name = QStringLiteral("5+261213083000%1+127.0.0.2+%2+%3")
                             .arg(++serial, 3, 10, QLatin1Char('0')).arg(env.Port()).arg(HVKCreateGUID());
    QByteArray bytes("PK\x03\x04", 4);
    WriteFile(folder + name + extension, bytes + QByteArray(500, 'x'));
    return name;
  };
  const QString cut = package(GedQueueFolder(data), ".zdoc");
  const QString failed = package(CollectErrorFolder(data) + "/", ".zdoctosend");

  globals = std::make_unique<TGlobalObjects>();
  InitializeCLMemory();
  TQPFormMain& w = Make();
  w.show();
  // The basket start-up itself asks the configuration server (editors, user); the rest comes
  // from the local folder.
  const int startupCalls = env.Server().CountCalls("execute");
  std::shared_ptr<TZdocSenderControl> sender = globals->ZdocSender;
  ASSERT_TRUE(sender);
  EXPECT_EQ(w.MenuLangues, nullptr);
  // Back in their queues before the sender's first round (held until released).
  EXPECT_TRUE(QFile::exists(GedQueueFolder(data) + cut + ".zdoctosend"));
  EXPECT_TRUE(QFile::exists(CollectQueueFolder(data) + failed + ".zdoctosend"));
  package(GedQueueFolder(data), ".zdoctosend");
  EXPECT_EQ(w.GetPendingZdocCount(), 3);

  EXPECT_FALSE(w.FormClose());
  EXPECT_TRUE(w.isHidden());
  EXPECT_TRUE(w.SenderIdleHooked);
  ASSERT_TRUE(globals->NotifyPopup);
  EXPECT_EQ(globals->NotifyPopup->lbHtml->text(), "T18");
  EXPECT_EQ(EndMessageLoopCount(), 0);

  time.Release();
  QElapsedTimer elapsed;
  elapsed.start();
  PumpEventsUntil([&] { return w.Closed() || elapsed.elapsed() > 30000; });
  EXPECT_TRUE(w.Closed()) << w.GetPendingZdocCount() << " pending, " << env.Server().CountCalls("execute")
                          << " sent, busy " << sender->Busy << ", timer " << w.Timer1->isActive();
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_EQ(env.Server().CountCalls("execute") - startupCalls, 3);
  EXPECT_TRUE(sender->Ended());
  EXPECT_FALSE(w.SenderLeftRunning);
  EXPECT_FALSE(globals->ZdocSender);
  EXPECT_FALSE(globals->BasketGEDComm);
  EXPECT_FALSE(globals->BasketWFComm);
  EXPECT_TRUE(Shown().isEmpty());  // an empty strip: no question

  window.reset();
  globals.reset();
  config.reset();
  WSFinalization();
}

}  // namespace
