/*
 * Keeps a strip of scanned pages as shared tiles in page order, hands each added page to one
 * background worker in turn and takes the drawn thumbnails back. Adding a page builds its tile,
 * may test it for blankness, shows it through the attached view, queues it in a list guarded by
 * its own lock and wakes the workers. The page vector, selection, cursor and layout carry no lock,
 * so they belong to the thread that owns the strip. Changing the worker count ends the old workers
 * first and moves their undrawn pages to the new ones. User rotations turn the thumbnail at once
 * but reach the page file only in a later pass, and deleting or moving pages ends in a fresh
 * layout.
 */
#include "acquisition/ThumbsViewer.h"

#include "acquisition/ImageFileIO.h"
#include "acquisition/PageChecks.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"

#include "platform/imaging/ImageProc.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QMetaMethod>
#include <algorithm>
#include <bit>

namespace {
// Layout gap between tiles and around them.
constexpr int kGap = 6;

// Platform virtual keys the strip handles.
constexpr int vkShift = 16, vkControl = 17, vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40,
              vkDelete = 46;

QString Prefix(const char* operation) { return MethodPrefix("TThumbsViewer", operation); }

}  // namespace

void ThumbsWriteError(const QString& message) { WriteError(message); }

// ---- TWorkerPageList

int TWorkerPageList::Count() const {
  std::lock_guard<std::mutex> guard(Lock);
  return int(Pages.size());
}

// Returns a copy, so the entry's shared pointer keeps the tile alive even if the page is deleted
// right after the lock is released. The list can shrink between a call to Count and this one, so
// an index past the end gives an empty entry instead of an error.
TWorkerPage TWorkerPageList::At(int index) const {
  std::lock_guard<std::mutex> guard(Lock);
  if (index < 0 || size_t(index) >= Pages.size()) return {};
  return Pages[size_t(index)];
}

// Copied under the lock because AddImage rewrites the settings while workers may be reading them.
TWorkerSettings TWorkerPageList::CurrentSettings() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Settings;
}

// ---- TThumb

TThumb::TThumb(TThumbsViewer* viewer) : viewer_(viewer) {
  WithPrefix(QStringLiteral("[TThumb.Create] : "), [&] {
    DeleteCheckPic = TThumbsViewer::DeleteSmallImage;
    DeleteUncheckPic = TThumbsViewer::DeleteSmallDisabledImage;
    DeleteCheck.Picture = DeleteUncheckPic;
  });
}

TThumb::~TThumb() = default;

// Sets the picture and nothing more: callers tell the view themselves.
void TThumb::ShowFlagPicture() {
  switch (FlagIconTag) {
    case 1: FlagIcon.Picture = TThumbsViewer::SeparatorFlagImage; break;
    case 2: FlagIcon.Picture = TThumbsViewer::AttachmentFlagImage; break;
    default: FlagIcon.Picture = TThumbsViewer::NoFlagImage; break;
  }
}

void TThumb::ShowDeletePicture() {
  // The small pictures go with a panel width of exactly 160; every other width gets the large
  // ones. The picture follows the check box state, not DeleteMark.
  const bool small = PanelWidth == 160;
  DeleteCheckPic = small ? TThumbsViewer::DeleteSmallImage : TThumbsViewer::DeleteLargeImage;
  DeleteUncheckPic =
      small ? TThumbsViewer::DeleteSmallDisabledImage : TThumbsViewer::DeleteLargeDisabledImage;
  DeleteCheck.Picture = DeleteCheckChecked ? DeleteCheckPic : DeleteUncheckPic;
}

void TThumb::FlagIconClick() {
  // In basket mode the flag cycles 0, 1, 2, 0; otherwise it alternates between 0 and 1. A flag of
  // 2 outside basket mode goes to (2 + 1) % 2 = 1.
  const int wrap = StartMode == smBasket ? 3 : 2;
  FlagIconTag = (FlagIconTag + 1) % wrap;
  PageKind = quint8(FlagIconTag);
  ShowFlagPicture();
  if (viewer_ && viewer_->View()) viewer_->View()->TileChanged(*this);
  if (OnChange) OnChange(this);
}

// The caller must have flipped DeleteCheckChecked already, as KeyDown does: this copies it into
// DeleteMark and announces the change.
void TThumb::DeleteCheckClick() {
  DeleteMark = DeleteCheckChecked;
  ShowDeletePicture();
  if (viewer_ && viewer_->View()) viewer_->View()->TileChanged(*this);
  if (OnChange) OnChange(this);
}

void TThumb::SetFlagIconVisible(bool visible) {
  FlagIconVisible = visible;
  if (viewer_ && viewer_->View()) viewer_->View()->TileChanged(*this);
}

// Sets mark and check box together but, unlike a click, does not call OnChange, so marks set by
// the blank page tests raise no change event.
void TThumb::SetDeleteMark(bool mark) {
  DeleteMark = mark;
  DeleteCheckChecked = mark;
  ShowDeletePicture();
  if (viewer_ && viewer_->View()) viewer_->View()->TileChanged(*this);
}

// ---- TThumbsViewer: construction

TThumbWorkerFactory TThumbsViewer::DefaultWorkerFactory;
QString TThumbsViewer::SeparatorFlagImage, TThumbsViewer::AttachmentFlagImage,
    TThumbsViewer::NoFlagImage;
QString TThumbsViewer::DeleteSmallImage, TThumbsViewer::DeleteSmallDisabledImage;
QString TThumbsViewer::DeleteLargeImage, TThumbsViewer::DeleteLargeDisabledImage;
// Shared by every strip in the process, while the selection anchor belongs to one strip.
bool TThumbsViewer::CtrlHeld = false, TThumbsViewer::ShiftHeld = false;

TThumbsViewer::TThumbsViewer(QObject* owner) : QObject(owner) {
  WithPrefix(Prefix("Create"), [&] {
    // Taken once at construction: a default factory set later does not reach this strip unless
    // WorkerFactory is assigned directly.
    WorkerFactory = DefaultWorkerFactory;
    SetThumbWidth(160);
    SetThumbHeight(160);
  });
}

