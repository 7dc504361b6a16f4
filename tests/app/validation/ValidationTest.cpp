// The scan page's validation and the generator's notifications: the jobs cut from the strip
// (keep flag, barcodes carried in basket mode, "<CT>" variables, attachment first pages),
// the questions and the save dialog through the dialog seam, runs of the real generator
// read back by pdfinfo and tiffinfo, the host result file, and the close of a hidden window.
#include "acquisition/ASyncThread.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/NotifyPopup.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/TQPIndexingForm.h"
#include "foundation/HVKLog.h"
#include "foundation/Synchronize.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "output/ScanDocGenerator.h"
#include "output/ZdocQueue.h"
#include "tests/app/AppTestSupport.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace {

// Records what the pages ask of the main window, in order.
class MainWindowRecorder : public IQPMainWindow {
public:
  void ShowScanPage(bool, bool) override { Events << "ShowScanPage"; }
  void ShowConfigPage() override {}
  void SkinChanged() override {}
  // The count goes into the same progress value that DocumentsProgress hands out and
  // SetDocumentsProgress replaces, so a page reading it back sees a running total and not just the
  // logged event.
  void AddDocumentsInProgress(int count) override {
    progress.Add(count, AppNls());
    Events << QStringLiteral("Add %1").arg(count);
  }
  void ClearScanData() override {
    if (Scan) Scan->clearData();
  }
  void ShowIndexingPage() override { Events << "ShowIndexingPage"; }
  void SetWarningVisible(bool visible) override {
    Warning = visible;
    Events << "Warning";
  }
  // Nothing is closed here. The number of generators alive is taken at the moment of the request,
  // so a test can later tell whether the close came before or after the run had ended.
  void RequestClose() override {
    Events << "Close";
    AliveAtClose = ScanDocGeneratorsAlive();
  }
  TDocumentsProgress DocumentsProgress() const override { return progress; }
  void SetDocumentsProgress(const TDocumentsProgress& value) override {
    progress = value;
    Events << QStringLiteral("Progress %1").arg(value.Maximum);
  }
  void SetTrayIconOff() override { Events << "TrayOff"; }
  bool WindowHidden() const override { return Hidden; }

  TQPFormScan* Scan = nullptr;
  bool Hidden = false;
  TDocumentsProgress progress;
  QStringList Events;
  bool Warning = false;
  // Stays -1 until a close is requested, which keeps "never asked" apart from "asked with no run
  // alive" (0).
  int AliveAtClose = -1;
};

// Every text names its number; the counts take theirs.
QByteArray LanguageFile() {
  // Keys are padded to four digits while the texts carry the bare number, as in "0717=T717". A
  // test can therefore name an expected message by its number alone.
  QByteArray text = "[NLS]\r\nLanguageName=Test\r\nLanguageCode=EN\r\n";
  auto add = [&](int from, int to) {
    for (int n = from; n <= to; ++n)
      text += QStringLiteral("%1=T%2\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).toUtf8();
  };
  // The ranges include both ends and leave out 9, 19 and 1567 to 1570, which the last loop writes
  // with a "%d". Keep the two sets apart, or a key would appear twice.
  add(0, 8);
  add(10, 18);
  add(20, 999);
  add(1560, 1566);
  add(9000, 9060);
  // These texts take a count: "0009=T9 %d" is shown as "T9 2" for two documents, and number 1567
  // as "T1567 0" for an empty strip.
  for (int n : {9, 19, 1567, 1568, 1569, 1570})
    text += QStringLiteral("%1=T%2 %d\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).toUtf8();
  return text;
}

// Builds the smallest profile the tests need and loads it from memory. The mask is pasted into the
// XML as it stands, so it must not contain markup characters such as & or <.
std::unique_ptr<TXMLConfigNum> Profile(const QString& mask, bool userNaming) {
  QString xml = "<ConfigServer><ConfigNum><Information><Name>P1</Name><Scanner>Scanner1</Scanner>"
                "<AutoGenerateCopyPdf>true</AutoGenerateCopyPdf><AutoGenerateThumbnails>false</AutoGenerateThumbnails>"
                "<UserNamming>" +
                QString(userNaming ? "true" : "false") + "</UserNamming><UserNammingMask>" + mask +
                "</UserNammingMask></Information>";
  // Each of these sections is written with an empty DefaultValue, so the profile states no default
  // of its own for them.
  for (const char* section : {"Color", "Resolution", "Cleanning", "RectoVerso", "Ultrason", "Source", "Deleting",
                              "Pages", "Format", "Splitter"})
    xml += QStringLiteral("<%1><DefaultValue></DefaultValue></%1>").arg(section);
  xml += "</ConfigNum></ConfigServer>";
  auto profile = std::make_unique<TXMLConfigNum>();
  profile->LoadFromBuffer(xml.toUtf8());
  return profile;
}

// Runs events until done (a guard against a hang, not a timing).
bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
  // The condition is tested before the clock, so one that already holds returns true without
  // running a single event. Events must be pumped because calls queued to this thread by workers
  // are delivered only while its event loop runs; a plain sleep would wait in vain.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// A program that cannot be started ends up in the same branch as one that exceeds 30 seconds. The
// returned text holds neither "Pages:" nor a TIFF heading, so PdfPages then gives -1 and
// TiffDirectories 0, and the comparison fails instead of the test hanging.
QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000)) return QStringLiteral("(did not finish)");
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Takes the number after the six characters of "Pages:", so "Pages:   2" gives 2. Without such a
// line, for example when the file is missing, the result is -1, which no real page count equals.
int PdfPages(const QString& file) {
  const QString info = Run("pdfinfo", {file});
  for (const QString& line : info.split('\n'))
    if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
  return -1;
}

