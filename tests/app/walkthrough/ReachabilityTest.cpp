// Every page of the main window at its smallest size and on a full HD screen: each visible,
// enabled control takes a click at its centre, no two visible sibling controls overlap (a
// control put on another by design is its child), and no caption is cut, the items of the
// pickers' open drop-downs included.
#include "tests/app/walkthrough/WalkThroughSupport.h"

#include <QAbstractItemView>
#include <QImage>
#include <QRegularExpression>
#include <QTextDocument>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include "foundation/widgets/LaboImage.h"

namespace {

// Inside a compound control (a combo box's edit, a spin box's, a scroll area's frame and
// bars): part of that control, not a control of the page.
bool InsideCompound(const QWidget* w, const QWidget* top) {
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)) return true;
  return false;
}

// Inside a scroll area's viewport: its own scrolling decides what shows.
const QAbstractScrollArea* ScrollAreaOf(const QWidget* w, const QWidget* top) {
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(p))
      if (area->viewport()->isAncestorOf(w)) return area;
  return nullptr;
}

// A scroll area's own frame parts (its bars and their holders): part of the area.
bool ScrollAreaPart(const QWidget* w, const QWidget* top) {
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(p))
      if (!area->viewport()->isAncestorOf(w) && w != area->viewport()) return true;
  return false;
}

bool IsControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const TImageControl*>(w) || qobject_cast<const TSTNBCButtonV2*>(w);
}

// The caption does not fit the control: a word wider than the label, more lines than its
// height holds, a check box or button narrower than its text.
QString CutCaption(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    const QString text = l->text();
    if (text.trimmed().isEmpty() || Qt::mightBeRichText(text)) return {};
    const QRect box = l->contentsRect();
    const QFontMetrics fm(l->font());
    if (l->wordWrap()) {
      for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > box.width()) return "word \"" + word + "\" wider than the label";
      const QRect need = fm.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, text);
      if (need.height() > box.height()) return QString("needs %1 pixels of height, has %2").arg(need.height()).arg(box.height());
    } else {
      const QStringList lines = text.split('\n');
      for (const QString& line : lines)
        if (fm.horizontalAdvance(line) > box.width())
          return QString("\"%1\" needs %2 pixels, has %3").arg(line).arg(fm.horizontalAdvance(line)).arg(box.width());
      if (fm.height() * lines.size() > box.height() + 1)
        return QString("%1 lines do not fit %2 pixels").arg(lines.size()).arg(box.height());
    }
    return {};
  }
  if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w) || qobject_cast<const QPushButton*>(w)) {
    auto* b = static_cast<const QAbstractButton*>(w);
    if (!b->text().isEmpty() && b->sizeHint().width() > b->width())
      return QString("\"%1\" needs %2 pixels, has %3").arg(b->text()).arg(b->sizeHint().width()).arg(b->width());
    return {};
  }
  if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    const QFontMetrics fm(g->font());
    if (!g->title().isEmpty() && fm.horizontalAdvance(g->title()) + 16 > g->width()) return "title \"" + g->title() + "\"";
  }
  return {};
}

QString Name(const QWidget* w) { return QString::fromStdString(Click::Name(w)); }

// Every fault of the window as the operator sees it now.
QStringList Faults(QWidget* top) {
  QStringList faults;
  QList<QWidget*> shown;
  for (QWidget* w : top->findChildren<QWidget*>())
    if (w->window() == top && w->isVisibleTo(top) && !InsideCompound(w, top) && !ScrollAreaPart(w, top)) shown << w;
  for (QWidget* w : shown) {
    if (const QAbstractScrollArea* area = ScrollAreaOf(w, top)) {
      // Scrolled out of view: the operator scrolls first.
      const QRect inView = QRect(w->mapTo(area->viewport(), QPoint()), w->size());
      if (!area->viewport()->rect().contains(inView.center())) continue;
    }
    if (IsControl(w) && w->isEnabled() && !Click::Reaches(w))
      faults << "cannot click " + Name(w) + ": " + QString::fromStdString(Click::Covering(w));
    const QString cut = CutCaption(w);
    if (!cut.isEmpty()) faults << "cut caption of " + Name(w) + ": " + cut;
  }
  // Siblings outside scroll areas: no two overlap.
  QList<QWidget*> parents{top};
  for (QWidget* w : shown)
    if (!ScrollAreaOf(w, top) && !qobject_cast<QAbstractScrollArea*>(w)) parents << w;
  for (QWidget* parent : parents) {
    QList<QWidget*> children;
    for (QWidget* c : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!c->isWindow() && c->isVisibleTo(top) && shown.contains(c)) children << c;
    for (int i = 0; i < children.size(); ++i)
      for (int j = i + 1; j < children.size(); ++j)
        if (children[i]->geometry().intersects(children[j]->geometry()))
          faults << "overlap: " + Name(children[i]) + " and " + Name(children[j]) + " in " + Name(parent);
  }
  return faults;
}

