// The scan page's tools and imports offscreen, SANE kept out: zoom, rotations, blank pages
// and deletion, A3 split, the image and PDF imports (extension test, TIFF sides, page
// sizes against pdftoppm, the page limit, files that cannot be opened), the collect folder,
// the command-line file, the webcam snapshot and the return button.
#include "acquisition/ASyncThread.h"
#include "acquisition/ImageFileIO.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/ThumbsViewerImport.h"
#include "app/GlobalServices.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/UnitAddFromWebcam.h"
#include "foundation/CommaText.h"
#include "foundation/HVKLog.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "platform/twain/TwainDsm.h"
#include "platform/webcam/scripted/ScriptedCaptureDevice.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/PageTestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

QString Fixture(const QString& name) { return TestSupport::BuildDir() + "/tests/app-fixtures/" + name; }

std::unique_ptr<TXMLConfigNum> Profile(int n) {
  const QString xml = QStringLiteral(
                          "<ConfigServer><ConfigNum><Information><Name>P%1</Name><Label></Label>"
                          "<Scanner>Scanner%1</Scanner></Information>"
                          "<Color><Defaultvalue>Color</Defaultvalue></Color>"
                          "<Resolution><DefaultValue>Document</DefaultValue></Resolution>"
                          "<Format><DefaultValue>Pdf</DefaultValue></Format>"
                          "</ConfigNum></ConfigServer>")
                          .arg(n);
  auto profile = std::make_unique<TXMLConfigNum>();
  profile->LoadFromBuffer(xml.toUtf8());
  return profile;
}

QSize ImageSize(const QString& file) {
  TImageEnIO io;
  io.LoadFromFile(file);
  return QSize(int(io.IEBitmap().Width()), int(io.IEBitmap().Height()));
}

class ScanToolsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
    TASyncThread::InstallAsDefault();
    ImportInProgress = false;
    // The tools' texts on top of the page tests' language file.
    QFile nls(folder.root + "test.nls");
    ASSERT_TRUE(nls.open(QIODevice::Append));
    nls.write("1572=T1572\n1573=T1573\n1574=T1574\n1576=T1576\n1577=T1577 %d\n1578=T1578\n1579=T1579\n"
              "9042=T9042 %d\n");
    nls.close();
    folder.Nls.LoadFromFile(folder.root + "test.nls");
    InitializeLogs(folder.root + "logs");
    DataFolder = folder.root + "data/";
    QDir().mkpath(folder.root + "in");
    engine = std::make_unique<TScanEngineV5>();
    strip = std::make_unique<TThumbsViewer>();
    strip->ScanEngine = TScanEngineLink::Of(*engine);
    engine->SetThumbsViewer(strip.get());
    for (int n = 1; n <= 5; ++n) profiles.ConfigNumList.Add(Profile(n));
    context.MainWindow = &main;
    context.Nls = &folder.Nls;
    context.Skin = &skin;
    context.Engine = engine.get();
    context.Strip = strip.get();
    context.ProfilNum = &profiles;
    context.ProcessorCount = [] { return 2; };
    context.Arguments = [this] { return arguments; };
    context.ShowMessageDialog = [this](int kind, const QString& text) { shown << QString("%1 %2").arg(kind).arg(text); };
    context.WebcamDevices = cameras;
  }
  void TearDown() override {
    scan.reset();
    config.reset();
    ImportInProgress = false;
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
  }
  // The pages, colour at 100 dpi unless told otherwise.
  void MakePages(int resolution = 0) {
    config = std::make_unique<TQPFormConfig>(context);
    context.Config = config.get();
    scan = std::make_unique<TQPFormScan>(context);
    scan->PrepareScanPage(true, false);
    scan->Color = 2;
    scan->Resolution = resolution;
    scan->ApplyProfileSettings(false);
  }
  bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limitMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  bool AllDrawn() {
    return PumpUntil([this] { return !strip->HasPendingThumbs(); });
  }
  QString Logs() {
    QString text;
    for (const QString& f : QDir(folder.root + "logs").entryList({"*.log", "*.err"}, QDir::Files))
      text += QString::fromUtf8(TestSupport::ReadAll(folder.root + "logs/" + f));
    return text;
  }
  QString In(const QString& name) { return folder.root + "in/" + name; }
  void Copy(const QString& fixture, const QString& name) {
    QFile::remove(In(name));
    ASSERT_TRUE(QFile::copy(Fixture(fixture), In(name)));
  }
  static void SetWritten(const QString& file, const QDateTime& when) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  QList<QSize> PageSizes() {
    QList<QSize> sizes;
    for (int i = 0; i < strip->GetCount(); ++i) sizes << ImageSize(strip->GetThumb(i)->FileName);
    return sizes;
  }

  PageTest::ProgramFolder folder;
  struct MainWindow : PageTest::MainWindowStandIn {
    explicit MainWindow(int& requests) : requests(requests) {}
    void RequestClose() override { ++requests; }
    int& requests;
  };
  int closeRequests = 0;
  MainWindow main{closeRequests};
  TGlobalObjects globals;  // the wait form of the A3 split
  TModuleSkin skin;
  TXMLProfilNum profiles;
  std::unique_ptr<TScanEngineV5> engine;
  std::unique_ptr<TThumbsViewer> strip;
  std::shared_ptr<ScriptedCaptureProvider> cameras = std::make_shared<ScriptedCaptureProvider>();
  TQPPageContext context;
  QStringList arguments;
  QStringList shown;
  std::unique_ptr<TQPFormConfig> config;
  std::unique_ptr<TQPFormScan> scan;
};