TThumbsViewer::~TThumbsViewer() {
  try {
    // Workers go first, since they hold a pointer to this strip and may still be handing over a
    // page. The view is then told of each tile while the tile still exists. Failures are logged
    // because an exception must not leave a destructor.
    EndWorkers();
    for (auto& page : pages_)
      if (view_) view_->TileRemoved(*page);
    pages_.clear();
    lists_.clear();
    if (view_) view_->ModelDestroyed();
  } catch (...) {
    ThumbsWriteError(Prefix("Destroy") + CurrentExceptionMessage());
  }
}

void TThumbsViewer::TileChanged(TThumb& thumb) {
  if (view_) view_->TileChanged(thumb);
}

// Tiles already placed stay where they are until UpdateView lays them out with the new column
// count.
void TThumbsViewer::Resize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  Columns = ColumnsFor(width);
}

// ---- Workers

void TThumbsViewer::EndWorkers() {
  // Finished notifications of workers being ended are held back (see ThreadDrawFinished).
  ending_ = true;
  // Lowers the flag on every way out, an exception included; left raised, it would hold back all
  // later finished notifications.
  struct Ended {
    bool& flag;
    ~Ended() { flag = false; }
  } ended{ending_};
  // Every worker is asked first, so they all stop while we wait for the first one.
  for (auto& worker : workers_) worker->RequestStop();
  for (auto& worker : workers_) {
    TThumbWorker* w = worker.get();
    // A worker may wait in a hand-over: run it here, never let other events in.
    RunPendingUntil(*w->Channel, [w] { return w->HasEnded(); });
    w->Join();
  }
  // The page lists are kept on purpose: InitDrawThreadscount still searches them for pages that
  // were not drawn.
  workers_.clear();
}

bool TThumbsViewer::DrawFinishedWanted() {
  return isSignalConnected(QMetaMethod::fromSignal(&TThumbsViewer::OnDrawFinished));
}

// Called when workers are created and again for each added page, so a handler connected after the
// workers started is still picked up with the next page.
void TThumbsViewer::RouteFinished() {
  if (!DrawFinishedWanted()) return;
  // Set once per worker: a running worker may read it.
  for (auto& worker : workers_)
    if (!worker->OnFinished)
      worker->OnFinished = [this](TThumbWorker* w) { ThreadDrawFinished(w); };
}

TWorkerSettings TThumbsViewer::WorkerSettings() const {
  // The values are matched by position, so their order must stay that of the fields in
  // TWorkerSettings.
  return TWorkerSettings{JpegQuality,  ThreadPriority, CropEnabled, CropTolerance,
                         CleanEnabled, CleanLevel,     ColorMode,   BarcodeMode};
}

