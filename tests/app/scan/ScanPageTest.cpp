// The scan workspace page: ApplyProfileSettings as a table, the Format rule, basket value
// lists, more than ten basket profiles, a basket without profiles, the drop-down panel's
// geometry, host mode's single format, documents and the count label.
#include "acquisition/ASyncThread.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "foundation/ModuleSkin.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/app/PageTestSupport.h"

#include <QCheckBox>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

// A profile with every section's default (and optional value lists).
std::unique_ptr<TXMLConfigNum> Profile(const QString& name, const QString& scanner,
                                       const QMap<QString, QString>& defaults = {},
                                       const QMap<QString, QString>& lists = {}) {
  // The loop below walks this table alone, so a default or list passed under a name that is not a
  // key here is dropped silently.
  const QMap<QString, QString> base = {{"Color", "Color"},        {"Resolution", "Document"},
                                       {"Cleanning", "None"},     {"RectoVerso", "RectoOnly"},
                                       {"Ultrason", "None"},      {"Source", "Feeder"},
                                       {"Deleting", "None"},      {"Pages", "MultiPage"},
                                       {"Format", "Pdf"},         {"Splitter", "None"}};
  QString xml = "<ConfigServer><ConfigNum><Information><Name>" + name + "</Name><Label></Label><Scanner>" +
                scanner + "</Scanner></Information>";
  for (auto it = base.begin(); it != base.end(); ++it) {
    // Color keeps its default in an element with a small v, the other sections in one with a
    // capital V. XML names are case-sensitive, so the two spellings can't be merged here on their
    // own.
    const QString element = it.key() == "Color" ? "Defaultvalue" : "DefaultValue";
    xml += "<" + it.key() + "><" + element + ">" + defaults.value(it.key(), it.value()) + "</" + element + ">";
    if (lists.contains(it.key())) xml += "<ValueList>" + lists[it.key()] + "</ValueList>";
    xml += "</" + it.key() + ">";
  }
  xml += "</ConfigNum></ConfigServer>";
  auto profile = std::make_unique<TXMLConfigNum>();
  profile->LoadFromBuffer(xml.toUtf8());
  return profile;
}

// Builds the page over a real engine and strip. The context holds plain pointers to members of
// this fixture, so they have to outlive both pages. A test first changes StartMode, profiles or
// arguments, then calls MakePages, then PrepareScanPage, which fills the menus and the current
// values.
class ScanPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Static switches, so they outlast the test: TearDown turns them on again for whatever runs
    // next in the process.
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
    TASyncThread::InstallAsDefault();
    DataFolder = folder.root + "data/";
    engine = std::make_unique<TScanEngineV5>();
    strip = std::make_unique<TThumbsViewer>();
    strip->ScanEngine = TScanEngineLink::Of(*engine);
    engine->SetThumbsViewer(strip.get());
    context.MainWindow = &main;
    context.Nls = &folder.Nls;
    context.Skin = &skin;
    context.Engine = engine.get();
    context.Strip = strip.get();
    context.ProfilNum = &profiles;
    // Both callbacks read the fixture's fields at the moment of the call, so the settings table
    // can change processors between two cases without a new page.
    context.ProcessorCount = [this] { return processors; };
    context.Arguments = [this] { return arguments; };
  }
  void TearDown() override {
    // The scan page goes first because it was built with a context that points at the config page.
    scan.reset();
    config.reset();
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
  }
  void MakePages() {
    // The config page has to exist and be entered in the context before the scan page is built
    // from it; the scan page takes its row captions and control values from there.
    config = std::make_unique<TQPFormConfig>(context);
    context.Config = config.get();
    scan = std::make_unique<TQPFormScan>(context);
  }
  void FiveLocalProfiles() {
    for (int n = 1; n <= 5; ++n)
      profiles.ConfigNumList.Add(Profile(QString("P%1").arg(n), QString("Scanner%1").arg(n)));
  }

  PageTest::ProgramFolder folder;
  PageTest::MainWindowStandIn main;
  TModuleSkin skin;
  TXMLProfilNum profiles;
  std::unique_ptr<TScanEngineV5> engine;
  std::unique_ptr<TThumbsViewer> strip;
  TQPPageContext context;
  int processors = 4;
  QStringList arguments;
  std::unique_ptr<TQPFormConfig> config;
  std::unique_ptr<TQPFormScan> scan;
};