TEST_F(ScanToolsTest, ZoomCyclesThroughTheFourSizes) {
  MakePages();
  const int sizes[] = {320, 640, 800, 160};
  const char* pictures[] = {"Scan_VIEW2.png", "Scan_VIEW3.png", "Scan_VIEW4.png", "Scan_VIEW1.png"};
  for (int i = 0; i < 4; ++i) {
    scan->ToolButtons[0]->Click();
    EXPECT_EQ(strip->ThumbWidth, sizes[i]);
    EXPECT_EQ(strip->ThumbHeight, sizes[i]);
    EXPECT_EQ(scan->ToolButtons[0]->AdvNormalPic().toImage(),
              QPixmap(folder.root + "prog/Images/" + pictures[i]).toImage())
        << pictures[i];
  }
}

TEST_F(ScanToolsTest, ImageImportsFollowTheExtensionsAndTheLimit) {
  MakePages();
  Copy("two.tif", "a.tif");
  Copy("two.tif", "b.TIFF");
  Copy("small.png", "c.png");
  Copy("small.gif", "d.gif");
  Copy("small.gif", "e.iev");
  struct Case {
    QStringList files;
    QList<bool> recto;  // of the pages added
  };
  const Case cases[] = {
      {{"a.tif", "b.TIFF"}, {true, false, true, false}},        // both TIFF: alternate sides
      {{"a.tif", "c.png"}, {true, true, true}},                 // not all TIFF
      {{"c.png", "d.gif"}, {true, true}},                       // a GIF is in the filter
      {{"c.png", "e.iev"}, {}},                                 // the image pack's own: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(' ').toStdString());
    QStringList full;
    for (const QString& f : c.files) full << In(f);
    const int before = strip->GetCount();
    scan->DoAddImages(CommaText(full));
    ASSERT_EQ(strip->GetCount() - before, c.recto.size());
    for (int i = 0; i < c.recto.size(); ++i) EXPECT_EQ(strip->GetThumb(before + i)->Recto, c.recto[i]) << i;
  }
  // The import ends when the strip has drawn the pages: the tools come back.
  EXPECT_TRUE(PumpUntil([] { return !ImportInProgress; }));
  EXPECT_TRUE(scan->ToolButtons[2]->Enabled());

  // At the limit: the message with the limit, nothing added.
  scan->PageLimit = strip->GetCount();
  scan->DoAddImages(CommaText({In("c.png")}));
  EXPECT_EQ(strip->GetCount(), scan->PageLimit);
  EXPECT_EQ(shown, QStringList{"1 T9042 9"});

  // The dialog offers what the import reads; cancelled, it imports nothing.
  scan->PageLimit = 500;
  QStringList filters;
  AppTest::WhenModal([&](QWidget* modal) {
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      filters = dialog->nameFilters();
      dialog->reject();
    }
  });
  scan->ButtonAddImageClick();
  EXPECT_EQ(strip->GetCount(), 9);
  EXPECT_TRUE(filters.contains("Portable Network Graphics (*.png)")) << filters.join('|').toStdString();
  EXPECT_TRUE(filters.contains("TIFF Bitmap (*.tif *.tiff *.fax *.g3n *.g3f *.xif)"))
      << filters.join('|').toStdString();
  EXPECT_TRUE(filters.contains("PaintBrush (*.pcx *.dcx)")) << filters.join('|').toStdString();
  EXPECT_TRUE(filters.contains("DICOM Bitmap (*.dcm *.dic *.dicom)")) << filters.join('|').toStdString();
  EXPECT_TRUE(filters.contains("Windows Metafile (*.wmf *.emf)")) << filters.join('|').toStdString();
  EXPECT_TRUE(filters.first().contains("*.crw")) << filters.join('|').toStdString();
  EXPECT_FALSE(filters.join('|').contains("*.iev")) << "the image pack's own files have no reader";
}