void TThumbsViewer::InitDrawThreadscount(int count) {
  WithPrefix(Prefix("InitDrawThreadscount"), [&] {
    // Checked before anything is ended, so a negative count leaves the present workers running.
    // Zero is valid and leaves the strip without workers.
    if (count < 0) throw Exception(QStringLiteral("Invalid worker count %1").arg(count));
    // Must be cleared before EndWorkers, which can set it again through ThreadDrawFinished while
    // it runs the pending hand-overs.
    finishedWhileEnding_ = false;
    EndWorkers();
    // Pages the old workers did not draw go to the new ones, in page order.
    std::vector<TWorkerPage> undrawn;
    // Walking the pages rather than the lists restores page order: with two workers, one list may
    // hold pages 0, 2, 4 and the other 1, 3, 5. The whole entry is copied, so the resolution and
    // black-and-white choice travel with the page.
    for (const auto& page : pages_) {
      if (page->Drawn) continue;
      for (const auto& list : lists_) {
        std::lock_guard<std::mutex> guard(list->Lock);
        auto it = std::find_if(list->Pages.begin(), list->Pages.end(),
                               [&](const TWorkerPage& p) { return p.Thumb == page; });
        if (it != list->Pages.end()) {
          undrawn.push_back(*it);
          break;
        }
      }
    }
    lists_.clear();
    cursor_ = 0;
    if (count > 0 && !WorkerFactory)
      throw Exception(QStringLiteral("No page worker is available"));
#ifdef __GLIBC__
    // Page buffers and pictures (256 KiB and more) straight from the system and back to it
    // when freed. Left to its own moving threshold, the allocator soon keeps them in each
    // worker's arena, some 15 MB a worker for good, and a long batch's memory never came
    // back once the strip was cleared.
    static std::once_flag threshold;
    // The setting holds for the whole process, so one call serves every strip. Setting it
    // explicitly also switches off glibc's automatic adjustment of the threshold.
    std::call_once(threshold, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
#endif
    const TWorkerSettings settings = WorkerSettings();
    for (int j = 0; j < count; ++j) {
      auto list = std::make_shared<TWorkerPageList>();
      list->Settings = settings;
      std::unique_ptr<TThumbWorker> worker = WorkerFactory();
      worker->WorkerIndex = j;
      worker->PageList = list;
      worker->Viewer = this;
      worker->SetPriority(ThreadPriority);
      // A list and its worker share the same index; AddImage and the signalling below rely on
      // that.
      lists_.push_back(list);
      workers_.push_back(std::move(worker));
    }
    // The callback is in place before the threads start, so no worker can finish its first pass
    // without it.
    RouteFinished();
    for (auto& worker : workers_) worker->Start();
    // Pages are dealt out in turn and the workers are woken only afterwards. With 3 workers and 5
    // undrawn pages, worker 0 gets the first and fourth, worker 1 the second and fifth, worker 2
    // the third, and the next added page goes to worker 2.
    std::vector<bool> received(size_t(count), false);
    for (const TWorkerPage& page : undrawn) {
      // Without workers there is no list to fill, and the modulo below would divide by zero.
      if (count == 0) break;
      {
        std::lock_guard<std::mutex> guard(lists_[cursor_]->Lock);
        lists_[cursor_]->Pages.push_back(page);
      }
      received[cursor_] = true;
      cursor_ = (cursor_ + 1) % size_t(count);
    }
    for (int j = 0; j < count; ++j)
      if (received[size_t(j)]) workers_[size_t(j)]->RunSignal();
    // An old worker finished while being ended and nothing is left to draw: tell it now,
    // with the new workers in place (that worker is gone).
    if (finishedWhileEnding_ && undrawn.empty()) emit OnDrawFinished(nullptr);
    finishedWhileEnding_ = false;
  });
}

void TThumbsViewer::SetThreadsPriority(int priority) {
  ThreadPriority = priority;
  for (auto& worker : workers_) worker->SetPriority(priority);
}

void TThumbsViewer::ThreadDrawFinished(TThumbWorker* worker) {
  // Not while workers are being ended: a handler could re-enter the strip then.
  if (ending_) {
    finishedWhileEnding_ = true;
    return;
  }
  // A report that finds another worker still busy is dropped; the report of a worker that finishes
  // later raises the event instead.
  for (auto& w : workers_)
    if (!w->Done) return;
  emit OnDrawFinished(worker);
}

void TThumbsViewer::LoadPictureEx(TThumb& thumb, TIEBitmap thumbnail, bool pageKindChanged,
                                  bool deleteMarkCleared) {
  // The tile may have been deleted while its page was being drawn. It still takes the picture, but
  // it is placed and shown only if it is still in the strip.
  WithPrefix(QStringLiteral("[TASyncThread.LoadPictureEx] : "), [&] {
    thumb.Picture = std::move(thumbnail);
    if (view_) view_->PictureChanged(thumb);
    if (pageKindChanged) {
      // The page kind is already changed on the tile when this runs; the flag follows it, and the
      // event is raised once both agree.
      thumb.FlagIconTag = thumb.PageKind;
      thumb.ShowFlagPicture();
      TileChanged(thumb);
      emit OnThumbChange(&thumb);
    }
    if (deleteMarkCleared) {
      // Brings the check box into line; DeleteMark itself is not touched here.
      thumb.DeleteCheckChecked = false;
      thumb.ShowDeletePicture();
    }
    // A page deleted meanwhile has no place any more.
    const int index = IndexOf(&thumb);
    if (index >= 0) {
      // Placed by its present index and the present column count, since pages may have been
      // deleted or moved and the strip resized since it was queued.
      thumb.PanelLeft = LayoutLeft(index);
      thumb.PanelTop = LayoutTop(index);
      thumb.PanelVisible = true;
      TileChanged(thumb);
      if (view_) view_->ScrollToEnd();
    }
  });
}

void TThumbsViewer::PageFailed(TThumb& thumb, const QString& failure) {
  // Each distinct text is kept once, so one cause that hits 200 pages gives one entry until
  // TakePageFailures empties the list.
  if (!failure.isEmpty() && !pageFailures_.contains(failure)) pageFailures_ << failure;
  LoadPictureEx(thumb, FailedPagePicture(), false, false);
}

TIEBitmap TThumbsViewer::FailedPagePicture() {
  constexpr int kWidth = 120, kHeight = 160, kStroke = 5;
  TIEBitmap picture(kWidth, kHeight, ie24RGB);
  picture.FillRGB(CreateRGB(200, 200, 200));
  const TRGB red = CreateRGB(200, 0, 0);
  for (int y = 0; y < kHeight; ++y) {
    // Both diagonals of the page, a few pixels thick.
    const int x = y * (kWidth - 1) / (kHeight - 1);
    // The offsets run from -2 to 2, so each stroke is 5 pixels wide. At row 80, x is 80 * 119 /
    // 159 = 59, and the strokes cover columns 57 to 61 and 58 to 62. Clamping keeps them inside
    // the row near the corners.
    for (int d = -kStroke / 2; d <= kStroke / 2; ++d) {
      const int a = std::clamp(x + d, 0, kWidth - 1), b = std::clamp(kWidth - 1 - x + d, 0, kWidth - 1);
      picture.SetRGB(a, y, red);
      picture.SetRGB(b, y, red);
    }
    for (int x0 : {0, 1, 2, kWidth - 3, kWidth - 2, kWidth - 1}) picture.SetRGB(x0, y, red);
  }
  for (int x = 0; x < kWidth; ++x)
    for (int y0 : {0, 1, 2, kHeight - 3, kHeight - 2, kHeight - 1}) picture.SetRGB(x, y0, red);
  return picture;
}

// Hands the collected texts over and leaves the list empty, so each is delivered once.
QStringList TThumbsViewer::TakePageFailures() { return std::exchange(pageFailures_, QStringList()); }

// True when there are no workers at all, so it does not prove that every page is drawn;
// HasPendingThumbs answers that.
bool TThumbsViewer::WorkersDone() const {
  return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->Done.load(); });
}

bool TThumbsViewer::HasPendingThumbs() const {
  return std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return !p->Drawn; });
}

bool TThumbsViewer::HasBarcodeError() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const auto& w) { return w->BarcodeError.load(); });
}

// Writes the flag of every worker, so passing false resets what HasBarcodeError reports.
void TThumbsViewer::SetBarcodeError(bool value) {
  for (auto& worker : workers_) worker->BarcodeError = value;
}

// ---- Sizes and layout

void TThumbsViewer::SetThumbWidth(int width) {
  // Existing tiles keep their old panel size until UpdateView runs; only the drop markers and the
  // column count follow at once.
  ThumbWidth = width;
  const int side = width < 320 ? 64 : 128;
  for (TDropMarker* m : {&DragImageLeft, &DragImageRight}) m->Width = m->Height = side;
  if (view_) view_->MarkersChanged();
  Columns = ColumnsFor(clientWidth_);
}

void TThumbsViewer::SetThumbHeight(int height) { ThumbHeight = height; }

