#pragma once
// The program as an operator meets it: the program block's steps and the main window over
// fresh data folders, the shipped language files, pictures and skins, the decoder library of
// Common/, the SANE test backend as the scanner, real message boxes and dialogs. Everything
// is driven through input events at a control's place in the shown window (ClickSupport.h);
// the modal windows are answered the same way while their own loop runs (TModalAnswers).
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/AppHeaders.h"
#include "app/ClientSaveDialog.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "app/QPFormConfig.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "app/TQPIndexingForm.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "output/ScanDocGenerator.h"
#include "platform/sane/SaneContext.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ClickSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>

namespace Walk {

// Every caption a window shows: labels, buttons, group boxes, edits, list items, message
// texts. Those ending in "#NLS" (a text number with no text) are what the operator must
// never read.
inline QStringList Captions(const QWidget* root) {
  QStringList texts;
  QList<const QWidget*> all{root};
  for (const QWidget* w : root->findChildren<QWidget*>()) all << w;
  for (const QWidget* w : all) {
    if (!w->isVisibleTo(root->window()) && w != root) continue;
    if (auto* l = qobject_cast<const QLabel*>(w)) texts << l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w)) texts << g->title();
    else if (auto* e = qobject_cast<const QLineEdit*>(w)) texts << e->text();
    else if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) texts << p->toPlainText();
    else if (auto* s = qobject_cast<const TSTNBCButtonV2*>(w)) texts << s->TitleCaption() << s->DescriptionCaption();
    else if (auto* c = qobject_cast<const QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
  }
  return texts;
}

inline QStringList Numbers(const QStringList& texts) {
  QStringList found;
  for (const QString& t : texts)
    for (const QString& line : t.split('\n'))
      if (line.trimmed().endsWith(QLatin1String("#NLS")) || line.contains(QLatin1String("#NLS ")) ||
          line.trimmed().endsWith(QLatin1String("#nil")))
        found << line.trimmed();
  return found;
}

// Answers the modal windows as they open, in order, by clicking a button of the caption
// given (or running a step of the test on the window); records what each one said.
class TModalAnswers {
public:
  struct Answer {
    QString Button;                           // the caption to click
    std::function<void(QWidget*)> Act;        // or this, on the window
  };
  // Started once the application object exists.
  void Start() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  void Expect(const QString& button) { queue_ << Answer{button, nullptr}; }
  void Expect(std::function<void(QWidget*)> act) { queue_ << Answer{QString(), std::move(act)}; }
  bool Done() const { return queue_.isEmpty(); }
  // What each modal window showed, its captions joined by " | ".
  QStringList Seen;
  // Modal windows that came with no answer queued (closed at once).
  QStringList Unexpected;
  // Every caption of every modal window, for the language check.
  QStringList AllCaptions;

  static bool ClickButton(QWidget* window, const QString& caption) {
    for (TSTNBCButtonV2* b : window->findChildren<TSTNBCButtonV2*>())
      if (b->isVisible() && b->TitleCaption() == caption) return Click::At(b);
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->text().remove('&') == caption) return Click::At(b);
    return false;
  }

private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal == last_) {
      // An answer that did not close its window: close it, so that the test goes on and
      // reports it.
      if (++pollsSinceAnswer_ == 400) {
        Unexpected << "still open after its answer: " + Seen.last();
        modal->close();
      }
      return;
    }
    if (!modal) return;
    last_ = modal;
    pollsSinceAnswer_ = 0;
    const QStringList captions = Captions(modal);
    AllCaptions << captions;
    QStringList shown;
    for (const QString& c : captions)
      if (!c.trimmed().isEmpty()) shown << c.trimmed();
    Seen << shown.join(" | ");
    if (queue_.isEmpty()) {
      Unexpected << Seen.last();
      modal->close();
      return;
    }
    const Answer answer = queue_.takeFirst();
    if (answer.Act) {
      answer.Act(modal);
    } else if (!ClickButton(modal, answer.Button)) {
      Unexpected << "no button " + answer.Button + " on: " + Seen.last();
      modal->close();
    }
  }
  QTimer timer_;
  QList<Answer> queue_;
  QPointer<QWidget> last_;
  int pollsSinceAnswer_ = 0;
};

// Pumps events until done() (at most ms milliseconds of waiting).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 120000) {
  return QTest::qWaitFor(done, ms);
}