TEST_F(ScanToolsTest, PdfPagesHaveThePeerSizeAndStopAtTheLimit) {
  MakePages(1);  // 200 dpi
  scan->DoAddPDF(CommaText({Fixture("two.pdf")}));
  ASSERT_EQ(strip->GetCount(), 2);
  ASSERT_TRUE(AllDrawn());  // the workers write the final page files
  QTemporaryDir peer;
  ASSERT_EQ(TestSupport::Run("pdftoppm", {"-r", "200", "-png", Fixture("two.pdf"), peer.path() + "/p"}), 0);
  const QSize expected = QImage(peer.path() + "/p-1.png").size();
  for (int i = 0; i < 2; ++i) {
    const TThumb* page = strip->GetThumb(i);
    EXPECT_TRUE(QFileInfo(page->FileName).fileName().startsWith("Scan_")) << page->FileName.toStdString();
    TImageEnIO io;
    io.LoadFromFile(page->FileName);
    EXPECT_LE(std::abs(int(io.IEBitmap().Width()) - expected.width()), 1);
    EXPECT_LE(std::abs(int(io.IEBitmap().Height()) - expected.height()), 1);
    EXPECT_EQ(io.Params.DpiX, 200);
  }
  // No rendered page is left beside the page files.
  EXPECT_EQ(QDir(engine->ScanFolder).entryList(QDir::Files).size(), 2);

  // A lowered limit stops a long PDF, and the files after it.
  scan->PageLimit = 7;
  scan->DoAddPDF(CommaText({Fixture("many.pdf"), Fixture("three.pdf")}));
  EXPECT_EQ(strip->GetCount(), 7);
}

TEST_F(ScanToolsTest, PdfsThatCannotBeOpenedAreLoggedAndTheToolsComeBack) {
  MakePages();
  scan->DoAddPDF(CommaText({Fixture("locked.pdf"), Fixture("cut.pdf"), Fixture("three.pdf")}));
  EXPECT_EQ(strip->GetCount(), 3);
  const QString logs = Logs();
  EXPECT_TRUE(logs.contains("[TFormScanner.DoAddPDF] : Cannot open file " + Fixture("locked.pdf"))) << logs.toStdString();
  EXPECT_TRUE(logs.contains("[TFormScanner.DoAddPDF] : Cannot open file " + Fixture("cut.pdf"))) << logs.toStdString();
  ASSERT_TRUE(AllDrawn());

  // Nothing imported: no drawn-pages call will come, so the import ends here.
  struct Case {
    QStringList files;
    const char* logged;
  };
  const Case cases[] = {{{Fixture("locked.pdf"), Fixture("cut.pdf")}, "Cannot open file"},
                        {{Fixture("huge.pdf")}, "is too large"}};
  for (const Case& c : cases) {
    ImportInProgress = true;
    scan->ToolButtons[2]->SetEnabled(false);
    scan->DoAddPDF(CommaText(c.files));
    EXPECT_EQ(strip->GetCount(), 3);
    EXPECT_FALSE(ImportInProgress);
    EXPECT_TRUE(scan->ToolButtons[2]->Enabled());
    EXPECT_TRUE(scan->ToolButtons[1]->Enabled());
    EXPECT_TRUE(Logs().contains(c.logged));
  }
  // An image that cannot be read: the failure is logged and the tools come back.
  TestSupport::WriteAll(In("broken.png"), "not a picture");
  ImportInProgress = true;
  scan->DoAddImages(CommaText({In("broken.png")}));
  EXPECT_FALSE(ImportInProgress);
  EXPECT_TRUE(scan->ToolButtons[2]->Enabled());
  EXPECT_TRUE(Logs().contains("[TFormScanner.DoAddImages] : [TThumbsViewer.AddFromFiles] 0 : "));
}

