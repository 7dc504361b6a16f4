/*
 * Drives the thumbnail strip with mouse, key and wheel events and checks layout, selection, page
 * marks, dragging and scrolling. The fixture holds one model and one view on it: pages are added
 * to the model, the view shows them as tiles, and input sent to the view or a tile is read back
 * from the model, its signals or the widget geometry. Icon files, the start mode and the held-key
 * flags are static, so the fixture sets or resets them around a test. The last tests break the
 * usual pairing, with pages removed during a click and a model destroyed before its view.
 */
#include "acquisition/widgets/ThumbsStrip.h"
#include "foundation/Headers.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

namespace {
// Created on first use and never deleted, so all tests share one application. The arguments are
// static because QApplication keeps references to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// One key press and release while the modifiers stay held (QTest would press and release
// the modifier keys around it).
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // The modifiers travel inside the events, so no separate Shift or Ctrl event is made. Events on
  // the stack are fine here because sendEvent returns after they are handled.
  QKeyEvent press(QEvent::KeyPress, key, mods), release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// An offscreen strip 1020 wide with n drawn pages of 160 x 160.
class StripWidget : public ::testing::Test {
protected:
  StripWidget() {
    // Must come before the strip is created, since a widget needs an application. That is why view
    // is a pointer filled in below.
    App();
    // Icon pictures: one colour each, so a test can tell them apart.
    struct {
      QString* file;
      Qt::GlobalColor colour;
    } icons[] = {{&TThumbsViewer::NoFlagImage, Qt::white},
                 {&TThumbsViewer::SeparatorFlagImage, Qt::red},
                 {&TThumbsViewer::AttachmentFlagImage, Qt::blue},
                 {&TThumbsViewer::DeleteSmallImage, Qt::black},
                 {&TThumbsViewer::DeleteSmallDisabledImage, Qt::gray}};
    for (auto& icon : icons) {
      *icon.file = dir.filePath(QStringLiteral("icon%1.png").arg(int(icon.colour)));
      QImage image(8, 8, QImage::Format_RGB32);
      image.fill(icon.colour);
      image.save(*icon.file);
    }
    model.ShowFlagIcons = true;
    model.SplitMode = 2;
    view = std::make_unique<TThumbsStrip>(model);
    // The scroll bar's width is added so that 1020 pixels remain for the tiles when it is shown.
    view->resize(1020 + view->verticalScrollBar()->sizeHint().width(), 500);
    view->show();
  }
  ~StripWidget() override {
    // The strip goes first, while the model and the static settings it may read are still in
    // place.
    view.reset();
    StartMode = smStandAlone;
    TThumbsViewer::CtrlHeld = TThumbsViewer::ShiftHeld = false;
  }
  void Make(int pages) {
    if (view) {
      // Tiles are 160 wide with a gap of 6: six need 6 + 6 * 166 = 1002 of the 1020 pixels, and a
      // seventh would need 1168. The check is skipped when a test has dropped this view for a
      // strip of another width.
      ASSERT_EQ(model.Columns, 6);
    }
    for (int i = 0; i < pages; ++i) {
      const int index = model.AddImage(QStringLiteral("/tmp/p%1.bmp").arg(i), 300, false, true);
      TIEBitmap thumbnail(60, 80, ie24RGB);
      thumbnail.FillRGB(CreateRGB(200, 100, 50));
      model.LoadPictureEx(*model.GetThumb(index), thumbnail, false, false);
      // A page that is merely added, without a thumbnail and this mark, has a hidden tile.
      model.GetThumb(index)->Drawn = true;
    }
  }
  // Looks the tile up through the page, so i is the place in the model's current order, also after
  // a drag.
  TThumbTile* Tile(int i) { return view->TileOf(model.GetThumb(i)); }
  std::set<int> Selection() const {
    std::set<int> s;
    for (int i = 0; i < model.GetCount(); ++i)
      if (model.GetThumb(i)->Selected) s.insert(i);
    return s;
  }

  // Holds the icon files and is declared first, so it is removed after the model and the view.
  QTemporaryDir dir;
  TThumbsViewer model;
  std::unique_ptr<TThumbsStrip> view;
};
}  // namespace

