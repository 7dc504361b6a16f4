// show-windows [--png DIR]: the message box in its kinds, the question window, the wait
// window, a row of graphic buttons, the save dialog, the import progress box and the
// notification pop-up, with the English texts and the built-in skin; the settings window
// of the first SANE device when one opens (SANE_CONFIG_DIR=tests/fixtures/sane gives the
// test backend), each of its pages saved on its own with --png; then the main window as
// the program builds it (over a data folder of its own, scanners left out) with each of
// its pages: the scan page empty, with pages, with a page that could not be converted (and
// its message), with drop-downs open, on a full HD screen, the configuration page, and the
// indexing page holding a document.
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "app/AppHeaders.h"
#include "app/ClientSaveDialog.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "app/QPFormMain.h"
#include "app/QPFormScan.h"
#include "app/FormProgress.h"
#include "app/NotifyPopup.h"
#include "foundation/DelphiFormat.h"
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/ClientFormMessage.h"
#include "foundation/widgets/ClientFormProgressBar.h"
#include "foundation/widgets/FormShowMessage.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "foundation/Headers.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"
#include "platform/sane/SaneContext.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/widgets/SaneOptionsWindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// The English help page beside the program.
QString HelpPageFile() { return TQPFormMain::HelpFileName(QStringLiteral("EN")); }

std::unique_ptr<QWidget> ButtonRow(const TModuleSkin& skin) {
  auto row = std::make_unique<QWidget>();
  row->setWindowTitle(QStringLiteral("Graphic buttons"));
  row->resize(520, 80);
  QPalette palette = row->palette();
  palette.setColor(QPalette::Window, QColor(0xFB, 0xFB, 0xF2));
  row->setPalette(palette);
  row->setAutoFillBackground(true);
  const QPixmap icon(GetImagesDirectory() + QStringLiteral("MsgInformation.png"));
  const char* titles[] = {"Scan", "Validate", "Settings", "Delete"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new TSTNBCButtonV2(row.get());
    b->setGeometry(10 + i * 126, 10, 118, 60);
    ApplyToSTNBCButton(skin, *b);
    b->SetPNGObject(icon.toImage().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    b->ImageMarge = 6;
    b->ImageTextMarge = 6;
    b->SetTitleCaption(QString::fromLatin1(titles[i]));
    b->SetDescriptionCaption(i == 1 ? QStringLiteral("Send the pages") : QString());
    b->SetChecked(i == 2);
    b->SetDesactivated(i == 3);
  }
  return row;
}
void PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// The main window's pictures, drawn in turn: (name, picture).
std::vector<std::pair<QString, QPixmap>> MainWindowPictures(const QString& work) {
  std::vector<std::pair<QString, QPixmap>> pictures;
  // Scanners are left out: the pictures show the windows, not this machine's devices.
  TwainDsm::UseSaneSources(false);
  WiaDeviceManager::UseSaneDevices(false);
  SetEndMessageLoopHook([] {});
  ProgramStart({});
  TGlobalObjects globals;
  ProgramServices();
  {
    TQPFormMain window;
    window.show();
    QCoreApplication::processEvents();
    auto take = [&](const QString& name) {
      QCoreApplication::processEvents();
      pictures.emplace_back(name, window.grab());
    };
    TQPFormScan& scan = *window.QPFormScan;
    take(QStringLiteral("main-scan"));
    // A few pages in the strip: a ruled page, a grey one, a photo-like gradient.
    QStringList files;
    for (int i = 0; i < 3; ++i) {
      QImage page(850, 1100, QImage::Format_RGB32);
      page.fill(i == 1 ? QColor(0xD8, 0xD8, 0xD8) : QColor(Qt::white));
      for (int y = 120; y < 1000; y += 36)
        for (int x = 100; x < (i == 2 ? 420 : 740); ++x) page.setPixel(x, y, qRgb(40, 40, 40));
      const QString file = work + QStringLiteral("/page%1.png").arg(i);
      page.save(file);
      files << file;
    }
    TThumbsViewer& strip = *GlobalObjects()->MainThumbsViewer;
    scan.DoAddImages(QStringLiteral("\"%1\",\"%2\",\"%3\"").arg(files[0], files[1], files[2]));
    PumpUntil([&] { return !ImportInProgress && !strip.HasPendingThumbs(); });
    take(QStringLiteral("main-scan-pages"));
    {
      // A page the workers cannot convert (a folder in the way of its TIFF name): its tile
      // and the message that tells why; then it is deleted, as the operator would.
      TDialogHook told;
      SetDialogHook(&told);
      const QString blocked =
          strip.ScanFolder + QString::asprintf("Scan_%.4d.tif", GlobalObjects()->ScanEngine->PageCounter);
      QDir().mkpath(blocked);
      scan.DoAddImages(QStringLiteral("\"%1\"").arg(files[0]));
      PumpUntil([&] { return !ImportInProgress; });
      take(QStringLiteral("main-scan-failed-page"));
      SetDialogHook(nullptr);
      if (!told.Shown.isEmpty()) {
        auto message = BuildClientFormMessage(AppNls(), AppSkin(), told.Shown.first().Text, mtError,
                                              ButtonSet({mbOK}), 1, false, QString(), QString());
        message->show();
        QCoreApplication::processEvents();
        pictures.emplace_back(QStringLiteral("message-failed-page"), message->grab());
      }
      strip.DeleteImage(strip.GetCount() - 1);
      QDir().rmdir(blocked);
    }
    // The drop-downs with the longest captions, and the one nearest the page's right edge.
    const struct { int picker; const char* name; } dropDowns[] = {
        {8, "main-scan-dropdown-pages"}, {9, "main-scan-dropdown-format"}, {10, "main-scan-dropdown-separation"}};
    for (const auto& d : dropDowns) {
      scan.ImageParamClick(d.picker);
      take(QLatin1String(d.name));
      scan.HidePanelDeroulant();
    }
    scan.ImageProfileClick();
    take(QStringLiteral("main-scan-dropdown-profiles"));
    scan.HidePanelDeroulant();
    window.resize(1920, 1080);
    take(QStringLiteral("main-scan-fullhd"));
    scan.ImageParamClick(10);
    take(QStringLiteral("main-scan-fullhd-dropdown-separation"));
    scan.HidePanelDeroulant();
    window.resize(window.minimumSize());
    window.ShowConfigPage();
    take(QStringLiteral("main-config"));
    window.ShowScanPage(false, false);
    // The indexing page as host mode shows it after a validation.
    StartMode = smHostCall;
    SetProgramArguments({work + QStringLiteral("/result.txt"), QStringLiteral("Pdf")});
    // The questions answered: keep the pages ticked by the blank test, then at the close
    // leave the pages.
    TDialogHook answers;
    answers.AskAnswers = {7, 6};
    SetDialogHook(&answers);
    scan.DoValidate();
    take(QStringLiteral("main-indexing"));
    window.FormClose();
    SetDialogHook(nullptr);
  }
  ProgramEnd(false);
  StartMode = smStandAlone;
  return pictures;
}
}  // namespace

