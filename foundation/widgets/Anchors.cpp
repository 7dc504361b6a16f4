/*
 * Keeps for each control the geometry and parent size it was last recorded with, and works out new
 * positions from that record. Since Apply never changes the record, repeated resizing adds up no
 * rounding errors. A control moved by hand has to go through Place, or the next Apply puts it
 * back.
 */
#include "foundation/widgets/Anchors.h"

void TAnchorLayout::Anchor(QWidget* control, int anchors, QSize parentSize) {
  rules_.insert(control, Rule{control, anchors, control->geometry(), parentSize});
}

void TAnchorLayout::Place(QWidget* control, const QRect& geometry, QSize parentSize) {
  control->setGeometry(geometry);
  auto it = rules_.find(control);
  // A control without a rule gets left and top, with which Apply leaves it where it is.
  const int anchors = it == rules_.end() ? (akLeft | akTop) : it->anchors;
  Anchor(control, anchors, parentSize);
}

void TAnchorLayout::Apply(const QWidget* parent, QSize parentSize) {
  for (Rule& rule : rules_) {
    // A destroyed control has become a null QPointer and is skipped.
    if (!rule.control || rule.control->parentWidget() != parent) continue;
    const int dw = parentSize.width() - rule.parentSize.width();
    const int dh = parentSize.height() - rule.parentSize.height();
    QRect g = rule.geometry;
    // Horizontal: left and right stretch; right alone moves; neither keeps the centre share.
    if ((rule.anchors & akLeft) && (rule.anchors & akRight)) g.setWidth(g.width() + dw);
    else if (rule.anchors & akRight) g.moveLeft(g.left() + dw);
    else if (!(rule.anchors & akLeft)) g.moveLeft(g.left() + dw / 2);
    if ((rule.anchors & akTop) && (rule.anchors & akBottom)) g.setHeight(g.height() + dh);
    else if (rule.anchors & akBottom) g.moveTop(g.top() + dh);
    else if (!(rule.anchors & akTop)) g.moveTop(g.top() + dh / 2);
    rule.control->setGeometry(g);
  }
}