TEST_F(ScanPageTest, CreationFolderTextsAndMenus) {
  FiveLocalProfiles();
  MakePages();
  EXPECT_EQ(scan->PageLimit, 500);
  EXPECT_EQ(strip->PageLimit, 500);
  EXPECT_EQ(scan->ScanFolder, DataFolder + "Temp/ie/");
  EXPECT_TRUE(QDir(scan->ScanFolder).exists());
  EXPECT_EQ(strip->ScanFolder, scan->ScanFolder);
  EXPECT_EQ(scan->Pictures.size(), 85);
  EXPECT_EQ(scan->ImageList.size(), 62);
  EXPECT_EQ(scan->Label[0]->text(), "T600");
  EXPECT_EQ(scan->Label[1]->text(), "T61");
  EXPECT_EQ(scan->lblValidate->text(), "T20");
  EXPECT_EQ(scan->btStartScan->parentWidget(), static_cast<QWidget*>(scan->ThumbsStrip));
  // A second page takes the next free scan folder.
  TQPFormScan second(context);
  EXPECT_EQ(second.ScanFolder, DataFolder + "Temp/ie_0002/");

  config->edtLabel[1]->setText("");
  scan->PrepareScanPage(true, false);
  ASSERT_EQ(scan->PopupConfig.size(), 5);
  EXPECT_EQ(scan->PopupConfig[0].Caption, "T303 1");
  EXPECT_EQ(scan->PopupConfig[1].Caption, "");  // the row's device text: the empty item
  EXPECT_EQ(scan->PopupConfig[3].ImageIndex, 31 + 3);
  EXPECT_EQ(scan->lblProfileName->text(), "T303 1");
  ASSERT_EQ(scan->Popup[2].size(), 4);
  EXPECT_EQ(scan->Popup[2][3].Caption, "T109");
  // A menu item's Tag is (menu index + 1) * 10 + value, so value 3 of Popup[2] has 3 * 10 + 3 =
  // 33. OnProfileConfigClick undoes this: 92 means menu 8, value 2.
  EXPECT_EQ(scan->Popup[2][3].Tag, 33);
  EXPECT_EQ(scan->Popup[9][0].ImageIndex, 27);
  EXPECT_EQ(scan->Color, 2);
  EXPECT_EQ(scan->Pages, 2);
}

struct ApplyCase {
  const char* name;
  int color, resolution, cleanning, rectoVerso, source, pages, format;
  bool highVolume, forScan;
  int processors;
  // expected
  double dpi;
  // With pages 2 the split mode is 2. With pages 1 it is 1, except for a simplex scan, which gets
  // 0. More than one worker needs high volume, a scan and enough processors: 4 give 3, 2 give 1,
  // and 8 without a scan still give 1.
  int splitMode, workers, cleanLevel;
  bool flags, feeder, duplex;
};

