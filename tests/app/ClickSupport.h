#pragma once
// Input as a person gives it: a click lands on whatever the shown window has at that point
// (QWidget::childAt of the window), never on a handler. A control covered by another, or
// shown outside its window, cannot be clicked, and the helpers say so.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <string>

namespace Click {

// The control's centre in its window's coordinates.
inline QPoint CentreInWindow(const QWidget* control) {
  return control->mapTo(control->window(), control->rect().center());
}

// The widget a click at that point of the window reaches.
inline QWidget* WidgetAt(QWidget* window, const QPoint& point) {
  QWidget* hit = window->childAt(point);
  return hit ? hit : window;
}

// "QLabel lblAddScan" for failure messages.
inline std::string Name(const QWidget* w) {
  if (!w) return "(nothing)";
  return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
}

// Whether a click at the control's centre reaches it or one of its children.
inline bool Reaches(const QWidget* control) {
  if (!control || !control->isVisible()) return false;
  QWidget* hit = WidgetAt(control->window(), CentreInWindow(control));
  return hit == control || control->isAncestorOf(hit);
}

// What a click at the control's centre reaches instead of it ("" when it reaches it).
inline std::string Covering(const QWidget* control) {
  if (!control->isVisible()) return "not visible";
  QWidget* hit = WidgetAt(control->window(), CentreInWindow(control));
  if (hit == control || control->isAncestorOf(hit)) return std::string();
  return Name(hit);
}

// A left click (or another button) at a point of the control, given in its own
// coordinates, delivered to the widget found there. False, and no click, when that point
// shows something else.
inline bool AtPoint(const QWidget* control, const QPoint& local, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {}) {
  if (!control || !control->isVisible()) return false;
  QWidget* window = control->window();
  const QPoint point = control->mapTo(window, local);
  QWidget* hit = WidgetAt(window, point);
  if (hit != control && !control->isAncestorOf(hit)) return false;
  QTest::mouseClick(hit, button, modifiers, hit->mapFrom(window, point));
  return true;
}

// A click at the control's centre.
inline bool At(const QWidget* control, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
  return control && AtPoint(control, control->rect().center(), button, modifiers);
}

}  // namespace Click
