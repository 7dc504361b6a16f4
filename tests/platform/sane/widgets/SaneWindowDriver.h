#pragma once
// Drives the settings window of a SANE device with real input: clicks at a control's place
// in the shown window (the widget childAt finds there), keys typed into the focused editor.
#include "platform/sane/widgets/SaneOptionsWindow.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace SaneWindowDriver {

inline QString Text(int number) {
  switch (number) {
    case 8600: return QStringLiteral("Scanner settings");
    case 8601: return QStringLiteral("OK");
    case 8602: return QStringLiteral("Cancel");
    case 8603: return QStringLiteral("Advanced options");
    case 8604: return QStringLiteral("General");
    case 8605: return QStringLiteral("The scanner refused the value of \"%s\": %s");
    case 8612: return QStringLiteral("mm");
    case 8613: return QStringLiteral("dpi");
    default: return QStringLiteral("T%1").arg(number);
  }
}

// A click at the middle of target, delivered to whatever the window shows there.
inline void Click(QWidget* target) {
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
  QWidget* top = target->window();
  const QPoint at = target->mapTo(top, target->rect().center());
  QWidget* hit = top->childAt(at);
  ASSERT_NE(hit, nullptr);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(top, at));
}

// Brings the page of the tab widget that holds editor to the front by clicking its tab,
// then scrolls the editor into view.
inline void Reveal(QWidget* editor) {
  ASSERT_NE(editor, nullptr);
  QWidget* w = editor;
  QScrollArea* scroll = nullptr;
  QTabWidget* tabs = nullptr;
  for (QWidget* p = editor->parentWidget(); p; p = p->parentWidget()) {
    if (!scroll) scroll = qobject_cast<QScrollArea*>(p);
    if ((tabs = qobject_cast<QTabWidget*>(p))) break;
    w = p;
  }
  ASSERT_NE(tabs, nullptr);
  const int page = tabs->indexOf(scroll);
  ASSERT_GE(page, 0);
  if (tabs->currentIndex() != page) {
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
  }
  ASSERT_EQ(tabs->currentIndex(), page);
  scroll->ensureWidgetVisible(editor);
  QApplication::processEvents();
}

// Chooses the item whose text starts with text: the list is opened by a click and the item
// reached with the arrow keys and taken with Enter, in the open list.
inline void Choose(QComboBox* combo, const QString& text) {
  Reveal(combo);
  Click(combo);
  QAbstractItemView* view = combo->view();
  QTRY_VERIFY(view->isVisible());
  int row = -1;
  for (int i = 0; i < combo->count() && row < 0; ++i)
    if (combo->itemText(i).startsWith(text)) row = i;
  ASSERT_GE(row, 0) << text.toStdString();
  const int from = std::max(0, view->currentIndex().row());
  for (int i = from; i < row; ++i) QTest::keyClick(view, Qt::Key_Down);
  for (int i = from; i > row; --i) QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Return);
  QTRY_VERIFY(!view->isVisible());
}

// Types text into a spin box or line edit (all of its text replaced) and presses Enter.
inline void Type(QWidget* editor, const QString& text) {
  Reveal(editor);
  Click(editor);
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != editor->window()) focus = editor;
  QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(focus, text);
  QTest::keyClick(focus, Qt::Key_Return);
}

// Runs body on the settings window once it shows as the modal window; the caller then
// starts what shows it (the window's exec returns when body clicks OK or Cancel).
inline void WhenShown(std::function<void(SaneOptionsWindow*)> body, bool* ran) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, body, ran] {
    auto* window = dynamic_cast<SaneOptionsWindow*>(QApplication::activeModalWidget());
    if (!window || !window->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTest::qWaitForWindowExposed(window);
    window->activateWindow();
    QTest::qWaitForWindowActive(window);
    body(window);
    if (ran) *ran = true;
    // A body that failed leaves the window open: close it so the test ends.
    if (window->isVisible()) window->reject();
  });
  timer->start();
}

}  // namespace SaneWindowDriver
