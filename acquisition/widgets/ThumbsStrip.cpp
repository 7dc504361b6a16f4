/*
 * Shows the thumbs of a model as child widgets in a vertically scrolling area and turns Qt input
 * into calls on that model. Position, visibility and pictures flow from model to widgets: its
 * notifications make the strip copy a thumb's state into its tile or fit the container around the
 * tiles. Input flows the other way: tiles forward mouse events to the strip, which tracks one
 * press and one drag across the tiles and asks the model whether a drag starts and where it may
 * drop. Either side may go first, so each end's pointer to the other is cleared on destruction. A
 * removed tile is detached at once but deleted later, so tile code has to cope with a null thumb.
 */
#include "acquisition/widgets/ThumbsStrip.h"

#include "foundation/Exception.h"
#include "foundation/widgets/PlatformColor.h"
#include "platform/imaging/qt/BitmapToQImage.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
// Platform virtual key of a Qt key (0 for keys the strip does not know).
int VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
    default: break;
  }
  // Qt's codes for digits and letters equal the platform's virtual keys, so they pass unchanged:
  // Qt::Key_A is 65 and 65 is returned.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
  return 0;
}

bool IsArrow(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// The relayout bar's colour for its levels.
constexpr TColor kProgressColour = 0x0031DA0F;
}  // namespace

// ---- TThumbTile

TThumbTile::TThumbTile(TThumbsStrip& strip, TThumb& thumb, QWidget* parent)
    : QWidget(parent), strip_(strip), thumb_(&thumb) {
  // Moves must arrive with no button down too; the model decides in ThumbMouseMove whether one of
  // them starts a drag.
  setMouseTracking(true);
  // Keyboard focus stays with the strip, which handles the keys for its tiles.
  setFocusPolicy(Qt::NoFocus);
  flag_ = new TLaboImageAdv(this);
  flag_->setObjectName(QStringLiteral("FlagIcon"));
  flag_->SetStretch(true);
  check_ = new TLaboImageCheck(this);
  check_->setObjectName(QStringLiteral("DeleteCheck"));
  check_->SetStretch(true);
  // The icon handlers test thumb_ because they can still fire between Detach and the deferred
  // deletion.
  connect(flag_, &TImageControl::Click, this, [this] {
    if (thumb_) thumb_->FlagIconClick();
  });
  connect(check_, &TLaboImageCheck::OnChange, this, [this] {
    if (!thumb_) return;
    // The new state is stored in the thumb first, so that DeleteCheckClick already sees it.
    thumb_->DeleteCheckChecked = check_->Checked();
    thumb_->DeleteCheckClick();
  });
  // Hidden until Sync has set the geometry and applied PanelVisible, so the tile never shows at a
  // default position.
  hide();
}

// Cuts the tile off from its thumb, which may be gone before the widget is. From here on the event
// handlers and Sync do nothing.
void TThumbTile::Detach() {
  thumb_ = nullptr;
  hide();
}

// Copies the thumb's state into the widgets. The rectangles and file names last applied are
// remembered, so that a repeated call only touches what the model has changed.
void TThumbTile::Sync() {
  if (!thumb_) return;
  const QRect panel(thumb_->PanelLeft, thumb_->PanelTop, thumb_->PanelWidth, thumb_->PanelHeight);
  if (geometry() != panel) setGeometry(panel);
  // The icons move a pixel while pressed: only a new model position moves them.
  const QRect flag(thumb_->FlagIcon.Left, thumb_->FlagIcon.Top, thumb_->FlagIcon.Width,
                   thumb_->FlagIcon.Height);
  if (flag != flagRect_) flag_->setGeometry(flagRect_ = flag);
  const QRect check(thumb_->DeleteCheck.Left, thumb_->DeleteCheck.Top, thumb_->DeleteCheck.Width,
                    thumb_->DeleteCheck.Height);
  if (check != checkRect_) check_->setGeometry(checkRect_ = check);
  if (thumb_->FlagIcon.Picture != flagFile_)
    flag_->SetAdvNormalPic(TThumbsStrip::PictureFile(flagFile_ = thumb_->FlagIcon.Picture));
  flag_->setVisible(thumb_->FlagIconVisible);
  if (thumb_->DeleteCheckPic != checkFile_)
    check_->SetAdvCheckPic(TThumbsStrip::PictureFile(checkFile_ = thumb_->DeleteCheckPic));
  if (thumb_->DeleteUncheckPic != uncheckFile_)
    check_->SetAdvUncheckPic(TThumbsStrip::PictureFile(uncheckFile_ = thumb_->DeleteUncheckPic));
  check_->SetChecked(thumb_->DeleteCheckChecked);
  // Picks the picture by state, so it has to follow the two updates above; earlier it would show
  // the previous file.
  check_->SetPicture(thumb_->DeleteCheckChecked ? check_->AdvCheckPic() : check_->AdvUncheckPic());
  check_->show();
  setVisible(thumb_->PanelVisible);
  update();
}