// tiffinfo prints one such heading for each image directory, and a multipage TIFF holds one
// directory per page, so the number of headings is the number of pages.
int TiffDirectories(const QString& file) { return int(Run("tiffinfo", {file}).count("TIFF Directory at offset")); }

// Fixture that joins a real engine, strip and pages to a recording main window and scripted
// dialogs through one shared context. Tests set StartMode, the basket globals and the arguments
// first, then call MakePages, then add tiles or pages, since both of those need the scan page's
// folder.
class Validation : public AppTest::Environment {
protected:
  // The language file is written before the services start, so the texts taken from AppNls
  // afterwards are the numbered ones. Engine and strip each need a link to the other, hence both
  // are created before either link is set.
  void SetUp() override {
    Environment::SetUp();
    AppTest::WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
    StartServices(false);
    DataFolder = Paths::UserDataFolder();
    TASyncThread::InstallAsDefault();
    engine = std::make_unique<TScanEngineV5>();
    strip = std::make_unique<TThumbsViewer>();
    strip->ScanEngine = TScanEngineLink::Of(*engine);
    engine->SetThumbsViewer(strip.get());
    engine->XDpi = engine->YDpi = 200;
    context.MainWindow = &main;
    context.Nls = AppNls();
    context.Engine = engine.get();
    context.Strip = strip.get();
    context.ProfilNum = &profiles;
    // A function rather than a copy: it reads the fixture's list at each call, so a test may fill
    // in its arguments long after SetUp has run.
    context.Arguments = [this] { return arguments; };
    // These are globals that outlive the test. TearDown writes them back so that a basket or host
    // mode set here does not leak into the next test.
    saved = {StartMode, BasketData, UserData, BasketVariables};
  }
  // The order matters: pages go first, then the wait for running generators, then the strip and
  // the engine, and last the globals. The wait is an EXPECT and not an ASSERT, so a timeout is
  // reported but the rest of the clean-up still takes place.
  void TearDown() override {
    scan.reset();
    indexing.reset();  // frees a lot that waits there
    config.reset();
    // Runs still going end before the strip goes.
    EXPECT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
    strip.reset();
    engine.reset();
    StartMode = saved.mode;
    BasketData = saved.basket;
    UserData = saved.user;
    BasketVariables = saved.variables;
    Environment::TearDown();
  }
  // Each page is built once the context names the pages made before it, so the scan page, made
  // last, finds both the configuration and the indexing page there. The recorder gets its pointer
  // to the scan page here too; until then ClearScanData does nothing.
  void MakePages() {
    config = std::make_unique<TQPFormConfig>(context);
    context.Config = config.get();
    indexing = std::make_unique<TQPFormIndexing>(context);
    context.Indexing = indexing.get();
    scan = std::make_unique<TQPFormScan>(context);
    main.Scan = scan.get();
    SetDialogHook(&dialogs);
  }
  // Tiles without page files, for the jobs alone: kind, tile barcode, keep flag.
  struct Tile {
    // As the tests use them, 0 is a plain page, 1 a separator that begins a new document and 2 an
    // attachment page.
    quint8 kind = 0;
    QString barcode;
    bool keep = true;
  };
  void AddTiles(const QList<Tile>& tiles) {
    for (const Tile& tile : tiles) {
      // The count before the call numbers the name, so the first tile is "none0.jpg". No such file
      // is created; tests that run the generator to produce files use AddPages instead.
      const int i = strip->AddImage(scan->ScanFolder + QStringLiteral("none%1.jpg").arg(strip->GetCount()), 200, false, true);
      TThumb* thumb = strip->GetThumb(i);
      thumb->PageKind = tile.kind;
      thumb->Barcode = tile.barcode;
      // The prefix makes the two barcode fields differ, so an expectation shows which one a job
      // copied: "read:SEP01" comes from ReadBarcode and "SEP01" from Barcode.
      thumb->ReadBarcode = tile.barcode.isEmpty() ? QString() : "read:" + tile.barcode;
      thumb->KeepPage = tile.keep;
      // The angle depends on the tile's index, so a job's actions can be traced to their page:
      // index 0 gets 90, index 4 gets 450.
      thumb->Actions = {TUserAction{uaRotation, 90 * (i + 1)}};
    }
  }
  // Real pages: JPEG files in the scan folder, turned into page files by the strip's worker.
  // Page n is 300 pixels wide and 400 + 20 n high at 100 dpi.
  void AddPages(int count) {
    strip->SplitMode = 2;  // multipage: pages start no document by themselves
    strip->InitDrawThreadscount(1);
    for (int n = 0; n < count; ++n) {
      QImage image(300, 400 + 20 * n, QImage::Format_RGB32);
      image.fill(QColor(40 * n, 120, 200));
      // 3937 dots per metre times 0.0254 is 100 dots per inch, which matches the 100 given to
      // AddImage below.
      image.setDotsPerMeterX(3937);
      image.setDotsPerMeterY(3937);
      // The engine's counter is advanced before use: from 0, the first file is "Scan_0001.jpg".
      // Using that counter keeps it in step with the files placed in the folder.
      const QString file = scan->ScanFolder + QStringLiteral("Scan_%1.jpg").arg(++engine->PageCounter, 4, 10, QLatin1Char('0'));
      ASSERT_TRUE(image.save(file, "JPEG"));
      strip->AddImage(file, 100, false, true);
    }
    // Returning earlier would let a test change or delete page files while the worker is still
    // making them.
    ASSERT_TRUE(PumpUntil([&] { return !strip->HasPendingThumbs(); }));
  }
  // Reads every matching file under the log folder, subfolders included, and passes over those
  // that cannot be opened. Text ending in a line break yields one empty last entry, which is
  // harmless for the substring search in Logged.
  QStringList LogLines(const char* extension) const {
    QStringList lines;
    QDirIterator it(Paths::LogFolder(), {QStringLiteral("*") + extension}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) lines << QString::fromUtf8(file.readAll()).split("\r\n");
    }
    return lines;
  }
  bool Logged(const char* extension, const QString& text) const {
    for (const QString& line : LogLines(extension))
      if (line.contains(text)) return true;
    return false;
  }
  // Gives a copy, in the order shown, so the result stays valid when the hook records more dialogs
  // or is cleared.
  QList<TDialogHook::TShown> Shown(const QString& routine) const {
    QList<TDialogHook::TShown> shown;
    for (const auto& s : dialogs.Shown)
      if (s.Routine == routine) shown << s;
    return shown;
  }
  // Needs a generator waiting on the indexing page, so tests assert that it is not null first. The
  // reference belongs to that generator and must not be used once the lot is validated or
  // cancelled.
  const std::vector<std::unique_ptr<TScanDocument>>& Jobs() const { return indexing->Generator->Jobs; }

  struct Saved {
    quint8 mode = smStandAlone;
    TBasketData basket;
    TUserData user;
    QList<Headers::TDocVariable> variables;
  } saved;
  // Members are destroyed in reverse order, so the recorder, the hook and the profiles, which the
  // context and the pages point to, outlive the pages.
  MainWindowRecorder main;
  TDialogHook dialogs;
  TXMLProfilNum profiles;
  std::unique_ptr<TScanEngineV5> engine;
  std::unique_ptr<TThumbsViewer> strip;
  TQPPageContext context;
  QStringList arguments;
  std::unique_ptr<TQPFormConfig> config;
  std::unique_ptr<TQPFormIndexing> indexing;
  std::unique_ptr<TQPFormScan> scan;
};

