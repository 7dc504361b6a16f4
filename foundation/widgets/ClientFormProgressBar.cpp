/*
 * Shows a frameless window that stays on top, with a status text, an animated bar and an action
 * text. The constructor creates the controls, lays them out and centres the window with a waiting
 * text in place. SetLanguage comes afterwards: it replaces that text, clears the action text and
 * applies the skin. The bar shows activity, not an amount done, as no position is set here.
 */
#include "foundation/widgets/ClientFormProgressBar.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinApply.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kWidth = 502;
constexpr int kHeight = 145;
constexpr int kBarFrame = 1;

QFont arial(int points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(points);
  font.setBold(true);
  return font;
}
}  // namespace

TClientFormProgressBar::TClientFormProgressBar(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  try {
    resize(kWidth, kHeight);
    AdvToolBarPager = new TAdvToolBarPager(this);
    AdvPage = AdvToolBarPager->Page();
    StylerOffice = new TAdvToolBarOfficeStyler(this);
    AdvToolBarPager->SetToolBarStyler(StylerOffice);

    // A child of the pager, not of the page, because it lies in the caption strip; the same holds
    // for LbVersion.
    imgLogoDesigner = new TLaboImageplus(AdvToolBarPager);
    imgLogoDesigner->SetPicture(QPixmap(GetImagesDirectory() + QStringLiteral("ProgramLogo.png")));
    LbVersion = new QLabel(AdvToolBarPager);
    LbVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = LbVersion->font();
    bold.setBold(true);
    LbVersion->setFont(bold);
    LbVersion->setText(HVKGetVersionInfo(QCoreApplication::applicationFilePath(), 2));

    LbObject = new QLabel(AdvPage);
    LbObject->setAlignment(Qt::AlignCenter);
    LbObject->setFont(arial(12));
    LbObject->setText(QStringLiteral("Please wait..."));
    GaugeLoading = new TAdvProgressBar(AdvPage);
    GaugeLoading->Stacked = true;
    GaugeLoading->Steps = 20;
    // The timer ticks only while events are processed, so work on this thread must let the event
    // loop run or the bar stands still.
    GaugeLoading->SetAnimated(true);
    LbAction = new QLabel(AdvPage);
    LbAction->setAlignment(Qt::AlignCenter);
    LbAction->setFont(arial(10));
    // Needs all the controls above to exist; called directly because the resize event waits until
    // the window is shown.
    LayoutControls();
    CentreOnMainForm(*this);
  } catch (...) {
    throw Exception(QStringLiteral("[TClientFormProgressBar.FormCreate]..") + CurrentExceptionMessage());
  }
}

void TClientFormProgressBar::LayoutControls() {
  // For 502 by 145 this gives a width of 500 and a page height of 117, so the bar starts at 31 and
  // LbAction at 87.
  const int w = width() - 2 * kBarFrame;
  const int pageHeight = height() - 2 * kBarFrame - TAdvToolBarPager::kCaptionHeight;
  AdvToolBarPager->setGeometry(kBarFrame, kBarFrame, w, height() - 2 * kBarFrame);
  AdvPage->setGeometry(0, TAdvToolBarPager::kCaptionHeight, w, pageHeight);
  imgLogoDesigner->setGeometry(2, (TAdvToolBarPager::kCaptionHeight - 23) / 2, 29, 23);
  LbVersion->setGeometry(w - 156, 0, 150, TAdvToolBarPager::kCaptionHeight);
  LbObject->setGeometry(0, 6, w, 28);
  GaugeLoading->setGeometry((w - 437) / 2, 40, 437, 29);
  LbAction->setGeometry(0, pageHeight - 30, w, 24);
}

void TClientFormProgressBar::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutControls();
}

void TClientFormProgressBar::SetLanguage(const THVKNls* nls, const TModuleSkin* skin) {
  AdvToolBarPager->SetCaption(HVKGetVersionInfo(QCoreApplication::applicationFilePath(), 7));
  LbObject->setText(WriteLanguage(nls, 100101));
  LbAction->setText(QString());
  // Without a skin the texts are still set and the colours stay as they are.
  if (!skin) return;
  ApplyToOfficeStyler(*skin, *StylerOffice);
  ApplyToLabel(*skin, *LbObject);
  ApplyToLabel(*skin, *LbAction);
  ApplyToLabel(*skin, *LbVersion);
}

void TClientFormProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(ColorToQColor(StylerOffice->Props().BorderColor));
  painter.setBrush(Qt::NoBrush);
  // The half pixel puts the one-pixel pen on pixel centres, inside the kBarFrame margin that the
  // pager leaves free.
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