// Keeps the picture at its own size. Scaling happens on painting, so a tile that is resized later
// needs no new picture.
void TThumbTile::SetThumbnail(const QPixmap& picture) {
  thumbnail_ = picture;
  update();
}

void TThumbTile::paintEvent(QPaintEvent*) {
  if (!thumb_) return;
  QPainter painter(this);
  painter.fillRect(rect(), TThumbsStrip::ToQColor(strip_.Model().Color));
  if (!thumbnail_.isNull()) {
    // Proportional and centred.
    QSize size = thumbnail_.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.drawPixmap(target, thumbnail_);
  }
  // The border is drawn last, as four filled bars inside the tile, and so covers the edges of the
  // picture.
  const int border = thumb_->PanelBorderWidth;
  if (thumb_->PanelBorderColor != clNone && border > 0) {
    const QColor colour = TThumbsStrip::ToQColor(thumb_->PanelBorderColor);
    const int w = width(), h = height();
    painter.fillRect(0, 0, w, border, colour);
    painter.fillRect(0, h - border, w, border, colour);
    painter.fillRect(0, 0, border, h, colour);
    painter.fillRect(w - border, 0, border, h, colour);
  }
}

// The mouse handlers only forward: a drag runs over several tiles, so its state lives in the
// strip.
void TThumbTile::mousePressEvent(QMouseEvent* event) {
  if (thumb_) strip_.TilePressed(*this, event);
}
void TThumbTile::mouseMoveEvent(QMouseEvent* event) {
  if (thumb_) strip_.TileMoved(*this, event);
}
void TThumbTile::mouseReleaseEvent(QMouseEvent* event) {
  if (thumb_) strip_.TileReleased(*this, event);
}
void TThumbTile::mouseDoubleClickEvent(QMouseEvent*) {
  if (thumb_) strip_.TileDoubleClicked(*this);
}

// ---- TThumbsStrip

TThumbsStrip::TThumbsStrip(TThumbsViewer& model, QWidget* parent)
    : QScrollArea(parent), model_(&model) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // FitContainer sets the container's size; the scroll area must not stretch it.
  setWidgetResizable(false);
  verticalScrollBar()->setSingleStep(160);
  setFocusPolicy(Qt::StrongFocus);
  container_ = new QWidget;
  container_->setAutoFillBackground(true);
  QPalette palette = container_->palette();
  palette.setColor(QPalette::Window, ToQColor(model_->Color));
  container_->setPalette(palette);
  container_->installEventFilter(this);
  setWidget(container_);
  left_ = new TImageControl(container_);
  left_->setObjectName(model_->DragImageLeft.Name);
  right_ = new TImageControl(container_);
  right_->setObjectName(model_->DragImageRight.Name);
  for (TImageControl* marker : {left_, right_}) {
    marker->SetStretch(true);
    // TargetAt has to find the markers under the pointer, since they are drop targets themselves,
    // so they must take mouse events.
    marker->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    marker->hide();
  }
  // Comes after the container and markers are built, because the view methods the model may call
  // use them.
  model_->SetView(this);
  MarkersChanged();
}

TThumbsStrip::~TThumbsStrip() {
  // Another view may have taken over the model in the meantime; that one must stay registered.
  if (model_ && model_->View() == this) model_->SetView(nullptr);
}

