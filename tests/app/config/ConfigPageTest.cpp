// The configuration page: defaults, the "Config" text written and read back (checked by
// xmllint), partial and stale texts, Validate and Cancel, the kept JPEG quality, basket
// mode, and the SANE test device through both interfaces.
#include "acquisition/ASyncThread.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "app/QPFormConfig.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/app/PageTestSupport.h"
#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"
#include "tests/platform/sane/SaneTestSupport.h"
#include "tests/platform/sane/widgets/SaneWindowDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ConfigPageTest : public ::testing::Test {
protected:
  // The switches are set before the engine is built, an order the SANE test repeats when it turns
  // them on. The context holds plain pointers to members and its callbacks capture the fixture, so
  // a page must not outlive the test that made it.
  void SetUp() override {
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
    TASyncThread::InstallAsDefault();
    engine = std::make_unique<TScanEngineV5>();
    strip = std::make_unique<TThumbsViewer>();
    context.MainWindow = &main;
    context.Nls = &folder.Nls;
    context.Skin = &skin;
    context.Engine = engine.get();
    context.Strip = strip.get();
    context.ShowMessageDialog = [this](int kind, const QString& text) { messages << QString::number(kind) + ":" + text; };
    context.ShellOpen = [this](const QString& document) { opened << document; };
  }
  // The two switches are static and outlive the fixture, so they are turned on again here for
  // whatever runs next in the same process.
  void TearDown() override {
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
  }
  std::unique_ptr<TQPFormConfig> Page() { return std::make_unique<TQPFormConfig>(context); }
  // The page once its device rows are filled (over SANE they wait for the device listing).
  std::unique_ptr<TQPFormConfig> FilledPage() {
    auto page = Page();
    // The wait keeps the event loop turning, for up to 60 seconds. It is an EXPECT because an
    // ASSERT returns without a value and cannot be used in a function that returns the page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->DevicesPending(); }, 60000));
    return page;
  }
  // Gives the device texts in document order, so entry r belongs to row r. An empty Device element
  // still adds an empty string and keeps the later rows in place; a text that does not parse gives
  // an empty list.
  static QStringList StoredDevices() {
    QDomDocument document;
    document.setContent(Stored());
    QStringList devices;
    const QDomNodeList list = document.elementsByTagName("Device");
    for (int i = 0; i < list.size(); ++i) devices << list.at(i).toElement().text();
    return devices;
  }
  static QString Stored() { return ReadConfigRegistryString("Config"); }

  PageTest::ProgramFolder folder;
  PageTest::MainWindowStandIn main;
  TModuleSkin skin;
  std::unique_ptr<TScanEngineV5> engine;
  std::unique_ptr<TThumbsViewer> strip;
  TQPPageContext context;
  QStringList messages, opened;
};

TEST_F(ConfigPageTest, EmptyConfigGivesDefaults) {
  auto page = Page();
  EXPECT_EQ(page->SkinsFolder(), QDir(folder.root + "Common/Skins").absolutePath() + "/");
  EXPECT_EQ(page->CmbSkin->count(), 2);
  EXPECT_EQ(page->CmbSkin->currentText(), "Default");
  EXPECT_EQ(page->cbbPaperSize[0]->count(), 13);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(page->cmbListTwain[r]->currentIndex(), 0);
    EXPECT_EQ(page->cmbListTwain[r]->currentText(), "");
    // Each row starts with its own picture, row r with picture r, while the device choice starts
    // on the empty item.
    EXPECT_EQ(page->ImagePicker[r]->currentIndex(), r);
    EXPECT_EQ(page->ImagePicker[r]->count(), 31);
    EXPECT_EQ(page->edtLabel[r]->text(), QString("T303 %1").arg(r + 1));
    EXPECT_EQ(page->AdvGroupBox[r]->title(), QString("T300 %1").arg(r + 1));
  }
  EXPECT_EQ(page->cmbJpegQuality->currentIndex(), 1);
  EXPECT_EQ(page->cmbJpegQuality->itemText(2), "T309");
  // The label shows 100 minus the slider position, so 90 % means position 10; the next test moves
  // the slider to 5 and gets 95 %.
  EXPECT_EQ(page->lbBrightnessvalue->text(), "90 %");
  // This slider counts tenths of a percent: position 20 reads 2 %, and 45 reads 4.5 %.
  EXPECT_EQ(page->lbBlackpixelPercent->text(), "2 %");
  // The page is never shown here, so isVisible would be false for any control; isHidden tells the
  // ones hidden on purpose.
  EXPECT_TRUE(page->cmbAtfExt->isHidden());
  EXPECT_TRUE(page->btnLogsDir->isHidden());
}