class ProgramRun : public AppTest::Environment {
protected:
  void SetUp() override {
    Environment::SetUp();
    answers.Start();
    // The shipped texts and defaults, and the Common folder beside the program folder
    // (decoder and middleware libraries, skins).
    for (const char* folder : {"NLS", "Default"})
      QFile::link(TestSupport::BuildDir() + "/bin/" + folder, program + folder);
    QFile::link(TestSupport::BuildDir() + "/Common", root.path() + "/program/Common");
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
    SaneContext::ClearExtraOptions();
    AppTest::ResetStandAloneStart();
    out = root.path() + "/out/";
    QDir().mkpath(out);
    // The save dialog opens where the operator saved last: here.
    WriteRegistryString(RegistryKey, QStringLiteral("LastSavePath"), out);
  }
  void TearDown() override {
    if (window && !window->Closed()) {
      SetDialogHook(&quiet);
      quiet.AskAnswers = {6, 6};
      window->FormClose();
    }
    PumpUntil([] { return ScanDocGeneratorsAlive() == 0; });
    window.reset();
    if (globals) ProgramEnd(false);
    globals.reset();
    SetEndMessageLoopHook(nullptr);
    SetProgramArguments(QStringList());
    StartMode = smStandAlone;
    SaneContext::ClearExtraOptions();
    Environment::TearDown();
  }
  // The program block's steps up to the main window, then the window shown at a size.
  void Start(const QStringList& arguments, QSize size = QSize()) {
    ProgramStart(arguments);
    globals = std::make_unique<TGlobalObjects>();
    ProgramServices();
    window = std::make_unique<TQPFormMain>();
    if (size.isValid()) window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->QPFormScan && window->QPFormIndexing && window->QPFormConfig);
    Look();
  }
  TQPFormScan& Scan() { return *window->QPFormScan; }
  TQPFormConfig& Config() { return *window->QPFormConfig; }
  TQPFormIndexing& Indexing() { return *window->QPFormIndexing; }
  TThumbsViewer& Strip() { return *GlobalObjects()->MainThumbsViewer; }
  QWidget* ShownPage() const { return window->PageHost->currentWidget(); }

  // Notes every text number the shown windows carry now.
  void Look() {
    if (window && window->isVisible()) seenNumbers += Numbers(Captions(window.get()));
  }
  QStringList TextNumbersSeen() const { return seenNumbers + Numbers(answers.AllCaptions); }

  // The logo's menu, then its item "Configuration".
  void OpenConfiguration() {
    ASSERT_TRUE(Click::At(window->LaboImageAdv1)) << Click::Covering(window->LaboImageAdv1);
    QMenu* menu = window->PopupAide;
    ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }, 5000));
    Look();
    ASSERT_TRUE(Click::AtPoint(menu, menu->actionGeometry(window->MenuConfig).center()));
    ASSERT_TRUE(PumpUntil([&] { return ShownPage() == window->QPFormConfig; }, 5000));
    Look();
  }
  // Row 1 takes the device by keyboard (the list opened by a click, closed, then arrow
  // keys), and Validate brings the scan page back.
  void ChooseDevice(const QString& device) {
    QComboBox* list = Config().cmbListTwain[0];
    ASSERT_TRUE(PumpUntil([&] { return list->findText(device) >= 0; }, 60000)) << device.toStdString();
    ASSERT_TRUE(Click::At(list)) << Click::Covering(list);
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
    const int target = list->findText(device);
    for (int guard = 0; list->currentIndex() != target && guard < 50; ++guard)
      QTest::keyClick(list, list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list->currentText(), device);
    ASSERT_TRUE(Click::At(Config().BtnValidate)) << Click::Covering(Config().BtnValidate);
    ASSERT_TRUE(PumpUntil([&] { return ShownPage() == window->QPFormScan; }, 5000));
  }
  // The tile of page i of the strip.
  TThumbTile* Tile(int i) {
    TThumb* thumb = Strip().GetThumb(i);
    for (TThumbTile* tile : Scan().ThumbsStrip->findChildren<TThumbTile*>())
      if (!tile->Detached() && &tile->Thumb() == thumb) return tile;
    return nullptr;
  }
  bool Idle() {
    return !ScanInProgress && !ImportInProgress && !Strip().HasPendingThumbs() &&
           Scan().ToolButtons[1]->Enabled() && Scan().ToolButtons[0]->Enabled() &&
           Scan().lblAddScan->text() == WriteLanguage(AppNls(), 51) && QApplication::activeModalWidget() == nullptr;
  }
  // The scan button (the start button while it sits on the empty strip), then every page drawn.
  void PressScan(int expectedPages) {
    QWidget* button = Scan().btStartScan->isVisible() ? static_cast<QWidget*>(Scan().btStartScan)
                                                      : static_cast<QWidget*>(Scan().ToolButtons[1]);
    const int before = Strip().GetCount();
    ASSERT_TRUE(Click::At(button)) << Click::Covering(button);
    ASSERT_TRUE(PumpUntil([&] { return Strip().GetCount() >= before + expectedPages && Idle(); }))
        << Strip().GetCount();
    Look();
  }
  // Picks the item of the open drop-down whose Tag is tag, by its caption.
  bool ClickDropItem(int tag) {
    for (QLabel* label : Scan().PanelDeroulant->findChildren<QLabel*>())
      if (label->property("Tag").toInt() == tag) return Click::At(label);
    return false;
  }
  // The save dialog's answer: the file name typed into its edit, then Save.
  static std::function<void(QWidget*)> SaveAs(const QString& name) {
    return [name](QWidget* modal) {
      auto* dialog = qobject_cast<TfrmSaveDialog*>(modal);
      if (!dialog) {
        modal->close();
        return;
      }
      Click::At(dialog->edtFilename);
      dialog->edtFilename->selectAll();
      QTest::keyClicks(dialog->edtFilename, name);
      Click::At(dialog->btSave);
    };
  }
  // A page picture with lines of "text" all over, so that the blank test keeps it.
  QString PagePicture(const QString& name) {
    QImage page(850, 1100, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int y = 80; y < 1040; y += 14)
      for (int x = 80; x < 770; ++x)
        if ((x / 9) % 7 != 6) page.setPixel(x, y, qRgb(0, 0, 0)), page.setPixel(x, y + 1, qRgb(0, 0, 0));
    const QString file = root.path() + "/" + name;
    page.save(file);
    return file;
  }
  bool ProductionOver() {
    return ScanDocGeneratorsAlive() == 0 && !window->AdvProgressBar1->Animated();
  }

  static QString Run(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return QStringLiteral("(did not finish)");
    if (status) *status = process.exitCode();
    return QString::fromUtf8(process.readAll());
  }

  std::unique_ptr<TQPFormMain> window;
  TModalAnswers answers;
  TDialogHook quiet;  // only for the tear-down of a failed test
  QString out;
  QStringList seenNumbers;
};

}  // namespace Walk
