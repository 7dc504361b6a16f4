/*
 * Remembers one main window and moves small windows to the centre of it, or of the primary
 * screen's available area when no main window is visible. Both centring routines use the window's
 * present size, so size it first.
 */
#include "foundation/widgets/FormPosition.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace {
// QPointer turns null by itself when the form is destroyed, so MainForm() then gives nullptr.
QPointer<QWidget>& mainForm() {
  static QPointer<QWidget> form;
  return form;
}
}  // namespace

void SetMainForm(QWidget* form) { mainForm() = form; }
QWidget* MainForm() { return mainForm(); }

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  window.move(area.left() + (area.width() - window.width()) / 2, area.top() + (area.height() - window.height()) / 2);
}

void CentreOnMainForm(QWidget& window) {
  const QWidget* form = MainForm();
  if (!form || !form->isVisible()) {
    CentreOnScreen(window);
    return;
  }
  const QRect g = form->frameGeometry();
  window.move(g.left() + (g.width() - window.width()) / 2, g.top() + (g.height() - window.height()) / 2);
}