TEST_F(ConfigPageTest, SavedTextIsValidXmlAndReadsBack) {
  // Set before the page is built, because its device lists are filled from these names. With the
  // empty item first, Shelf is index 1 and Desk index 2.
  VirtualScanners = {"Shelf", "Desk"};
  auto page = Page();
  page->cmbListTwain[1]->setCurrentIndex(2);
  page->ImagePicker[1]->setCurrentIndex(7);
  // The ampersand and the angle brackets must be escaped on writing, or xmllint rejects the text
  // and the label does not read back.
  page->edtLabel[1]->setText("Invoices & <co>");
  page->cbbPaperSize[1]->setCurrentIndex(3);
  page->cbCrop[1]->setChecked(true);
  page->cbHighVolume[4]->setChecked(true);
  page->CmbSkin->setCurrentIndex(page->CmbSkin->findText("Blue"));
  page->AdvTrackBar1->setValue(5);
  page->AdvTrackBar2->setValue(45);
  page->cmbJpegQuality->setCurrentIndex(2);
  page->SaveConfigToRegistry();

  const QString text = Stored();
  EXPECT_FALSE(text.startsWith("<?xml"));
  EXPECT_TRUE(text.startsWith("<ScanParams>"));
  QFile file(folder.root + "config.xml");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
  // Closing flushes the text to disk before the other process opens the file.
  file.close();
  // The exit code is 0 for well-formed text. A missing xmllint gives a negative value, so the test
  // needs the tool installed.
  EXPECT_EQ(QProcess::execute("xmllint", {"--noout", file.fileName()}), 0);
  EXPECT_TRUE(text.contains("<Langue>EN</Langue>"));
  // Either form passes: the value on one line, or an AtfExt element whose content starts on a new
  // line.
  EXPECT_TRUE(text.contains("<AtfExt><value>Pdf</value></AtfExt>") || text.contains("<AtfExt>\n"));

  auto again = Page();
  EXPECT_EQ(again->cmbListTwain[1]->currentText(), "Desk (Virtual)");
  EXPECT_EQ(again->ImagePicker[1]->currentIndex(), 7);
  EXPECT_EQ(again->edtLabel[1]->text(), "Invoices & <co>");
  EXPECT_EQ(again->cbbPaperSize[1]->currentIndex(), 3);
  EXPECT_TRUE(again->cbCrop[1]->isChecked());
  // Row 1 was ticked and row 0 was not, which shows that the switches are stored per row.
  EXPECT_FALSE(again->cbCrop[0]->isChecked());
  EXPECT_TRUE(again->cbHighVolume[4]->isChecked());
  EXPECT_EQ(again->CmbSkin->currentText(), "Blue");
  EXPECT_EQ(again->AdvTrackBar1->value(), 5);
  EXPECT_EQ(again->lbBrightnessvalue->text(), "95 %");
  EXPECT_EQ(again->AdvTrackBar2->value(), 45);
  EXPECT_EQ(again->lbBlackpixelPercent->text(), "4.5 %");
  EXPECT_EQ(again->cmbJpegQuality->currentIndex(), 2);
}

