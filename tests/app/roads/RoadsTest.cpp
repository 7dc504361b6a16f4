// The operator's whole roads, one start mode each: the program block's steps in-process, the
// main window with its pages offscreen over fresh data folders, answers through the dialog
// seam, the real generator (and in basket mode the sender against the in-process stand-in
// on 127.0.0.2); what they produce is read back by pdfinfo, pdfimages and unzip.
#include "acquisition/ThumbsViewer.h"
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "app/TQPIndexingForm.h"
#include "foundation/Headers.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/BaseThread.h"
#include "output/ScanDocGenerator.h"
#include "output/ZdocQueue.h"
#include "output/ZdocSenderThread.h"
#include "output/zdoc/ZDocConst.h"
#include "tests/app/AppTestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QComboBox>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Every text names its number; the counts and the page texts take theirs.
QByteArray LanguageFile() {
  QByteArray text = "[NLS]\r\nLanguageName=Test\r\nLanguageCode=EN\r\n";
  auto line = [&](int n, const char* tail) {
    text += QStringLiteral("%1=T%2%3\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).arg(tail).toUtf8();
  };
  for (int n = 0; n <= 1000; ++n)
    line(n, n == 9 || n == 19 || n == 423 || n == 424 ? " %d" : n == 428 ? " %d %d" : "");
  for (int n = 1560; n <= 1580; ++n) line(n, n >= 1567 && n <= 1570 ? " %d" : "");
  for (int n = 9000; n <= 9060; ++n) line(n, n == 9002 ? " %s" : "");
  return text;
}

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000)) return QStringLiteral("(did not finish)");
  return QString::fromUtf8(process.readAllStandardOutput());
}

// "Page    k size: w x h pts" of pdfinfo, as (w, h) rounded.
QList<QSize> PdfPageSizes(const QString& file) {
  QList<QSize> sizes;
  for (const QString& line : Run("pdfinfo", {"-f", "1", "-l", "99", file}).split('\n')) {
    if (!line.startsWith("Page") || !line.contains(" size: ")) continue;
    const QStringList words = line.mid(line.indexOf(" size: ") + 7).split(' ', Qt::SkipEmptyParts);
    if (words.size() >= 3) sizes << QSize(qRound(words[0].toDouble()), qRound(words[2].toDouble()));
  }
  return sizes;
}

// The image rows of pdfimages -list as "type color enc x-ppi".
QStringList PdfImages(const QString& file) {
  QStringList rows;
  const QStringList lines = Run("pdfimages", {"-list", file}).split('\n');
  for (int i = 2; i < lines.size(); ++i) {
    const QStringList c = lines[i].split(' ', Qt::SkipEmptyParts);
    if (c.size() >= 13) rows << c[2] + " " + c[5] + " " + c[8] + " " + c[12];
  }
  return rows;
}

QString Fixture(const QString& name) { return TestSupport::BuildDir() + "/tests/app-fixtures/" + name; }

QString CommaText(const QStringList& files) {
  QStringList quoted;
  for (const QString& f : files) quoted << "\"" + f + "\"";
  return quoted.join(',');
}