TEST_F(StripWidget, DrawnPagesShowAsTilesAtTheirPlace) {
  Make(7);
  TThumbTile* seventh = Tile(6);
  ASSERT_NE(seventh, nullptr);
  EXPECT_TRUE(seventh->isVisible());
  // Index 6 is the first tile of the second row with six columns: x = 6, y = 6 + 160 + 6 = 172.
  EXPECT_EQ(seventh->geometry(), QRect(6, 172, 160, 160));
  EXPECT_EQ(seventh->Thumbnail().size(), QSize(60, 80));
  EXPECT_EQ(seventh->FlagIcon()->geometry(), QRect(10, 112, 48, 48));
  EXPECT_EQ(seventh->DeleteCheck()->geometry(), QRect(102, 112, 48, 48));
  EXPECT_TRUE(seventh->FlagIcon()->isVisible());
  // An undrawn page stays hidden.
  model.AddImage("/tmp/late.bmp", 300, false, true);
  EXPECT_FALSE(Tile(7)->isVisible());
  // Relayout with the progress bar, removed at the end.
  model.UpdateView(false);
  // The relayout is complete when UpdateView returns, so its bar is gone already.
  EXPECT_EQ(view->RelayoutBar(), nullptr);
  EXPECT_TRUE(Tile(7)->isVisible());
}

TEST_F(StripWidget, FlagIconCycles) {
  Make(1);
  TLaboImageAdv* flag = Tile(0)->FlagIcon();
  QSignalSpy changes(&model, &TThumbsViewer::OnThumbChange);
  struct Case {
    quint8 mode;
    std::vector<int> kinds;
  } cases[] = {{smBasket, {1, 2, 0}}, {smStandAlone, {1, 0, 1, 0}}, {smHostCall, {1, 0}}};
  // Each list of kinds ends at 0, so the next mode starts from an unflagged page. In basket mode
  // the click steps through 1 and 2 back to 0; the other two modes switch between 1 and 0.
  for (const Case& c : cases) {
    StartMode = c.mode;
    std::vector<int> kinds;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      QTest::mouseClick(flag, Qt::LeftButton, {}, QPoint(5, 5));
      kinds.push_back(model.GetThumb(0)->PageKind);
      EXPECT_EQ(model.GetThumb(0)->FlagIconTag, model.GetThumb(0)->PageKind);
    }
    EXPECT_EQ(kinds, c.kinds) << int(c.mode);
  }
  // One signal per click: 3 + 4 + 2 = 9.
  EXPECT_EQ(changes.count(), 9);
  EXPECT_EQ(changes.first().at(0).value<TThumb*>(), model.GetThumb(0));
  // Equal cache keys mean the same shared picture, so no pixels need comparing. The page has ended
  // at kind 0, hence the picture for no flag.
  EXPECT_EQ(flag->AdvNormalPic().cacheKey(),
            TThumbsStrip::PictureFile(TThumbsViewer::NoFlagImage).cacheKey());
}

TEST_F(StripWidget, DeleteCheckMarksThePage) {
  Make(2);
  QSignalSpy changes(&model, &TThumbsViewer::OnThumbChange);
  TLaboImageCheck* check = Tile(1)->DeleteCheck();
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(model.GetThumb(1)->DeleteMark);
  EXPECT_EQ(check->Picture().cacheKey(),
            TThumbsStrip::PictureFile(TThumbsViewer::DeleteSmallImage).cacheKey());
  ASSERT_EQ(changes.count(), 1);
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(model.GetThumb(1)->DeleteMark);
}