TEST_F(ConfigPageTest, PartialAndStaleTexts) {
  VirtualScanners = {"Shelf"};
  auto page = Page();
  // Ticked beforehand so that a missing Highvolume element can be told from one that clears the
  // box.
  for (QCheckBox* c : page->cbHighVolume) c->setChecked(true);
  // Rows without Highvolume; row 1 and 2 name devices no longer listed; switches as words;
  // indexes outside their lists; a slider position past its end.
  QByteArray rows;
  // Rows 0 and 1 name the absent device and rows 2 to 4 the virtual one in another case. Row 3
  // alone has picture 99, and Crop is "True" in rows 1 and 3 and "0" in the others.
  for (int r = 0; r < 5; ++r)
    rows += "<Scanner><Device>" + QByteArray(r < 2 ? "Gone (Twain)" : "shelf (VIRTUAL)") +
            "</Device><ImageIndex>" + QByteArray(r == 3 ? "99" : "2") +
            "</ImageIndex><Label>L</Label><PaperSize>-4</PaperSize><Crop>" +
            QByteArray(r % 2 ? "True" : "0") + "</Crop></Scanner>";
  page->ApplyConfigText("<ScanParams>" + rows +
                        "<Skin><Default></Default></Skin><Brightness><value>90</value></Brightness>"
                        "<BlackPixels><value>7</value></BlackPixels><Image><Quality>5</Quality></Image>"
                        "</ScanParams>");
  for (QCheckBox* c : page->cbHighVolume) EXPECT_TRUE(c->isChecked());
  EXPECT_EQ(page->cmbListTwain[0]->currentIndex(), 0);   // row 1 falls back to the empty item
  EXPECT_EQ(page->cmbListTwain[1]->currentIndex(), -1);  // no choice
  // The name matches without regard to case, and the list's own spelling is shown.
  EXPECT_EQ(page->cmbListTwain[2]->currentText(), "Shelf (Virtual)");
  // Picture 99 lies outside the 31 items and leaves no choice; the paper size of -4 ends the same
  // way.
  EXPECT_EQ(page->ImagePicker[3]->currentIndex(), -1);
  EXPECT_EQ(page->cbbPaperSize[0]->currentIndex(), -1);
  EXPECT_TRUE(page->cbCrop[1]->isChecked());
  EXPECT_FALSE(page->cbCrop[2]->isChecked());
  // An empty skin name ends on the Default skin.
  EXPECT_EQ(page->CmbSkin->currentText(), "Default");
  // The stored 90 is past the slider's end and is held at 20, while the 7 below is in range and
  // taken as it is.
  EXPECT_EQ(page->AdvTrackBar1->value(), 20);
  EXPECT_EQ(page->AdvTrackBar2->value(), 7);
  // Quality 5 is outside the list, yet the box shows 1, where it stood before, and not an empty
  // choice as in the rows.
  EXPECT_EQ(page->cmbJpegQuality->currentIndex(), 1);

  // A bad switch ends the reading: rows before it stay, later ones are untouched.
  page->edtLabel[4]->setText("kept");
  page->ApplyConfigText("<ScanParams><Scanner><Device/><ImageIndex>4</ImageIndex><Label>A</Label>"
                        "<PaperSize>1</PaperSize><Crop>maybe</Crop></Scanner></ScanParams>");
  // The row's values are applied as they are read, so the picture and the label from before the
  // bad Crop have already changed.
  EXPECT_EQ(page->ImagePicker[0]->currentIndex(), 4);
  EXPECT_EQ(page->edtLabel[0]->text(), "A");
  EXPECT_EQ(page->edtLabel[4]->text(), "kept");
  page->ApplyConfigText("not xml at all");
  EXPECT_EQ(page->edtLabel[0]->text(), "A");
}

TEST_F(ConfigPageTest, ValidateCancelAndLanguageChange) {
  auto page = Page();
  page->FormShow();
  page->cmbJpegQuality->setCurrentIndex(1);
  page->BtnValidateClick();
  // The strip receives a percentage, not the list index: index 1 gives 70 and index 2 gives 100.
  EXPECT_EQ(strip->JpegQuality, 70);
  // An ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(main.Shown.size(), 1u);
  EXPECT_EQ(main.Shown[0], std::make_pair(true, false));

  page->cmbJpegQuality->setCurrentIndex(2);
  page->SetLanguage();  // the main window's language change
  // The language change must leave the operator's unsaved choice standing, since the next Validate
  // stores it.
  EXPECT_EQ(page->cmbJpegQuality->currentIndex(), 2);
  page->BtnValidateClick();
  EXPECT_EQ(strip->JpegQuality, 100);
  // The text keeps the list index, not the 100 handed to the strip.
  EXPECT_TRUE(Stored().contains("<Quality>2</Quality>"));

  page->edtLabel[2]->setText("not stored");
  page->CmbSkin->setCurrentIndex(page->CmbSkin->findText("Blue"));
  page->btnCancelClick();
  // Cancel goes back to the text stored by the last Validate, so both the label and the skin edits
  // are dropped.
  EXPECT_EQ(page->edtLabel[2]->text(), "T303 3");
  EXPECT_EQ(page->CmbSkin->currentText(), "Default");
  // The first flag is true after Validate and false after Cancel.
  EXPECT_EQ(main.Shown.back(), std::make_pair(false, false));
  EXPECT_GE(main.SkinChanges, 1);

  page->btnLogsDirClick();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], Paths::LogFolder());
}

