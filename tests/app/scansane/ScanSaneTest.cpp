// The scan page's scanning side over the SANE test backend: the feeder's ten pages through
// a "(Twain)" and a "(Wia)" row, the scan button and the count label, a row without device,
// the engine's error codes, virtual scanner folders and the page limit.
#include "acquisition/ASyncThread.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "app/QPFormConfig.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "foundation/HVKLog.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "platform/sane/SaneContext.h"
#include "platform/paths/Paths.h"
#include "tests/app/PageTestSupport.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Presses the scan as the operator does: the start button while it sits on the empty strip,
// else the scan tool button.
void PressScan(TQPFormScan& scan) {
  if (!scan.btStartScan->isHidden() && scan.btStartScan->parentWidget() == scan.ThumbsStrip)
    scan.btStartScan->Click();
  else
    emit scan.ToolButtons[1]->Click();
}

std::unique_ptr<TXMLConfigNum> Profile(int n) {
  // arg replaces each place that holds %1, so one call numbers both the name and the scanner row:
  // 3 gives P3 on Scanner3.
  const QString xml = QString(
      "<ConfigServer><ConfigNum><Information><Name>P%1</Name><Label></Label><Scanner>Scanner%1</Scanner>"
      "</Information><Color><Defaultvalue>Gray</Defaultvalue></Color>"
      "<Resolution><DefaultValue>Draft</DefaultValue></Resolution><Cleanning><DefaultValue>None</DefaultValue></Cleanning>"
      "<RectoVerso><DefaultValue>RectoOnly</DefaultValue></RectoVerso><Ultrason><DefaultValue>None</DefaultValue></Ultrason>"
      "<Source><DefaultValue>Feeder</DefaultValue></Source><Deleting><DefaultValue>None</DefaultValue></Deleting>"
      "<Pages><DefaultValue>MultiPage</DefaultValue></Pages><Format><DefaultValue>Pdf</DefaultValue></Format>"
      "<Splitter><DefaultValue>None</DefaultValue></Splitter></ConfigNum></ConfigServer>").arg(n);
  auto profile = std::make_unique<TXMLConfigNum>();
  profile->LoadFromBuffer(xml.toUtf8());
  return profile;
}

void WriteText(const QString& file, const QByteArray& bytes) {
  QFile f(file);
  // An ASSERT returns from the helper alone; the calling test goes on. gtest allows it only in
  // functions that return void.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class MainWindow : public PageTest::MainWindowStandIn {
public:
  void ShowConfigPage() override { ++ConfigShown; }
  void SetWaitingVisible(bool visible) override { Waiting = visible; }
  int ConfigShown = 0;
  bool Waiting = false;
};

