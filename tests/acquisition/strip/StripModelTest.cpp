/*
 * Drives the thumbnail strip through its public calls, without a window, and checks where tiles
 * land, which are selected and in what order they stand. The StripModel fixture adds pages by
 * name, marks them as drawn and lays them out; the tests then send clicks, key codes and drops,
 * and read the outcome back through Selection and Order. Pages are followed by Id where they move
 * or go, since an index belongs to a place and not to a page. The BlankTest cases need no strip:
 * they call static functions on bitmaps built in memory.
 */
#include "acquisition/ThumbsViewer.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "platform/imaging/ImageProc.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <set>

namespace {
// A strip of n pages, all drawn, laid out on a strip of the given width.
class StripModel : public ::testing::Test {
protected:
  // Pages are added to those already there, so a test that calls this in a loop clears the strip
  // first. Even pages are recto and odd ones verso.
  void Make(int pages, int width = 1020) {
    strip.Resize(width, 600);
    for (int i = 0; i < pages; ++i) {
      strip.AddImage(QStringLiteral("/tmp/Scan_%1.bmp").arg(i, 4, 10, QChar('0')), 300, true,
                     i % 2 == 0);
      // A tile becomes visible only once it is drawn. No drawing takes place here, so the flag is
      // set by hand before UpdateView.
      strip.GetThumb(i)->Drawn = true;
    }
    strip.UpdateView(false);
  }
  std::set<int> Selection() const {
    std::set<int> s;
    for (int i = 0; i < strip.GetCount(); ++i)
      if (strip.GetThumb(i)->Selected) s.insert(i);
    return s;
  }
  std::vector<qint32> Order() const {
    std::vector<qint32> ids;
    for (int i = 0; i < strip.GetCount(); ++i) ids.push_back(strip.GetThumb(i)->Id);
    return ids;
  }
  // StartMode and the two held-key flags are shared by the whole process, not kept in one strip.
  // The basket mode or a key left down by one test would otherwise change the next.
  void TearDown() override {
    StartMode = smStandAlone;
    TThumbsViewer::CtrlHeld = TThumbsViewer::ShiftHeld = false;
  }
  TThumbsViewer strip;
};
}  // namespace

TEST_F(StripModel, LayoutTable) {
  struct Case {
    int width, thumb, columns;
  } cases[] = {{1020, 160, 6}, {100, 160, 1}, {172, 160, 1}, {338, 160, 2}, {1020, 320, 3}};
  // Each column takes the tile width plus a gap of 6, and one more gap stands at the left: (1020 -
  // 6) / 166 gives 6 columns and (338 - 6) / 166 exactly 2. At width 100 the division gives 0, but
  // one column remains.
  for (const Case& c : cases) {
    strip.SetThumbWidth(c.thumb);
    strip.Resize(c.width, 500);
    EXPECT_EQ(strip.Columns, c.columns) << c.width << " " << c.thumb;
  }
  strip.SetThumbWidth(160);
  Make(7);
  EXPECT_EQ(strip.Columns, 6);
  // Index 6 with six columns is the first tile of the second row: left 6, top 6 + 166 = 172.
  TThumb* seventh = strip.GetThumb(6);
  EXPECT_EQ(seventh->PanelLeft, 6);
  EXPECT_EQ(seventh->PanelTop, 172);
  EXPECT_EQ(strip.GetThumb(5)->PanelLeft, 5 * 166 + 6);
  EXPECT_TRUE(seventh->PanelVisible);
  EXPECT_EQ(strip.DragImageLeft.Width, 64);
  // 160-wide tiles: 48-pixel icons.
  EXPECT_EQ(seventh->FlagIcon.Left, 10);
  EXPECT_EQ(seventh->FlagIcon.Top, 112);
  EXPECT_EQ(seventh->DeleteCheck.Left, 102);
  EXPECT_EQ(seventh->DeleteCheck.Width, 48);

  strip.SetThumbWidth(320);
  strip.SetThumbHeight(320);
  strip.UpdateView(false);
  EXPECT_EQ(strip.Columns, 3);
  EXPECT_EQ(strip.DragImageRight.Width, 128);
  EXPECT_EQ(strip.DragImageRight.Height, 128);
  // With three columns, index 4 is in the second row and second column, so both offsets are one
  // step of 320 + 6 plus the first gap of 6.
  TThumb* t = strip.GetThumb(4);
  EXPECT_EQ(t->PanelLeft, 326 + 6);
  EXPECT_EQ(t->PanelTop, 326 + 6);
  EXPECT_EQ(t->PanelWidth, 320);
  EXPECT_EQ(t->FlagIcon.Left, 10);
  EXPECT_EQ(t->FlagIcon.Top, 320 - 64);
  EXPECT_EQ(t->FlagIcon.Width, 64);
  // The icons are 64 pixels at this size, and the same rule gives 320 - 64 - 10 = 246.
  EXPECT_EQ(t->DeleteCheck.Left, 246);
  EXPECT_EQ(t->DeleteCheck.Top, 320 - 64);
  EXPECT_EQ(t->DeleteCheck.Height, 64);
}