TEST_F(Validation, SaveDialogFilterFollowsTheFormatAndACancelChangesNothing) {
  MakePages();
  AddTiles({{0}, {0}});
  const QStringList filters = {"PDF document (*.pdf)|*.pdf", "TIFF image (*.tif,*.tiff)|*.tif;*.tiff",
                               "JPEG image (*.jpg,*.jpeg)|*.jpg;*.jpeg", "PNG image (*.png)|*.png"};
  for (int format = 0; format < 4; ++format) {
    // Cleared for each format so that exactly one save dialog is expected per round. No answer is
    // queued, which is how the dialog comes to be cancelled.
    dialogs.Shown.clear();
    scan->Format = format;
    scan->DoValidate();
    const auto saves = Shown("ShowSaveDialog");
    ASSERT_EQ(saves.size(), 1) << format;
    EXPECT_EQ(saves[0].Text, filters[format]);
  }
  // A cancelled dialog must leave both tiles in place, no generator alive and not one call to the
  // main window.
  EXPECT_EQ(strip->GetCount(), 2);
  EXPECT_EQ(ScanDocGeneratorsAlive(), 0);
  EXPECT_TRUE(main.Events.isEmpty()) << main.Events.join(",").toStdString();
}

TEST_F(Validation, OnlyYesAndNoToTheDeleteQuestionGoOn) {
  MakePages();
  struct Case {
    int answer;
    bool goesOn;
    int pagesAfter;
  };
  // Yes deletes the marked page; No keeps it; Cancel, Enter and a failed box stop.
  for (const Case& c : {Case{6, true, 1}, Case{7, true, 2}, Case{2, false, 2}, Case{1, false, 2}, Case{-1, false, 2}}) {
    strip->Clear();
    AddTiles({{0}, {0}});
    strip->GetThumb(1)->DeleteMark = true;
    // Assigning a fresh value empties the shown list and drops unused answers, while the object
    // keeps its address, so the hook installed by MakePages remains in force.
    dialogs = TDialogHook{};
    dialogs.AskAnswers = {c.answer};
    scan->DoValidate();
    const auto asks = Shown("ShowAskDialog");
    ASSERT_EQ(asks.size(), 1) << c.answer;
    EXPECT_EQ(asks[0].Text, "T9041");
    EXPECT_EQ(asks[0].Kind, 2);
    // Reaching the save dialog is the sign that validation went on. That dialog has no answer and
    // is cancelled, so the strip is not handed over and the count below shows the effect of the
    // question alone: 1 after Yes, 2 otherwise.
    EXPECT_EQ(Shown("ShowSaveDialog").size(), c.goesOn ? 1 : 0) << c.answer;
    EXPECT_EQ(strip->GetCount(), c.pagesAfter) << c.answer;
  }
}

