/*
 * Builds a frameless message box in a fixed order of steps and runs it modally. The constructor
 * lays the controls out at the designed size and records their anchors; BuildClientFormMessage
 * then applies the skin, picks the texts and buttons, adjusts the width and places, and shows one
 * icon. Changes of size go through LayoutControls, which sizes the pager and page before it
 * applies the anchors. Failures are rethrown with the routine's name in front, so the message
 * tells the way they took.
 */
#include "foundation/widgets/ClientFormMessage.h"

#include <QSizeGrip>

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKStrings.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinApply.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSizeGrip>
#include <algorithm>

namespace {
// The form as designed: its client area, and the page inside the pager inside the
// one-pixel frame.
constexpr int kDesignWidth = 444;
constexpr int kDesignHeight = 238;
constexpr int kFrame = 1;

// The designed 444 by 238 form gives a page of 442 by 210: two frame pixels off each way and the
// 26 of the caption off the height.
QSize pageSizeFor(QSize form) {
  return QSize(form.width() - 2 * kFrame, form.height() - 2 * kFrame - TAdvToolBarPager::kCaptionHeight);
}

QString routinePrefix() { return QStringLiteral("[ClientFormShowMessage].."); }

// The name is appended as it is, so the directory has to end in a separator; a file that can't be
// loaded gives a null pixmap, not an exception.
QPixmap picture(const QString& name) { return QPixmap(GetImagesDirectory() + name); }
}  // namespace

int ModalResultOf(TMsgDlgBtn kind) {
  // In the order of TMsgDlgBtn, whose value is the index: mbOK is 2 and gives 1, mbCancel is 3 and
  // gives 2. A new button kind needs its entry at the matching place.
  static constexpr int results[] = {6, 7, 1, 2, 3, 4, 5, 8, 9, 10, 0};
  return results[kind];
}

TClientFormMessage::TClientFormMessage(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  try {
    resize(kDesignWidth, kDesignHeight);
    ToolBarPager = new TAdvToolBarPager(this);
    ToolBarPager->setGeometry(kFrame, kFrame, kDesignWidth - 2 * kFrame, kDesignHeight - 2 * kFrame);
    AdvPage1 = ToolBarPager->Page();
    const QSize page = pageSizeFor(size());
    AdvPage1->setGeometry(0, TAdvToolBarPager::kCaptionHeight, page.width(), page.height());
    StylerOffice = new TAdvToolBarOfficeStyler(this);
    ToolBarPager->SetToolBarStyler(StylerOffice);

    lblTitle = new QLabel(AdvPage1);
    lblTitle->setGeometry(0, 0, page.width(), 36);
    lblTitle->setAlignment(Qt::AlignCenter);
    lblTitle->setWordWrap(true);
    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPointSize(10);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    const auto makeImage = [this](const char* file) {
      auto* image = new TImageControl(AdvPage1);
      image->resize(64, 64);
      image->SetPicture(picture(QLatin1String(file)));
      image->hide();
      return image;
    };
    Image1 = makeImage("MsgConfirmation.png");
    Image2 = makeImage("MsgWarning.png");
    Image5 = makeImage("MsgKeyError.png");
    Image3 = makeImage("MsgError.png");
    Image0 = makeImage("MsgInformation.png");
    Image0->move(14, 40);
    // The five pictures share one spot and start hidden; BuildClientFormMessage shows the one for
    // the message kind.
    for (TImageControl* image : {Image1, Image2, Image3, Image5}) image->move(Image0->pos());

    const auto makeButton = [this](int left) {
      auto* button = new TAdvGlowButton(AdvPage1);
      button->setGeometry(left, 159, 118, 30);
      return button;
    };
    bt1 = makeButton(26);
    bt2 = makeButton(150);
    bt3 = makeButton(275);

    MemMessage = new QPlainTextEdit(AdvPage1);
    MemMessage->setGeometry(104, 40, 321, 94);
    MemMessage->setReadOnly(true);
    MemMessage->setFrameShape(QFrame::NoFrame);
    MemMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read-only without keyboard selection: no text cursor is ever shown.
    MemMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    MemMessage->viewport()->setAutoFillBackground(false);
    QPalette memoPalette = MemMessage->palette();
    memoPalette.setColor(QPalette::Base, Qt::transparent);  // the parent's colour shows
    MemMessage->setPalette(memoPalette);

    // Recorded against the designed page, before the minimum width is applied; recorded later, the
    // designed positions would count as those of a wider page.
    anchors_.Anchor(lblTitle, akLeft | akTop | akRight, page);
    anchors_.Anchor(bt1, akLeft | akBottom, page);
    anchors_.Anchor(bt2, akLeft | akBottom, page);
    anchors_.Anchor(bt3, akRight | akBottom, page);
    anchors_.Anchor(MemMessage, akLeft | akTop | akRight | akBottom, page);

    SizeGrip = new QSizeGrip(this);
    SizeGrip->resize(16, 16);

    // The minimum size wins over the designed client area.
    setMinimumSize(kMinWidth, kMinHeight);
    // This gives 460 by 238: the page grows by 16 pixels, so bt3 moves from 275 to 291 and
    // MemMessage widens from 321 to 337, while bt1 and bt2 stay.
    resize(std::max(kDesignWidth, kMinWidth), std::max(kDesignHeight, kMinHeight));
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    LayoutControls();
  } catch (...) {
    throw Exception(QStringLiteral("[TClientFormMessage.FormCreate]..") + CurrentExceptionMessage());
  }
}