TEST_F(StripModel, AddImageNumbersPagesAndSetsTheirKindBySplitMode) {
  TThumbsViewer::SeparatorFlagImage = "sep.png";
  TThumbsViewer::NoFlagImage = "none.png";
  struct Case {
    int splitMode;
    std::vector<int> kinds;  // pages recto, verso, recto, verso
  } cases[] = {{0, {1, 1, 1, 1}}, {1, {1, 0, 1, 0}}, {2, {0, 0, 0, 0}}, {-3, {0, 0, 0, 0}}};
  QSignalSpy added(&strip, &TThumbsViewer::OnImageAdded);
  // The strip is not cleared between the cases, so the index runs on from 0 to 15, and the 16
  // additions give 16 signals.
  int expectedIndex = 0;
  for (const Case& c : cases) {
    // Mode 0 makes each page a separator, kind 1, and mode 1 only the recto pages. The other two
    // values, a negative one among them, give kind 0 throughout. The mode is read when a page is
    // added, and the flag image follows from the kind.
    strip.SplitMode = c.splitMode;
    for (int i = 0; i < 4; ++i) {
      const int index = strip.AddImage("/tmp/page.bmp", 200, false, i % 2 == 0);
      EXPECT_EQ(index, expectedIndex++);
      TThumb* t = strip.GetThumb(index);
      EXPECT_EQ(t->PageKind, c.kinds[size_t(i)]) << c.splitMode << " page " << i;
      EXPECT_EQ(t->FlagIconTag, t->PageKind);
      EXPECT_EQ(t->FlagIcon.Picture, t->PageKind == 1 ? "sep.png" : "none.png");
      EXPECT_FALSE(t->PanelVisible);  // shown once drawn
      EXPECT_FALSE(t->Drawn);
    }
  }
  EXPECT_EQ(added.count(), 16);
  EXPECT_EQ(strip.GetThumb(15)->Id, 15);
  EXPECT_TRUE(strip.HasPendingThumbs());
  // Index and Id part here: 15 pages are left, so the new one gets index 15, while its Id goes on
  // to 16.
  strip.DeleteImage(3);
  EXPECT_EQ(strip.AddImage("/tmp/page.bmp", 200, false, true), 15);
  EXPECT_EQ(strip.GetThumb(15)->Id, 16);  // ids are never reused
}

TEST_F(StripModel, DeleteSelectedEmptiesTheBarcodeOfThePageAfterADeletedSeparator) {
  Make(5);
  // 0 separator (marked), 1 ordinary with a barcode, 2 separator (marked),
  // 3 separator with a barcode, 4 ordinary
  int kinds[] = {1, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    TThumb* t = strip.GetThumb(i);
    t->PageKind = quint8(kinds[i]);
    t->Barcode = t->ReadBarcode = QStringLiteral("B%1").arg(i);
  }
  // DeleteSelected goes by the delete mark, not by the selection: no page is selected in this
  // test.
  strip.GetThumb(0)->SetDeleteMark(true);
  strip.GetThumb(2)->SetDeleteMark(true);
  // The Ids are taken beforehand because the indexes shift: page 1 moves to place 0 and page 3 to
  // place 1.
  const qint32 id1 = strip.GetThumb(1)->Id, id3 = strip.GetThumb(3)->Id;
  strip.DeleteSelected();
  ASSERT_EQ(strip.GetCount(), 3);
  TThumb* one = strip.GetThumb(0);
  EXPECT_EQ(one->Id, id1);
  // An ordinary page loses its barcode when the separator before it is deleted; ReadBarcode keeps
  // what was read from the page.
  EXPECT_EQ(one->Barcode, "");
  EXPECT_EQ(one->ReadBarcode, "B1");
  TThumb* three = strip.GetThumb(1);
  EXPECT_EQ(three->Id, id3);
  EXPECT_EQ(three->Barcode, "B3");  // a separator after a separator keeps its barcode
  EXPECT_EQ(strip.GetThumb(1)->PanelLeft, 172);  // laid out again
}