// Runs the real engine, strip and pages against SANE's test backend. A test calls MakePages, gives
// rows a device with SetRow, picks one with ChooseProfile and then Scan, which presses the button
// and waits for Idle. Messages go to shown and errors to log files below folder, so a run can be
// checked afterwards by what it reported as well as by its pages.
class ScanSane : public ::testing::Test {
protected:
  void SetUp() override {
    SaneContext::ClearExtraOptions();
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
    // The texts the scanning side shows, each naming its number.
    QFile nls(folder.root + "test.nls");
    ASSERT_TRUE(nls.open(QIODevice::Append));
    // Each text spells its own number, 9027 giving T9027, so an expected message tells which text
    // was picked. 9042 also takes an integer, the page limit.
    for (int n : {9021, 9026, 9027, 9050, 9502, 9507, 9520, 1573}) nls.write(QString("%1=T%1\n").arg(n).toLatin1());
    nls.write("9042=T9042 %d\n");
    // The file is loaded by name next, so the buffered lines have to reach the disk first.
    nls.close();
    folder.Nls.LoadFromFile(folder.root + "test.nls");
    InitializeLogs(folder.root + "logs");
    TASyncThread::InstallAsDefault();
    ExeFolder = folder.root + "prog/";
    DataFolder = folder.root + "data/";
    ScanInProgress = false;
    ImportInProgress = false;
    engine = std::make_unique<TScanEngineV5>();
    strip = std::make_unique<TThumbsViewer>();
    strip->ScanEngine = TScanEngineLink::Of(*engine);
    engine->SetThumbsViewer(strip.get());
    for (int n = 1; n <= 5; ++n) profiles.ConfigNumList.Add(Profile(n));
    context.MainWindow = &main;
    context.Nls = &folder.Nls;
    context.Engine = engine.get();
    context.Strip = strip.get();
    context.ProfilNum = &profiles;
    context.ProcessorCount = [] { return 2; };
    context.Arguments = [] { return QStringList(); };
    // Replaces the message box, which would wait for a click, by a record of kind and text such as
    // 1 T9003.
    context.ShowMessageDialog = [this](int kind, const QString& text) { shown << QString("%1 %2").arg(kind).arg(text); };
  }
  void TearDown() override {
    // The pages hold pointers to strip and engine, so they are destroyed before them, and the
    // global folders are cleared when nothing is left that could use them.
    scan.reset();
    config.reset();
    strip.reset();
    engine.reset();
    ScanInProgress = false;
    ImportInProgress = false;
    ExeFolder.clear();
    DataFolder.clear();
    SaneContext::ClearExtraOptions();
  }
  void MakePages() {
    config = std::make_unique<TQPFormConfig>(context);
    // Its device rows fill once SANE's device listing is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !config->DevicesPending(); }, 60000));
    context.Config = config.get();
    scan = std::make_unique<TQPFormScan>(context);
    scan->PrepareScanPage(true, false);
  }
  // Rows count from 1 here and from 0 in the config page's lists. findText gives -1 for an unknown
  // device, and the ASSERT stops there, before setCurrentIndex(-1) could clear the choice.
  void SetRow(int row, const QString& device) {
    QComboBox* list = config->cmbListTwain[row - 1];
    const int index = list->findText(device);
    ASSERT_GE(index, 0) << device.toStdString();
    list->setCurrentIndex(index);
    config->cbbPaperSize[row - 1]->setCurrentIndex(1);
  }
  void ChooseProfile(int row) { scan->OnProfileConfigClick(row - 1, TMenuItemKind::Profile); }
  // Presses the scan button and waits until the run has ended and every page is drawn.
  void Scan() {
    PressScan(*scan);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, 60000));
  }
  // One condition is not enough: the engine's thread may have ended while thumbnails are still
  // being drawn, and the scan button may still show T59, its text during a scan, instead of T51.
  bool Idle() const {
    return !ScanInProgress && !engine->ScanThread->Running() && !strip->HasPendingThumbs() &&
           scan->ToolButtons[1]->Enabled() && scan->lblAddScan->text() == "T51";
  }
  QString ErrorLog() const {
    QString all;
    for (const QString& f : QDir(folder.root + "logs").entryList({"*.err"}, QDir::Files))
      all += QString::fromUtf8(TestSupport::ReadAll(folder.root + "logs/" + f));
    return all;
  }
  // Leaves out two tool buttons: 1, the scan button, which Idle checks, and 9, which needs a
  // document to validate and so may be disabled on an empty strip.
  bool ToolsEnabled() const {
    for (int t : {0, 2, 3, 4, 5, 6, 7, 8, 10})
      if (!scan->ToolButtons[t]->Enabled()) return false;
    return scan->ButtonSplitA3->Enabled();
  }
  static void WriteImage(const QString& file, QColor colour) {
    QImage image(120, 160, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(file)) << file.toStdString();
  }

  PageTest::ProgramFolder folder;
  MainWindow main;
  TXMLProfilNum profiles;
  std::unique_ptr<TScanEngineV5> engine;
  std::unique_ptr<TThumbsViewer> strip;
  TQPPageContext context;
  std::unique_ptr<TQPFormConfig> config;
  std::unique_ptr<TQPFormScan> scan;
  QStringList shown;
};

