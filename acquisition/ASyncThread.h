#pragma once
// The page workers: each works through its own page list, turns every page file into its
// TIFF page file and thumbnail, cleans and crops it when asked, reads and classifies its
// separator barcode, and hands the finished page to the GUI thread.
//
// Tile fields are only written on the GUI thread: the worker collects a page's results
// and LoadPictureEx applies them there while the worker waits.
#include "acquisition/DMBarCodeReader.h"
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TASyncThread : public TThumbWorker {
public:
  TASyncThread();
  ~TASyncThread() override;
  // Makes strips created from now on use these workers (start-up calls it once, before the
  // strip exists; a static registration would race the strip's own static initialisation).
  static void InstallAsDefault();
  TASyncThread(const TASyncThread&) = delete;
  TASyncThread& operator=(const TASyncThread&) = delete;

  // What the worker found for one page, applied to its tile on the GUI thread.
  struct TPageResult {
    bool Converted = false;  // false: shown as a failed page, left undrawn
    QString Failure;         // why it was not converted, for the operator
    QString FileName;        // the new page file
    qint32 ImageWidth = 0, ImageHeight = 0;  // as loaded
    bool KeepPage = true;
    bool BarcodeRead = false;  // a barcode reading ran and succeeded
    QString Barcode;
    quint8 BarcodeMode = 0;
    qint32 Dpi = 0;
    TIEBitmap Thumbnail;
  };

  // ---- The strip's side.
  void Start() override;
  void RunSignal() override;
  void RequestStop() override;
  bool HasEnded() const override { return ended_; }
  void Join() override;
  // 0 to 6 (0 idle ... 3 normal ... 6 time-critical); 0 runs as the lowest priority.
  // Under the normal Linux policy the levels have no effect.
  void SetPriority(int priority) override;
  static QThread::Priority ThreadPriorityOf(int priority);

  // ---- The passes.
  // Runs passes until a stop request; the thread's body.
  void Execute();
  // GUI thread: applies a page's results to its tile, shows it, marks it drawn.
  void LoadPictureEx(const std::shared_ptr<TThumb>& thumb, TPageResult& result);
  // GUI thread: the end of a pass.
  void DoDrawFinished();

  // ---- Page operations (worker thread).
  // Light background tones of a 24-bit bitmap become white; others are left alone.
  void CleanImage(TIEBitmap& bitmap, int level);
  // Crops the right and bottom margins by Settings.CropTolerance; failures are logged and
  // leave the bitmap.
  void CropBitmap(TIEBitmap& bitmap);
  // The bitmap becomes the page's thumbnail; failures are logged and leave it.
  void ResizeBmp(TIEBitmap& bitmap, int width, int height);
  // The page's barcode text ("" when none); keepPage cleared by the remove prefix. With the
  // file's pixels as the worker loaded them (page), the file is not decoded again.
  QString Read2DBarCode(const QString& fileName, bool& keepPage, const TDMGreyPage* page = nullptr);

  qint32 Index = 0;
  TImageEnIO IO;
  // The settings of the page being processed, copied from the list with it.
  TWorkerSettings Settings;

private:
  // One pass over the list; false when it ended on a stop request.
  bool RunPass();
  // Processes one page; true when it was converted and handed over, else failure says why.
  bool ProcessPage(const TWorkerPage& page, const QString& fileName, QString& failure);
  void ShowUnconverted(const std::shared_ptr<TThumb>& thumb, const QString& failure);
  bool StopRequested();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool workPending_ = false;
  bool stopRequested_ = false;
  int priority_ = 5;
  // A plain thread: the hand-overs and the stop request use our own locks only.
  std::thread thread_;
  std::atomic<bool> ended_{false};
};