TEST_F(StripModel, ClickSelection) {
  Make(8);
  QSignalSpy clicks(&strip, &TThumbsViewer::OnThumbClick);
  // The two flags are Ctrl and Shift. A plain click leaves just that tile selected, while a click
  // with Ctrl turns one tile on or off and leaves the others alone.
  strip.IfThumbClick(*strip.GetThumb(2), false, false);
  EXPECT_EQ(Selection(), (std::set<int>{2}));
  EXPECT_EQ(strip.GetThumb(2)->PanelBorderColor, clRed);
  EXPECT_EQ(strip.GetThumb(2)->PanelBorderWidth, 2);
  strip.IfThumbClick(*strip.GetThumb(5), true, false);
  EXPECT_EQ(Selection(), (std::set<int>{2, 5}));
  strip.IfThumbClick(*strip.GetThumb(2), true, false);
  EXPECT_EQ(Selection(), (std::set<int>{5}));
  EXPECT_EQ(strip.GetThumb(2)->PanelBorderColor, strip.Color);
  // Shift pressed: the last clicked tile is the anchor; the range goes either way.
  strip.KeyDown(16, false, true);
  // Tile 2 was clicked last and becomes the anchor, although that click took it out of the
  // selection.
  EXPECT_EQ(strip.AnchorIndex, 2);
  strip.IfThumbClick(*strip.GetThumb(0), false, true);
  EXPECT_EQ(Selection(), (std::set<int>{0, 1, 2}));
  // The anchor stays at 2 while Shift is held. Each click replaces the range, so 0 and 1 drop out
  // when the range turns towards 7.
  strip.IfThumbClick(*strip.GetThumb(7), false, true);
  EXPECT_EQ(Selection(), (std::set<int>{2, 3, 4, 5, 6, 7}));
  strip.KeyUp(16, false, false);
  EXPECT_EQ(strip.AnchorIndex, 0);
  // Every click is reported, the one that deselected a tile included. The second argument is the
  // Id of the tile, not its index.
  ASSERT_EQ(clicks.count(), 5);
  EXPECT_EQ(clicks.last().at(1).toInt(), strip.GetThumb(7)->Id);
  // The first press of a double click can leave a drag pending, which must not start on the next
  // mouse move.
  strip.DragPending = true;
  strip.IfThumbDblClick(*strip.GetThumb(3));
  EXPECT_FALSE(strip.DragPending);
}