TEST_F(Validation, SeparatorWithoutKeepFlagGivesNoJob) {
  StartMode = smHostCall;
  arguments = {root.path() + "/host/result.txt", "Pdf"};
  MakePages();
  // The strip's single page is a separator that is not to be kept, so its document has no page
  // left to output.
  AddTiles({{1, "SEP01", false}});
  scan->DoValidate();
  EXPECT_EQ(indexing->Generator, nullptr);
  EXPECT_FALSE(main.Events.contains("ShowIndexingPage"));
  EXPECT_EQ(ScanDocGeneratorsAlive(), 0);
  EXPECT_EQ(strip->GetCount(), 1);
  // The logged number counts documents on the strip and not jobs, so it is 1 even though no job
  // came out.
  EXPECT_TRUE(Logged(".log", "Number of output documents : 1"));
}

TEST_F(Validation, AttachmentFirstPageStopsWith9049AndFreesTheGenerator) {
  StartMode = smHostCall;
  arguments = {root.path() + "/result.txt", "Pdf"};
  MakePages();
  struct Case {
    int format;
    int splitMode;
    bool refused;
  };
  // Multipage output always refuses; single-page output only with MonoFace.
  for (const Case& c : {Case{0, 2, true}, Case{2, 0, true}, Case{3, 2, false}}) {
    strip->Clear();
    strip->SplitMode = c.splitMode;
    AddTiles({{0}, {2}, {0}});
    scan->Format = c.format;
    // Turns the first tile into an attachment page too, so the strip is 2, 2, 0. An attachment as
    // the very first page has no document before it to belong to.
    strip->GetThumb(0)->PageKind = 2;
    // Messages pile up over the rounds because the hook is not reset, so each round looks at the
    // difference.
    const int shownBefore = int(Shown("ShowMessageDialog").size());
    scan->DoValidate();
    const auto messages = Shown("ShowMessageDialog");
    EXPECT_EQ(int(messages.size()) - shownBefore, c.refused ? 1 : 0) << c.format;
    if (c.refused) {
      EXPECT_EQ(messages.last().Text, "T9049");
      EXPECT_EQ(messages.last().Kind, 0);
      EXPECT_EQ(ScanDocGeneratorsAlive(), 0);
      EXPECT_EQ(indexing->Generator, nullptr);
    } else {
      // The accepted case has to stay last in the list. Its generator goes on waiting on the
      // indexing page until TearDown, and the check for zero generators would fail in a round
      // after it.
      ASSERT_NE(indexing->Generator, nullptr);
      EXPECT_EQ(Jobs().size(), 3u);
    }
    EXPECT_EQ(strip->GetCount(), 3);
  }
}