int TThumbsViewer::ColumnsFor(int width) const {
  // A client width of 800 with tiles of 160 gives 794 / 166 = 4 columns. The floor of 1 matters
  // before the first Resize, when the width may be 0: the layout divides by Columns.
  return std::max(1, (width - kGap) / (ThumbWidth + kGap));
}

int TThumbsViewer::LayoutLeft(int index) const {
  // With 4 columns of 160, tile 5 is in column 1 and starts at 1 * 166 + 6 = 172.
  return (index % Columns) * (ThumbWidth + kGap) + kGap;
}

int TThumbsViewer::LayoutTop(int index) const {
  return (index / Columns) * (ThumbHeight + kGap) + kGap;
}

void TThumbsViewer::SetThumbIconsPositions(TThumb& thumb) {
  WithPrefix(Prefix("SetThumbIconsPositions"), [&] {
    // Both sizes leave 10 pixels to the right of the delete box, matching the flag's left margin:
    // 58 - 48 and 74 - 64. On a 160 x 160 tile the flag is at 10, 112 and the box at 102, 112.
    const bool small = thumb.PanelWidth == 160;
    const int size = small ? 48 : 64;
    const int offset = small ? 58 : 74;
    thumb.FlagIcon.Left = 10;
    thumb.FlagIcon.Top = ThumbHeight - size;
    thumb.FlagIcon.Width = thumb.FlagIcon.Height = size;
    thumb.DeleteCheck.Left = ThumbWidth - offset;
    thumb.DeleteCheck.Top = ThumbHeight - size;
    thumb.DeleteCheck.Width = thumb.DeleteCheck.Height = size;
    thumb.ShowFlagPicture();
    thumb.ShowDeletePicture();
    TileChanged(thumb);
  });
}

void TThumbsViewer::UpdateView(bool scrollToSelection) {
  WithPrefix(Prefix("UpdateView"), [&] {
    // Tiles are hidden while they move and shown again once all have their final place.
    for (auto& page : pages_) {
      page->PanelVisible = false;
      TileChanged(*page);
    }
    // The view gets the last index, which is -1 for an empty strip.
    if (view_) view_->RelayoutStarted(GetCount() - 1);
    struct Finish {
      // Pairs RelayoutFinished with RelayoutStarted even when the layout throws, so the view is
      // not left in its relayout state.
      TThumbsView* view;
      ~Finish() {
        if (view) view->RelayoutFinished();
      }
    } finish{view_};
    Columns = ColumnsFor(clientWidth_);
    int r = -1;
    for (int i = 0; i < GetCount(); ++i) {
      TThumb& t = *pages_[size_t(i)];
      t.PanelLeft = LayoutLeft(i);
      // A tile at the left gap opens a new row. With 4 columns, tiles 0, 4 and 8 do so and r
      // becomes 0, 1 and 2; an empty strip leaves r at -1 and Rows at 0.
      if (t.PanelLeft == kGap) ++r;
      t.PanelTop = r * (ThumbHeight + kGap) + kGap;
      t.PanelWidth = ThumbWidth;
      t.PanelHeight = ThumbHeight;
      SetThumbIconsPositions(t);
      if (view_) view_->RelayoutProgress(i);
    }
    Rows = r + 1;
    for (auto& page : pages_) {
      page->PanelVisible = true;
      // Drawn tiles get their selection border again, while tiles still waiting are only
      // repainted.
      if (page->Drawn)
        SelectThumb(*page, page->Selected);
      else
        TileChanged(*page);
    }
    if (scrollToSelection && view_) {
      for (auto& page : pages_)
        if (page->Selected) {
          view_->ScrollTo(page->PanelTop);
          break;
        }
    }
  });
}

// Acts on the tiles present now; later pages take their icon visibility from ShowFlagIcons.
void TThumbsViewer::HideFlagIcons() {
  for (auto& page : pages_) page->SetFlagIconVisible(false);
}

void TThumbsViewer::ShowAllFlagIcons() {
  for (auto& page : pages_) page->SetFlagIconVisible(true);
}

// ---- Pages

TThumb* TThumbsViewer::GetThumb(int index) const {
  if (index < 0 || index >= GetCount())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  return pages_[size_t(index)].get();
}

std::shared_ptr<TThumb> TThumbsViewer::GetThumbShared(int index) const {
  // Called for its range check, which throws before the vector is indexed.
  GetThumb(index);
  return pages_[size_t(index)];
}

// Compares addresses without reading the tile, so null or a tile that has left the strip gives -1.
int TThumbsViewer::IndexOf(const TThumb* thumb) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].get() == thumb) return int(i);
  return -1;
}