TEST_F(StripModel, KeyboardWalks) {
  // 10 pages in 4 columns (width 6 + 4 x 166 = 670): rows 0-3, 4-7, 8-9.
  struct Key {
    int code;
    bool shift;
  };
  // Codes 37 to 40 are left, up, right and down. Up and down move by the number of columns: 5 goes
  // to 9, but 6 + 4 = 10 is past the last page, so 6 stays. With Shift the selection runs in page
  // order from the anchor, so going down from 1 to 5 takes in 2, 3 and 4 as well.
  struct Case {
    const char* name;
    int current;
    std::set<int> selected;
    std::vector<Key> keys;
    int endCurrent;
    std::set<int> endSelected;
  } cases[] = {
      {"right then left with shift from the first", 0, {0}, {{39, true}, {37, true}}, 0, {0}},
      {"shift right twice", 0, {0}, {{39, true}, {39, true}}, 2, {0, 1, 2}},
      {"left at the start", 0, {0}, {{37, false}}, 0, {0}},
      {"right at the end", 9, {9}, {{39, false}}, 9, {9}},
      {"right without shift", 3, {1, 3}, {{39, false}}, 4, {4}},
      {"up in the first row", 2, {2}, {{38, false}}, 2, {2}},
      {"up", 6, {6}, {{38, false}}, 2, {2}},
      {"down into a shorter last row", 6, {6}, {{40, false}}, 6, {6}},
      {"down", 5, {5}, {{40, false}}, 9, {9}},
      {"shift down", 1, {1}, {{40, true}}, 5, {1, 2, 3, 4, 5}},
      {"shift down then up", 1, {1}, {{40, true}, {38, true}}, 1, {1}},
      {"shift up", 6, {6}, {{38, true}}, 2, {2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strip.Clear();
    Make(10, 670);
    ASSERT_EQ(strip.Columns, 4);
    for (int i : c.selected) strip.SelectThumb(*strip.GetThumb(i), true);
    strip.CurrentIndex = c.current;
    // The Shift key itself is sent only when its state changes, as when it is held down over
    // several arrows. Two shifted arrows thus share one anchor, and going right and then left
    // brings the selection back to its start.
    bool shift = false;
    for (const Key& k : c.keys) {
      if (k.shift && !shift) strip.KeyDown(16, false, true);
      if (!k.shift && shift) strip.KeyUp(16, false, false);
      shift = k.shift;
      strip.KeyDown(k.code, false, k.shift);
    }
    if (shift) strip.KeyUp(16, false, false);
    EXPECT_EQ(strip.CurrentIndex, c.endCurrent);
    EXPECT_EQ(Selection(), c.endSelected);
  }
}

TEST_F(StripModel, CtrlKeysFlagsAndDeleteMarks) {
  Make(4);
  QSignalSpy changes(&strip, &TThumbsViewer::OnThumbChange);
  // Keys 17, 65, 46 and 88 are Ctrl, A, Delete and X; 120 is a lower-case x.
  strip.KeyDown(17, true, false);
  strip.KeyDown(65, true, false);
  EXPECT_EQ(Selection(), (std::set<int>{0, 1, 2, 3}));
  strip.KeyUp(17, false, false);
  // Delete toggles every selected check; twice restores them.
  strip.GetThumb(1)->SetDeleteMark(true);
  // Each selected page is toggled by itself rather than set to a common value: page 1 was marked
  // and loses its mark while the others gain one.
  strip.KeyDown(46, false, false);
  EXPECT_TRUE(strip.GetThumb(0)->DeleteMark);
  EXPECT_FALSE(strip.GetThumb(1)->DeleteMark);
  EXPECT_TRUE(strip.GetThumb(2)->DeleteCheckChecked);
  strip.KeyDown(46, false, false);
  EXPECT_FALSE(strip.GetThumb(0)->DeleteMark);
  EXPECT_TRUE(strip.GetThumb(1)->DeleteMark);
  // Two presses on four selected pages, with one signal for each page and press.
  EXPECT_EQ(changes.count(), 8);
  // Ctrl+X cycles the page kind of the selected pages; "x" works as well.
  strip.GetThumb(0)->PageKind = 0;
  strip.GetThumb(0)->FlagIconTag = 0;
  strip.DeselectAll();
  strip.SelectThumb(*strip.GetThumb(0), true);
  std::vector<int> kinds;
  for (int key : {88, 120, 88}) {
    strip.KeyDown(key, true, false);
    kinds.push_back(strip.GetThumb(0)->PageKind);
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 0, 1}));
  // The basket mode has three kinds instead of two. The page still has kind 1 from the loop above,
  // so the cycle goes on with 2, then 0, then 1.
  StartMode = smBasket;
  kinds.clear();
  for (int i = 0; i < 3; ++i) {
    strip.KeyDown(88, true, false);
    kinds.push_back(strip.GetThumb(0)->PageKind);
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 0, 1}));
  // Without Ctrl, "A" does nothing.
  strip.DeselectAll();
  strip.KeyDown(65, false, false);
  EXPECT_TRUE(Selection().empty());
}

