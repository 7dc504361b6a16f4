#pragma once
// Anchors as the forms of the system define them: a control keeps its distances to the
// anchored edges of its parent when the parent changes size (anchored left and right it
// stretches; anchored to neither it keeps its place). Moving a control by hand takes its
// new distances, so the rule follows it.
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TAnchorLayout {
public:
  // Records the control's distances to the edges of a parent of parentSize.
  void Anchor(QWidget* control, int anchors, QSize parentSize);
  // Moves the control and records its new distances.
  void Place(QWidget* control, const QRect& geometry, QSize parentSize);
  // Places every recorded control of that parent for its new size.
  void Apply(const QWidget* parent, QSize parentSize);

private:
  struct Rule {
    QPointer<QWidget> control;
    int anchors = akLeft | akTop;
    QRect geometry;     // when recorded
    QSize parentSize;   // when recorded
  };
  QHash<QWidget*, Rule> rules_;
};