TEST_F(StripWidget, ClicksAndKeys) {
  Make(8);
  QSignalSpy clicks(&model, &TThumbsViewer::OnThumbClick);
  // The point is above the flag icon and the delete check, which start at y = 112, so the click
  // reaches the tile itself.
  QTest::mouseClick(Tile(0), Qt::LeftButton, {}, QPoint(80, 30));
  EXPECT_EQ(Selection(), (std::set<int>{0}));
  EXPECT_EQ(clicks.count(), 1);
  view->setFocus();
  // Shift is pressed once and stays down over both arrows. The plain Key helper is used for them
  // so that Shift is not released in between, which would end the range.
  QTest::keyPress(view.get(), Qt::Key_Shift, Qt::ShiftModifier);
  Key(view.get(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), (std::set<int>{0, 1}));
  Key(view.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), (std::set<int>{0}));
  QTest::keyRelease(view.get(), Qt::Key_Shift, Qt::NoModifier);
  // The range grew to page 1 and shrank again while its fixed end stayed at page 0.
  EXPECT_EQ(model.AnchorIndex, 0);
  const int scroll = view->verticalScrollBar()->value();
  QTest::keyClick(view.get(), Qt::Key_Down);
  // Down moves by one row of six columns, from 0 to 6.
  EXPECT_EQ(Selection(), (std::set<int>{6}));
  EXPECT_EQ(view->verticalScrollBar()->value(), scroll);  // arrows never scroll
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Selection().size(), 8u);
  QTest::mouseClick(Tile(3), Qt::LeftButton, Qt::ControlModifier, QPoint(80, 30));
  // Ctrl and a click take page 3 out of the full selection: 8 - 1 = 7.
  EXPECT_EQ(Selection().size(), 7u);
  // The background deselects all.
  QTest::mouseClick(view->Container(), Qt::LeftButton, {}, QPoint(900, 450));
  // Eight pages fill two rows, which end at y = 172 + 160 = 332, so the point at y = 450 was on
  // empty background.
  EXPECT_TRUE(Selection().empty());
  QSignalSpy doubles(&model, &TThumbsViewer::OnThumbDblClick);
  QTest::mouseDClick(Tile(2), Qt::LeftButton, {}, QPoint(80, 30));
  EXPECT_EQ(doubles.count(), 1);
}

