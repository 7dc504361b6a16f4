/*
 * Lays out a small tool window once in its constructor; each show event then moves it to the
 * corner of the work area and restarts its fade. The frame is painted by the window itself, in the
 * border colour of the styler it shares with the pager.
 */
#include "app/NotifyPopup.h"

#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Exception.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

namespace {
// Width of the strip left free around the pager; without it the pager would cover the painted
// frame.
constexpr int kPopupFrame = 1;
}

TfrmNotifyPopup::TfrmNotifyPopup(QWidget* parent) : QWidget(parent) {
  CreateParams();
  setFixedSize(kWidth, kHeight);
  PagerMsg = new TAdvToolBarPager(this);
  PagerMsg->setGeometry(kPopupFrame, kPopupFrame, kWidth - 2 * kPopupFrame, kHeight - 2 * kPopupFrame);
  PageMsg = PagerMsg->Page();
  Styler = new TAdvToolBarOfficeStyler(this);
  PagerMsg->SetToolBarStyler(Styler);

  ImgLogoPro = new TImageControl(PagerMsg);
  ImgLogoPro->setGeometry(2, (TAdvToolBarPager::kCaptionHeight - 24) / 2, 24, 24);
  ImgLogoPro->SetStretch(true);
  ImgLogoPro->SetPicture(QPixmap(GetImagesDirectory() + QStringLiteral("ProgramLogo.png")));

  lbHtml = new QLabel(PageMsg);
  lbHtml->setGeometry(16, 14, 256, 30);
  lbHtml->setWordWrap(true);
  lbHtml->setTextFormat(Qt::AutoText);
  AdvProgressBar1 = new TAdvProgressBar(PageMsg);
  AdvProgressBar1->setGeometry(16, 54, 256, 16);
  AdvProgressBar1->hide();

  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(100);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
}

// Called before the window is shown, because setWindowFlags hides a visible widget.
void TfrmNotifyPopup::CreateParams() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

void TfrmNotifyPopup::FormShow() {
  try {
    const QScreen* shown = screen();
    if (!shown) shown = QGuiApplication::primaryScreen();
    if (shown) {
      const QRect area = shown->availableGeometry();
      // QRect::right() is left + width - 1, hence the + 1: a 1920 wide area at 0 gives x = 1920 -
      // 295 = 1625.
      move(area.right() + 1 - width(), area.bottom() + 1 - height());
    }
    // start() does nothing on a running animation, so a second show during the fade needs the stop
    // to begin again at 0.
    fade_->stop();
    fade_->start();
    // Handlers of pending events run here, before the show call returns.
    QCoreApplication::processEvents();
  } catch (...) {
    // A pop-up that cannot be placed or faded still shows its text.
  }
}

void TfrmNotifyPopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TfrmNotifyPopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(ColorToQColor(Styler->Props().BorderColor));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel offset centres the one-pixel pen on the outermost pixels.
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
