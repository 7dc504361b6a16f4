// The operator's roads through the program, driven only by clicks and keys at the controls'
// places in the shown windows: the pickers and the profile menu, the scanner chosen on the
// configuration page, a scan from the SANE test backend, pages rotated, deleted and
// flagged, the validation with its question and the save dialog, PDF and TIFF documents
// read back by qpdf, pdfinfo and tiffinfo, host mode to the result file, the buttons that
// open windows, an import that fails, and a close refused while the window is hidden.
#include "tests/app/walkthrough/WalkThroughSupport.h"

#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "platform/sane/widgets/SaneOptionsWindow.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QToolButton>
#include <QImage>

namespace {

const QString kDevice = QStringLiteral("Noname frontend-tester (Twain)");

class WalkThrough : public Walk::ProgramRun {
protected:
  void SetUp() override {
    ProgramRun::SetUp();
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
  }
  TXMLConfigNum& CurrentProfile() {
    return GlobalObjects()->ProfilNum->ConfigNumList.GetItem(Scan().CurrentProfile);
  }
  // Picker k opened by a click, then the item of value v clicked.
  void Pick(int k, int v) {
    SCOPED_TRACE(k);
    TQPFormScan& scan = Scan();
    ASSERT_TRUE(Click::At(scan.ImageParam[k - 1])) << Click::Covering(scan.ImageParam[k - 1]);
    ASSERT_TRUE(scan.PanelDeroulant->isVisible());
    ASSERT_EQ(scan.PanelMenu(), &scan.Popup[k - 1]);
    Look();
    ASSERT_TRUE(ClickDropItem(10 * k + v));
    EXPECT_FALSE(scan.PanelDeroulant->isVisible());
    EXPECT_EQ(scan.ParameterField(k), v);
  }
  // The multi-select image dialog answered with a file typed into its name field.
  static std::function<void(QWidget*)> OpenFile(const QString& file) {
    return [file](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog) {
        modal->close();
        return;
      }
      // The platform's own dialog: its folder and file chosen through its interface.
      dialog->setDirectory(QFileInfo(file).path());
      dialog->selectFile(QFileInfo(file).fileName());
      static_cast<QDialog*>(dialog)->accept();
    };
  }
  QStringList Files(const QString& mask) {
    QStringList files;
    for (const QString& f : QDir(out).entryList({mask}, QDir::Files, QDir::Name)) files << out + f;
    return files;
  }
};