class Road : public AppTest::Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    AppTest::WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
    AppTest::ResetStandAloneStart();
    SetDialogHook(&dialogs);
    out = root.path() + "/out/";
    QDir().mkpath(out);
  }
  void TearDown() override {
    if (window && !window->Closed()) {
      dialogs.AskAnswers = {6, 6};
      window->FormClose();
    }
    PumpUntil([] { return ScanDocGeneratorsAlive() == 0; });
    window.reset();
    if (globals) ProgramEnd(false);
    globals.reset();
    env.reset();
    SetEndMessageLoopHook(nullptr);
    SetProgramArguments(QStringList());
    StartMode = smStandAlone;
    Environment::TearDown();
  }
  // The program block's steps up to the main window, then the window, shown.
  void Start(const QStringList& arguments) {
    ProgramStart(arguments);
    globals = std::make_unique<TGlobalObjects>();
    ProgramServices();
    window = std::make_unique<TQPFormMain>();
    window->show();
    ASSERT_TRUE(window->QPFormScan && window->QPFormIndexing);
  }
  static bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }
  TQPFormScan& Scan() { return *window->QPFormScan; }
  TThumbsViewer& Strip() { return *GlobalObjects()->MainThumbsViewer; }
  // The files imported as the image dialog would give them, the strip drawn.
  void Import(const QStringList& names) {
    QStringList files;
    for (const QString& n : names) files << Fixture(n);
    const int before = Strip().GetCount();
    Scan().DoAddImages(CommaText(files));
    ASSERT_TRUE(PumpUntil([&] { return !ImportInProgress && !Strip().HasPendingThumbs(); }));
    ASSERT_EQ(Strip().GetCount(), before + names.size());
  }
  // Every generator freed and its last call handled.
  void WaitForProduction() {
    ASSERT_TRUE(PumpUntil([] { return ScanDocGeneratorsAlive() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(PumpUntil([this] { return !window->AdvProgressBar1->Animated(); }));
  }
  QStringList Shown() const {
    QStringList list;
    for (const TDialogHook::TShown& s : dialogs.Shown) list << s.Routine + ":" + s.Text;
    return list;
  }
  QStringList ScanFolders() const {
    return QDir(DataFolder + "Temp").entryList({"ie*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  TDialogHook dialogs;
  std::unique_ptr<TQPFormMain> window;
  QString out;
  std::unique_ptr<MiddlewareTestEnv> env;
};

// ---- Stand-alone ----------------------------------------------------------------------------

TEST_F(Road, StandAlone) {
  Start({});
  ASSERT_EQ(StartMode, smStandAlone);
  Import({"a.png", "b.jpg", "c.png"});
  // b turned by -90, c ticked and deleted (the delete tool takes every ticked page).
  Strip().SelectThumb(*Strip().GetThumb(1), true);
  Scan().ToolButtons[6]->Click();
  Strip().SelectThumb(*Strip().GetThumb(1), false);
  Strip().GetThumb(2)->SetDeleteMark(true);
  Scan().ToolButtons[5]->Click();
  ASSERT_EQ(Strip().GetCount(), 2);
  // The default profile's blank test ticks the white page as it comes in.
  Import({"white.png"});
  EXPECT_FALSE(Strip().GetThumb(0)->DeleteMark);
  EXPECT_FALSE(Strip().GetThumb(1)->DeleteMark);
  EXPECT_TRUE(Strip().GetThumb(2)->DeleteMark);

  // Validate: Yes to 9041 (the white page goes), then the save dialog.
  dialogs.AskAnswers = {6};
  // The save dialog gives the name without a known extension.
  dialogs.SaveAnswers = {{out + "report"}};
  Scan().ToolButtons[9]->Click();
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog:T9041", "ShowSaveDialog:" + TQPFormScan::SaveDialogFilter(0)}));
  EXPECT_EQ(Strip().GetCount(), 0);
  WaitForProduction();
  ASSERT_TRUE(QFileInfo(out + "report.pdf").isFile()) << QDir(out).entryList().join(",").toStdString();
  EXPECT_EQ(PdfPageSizes(out + "report.pdf"), (QList<QSize>{QSize(595, 842), QSize(842, 595)}));
  EXPECT_EQ(PdfImages(out + "report.pdf"), QStringList({"image gray jpeg 200", "image gray jpeg 200"}));
  EXPECT_FALSE(window->AdvProgressBar1->isVisibleTo(window.get()));
  EXPECT_FALSE(window->ImgWarningError->isVisibleTo(window.get()));

  // The same name again.
  Import({"a.png"});
  dialogs.SaveAnswers = {{out + "report"}};
  Scan().ToolButtons[9]->Click();
  WaitForProduction();
  EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"report (2).pdf", "report.pdf"}));
  EXPECT_EQ(PdfPageSizes(out + "report (2).pdf").size(), 1);

  // The close asks nothing and stores both values; no scan folder is left.
  dialogs.Shown.clear();
  window->close();
  EXPECT_TRUE(window->Closed());
  EXPECT_EQ(Shown(), QStringList());
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_TRUE(ReadRegistryString(RegistryKey, "Config").contains("<Langue>"));
  EXPECT_TRUE(ReadRegistryString(RegistryKey, "FreeConfig").contains("ConfigNum"));
  EXPECT_EQ(ScanFolders(), QStringList());
}

// ---- Host ------------------------------------------------------------------------------------

TEST_F(Road, Host) {
  const QString result = out + "result.txt";
  Start({result, "Pdf"});
  ASSERT_EQ(StartMode, smHostCall);
  TQPFormIndexing& indexing = *window->QPFormIndexing;
  for (int batch = 1; batch <= 2; ++batch) {
    SCOPED_TRACE(batch);
    Import({"a.png", "small.jpg"});
    Scan().ToolButtons[9]->Click();
    ASSERT_EQ(window->PageHost->currentWidget(), &indexing);
    EXPECT_EQ(indexing.lblPageIndex->text(), "T428 1 2");
    EXPECT_EQ(indexing.lblDocumentPreview->text(), "T424 1");
    EXPECT_EQ(indexing.edFilename->text(), "T717");
    indexing.edFilename->setText("invoice");
    indexing.BtnValidateDocumentClick();
    EXPECT_EQ(window->PageHost->currentWidget(), window->QPFormScan);
    WaitForProduction();
    EXPECT_EQ(Strip().GetCount(), 0);
  }
  EXPECT_EQ(PdfPageSizes(out + "invoice.pdf").size(), 2);
  EXPECT_EQ(PdfPageSizes(out + "invoice (2).pdf").size(), 2);
  EXPECT_EQ(TestSupport::ReadAll(result),
            (out + "invoice.pdf\r\n" + out + "invoice (2).pdf\r\n").toUtf8());

  // The return button ends the program without a question.
  dialogs.Shown.clear();
  Scan().BtnReturnToOriginalAppClick();
  ASSERT_TRUE(PumpUntil([this] { return window->Closed(); }));
  EXPECT_EQ(Shown(), QStringList());
  EXPECT_EQ(EndMessageLoopCount(), 1);
  EXPECT_EQ(TestSupport::ReadAll(result).count("\r\n"), 2);
}

TEST_F(Road, HostStartAndCloseLeavesAnEmptyResult) {
  const QString result = out + "result.txt";
  Start({result, "Pdf"});
  window->close();
  EXPECT_TRUE(window->Closed());
  ASSERT_TRUE(QFileInfo(result).isFile());
  EXPECT_EQ(QFileInfo(result).size(), 0);
}

// ---- Basket from the local configuration folder -------------------------------------------------

// The transfer's clock: pauses cost nothing, and while Hold is set the sender's wait before
// a round lasts until it is cleared.
class HeldRounds : public TTransferTime {
public:
  HeldRounds() { SetTransferTimeForTests(this); }
  uint32_t Ticks() override { return now; }
  void Sleep(int ms) override {
    std::unique_lock lock(mutex_);
    if (ms == 2000) changed_.wait(lock, [&] { return !hold_; });
    lock.unlock();
    if (ms > 0) now += uint32_t(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Hold(bool value) {
    std::lock_guard lock(mutex_);
    hold_ = value;
    changed_.notify_all();
  }
  std::atomic<uint32_t> now{1000000};

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = true;
};

class BasketRoad : public Road {
protected:
  // The middleware installation, the stand-in, and the local configuration folder made from
  // the stand-in's answers: the configuration server on a port nobody listens on, a
  // required Integer variable and a combo with stored values.
  // configUp: Config.ini names the stand-in as configuration server too, else a port
  // nobody listens on.
  void Install(bool configUp) {
    MiddlewareTestEnv::Setup setup;
    setup.tls = false;
    env = std::make_unique<MiddlewareTestEnv>(setup);
    program = env->ProgramFolder();
    QFile::link(TestSupport::BuildDir() + "/bin/Images", program + "Images");
    AppTest::WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
    const QString folder = program + "LocalConfig/";
    const QString fixtures = TestSupport::SourceDir() + "/tests/fixtures/";
    const QByteArray port = QByteArray::number(env->Port());
    QByteArray ini = TestSupport::ReadAll(fixtures + "localconfig/Config.ini");
    ini.replace("ConfigPort=52011", "ConfigPort=" + (configUp ? port : QByteArray::number(ClosedPort())));
    ini.replace("basketType=Collect", "basketType=1");
    ini.replace("GedPort=55212", "GedPort=" + port);
    ini.replace("CollectIP=\n", "CollectIP=127.0.0.2\n");
    ini.replace("CollectIP=\r\n", "CollectIP=127.0.0.2\r\n");
    ini.replace("CollectPort=abc", "CollectPort=" + port);
    AppTest::WriteFile(folder + "Config.ini", ini);
    QByteArray basket = TestSupport::ReadAll(fixtures + "servers/config/GetBasketInfo/Invoices.xml");
    basket.replace("<Type>InvoiceNumber</Type><Required>true", "<Type>InvoiceNumber</Type><Required>false");
    basket.replace("<Type>Integer</Type><Required>false", "<Type>Integer</Type><Required>true");
    basket.replace("</VariableList>",
                   "<Variable><Name>Office</Name><Label>Office</Label><Type>Office</Type>"
                   "<Required>false</Required><System>false</System></Variable></VariableList>");
    basket.replace("<UsePreProcess>Oui</UsePreProcess>", "<UsePreProcess>Non</UsePreProcess>");
    AppTest::WriteFile(folder + "Basket.xml", basket);
    QByteArray editors = TestSupport::ReadAll(fixtures + "servers/config/GetCustomEditorList.xml");
    editors.replace("</CustomEditorList>",
                    "<CustomEditor><Information><Name>Office</Name><Type_>ComboCustom</Type_></Information>"
                    "<ComboCustom><Show>Sales&#13;&#10;Buying</Show><Value>S01&#13;&#10;B02</Value></ComboCustom>"
                    "</CustomEditor></CustomEditorList>");
    // One item a line, as the engine reads a combo's list.
    editors.replace("<Value>Acme,Globex,Initech</Value>", "<Value>Acme&#10;Globex&#10;Initech</Value>");
    AppTest::WriteFile(folder + "CustomEditorsList.xml", editors);
    for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
             {"servers/config/GetGroupVariableListByUser.xml", "GroupVariable.xml"},
             {"servers/config/Profiles/Default.xml", "Profile.xml"}})
      ASSERT_TRUE(QFile::copy(fixtures + from, folder + to)) << from;
  }
  static int ClosedPort() {
    StandinOptions options;
    options.fixtures = TestSupport::SourceDir() + "/tests/fixtures/servers";
    StandinServer server(options);
    EXPECT_TRUE(server.Start());
    const int port = server.Port();
    server.Stop();
    return port;
  }
  // The grid's editor of the row labelled label.
  QWidget* Editor(const QString& label) {
    QTableWidget* grid = window->QPFormIndexing->AdvStringGrid1;
    for (int row = 0; row < grid->rowCount(); ++row)
      if (grid->item(row, 1) && grid->item(row, 1)->text() == label) return window->QPFormIndexing->RowEditor(row);
    return nullptr;
  }
  QString Logs(const QString& pattern) const {
    QString all;
    QDirIterator it(Paths::LogFolder(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) all += QString::fromUtf8(TestSupport::ReadAll(it.next()));
    return all;
  }
  QStringList Queue(const QString& folder) const {
    return QDir(folder).entryList({"*.zdoc*"}, QDir::Files, QDir::Name);
  }
  // One page imported, validated and indexed; the package then waits in the queue.
  // A part of a package ("basket.xml", "variable.xml"), read with the package password.
  static QByteArray Part(const QString& package, const QString& file) {
    QByteArray listing;
    EXPECT_EQ(TestSupport::Run("unzip", {"-Z1", package}, &listing), 0);
    QString entry;
    for (const QString& line : QString::fromUtf8(listing).split('\n'))
      if (line.trimmed().endsWith("/XML/" + file)) entry = line.trimmed();
    EXPECT_FALSE(entry.isEmpty()) << file.toStdString() << "\n" << listing.constData();
    QByteArray text;
    EXPECT_EQ(TestSupport::Run("unzip", {"-p", "-P", ZDocPassword(false), package, entry}, &text), 0);
    return text;
  }
  // withOffice: the custom editors of the local folder, with the combo of stored values.
  void IndexOneDocument(bool withOffice = true) {
    Import({"a.png"});
    Scan().ToolButtons[9]->Click();
    ASSERT_EQ(window->PageHost->currentWidget(), window->QPFormIndexing);
    QLineEdit* year = qobject_cast<QLineEdit*>(Editor("Fiscal year"));
    ASSERT_TRUE(year);
    year->setFocus();
    QTest::keyClicks(year, "-12");
    QTest::keyClick(year, '-');
    EXPECT_EQ(year->text(), "-12");
    if (withOffice) {
      auto* office = qobject_cast<QComboBox*>(Editor("Office"));
      ASSERT_TRUE(office);
      office->setCurrentIndex(office->findText("Buying"));
    } else {
      // The configuration server's editors: the supplier list is one item, nothing chosen.
      auto* supplier = qobject_cast<QComboBox*>(Editor("Supplier"));
      ASSERT_TRUE(supplier);
      supplier->setCurrentIndex(0);
    }
    dialogs.Shown.clear();
    window->QPFormIndexing->BtnValidateDocumentClick();
    EXPECT_EQ(Shown(), QStringList());
    EXPECT_EQ(window->PageHost->currentWidget(), window->QPFormScan);
    WaitForProduction();
  }

  // Installed for good: a channel's keep-alive thread may look at it after the test.
  HeldRounds& time = *new HeldRounds;
};

TEST_F(BasketRoad, LocalConfigurationFolderWithTheConfigurationServerDown) {
  Install(false);
  Start({});
  ASSERT_EQ(StartMode, smBasket);
  EXPECT_EQ(window->ConnectionAttempts, 1);
  EXPECT_EQ(Logs("*.log").count("Retrying to connect"), 0);
  EXPECT_FALSE(Shown().join("|").contains("T9001")) << Shown().join("|").toStdString();
  EXPECT_EQ(window->lbBasketName->text(), "Supplier invoices");
  const QString ged = GedQueueFolder(DataFolder);

  // The required field left empty: 9017, and the page stays.
  Import({"a.png"});
  Scan().ToolButtons[9]->Click();
  ASSERT_EQ(window->PageHost->currentWidget(), window->QPFormIndexing);
  dialogs.Shown.clear();
  dialogs.AskAnswers = {7};
  window->QPFormIndexing->BtnValidateDocumentClick();
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog:T9017"}));
  EXPECT_EQ(window->PageHost->currentWidget(), window->QPFormIndexing);
  dialogs.AskAnswers = {6};
  window->QPFormIndexing->btnCancelClick();
  WaitForProduction();
  ASSERT_EQ(window->PageHost->currentWidget(), window->QPFormScan);
  Strip().Clear();

  // Indexed and queued (while the sender's round is held) under the servers of Config.ini.
  IndexOneDocument();
  ASSERT_EQ(Queue(ged).size(), 1);
  const QString package = Queue(ged).first();
  const QRegularExpression name(QStringLiteral("^\\d+\\+\\d+\\+127\\.0\\.0\\.2\\+%1\\+\\{[0-9A-Fa-f-]{36}\\}\\.zdoctosend$")
                                    .arg(env->Port()));
  EXPECT_TRUE(name.match(package).hasMatch()) << package.toStdString();

  // The stand-in stopped: the package is tried, set aside, and the close does not wait.
  env->Server().StopListening();
  time.Hold(false);
  const QString errors = GedErrorFolder(DataFolder);
  ASSERT_TRUE(PumpUntil([&] { return Queue(errors) == QStringList({package}); }, 20000)) << Logs("*.err").toStdString();
  EXPECT_TRUE(Queue(ged).isEmpty());
  EXPECT_TRUE(PumpUntil([&] { return Logs("*_Send*").contains("ERROR"); }, 5000)) << Logs("*_Send*").toStdString();
  // What it carries: the user, the basket, the typed value and the combo's stored value.
  const QByteArray basketXml = Part(errors + "/" + package, "basket.xml");
  for (const char* value : {"jdoe", "Invoices"}) EXPECT_TRUE(basketXml.contains(value)) << value;
  const QByteArray variables = Part(errors + "/" + package, "variable.xml");
  for (const char* value : {"-12", "B02"}) EXPECT_TRUE(variables.contains(value)) << value << "\n" << variables.constData();
  dialogs.Shown.clear();
  window->close();
  EXPECT_TRUE(window->Closed());
  EXPECT_EQ(Shown(), QStringList());

  // The next start queues it again before the sender's first round.
  window.reset();
  ProgramEnd(false);
  globals.reset();
  ASSERT_TRUE(env->Server().ListenAgain());
  time.Hold(true);
  Start({});
  EXPECT_EQ(Queue(ged), QStringList({package}));
  EXPECT_TRUE(Queue(errors).isEmpty());
}

// The same folder naming the stand-in as configuration server: the package reaches the
// document server.
TEST_F(BasketRoad, LocalConfigurationFolderPackageReachesTheDocumentServer) {
  Install(true);
  Start({});
  ASSERT_EQ(StartMode, smBasket);
  EXPECT_EQ(window->lbBasketName->text(), "Supplier invoices");
  const QString ged = GedQueueFolder(DataFolder);
  // The custom editors now come from the configuration server, which has no combo with
  // stored values.
  IndexOneDocument(false);
  ASSERT_EQ(Queue(ged).size(), 1);

  // The round goes: the stand-in document server has it, the queue is empty.
  time.Hold(false);
  const QString received = env->Out() + "ged/";
  ASSERT_TRUE(PumpUntil([&] { return !QDir(received).entryList(QDir::Files).isEmpty() && Queue(ged).isEmpty(); }, 20000))
      << Logs("*.err").right(3000).toStdString() << Queue(ged).join(",").toStdString();
  const QString package = received + QDir(received).entryList(QDir::Files).first();
  QByteArray listingBytes;
  ASSERT_EQ(TestSupport::Run("unzip", {"-Z1", package}, &listingBytes), 0);
  const QString listing = QString::fromUtf8(listingBytes);
  EXPECT_TRUE(listing.contains("documents.xml")) << listing.toStdString();
  EXPECT_TRUE(listing.contains(".pdf")) << listing.toStdString();
  // The basket part names the user and the basket; the variables part holds the values.
  const QByteArray basketXml = Part(package, "basket.xml");
  for (const char* value : {"jdoe", "Invoices"}) EXPECT_TRUE(basketXml.contains(value)) << value;
  const QByteArray variables = Part(package, "variable.xml");
  EXPECT_TRUE(variables.contains("-12")) << variables.constData();
  const QString trace = Logs("*_Send*");
  EXPECT_FALSE(trace.isEmpty());
  EXPECT_FALSE(trace.contains("ERROR")) << trace.toStdString();
  window->close();
  EXPECT_TRUE(window->Closed());
}

}  // namespace
