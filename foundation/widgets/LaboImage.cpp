/*
 * Implements a picture-showing control and the picture buttons built on it. The base class paints
 * whatever SetPicture last received and turns mouse events into Click and DblClick; the derived
 * classes choose the picture from their state and pass the events on to the base. The press effect
 * really moves the widget by one pixel, so the position has to be recorded before the first move
 * and the move undone on release.
 */
#include "foundation/widgets/LaboImage.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// The fixed version text of the controls.
const QString kCompVersion = QStringLiteral("1.0");
}  // namespace

// ---- TImageControl

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {}

void TImageControl::SetPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void TImageControl::SetStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

void TImageControl::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  if (stretch_)
    painter.drawPixmap(rect(), picture_);
  else
    painter.drawPixmap(0, 0, picture_);
}

void TImageControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftDown_ = true;
  QWidget::mousePressEvent(event);
}

void TImageControl::mouseReleaseEvent(QMouseEvent* event) {
  // The control may have moved a pixel while pressed: judge by the global position.
  bool inside = rect().contains(mapFromGlobal(event->globalPosition().toPoint())) ||
                rect().contains(event->position().toPoint());
  // A click needs the left press to have arrived here first; a release after a press elsewhere
  // does not count.
  bool click = event->button() == Qt::LeftButton && leftDown_ && inside;
  if (event->button() == Qt::LeftButton) leftDown_ = false;
  QWidget::mouseReleaseEvent(event);
  if (click) emit Click();
}

void TImageControl::mouseDoubleClickEvent(QMouseEvent* event) {
  // QWidget's default handler calls mousePressEvent, so the second press of a double click also
  // sets leftDown_ and its release can emit another Click.
  QWidget::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit DblClick();
}

// ---- TPressOrigin

void TPressOrigin::Record(const QWidget& control) {
  // (-1, -1) means nothing is recorded yet; later presses keep the first position.
  if (origin_ == QPoint(-1, -1)) origin_ = control.pos();
}

void TPressOrigin::MoveDown(QWidget& control) { control.move(control.x() + 1, control.y() + 1); }

// With an origin of (10, 20) a pressed control stands at (11, 21) and goes back to (10, 20). A
// second call then finds it no longer beyond the origin and moves nothing, so unmatched releases
// do not make it creep.
bool TPressOrigin::PressUp(QWidget& control) {
  if (control.y() > origin_.y() && control.x() > origin_.x()) {
    control.move(control.x() - 1, control.y() - 1);
    return true;
  }
  return false;
}

// ---- TLaboImageAdv

TLaboImageAdv::TLaboImageAdv(QWidget* parent) : TImageControl(parent) {}

void TLaboImageAdv::SetAdvNormalPic(const QPixmap& picture) {
  normal_ = picture;
  SetPicture(normal_);
}
void TLaboImageAdv::SetAdvDisabledPic(const QPixmap& picture) { disabled_ = picture; }
void TLaboImageAdv::SetAdvDownPic(const QPixmap& picture) { down_ = picture; }
void TLaboImageAdv::SetAdvHotPic(const QPixmap& picture) { hot_ = picture; }

QString TLaboImageAdv::CompVersion() const { return kCompVersion; }
// The value is ignored because the version text is a constant.
void TLaboImageAdv::SetCompVersion(const QString&) {}

// The false result lets PressDown and PressUp fall back to the normal picture when the wanted one
// is empty.
bool TLaboImageAdv::ShowIfUsable(const QPixmap& picture) {
  if (!enabled_ || picture.isNull()) return false;
  SetPicture(picture);
  return true;
}

void TLaboImageAdv::SetEnabled(bool value) {
  // enabled_ is this class's own flag, tested by the hover code and ShowIfUsable; calling
  // QWidget's setEnabled directly does not change it.
  enabled_ = value;
  setEnabled(value);
  if (value) {
    if (!normal_.isNull()) SetPicture(normal_);
  } else {
    if (!disabled_.isNull()) SetPicture(disabled_);
    // leaveEvent stays silent once enabled_ is false, so the leave is reported here to let
    // listeners end their hover state. It is sent even if the pointer was not over the control.
    emit OnMouseLeave();
  }
}

