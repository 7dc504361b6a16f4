#pragma once
// The toolbar pager with its office styler: a caption bar (the styler's PagerCaption
// gradient, text colour and font) over one page without visible tab (PageAppearance).
// Pressing on the caption bar and moving drags the window, so a window without frame can
// be moved (our own mouse handling: it works without a window manager).
#include "foundation/SkinAppearance.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// The colours and fonts every pager it styles paints with.
class TAdvToolBarOfficeStyler : public QObject {
  Q_OBJECT
public:
  explicit TAdvToolBarOfficeStyler(QObject* parent = nullptr) : QObject(parent) {}
  const TOfficeStylerProps& Props() const { return props_; }
  // Replaces the record; the pagers repaint.
  void SetProps(const TOfficeStylerProps& props);

signals:
  void Changed();

private:
  TOfficeStylerProps props_;
};

class TAdvToolBarPager;

// The pager's page: paints the styler's PageAppearance; controls are its children.
class TAdvPage : public QWidget {
  Q_OBJECT
public:
  explicit TAdvPage(TAdvToolBarPager* pager);
  QString Caption;  // the hidden tab's text

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TAdvToolBarPager* pager_;
};

class TAdvToolBarPager : public QWidget {
  Q_OBJECT
public:
  static constexpr int kCaptionHeight = 26;

  explicit TAdvToolBarPager(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  TAdvToolBarOfficeStyler* ToolBarStyler() const { return styler_; }
  void SetToolBarStyler(TAdvToolBarOfficeStyler* styler);
  // The styler's record, or the default one without styler.
  const TOfficeStylerProps& StylerProps() const;

  TAdvPage* Page() const { return page_; }
  QRect CaptionRect() const { return QRect(0, 0, width(), kCaptionHeight); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString caption_;
  QPointer<TAdvToolBarOfficeStyler> styler_;
  TAdvPage* page_;
  bool dragging_ = false;
  QPoint dragOffset_;  // from the window's top left to the press point
};