TEST_F(ScanSane, FeederBringsTenPagesThroughTwainAndWiaRows) {
  MakePages();
  EXPECT_EQ(scan->lblAddScan->text(), "T51");
  EXPECT_FALSE(scan->btStartScan->isHidden());
  for (const char* suffix : {" (Twain)", " (Wia)"}) {
    SCOPED_TRACE(suffix);
    strip->Clear();
    scan->DefaultUI();
    SetRow(1, QString("Noname frontend-tester") + suffix);
    ChooseProfile(1);
    // What the scan button and the caption bar show as each page arrives.
    QStringList labels;
    QList<bool> waiting;
    // The page's own handler is kept and called first, so the samples show the state after the
    // page was handled.
    auto page = engine->OnAcquireImage;
    engine->OnAcquireImage = [&](TImageEnMIO* source, const QString& file, TIEBitmap* bitmap) {
      page(source, file, bitmap);
      labels << scan->lblAddScan->text();
      waiting << main.Waiting;
    };
    Scan();
    // The replacement refers to locals of this loop pass, so it has to go before they do.
    engine->OnAcquireImage = page;
    EXPECT_TRUE(shown.isEmpty()) << shown.join("|").toStdString();
    ASSERT_EQ(strip->GetCount(), 10);
    EXPECT_EQ(labels, QStringList(10, "T59"));
    EXPECT_EQ(waiting, QList<bool>(10, true));
    EXPECT_EQ(scan->lblAddScan->text(), "T51");
    EXPECT_FALSE(main.Waiting);
    EXPECT_EQ(scan->lblPagesCount->text(), "T1567 1\nT1570 10");
    EXPECT_TRUE(ToolsEnabled());
    EXPECT_TRUE(scan->ToolButtons[9]->Enabled());  // one document to validate
    EXPECT_TRUE(scan->btStartScan->isHidden());
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
  }
  // An empty strip gets the start button back.
  strip->Clear();
  scan->DefaultUI();
  EXPECT_FALSE(scan->btStartScan->isHidden());
  EXPECT_EQ(scan->btStartScan->parentWidget(), static_cast<QWidget*>(scan->ThumbsStrip));
}

// No SetRow call has given row 3 a device. DoAddPages then reports it, opens the config page and
// returns before a scan starts, with the tools usable and the strip empty.
TEST_F(ScanSane, RowWithoutDeviceOpensTheConfigurationPage) {
  MakePages();
  ChooseProfile(3);
  scan->DoAddPages();
  EXPECT_EQ(shown, QStringList{"1 T9003"});
  EXPECT_EQ(main.ConfigShown, 1);
  EXPECT_FALSE(ScanInProgress);
  EXPECT_TRUE(ToolsEnabled());
  EXPECT_TRUE(scan->ToolButtons[1]->Enabled());
  EXPECT_EQ(strip->GetCount(), 0);
}

