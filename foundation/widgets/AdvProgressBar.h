#pragma once
// The skinned progress bar: blocks from Level0Color to Level0ColorTo on BackgroundColor
// inside a BorderColor outline, without position text. Stacked, it shows Steps blocks;
// animated, a timer fills them one after the other and starts again. Otherwise it shows
// Position of Max (a position past the maximum fills the bar).
#include "foundation/SkinAppearance.h"

#include <QTimer>
#include <QWidget>

class TAdvProgressBar : public QWidget {
  Q_OBJECT
public:
  explicit TAdvProgressBar(QWidget* parent = nullptr);
  const TProgressBarProps& Props() const { return props_; }
  void SetProps(const TProgressBarProps& props);  // repaints

  int Max() const { return max_; }
  void SetMax(int value);
  int Position() const { return position_; }
  void SetPosition(int value);
  bool Stacked = true;
  int Steps = 20;
  bool Animated() const { return timer_.isActive(); }
  void SetAnimated(bool value);
  // The blocks filled now (animation step, or the position's share of Steps).
  int FilledSteps() const;
  // One animation tick (the timer calls it).
  void Tick();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TProgressBarProps props_;
  int max_ = 100;
  int position_ = 0;
  int animationStep_ = 0;
  QTimer timer_;
};