// Loads each file once and keeps it for the life of the process. A failed load is cached as a null
// pixmap as well, so a file that appears or changes later is not picked up.
QPixmap TThumbsStrip::PictureFile(const QString& file) {
  static QHash<QString, QPixmap> cache;
  if (file.isEmpty()) return QPixmap();
  auto it = cache.find(file);
  if (it == cache.end()) it = cache.insert(file, QPixmap(file));
  return *it;
}

QColor TThumbsStrip::ToQColor(TColor colour) { return ColorToQColor(colour); }

TThumbTile* TThumbsStrip::TileOf(const TThumb* thumb) const {
  auto it = tiles_.find(thumb);
  return it == tiles_.end() ? nullptr : it->second;
}

// Makes the container end 6 pixels below the lowest visible tile, but never shorter than the
// viewport, so that clicks below the tiles still hit the background. A lowest tile at top 300 with
// height 120 gives 426 in a viewport of 400, and 500 in one of 500.
void TThumbsStrip::FitContainer() {
  int bottom = 0;
  for (auto& [thumb, tile] : tiles_)
    if (thumb->PanelVisible) bottom = std::max(bottom, thumb->PanelTop + thumb->PanelHeight);
  container_->resize(viewport()->width(), std::max(bottom + 6, viewport()->height()));
}

void TThumbsStrip::TileAdded(TThumb& thumb) {
  auto* tile = new TThumbTile(*this, thumb, container_);
  tiles_[&thumb] = tile;
  tile->Sync();
}

void TThumbsStrip::TileRemoved(TThumb& thumb) {
  auto it = tiles_.find(&thumb);
  if (it == tiles_.end()) return;
  // A drag must not go on with a thumb that is leaving, neither as source nor as target.
  if (dragSource_ == &thumb) dragSource_ = nullptr;
  if (dragTarget_.Tile == &thumb) dragTarget_ = {};
  // The markers may sit on the tile's panel: keep them.
  for (TImageControl* marker : {left_, right_})
    if (marker->parentWidget() == it->second) {
      // Qt deletes child widgets with their parent, so a marker left here would die with the tile
      // and leave left_ or right_ dangling.
      marker->hide();
      marker->setParent(container_);
    }
  // The tile may be inside one of its own event handlers: let it go once they are done.
  it->second->Detach();
  it->second->deleteLater();
  tiles_.erase(it);
}

void TThumbsStrip::TileChanged(TThumb& thumb) {
  if (TThumbTile* tile = TileOf(&thumb)) {
    tile->Sync();
    // Only growth is handled here, to avoid walking all tiles on each change. Shrinking waits for
    // the next full fit, such as the end of a relayout or a viewport resize.
    if (thumb.PanelVisible && thumb.PanelTop + thumb.PanelHeight + 6 > container_->height())
      FitContainer();
  }
}

// An empty picture becomes a null pixmap, which the tile's painting skips, leaving just background
// and border.
void TThumbsStrip::PictureChanged(TThumb& thumb) {
  if (TThumbTile* tile = TileOf(&thumb))
    tile->SetThumbnail(thumb.Picture.IsEmpty() ? QPixmap()
                                               : QPixmap::fromImage(BitmapToQImage(thumb.Picture)));
}

// Puts each drop marker on the tile of its host thumb, or hides it when there is no host or the
// host has no tile.
void TThumbsStrip::MarkersChanged() {
  const std::pair<TImageControl*, TDropMarker*> markers[] = {{left_, &model_->DragImageLeft},
                                                            {right_, &model_->DragImageRight}};
  for (auto [widget, marker] : markers) {
    TThumbTile* host = marker->Host ? TileOf(marker->Host) : nullptr;
    if (host) {
      // Reparenting hides a widget and resets its position, so the geometry, show and raise have
      // to follow. Marker coordinates are relative to the host tile, and raise puts the marker
      // above the tile's icons.
      if (widget->parentWidget() != host) widget->setParent(host);
      widget->setGeometry(marker->Left, marker->Top, marker->Width, marker->Height);
      widget->show();
      widget->raise();
    } else {
      widget->hide();
      widget->resize(marker->Width, marker->Height);
    }
  }
}