QSize TClientFormMessage::PageSize() const { return pageSizeFor(size()); }

void TClientFormMessage::LayoutControls() {
  ToolBarPager->setGeometry(kFrame, kFrame, width() - 2 * kFrame, height() - 2 * kFrame);
  const QSize page = PageSize();
  AdvPage1->setGeometry(0, TAdvToolBarPager::kCaptionHeight, page.width(), page.height());
  anchors_.Apply(AdvPage1, page);
  SizeGrip->move(width() - SizeGrip->width() - 2, height() - SizeGrip->height() - 2);
  // The grip and the pager are siblings, so the grip is raised to stay on top where they overlap.
  SizeGrip->raise();
}

void TClientFormMessage::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutControls();
}

void TClientFormMessage::SetFormWidth(int width) {
  resize(std::max(width, kMinWidth), height());
  // Done at once, so that callers which go on to place a control start from the moved positions.
  LayoutControls();
}

void TClientFormMessage::PlaceControl(QWidget* control, const QRect& geometry) {
  anchors_.Place(control, geometry, PageSize());
}

void TClientFormMessage::WidenForm() {
  SetFormWidth(width() + 100);
  // width() is already the new width: from 460 it becomes 560, and bt2 with its 118 pixels goes to
  // 280 - 59 = 221.
  PlaceControl(bt2, QRect(width() / 2 - bt2->width() / 2, bt2->y(), bt2->width(), bt2->height()));
}

void TClientFormMessage::NarrowForm() {
  // From 460 the width stays 460, as SetFormWidth raises 360 to the minimum; bt2 still moves, to
  // 230 - 59 = 171.
  SetFormWidth(width() - 100);
  PlaceControl(bt2, QRect(width() / 2 - bt2->width() / 2, bt2->y(), bt2->width(), bt2->height()));
}

// isHidden tells what was set on the button itself; isVisible would be false for all three until
// the window is shown.
TAdvGlowButton* TClientFormMessage::FirstVisibleWithResult(int result) const {
  for (TAdvGlowButton* button : {bt1, bt2, bt3})
    if (!button->isHidden() && button->ModalResult == result) return button;
  return nullptr;
}

void TClientFormMessage::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Esc clicks the visible button with result 2. Where others give results but none gives 2, as
    // with Yes and No, the key is swallowed, so QDialog can't close the box without an answer.
    case Qt::Key_Escape: {
      bool anyResult = false;
      for (TAdvGlowButton* button : {bt1, bt2, bt3})
        anyResult = anyResult || (!button->isHidden() && button->ModalResult != 0);
      // A window whose buttons close nothing (Help alone) still closes on Esc.
      if (!anyResult) done(2);
      else if (TAdvGlowButton* cancel = FirstVisibleWithResult(2)) cancel->click();
      return;
    }
    // Clicks the visible button with result 1 and otherwise does nothing, so QDialog's own default
    // button plays no part.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (TAdvGlowButton* ok = FirstVisibleWithResult(1)) ok->click();
      return;
    default: QDialog::keyPressEvent(event);
  }
}

void TClientFormMessage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(ColorToQColor(StylerOffice->Props().BorderColor));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}