// ScanError is called by hand, with no scan behind it, to see what each code shows, logs and
// resets. Codes 1 and 7 show the same text and differ in the log alone, so both columns are
// needed.
TEST_F(ScanSane, ScanErrorCodes) {
  MakePages();
  struct Case {
    const char* code;
    const char* message;  // shown, or "" for none
    const char* logged;
    bool stillScanning;
  } cases[] = {
      {"20", "0 T9027", "T9520", false},
      {"1", "0 T9021", "Cannot assigned selected scanner", false},
      {"2", "0 T9502", "T9502", false},
      {"7", "0 T9021", "T9507", false},
      // A page's own failure text: logged, and the scan keeps its state.
      {"abc", "", "[TQPFormScan.OnScanError] : 'abc' is not a valid integer value", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    shown.clear();
    // Puts flag and button into the state of a running scan, since otherwise a code that resets
    // them and one that doesn't would look alike.
    ScanInProgress = true;
    scan->ShowScanButton(true);
    engine->ScanError(c.code);
    EXPECT_EQ(shown, *c.message ? QStringList{c.message} : QStringList());
    EXPECT_TRUE(ErrorLog().contains(c.logged)) << ErrorLog().toStdString();
    // abc can't be turned into a number: the conversion error is logged and the flag and button
    // stay as they were.
    EXPECT_EQ(bool(ScanInProgress), c.stillScanning);
    EXPECT_EQ(scan->lblAddScan->text(), c.stillScanning ? "T59" : "T51");
  }
}

TEST_F(ScanSane, VirtualScannerFolders) {
  const QString root = ExeFolder + "VirtualScanner/";
  QDir().mkpath(root + "Three");
  QDir().mkpath(root + "Empty");
  QDir().mkpath(root + "KODAK Scanner: i3000");
  WriteImage(root + "Three/a.png", Qt::red);
  WriteImage(root + "Three/b.jpg", Qt::green);
  WriteImage(root + "Three/c.jpeg", Qt::blue);
  WriteText(root + "Three/notes.txt", "not a page");
  WriteText(root + "Empty/notes.txt", "not a page");
  WriteImage(root + "KODAK Scanner: i3000/k.png", Qt::gray);
  VirtualScanners = {"Empty", "KODAK Scanner: i3000", "Three"};
  MakePages();
  SetRow(1, "Three (Virtual)");
  SetRow(2, "Empty (Virtual)");
  SetRow(3, "KODAK Scanner: i3000 (Virtual)");

  ChooseProfile(1);
  Scan();
  EXPECT_EQ(strip->GetCount(), 3);
  EXPECT_TRUE(ToolsEnabled());
  EXPECT_TRUE(shown.isEmpty()) << shown.join("|").toStdString();

  // Nothing to add: the tools come back at once.
  ChooseProfile(2);
  scan->DoAddPages();
  // Checked without waiting: with no page to add, DoAddPages returns with nothing left running.
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(ToolsEnabled());
  EXPECT_EQ(strip->GetCount(), 3);

  // The one model that wants the highest priority gets it (or the refusal is logged once),
  // and the next scan elsewhere puts the priority back.
  const int before = getpriority(PRIO_PROCESS, 0);
  // Two runs in a row show that a refusal is logged once and not once per scan. The count is 1
  // after both.
  for (int run = 0; run < 2; ++run) {
    ChooseProfile(3);
    Scan();
    const int during = getpriority(PRIO_PROCESS, 0);
    // -20 is the highest priority Linux gives, and an ordinary user may not raise a process to it,
    // so a test run without that right takes this branch.
    if (during != -20) {
      EXPECT_EQ(ErrorLog().count("Cannot raise the process priority"), 1);
    }
  }
  ChooseProfile(1);
  Scan();
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
  // 3 pages from the first run, 0 from Empty, 1 from each of the two runs of row 3, then 3 again:
  // 8.
  EXPECT_EQ(strip->GetCount(), 8);
}

TEST_F(ScanSane, PageLimitStopsTheScan) {
  MakePages();
  scan->PageLimit = 15;
  SetRow(1, "Noname frontend-tester (Twain)");
  ChooseProfile(1);
  Scan();
  EXPECT_EQ(strip->GetCount(), 10);
  EXPECT_TRUE(shown.isEmpty());
  Scan();
  // The feeder offers ten pages again, but with 10 on the strip only 5 fit below the limit of 15.
  // The rest is refused with one message.
  EXPECT_EQ(strip->GetCount(), 15);
  EXPECT_EQ(shown, QStringList{"1 T9042 15"});
  EXPECT_TRUE(ToolsEnabled());
  // At the limit the button only says so.
  shown.clear();
  scan->DoAddPages();
  EXPECT_EQ(shown, QStringList{"1 T9042 15"});
  EXPECT_FALSE(ScanInProgress);
  EXPECT_EQ(strip->GetCount(), 15);
}

// A first start of the program stand-alone: the shipped configuration file and the default
// profiles, the whole main window, SANE's test devices.
class FirstStart : public ::testing::Test {
protected:
  // The order counts. Folders, program folder, configuration and texts are in place before
  // ProgramStart, and the dialog hook is set so that no box waits for a click. Then come the
  // global objects, the services and the main window; TearDown goes back the same way.
  void SetUp() override {
    WidgetTestApp();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      // qgetenv gives a null array for an unset variable and an empty one for a variable set to
      // nothing; TearDown uses the difference to unset or restore it.
      saved[name] = qgetenv(name);
      const QString folder = root.path() + "/" + QString(name).toLower();
      QDir().mkpath(folder);
      // Points the home and XDG folders into the temporary folder, so the first start finds no
      // settings of the user and leaves none behind.
      qputenv(name, folder.toLocal8Bit());
    }
    SaneContext::ClearExtraOptions();
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
    program = root.path() + "/program/bin/";
    QDir().mkpath(program + "Default");
    QDir().mkpath(program + "NLS/EN");
    Paths::SetProgramFolderForTests(program);
    QFile::link(TestSupport::BuildDir() + "/bin/Images", program + "Images");
    ASSERT_TRUE(QFile::copy(TestSupport::SourceDir() + "/resources/Default/Quillpage.zcfg",
                            program + "Default/Quillpage.zcfg"));
    QByteArray text = "[NLS]\r\nLanguageName=Test\r\nLanguageCode=EN\r\n";
    const auto line = [&](int n, const char* tail) {
      // Keys are padded to four digits and the text is not: 7 gives 0007=T7.
      text += QString("%1=T%2%3\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).arg(tail).toLatin1();
    };
    for (int n = 0; n <= 700; ++n) line(n, "");
    for (int n = 1567; n <= 1570; ++n) line(n, " %d");
    for (int n = 9000; n <= 9060; ++n) line(n, "");
    WriteText(program + "NLS/EN/EN_Quillpage.nls", text);
    SetEndMessageLoopHook([] {});
    SetDialogHook(&dialogs);
    ProgramStart({});
    globals = std::make_unique<TGlobalObjects>();
    ProgramServices();
    window = std::make_unique<TQPFormMain>();
  }
  void TearDown() override {
    // TearDown also runs after an ASSERT has stopped SetUp, when there may be no window yet.
    if (window && !window->Closed()) {
      // Answers a question that closing may ask; without an entry the hook would return -1.
      dialogs.AskAnswers = {6};
      window->FormClose();
    }
    window.reset();
    ProgramEnd(false);
    globals.reset();
    SetDialogHook(nullptr);
    SetEndMessageLoopHook(nullptr);
    Paths::SetProgramFolderForTests(QString());
    ScanInProgress = false;
    ImportInProgress = false;
    SaneContext::ClearExtraOptions();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
      if (it.value().isNull()) qunsetenv(it.key().constData());
      else qputenv(it.key().constData(), it.value());
    }
  }

  QTemporaryDir root;
  QHash<QByteArray, QByteArray> saved;
  QString program;
  TDialogHook dialogs;
  std::unique_ptr<TGlobalObjects> globals;
  std::unique_ptr<TQPFormMain> window;
};