TEST_F(Validation, BasketJobsCarryThePlainBarcodeAndTheCTVariables) {
  StartMode = smBasket;
  BasketData = {};
  BasketData.BasketName = "Invoices";
  BasketData.BasketLabel = "Our invoices";
  BasketData.BasketType = 2;
  BasketData.BaseRootPath = "/root/path";
  BasketData.BaseRootName = "Root";
  UserData = {"Jane", "Doe", "jdoe", "jdoe@example.org"};
  profiles.ConfigNumList.Add(Profile("", true));
  struct Case {
    bool clientDeclared;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    BasketVariables.clear();
    // Declared by the basket and absent from the barcode, so it shows that such a variable is
    // carried into the jobs without being marked as coming from the barcode.
    BasketVariables << Headers::TDocVariable{"Amount", "Amount", "", "Double", "0", true, false, false};
    if (c.clientDeclared)
      BasketVariables << Headers::TDocVariable{"client", "Client", "", "Integer", "", false, false, false};
    MakePages();
    // Document 1 starts with a plain barcode; 2 with a separator code; 3 with a blank separator.
    AddTiles({{1, "<CT>Client=42,Sys_Dept=7"}, {0}, {1, "SEP01"}, {1, ""}, {0}});
    scan->Format = ofPdf;
    scan->DoValidate();
    ASSERT_NE(indexing->Generator, nullptr);
    // Tiles 0, 2 and 3 are separators, so the five tiles give documents of 2, 1 and 2 pages.
    ASSERT_EQ(Jobs().size(), 3u);
    EXPECT_TRUE(main.Events.contains("ShowIndexingPage"));
    EXPECT_TRUE(indexing->edFilename->isEnabled());
    for (size_t j = 0; j < 3; ++j) {
      const TScanDocument& job = *Jobs()[j];
      // The code of the first document is carried into all three jobs; neither "SEP01" nor the
      // blank separator replaces it.
      EXPECT_EQ(job.Barcode, "<CT>Client=42,Sys_Dept=7") << j;
      EXPECT_EQ(job.Destination, dsBasket);
      EXPECT_EQ(job.TargetFolder, GedQueueFolder(DataFolder));
      EXPECT_EQ(job.WorkFolder, scan->ScanFolder + QStringLiteral("Document%1/").arg(j));
      EXPECT_EQ(job.ThumbsFolder, job.WorkFolder + "Thumbs/");
      // The indexing page expands the name of the document it shows.
      EXPECT_TRUE(QRegularExpression("^Document_(<<bsk:datetime\\(YYYYMMDD-HHNNSS\\)>>|\\d{8}-\\d{6})$")
                      .match(job.DocumentName)
                      .hasMatch())
          << job.DocumentName.toStdString();
      EXPECT_EQ(job.BasketName, "Invoices");
      EXPECT_EQ(job.StoragePath, "/root/path");
      EXPECT_EQ(job.BaseRoot, "Root");
      EXPECT_EQ(job.UserLogin, "jdoe");
      EXPECT_EQ(job.UserName, "jdoe");
      EXPECT_EQ(job.UserEmail, "jdoe@example.org");
      EXPECT_EQ(job.Origin, "Quillpage");
      EXPECT_TRUE(job.GenerateCopy);
      EXPECT_FALSE(job.GenerateThumbnails);
      const auto& v = job.IndexVariables;
      // Four in both rounds: sys_Barcode, Amount, the client and Sys_Dept. A declared client is
      // filled in place at index 2; an undeclared one is added behind Amount and lands at the same
      // index.
      ASSERT_EQ(v.size(), 4u);
      EXPECT_EQ(v[0]->Name, "sys_Barcode");
      EXPECT_EQ(v[0]->Value, job.Barcode);
      EXPECT_TRUE(v[0]->IsSystem);
      EXPECT_FALSE(v[0]->FromBarcode);
      EXPECT_EQ(v[1]->Name, "Amount");
      EXPECT_FALSE(v[1]->FromBarcode);
      const auto& client = v[2];
      // The barcode says "Client" and the basket "client". The match ignores case, and the
      // declared name and type win; without a declaration the barcode's spelling is used with type
      // String.
      EXPECT_EQ(client->Name, c.clientDeclared ? "client" : "Client");
      EXPECT_EQ(client->Value, "42");
      EXPECT_TRUE(client->FromBarcode);
      EXPECT_EQ(client->Type, c.clientDeclared ? "Integer" : "String");
      EXPECT_FALSE(client->IsSystem);
      const auto& dept = v.back();
      EXPECT_EQ(dept->Name, "Sys_Dept");
      EXPECT_EQ(dept->Value, "7");
      EXPECT_EQ(dept->DefaultValue, "7");
      EXPECT_EQ(dept->Type, "String");
      // "Sys_Dept" counts as a system variable although its prefix is not written in the lower
      // case of "sys_Barcode".
      EXPECT_TRUE(dept->IsSystem);
      EXPECT_TRUE(dept->FromBarcode);
    }
    // The separator code is kept beside the carried barcode; pages and their actions copied.
    EXPECT_EQ(Jobs()[1]->SeparatorCode, "read:SEP01");
    EXPECT_EQ(Jobs()[0]->SeparatorCode, "");
    ASSERT_EQ(Jobs()[0]->Pages.size(), 2u);
    EXPECT_EQ(Jobs()[0]->Pages[0]->Barcode, "read:<CT>Client=42,Sys_Dept=7");
    EXPECT_EQ(Jobs()[0]->Pages[0]->PageKind, 1);
    ASSERT_EQ(Jobs()[2]->PageActions.size(), 2u);
    // The second page of the third document is tile index 4, so its rotation is 90 * 5 = 450.
    EXPECT_EQ(Jobs()[2]->PageActions[1]->at(0).Value, 450);
    // The lot waits on the indexing page: cancel it so its generator frees itself.
    indexing->Generator->Cancelled = true;
    dialogs.AskAnswers = {6};
    indexing->btnCancelClick();
    ASSERT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
    // The pages are torn down so that the next round builds new ones against the changed
    // variables. The strip is kept from SetUp and therefore only cleared.
    scan.reset();
    indexing.reset();
    config.reset();
    strip->Clear();
    main.Events.clear();
  }
  // A collect basket with pre-processing queues for the collect server.
  BasketData.BasketType = 1;
  BasketData.UsePreProcess = true;
  MakePages();
  AddTiles({{1, "ABC"}});
  scan->DoValidate();
  ASSERT_NE(indexing->Generator, nullptr);
  // The same basket code now leads to the other queue: type 1 with pre-processing goes to the
  // collect folder, where type 2 above went to the GED folder.
  EXPECT_EQ(Jobs()[0]->TargetFolder, CollectQueueFolder(DataFolder));
  EXPECT_TRUE(QDir(CollectQueueFolder(DataFolder)).exists());
  dialogs.AskAnswers = {6};
  // No wait is needed here, as TearDown pumps events until the cancelled generator has gone.
  indexing->btnCancelClick();
}