TEST_F(StripModel, DropIndexTable) {
  // 6 pages of width 160 (half 80). Source c dropped on target t at x.
  struct Case {
    int source, target, x;
    bool onMarker;
    std::vector<int> order;  // original indexes after the drop
  } cases[] = {
      {3, 2, 100, false, {0, 1, 2, 3, 4, 5}},  // right half of the tile before: no move
      {3, 4, 20, false, {0, 1, 2, 3, 4, 5}},   // left half of the tile after: no move
      {3, 1, 20, false, {0, 3, 1, 2, 4, 5}},   // left half of an earlier tile: before it
      {3, 1, 100, false, {0, 1, 3, 2, 4, 5}},  // right half of an earlier tile: after it
      {1, 4, 100, false, {0, 2, 3, 4, 1, 5}},  // right half of a later tile: after it
      {1, 4, 20, false, {0, 2, 3, 1, 4, 5}},   // left half of a later tile: before it
      {2, 0, 20, false, {2, 0, 1, 3, 4, 5}},
      {0, 5, 100, false, {1, 2, 3, 4, 5, 0}},
      {3, 2, 80, false, {0, 1, 3, 2, 4, 5}},   // exactly the half: the target place
      {0, 3, 20, true, {1, 2, 3, 0, 4, 5}},    // the right marker at 80 + 20 = 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << "->" << c.target << " at " << c.x);
    strip.Clear();
    Make(6);
    // Ids run on from case to case, so the order is compared with the Ids of this round and not
    // with fixed numbers.
    std::vector<qint32> ids = Order();
    TThumb* source = strip.GetThumb(c.source);
    TThumb* target = strip.GetThumb(c.target);
    QSignalSpy changes(&strip, &TThumbsViewer::OnThumbChange);
    // A drag is over either a tile or one of the two markers; the other pointer is null.
    TDragTarget sender{target, nullptr};
    if (c.onMarker) {
      // The first move over the tile at 100, in its right half, puts the right marker there. The
      // mouse is then over the marker itself, and x counts from the marker's left edge, so the 80
      // of its position must be added.
      ASSERT_TRUE(strip.IFDragOver(sender, source, 100));
      ASSERT_EQ(strip.DragImageRight.Host, target);
      sender = TDragTarget{nullptr, &strip.DragImageRight};
      EXPECT_TRUE(strip.IFDragOver(sender, source, c.x));
    } else {
      EXPECT_TRUE(strip.IFDragOver(sender, source, c.x));
    }
    // The half of the tile decides between the places before and after it. At exactly 80 neither
    // half applies and the source takes the target's own index, so page 3 dropped on page 2 ends
    // at place 2.
    strip.IFDragDrop(sender, source, c.x);
    std::vector<qint32> expected;
    for (int i : c.order) expected.push_back(ids[size_t(i)]);
    EXPECT_EQ(Order(), expected);
    // One change is reported for each drop, even when the order stays the same, and with a null
    // tile because it concerns the strip as a whole.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().at(0).value<TThumb*>(), nullptr);
    EXPECT_EQ(strip.DragImageLeft.Host, nullptr);
    EXPECT_EQ(strip.DragImageRight.Host, nullptr);
    // Only a drop that really moves a page leaves that page as the sole selection.
    if (expected != ids) {
      EXPECT_EQ(Selection(), (std::set<int>{strip.IndexOf(source)}));
    }
  }
}

TEST_F(StripModel, DragOverPlacesTheMarkers) {
  Make(3);
  TThumb* a = strip.GetThumb(0);
  TThumb* b = strip.GetThumb(1);
  // The tile itself, or nothing, is no target.
  EXPECT_FALSE(strip.IFDragOver({a, nullptr}, a, 30));
  EXPECT_FALSE(strip.IFDragOver({nullptr, nullptr}, a, 30));
  // A marker that is not on any tile has no target to stand for.
  EXPECT_FALSE(strip.IFDragOver({nullptr, &strip.DragImageLeft}, a, 30));
  EXPECT_TRUE(strip.IFDragOver({b, nullptr}, a, 30));
  EXPECT_EQ(strip.DragImageLeft.Host, b);
  EXPECT_EQ(strip.DragImageLeft.Left, 0);
  EXPECT_EQ(strip.DragImageLeft.Top, 20);
  EXPECT_EQ(strip.DragImageRight.Host, nullptr);
  // Moving from the left half to the right half changes markers: the left one loses its host, so
  // only one is shown at a time.
  EXPECT_TRUE(strip.IFDragOver({b, nullptr}, a, 120));
  EXPECT_EQ(strip.DragImageRight.Host, b);
  EXPECT_EQ(strip.DragImageRight.Left, 80);
  EXPECT_EQ(strip.DragImageRight.Top, 20);
  EXPECT_EQ(strip.DragImageLeft.Host, nullptr);
  // Mouse state: a press makes a drag pending, the first move starts it.
  strip.ThumbMouseDown(*a, 5, 6);
  EXPECT_TRUE(strip.DragPending);
  // The first move uses up the pending state, so a drag starts once for each press. DragX keeps
  // the place of the press.
  EXPECT_TRUE(strip.ThumbMouseMove(*a));
  EXPECT_FALSE(strip.ThumbMouseMove(*a));
  EXPECT_EQ(a->DragX, 5);
  strip.SetDragDropEnabled(false);
  // With dragging turned off a press leads to no drag, and a tile that was accepted as a target
  // above is refused.
  strip.ThumbMouseDown(*a, 5, 6);
  EXPECT_FALSE(strip.ThumbMouseMove(*a));
  EXPECT_FALSE(strip.IFDragOver({b, nullptr}, a, 30));
}