int TThumbsViewer::AddImage(const QString& fileName, int dpi, bool blackAndWhite, bool recto) {
  return WithPrefix(Prefix("AddImage"), [&] {
    // Every list gets the current settings with each page, so a changed option also applies to
    // pages still waiting whose settings have not been read yet.
    const TWorkerSettings settings = WorkerSettings();
    for (size_t j = 0; j < lists_.size(); ++j) {
      {
        std::lock_guard<std::mutex> guard(lists_[j]->Lock);
        lists_[j]->Settings = settings;
      }
      workers_[j]->SetPriority(ThreadPriority);
    }

    auto thumb = std::make_shared<TThumb>(this);
    thumb->FileName = fileName;
    // The index changes when pages move or are deleted; the id stays with the page, and Take finds
    // the queue entry by it.
    thumb->Id = nextId_++;
    thumb->PanelWidth = ThumbWidth;
    thumb->PanelHeight = ThumbHeight;
    thumb->OnChange = [this](TThumb* t) { emit OnThumbChange(t); };
    thumb->FlagIconVisible = ShowFlagIcons;
    thumb->Recto = recto;
    thumb->PageKind = 0;

    const int index = GetCount();
    Columns = ColumnsFor(clientWidth_);
    Rows = index / Columns;
    thumb->PanelLeft = LayoutLeft(index);
    thumb->PanelTop = LayoutTop(index);

    // Split mode 0 flags every page, mode 1 flags recto pages only, and any other mode flags none.
    thumb->PageKind = SplitMode == 0 ? 1 : SplitMode == 1 ? (recto ? 1 : 0) : 0;
    thumb->FlagIconTag = thumb->PageKind;
    // This, like the blank mark below, sends TileChanged to the view before TileAdded, so a view
    // must accept a change for a tile it has not met yet.
    SetThumbIconsPositions(*thumb);

    // Before the page goes to a worker, which replaces the file.
    if (BlankTest && isWhite(fileName)) thumb->SetDeleteMark(true);

    // An exception from the blank test leaves before this point, so the page list, the view and
    // the queues do not hold the page.
    pages_.push_back(thumb);
    if (view_) {
      view_->TileAdded(*thumb);
      view_->PictureChanged(*thumb);
    }
    if (!lists_.empty()) {
      {
        // The lock covers just the append. The page goes to a single list, and the cursor moves on
        // so that the load is spread evenly.
        std::lock_guard<std::mutex> guard(lists_[cursor_]->Lock);
        lists_[cursor_]->Pages.push_back(TWorkerPage{thumb, dpi, blackAndWhite});
      }
      cursor_ = (cursor_ + 1) % lists_.size();
    }
    RouteFinished();
    emit OnImageAdded(this);
    // Every worker gets the signal: one just ending its pass must not miss this page.
    for (auto& worker : workers_) worker->RunSignal();
    return index;
  });
}

std::shared_ptr<TThumb> TThumbsViewer::Take(int index) {
  // This reference keeps the tile alive after it leaves the strip and is passed on to the caller.
  // Removing the queue entry stops a waiting page from being drawn; a worker that already copied
  // the entry can still finish it.
  std::shared_ptr<TThumb> thumb = GetThumbShared(index);
  for (auto& list : lists_) {
    std::lock_guard<std::mutex> guard(list->Lock);
    auto it = std::find_if(list->Pages.begin(), list->Pages.end(),
                           [&](const TWorkerPage& p) { return p.Thumb->Id == thumb->Id; });
    if (it != list->Pages.end()) {
      list->Pages.erase(it);
      break;
    }
  }
  pages_.erase(pages_.begin() + index);
  return thumb;
}

void TThumbsViewer::ClampCursor() {
  // On an empty strip both become 0, which is not a valid index then, so the count must be checked
  // before they are used.
  const int last = std::max(0, GetCount() - 1);
  CurrentIndex = std::clamp(CurrentIndex, 0, last);
  AnchorIndex = std::clamp(AnchorIndex, 0, last);
}

void TThumbsViewer::DeleteImage(int index) {
  WithPrefix(Prefix("DeleteImage"), [&] {
    // The tile is held until the view and the markers have let go of it. The remaining tiles are
    // not laid out again here: DeleteSelected does that once after its last deletion.
    std::shared_ptr<TThumb> thumb = Take(index);
    if (view_) view_->TileRemoved(*thumb);
    // The markers hold plain pointers, which would dangle once the tile is freed.
    for (TDropMarker* m : {&DragImageLeft, &DragImageRight})
      if (m->Host == thumb.get()) m->Host = nullptr;
    ClampCursor();
  });
}

void TThumbsViewer::Clear() {
  // The view must hear of each tile before the vector releases it. The workers keep running and
  // find their lists empty.
  for (auto& page : pages_)
    if (view_) view_->TileRemoved(*page);
  pages_.clear();
  for (auto& list : lists_) {
    std::lock_guard<std::mutex> guard(list->Lock);
    list->Pages.clear();
  }
  HideDropMarkers();
  CurrentIndex = AnchorIndex = 0;
#ifdef __GLIBC__
  // The pages' pictures were made by the workers, each in its own allocator arena, between
  // their page buffers: freed, they stay in those arenas (hundreds of MB after a long batch)
  // unless handed back to the system here.
  malloc_trim(0);
#endif
}

void TThumbsViewer::DeleteSelected() {
  WithPrefix(Prefix("DeleteSelected"), [&] {
    bool deleted = false;
    // Goes by the delete mark, not by the selection. Running backwards keeps the indexes still to
    // be visited valid after each deletion.
    for (int i = GetCount() - 1; i >= 0; --i) {
      TThumb& t = *pages_[size_t(i)];
      if (!t.DeleteMark) continue;
      // When a flagged page goes and an unflagged one follows, the follower loses its barcode.
      // Because the loop runs backwards, page i + 1 has already survived its own check.
      if (t.PageKind != 0 && i < GetCount() - 1 && pages_[size_t(i + 1)]->PageKind == 0)
        pages_[size_t(i + 1)]->Barcode.clear();
      DeleteImage(i);
      deleted = true;
    }
    if (deleted) UpdateView(true);
  });
}

void TThumbsViewer::Rotate(int angle) {
  WithPrefix(Prefix("Rotate"), [&] {
    for (int i = 0; i < GetCount(); ++i) {
      TThumb& t = *pages_[size_t(i)];
      if (!t.Drawn || !t.Selected) continue;
      // The work is done on a local bitmap and moved back at the end, so a failing conversion or
      // rotation leaves the shown picture and the action list unchanged.
      TIEBitmap turned = t.Picture;
      ConvertTo24Bit(turned);
      ::Rotate(turned, angle);
      t.Picture = std::move(turned);
      if (view_) view_->PictureChanged(t);
      AddUserRotation(i, angle);
    }
  });
}