std::unique_ptr<TClientFormMessage> BuildClientFormMessage(const THVKNls* nls, const TModuleSkin* skin,
                                                           const QString& message, int kind, TMsgDlgButtons buttons,
                                                           int size, bool swap, const QString& title,
                                                           const QString& captions) {
  try {
    // 1
    auto form = std::make_unique<TClientFormMessage>();
    const QString exe = QCoreApplication::applicationFilePath();
    form->setWindowTitle(HVKExtractFileName(exe, false));
    form->ToolBarPager->SetCaption(HVKGetVersionInfo(exe, 7));
    // 2
    if (skin) {
      // The styler is filled first because the window colour below is read back from it.
      ApplyToOfficeStyler(*skin, *form->StylerOffice);
      for (TAdvGlowButton* button : {form->bt1, form->bt2, form->bt3}) ApplyToGlowButton(*skin, *button);
      QPalette palette = form->palette();
      palette.setColor(QPalette::Window, ColorToQColor(form->StylerOffice->Props().Color.Color));
      form->setPalette(palette);
      form->setAutoFillBackground(true);
      ApplyToMemo(*skin, *form->MemMessage);
    }
    // 3
    if (kind < mtWarning || kind > mtCustom) throw Exception(QStringLiteral("Unknown message kind %1").arg(kind));
    const QString kindTitle = kind == mtCustom ? title : WriteLanguage(nls, 100000 + kind);
    // 4, 5
    QList<TMsgDlgBtn> chosen;
    // Walks the bits upwards, so the enum sets the order of the buttons, not the caller:
    // ButtonSet({mbCancel, mbOK}) is 12 and gives OK, then Cancel. Bits above mbHelp are ignored.
    for (int n = mbYes; n <= mbHelp; ++n)
      if (buttons & (TMsgDlgButtons(1) << n)) chosen.append(TMsgDlgBtn(n));
    QStringList chosenCaptions;
    // For the custom kind the field number is the place among the chosen buttons, not the button
    // kind: with Yes and Cancel, field 0 goes to Yes and field 1 to Cancel.
    for (qsizetype i = 0; i < chosen.size(); ++i) {
      if (kind == mtCustom && !captions.isEmpty())
        chosenCaptions.append(HVKExtractField(captions, QStringLiteral(","), int(i)));
      else
        chosenCaptions.append(WriteLanguage(nls, 100004 + chosen[i]));
    }
    // 6
    if (size == 0) form->NarrowForm();
    else if (size == 2) form->WidenForm();
    // 7
    if (swap) {
      // Both are read first, since placing bt1 changes the geometry that bt3 needs.
      const QRect first = form->bt1->geometry(), third = form->bt3->geometry();
      form->PlaceControl(form->bt1, QRect(third.topLeft(), first.size()));
      form->PlaceControl(form->bt3, QRect(first.topLeft(), third.size()));
    }
    // 8
    const auto show = [&](TAdvGlowButton* button, qsizetype i) {
      button->SetCaption(chosenCaptions[i]);
      button->ModalResult = ModalResultOf(chosen[i]);
      button->show();
    };
    const auto hide = [](TAdvGlowButton* button) {
      button->hide();
      button->ModalResult = 0;
    };
    // One button takes the middle place, two take the outer ones, and three fill the row.
    switch (chosen.size()) {
      case 0: throw Exception(routinePrefix() + QStringLiteral("Can not create ClientFormMessage with 0 buttons"));
      case 1:
        hide(form->bt1);
        hide(form->bt3);
        show(form->bt2, 0);
        break;
      case 2:
        hide(form->bt2);
        show(form->bt1, 0);
        show(form->bt3, 1);
        break;
      case 3:
        form->SetFormWidth(form->width() + 20);
        show(form->bt1, 0);
        show(form->bt2, 1);
        show(form->bt3, 2);
        break;
      default: throw Exception(routinePrefix() + QStringLiteral("too many buttons"));
    }
    // 9
    form->lblTitle->setText(kindTitle);
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    form->MemMessage->setPlainText(text);
    // Indexed by kind, 0 to 4, which was checked above; mtCustom shares Image0 with mtInformation.
    TImageControl* icons[] = {form->Image2, form->Image3, form->Image0, form->Image1, form->Image0};
    icons[kind]->show();
    CentreOnMainForm(*form);
    return form;
  } catch (...) {
    throw Exception(routinePrefix() + CurrentExceptionMessage());
  }
}

int ClientFormShowMessage(const THVKNls* nls, const TModuleSkin* skin, const QString& message, int kind,
                          TMsgDlgButtons buttons, int size, bool swap, const QString& title, const QString& captions) {
  // Outside the try block: the builder has already put the prefix on its failures, so it isn't
  // added again here.
  std::unique_ptr<TClientFormMessage> form =
      BuildClientFormMessage(nls, skin, message, kind, buttons, size, swap, title, captions);
  try {
    // 10: on top without moving or sizing it, then modal.
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    CentreOnMainForm(*form);
    return form->exec();
  } catch (...) {
    throw Exception(routinePrefix() + CurrentExceptionMessage());
  }
}
