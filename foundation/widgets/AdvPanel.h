#pragma once
// The skinned panel: a vertical gradient from Color to ColorTo, an outline of BorderWidth
// in BorderColor, and an optional caption bar (Caption colours and font) along its top.
#include "foundation/SkinAppearance.h"

#include <QFrame>

class TAdvPanel : public QFrame {
  Q_OBJECT
public:
  static constexpr int kCaptionHeight = 20;

  explicit TAdvPanel(QWidget* parent = nullptr);
  const TAdvPanelProps& Props() const { return props_; }
  void SetProps(const TAdvPanelProps& props);  // repaints
  // The caption bar (hidden unless CaptionVisible).
  bool CaptionVisible = false;
  QString CaptionText;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TAdvPanelProps props_;
};