TEST_F(ConfigPageTest, BasketModeKeepsStandAloneSettingsButWritesThem) {
  WriteConfigRegistryString(
      "Config",
      "<ScanParams><Scanner/><Scanner/><Scanner/><Scanner/><Scanner/>"
      "<Skin><Default>Blue</Default></Skin><Brightness><value>3</value></Brightness>"
      "<BlackPixels><value>90</value></BlackPixels><Image><Quality>0</Quality></Image>"
      "<Langue>EN</Langue><AtfExt><value>tif</value></AtfExt>"
      "<CollectFolder><value>/srv/collect</value><Enabled>True</Enabled></CollectFolder></ScanParams>");
  // The mode is set before the page is built, because the controls checked next are shown or
  // hidden by then.
  StartMode = smBasket;
  auto page = Page();
  EXPECT_TRUE(page->CmbSkin->isHidden());
  EXPECT_FALSE(page->cmbAtfExt->isHidden());
  EXPECT_FALSE(page->btnLogsDir->isHidden());
  // The rows fail at once (no children), so nothing after them is read.
  page->ApplyConfigText(Stored().replace("<Scanner/>", "<Scanner><Device/><ImageIndex>0</ImageIndex>"
                                                      "<Label/><PaperSize>0</PaperSize><Crop>0</Crop></Scanner>")
                            .toUtf8());
  // The stored "tif" comes back as "Tif", the spelling also written on saving.
  EXPECT_EQ(page->AtfFormat(), "Tif");
  EXPECT_EQ(page->edCollectfolder->text(), "/srv/collect");
  EXPECT_TRUE(page->chkCollectEnabled->isChecked());
  EXPECT_TRUE(page->edCollectfolder->isEnabled());
  // The text says 3 and 90, but in basket mode both sliders stay at their defaults, 10 and 20.
  // Validate then writes those defaults over the stored numbers.
  EXPECT_EQ(page->AdvTrackBar1->value(), 10);
  EXPECT_EQ(page->AdvTrackBar2->value(), 20);
  page->BtnValidateClick();
  const QString text = Stored();
  EXPECT_TRUE(text.contains("<Brightness><value>10</value></Brightness>")) << qPrintable(text);
  EXPECT_TRUE(text.contains("<BlackPixels><value>20</value></BlackPixels>"));
  EXPECT_TRUE(text.contains("<AtfExt><value>Tif</value></AtfExt>"));
  EXPECT_TRUE(text.contains("<Enabled>True</Enabled>"));
}

TEST_F(ConfigPageTest, SaneTestDeviceThroughBothInterfaces) {
  TwainDsm::UseSaneSources(true);
  WiaDeviceManager::UseSaneDevices(true);
  // The pointer is cleared before the engine goes, so the context never points at a destroyed one.
  // The new engine is built with the SANE sources on.
  context.Engine = nullptr;
  engine.reset();
  engine = std::make_unique<TScanEngineV5>();
  context.Engine = engine.get();
  VirtualScanners = {"Shelf"};
  auto page = FilledPage();
  QStringList items;
  for (int i = 0; i < page->cmbListTwain[3]->count(); ++i) items << page->cmbListTwain[3]->itemText(i);
  // Order matters below: index 1 is the virtual scanner, 2 the first TWAIN device and 4 the first
  // WIA device.
  EXPECT_EQ(items, QStringList({"", "Shelf (Virtual)", "Noname frontend-tester (Twain)",
                                "Noname frontend-tester #2 (Twain)", "Noname frontend-tester (Wia)",
                                "Noname frontend-tester #2 (Wia)"}));
  // A TWAIN row runs one acquisition with the scanner's own window; a WIA row shows the
  // device's dialog. Neither shows 9007, and no page reaches the strip.
  QTemporaryDir store;
  SaneDeviceSettings::SetFolder(store.path());
  InstallSaneOptionsWindow(&SaneWindowDriver::Text);
  page->resize(1000, 700);
  page->show();
  QTest::qWaitForWindowExposed(page.get());
  for (int item : {2, 4}) {
    SCOPED_TRACE(item);
    messages.clear();
    page->cmbListTwain[3]->setCurrentIndex(item);
    bool ran = false;
    const bool twain = item == 2;
    // Registered before the click, because the window opens and closes within the click and the
    // driver has to be waiting for it.
    SaneWindowDriver::WhenShown(
        [&](SaneOptionsWindow* w) {
          SaneWindowDriver::Choose(qobject_cast<QComboBox*>(w->Editor("test-picture")), twain ? "Grid" : "Solid black");
          SaneWindowDriver::Click(twain ? w->btOK : w->btCancel);
        },
        &ran);
    SaneWindowDriver::Click(page->btConfig[3]);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join("|"));
  }
  // OK kept the TWAIN window's choice for the scanner, Cancel the WIA one's nothing.
  EXPECT_TRUE(SaneDeviceSettings::Load("test:0").contains({"test-picture", "Grid"}));
  // The window hook and the settings folder are shared by the process, so both are set back before
  // the temporary folder is removed.
  SetSaneOptionsDialog(nullptr);
  SaneDeviceSettings::SetFolder(QString());
  page->hide();
  EXPECT_EQ(strip->GetCount(), 0);
  page->cmbListTwain[3]->setCurrentIndex(1);
  // The handler's name counts from one, so it serves row 3 of the arrays. A virtual scanner opens
  // its folder instead of a settings window.
  page->btConfig4Click();
  EXPECT_EQ(opened, QStringList({folder.root + "prog/VirtualScanner/Shelf"}));
  messages.clear();
  page->cmbListTwain[3]->setCurrentIndex(0);
  // With the empty item chosen, the button does nothing the operator sees, not even a message.
  page->btConfig4Click();
  EXPECT_TRUE(messages.isEmpty());
}