TEST_F(ScanPageTest, ApplyProfileSettingsTable) {
  FiveLocalProfiles();
  MakePages();
  scan->PrepareScanPage(true, false);
  const ApplyCase cases[] = {
      {"monosheet simplex for scan", 0, 0, 0, 0, 0, 1, 0, false, true, 4, 100, 0, 1, 0, true, true, false},
      {"monosheet simplex imported", 0, 0, 0, 0, 0, 1, 0, false, false, 4, 100, 1, 1, 0, true, true, false},
      {"monosheet duplex", 1, 1, 2, 1, 1, 1, 1, false, true, 4, 200, 1, 1, 10, true, false, true},
      {"photo jpeg", 2, 2, 3, 0, 0, 2, 2, false, true, 4, 300, 2, 1, 15, false, true, false},
      {"high volume four processors", 2, 1, 0, 0, 0, 2, 0, true, true, 4, 200, 2, 3, 0, true, true, false},
      {"high volume two processors", 2, 1, 0, 0, 0, 2, 0, true, true, 2, 200, 2, 1, 0, true, true, false},
      {"high volume not for scan", 2, 1, 0, 0, 0, 2, 0, true, false, 8, 200, 2, 1, 0, true, true, false},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one page, so each writes the whole set of inputs again; a field left out
    // would keep the value of the case before.
    scan->Color = c.color;
    scan->Resolution = c.resolution;
    scan->Cleanning = c.cleanning;
    scan->RectoVerso = c.rectoVerso;
    scan->Source = c.source;
    scan->Pages = c.pages;
    scan->Format = c.format;
    config->cbHighVolume[0]->setChecked(c.highVolume);
    config->cbCrop[0]->setChecked(true);
    config->cmbJpegQuality->setCurrentIndex(1);
    config->AdvTrackBar1->setValue(4);
    config->AdvTrackBar2->setValue(35);
    processors = c.processors;
    scan->ApplyProfileSettings(c.forScan);
    EXPECT_EQ(engine->XDpi, c.dpi);
    EXPECT_EQ(engine->YDpi, c.dpi);
    EXPECT_EQ(engine->ColorMode, c.color);
    EXPECT_EQ(engine->Feeder, c.feeder);
    EXPECT_EQ(engine->Duplex, c.duplex);
    EXPECT_EQ(strip->SplitMode, c.splitMode);
    EXPECT_EQ(strip->WorkerCount(), c.workers);
    EXPECT_EQ(strip->CleanLevel, c.cleanLevel);
    EXPECT_EQ(strip->CleanEnabled, c.cleanLevel != 0);
    EXPECT_EQ(strip->ShowFlagIcons, c.flags);
    EXPECT_TRUE(strip->CropEnabled);
    EXPECT_EQ(strip->CropTolerance, 2);
    EXPECT_EQ(strip->JpegQuality, 70);
    // AdvTrackBar1 counts down from 100: its 4 gives 100 - 4 = 96. AdvTrackBar2 holds tenths: its
    // 35 gives 3.5.
    EXPECT_EQ(strip->Brightness, 96);
    EXPECT_DOUBLE_EQ(strip->PixelLimit, 3.5);
  }
}

// A Jpeg file holds one image, so choosing it forces Pages to 0, disables ImageParam[7] and hides
// the flag icons. Pdf enables the control and shows the icons again. Both the choice and the value
// it forces are written into the current profile, entry 0.
TEST_F(ScanPageTest, FormatRuleAndParameterWrittenToProfile) {
  FiveLocalProfiles();
  MakePages();
  scan->PrepareScanPage(true, false);
  scan->OnProfileConfigClick(92, TMenuItemKind::Parameter);  // Jpeg
  EXPECT_EQ(scan->Format, 2);
  EXPECT_EQ(scan->Pages, 0);
  EXPECT_FALSE(scan->ImageParam[7]->isEnabled());
  EXPECT_FALSE(strip->ShowFlagIcons);
  EXPECT_EQ(profiles.ConfigNumList.GetItem(0).Format.GetDefaultValue(), "Jpeg");
  EXPECT_EQ(profiles.ConfigNumList.GetItem(0).Pages.GetDefaultValue(), "MonoFace");
  scan->OnProfileConfigClick(90, TMenuItemKind::Parameter);  // Pdf
  EXPECT_TRUE(scan->ImageParam[7]->isEnabled());
  EXPECT_TRUE(strip->ShowFlagIcons);
  // Choosing row 3's profile takes its defaults back.
  scan->OnProfileConfigClick(2, TMenuItemKind::Profile);
  EXPECT_EQ(scan->CurrentProfile, 2);
  EXPECT_EQ(scan->lblProfileName->text(), "T303 3");
  EXPECT_EQ(scan->Pages, 2);
  scan->OnProfileConfigClick(110, TMenuItemKind::Parameter);  // past the table: nothing
  EXPECT_EQ(scan->Color, 2);
}

