#pragma once
// The page strip's model: the pages of the current batch in output order, one TThumb per
// page, the operator's work on them (selection, keys, flags, delete marks, drag and drop,
// rotation, blank-page marks, deletion), the layout arithmetic, and the table of page
// workers that turn page files into TIFF pages and draw their thumbnails.
//
// No widgets here: the strip widget (acquisition/widgets) shows the model's state through
// TThumbsView and turns mouse and key events into the operations below. Everything runs on
// the GUI thread, but for the workers, which read their own page lists under each list's
// lock and hand drawn pages over with Synchronize.
#include "foundation/Colors.h"
#include "foundation/Synchronize.h"
#include "platform/imaging/TIEBitmap.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

inline constexpr TColor clStripDefault = 0x00F0F0F0;

// The page record handed from the strip to the output jobs.
struct TFinalImageElement {
  QString FileName;
  quint8 PageKind = 0;  // 0 following page, 1 separator, 2 first page of an attachment
  QString Barcode;
  bool KeepPage = false;
};

// An operator action not yet applied to the page file.
inline constexpr quint8 uaRotation = 0;
struct TUserAction {
  quint8 Kind = uaRotation;
  qint32 Value = 0;  // rotation: degrees, positive counter-clockwise
};

class TThumbsViewer;
class TThumbWorker;
class TImageEnIO;

// The scan engine's values that the strip's imports and splits read and advance: the scan
// resolution and colour mode, and the page counter that names every page file. Set by
// whoever creates both (Of(engine)); the strip never owns the engine.
struct TScanEngineLink {
  double* XDpi = nullptr;
  int* ColorMode = nullptr;
  int* PageCounter = nullptr;
  template <class Engine>
  static TScanEngineLink Of(Engine& engine) {
    return {&engine.XDpi, &engine.ColorMode, &engine.PageCounter};
  }
  bool Assigned() const { return XDpi && ColorMode && PageCounter; }
};

// One of the tile's two icons, in panel coordinates.
struct TTileIcon {
  int Left = 0, Top = 0, Width = 48, Height = 48;
  QString Picture;  // picture file shown
};

// One page tile.
class TThumb {
public:
  explicit TThumb(TThumbsViewer* viewer);
  ~TThumb();
  TThumb(const TThumb&) = delete;
  TThumb& operator=(const TThumb&) = delete;

  QString FileName;
  qint32 Id = 0;
  bool Selected = false;
  std::atomic<bool> Drawn{false};  // workers read it
  bool Recto = false;
  quint8 PageKind = 0;
  bool DeleteMark = false;
  QString Barcode;
  QString ReadBarcode;
  qint32 Dpi = 0;
  qint32 ImageWidth = 0, ImageHeight = 0;
  bool KeepPage = false;
  std::vector<TUserAction> Actions;
  bool FlagIconVisible = false;
  qint32 DragX = 0, DragY = 0;
  std::function<void(TThumb*)> OnChange;

  // The thumbnail (at most 600 x 800), shown proportionally and centred in the panel.
  TIEBitmap Picture;

  // The panel the tile fills.
  int PanelLeft = 0, PanelTop = 0, PanelWidth = 160, PanelHeight = 160;
  bool PanelVisible = false;
  int PanelBorderWidth = 3;
  TColor PanelBorderColor = clNone;

  // Flag icon (its tag is the page kind) and delete check.
  TTileIcon FlagIcon{10, 112, 48, 48, {}};
  int FlagIconTag = 0;
  TTileIcon DeleteCheck{102, 112, 48, 48, {}};
  bool DeleteCheckChecked = false;
  QString DeleteCheckPic, DeleteUncheckPic;

  // The flag icon was clicked: the next page kind (wraps at 3 in basket mode, else at 2).
  void FlagIconClick();
  // The delete check changed (DeleteCheckChecked holds its new state).
  void DeleteCheckClick();
  void SetFlagIconVisible(bool visible);
  void SetDeleteMark(bool mark);
  // The flag icon shows the picture of the page kind; the delete check its state.
  void ShowFlagPicture();
  void ShowDeletePicture();

  TThumbsViewer* Viewer() const { return viewer_; }

private:
  TThumbsViewer* viewer_;
};