int main(int argc, char** argv) {
  // The main window keeps its data, registry and logs in a folder of this run only.
  QTemporaryDir work;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const QString folder = work.path() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(folder);
    qputenv(name, folder.toLocal8Bit());
  }
  QApplication app(argc, argv);
  QString pngFolder;
  const QStringList args = app.arguments();
  const int png = int(args.indexOf(QStringLiteral("--png")));
  if (png >= 0 && png + 1 < args.size()) pngFolder = args[png + 1];

  THVKNls nls;
  nls.LoadFromFile(GetNLSFileName(QStringLiteral("EN")));
  TModuleSkin skin;
  skin.LoadFromXML(GetDefaultSkinFileName());

  // Before the windows: the settings window must go first.
  std::unique_ptr<SaneDevice> scanner;
  try {
    auto context = SaneContext::Acquire();
    if (!context->Devices().empty()) scanner = SaneDevice::Open(context->Devices().front().Name);
  } catch (...) {
  }
  std::vector<std::pair<QString, std::unique_ptr<QWidget>>> windows;
  windows.emplace_back(QStringLiteral("message-warning"),
                       BuildClientFormMessage(&nls, &skin,
                                              QStringLiteral("The scanner did not answer. Check that it is switched "
                                                             "on and connected, then try again."),
                                              mtWarning, ButtonSet({mbOK}), 1, false, QString(), QString()));
  windows.emplace_back(QStringLiteral("message-confirmation"),
                       BuildClientFormMessage(&nls, &skin, QStringLiteral("Delete the 12 pages of this batch?"),
                                              mtConfirmation, ButtonSet({mbYes, mbNo, mbCancel}), 1, false, QString(),
                                              QString()));
  windows.emplace_back(QStringLiteral("message-error-wide"),
                       BuildClientFormMessage(&nls, &skin,
                                              QStringLiteral("The document could not be sent.\r\nIt waits in the "
                                                             "error folder and will be sent again at the next start."),
                                              mtError, ButtonSet({mbRetry, mbAbort}), 2, true, QString(), QString()));
  // The help page that no program could show: a long path in the text.
  windows.emplace_back(QStringLiteral("message-help"),
                       BuildClientFormMessage(&nls, &skin,
                                              Format(WriteLanguage(&nls, 9008),
                                                     {QDir::toNativeSeparators(HelpPageFile())}),
                                              mtWarning, ButtonSet({mbOK}), 1, false, QString(), QString()));
  windows.emplace_back(QStringLiteral("message-custom"),
                       BuildClientFormMessage(&nls, &skin, QStringLiteral("Keep the pages you scanned?"), mtCustom,
                                              ButtonSet({mbYes, mbNo}), 0, false, QStringLiteral("Closing"),
                                              QStringLiteral("Keep,Drop,")));

  auto ask = std::make_unique<TFormShowMessage>();
  ask->Skin = &skin;
  ask->ToolBarPager->SetCaption(QStringLiteral("Quillpage"));
  ask->lblTitle->setText(WriteLanguage(&nls, 100003));
  ask->lblMessage->setText(QStringLiteral("A document of this name exists in the folder. Replace it?"));
  ask->Image1->show();
  const char* captions[] = {"Yes", "No", "Cancel"};
  TSTNBCButtonV2* buttons[] = {ask->Bt1, ask->Bt2, ask->Bt3};
  for (int i = 0; i < 3; ++i) {
    buttons[i]->SetTitleCaption(QString::fromLatin1(captions[i]));
    buttons[i]->SingleTitleText = true;
  }
  ask->ApplySkin(ask.get());
  windows.emplace_back(QStringLiteral("question"), std::move(ask));

  auto wait = std::make_unique<TClientFormProgressBar>();
  wait->SetLanguage(&nls, &skin);
  wait->LbAction->setText(QStringLiteral("Page 3 of 12"));
  for (int i = 0; i < 7; ++i) wait->GaugeLoading->Tick();  // a few blocks in the picture
  windows.emplace_back(QStringLiteral("wait"), std::move(wait));
  windows.emplace_back(QStringLiteral("buttons"), ButtonRow(skin));

  auto save = std::make_unique<TfrmSaveDialog>();
  save->SetFilter(QStringLiteral("PDF document|*.pdf|JPEG picture|*.jpg;*.jpeg"));
  save->SetLanguage(&nls);
  save->SetSkin(&skin);
  save->SetSaveFormat();
  windows.emplace_back(QStringLiteral("save-dialog"), std::move(save));

  auto progress = std::make_unique<TFormProgress>();
  progress->Image1->SetPicture(QPixmap(GetImagesDirectory() + QStringLiteral("Scan_hourglass.png")));
  progress->lbMessage->setText(QStringLiteral("Adding the files to the batch: 4 of 10"));
  progress->GaugeLoading->setRange(0, 10);
  progress->GaugeLoading->setValue(4);
  windows.emplace_back(QStringLiteral("progress"), std::move(progress));

  // The pop-up places itself at the bottom right of the screen when shown.
  auto popup = std::make_unique<TfrmNotifyPopup>();
  ApplyToOfficeStyler(skin, *popup->Styler);
  ApplyToLabel(skin, *popup->lbHtml);
  popup->PagerMsg->SetCaption(QStringLiteral("Quillpage"));
  popup->lbHtml->setText(QStringLiteral("3 documents were sent to the document server."));
  windows.emplace_back(QStringLiteral("notification"), std::move(popup));

  SaneOptionsWindow* settings = nullptr;
  if (scanner) {
    // As the program shows it: the values a scan sets from the profile held.
    auto window = std::make_unique<SaneOptionsWindow>(
        *scanner, QString::fromUtf8(scanner->Name()), [&nls](int number) { return WriteLanguage(&nls, number); },
        nullptr, SaneDevice::ScanSetOptions());
    settings = window.get();
    windows.emplace_back(QStringLiteral("scanner-settings"), std::move(window));
  }

  // Side by side in rows, so that none hides another on a 1280-pixel-wide screen.
  int x = 0, y = 0, rowHeight = 0;
  for (auto& [name, window] : windows) {
    if (x > 0 && x + window->width() > 1280) {
      x = 0;
      y += rowHeight + 10;
      rowHeight = 0;
    }
    window->move(x, y);
    window->show();
    if (qobject_cast<TfrmNotifyPopup*>(window.get())) continue;  // it stands apart
    x += window->width() + 10;
    rowHeight = std::max(rowHeight, window->height());
  }
  if (pngFolder.isEmpty()) return app.exec();

  QDir().mkpath(pngFolder);
  app.processEvents();
  std::vector<std::pair<QString, QPixmap>> pictures;
  for (auto& [name, window] : windows) pictures.emplace_back(name, window->grab());
  for (const auto& [name, picture] : pictures) {
    const QString file = QDir(pngFolder).filePath(name + QStringLiteral(".png"));
    if (!picture.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    std::printf("%s\n", qPrintable(file));
  }
  // Every page of the settings window, its advanced options unfolded.
  for (int page = 1; settings && page < settings->Pages->count(); ++page) {
    settings->Pages->setCurrentIndex(page);
    if (QToolButton* fold = settings->AdvancedButton(page)) fold->setChecked(true);
    app.processEvents();
    const QString file = QDir(pngFolder).filePath(QStringLiteral("scanner-settings-%1.png").arg(page));
    if (!settings->grab().save(file)) return 1;
    std::printf("%s\n", qPrintable(file));
  }
  // Then the main window with each page, the shared windows gone.
  windows.clear();
  for (const auto& [name, picture] : MainWindowPictures(work.path())) {
    const QString file = QDir(pngFolder).filePath(name + QStringLiteral(".png"));
    if (!picture.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}