// The threshold is the percentage of 255 with the fraction cut off: 90 gives 229.5 and so 229. The
// result is held between 0 and 255, also for 1e300, which would not fit an int.
TEST(BlankTest, ThresholdFromBrightness) {
  struct Case {
    double brightness;
    int threshold;
  } cases[] = {{90, 229}, {50, 127}, {100, 255}, {150, 255}, {0, 0}, {-20, 0}, {1e300, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(TThumbsViewer::BlankThreshold(c.brightness), c.threshold) << c.brightness;
}

// One-bit pages are counted without their 24-bit copy: the same figure at every threshold,
// for inner edges on and off byte boundaries.
TEST(BlankTest, OneBitPagesCountAsTheir24BitCopy) {
  const struct {
    int width, height;
  } sizes[] = {{2480, 3508}, {200, 97}, {61, 45}};
  for (const auto& [width, height] : sizes) {
    TIEBitmap page(width, height, ie1g);
    page.Fill(255);
    // A fixed seed gives the same specks in each run. The unsigned product wraps around by
    // definition, and the upper bits are used because the low bits of such a generator repeat
    // after few steps.
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Dark specks, denser near the edges and margins.
        if ((seed >> 16) % (x < 20 || y < 20 || x > width - 20 ? 3 : 40) == 0) page.SetBit(x, y, false);
      }
    TIEBitmap copy = page;
    ConvertTo24Bit(copy);
    for (int threshold : {0, 1, 128, 255}) {
      const double ours = TThumbsViewer::GetDefinedColorPercent(page, threshold);
      // Equality without a tolerance is meant: both ways must arrive at the same count over the
      // same area, down to the last pixel.
      EXPECT_EQ(ours, TThumbsViewer::GetDefinedColorPercent(copy, threshold)) << width << " " << threshold;
      if (threshold > 0 && width > 100) {
        EXPECT_GT(ours, 0.0);
      }
    }
  }
}

TEST(BlankTest, DefinedColorPercentCountsTheInnerArea) {
  // 2480 x 3508: margins 124 and 175, inner area 2232 x 3158 from (125, 176).
  TIEBitmap page(2480, 3508, ie24RGB);
  page.FillRGB(CreateRGB(255, 255, 255));
  // Dark pixels on the margin lines themselves do not count.
  for (int x = 0; x < 2480; ++x) page.SetRGB(x, 175, CreateRGB(0, 0, 0));
  for (int y = 0; y < 3508; ++y) page.SetRGB(124, y, CreateRGB(0, 0, 0));
  // The lines lie just outside the inner area on its four sides. The last column inside is 2480 -
  // 124 = 2356 and the last row 3508 - 175 = 3333, so 2357 and 3334 are the first ones out.
  for (int y = 0; y < 3508; ++y) page.SetRGB(2480 - 124 + 1, y, CreateRGB(0, 0, 0));
  for (int x = 0; x < 2480; ++x) page.SetRGB(x, 3508 - 175 + 1, CreateRGB(0, 0, 0));
  EXPECT_EQ(TThumbsViewer::GetDefinedColorPercent(page, 229), 0.0);
  // The first and the last pixel of the inner area: together they prove that both corners belong
  // to it and are counted once.
  page.SetRGB(125, 176, CreateRGB(10, 10, 10));
  page.SetRGB(2480 - 124, 3508 - 175, CreateRGB(10, 10, 10));
  EXPECT_DOUBLE_EQ(TThumbsViewer::GetDefinedColorPercent(page, 229), 2 * 100.0 / (2232.0 * 3158.0));
  // The sum of the three channels against 3 x T.
  TIEBitmap small(40, 40, ie24RGB);  // margins 2
  // The channels add up to 301. Against 3 x 100 = 300 that is not dark, against 3 x 101 = 303 it
  // is, though one channel is not below 101 by more than the others' slack of one.
  small.FillRGB(CreateRGB(100, 100, 101));
  EXPECT_DOUBLE_EQ(TThumbsViewer::GetDefinedColorPercent(small, 100), 0.0);
  EXPECT_DOUBLE_EQ(TThumbsViewer::GetDefinedColorPercent(small, 101), 100.0);
  // A side too small for a margin gives 0.
  TIEBitmap narrow(10, 400, ie24RGB);
  // Five percent of 10 is less than one pixel, and the result is 0 whatever the page holds.
  EXPECT_EQ(TThumbsViewer::GetDefinedColorPercent(narrow, 255), 0.0);
  try {
    // A bitmap without any size is an error and not a page with 0 percent.
    TThumbsViewer::GetDefinedColorPercent(TIEBitmap(), 10);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[GetDefinedColorPercent] : Width of height cannot be 0");
  }
}