TEST_F(StripWidget, DraggingShowsTheMarkersAndDropsInPlace) {
  Make(6);
  TThumbTile* source = Tile(3);
  TThumbTile* before = Tile(2);
  QSignalSpy changes(&model, &TThumbsViewer::OnThumbChange);
  // The ids stay with their pages, so comparing them shows whether the order changed.
  std::vector<qint32> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(model.GetThumb(i)->Id);
  // Positions are given in the source tile, which holds the mouse during the drag.
  auto inSource = [&](TThumbTile* tile, QPoint p) { return source->mapFromGlobal(tile->mapToGlobal(p)); };

  QTest::mousePress(source, Qt::LeftButton, {}, QPoint(50, 50));
  // A move of two pixels with the button down is enough to start a drag.
  QTest::mouseMove(source, QPoint(52, 52));
  EXPECT_TRUE(view->Dragging());
  // x = 120 is in the right half of a 160 wide tile, so the marker appears at that tile's right
  // side, meaning a drop after it.
  QTest::mouseMove(source, inSource(before, QPoint(120, 50)));
  TImageControl* right = view->DragImageRight();
  EXPECT_EQ(right->objectName(), "DragImageRight");
  EXPECT_TRUE(right->isVisible());
  EXPECT_EQ(right->parentWidget(), before);
  EXPECT_EQ(right->geometry(), QRect(80, 20, 64, 64));
  EXPECT_FALSE(view->DragImageLeft()->isVisible());
  // x = 30 is in the left half, meaning a drop before the tile. The left marker takes over and the
  // right one disappears.
  QTest::mouseMove(source, inSource(Tile(4), QPoint(30, 50)));
  EXPECT_TRUE(view->DragImageLeft()->isVisible());
  EXPECT_EQ(view->DragImageLeft()->parentWidget(), Tile(4));
  EXPECT_EQ(view->DragImageLeft()->geometry(), QRect(0, 20, 64, 64));
  EXPECT_FALSE(right->isVisible());
  // Dropped on the left half of the tile just after: nothing moves.
  QTest::mouseRelease(source, Qt::LeftButton, {}, inSource(Tile(4), QPoint(30, 50)));
  std::vector<qint32> after;
  for (int i = 0; i < 6; ++i) after.push_back(model.GetThumb(i)->Id);
  // Before page 4 is where page 3 already stands, so the order is the same, yet the drop still
  // sends one change signal, without a page.
  EXPECT_EQ(after, ids);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.first().at(0).value<TThumb*>(), nullptr);
  EXPECT_FALSE(view->DragImageLeft()->isVisible());
  EXPECT_FALSE(view->Dragging());

  // Dropped on the left half of the first tile: the page goes first.
  QTest::mousePress(source, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(source, inSource(Tile(0), QPoint(40, 60)));
  QTest::mouseRelease(source, Qt::LeftButton, {}, inSource(Tile(0), QPoint(40, 60)));
  EXPECT_EQ(model.GetThumb(0)->Id, ids[3]);
  // The tile widget moved along with its page into the first slot, and the dropped page is
  // selected.
  EXPECT_EQ(source->geometry().topLeft(), QPoint(6, 6));
  EXPECT_EQ(Selection(), (std::set<int>{0}));
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(StripWidget, WheelMovesFifteen) {
  // Five rows reach down to 6 + 5 * 166 = 836 pixels, well beyond the 500 of the view, so the bar
  // has room for these moves.
  Make(30);
  QScrollBar* bar = view->verticalScrollBar();
  bar->setValue(100);
  QWheelEvent down(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &down);
  EXPECT_EQ(bar->value(), 115);
  bar->setValue(14);
  QWheelEvent up(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &up);
  // A step of 15 up from 14 would pass the top. The bar then stays where it is instead of going to
  // 0.
  EXPECT_EQ(bar->value(), 14);
}

namespace {
// Records what the relayout bar looked like while tiles were laid out.
class WatchedStrip : public TThumbsStrip {
public:
  using TThumbsStrip::TThumbsStrip;
  // The base class runs first, so that the bar is there and up to date when it is read. Its looks
  // are copied because the bar is removed at the end of the relayout.
  void RelayoutProgress(int position) override {
    TThumbsStrip::RelayoutProgress(position);
    positions.push_back(position);
    if (QProgressBar* bar = RelayoutBar()) {
      geometry = bar->geometry();
      maximum = bar->maximum();
      textVisible = bar->isTextVisible();
    }
  }
  std::vector<int> positions;
  QRect geometry;
  // The starting values of this and the next field differ from what the test expects, so a bar
  // that was never seen fails the test.
  int maximum = -1;
  bool textVisible = true;
};
}  // namespace

TEST_F(StripWidget, RelayoutShowsAProgressBar) {
  // The fixture's own strip is dropped, leaving the watched one as the model's only view.
  view.reset();
  WatchedStrip watched(model);
  watched.resize(800, 400);
  watched.show();
  Make(0);
  for (int i = 0; i < 4; ++i) model.AddImage("/tmp/p.bmp", 300, false, true);
  model.UpdateView(false);
  // Four pages are reported by index from 0, so the last one, 3, is also the bar's maximum.
  EXPECT_EQ(watched.positions, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(watched.maximum, 3);
  EXPECT_FALSE(watched.textVisible);
  EXPECT_EQ(watched.geometry, QRect(1, 1, watched.viewport()->width(), 10));
  EXPECT_EQ(watched.RelayoutBar(), nullptr);
}

TEST_F(StripWidget, APageRemovedByAClickHandler) {
  Make(3);
  // Clears the model from inside the click, while the clicked tile is still handling its mouse
  // event.
  QObject::connect(&model, &TThumbsViewer::OnThumbClick, [&](TThumb*, qint32) { model.Clear(); });
  QTest::mouseClick(Tile(1), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(model.GetCount(), 0);
  QApplication::processEvents();
  // Sent explicitly, because processEvents does not carry out deferred deletions when no event
  // loop is running.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Make(1);
  EXPECT_TRUE(Tile(0)->isVisible());
}

TEST_F(StripWidget, AViewOutlivingItsModel) {
  auto other = std::make_unique<TThumbsViewer>();
  TThumbsStrip strip(*other);
  strip.resize(400, 300);
  strip.show();
  other->AddImage("/tmp/p.bmp", 300, false, true);
  // From here on the strip has no model. The key, the resize and the click below must all cope
  // with that.
  other.reset();
  Key(&strip, Qt::Key_Right);
  strip.resize(500, 300);
  QTest::mouseClick(strip.Container(), Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  // Getting this far without a crash is the whole check.
  SUCCEED();
}

TEST_F(StripWidget, ColumnsFollowTheViewportWidth) {
  Make(1);
  view->resize(700, 500);
  // Lets the resize settle before the model's width is compared with the viewport's, which is
  // narrower than the 700 set when the scroll bar takes its share.
  QApplication::processEvents();
  EXPECT_EQ(model.ClientWidth(), view->viewport()->width());
  EXPECT_EQ(model.Columns, model.ColumnsFor(view->viewport()->width()));
}