void TThumbsViewer::ProcessingUserActions() {
  try {
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
      TThumb& t = *pages_[size_t(i)];
      // An empty text: a number here would show the language text of that number.
      if (TransferInfoCallback) TransferInfoCallback(i, count, QString());
      // Rotations are added up so that the file is rewritten at most once: 90 + 90 turns it by
      // 180, while four times 90 gives 360 % 360 = 0 and the file is not touched. A negative sum
      // keeps its sign.
      int64_t sum = 0;
      for (const TUserAction& action : t.Actions)
        if (action.Kind == uaRotation) sum += action.Value;
      const int angle = int(sum % 360);
      if (angle != 0) {
        TImageEnIO io;
        io.LoadFromFile(t.FileName);
        ::Rotate(io.IEBitmap(), angle);
        // Saved again as the kind it is, at the strip's quality; the resolution stays.
        KeepPageFileKind(io.Params, JpegQuality);
        io.SaveToFile(t.FileName);
        t.ImageWidth = qint32(io.IEBitmap().Width());
        t.ImageHeight = qint32(io.IEBitmap().Height());
      }
      // Only once the file holds the rotation: a failed save keeps it for the output.
      t.Actions.clear();
    }
  } catch (...) {
    // The first failure ends the whole pass: that page and those after it keep their actions, so a
    // later call tries them again. The caller learns of it only through the log.
    ThumbsWriteError(Prefix("ProcessingUserActions") + CurrentExceptionMessage());
  }
}

void TThumbsViewer::AddUserRotation(int index, int angle) {
  GetThumb(index)->Actions.push_back(TUserAction{uaRotation, angle});
}

// ---- Selection

void TThumbsViewer::SelectThumb(TThumb& thumb, bool selected) {
  // Selected or not, the border has the same width; only its colour changes.
  thumb.PanelBorderWidth = BorderWidth;
  thumb.PanelBorderColor = selected ? clRed : Color;
  thumb.Selected = selected;
  TileChanged(thumb);
}

void TThumbsViewer::SelectAll() {
  for (auto& page : pages_) SelectThumb(*page, true);
}

void TThumbsViewer::DeselectAll() {
  WithPrefix(Prefix("DeselectAll"), [&] {
    for (auto& page : pages_) SelectThumb(*page, false);
  });
}

void TThumbsViewer::UpdateModifiers(bool ctrl, bool shift) {
  CtrlHeld = ctrl;
  // Pressing Shift fixes the anchor at the present cursor, so callers must run this before they
  // move CurrentIndex. Releasing it puts the anchor back to 0.
  if (shift && !ShiftHeld) AnchorIndex = CurrentIndex;
  if (!shift && ShiftHeld) AnchorIndex = 0;
  ShiftHeld = shift;
}

void TThumbsViewer::IfThumbClick(TThumb& thumb, bool ctrl, bool shift) {
  WithPrefix(Prefix("IfThumbClick"), [&] {
    UpdateModifiers(ctrl, shift);
    const int index = IndexOf(&thumb);
    // A tile that is no longer in the strip changes no selection and raises no event.
    if (index < 0) return;
    CurrentIndex = index;
    if (!CtrlHeld && !ShiftHeld) {
      DeselectAll();
      SelectThumb(thumb, true);
    } else if (CtrlHeld && !ShiftHeld) {
      SelectThumb(thumb, !thumb.Selected);
    } else {
      DeselectAll();
      // With the cursor on 2, a Shift click on 6 selects 2 to 6; another on 1 with Shift still
      // held selects 1 to 2, as the anchor stays. Ctrl with Shift acts the same. Clamping covers
      // pages deleted since the anchor was set.
      const int from = std::clamp(std::min(AnchorIndex, CurrentIndex), 0, GetCount() - 1);
      const int to = std::clamp(std::max(AnchorIndex, CurrentIndex), 0, GetCount() - 1);
      for (int i = from; i <= to; ++i) SelectThumb(*pages_[size_t(i)], true);
    }
    emit OnThumbClick(&thumb, thumb.Id);
    DragPending = false;
  });
}

void TThumbsViewer::IfThumbDblClick(TThumb& thumb) {
  emit OnThumbDblClick(&thumb, thumb.Id);
  DragPending = false;
}

void TThumbsViewer::ThumbMouseDown(TThumb& thumb, int x, int y) {
  // The button press only arms a drag; the first move after it makes ThumbMouseMove return true.
  thumb.DragX = x;
  thumb.DragY = y;
  DragPending = DragDropEnabled;
}

void TThumbsViewer::ThumbMouseUp(TThumb& thumb, int x, int y) {
  thumb.DragX = x;
  thumb.DragY = y;
  DragPending = false;
}

bool TThumbsViewer::ThumbMouseMove(TThumb&) {
  if (view_) view_->TakeFocus();
  if (!DragPending || !DragDropEnabled) return false;
  // Disarmed before reporting, so one press starts at most one drag.
  DragPending = false;
  return true;
}

void TThumbsViewer::SetDragDropEnabled(bool on) {
  DragDropEnabled = on;
  if (!on) {
    DragPending = false;
    HideDropMarkers();
  }
}

// ---- Keyboard

void TThumbsViewer::WalkToggle(int index) {
  TThumb& t = *pages_[size_t(index)];
  // Flips a tile the Shift cursor passes over, except that the anchor always ends up selected.
  if (t.Selected && index != AnchorIndex)
    SelectThumb(t, false);
  else
    SelectThumb(t, true);
}

