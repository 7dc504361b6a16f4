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
#include "output/ScanDocGenerator.h"
#include "tests/app/AppTestSupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QThread>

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
    SetProgramArguments(QStringList());
    StartMode = smStandAlone;
    BasketAppRunning = false;
    ScanInProgress = false;
    ImportInProgress = false;
    SetEndMessageLoopHook([] {});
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

}  // namespace