TEST_F(ScanToolsTest, AFailedFileOfSeveralIsNamedWithTheFilesNotImported) {
  MakePages();
  Copy("small.png", "a.png");
  Copy("small.png", "c.png");
  Copy("small.png", "d.png");
  TestSupport::WriteAll(In("b.png"), "not a picture");
  const QString failure = "0 [TFormScanner.DoAddImages] : [TThumbsViewer.AddFromFiles] 1 : ";
  struct Case {
    QStringList files;
    QString names;  // what ends the message
  };
  const Case cases[] = {
      {{"a.png", "b.png", "c.png", "d.png"},
       " (file \"" + In("b.png") + "\"; not imported: \"" + In("c.png") + "\", \"" + In("d.png") + "\")"},
      {{"a.png", "b.png"}, " (file \"" + In("b.png") + "\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(' ').toStdString());
    QStringList full;
    for (const QString& f : c.files) full << In(f);
    shown.clear();
    const int before = strip->GetCount();
    scan->DoAddImages(CommaText(full));
    EXPECT_EQ(strip->GetCount() - before, 1);  // the first file only: the import stops there
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(failure)) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(c.names)) << shown[0].toStdString();
    EXPECT_TRUE(Logs().contains(shown[0].mid(2)));
  }
}

TEST_F(ScanToolsTest, APageTheWorkersCannotConvertIsAFailedPageWithAMessage) {
  MakePages();
  // Folders in the way of the page files' TIFF names make every conversion fail.
  for (int n = 0; n < 4; ++n) QDir().mkpath(strip->ScanFolder + QString::asprintf("Scan_%.4d.tif", n));
  const auto failureShown = [this] {
    return shown.size() == 1 && shown[0].startsWith("0 [TASyncThread.Execute] Unable to save the page \"" +
                                                    strip->ScanFolder + "Scan_");
  };

  // An import: the message comes with the end of the drawing.
  scan->DoAddImages(CommaText({Fixture("small.png")}));
  ASSERT_EQ(strip->GetCount(), 1);
  ASSERT_TRUE(PumpUntil([] { return !ImportInProgress; }));
  EXPECT_TRUE(failureShown()) << shown.join(" | ").toStdString();
  EXPECT_TRUE(strip->GetThumb(0)->Picture.SameAs(TThumbsViewer::FailedPagePicture()));
  EXPECT_FALSE(strip->GetThumb(0)->Drawn);
  EXPECT_FALSE(scan->ToolButtons[9]->Enabled());
  EXPECT_TRUE(scan->ToolButtons[2]->Enabled());

  // A scan: the workers are done before the scan's end, which then gives the tools back and
  // tells the operator.
  shown.clear();
  ScanInProgress = true;
  scan->DoAddImages(CommaText({Fixture("small.png")}));
  ASSERT_TRUE(PumpUntil([this] { return strip->GetCount() == 2 && strip->WorkersDone(); }));
  QApplication::processEvents();
  EXPECT_TRUE(shown.isEmpty()) << shown.join(" | ").toStdString();
  scan->OnScanFinish();
  EXPECT_FALSE(ScanInProgress);
  EXPECT_TRUE(failureShown()) << shown.join(" | ").toStdString();
  EXPECT_TRUE(scan->ToolButtons[2]->Enabled());
}

TEST_F(ScanToolsTest, RotationsBlankPagesDeletionAndA3Split) {
  MakePages();
  scan->DoAddImages(CommaText({Fixture("small.png"), Fixture("blank.png")}));
  ASSERT_EQ(strip->GetCount(), 2);
  ASSERT_TRUE(AllDrawn());
  strip->SelectThumb(*strip->GetThumb(0), true);
  scan->ToolButtons[7]->Click();  // left: +90
  scan->ToolButtons[6]->Click();  // right: -90
  scan->ToolButtons[8]->Click();  // 180
  scan->ToolButtons[7]->Click();
  std::vector<int> angles;
  for (const TUserAction& a : strip->GetThumb(0)->Actions)
    if (a.Kind == uaRotation) angles.push_back(a.Value);
  EXPECT_EQ(angles, (std::vector<int>{90, -90, 180, 90}));
  EXPECT_TRUE(strip->GetThumb(1)->Actions.empty());

  scan->ToolButtons[4]->Click();
  EXPECT_FALSE(strip->GetThumb(0)->DeleteMark);
  EXPECT_TRUE(strip->GetThumb(1)->DeleteMark);
  scan->ToolButtons[5]->Click();
  ASSERT_EQ(strip->GetCount(), 1);
  EXPECT_EQ(scan->lblPagesCount->text(), "T1567 1\nT1569 1");

  // No A3 page; then two A3 sheets, each split in two.
  scan->ButtonSplitA3->Click();
  scan->Color = 0;  // one-bit sheets split quickly
  scan->DoAddImages(CommaText({Fixture("a3.png"), Fixture("a3.png")}));
  ASSERT_TRUE(AllDrawn());
  scan->ButtonSplitA3->Click();
  EXPECT_EQ(shown, (QStringList{"1 T1578", "1 T1577 2"}));
  EXPECT_EQ(strip->GetCount(), 5);
  EXPECT_TRUE(scan->lblPagesCount->text().endsWith("\nT1570 5")) << scan->lblPagesCount->text().toStdString();
  // The pending rotations (270 in all) went into the first page's file before the split.
  EXPECT_EQ(ImageSize(strip->GetThumb(0)->FileName), QSize(150, 200));
}