TEST_F(WalkThrough, StandAloneRoad) {
  Start({});
  TQPFormScan& scan = Scan();

  // Each picker opens its drop-down and an item changes the profile.
  const struct { int k, v; const char* text; } picks[] = {
      {1, 2, "Color"}, {2, 0, "Draft"}, {3, 1, "Light"}, {4, 0, "RectoOnly"}, {5, 0, "None"},
      {6, 0, "Feeder"}, {7, 0, "None"}, {8, 2, "MultiPage"}, {9, 1, "Tiff"}, {10, 0, "None"}};
  for (const auto& p : picks) {
    ASSERT_NO_FATAL_FAILURE(Pick(p.k, p.v));
    EXPECT_EQ(scan.ParameterValueText(p.k, p.v), p.text);
  }
  EXPECT_EQ(CurrentProfile().Color.GetDefaultValue(), "Color");
  EXPECT_EQ(CurrentProfile().Format.GetDefaultValue(), "Tiff");
  ASSERT_NO_FATAL_FAILURE(Pick(9, 0));
  ASSERT_NO_FATAL_FAILURE(Pick(3, 0));

  // A second click on the picker, a click on the count label or on the options panel
  // closes the drop-down.
  for (QWidget* closer : std::initializer_list<QWidget*>{scan.ImageParam[0], scan.lblPagesCount, scan.Label[0]}) {
    ASSERT_TRUE(Click::At(scan.ImageParam[0]));
    ASSERT_TRUE(scan.PanelDeroulant->isVisible());
    ASSERT_TRUE(Click::At(closer)) << Click::Name(closer);
    EXPECT_FALSE(scan.PanelDeroulant->isVisible()) << Click::Name(closer);
  }
  // The profile picture opens the profile menu: profile 2, then back to profile 1.
  for (int profile : {1, 0}) {
    ASSERT_TRUE(Click::At(scan.ImageProfile));
    ASSERT_EQ(scan.PanelMenu(), &scan.PopupConfig);
    ASSERT_TRUE(ClickDropItem(profile));
    EXPECT_EQ(scan.CurrentProfile, profile);
    EXPECT_FALSE(scan.PanelDeroulant->isVisible());
  }
  EXPECT_EQ(scan.Color, 2);  // profile 1 kept its colour

  // The scanner of row 1, then the feeder's ten pages.
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  ASSERT_NO_FATAL_FAILURE(ChooseDevice(kDevice));
  ASSERT_NO_FATAL_FAILURE(PressScan(10));
  ASSERT_EQ(Strip().GetCount(), 10);

  // Page 1 selected and turned right; page 2 ticked and deleted; page 5 starts a document.
  ASSERT_TRUE(Click::At(Tile(0)));
  EXPECT_TRUE(Strip().GetThumb(0)->Selected);
  ASSERT_TRUE(scan.ToolButtons[6]->isEnabled() && scan.ToolButtons[6]->Enabled());
  ASSERT_TRUE(Strip().GetThumb(0)->Drawn);
  ASSERT_TRUE(Click::At(scan.ToolButtons[6])) << Click::Covering(scan.ToolButtons[6]);
  EXPECT_FALSE(Strip().GetThumb(0)->Actions.empty());
  ASSERT_TRUE(Click::At(Tile(1)->DeleteCheck()));
  EXPECT_TRUE(Strip().GetThumb(1)->DeleteMark);
  ASSERT_TRUE(Click::At(scan.ToolButtons[5])) << Click::Covering(scan.ToolButtons[5]);
  ASSERT_EQ(Strip().GetCount(), 9);
  ASSERT_TRUE(Click::At(Tile(4)->FlagIcon()));
  EXPECT_EQ(Strip().GetThumb(4)->PageKind, 1);
  Look();
  // The last page ticked: the validation asks, Yes deletes it, then the save dialog.
  ASSERT_TRUE(Click::At(Tile(8)->DeleteCheck()));
  answers.Expect("Yes");
  answers.Expect(SaveAs("walk"));
  ASSERT_TRUE(Click::At(scan.ToolButtons[9])) << Click::Covering(scan.ToolButtons[9]);
  ASSERT_TRUE(answers.Done()) << answers.Seen.join("\n").toStdString();
  ASSERT_TRUE(Walk::PumpUntil([&] { return ProductionOver(); }));
  const QStringList pdfs = Files("*.pdf");
  ASSERT_EQ(pdfs.size(), 2) << answers.Seen.join("\n").toStdString();
  int pages = 0;
  for (const QString& pdf : pdfs) {
    int status = -1;
    const QString check = Run("qpdf", {"--check", pdf}, &status);
    EXPECT_EQ(status, 0) << check.toStdString();
    const QString info = Run("pdfinfo", {pdf});
    const qsizetype at = info.indexOf("Pages:");
    ASSERT_GE(at, 0) << info.toStdString();
    pages += info.mid(at + 6).section('\n', 0, 0).trimmed().toInt();
  }
  EXPECT_EQ(pages, 8);

  // TIFF from the picker, a second batch, one multipage TIFF file.
  ASSERT_NO_FATAL_FAILURE(Pick(9, 1));
  ASSERT_NO_FATAL_FAILURE(PressScan(10));
  answers.Expect(SaveAs("walk-tiff"));
  ASSERT_TRUE(Click::At(scan.ToolButtons[9]));
  ASSERT_TRUE(answers.Done()) << answers.Seen.join("\n").toStdString();
  ASSERT_TRUE(Walk::PumpUntil([&] { return ProductionOver(); }));
  const QStringList tiffs = Files("*.tif*");
  ASSERT_EQ(tiffs.size(), 1);
  int status = -1;
  const QString info = Run("tiffinfo", {tiffs[0]}, &status);
  EXPECT_EQ(status, 0) << info.toStdString();
  EXPECT_EQ(info.count("TIFF Directory"), 10);
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();

  // The close button ends the program: the strip is empty, nothing is asked.
  Look();
  const int ends = EndMessageLoopCount();
  ASSERT_TRUE(Click::At(window->btnClose));
  EXPECT_TRUE(window->Closed());
  EXPECT_EQ(EndMessageLoopCount(), ends + 1);
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

TEST_F(WalkThrough, HostModeRoad) {
  const QString result = root.path() + "/host/result.txt";
  QDir().mkpath(root.path() + "/host");
  Start({result, "Pdf"});
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  ASSERT_NO_FATAL_FAILURE(ChooseDevice(kDevice));
  ASSERT_NO_FATAL_FAILURE(PressScan(10));
  // Validate: the indexing page with the batch's one document, its name given.
  ASSERT_TRUE(Click::At(Scan().ToolButtons[9]));
  ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormIndexing; }, 5000));
  Look();
  EXPECT_EQ(Indexing().edFilename->text(), "Document");
  ASSERT_TRUE(Click::At(Indexing().edFilename));
  Indexing().edFilename->selectAll();
  QTest::keyClicks(Indexing().edFilename, "hosted");
  ASSERT_TRUE(Click::At(Indexing().BtnValidateDocument)) << Click::Covering(Indexing().BtnValidateDocument);
  ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormScan && ProductionOver(); }));
  Look();
  // The result file names the one PDF, which qpdf accepts.
  const QStringList lines = QString::fromUtf8(TestSupport::ReadAll(result)).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << result.toStdString();
  EXPECT_TRUE(lines[0].endsWith("hosted.pdf")) << lines[0].toStdString();
  int status = -1;
  Run("qpdf", {"--check", lines[0]}, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(Click::At(window->btnClose));
  EXPECT_TRUE(window->Closed());
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

TEST_F(WalkThrough, ButtonsOpenTheirWindowsAndAFailedImportSaysWhy) {
  Start({});
  TQPFormScan& scan = Scan();
  // The webcam button opens the webcam window (closed with Escape).
  answers.Expect([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  ASSERT_TRUE(Click::At(scan.ToolButtons[10])) << Click::Covering(scan.ToolButtons[10]);
  ASSERT_TRUE(answers.Done());
  EXPECT_EQ(answers.Seen.size(), 1);

  // A text file named .png: the import fails and a message window tells why.
  const QString bad = root.path() + "/notes.png";
  AppTest::WriteFile(bad, "this is no picture\n");
  answers.Expect(OpenFile(bad));
  answers.Expect("OK");
  ASSERT_TRUE(Click::At(scan.ToolButtons[2])) << Click::Covering(scan.ToolButtons[2]);
  ASSERT_TRUE(Walk::PumpUntil([&] { return answers.Done() && Idle(); }, 30000)) << answers.Seen.join("\n").toStdString();
  ASSERT_EQ(answers.Seen.size(), 3) << answers.Seen.join("\n").toStdString();
  EXPECT_TRUE(answers.Seen[2].contains("[TFormScanner.DoAddImages]") && answers.Seen[2].contains("Not a PNG image"))
      << answers.Seen[2].toStdString();
  EXPECT_EQ(Strip().GetCount(), 0);

  // A real picture through the same dialog becomes a page.
  answers.Expect(OpenFile(PagePicture("page.png")));
  ASSERT_TRUE(Click::At(scan.ToolButtons[2]));
  ASSERT_TRUE(Walk::PumpUntil([&] { return Strip().GetCount() == 1 && Idle(); }, 30000));

  // The configuration page from the logo's menu; Cancel brings the scan page back.
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  ASSERT_TRUE(Click::At(Config().btnCancel)) << Click::Covering(Config().btnCancel);
  EXPECT_EQ(ShownPage(), window->QPFormScan);
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

TEST_F(WalkThrough, ACloseRefusedWhileHiddenKeepsTheWindowAndCloseToTheOperator) {
  Start({});
  TQPFormScan& scan = Scan();
  const QString page = PagePicture("page.png");
  answers.Expect(OpenFile(page));
  ASSERT_TRUE(Click::At(scan.ToolButtons[2]));
  ASSERT_TRUE(Walk::PumpUntil([&] { return Strip().GetCount() == 1 && Idle(); }, 30000));
  // Validate, and close while the document is produced: the window hides to the tray.
  answers.Expect(SaveAs("first"));
  ASSERT_TRUE(Click::At(scan.ToolButtons[9]));
  ASSERT_TRUE(answers.Done());
  ASSERT_TRUE(window->AdvProgressBar1->Animated());
  ASSERT_TRUE(Click::At(window->btnClose));
  ASSERT_TRUE(window->isHidden());
  // Pages come in meanwhile; at the production's end the close asks, and No keeps them.
  Strip().AddFromFiles(TQPFormScan::QuotedFileList({page}), false, false);
  ASSERT_EQ(Strip().GetCount(), 1);
  answers.Expect("No");
  ASSERT_TRUE(Walk::PumpUntil([&] { return answers.Done() && ProductionOver() && !Strip().HasPendingThumbs(); }));
  EXPECT_TRUE(answers.Seen.last().contains(WriteLanguage(AppNls(), 9024))) << answers.Seen.last().toStdString();
  EXPECT_FALSE(window->Closed());
  EXPECT_TRUE(window->isVisible()) << "the refused close left the window hidden";
  // The next production ends with the window shown: nothing closes it.
  ASSERT_TRUE(Walk::PumpUntil([&] { return Idle(); }, 30000));
  answers.Expect(SaveAs("second"));
  ASSERT_TRUE(Click::At(scan.ToolButtons[9]));
  ASSERT_TRUE(Walk::PumpUntil([&] { return ProductionOver(); }));
  QTest::qWait(1500);  // past the deferred close's 200 ms, had one been asked for
  EXPECT_FALSE(window->Closed());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Files("*.pdf").size(), 2);
}

// What the scanner side tells the operator: a stored scanner that is not connected is one
// that cannot be opened (not a profile without a scanner); a scan started from the settings
// window that jams reads as the main scan's jam; that window holds what the profile sets.
TEST_F(WalkThrough, ScannerMessagesSayWhatHappened) {
  QString config = QString::fromUtf8(TestSupport::ReadAll(TestSupport::SourceDir() + "/resources/Default/Quillpage.zcfg"));
  ASSERT_TRUE(config.contains(kDevice));
  config.replace(kDevice, "Unplugged scanner (Twain)");
  WriteConfigRegistryString("Config", config);
  Start({});
  answers.Expect("OK");
  ASSERT_TRUE(Click::At(Scan().btStartScan)) << Click::Covering(Scan().btStartScan);
  ASSERT_TRUE(Walk::PumpUntil([&] { return answers.Done() && Idle(); }, 60000)) << answers.Seen.join("\n").toStdString();
  ASSERT_EQ(answers.Seen.size(), 1);
  EXPECT_TRUE(answers.Seen[0].contains(WriteLanguage(AppNls(), 9004))) << answers.Seen[0].toStdString();
  EXPECT_EQ(ShownPage(), window->QPFormScan);
  EXPECT_EQ(Strip().GetCount(), 0);

  // Row 1 given the test scanner, then its Settings button: the window shows the profile's
  // values held, and OK scans into a paper jam.
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  ASSERT_NO_FATAL_FAILURE(ChooseDevice(kDevice));
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  SaneContext::SetExtraOption("test:0", "read-return-value", "SANE_STATUS_JAMMED");
  bool held = false;
  answers.Expect([&](QWidget* modal) {
    auto* settings = dynamic_cast<SaneOptionsWindow*>(modal);
    if (!settings) return modal->close(), void();
    held = true;
    for (const char* option : {"mode", "resolution", "source"}) {
      QWidget* editor = settings->Editor(option);
      held = held && editor && !editor->isEnabled() && settings->HeldNote(option) &&
             settings->HeldNote(option)->text() == WriteLanguage(AppNls(), 8606);
    }
    held = held && settings->Editor("br-x") && settings->Editor("br-x")->isEnabled();
    Walk::TModalAnswers::ClickButton(modal, WriteLanguage(AppNls(), 8601));
  });
  answers.Expect("OK");
  QWidget* button = Config().btConfig[0];
  ASSERT_TRUE(Click::At(button)) << Click::Covering(button);
  ASSERT_TRUE(Walk::PumpUntil([&] { return answers.Done() && !QApplication::activeModalWidget(); }, 60000))
      << answers.Seen.join("\n").toStdString();
  EXPECT_TRUE(held);
  ASSERT_EQ(answers.Seen.size(), 3) << answers.Seen.join("\n").toStdString();
  EXPECT_TRUE(answers.Seen[2].contains(WriteLanguage(AppNls(), 9027))) << answers.Seen[2].toStdString();
  EXPECT_FALSE(answers.Seen[2].contains("condition")) << answers.Seen[2].toStdString();
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

// The help button with no program able to show the page (none at all, or one that fails):
// a message says so and where the page is.
TEST_F(WalkThrough, HelpThatCannotBeShownSaysWhereThePageIs) {
  Start({});
  const QString page = TQPFormMain::HelpFileName("EN");
  ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
  const QByteArray path = qgetenv("PATH");
  const QString failing = root.path() + "/failing-opener";
  QDir().mkpath(failing);
  AppTest::WriteFile(failing + "/xdg-open", "#!/bin/sh\nexit 3\n");
  QFile(failing + "/xdg-open").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const QString none = root.path() + "/no-opener";
  QDir().mkpath(none);
  for (const QString& folder : {none, failing}) {
    SCOPED_TRACE(folder.toStdString());
    qputenv("PATH", folder.toLocal8Bit());
    answers.Seen.clear();
    answers.Expect("OK");
    ASSERT_TRUE(Click::At(window->btnAide)) << Click::Covering(window->btnAide);
    const bool shown = Walk::PumpUntil([&] { return answers.Done() && !QApplication::activeModalWidget(); }, 30000);
    qputenv("PATH", path);
    ASSERT_TRUE(shown);
    ASSERT_EQ(answers.Seen.size(), 1);
    EXPECT_TRUE(answers.Seen[0].contains(QDir::toNativeSeparators(page))) << answers.Seen[0].toStdString();
    EXPECT_TRUE(answers.Seen[0].contains(WriteLanguage(AppNls(), 9008).section("%s", 0, 0)))
        << answers.Seen[0].toStdString();
  }
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

// The help page tells what the tools do: Delete takes the ticked pages, Zoom enlarges every
// page in steps.
TEST(WalkThroughHelp, ThePageDescribesTheToolsAsTheyWork) {
  const QString page = QString::fromUtf8(TestSupport::ReadAll(TestSupport::SourceDir() + "/resources/NLS/EN/HELP/EN_Quillpage.html"));
  EXPECT_TRUE(page.contains("<dt>Delete</dt><dd>removes the ticked pages")) << "Delete";
  EXPECT_TRUE(page.contains("<dt>Zoom</dt><dd>makes every page of the strip larger, one step at each press")) << "Zoom";
  EXPECT_FALSE(page.contains("selected page large"));
  EXPECT_FALSE(page.contains("removes the selected pages"));
}

TEST(WalkThroughBuild, TheProgramsTargetBuildsWhatItLoads) {
  // scripts/run builds only the target Quillpage: the libraries of Common/ come with it.
  QProcess ninja;
  ninja.start("ninja", {"-C", TestSupport::BuildDir(), "-t", "query", "bin/Quillpage"});
  ASSERT_TRUE(ninja.waitForFinished(60000));
  const QString inputs = QString::fromUtf8(ninja.readAllStandardOutput());
  for (const char* library : {"Common/libPtDMDecode.so", "Common/libRLWWebService.so"})
    EXPECT_TRUE(inputs.contains(library)) << library;
}

}  // namespace