// A bar left from an earlier relayout is replaced. The new one is a child of the strip, not of the
// container, so it stays at the top while the tiles scroll.
void TThumbsStrip::RelayoutStarted(int maximum) {
  delete progress_;
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("RelayoutProgress"));
  progress_->setTextVisible(false);
  progress_->setRange(0, std::max(0, maximum));
  progress_->setValue(0);
  const QColor colour = ToQColor(kProgressColour);
  progress_->setStyleSheet(
      QStringLiteral("QProgressBar::chunk { background-color: %1; }").arg(colour.name()));
  progress_->setGeometry(1, 1, viewport()->width(), 10);
  progress_->show();
  progress_->raise();
}

void TThumbsStrip::RelayoutProgress(int position) {
  if (progress_) progress_->setValue(position);
}

void TThumbsStrip::RelayoutFinished() {
  delete progress_;
  // The tiles have their final places only now, so this is where the scroll range can be made to
  // match them.
  FitContainer();
}

void TThumbsStrip::ScrollTo(int top) { verticalScrollBar()->setValue(top); }

void TThumbsStrip::ScrollToEnd() {
  // The bar's maximum follows the container's height; without this fit the strip would stop at the
  // old end.
  FitContainer();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TThumbsStrip::TakeFocus() {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

// Drops each pointer into the model. The input handlers test model_ before using it, and the
// destructor then leaves the model alone.
void TThumbsStrip::ModelDestroyed() {
  model_ = nullptr;
  dragSource_ = nullptr;
  dragTarget_ = {};
  left_->hide();
  right_->hide();
}

bool TThumbsStrip::viewportEvent(QEvent* event) {
  // The viewport narrows when the vertical bar appears: the columns follow its width.
  if (event->type() == QEvent::Resize && model_) {
    // The model lays out for the new width first, since the fit below reads the resulting tile
    // positions.
    model_->Resize(viewport()->width(), viewport()->height());
    FitContainer();
  }
  return QScrollArea::viewportEvent(event);
}

void TThumbsStrip::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  // Only the sign of the delta counts: each wheel event moves the bar by 15, however large the
  // turn.
  const int delta = event->angleDelta().y();
  if (delta > 0) {
    if (bar->value() > 14) bar->setValue(bar->value() - 15);
  } else if (delta < 0) {
    bar->setValue(bar->value() + 15);
  }
  event->accept();
}

void TThumbsStrip::keyPressEvent(QKeyEvent* event) {
  if (!model_) return QScrollArea::keyPressEvent(event);
  // The arrows select tiles; they never scroll.
  if (!IsArrow(event->key())) QScrollArea::keyPressEvent(event);
  const Qt::KeyboardModifiers mods = event->modifiers();
  model_->KeyDown(VirtualKey(event->key()), mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
  // The base class may have ignored the event; accepting it keeps the key from travelling on to
  // the parent widget.
  event->accept();
}

void TThumbsStrip::keyReleaseEvent(QKeyEvent* event) {
  if (!model_) return QScrollArea::keyReleaseEvent(event);
  const Qt::KeyboardModifiers mods = event->modifiers();
  model_->KeyUp(VirtualKey(event->key()), mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
  event->accept();
}

void TThumbsStrip::focusOutEvent(QFocusEvent* event) {
  QScrollArea::focusOutEvent(event);
  if (model_) model_->FocusLost();
}

bool TThumbsStrip::eventFilter(QObject* watched, QEvent* event) {
  // A click on the strip's background deselects every tile.
  if (watched == container_ && event->type() == QEvent::MouseButtonPress && model_) {
    // Exceptions must not escape into Qt's event loop, so they are reported here.
    try {
      model_->DeselectAll();
    } catch (...) {
      ThumbsWriteError(CurrentExceptionMessage());
    }
  }
  // The base filter still has to see the event: QScrollArea uses it to follow size changes of the
  // container.
  return QScrollArea::eventFilter(watched, event);
}

// ---- Mouse on tiles

void TThumbsStrip::TilePressed(TThumbTile& tile, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !model_) return;
  // Remembered until the left button goes up, so that a release counts as a click only after a
  // press on a tile.
  pressed_ = true;
  const QPoint p = event->position().toPoint();
  model_->ThumbMouseDown(tile.Thumb(), p.x(), p.y());
}

// Finds the marker or tile under a global position and sets x relative to it. With nothing hit,
// the target is empty and x keeps its value.
TDragTarget TThumbsStrip::TargetAt(const QPoint& global, int* x) const {
  QWidget* w = container_->childAt(container_->mapFromGlobal(global));
  // Markers are tested first: they can be children of a tile, and the climb below would report
  // that tile instead.
  if (w == left_ || w == right_) {
    *x = w->mapFromGlobal(global).x();
    return TDragTarget{nullptr, w == left_ ? &model_->DragImageLeft : &model_->DragImageRight};
  }
  // childAt gives the deepest widget, often a tile's flag or check box, so the climb goes up to
  // the tile around it. Detached tiles are passed over, as they have no thumb.
  for (; w != nullptr && w != container_; w = w->parentWidget())
    if (auto* tile = qobject_cast<TThumbTile*>(w); tile && !tile->Detached()) {
      *x = tile->mapFromGlobal(global).x();
      return TDragTarget{&tile->Thumb(), nullptr};
    }
  return {};
}

// Qt keeps sending moves to the tile where the button went down, so tile is the source throughout
// a drag and the target has to be found from the global position.
void TThumbsStrip::TileMoved(TThumbTile& tile, QMouseEvent* event) {
  if (!model_) return;
  try {
    if (dragSource_ == nullptr) {
      // Once the model starts a drag, this same move goes on to look for a target; otherwise it
      // ends here.
      if (model_->ThumbMouseMove(tile.Thumb())) {
        dragSource_ = &tile.Thumb();
        dragAccepted_ = false;
      } else {
        return;
      }
    }
    const QPoint global = event->globalPosition().toPoint();
    dragTarget_ = TargetAt(global, &dragX_);
    dragAccepted_ = model_->IFDragOver(dragTarget_, dragSource_, dragX_);
    tile.setCursor(dragAccepted_ ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
  } catch (...) {
    ThumbsWriteError(CurrentExceptionMessage());
  }
}

void TThumbsStrip::TileReleased(TThumbTile& tile, QMouseEvent* event) {
  // Releasing another button leaves a press or drag of the left one as it is.
  if (event->button() != Qt::LeftButton || !model_) return;
  const bool wasPressed = pressed_;
  pressed_ = false;
  const QPoint p = event->position().toPoint();
  try {
    if (dragSource_ != nullptr) {
      TThumb* source = dragSource_;
      // The drag is ended before the model is called, so it is over even if the drop throws or
      // removes the source's tile.
      dragSource_ = nullptr;
      tile.unsetCursor();
      // Where the button went up decides, as the last move saw it.
      const QPoint global = event->globalPosition().toPoint();
      dragTarget_ = TargetAt(global, &dragX_);
      dragAccepted_ = model_->IFDragOver(dragTarget_, source, dragX_);
      if (dragAccepted_) {
        model_->IFDragDrop(dragTarget_, source, dragX_);
      } else {
        // A refused drop is cancelled in the model too, or its markers would stay on screen.
        model_->DragPending = false;
        model_->HideDropMarkers();
      }
      dragTarget_ = {};
      return;
    }
    model_->ThumbMouseUp(tile.Thumb(), p.x(), p.y());
    // A click needs press and release inside the same tile. The second press of a double click
    // arrives as TileDoubleClicked and leaves pressed_ false, so the release after it is no second
    // click, though ThumbMouseUp still runs.
    if (wasPressed && tile.rect().contains(p)) {
      const Qt::KeyboardModifiers mods = event->modifiers();
      model_->IfThumbClick(tile.Thumb(), mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    }
  } catch (...) {
    ThumbsWriteError(CurrentExceptionMessage());
  }
}

void TThumbsStrip::TileDoubleClicked(TThumbTile& tile) {
  if (model_) model_->IfThumbDblClick(tile.Thumb());
}
