/*
 * Drives the picture controls with simulated mouse, enter and leave events, and checks which
 * picture they show, where they stand and which signals they send. The events are delivered
 * directly, so each effect can be checked on the next line and the parent widget need not be
 * shown. Pictures are told apart by identity, not by their pixels.
 */
#include "foundation/widgets/LaboImage.h"

#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QPixmap Solid(Qt::GlobalColor colour) {
  QPixmap p(8, 8);
  p.fill(colour);
  return p;
}

// Copies of a pixmap share its cache key, while two pixmaps filled separately differ even in the
// same colour. This shows which of the assigned pictures is in use.
bool Shows(const TImageControl& c, const QPixmap& p) {
  return c.Picture().cacheKey() == p.cacheKey();
}

void Leave(QWidget& w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(&w, &e);
}

class LaboImageTest : public ::testing::Test {
protected:
  void SetUp() override { parent.resize(200, 200); }
  // Members are initialised in the order they are declared, and QWidget and QPixmap need the
  // application to exist. The comma expression turns that call into an initialiser.
  bool appReady = (WidgetTestApp(), true);  // before any widget member
  QWidget parent;
  QPixmap normal = Solid(Qt::white), down = Solid(Qt::black), hot = Solid(Qt::red),
          disabled = Solid(Qt::gray);
};
}  // namespace

TEST_F(LaboImageTest, AdvPressMovesOnePixelAndBackOnlyBelowTheFirstPressPosition) {
  TLaboImageAdv b(&parent);
  b.setGeometry(10, 10, 20, 20);
  b.SetAdvNormalPic(normal);
  b.SetAdvDownPic(down);
  b.SetAdvHotPic(hot);
  QSignalSpy clicks(&b, &TImageControl::Click);
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(b.pos(), QPoint(11, 11));
  EXPECT_TRUE(Shows(b, down));
  // The control has moved by one pixel, so (4, 4) is the same point of the parent as (5, 5) was at
  // the press.
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(b.pos(), QPoint(10, 10));
  EXPECT_TRUE(Shows(b, hot));
  EXPECT_EQ(clicks.count(), 1);

  b.move(5, 5);  // the parent moved it
  // The origin is still (10, 10) from the first press. This press moves the control from 5 to 6,
  // and as 6 is not beyond 10 the release does not move it back.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(b.pos(), QPoint(6, 6));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(b.pos(), QPoint(6, 6));
  EXPECT_EQ(b.PressOrigin(), QPoint(10, 10));
}

TEST_F(LaboImageTest, AdvWithoutHotOrDownPictureKeepsTheNormalOne) {
  TLaboImageAdv b(&parent);
  b.SetAdvNormalPic(normal);
  QSignalSpy entered(&b, &TLaboImageAdv::OnMouseEnter);
  Enter(b);
  EXPECT_EQ(entered.count(), 1);
  EXPECT_TRUE(Shows(b, normal));
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(Shows(b, normal));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(Shows(b, normal));
  EXPECT_EQ(b.CompVersion(), "1.0");
  // The setter accepts a value but does not change the version.
  b.SetCompVersion("9");
  EXPECT_EQ(b.CompVersion(), "1.0");
}

TEST_F(LaboImageTest, AdvDisabling) {
  TLaboImageAdv b(&parent);
  b.SetAdvNormalPic(normal);
  b.SetAdvHotPic(hot);
  QSignalSpy left(&b, &TLaboImageAdv::OnMouseLeave);
  QSignalSpy entered(&b, &TLaboImageAdv::OnMouseEnter);
  // No disabled picture: the picture stays, the leave event still fires.
  b.SetEnabled(false);
  // Disabling counts as the pointer leaving, even though no leave event was sent.
  EXPECT_TRUE(Shows(b, normal));
  EXPECT_EQ(left.count(), 1);
  // Disabled: entry and exit change nothing.
  Enter(b);
  Leave(b);
  EXPECT_EQ(entered.count(), 0);
  EXPECT_EQ(left.count(), 1);
  EXPECT_TRUE(Shows(b, normal));
  b.SetAdvDisabledPic(disabled);
  b.SetEnabled(true);
  EXPECT_TRUE(Shows(b, normal));
  b.SetEnabled(false);
  EXPECT_TRUE(Shows(b, disabled));
  EXPECT_FALSE(b.isEnabled());
  b.SetEnabled(true);
  Enter(b);
  EXPECT_TRUE(Shows(b, hot));
  Leave(b);
  EXPECT_TRUE(Shows(b, normal));
}