// A row the operator leaves alone keeps its stored device when stored again, even when that
// device is absent now (the row then shows no device choice); a changed row stores the choice.
TEST_F(ConfigPageTest, UnchangedRowsKeepTheirStoredDevice) {
  VirtualScanners = {"Shelf"};
  // One entry per row. The first two differ only in what an absent device shows: row 0 falls to
  // the empty item, row 1 to no choice, yet both must write the stored name back.
  const struct {
    const char* stored;
    int keysDown;  // Down (+) or Up (-) presses on the row's list
    int shownIndex;
    const char* written;
  } rows[] = {
      {"Gone (Twain)", 0, 0, "Gone (Twain)"},         // row 1 shows the empty item
      {"Gone (Twain)", 0, -1, "Gone (Twain)"},        // no choice shown
      {"shelf (VIRTUAL)", 0, 1, "Shelf (Virtual)"},  // present: written as shown
      {"Shelf (Virtual)", -1, 0, ""},                 // the operator cleared it
      {"", 1, 1, "Shelf (Virtual)"},                  // the operator chose it
  };
  QByteArray text = "<ScanParams>";
  for (const auto& row : rows)
    text += QByteArray("<Scanner><Device>") + row.stored +
            "</Device><ImageIndex>0</ImageIndex><Label>L</Label><PaperSize>1</PaperSize><Crop>0</Crop>"
            "<Highvolume>0</Highvolume></Scanner>";
  text += "<Skin><Default>Default</Default></Skin><Brightness><value>10</value></Brightness>"
          "<BlackPixels><value>20</value></BlackPixels><Image><Quality>1</Quality></Image></ScanParams>";
  WriteConfigRegistryString("Config", QString::fromUtf8(text));
  auto page = FilledPage();
  page->resize(1024, 640);
  page->show();
  QStringList expected;
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r + 1);
    QComboBox* list = page->cmbListTwain[r];
    // Real key presses are used because QComboBox reports a choice by the user through signals
    // that setCurrentIndex does not send.
    for (int k = 0; k < std::abs(rows[r].keysDown); ++k)
      QTest::keyClick(list, rows[r].keysDown > 0 ? Qt::Key_Down : Qt::Key_Up);
    // The shown index is compared just for untouched rows; for the others the written device is
    // the check.
    if (rows[r].keysDown == 0) EXPECT_EQ(list->currentIndex(), rows[r].shownIndex);
    expected << rows[r].written;
  }
  page->SaveConfigToRegistry();  // as the close in stand-alone mode does
  EXPECT_EQ(StoredDevices(), expected);
  // Stored again without a change: the same texts.
  page->SaveConfigToRegistry();
  // The first save must not lose the remembered name of an absent device, or the second would
  // write an empty one.
  EXPECT_EQ(StoredDevices(), expected);
}

}  // namespace