class CollectTest : public ScanToolsTest {
protected:
  void MakeCollectPage() {
    MakePages();
    config->chkCollectEnabled->setChecked(true);
    config->edCollectfolder->setText(folder.root + "collect");
    QDir().mkpath(folder.root + "collect");
  }
  QString Collect(const QString& name) { return folder.root + "collect/" + name; }
  void Put(const QString& fixture, const QString& name, const QTime& at) {
    QFile::remove(Collect(name));
    ASSERT_TRUE(QFile::copy(Fixture(fixture), Collect(name)));
    SetWritten(Collect(name), QDateTime(QDate::currentDate(), at));
  }
  QStringList Left() { return QDir(folder.root + "collect").entryList(QDir::Files, QDir::Name); }
  // The drawn-pages call of the scanning side gives the tools back.
  void Drawn() {
    ASSERT_TRUE(AllDrawn());
    scan->ToolButtons[2]->SetEnabled(true);
  }
};

TEST_F(CollectTest, FilesComeInByTimeAndLeaveOnceInTheStrip) {
  MakeCollectPage();
  Put("small.jpg", "y.jpg", QTime(9, 0));
  Put("two.pdf", "x.pdf", QTime(10, 0));
  scan->CollectFiles();
  ASSERT_TRUE(AllDrawn());
  // y (200 x 150 at 100 dpi) first, then the two pages of x.
  EXPECT_EQ(PageSizes(), (QList<QSize>{{200, 150}, {347, 260}, {347, 260}}));
  EXPECT_TRUE(Left().isEmpty()) << Left().join(' ').toStdString();
  EXPECT_FALSE(QDir(engine->ScanFolder).entryList(QDir::Files).join(' ').contains("PdftoJpg"));
  const QString logs = Logs();
  EXPECT_TRUE(logs.contains("3 files detected in the collect folder, Loading files")) << logs.toStdString();
  EXPECT_TRUE(logs.contains("Conversion pdf to Images(" + Collect("x.pdf") + ")")) << logs.toStdString();
  Drawn();

  // The page shown in basket mode watches the folder; hidden, it does not.
  StartMode = smBasket;
  scan->FormShow();
  EXPECT_TRUE(scan->TimerCollect->isActive());
  EXPECT_EQ(scan->TimerCollect->interval(), 60000);
  scan->FormHide();
  EXPECT_FALSE(scan->TimerCollect->isActive());
  StartMode = smStandAlone;
}

TEST_F(CollectTest, NothingIsLostAtTheLimitOrWithAnUnreadablePdf) {
  MakeCollectPage();
  // At the limit: nothing imported, nothing deleted, no box.
  Put("small.jpg", "y.jpg", QTime(9, 0));
  scan->PageLimit = 0;
  scan->CollectFiles();
  EXPECT_EQ(strip->GetCount(), 0);
  EXPECT_EQ(Left(), QStringList{"y.jpg"});
  EXPECT_TRUE(shown.isEmpty());

  // An unreadable PDF stays; the others come in.
  scan->PageLimit = 500;
  Put("locked.pdf", "a.pdf", QTime(8, 0));
  scan->CollectFiles();
  EXPECT_EQ(strip->GetCount(), 1);
  EXPECT_EQ(Left(), QStringList{"a.pdf"});
  EXPECT_TRUE(Logs().contains("[TQPFormScan.CollectFiles] : [TQPFormScan.Pdf2Images(" + Collect("a.pdf") + ")] : "));
  Drawn();

  // Three pages do not fit under a limit two pages away: the PDF waits whole, the picture
  // before it comes in.
  QFile::remove(Collect("a.pdf"));
  Put("small.jpg", "y.jpg", QTime(9, 0));
  Put("three.pdf", "x.pdf", QTime(10, 0));
  scan->PageLimit = strip->GetCount() + 2;
  scan->CollectFiles();
  EXPECT_EQ(strip->GetCount(), 2);
  EXPECT_EQ(Left(), QStringList{"x.pdf"});
  EXPECT_FALSE(QDir(engine->ScanFolder).entryList(QDir::Files).join(' ').contains("PdftoJpg"));
  Drawn();

  // With the switch off or the page busy, nothing happens.
  scan->PageLimit = 500;
  config->chkCollectEnabled->setChecked(false);
  scan->CollectFiles();
  config->chkCollectEnabled->setChecked(true);
  scan->ToolButtons[2]->SetEnabled(false);
  scan->CollectFiles();
  EXPECT_EQ(strip->GetCount(), 2);
  EXPECT_EQ(Left(), QStringList{"x.pdf"});
}

