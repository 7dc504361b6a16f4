/*
 * Builds a frameless fixed-layout box on one panel, picture at the left and message above gauge at
 * the right, then centres it.
 */
#include "app/FormProgress.h"

#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/LaboImage.h"

#include <QLabel>
#include <QProgressBar>

TFormProgress::TFormProgress(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  resize(kWidth, kHeight);
  AdvPanel1 = new TAdvPanel(this);
  AdvPanel1->setGeometry(0, 0, kWidth, kHeight);
  TAdvPanelProps props = AdvPanel1->Props();
  props.BorderWidth = 4;
  AdvPanel1->SetProps(props);
  // The 4 repeats the BorderWidth set above, so change both together. The gauge and message start
  // at 9 + 6 + 95 + 30 = 140.
  constexpr int inner = 4 + 5;  // border and bevel
  Image1 = new TImageControl(AdvPanel1);
  Image1->setGeometry(inner + 6, (kHeight - 95) / 2, 95, 95);
  Image1->SetStretch(true);
  GaugeLoading = new QProgressBar(AdvPanel1);
  GaugeLoading->setGeometry(inner + 6 + 95 + 30, 88, 345, 23);
  GaugeLoading->setTextVisible(false);
  lbMessage = new QLabel(AdvPanel1);
  lbMessage->setGeometry(inner + 6 + 95 + 30, 24, 345, 56);
  lbMessage->setWordWrap(true);
  lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (owner) {
    const QRect g = owner->window()->frameGeometry();
    // Relies on the resize above: an owner window at left 100, 1000 wide, gives 100 + (1000 - 556)
    // / 2 = 322.
    move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
  } else {
    CentreOnMainForm(*this);
  }
}