TEST_F(ScanPageTest, BasketValueListsAndMoreThanTenProfiles) {
  StartMode = smBasket;
  profiles.ConfigNumList.Add(Profile("first", "Scanner2", {{"Color", "Color"}}, {{"Color", "Gray"}}));
  // Entry 10 alone gets Gray, so that choosing it shows in Color. Read as a parameter, its Tag 10
  // would mean menu 0, value 0, and leave Color at 0 instead of 1.
  for (int i = 1; i < 12; ++i)
    profiles.ConfigNumList.Add(Profile(QString("p%1").arg(i), "Scanner1",
                                       {{"Color", i == 10 ? "Gray" : "Color"}, {"Format", "Tiff"}}));
  MakePages();
  scan->PrepareScanPage(true, false);
  ASSERT_EQ(scan->PopupConfig.size(), 12);
  EXPECT_EQ(scan->lblProfileName->text(), "first");
  EXPECT_EQ(scan->Label[0]->text(), "T60");
  // The list names Gray alone, yet the menu has two entries, Tag 11 for Gray and 12 for Color: the
  // profile's default stays on offer even when its list leaves it out.
  ASSERT_EQ(scan->Popup[0].size(), 2);
  EXPECT_EQ(scan->Popup[0][0].Tag, 11);
  EXPECT_EQ(scan->Popup[0][1].Tag, 12);
  EXPECT_EQ(scan->Color, 2);

  // The eleventh profile (Tag 10) is a profile, not the first Color value.
  scan->ImageProfileClick();
  // isHidden looks at the widget's own flag. isVisible would be false here whatever the panel
  // does, since the test never shows the page around it.
  ASSERT_TRUE(!scan->PanelDeroulant->isHidden());
  auto* eleventh = scan->PanelDeroulant->findChild<TImageControl*>("DropImage10");
  ASSERT_NE(eleventh, nullptr);
  emit eleventh->Click();
  EXPECT_EQ(scan->CurrentProfile, 10);
  EXPECT_EQ(scan->Color, 1);  // its own default, Gray
  EXPECT_EQ(scan->Format, 1);
  EXPECT_FALSE(!scan->PanelDeroulant->isHidden());
  scan->ApplyProfileSettings(true);
  EXPECT_EQ(strip->JpegQuality, 85);
  EXPECT_EQ(strip->Brightness, 90);
}

// The calls mainly show that they return without raising while there is no profile to read. The
// chosen index is still stored, so CurrentProfile ends at 3 with an empty menu.
TEST_F(ScanPageTest, BasketWithoutProfilesFailsSoftly) {
  StartMode = smBasket;
  context.ProfilNum = nullptr;
  MakePages();
  scan->PrepareScanPage(true, false);
  EXPECT_TRUE(scan->PopupConfig.isEmpty());
  scan->OnProfileConfigClick(3, TMenuItemKind::Profile);
  scan->ApplyProfileSettings(true);
  scan->PrepareScanPage(false, true);
  EXPECT_EQ(scan->CurrentProfile, 3);
  // A profile naming a row that does not exist fails the same way.
  context.ProfilNum = &profiles;
  profiles.ConfigNumList.Add(Profile("bad", "Scanner7"));
  TQPFormScan page(context);
  page.PrepareScanPage(true, false);
  page.ApplyProfileSettings(true);
  EXPECT_EQ(page.PopupConfig.size(), 1);
}