void TThumbsViewer::KeyDown(int key, bool ctrl, bool shift) {
  try {
    // The pressed key counts as held whatever the flags passed in say; KeyUp does the reverse.
    if (key == vkControl) ctrl = true;
    if (key == vkShift) shift = true;
    UpdateModifiers(ctrl, shift);
    const int count = GetCount();
    // Comes after the modifiers are noted, so Ctrl and Shift are followed even on an empty strip.
    if (count == 0) return;
    ClampCursor();
    if (CtrlHeld && (key == 65 || key == 97)) {
      SelectAll();
    } else if (CtrlHeld && (key == 88 || key == 120)) {
      for (auto& page : pages_)
        if (page->Selected) page->FlagIconClick();
    } else if (key == vkDelete) {
      // The list is copied: OnChange handlers may not reorder it, but must not trip us.
      auto pages = pages_;
      for (auto& page : pages)
        if (page->Selected) {
          // Flipped first because DeleteCheckClick reads the new state of the box.
          page->DeleteCheckChecked = !page->DeleteCheckChecked;
          page->DeleteCheckClick();
        }
    } else if (key == vkLeft || key == vkRight) {
      const bool left = key == vkLeft;
      if (left ? CurrentIndex <= 0 : CurrentIndex >= count - 1) return;
      const int old = CurrentIndex;
      CurrentIndex += left ? -1 : 1;
      TThumb& current = *pages_[size_t(CurrentIndex)];
      if (!ShiftHeld) {
        DeselectAll();
      } else {
        TThumb& leftTile = *pages_[size_t(old)];
        // Going back towards the anchor shrinks the range: with anchor 2 and 2 to 4 selected, Left
        // from 4 finds 3 selected and drops 4. Right from 4 finds 5 unselected, so 4 stays and 5
        // is added.
        if (old != AnchorIndex && leftTile.Selected && current.Selected)
          SelectThumb(leftTile, false);
      }
      SelectThumb(current, true);
    } else if (key == vkUp) {
      if (CurrentIndex < Columns) return;
      const int o = CurrentIndex;
      const int n = o - Columns;
      CurrentIndex = n;
      if (!ShiftHeld) {
        DeselectAll();
        SelectThumb(*pages_[size_t(n)], true);
      } else {
        const int a = std::min(o, count - 1);
        // A selected neighbour before the cursor means the range is shrinking, so the cursor's own
        // tile is flipped too. With 4 columns and only 6 selected as the anchor, Up flips 5 to 2
        // and selects 2 to 6. With anchor 2 and 2 to 6 selected, it flips 6 to 3 off and keeps 2.
        const int start = (a >= 1 && pages_[size_t(a - 1)]->Selected) ? a : a - 1;
        for (int i = start; i >= n; --i) WalkToggle(i);
        // A shrinking walk also clears the target unless it is the anchor. With anchor 2 and the
        // cursor going from 10 to 6, tiles 10 to 6 are cleared and 6 is selected again here.
        if (!pages_[size_t(n)]->Selected) SelectThumb(*pages_[size_t(n)], true);
      }
    } else if (key == vkDown) {
      if (CurrentIndex >= count - 1) return;
      const int o = CurrentIndex;
      const int n = o + Columns;
      // The cursor stays put when no tile lies straight below: with 4 columns and 10 pages, Down
      // from 6 would need index 10.
      if (n > count - 1) return;
      CurrentIndex = n;
      if (!ShiftHeld) {
        DeselectAll();
        SelectThumb(*pages_[size_t(n)], true);
      } else {
        // Index o + 1 is valid because n is in range and Columns is at least 1. When shrinking,
        // the walk stops at n - 1 so that the target stays selected: with anchor 6 and 2 to 6
        // selected, Down from 2 clears 2 to 5.
        const bool nextSelected = pages_[size_t(o + 1)]->Selected;
        const int from = nextSelected ? o : o + 1;
        const int to = nextSelected ? n - 1 : n;
        for (int i = from; i <= to; ++i) WalkToggle(i);
      }
    }
  } catch (...) {
    // Key handling never raises.
  }
}

void TThumbsViewer::KeyUp(int key, bool ctrl, bool shift) {
  try {
    if (key == vkControl) ctrl = false;
    if (key == vkShift) shift = false;
    UpdateModifiers(ctrl, shift);
  } catch (...) {
  }
}

void TThumbsViewer::FocusLost() {
  // The release of a held key goes to whichever window has the focus next, so both keys are taken
  // as released here.
  CtrlHeld = false;
  ShiftHeld = false;
  AnchorIndex = 0;
}

// ---- Drag and drop

void TThumbsViewer::HideDropMarkers() {
  DragImageLeft.Host = nullptr;
  DragImageRight.Host = nullptr;
  if (view_) view_->MarkersChanged();
}

bool TThumbsViewer::IFDragOver(const TDragTarget& sender, TThumb* source, int x) {
  return WithPrefix(Prefix("IFDragOver"), [&] {
    if (!DragDropEnabled) return false;
    // Hovering over a marker that is shown on a tile counts as a valid target too, since the
    // marker covers part of that tile.
    bool accept = sender.Marker != nullptr && sender.Marker->Host != nullptr;
    if (sender.Tile && source && sender.Tile != source) {
      TThumb& target = *sender.Tile;
      const int width = target.PanelWidth;
      // On a width of 160, x from 1 to 79 shows the left marker and 81 to 159 the right one. At
      // exactly 80 or on an edge the markers stay as they were, but the drop is still accepted.
      const int half = width / 2;
      // The tile fills its panel: its left and top in the panel are 0.
      if (x > 0 && x < half) {
        DragImageLeft.Host = &target;
        DragImageLeft.Left = 0;
        DragImageLeft.Top = 20;
        DragImageRight.Host = nullptr;
      } else if (x > half && x < width) {
        DragImageRight.Host = &target;
        DragImageRight.Left = half;
        DragImageRight.Top = 20;
        DragImageLeft.Host = nullptr;
      }
      if (view_) view_->MarkersChanged();
      accept = true;
    }
    return accept;
  });
}

void TThumbsViewer::IFDragDrop(const TDragTarget& sender, TThumb* source, int x) {
  WithPrefix(QStringLiteral("TThumbsViewer.IFDragDrop] : "), [&] {
    TThumb* target = nullptr;
    if (sender.Tile && sender.Tile != source) {
      target = sender.Tile;
    } else if (sender.Marker && sender.Marker->Host) {
      target = sender.Marker->Host;
      // Turns a position in the marker into one in its tile: 10 on the right marker of a 160 wide
      // tile becomes 90, which is in the right half.
      x += sender.Marker->Left;
    }
    const int c = IndexOf(source);
    int t = target ? IndexOf(target) : -1;
    if (c >= 0 && t >= 0) {
      const int width = target->PanelWidth;
      const int half = width / 2;
      // The index is where the page ends up after its own removal. With A B C D, dropping A (0) on
      // the left half of C (2) gives 1 and B A C D, on the right half 2 and B C A D. Dropping D on
      // A gives 0 or 1.
      if (t < c) {
        if (x > half && x < width) ++t;
      } else {
        if (x > 0 && x < half) --t;
      }
      if (t < 0) t = 0;
      if (t != c) {
        // Keeps the tile alive between the erase and the insert.
        std::shared_ptr<TThumb> moved = pages_[size_t(c)];
        pages_.erase(pages_.begin() + c);
        pages_.insert(pages_.begin() + t, moved);
        DeselectAll();
        SelectThumb(*moved, true);
        UpdateView(true);
      }
    }
    // Raised with null because no single tile changed, and also when the drop moved nothing.
    emit OnThumbChange(nullptr);
    DragPending = false;
    HideDropMarkers();
  });
}