// A drop marker: a picture placed on a tile's panel during a drag.
struct TDropMarker {
  QString Name;
  int Left = 0, Top = 0, Width = 64, Height = 64;
  TThumb* Host = nullptr;  // the tile whose panel holds it; null when taken away
};

// What the mouse is over during a drag: a tile or a drop marker.
struct TDragTarget {
  TThumb* Tile = nullptr;
  TDropMarker* Marker = nullptr;
};

// How the strip's widget shows the model. Every call comes on the GUI thread.
class TThumbsView {
public:
  virtual ~TThumbsView() = default;
  virtual void TileAdded(TThumb&) {}
  virtual void TileRemoved(TThumb&) {}
  // Panel geometry, visibility, border, icons or flags changed.
  virtual void TileChanged(TThumb&) {}
  virtual void PictureChanged(TThumb&) {}
  virtual void MarkersChanged() {}
  // The relayout progress bar: shown with range 0..maximum, moved, removed.
  virtual void RelayoutStarted(int /*maximum*/) {}
  virtual void RelayoutProgress(int /*position*/) {}
  virtual void RelayoutFinished() {}
  virtual void ScrollTo(int /*top*/) {}
  virtual void ScrollToEnd() {}
  virtual void TakeFocus() {}
  // The model goes: the view must not use it any more.
  virtual void ModelDestroyed() {}
};

// Settings the workers get from the strip at every AddImage.
struct TWorkerSettings {
  qint32 JpegQuality = 0;
  qint32 ThreadPriority = 5;
  bool CropEnabled = false;
  qint32 CropTolerance = 0;
  bool CleanEnabled = false;
  qint32 CleanLevel = 0;
  qint32 ColorMode = 0;
  quint8 BarcodeMode = 0;
};

// One page of a worker's list, with the values it was added with.
struct TWorkerPage {
  std::shared_ptr<TThumb> Thumb;
  qint32 Dpi = 0;
  bool BlackAndWhite = false;
};

// A worker's page list: the strip appends and removes, the worker reads, under Lock.
class TWorkerPageList {
public:
  mutable std::mutex Lock;
  std::vector<TWorkerPage> Pages;
  TWorkerSettings Settings;

  int Count() const;
  // The page at index, or an empty page beyond the end.
  TWorkerPage At(int index) const;
  TWorkerSettings CurrentSettings() const;
};

// A page worker as the strip sees it. The worker thread itself derives from this.
class TThumbWorker {
public:
  virtual ~TThumbWorker() = default;

  qint32 WorkerIndex = 0;
  std::shared_ptr<TWorkerPageList> PageList;
  TThumbsViewer* Viewer = nullptr;
  // Set by the strip (GUI thread); fired by the worker's finished hand-over.
  std::function<void(TThumbWorker*)> OnFinished;
  // True at the end of its list and while it is not running a pass.
  std::atomic<bool> Done{true};
  std::atomic<bool> BarcodeError{false};
  // The worker's hand-overs go through this channel (bind it in the thread).
  std::shared_ptr<SyncChannel> Channel = std::make_shared<SyncChannel>();

  // Starts the thread, waiting for the run signal.
  virtual void Start() = 0;
  // The run signal; kept until the worker next waits, so it is never lost.
  virtual void RunSignal() = 0;
  // Asks the thread to stop between two pages and wakes it.
  virtual void RequestStop() = 0;
  // The thread has returned.
  virtual bool HasEnded() const = 0;
  // Reclaims the thread once it has ended.
  virtual void Join() = 0;
  virtual void SetPriority(int /*priority*/) {}
};

using TThumbWorkerFactory = std::function<std::unique_ptr<TThumbWorker>()>;

class TThumbsViewer : public QObject {
  Q_OBJECT
public:
  explicit TThumbsViewer(QObject* owner = nullptr);
  ~TThumbsViewer() override;

  // Makes the page workers of InitDrawThreadscount; the worker unit sets the default.
  static TThumbWorkerFactory DefaultWorkerFactory;
  TThumbWorkerFactory WorkerFactory;

  // The view that shows the strip (may stay null: the model works alone).
  void SetView(TThumbsView* view) { view_ = view; }
  TThumbsView* View() const { return view_; }