TEST_F(Validation, StandAloneRunsProduceTheFilesAndCountTheDocuments) {
  MakePages();
  const QString out = root.path() + "/out/";
  QDir().mkpath(out);
  struct Case {
    int format;
    QString first, second;
  };
  for (const Case& c : {Case{ofPdf, "report.pdf", "report (2).pdf"}, Case{ofTiff, "scan.tif", "scan (2).tif"}}) {
    AddPages(3);
    // Makes the third page a separator, so the run has two documents, of two pages and one page.
    // These are the counts read back at the end.
    strip->GetThumb(2)->PageKind = 1;
    scan->Format = c.format;
    // Noted now because DoValidate moves the scan page to a new folder; the old one is expected to
    // be gone after the run.
    const QString oldFolder = scan->ScanFolder;
    // The dialog answers with a bare name such as "report"; the extension and the " (2)" of the
    // second document are added by the run.
    dialogs.SaveAnswers = {{out + QFileInfo(c.first).completeBaseName()}};
    main.Events.clear();
    scan->DoValidate();
    // Handed over: the strip starts again in a new folder, two documents in progress.
    EXPECT_EQ(strip->GetCount(), 0);
    EXPECT_NE(scan->ScanFolder, oldFolder);
    EXPECT_EQ(engine->ScanFolder, scan->ScanFolder);
    EXPECT_EQ(scan->lblPagesCount->text(), "T1567 0\nT1569 0");
    EXPECT_EQ(scan->btStartScan->parentWidget(), static_cast<QWidget*>(scan->ThumbsStrip));
    // Checked before any event is pumped, so the run's end cannot have been reported yet and both
    // documents still count.
    EXPECT_EQ(main.progress.Maximum, 2);
    EXPECT_TRUE(main.progress.Endless);
    EXPECT_TRUE(main.progress.BarVisible);
    EXPECT_EQ(main.progress.Label, "T9 2");
    EXPECT_EQ(GlobalObjects()->CLMemory->DocumentsInProgress.load(), 2);
    ASSERT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
    // PumpUntil stops as soon as no generator is alive; this extra turn handles what is still
    // queued before the progress is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(main.progress.Maximum, 0);
    EXPECT_FALSE(main.progress.Endless);
    EXPECT_FALSE(main.progress.BarVisible);
    EXPECT_EQ(GlobalObjects()->CLMemory->DocumentsInProgress.load(), 0);
    EXPECT_FALSE(main.Warning);
    EXPECT_FALSE(main.Events.contains("Close"));
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    if (c.format == ofPdf) {
      EXPECT_EQ(PdfPages(out + c.first), 2);
      EXPECT_EQ(PdfPages(out + c.second), 1);
    } else {
      EXPECT_EQ(TiffDirectories(out + c.first), 2);
      EXPECT_EQ(TiffDirectories(out + c.second), 1);
    }
  }
}