// ---- Blank pages

int TThumbsViewer::BlankThreshold(double brightness) {
  // Profile values arrive unchecked: keep the threshold a byte instead of letting it wrap.
  const double t = brightness * 255.0 / 100.0;
  // Written as a negation so that a value that is not a number also gives 0. Fractions are cut
  // off: 50 % is 127.5 and becomes 127.
  if (!(t > 0)) return 0;
  if (t >= 255) return 255;
  return int(t);
}

double TThumbsViewer::GetDefinedColorPercent(const TIEBitmap& bitmap, int threshold) {
  return WithPrefix(QStringLiteral("[GetDefinedColorPercent] : "), [&]() -> double {
    // The result is the share, from 0 to 100, of pixels inside the margins that are darker than
    // the threshold.
    const int64_t width = bitmap.Width(), height = bitmap.Height();
    if (width == 0 || height == 0) throw Exception(QStringLiteral("Width of height cannot be 0"));
    if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie1g)
      throw Exception(QStringLiteral("A 24-bit bitmap is needed"));
    // 5 % of each side, rounded with halves to even, in whole numbers: side / 20.
    auto margin = [](int64_t side) {
      // A side of 1650 is 82 with rest 10; 82 is even and stays. A side of 1670 is 83 with rest
      // 10; 83 is odd and becomes 84.
      int64_t q = side / 20;
      const int64_t rest = side % 20;
      if (rest > 10 || (rest == 10 && (q & 1))) ++q;
      return q;
    };
    const int64_t mx = margin(width), my = margin(height);
    // Sides of up to 10 pixels have no margin and count as empty. The loops need a margin of at
    // least 1: without it they would run to x = width, past the end of the row.
    if (mx == 0 || my == 0) return 0.0;
    // Comparing the sum of the three channels with three times the threshold saves a division per
    // pixel: at 127 the limit is 381, so 100 + 120 + 160 = 380 is dark.
    const int limit = 3 * threshold;
    int64_t count = 0;
    if (bitmap.PixelFormat() == ie1g) {
      // Counted as it is, as its 24-bit copy would count: a clear bit is black (0, 0, 0),
      // dark for any threshold above 0; a set bit is white, never darker than 3 x 255.
      if (threshold <= 0) return 0.0;
      const int64_t first = mx + 1, last = width - mx;
      for (int64_t y = my + 1; y <= height - my; ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        int64_t white = 0, x = first;
        // Counts single bits up to a byte boundary, then whole bytes, then the remaining bits; the
        // highest bit of a byte is its leftmost pixel. For x from 13 to 30 that is 13 to 15, the
        // byte 16 to 23, and 24 to 30.
        for (; x <= last && (x & 7); ++x) white += (row[x >> 3] >> (7 - (x & 7))) & 1;
        for (; x + 7 <= last; x += 8) white += std::popcount(unsigned(row[x >> 3]));
        for (; x <= last; ++x) white += (row[x >> 3] >> (7 - (x & 7))) & 1;
        count += (last - first + 1) - white;
      }
      return double(count) * 100.0 / (double(height - 2 * my) * double(width - 2 * mx));
    }
    for (int64_t y = my + 1; y <= height - my; ++y) {
      const uint8_t* p = bitmap.Scanline(y) + (mx + 1) * 3;
      for (int64_t x = mx + 1; x <= width - mx; ++x, p += 3)
        if (p[0] + p[1] + p[2] < limit) ++count;
    }
    return double(count) * 100.0 / (double(height - 2 * my) * double(width - 2 * mx));
  });
}

bool TThumbsViewer::isWhite(const QString& fileName) {
  // Names the stage in the error text: 3 means loading or converting the file failed, 4 that
  // counting did.
  QString step = QStringLiteral("1");
  try {
    const int threshold = BlankThreshold(Brightness);
    step = QStringLiteral("2");
    TImageEnIO io;
    step = QStringLiteral("3");
    io.LoadFromFile(fileName);
    // One-bit pages are counted as they are: the 24-bit copy cost more than the count.
    if (io.IEBitmap().PixelFormat() != ie1g) ConvertTo24Bit(io.IEBitmap());
    step = QStringLiteral("4");
    const double percent = GetDefinedColorPercent(io.IEBitmap(), threshold);
    step = QStringLiteral("5");
    // The comparison is strict: a page exactly at the limit is not blank, and a limit of 0 makes
    // no page blank.
    return PixelLimit > percent;
  } catch (...) {
    throw Exception(QStringLiteral("TThumbsViewer.isWhite[(%1)] {%2} : %3")
                        .arg(fileName, step, CurrentExceptionMessage()));
  }
}

void TThumbsViewer::DetectWhitePages() {
  try {
    DeselectAll();
    for (auto& page : pages_) {
      // A page that carries a barcode (a separator sheet) is never marked blank.
      const bool white = isWhite(page->FileName) && page->Barcode.isEmpty();
      // Sets the mark both ways, so a mark made earlier by hand is cleared on a page that is not
      // blank. Nothing is deleted here; DeleteSelected does that. If a file cannot be read, the
      // pages from there on keep their marks.
      page->SetDeleteMark(white);
    }
  } catch (...) {
    // The pass ends silently.
  }
}