  // ---- Settings, written by the scan workspace before pages arrive.
  qint32 PageLimit = 0;
  qint32 ColorMode = 0;
  qint32 JpegQuality = 0;
  double Brightness = 0;
  double PixelLimit = 0;
  bool BlankTest = false;
  qint32 SplitMode = 0;
  quint8 BarcodeMode = 0;
  bool CleanEnabled = false;
  qint32 CleanLevel = 0;
  bool CropEnabled = false;
  qint32 CropTolerance = 0;
  bool ShowFlagIcons = false;  // new tiles show their flag icon
  QString ScanFolder;          // ends with "/"
  qint32 ThreadPriority = 5;

  // ---- State.
  qint32 ThumbWidth = 160, ThumbHeight = 160;
  qint32 BorderWidth = 2;
  qint32 Columns = 1, Rows = 0;
  qint32 CurrentIndex = 0, AnchorIndex = 0;
  bool DragPending = false;
  bool DragDropEnabled = true;
  TColor Color = clStripDefault;  // the strip's colour
  TDropMarker DragImageLeft{QStringLiteral("DragImageLeft")};
  TDropMarker DragImageRight{QStringLiteral("DragImageRight")};

  // The strip's client size (set by the widget on every resize).
  int ClientWidth() const { return clientWidth_; }
  void Resize(int width, int height);

  // Picture files of the icons, process-wide.
  static QString SeparatorFlagImage, AttachmentFlagImage, NoFlagImage;
  static QString DeleteSmallImage, DeleteSmallDisabledImage;
  static QString DeleteLargeImage, DeleteLargeDisabledImage;
  void SetSeparatorFlagImage(const QString& file) { SeparatorFlagImage = file; }
  void SetAttachmentFlagImage(const QString& file) { AttachmentFlagImage = file; }
  void SetNoFlagImage(const QString& file) { NoFlagImage = file; }
  void SetDeleteSmallImage(const QString& file) { DeleteSmallImage = file; }
  void SetDeleteSmallDisabledImage(const QString& file) { DeleteSmallDisabledImage = file; }
  void SetDeleteLargeImage(const QString& file) { DeleteLargeImage = file; }
  void SetDeleteLargeDisabledImage(const QString& file) { DeleteLargeDisabledImage = file; }
  void HideFlagIcons();
  void ShowAllFlagIcons();

  // ---- Workers.
  void InitDrawThreadscount(int count);
  void SetThreadsPriority(int priority);
  int WorkerCount() const { return int(workers_.size()); }
  TThumbWorker* Worker(int j) const { return workers_[size_t(j)].get(); }
  std::shared_ptr<TWorkerPageList> WorkerList(int j) const { return lists_[size_t(j)]; }
  // A worker's finished notification: OnDrawFinished once every worker is done. While
  // workers are being ended it is held back; InitDrawThreadscount then fires
  // OnDrawFinished(nullptr) once the new workers are in place if nothing is left to draw.
  void ThreadDrawFinished(TThumbWorker* worker);
  // The GUI half of a worker's hand-over of a drawn page: the thumbnail becomes the
  // tile's picture, the icons follow the worker's changes, the panel is placed and shown.
  void LoadPictureEx(TThumb& thumb, TIEBitmap thumbnail, bool pageKindChanged,
                     bool deleteMarkCleared);
  // The GUI half of the hand-over of a page a worker could not convert: the tile shows
  // FailedPagePicture, stays undrawn (so the batch cannot be validated), and the failure
  // waits in TakePageFailures until the owner tells the operator.
  void PageFailed(TThumb& thumb, const QString& failure);
  // What a page that could not be converted shows: grey with a red cross, never a blank page.
  static TIEBitmap FailedPagePicture();
  // The failures handed over since the last call, each once, oldest first.
  QStringList TakePageFailures();
  // Every worker has passed over its whole list (pages that failed stay undrawn).
  bool WorkersDone() const;

  // ---- Sizes and layout.
  void SetThumbWidth(int width);
  void SetThumbHeight(int height);
  // Columns for the strip's width: max(1, (width - 6) div (ThumbWidth + 6)).
  int ColumnsFor(int width) const;
  int LayoutLeft(int index) const;
  int LayoutTop(int index) const;
  void UpdateView(bool scrollToSelection);
  void SetThumbIconsPositions(TThumb& thumb);

