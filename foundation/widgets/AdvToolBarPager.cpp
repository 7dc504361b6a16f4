/*
 * Paints a caption strip and the page below it from one styler record, and moves the whole window
 * when the strip is dragged. The styler's Changed signal makes the pager and its page repaint;
 * both fetch the record through StylerProps when they paint, so neither keeps a copy. A drag lives
 * in dragging_ and dragOffset_ from the left press to the left release.
 */
#include "foundation/widgets/AdvToolBarPager.h"

#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QMouseEvent>
#include <QPainter>

void TAdvToolBarOfficeStyler::SetProps(const TOfficeStylerProps& props) {
  props_ = props;
  emit Changed();
}

TAdvPage::TAdvPage(TAdvToolBarPager* pager) : QWidget(pager), pager_(pager) {}

void TAdvPage::paintEvent(QPaintEvent*) {
  const TPageAppearanceProps& a = pager_->StylerProps().PageAppearance;
  QPainter painter(this);
  PaintTwoPart(painter, rect(), a.Color, a.ColorTo, a.ColorMirror, a.ColorMirrorTo, true, a.BorderColor, 1, 0);
}

TAdvToolBarPager::TAdvToolBarPager(QWidget* parent) : QWidget(parent), page_(new TAdvPage(this)) {
  resize(400, 200);
}

void TAdvToolBarPager::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TAdvToolBarPager::SetToolBarStyler(TAdvToolBarOfficeStyler* styler) {
  // The old styler is cut off first, or its changes would go on repainting this pager; the pager
  // is the connection's context object, so this removes the lambda too.
  if (styler_) disconnect(styler_, nullptr, this, nullptr);
  styler_ = styler;
  if (styler) {
    connect(styler, &TAdvToolBarOfficeStyler::Changed, this, [this] {
      update();
      page_->update();
    });
  }
  update();
  page_->update();
}

const TOfficeStylerProps& TAdvToolBarPager::StylerProps() const {
  static const TOfficeStylerProps defaults;
  // styler_ is a QPointer and turns null when the styler is destroyed, so painting then falls back
  // to the defaults.
  return styler_ ? styler_->Props() : defaults;
}

void TAdvToolBarPager::resizeEvent(QResizeEvent*) {
  page_->setGeometry(0, kCaptionHeight, width(), std::max(0, height() - kCaptionHeight));
}

void TAdvToolBarPager::paintEvent(QPaintEvent*) {
  const TOfficeStylerProps& s = StylerProps();
  const TPagerCaptionProps& c = s.PagerCaption;
  QPainter painter(this);
  PaintTwoPart(painter, CaptionRect(), c.Color, c.ColorTo, c.ColorMirror, c.ColorMirrorTo, true, c.BorderColor, 1, 0);
  painter.setFont(ToQFont(c.Font));
  painter.setPen(ColorToQColor(c.TextColor));
  painter.drawText(CaptionRect().adjusted(4, 0, -4, 0), Qt::AlignCenter, caption_);
}

void TAdvToolBarPager::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && CaptionRect().contains(event->position().toPoint())) {
    dragging_ = true;
    // Kept for the whole drag: a press at 110, 205 on a window at 100, 200 gives 10, 5, and moving
    // to 150, 215 puts the window at 140, 210.
    dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void TAdvToolBarPager::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void TAdvToolBarPager::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}
