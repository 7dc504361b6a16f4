/*
 * Builds the controls of a question window, keeps them laid out as the window is resized, and ends
 * the dialog from the keyboard. The constructor creates the pager, its page and the controls on
 * it, then registers two labels with the anchors against the starting page size; each resize
 * recomputes the page and applies those anchors. Skin must be set before ApplySkin is called,
 * since without it the walk does nothing.
 */
#include "foundation/widgets/FormShowMessage.h"

#include "foundation/Exception.h"
#include "foundation/HVKNls.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kFormWidth = 421;
constexpr int kFormHeight = 227;
// Width of the line paintEvent draws round the window; the pager is inset by this much on each
// side so that it does not cover the line.
constexpr int kFormFrame = 1;

// A form of 421 by 227 gives a page 419 wide and 225 less the caption height high. The constructor
// and LayoutControls both use this, so the anchors start from the same measure they are later
// applied with.
QSize messagePageSizeFor(QSize form) {
  return QSize(form.width() - 2 * kFormFrame, form.height() - 2 * kFormFrame - TAdvToolBarPager::kCaptionHeight);
}

QFont tahoma(bool bold) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(10);
  font.setBold(bold);
  return font;
}
}  // namespace

TFormShowMessage::TFormShowMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  try {
    // Qt holds back the resize event of a hidden window until it is shown, so LayoutControls does
    // not run before the controls below exist.
    resize(kFormWidth, kFormHeight);
    ToolBarPager = new TAdvToolBarPager(this);
    AdvPage1 = ToolBarPager->Page();
    StylerOffice = new TAdvToolBarOfficeStyler(this);
    ToolBarPager->SetToolBarStyler(StylerOffice);
    const QSize page = messagePageSizeFor(size());
    ToolBarPager->setGeometry(kFormFrame, kFormFrame, kFormWidth - 2 * kFormFrame, kFormHeight - 2 * kFormFrame);
    AdvPage1->setGeometry(0, TAdvToolBarPager::kCaptionHeight, page.width(), page.height());

    lblTitle = new QLabel(AdvPage1);
    lblTitle->setGeometry(0, 0, page.width(), 36);
    lblTitle->setAlignment(Qt::AlignCenter);
    lblTitle->setWordWrap(true);
    lblTitle->setFont(tahoma(true));
    lblMessage = new QLabel(AdvPage1);
    lblMessage->setGeometry(104, 40, 281, 94);
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->setFont(tahoma(false));

    const auto makeImage = [this](const char* file) {
      auto* image = new TImageControl(AdvPage1);
      image->resize(64, 64);
      image->SetPicture(QPixmap(GetImagesDirectory() + QLatin1String(file)));
      image->move(14, 40);
      // The five images share one position, so they start hidden and whoever opens the window
      // shows the one that fits.
      image->hide();
      return image;
    };
    Image0 = makeImage("MsgInformation.png");
    Image1 = makeImage("MsgConfirmation.png");
    Image2 = makeImage("MsgWarning.png");
    Image3 = makeImage("MsgError.png");
    Image5 = makeImage("MsgKeyError.png");

    const auto makeButton = [this](int left) {
      auto* button = new TSTNBCButtonV2(AdvPage1);
      button->setGeometry(left, 151, 118, 30);
      button->OfficePaint = true;
      button->ClickOnMouseDown = true;
      // The three buttons start with the same result; a caller that must tell them apart has to
      // set other values.
      button->ModalResult = 1;
      return button;
    };
    Bt1 = makeButton(26);
    Bt2 = makeButton(150);
    Bt3 = makeButton(275);

    anchors_.Anchor(lblTitle, akLeft | akTop | akRight, page);
    anchors_.Anchor(lblMessage, akLeft | akTop | akRight | akBottom, page);
    CentreOnScreen(*this);
  } catch (...) {
    throw Exception(QStringLiteral("[TFormShowMessage.FormCreate]..") + CurrentExceptionMessage());
  }
}

TFormShowMessage::~TFormShowMessage() { Skin = nullptr; }

void TFormShowMessage::LayoutControls() {
  ToolBarPager->setGeometry(kFormFrame, kFormFrame, width() - 2 * kFormFrame, height() - 2 * kFormFrame);
  const QSize page = messagePageSizeFor(size());
  AdvPage1->setGeometry(0, TAdvToolBarPager::kCaptionHeight, page.width(), page.height());
  anchors_.Apply(AdvPage1, page);
}

void TFormShowMessage::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutControls();
}

// Only the objects below the component are skinned, not the component itself.
void TFormShowMessage::ApplySkin(QObject* component) {
  if (!Skin || !component) return;
  for (QObject* child : component->children()) {
    if (auto* label = qobject_cast<QLabel*>(child)) ApplyToLabel(*Skin, *label);
    else if (auto* button = qobject_cast<TSTNBCButtonV2*>(child)) ApplyToSTNBCButton(*Skin, *button);
    else if (auto* styler = qobject_cast<TAdvToolBarOfficeStyler*>(child)) ApplyToOfficeStyler(*Skin, *styler);
    ApplySkin(child);
  }
}

void TFormShowMessage::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: done(2); return;
    // Both Enter keys end the dialog here and so do not reach QDialog's own default button
    // handling.
    case Qt::Key_Return:
    case Qt::Key_Enter: done(1); return;
    default: QDialog::keyPressEvent(event);
  }
}

void TFormShowMessage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(ColorToQColor(StylerOffice->Props().BorderColor));
  // The half-pixel offset puts a one-pixel pen on pixel centres: at width 421 the line runs from
  // 0.5 to 420.5 and fills columns 0 and 420.
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
