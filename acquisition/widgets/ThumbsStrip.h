#pragma once
// The strip's widgets: a scroll area over a plain container where every page tile sits at
// the position the page model gives it, the two drop markers, the progress bar of a
// relayout, and the translation of mouse, wheel and key events into the model's
// operations. The state lives in TThumbsViewer; these widgets only show it.
#include "acquisition/ThumbsViewer.h"
#include "foundation/widgets/LaboImage.h"

#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QScrollArea>
#include <unordered_map>

class TThumbsStrip;

// A page tile: the panel with its border and the proportional thumbnail, the flag icon and
// the delete check.
class TThumbTile : public QWidget {
  Q_OBJECT
public:
  TThumbTile(TThumbsStrip& strip, TThumb& thumb, QWidget* parent);

  TThumb& Thumb() const { return *thumb_; }
  // The page is gone: the tile shows nothing more and ignores the mouse until deleted.
  void Detach();
  bool Detached() const { return thumb_ == nullptr; }
  TLaboImageAdv* FlagIcon() const { return flag_; }
  TLaboImageCheck* DeleteCheck() const { return check_; }
  // Shows the model's state of the tile.
  void Sync();
  void SetThumbnail(const QPixmap& picture);
  const QPixmap& Thumbnail() const { return thumbnail_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  TThumbsStrip& strip_;
  TThumb* thumb_;
  QPixmap thumbnail_;
  TLaboImageAdv* flag_;
  TLaboImageCheck* check_;
  QRect flagRect_, checkRect_;  // last model geometry applied to the icons
  QString flagFile_, checkFile_, uncheckFile_;
};

class TThumbsStrip : public QScrollArea, public TThumbsView {
  Q_OBJECT
public:
  explicit TThumbsStrip(TThumbsViewer& model, QWidget* parent = nullptr);
  ~TThumbsStrip() override;

  // Valid while the model lives (ModelDestroyed ends that).
  TThumbsViewer& Model() const { return *model_; }
  QWidget* Container() const { return container_; }
  TThumbTile* TileOf(const TThumb* thumb) const;
  TImageControl* DragImageLeft() const { return left_; }
  TImageControl* DragImageRight() const { return right_; }
  QProgressBar* RelayoutBar() const { return progress_; }

  // A picture file as a pixmap, loaded once.
  static QPixmap PictureFile(const QString& file);
  static QColor ToQColor(TColor colour);

  // TThumbsView
  void TileAdded(TThumb& thumb) override;
  void TileRemoved(TThumb& thumb) override;
  void TileChanged(TThumb& thumb) override;
  void PictureChanged(TThumb& thumb) override;
  void MarkersChanged() override;
  void RelayoutStarted(int maximum) override;
  void RelayoutProgress(int position) override;
  void RelayoutFinished() override;
  void ScrollTo(int top) override;
  void ScrollToEnd() override;
  void TakeFocus() override;
  void ModelDestroyed() override;

  // Mouse on a tile, from the tile widgets (positions in the tile).
  void TilePressed(TThumbTile& tile, QMouseEvent* event);
  void TileMoved(TThumbTile& tile, QMouseEvent* event);
  void TileReleased(TThumbTile& tile, QMouseEvent* event);
  void TileDoubleClicked(TThumbTile& tile);
  bool Dragging() const { return dragSource_ != nullptr; }

protected:
  bool viewportEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // What lies under a global position during a drag, and x in its coordinates.
  TDragTarget TargetAt(const QPoint& global, int* x) const;
  void FitContainer();

  TThumbsViewer* model_;
  QWidget* container_;
  TImageControl* left_;
  TImageControl* right_;
  QPointer<QProgressBar> progress_;
  std::unordered_map<const TThumb*, TThumbTile*> tiles_;
  TThumb* dragSource_ = nullptr;
  TDragTarget dragTarget_;
  int dragX_ = 0;
  bool dragAccepted_ = false;
  bool pressed_ = false;
};