TEST_F(LaboImageTest, CheckToggles) {
  TLaboImageCheck c(&parent);
  QPixmap checkedPic = Solid(Qt::green), uncheckedPic = Solid(Qt::blue);
  c.SetAdvCheckPic(checkedPic);
  EXPECT_TRUE(c.Picture().isNull());  // only stored
  c.SetAdvUncheckPic(uncheckedPic);
  EXPECT_TRUE(Shows(c, uncheckedPic));
  EXPECT_FALSE(c.Checked());
  QSignalSpy changes(&c, &TLaboImageCheck::OnChange);
  // Same value: the picture is not touched.
  c.SetPicture(normal);
  c.SetChecked(false);
  EXPECT_TRUE(Shows(c, normal));
  QTest::mouseClick(&c, Qt::LeftButton);
  EXPECT_TRUE(c.Checked());
  EXPECT_TRUE(Shows(c, checkedPic));
  QTest::mouseClick(&c, Qt::LeftButton);
  EXPECT_FALSE(c.Checked());
  EXPECT_TRUE(Shows(c, uncheckedPic));
  // One signal for each click. The SetChecked call with the same value added none.
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(LaboImageTest, PlusReportsEntryAndExitAlways) {
  TLaboImageplus p(&parent);
  QSignalSpy entered(&p, &TLaboImageplus::OnMouseEnter), left(&p, &TLaboImageplus::OnMouseLeave);
  // The plain Qt switch is used here, and the signals still come, unlike those of the Adv control
  // above.
  p.setEnabled(false);
  Enter(p);
  Leave(p);
  EXPECT_EQ(entered.count(), 1);
  EXPECT_EQ(left.count(), 1);
}

TEST_F(LaboImageTest, MultiIndexAndPressEffect) {
  TLaboImageMulti m(&parent);
  QPixmap pics[5] = {Solid(Qt::white), Solid(Qt::black), Solid(Qt::red), Solid(Qt::green),
                     Solid(Qt::blue)};
  // The index starts at 0, so a picture for position 1 is only stored and nothing is shown yet.
  m.SetAdvPic1(pics[1]);
  EXPECT_TRUE(m.Picture().isNull());
  m.SetAdvPic0(pics[0]);
  m.SetAdvPic2(pics[2]);
  m.SetAdvPic3(pics[3]);
  m.SetAdvPic4(pics[4]);
  EXPECT_TRUE(Shows(m, pics[0]));
  // Values outside 0 to 4 select picture 0, as 7 and -1 show. The last case leaves index 1
  // selected, which the press check below relies on.
  struct Case {
    int value, index;
  } cases[] = {{3, 3}, {7, 0}, {4, 4}, {-1, 0}, {1, 1}};
  for (const Case& c : cases) {
    m.SetImageIndex(c.value);
    EXPECT_EQ(m.ImageIndex(), c.index) << c.value;
    EXPECT_TRUE(Shows(m, pics[c.index])) << c.value;
  }
  m.move(20, 20);
  QTest::mousePress(&m, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(m.pos(), QPoint(21, 21));
  EXPECT_TRUE(Shows(m, pics[1]));  // no picture change on press
  QTest::mouseRelease(&m, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(m.pos(), QPoint(20, 20));
  // Without the effect a press leaves the control where it is.
  m.SetButtonEffect(false);
  QTest::mousePress(&m, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(m.pos(), QPoint(20, 20));
  QTest::mouseRelease(&m, Qt::LeftButton, {}, QPoint(2, 2));
  // Entry and exit only while enabled.
  QSignalSpy entered(&m, &TLaboImageMulti::OnMouseEnter);
  Enter(m);
  m.setEnabled(false);
  Enter(m);
  EXPECT_EQ(entered.count(), 1);
}