TEST_F(Validation, HostRunsListTheirFilesInTheResultFile) {
  StartMode = smHostCall;
  const QString folder = root.path() + "/host/";
  QDir().mkpath(folder);
  // The first argument names the result file and, by its folder, the place where the documents go;
  // the second names the format.
  arguments = {folder + "result.txt", "Pdf"};
  MakePages();
  for (int batch = 0; batch < 2; ++batch) {
    AddPages(2);
    scan->DoValidate();
    ASSERT_NE(indexing->Generator, nullptr);
    EXPECT_TRUE(indexing->edFilename->isEnabled());
    EXPECT_FALSE(indexing->OptionsVisible);
    EXPECT_EQ(Jobs()[0]->DocumentName, "T717");
    EXPECT_EQ(Jobs()[0]->TargetFolder, folder);
    EXPECT_EQ(Jobs()[0]->MailAction, -1);
    // In host mode DoValidate leaves the lot waiting on the indexing page, and this call is what
    // starts the run.
    indexing->ValidateLot();
    ASSERT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
    QCoreApplication::processEvents();
  }
  QFile result(folder + "result.txt");
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  // Both batches use the name "T717", so the second file becomes "T717 (2).pdf". The list grows
  // from batch to batch, one full path per line, each ended by CR LF.
  EXPECT_EQ(result.readAll(), (folder + "T717.pdf\r\n" + folder + "T717 (2).pdf\r\n").toUtf8());
  EXPECT_EQ(PdfPages(folder + "T717 (2).pdf"), 2);
  // Written whole under another name and renamed: nothing else is left in the folder.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            QStringList({"T717 (2).pdf", "T717.pdf", "result.txt"}));
  // The close leaves an existing result file as it is.
  result.close();
  scan->FormClose();
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(result.readAll().count("\r\n"), 2);
}

TEST_F(Validation, HostCloseWithoutRunWritesAnEmptyResultFile) {
  StartMode = smHostCall;
  arguments = {root.path() + "/result.txt", "Pdf"};
  MakePages();
  scan->FormClose();
  // A host waiting for the file gets one even when nothing was scanned; zero bytes stand for an
  // empty list.
  ASSERT_TRUE(QFileInfo::exists(arguments[0]));
  EXPECT_EQ(QFileInfo(arguments[0]).size(), 0);
  EXPECT_TRUE(Logged(".log", "Attached files list added to document basket : " + arguments[0]));
}

TEST_F(Validation, HostRunWhoseMoveFailsListsNothing) {
  StartMode = smHostCall;
  // A regular file stands where the target folder should be, so nothing can be placed under
  // "plain/" and the move fails whatever rights the user has.
  AppTest::WriteFile(root.path() + "/plain", "a regular file");
  arguments = {root.path() + "/plain/result.txt", "Pdf"};
  MakePages();
  AddPages(1);
  scan->DoValidate();
  ASSERT_NE(indexing->Generator, nullptr);
  indexing->ValidateLot();
  ASSERT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(main.Warning);
  EXPECT_FALSE(main.progress.BarVisible);
  EXPECT_FALSE(main.progress.Endless);
  // A file whose move failed must not be listed for the host, and the progress has to end all the
  // same.
  EXPECT_TRUE(scan->ProducedFiles.isEmpty());
  EXPECT_TRUE(Logged(".err", "[TQPFormScan.IfProcessingNotification] : "));
}