// The drop-down of each picker and of the profile picture, opened by a click: inside the
// page, every item caption whole and every item clickable.
QStringList DropDownFaults(TQPFormScan& scan) {
  QStringList faults;
  std::vector<TImageControl*> openers(scan.ImageParam.begin(), scan.ImageParam.end());
  openers.push_back(scan.ImageProfile);
  for (TImageControl* opener : openers) {
    if (!opener->isVisible() || !opener->isEnabled()) continue;
    if (!Click::At(opener)) {
      faults << "cannot click " + Name(opener) + ": " + QString::fromStdString(Click::Covering(opener));
      continue;
    }
    QWidget* panel = scan.PanelDeroulant;
    if (!panel->isVisible()) {
      faults << Name(opener) + " opened no drop-down";
      continue;
    }
    if (!scan.rect().contains(panel->geometry())) faults << "drop-down of " + Name(opener) + " leaves the page";
    for (QLabel* item : panel->findChildren<QLabel*>()) {
      const QString cut = CutCaption(item);
      if (!cut.isEmpty()) faults << "cut item of " + Name(opener) + ": " + cut;
      if (!Click::Reaches(item)) faults << "cannot click item \"" + item->text() + "\" of " + Name(opener);
    }
    Click::At(opener);  // closes it again
    if (panel->isVisible()) faults << "drop-down of " + Name(opener) + " stays open";
  }
  return faults;
}

class Reachability : public Walk::ProgramRun {};

// One run in host mode, whose pages have every control (the return button too): each page
// at each size, the scan page while a page loads (the caption bar's waiting label shown),
// the indexing page with a document waiting.
TEST_F(Reachability, MainWindowPagesAtTheSmallestSizeAndOnAFullHdScreen) {
  QDir().mkpath(root.path() + "/host");
  ASSERT_NO_FATAL_FAILURE(Start({root.path() + "/host/result.txt", "Pdf"}));
  const QSize smallest = window->minimumSize();
  const QSize fullHd(1920, 1080);
  const struct { const char* page; QSize size; } cases[] = {
      {"scan", smallest}, {"scan", fullHd}, {"config", smallest}, {"config", fullHd},
      {"loading", smallest}, {"loading", fullHd}, {"indexing", smallest}, {"indexing", fullHd}};
  for (const auto& c : cases) {
    const QString page = c.page;
    SCOPED_TRACE(page.toStdString());
    if (page == "config" && ShownPage() != window->QPFormConfig) {
      ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
    } else if (page == "loading") {
      if (ShownPage() == window->QPFormConfig) {
        ASSERT_TRUE(Click::At(Config().btnCancel));
      }
      ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormScan; }, 5000));
    } else if (page == "indexing" && ShownPage() != window->QPFormIndexing) {
      const QString file = PagePicture("page.png");
      Strip().AddFromFiles(TQPFormScan::QuotedFileList({file}), false, false);
      // Settled: the page drawn and the caption bar's waiting label gone again.
      ASSERT_TRUE(Walk::PumpUntil(
          [&] { return !Strip().HasPendingThumbs() && Idle() && !window->WaitingVisible(); }, 30000));
      ASSERT_TRUE(Click::At(Scan().ToolButtons[9])) << Click::Covering(Scan().ToolButtons[9]);
      ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormIndexing; }, 5000));
    }
    window->resize(c.size);
    ASSERT_EQ(window->size(), c.size);
    QCoreApplication::processEvents();
    if (page == "loading") {
      // The waiting label lasts only until the page is drawn: the window is looked at the
      // moment it shows, as the page arrives.
      QStringList seen;
      bool looked = false;
      const auto watch = QObject::connect(&Strip(), &TThumbsViewer::OnImageAdded, window.get(), [&] {
        if (looked || !window->WaitingVisible()) return;
        looked = true;
        seen = Faults(window.get());
      });
      Strip().AddFromFiles(TQPFormScan::QuotedFileList({PagePicture("loading.png")}), false, false);
      QObject::disconnect(watch);
      ASSERT_TRUE(looked) << "no waiting label while the page loaded";
      EXPECT_TRUE(seen.isEmpty()) << "loading at " << c.size.width() << " x " << c.size.height() << ":\n"
                                  << seen.join("\n").toStdString();
      ASSERT_TRUE(Walk::PumpUntil([&] { return Idle() && !window->WaitingVisible(); }, 30000));
      continue;
    }
    QStringList faults = Faults(window.get());
    if (page == "scan") faults += DropDownFaults(Scan());
    EXPECT_TRUE(faults.isEmpty()) << c.page << " at " << c.size.width() << " x " << c.size.height() << ":\n"
                                  << faults.join("\n").toStdString();
  }
}

}  // namespace