TEST_F(ScanPageTest, DropDownPanelGeometry) {
  FiveLocalProfiles();
  MakePages();
  scan->PrepareScanPage(true, false);
  scan->ImageParamClick(1);
  ASSERT_TRUE(!scan->PanelDeroulant->isHidden());
  EXPECT_EQ(scan->PanelMenu(), &scan->Popup[0]);
  // Height is 60 per entry plus 42: three colour entries give 3 * 60 + 42 = 222, the four formats
  // below 282.
  EXPECT_EQ(scan->PanelDeroulant->height(), 222);
  EXPECT_EQ(scan->PanelDeroulant->width(), 199);
  EXPECT_EQ(scan->PanelDeroulant->x(), scan->PanelOptions->x() + scan->ImageParam[0]->x() - 21);
  // The panel opens upwards: its lower edge, y + 222, lies 10 pixels below the top of
  // PanelOptions.
  EXPECT_EQ(scan->PanelDeroulant->y(), scan->PanelOptions->y() - 222 + 10);
  auto* picture = scan->PanelDeroulant->findChild<QWidget*>("DropImage2");
  auto* label = scan->PanelDeroulant->findChild<QLabel*>("DropLabel2");
  ASSERT_TRUE(picture && label);
  EXPECT_EQ(picture->pos(), QPoint(21, 147));
  EXPECT_EQ(label->pos(), QPoint(75, 166));
  EXPECT_EQ(label->text(), "T102");
  // A second click on the same parameter closes the panel; a click on another one afterwards opens
  // it with that menu's own width and height.
  scan->ImageParamClick(1);
  EXPECT_FALSE(!scan->PanelDeroulant->isHidden());
  scan->ImageParamClick(9);
  EXPECT_EQ(scan->PanelDeroulant->width(), 154);
  EXPECT_EQ(scan->PanelDeroulant->height(), 60 * 4 + 42);
  // A click on a label chooses its item.
  auto* png = scan->PanelDeroulant->findChild<QLabel*>("DropLabel3");
  ASSERT_NE(png, nullptr);
  // The label acts on the release alone, so no press is sent first. sendEvent delivers at once,
  // and the result can be checked on the next line.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(png, &release);
  EXPECT_EQ(scan->Format, 3);
  EXPECT_FALSE(!scan->PanelDeroulant->isHidden());
}

TEST_F(ScanPageTest, HostModeWithFormatOffersOneFormat) {
  StartMode = smHostCall;
  arguments = {"/tmp/result.txt", "Tiff"};
  profiles.ConfigNumList.Add(Profile("one", "Scanner1", {{"Format", "Tiff"}}));
  MakePages();
  EXPECT_EQ(scan->BtnReturnToOriginalApp->parentWidget(), static_cast<QWidget*>(scan->ThumbsStrip));
  scan->PrepareScanPage(true, false);
  ASSERT_EQ(scan->Popup[8].size(), 1);
  // The single entry keeps the Tag of its place in the full list, 91 for value 1, not 90 for its
  // position 0, so a click on it still means Tiff.
  EXPECT_EQ(scan->Popup[8][0].Tag, 91);
  EXPECT_EQ(scan->Popup[8][0].Caption, "T124");
  EXPECT_EQ(scan->Popup[8][0].ImageIndex, 24);
}

TEST_F(ScanPageTest, DocumentsAndCounts) {
  FiveLocalProfiles();
  MakePages();
  QImage page(40, 50, QImage::Format_RGB32);
  page.fill(Qt::white);
  const QString file = folder.root + "page.png";
  ASSERT_TRUE(page.save(file));
  strip->SplitMode = 2;  // multipage: no page starts a document by itself
  for (int i = 0; i < 3; ++i) strip->AddImage(file, 300, false, true);
  scan->Format = 0;
  scan->UpdatePagesCount();
  EXPECT_EQ(scan->lblPagesCount->text(), "T1567 1\nT1570 3");
  for (int i = 0; i < 3; ++i) strip->AddImage(file, 300, false, true);
  // PageKind 1 starts a new document. With marks on thumbs 0 and 3, six pages split into 0 to 2
  // and 3 to 5, both ends included.
  strip->GetThumb(0)->PageKind = 1;
  strip->GetThumb(3)->PageKind = 1;
  scan->UpdatePagesCount();
  EXPECT_EQ(scan->GetDocumentsPartitions(0), TDocumentFirstLastPages({{0, 2}, {3, 5}}));
  EXPECT_EQ(scan->GetDocumentsPartitions(1).size(), 2);
  // Formats 2 and 3 ignore the marks and make one document per page, so index 4 is the pair 4, 4.
  // Formats 0 and 1 follow the marks.
  EXPECT_EQ(scan->GetDocumentsPartitions(3).size(), 6);
  EXPECT_EQ(scan->GetDocumentsPartitions(2)[4], (TDocumentFirstLastPage{4, 4}));
  EXPECT_EQ(scan->lblPagesCount->text(), "T1568 2\nT1570 6");
  // The partition goes by this field and not by the strip, which still holds six pages.
  scan->PageCount = 0;
  EXPECT_TRUE(scan->GetDocumentsPartitions(0).isEmpty());
}

}  // namespace