TEST_F(FirstStart, ProfileOneFillsTheStripThroughTwainAndWia) {
  ASSERT_EQ(StartMode, smStandAlone);
  TQPFormScan* scan = window->QPFormScan;
  TQPFormConfig* config = window->QPFormConfig;
  ASSERT_TRUE(scan && config);
  TThumbsViewer& strip = *globals->MainThumbsViewer;
  EXPECT_EQ(config->cmbListTwain[0]->currentText(), "Noname frontend-tester (Twain)");
  EXPECT_EQ(scan->CurrentProfile, 0);
  for (const char* device : {"Noname frontend-tester (Twain)", "Noname frontend-tester (Wia)"}) {
    SCOPED_TRACE(device);
    strip.Clear();
    config->cmbListTwain[0]->setCurrentIndex(config->cmbListTwain[0]->findText(device));
    ASSERT_EQ(config->cmbListTwain[0]->currentText(), device);
    bool cancelShown = false;
    auto page = globals->ScanEngine->OnAcquireImage;
    globals->ScanEngine->OnAcquireImage = [&](TImageEnMIO* source, const QString& file, TIEBitmap* bitmap) {
      page(source, file, bitmap);
      // Remembers a page during which both the cancel text and the waiting state were shown; one
      // such page is enough.
      cancelShown = cancelShown || (scan->lblAddScan->text() == "T59" && window->WaitingVisible());
    };
    PressScan(*scan);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return !ScanInProgress && !strip.HasPendingThumbs() && scan->lblAddScan->text() == "T51";
    }, 60000)) << int(ScanInProgress) << " " << strip.HasPendingThumbs() << " " << strip.GetCount() << " "
               << scan->lblAddScan->text().toStdString() << " " << dialogs.Shown.size()
               << (dialogs.Shown.isEmpty() ? std::string() : dialogs.Shown[0].Text.toStdString());
    globals->ScanEngine->OnAcquireImage = page;
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(strip.GetCount(), 10);
    EXPECT_EQ(scan->lblPagesCount->text(), "T1567 1\nT1570 10");
    EXPECT_FALSE(window->WaitingVisible());
    EXPECT_TRUE(dialogs.Shown.isEmpty());
  }
  // Row 3 has no device: the configuration page opens after NLS 9003.
  scan->OnProfileConfigClick(2, TMenuItemKind::Profile);
  PressScan(*scan);
  // The loop left this list empty, so the one entry comes from this press, which goes through the
  // scan tool button because the strip holds pages.
  ASSERT_EQ(dialogs.Shown.size(), 1);
  EXPECT_EQ(dialogs.Shown[0].Text, "T9003");
  EXPECT_EQ(window->PageHost->currentWidget(), static_cast<QWidget*>(config));
}

}  // namespace