  // ---- Pages.
  int AddImage(const QString& fileName, int dpi, bool blackAndWhite, bool recto);
  int GetCount() const { return int(pages_.size()); }
  TThumb* GetThumb(int index) const;
  std::shared_ptr<TThumb> GetThumbShared(int index) const;
  int IndexOf(const TThumb* thumb) const;
  void Clear();
  void DeleteImage(int index);
  void DeleteSelected();
  void Rotate(int angle);
  void AddUserRotation(int index, int angle);
  void ProcessingUserActions();
  void DetectWhitePages();
  bool isWhite(const QString& fileName);
  // Percentage of dark pixels inside the 5 % margins of a bitmap.
  static double GetDefinedColorPercent(const TIEBitmap& bitmap, int threshold);
  // The blank test's darkness threshold for a Brightness in percent, clamped to a byte.
  static int BlankThreshold(double brightness);
  bool HasPendingThumbs() const;
  bool HasBarcodeError() const;
  void SetBarcodeError(bool value);

  // ---- Imports and A3 split (ThumbsViewerImport.cpp).
  TScanEngineLink ScanEngine;
  void AddFromFiles(const QString& fileList, bool alternateTiffSides, bool resampleToScanDpi);
  int SplitA3Pages();
  bool IsA3(const TThumb* thumb) const;
  void SplitPage(int index);
  void SplitPagePair(int index);
  // The left and the right half of a page as new tiles (page files written).
  std::pair<std::shared_ptr<TThumb>, std::shared_ptr<TThumb>> SplitImage(const TThumb& thumb);
  // A drawn tile for the bitmap held by io, saved as the next page file; in no worker list.
  std::shared_ptr<TThumb> CreateNewTThumb(const TThumb& source, TImageEnIO& io);

  // ---- Selection, keyboard, drag and drop.
  void SelectThumb(TThumb& thumb, bool selected);
  void SelectAll();
  void DeselectAll();
  void IfThumbClick(TThumb& thumb, bool ctrl, bool shift);
  void IfThumbDblClick(TThumb& thumb);
  // Mouse on a tile (x, y in the tile). Move returns true when the tile starts a drag.
  void ThumbMouseDown(TThumb& thumb, int x, int y);
  void ThumbMouseUp(TThumb& thumb, int x, int y);
  bool ThumbMouseMove(TThumb& thumb);
  void SetDragDropEnabled(bool on);
  // Key codes are the platform's virtual keys (37 to 40 arrows, 46 Delete, 65 "A" ...).
  void KeyDown(int key, bool ctrl, bool shift);
  void KeyUp(int key, bool ctrl, bool shift);
  void FocusLost();
  bool IFDragOver(const TDragTarget& sender, TThumb* source, int x);
  void IFDragDrop(const TDragTarget& sender, TThumb* source, int x);
  // Takes both markers away.
  void HideDropMarkers();

  // Process-wide Ctrl and Shift flags.
  static bool CtrlHeld, ShiftHeld;

signals:
  void OnThumbClick(TThumb* thumb, qint32 id);
  void OnThumbDblClick(TThumb* thumb, qint32 id);
  void OnThumbChange(TThumb* thumb);  // null after a move
  void OnImageAdded(TThumbsViewer* strip);
  void OnDrawFinished(TThumbWorker* worker);

private:
  void TileChanged(TThumb& thumb);
  void EndWorkers();
  void RouteFinished();
  TWorkerSettings WorkerSettings() const;  // the settings fields above, for the workers
  std::shared_ptr<TThumb> Take(int index);
  void InsertSplitHalf(int index, const std::shared_ptr<TThumb>& thumb);
  int NextPageNumber();
  void ClampCursor();
  void UpdateModifiers(bool ctrl, bool shift);
  void WalkToggle(int index);
  bool DrawFinishedWanted();

  TThumbsView* view_ = nullptr;
  int clientWidth_ = 0, clientHeight_ = 0;
  std::vector<std::shared_ptr<TThumb>> pages_;
  std::vector<std::unique_ptr<TThumbWorker>> workers_;
  std::vector<std::shared_ptr<TWorkerPageList>> lists_;
  size_t cursor_ = 0;
  qint32 nextId_ = 0;
  bool ending_ = false;
  bool finishedWhileEnding_ = false;
  QStringList pageFailures_;
};

// Errors of the strip go to the error log.
void ThumbsWriteError(const QString& message);
