#pragma once
// The one application object of a widget test program, made on first use and kept to the
// end (every test file of the program shares it).
#include <QApplication>
#include <QEnterEvent>

inline QApplication& WidgetTestApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The pointer entering a widget, as the platform reports it.
inline void Enter(QWidget& w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&w, &e);
}