TEST_F(Validation, HiddenWindowClosesOnlyAfterTheFailedRunHasEnded) {
  MakePages();
  const QString out = root.path() + "/out/";
  QDir().mkpath(out);
  AddPages(2);
  // Splits the two pages into two documents, so that one job can succeed before the other fails.
  strip->GetThumb(1)->PageKind = 1;
  // The second document's page file goes: its job fails after the first was produced.
  ASSERT_TRUE(QFile::remove(strip->GetThumb(1)->FileName));
  main.Hidden = true;  // the window hid to the tray
  dialogs.SaveAnswers = {{out + "doc"}};
  scan->DoValidate();
  ASSERT_TRUE(PumpUntil([&] { return main.Events.contains("Close"); }));
  // Reads the number recorded inside RequestClose, not the present one, which could have dropped
  // to 0 after a close that came too early.
  EXPECT_EQ(main.AliveAtClose, 0);
  // The end call first, then the failure, then the close.
  EXPECT_EQ(main.Events, QStringList({"Progress 2", "Progress 0", "Warning", "Progress 0", "TrayOff", "Close"}));
  EXPECT_TRUE(Logged(".err", "[TScanDocGenerator.Execute] : "));
  // The failed run delivers nothing.
  EXPECT_TRUE(QDir(out).isEmpty());
}

}  // namespace

namespace {

TEST_F(Validation, EndCallsWithTheWindowHidden) {
  StartMode = smHostCall;
  const QString folder = root.path() + "/host/";
  arguments = {folder + "result.txt", "Pdf"};
  AppTest::WriteFile(folder + "made.pdf", "%PDF");
  MakePages();
  main.Hidden = true;
  // Makes generators that are never run: their jobs merely name a finished file. The test can so
  // pass them to the scan page itself and control the order and content of each end call.
  auto run = [](std::initializer_list<QString> generated) {
    auto generator = std::make_unique<TScanDocGenerator>();
    for (const QString& name : generated) {
      auto job = std::make_unique<TScanDocument>();
      job->GeneratedFile = name;
      generator->AddDocument(std::move(job));
    }
    return generator;
  };
  // Four documents match the three runs below, which hold 1, 1 and 2 of them, so the count goes 3,
  // 2, 0.
  main.progress.Add(4, AppNls());
  // Documents still in progress: the pop-up tells how many.
  auto first = run({folder + "other.pdf"});
  scan->IfProcessingNotification(first.get(), true, QString());
  EXPECT_EQ(main.progress.Maximum, 3);
  EXPECT_EQ(GlobalObjects()->NotifyPopup->lbHtml->text(), "T9 3");
  EXPECT_EQ(GlobalObjects()->NotifyPopup->PagerMsg->Caption(), "Quillpage");
  // Each run's files reach the result file as it ends, hidden window or not (this run's
  // file is not there: an empty list).
  EXPECT_TRUE(QFileInfo::exists(arguments[0]));
  EXPECT_EQ(TestSupport::ReadAll(arguments[0]), QByteArray());
  // Now the file exists, and the next run naming it gets it into the list. Its content does not
  // matter, only its presence.
  AppTest::WriteFile(folder + "other.pdf", "%PDF");
  auto second = run({folder + "other.pdf"});
  scan->IfProcessingNotification(second.get(), true, QString());
  EXPECT_EQ(main.progress.Maximum, 2);
  EXPECT_EQ(TestSupport::ReadAll(arguments[0]), (folder + "other.pdf\r\n").toUtf8());
  // The last run: only the file that is there is listed, then the close.
  auto last = run({folder + "made.pdf", folder + "lost.pdf"});
  scan->IfProcessingNotification(last.get(), true, QString());
  EXPECT_EQ(main.progress.Maximum, 0);
  // "lost.pdf" was never written and is left out, while "other.pdf" from the run before stays
  // ahead of "made.pdf".
  EXPECT_EQ(scan->ProducedFiles, QStringList({folder + "other.pdf", folder + "made.pdf"}));
  QFile result(arguments[0]);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(result.readAll(), (folder + "other.pdf\r\n" + folder + "made.pdf\r\n").toUtf8());
  // Once only: the two earlier runs ended with documents still in progress, so they must neither
  // clear the tray icon nor lead to a close.
  EXPECT_EQ(main.Events.filter("TrayOff").size(), 1);
  // The close may come through the event loop after the notification has returned, so it is waited
  // for and not checked at once.
  ASSERT_TRUE(PumpUntil([&] { return main.Events.contains("Close"); }));
}

}  // namespace