TEST_F(ScanToolsTest, TheCommandLineFileIsImportedFromACopy) {
  Copy("two.pdf", "scan.PDF");
  arguments = {"-FileToOpen=" + In("scan.PDF")};
  MakePages();
  ASSERT_TRUE(PumpUntil([this] { return strip->GetCount() == 2; }));
  EXPECT_FALSE(scan->TimerLoadArgFile->isActive());
  EXPECT_TRUE(QFile::exists(In("scan.PDF")));
  EXPECT_TRUE(QFile::exists(engine->ScanFolder + "scan.PDF"));
  scan.reset();
  config.reset();
  strip->Clear();

  // An image, named when a file of its name is in the scan folder already.
  Copy("small.jpg", "scan.PDF.jpg");
  arguments = {"-FileToOpen=" + In("scan.PDF.jpg")};
  MakePages();
  // The page takes a scan folder of its own.
  QDir().mkpath(engine->ScanFolder);
  TestSupport::WriteAll(engine->ScanFolder + "scan.PDF.jpg", "taken");
  ASSERT_TRUE(PumpUntil([this] { return strip->GetCount() == 1; }));
  EXPECT_TRUE(QFile::exists(engine->ScanFolder + "scan.PDF (2).jpg"));
  EXPECT_EQ(TestSupport::ReadAll(engine->ScanFolder + "scan.PDF.jpg"), "taken");
  EXPECT_TRUE(QFile::exists(In("scan.PDF.jpg")));
}

TEST_F(ScanToolsTest, AWebcamSnapshotAddsOnePage) {
  auto camera = cameras->AddCamera("Camera");
  camera->AddFormat(V4L2_PIX_FMT_YUYV, {{160, 120}});
  camera->SetRepeatFrame(MakeYuyvFrame(MakeMarkedPicture(160, 120)));
  MakePages();
  bool snapped = false;
  AppTest::WhenModal([&](QWidget* modal) {
    auto* window = qobject_cast<TwinFrmWebcam*>(modal);
    if (!window) return;
    EXPECT_EQ(window->TargetFolder, engine->ScanFolder);
    if (PumpUntil([&] { return !window->ImageEn1->IEBitmap().IsEmpty(); }, 5000)) {
      window->btTaskeSnapshot->click();
      snapped = true;
    }
    window->reject();
  });
  scan->ToolButtons[10]->Click();
  EXPECT_TRUE(snapped);
  ASSERT_EQ(strip->GetCount(), 1);
  ASSERT_TRUE(AllDrawn());
  // The snapshot became the page file; its own file is gone.
  const QStringList files = QDir(engine->ScanFolder).entryList(QDir::Files);
  EXPECT_EQ(files, QStringList{QFileInfo(strip->GetThumb(0)->FileName).fileName()});
  EXPECT_FALSE(Logs().contains("ButtonAddWebcamClick")) << Logs().toStdString();
}

TEST_F(ScanToolsTest, ImageFilesOfAFolderAndTheReturnButton) {
  for (const char* name : {"a.png", "b;\"q.jpg", "c.txt", "d.tiff", "e.gif"})
    TestSupport::WriteAll(In(name), "x");
  MakePages();
  EXPECT_EQ(SplitImportFileList(scan->GetImageFiles(folder.root + "in")),
            (QStringList{In("a.png"), In("b;\"q.jpg"), In("d.tiff")}));

  // The return button asks the main window to close.
  scan->BtnReturnToOriginalApp->OnClick();
  EXPECT_EQ(closeRequests, 1);
}

}  // namespace