void TLaboImageAdv::enterEvent(QEnterEvent* event) {
  if (enabled_) {
    emit OnMouseEnter();
    ShowIfUsable(hot_);
  }
  TImageControl::enterEvent(event);
}

void TLaboImageAdv::leaveEvent(QEvent* event) {
  if (enabled_) {
    emit OnMouseLeave();
    ShowIfUsable(normal_);
  }
  TImageControl::leaveEvent(event);
}

void TLaboImageAdv::PressDown() {
  TPressOrigin::MoveDown(*this);
  if (!ShowIfUsable(down_)) ShowIfUsable(normal_);
}

void TLaboImageAdv::PressUp() {
  origin_.PressUp(*this);
  if (!ShowIfUsable(hot_)) ShowIfUsable(normal_);
}

void TLaboImageAdv::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Record must come before PressDown: recording the moved position would make PressUp find
    // nothing to undo.
    origin_.Record(*this);
    PressDown();
  }
  TImageControl::mousePressEvent(event);
}

void TLaboImageAdv::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) PressUp();
  TImageControl::mouseReleaseEvent(event);
}

// ---- TLaboImageCheck

TLaboImageCheck::TLaboImageCheck(QWidget* parent) : TImageControl(parent) {
  // The toggle hangs on the base class's Click, so a press released outside the control changes
  // nothing.
  connect(this, &TImageControl::Click, this, &TLaboImageCheck::ImageClick);
}

void TLaboImageCheck::SetAdvCheckPic(const QPixmap& picture) { check_ = picture; }

void TLaboImageCheck::SetAdvUncheckPic(const QPixmap& picture) {
  uncheck_ = picture;
  SetPicture(uncheck_);
}

void TLaboImageCheck::SetChecked(bool value) {
  // An equal value changes neither state nor picture. OnChange is not sent from here, so setting
  // the state from code stays silent; ImageClick sends it.
  if (value == checked_) return;
  checked_ = value;
  SetPicture(value ? check_ : uncheck_);
}

void TLaboImageCheck::ImageClick() {
  SetChecked(!checked_);
  emit OnChange();
}

// ---- TLaboImageplus

TLaboImageplus::TLaboImageplus(QWidget* parent) : TImageControl(parent) {}

void TLaboImageplus::enterEvent(QEnterEvent* event) {
  emit OnMouseEnter();
  TImageControl::enterEvent(event);
}

void TLaboImageplus::leaveEvent(QEvent* event) {
  emit OnMouseLeave();
  TImageControl::leaveEvent(event);
}

// ---- TLaboImageMulti

TLaboImageMulti::TLaboImageMulti(QWidget* parent) : TImageControl(parent) {}

void TLaboImageMulti::SetAdvPic(int n, const QPixmap& picture) {
  // A bad number is ignored here, while SetImageIndex turns one into 0.
  if (n < 0 || n > 4) return;
  pics_[n] = picture;
  if (n == 0) SetPicture(pics_[0]);
}

void TLaboImageMulti::SetImageIndex(int value) {
  if (value < 0 || value > 4) value = 0;
  imageIndex_ = value;
  SetPicture(pics_[value]);
}

void TLaboImageMulti::enterEvent(QEnterEvent* event) {
  // Uses the widget's own enabled state, as this class has no separate flag.
  if (isEnabled()) emit OnMouseEnter();
  TImageControl::enterEvent(event);
}

void TLaboImageMulti::leaveEvent(QEvent* event) {
  if (isEnabled()) emit OnMouseLeave();
  TImageControl::leaveEvent(event);
}

void TLaboImageMulti::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    origin_.Record(*this);
    // The position is recorded even without the effect, but the widget moves only with it; the
    // release tests the same flag.
    if (buttonEffect_) TPressOrigin::MoveDown(*this);
  }
  TImageControl::mousePressEvent(event);
}

void TLaboImageMulti::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && buttonEffect_) origin_.PressUp(*this);
  TImageControl::mouseReleaseEvent(event);
}
