/*
 * Turns the undrawn pages of a shared list into ".tif" files and thumbnails on a worker thread.
 * RunSignal wakes Execute, which calls RunPass; ProcessPage loads, reads, cleans, crops and saves
 * one page, and LoadPictureEx then applies the result to the tile through Synchronize, on the GUI
 * thread. The wake-up flags are shared under lock_, the page list under its own lock, and neither
 * is held during a hand-over. To stop, call RequestStop, keep serving the Channel until HasEnded,
 * then Join, because the worker may be waiting in a hand-over.
 */
#include "acquisition/ASyncThread.h"

#include "acquisition/DMBarCodeReader.h"
#include "acquisition/PageChecks.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"
#include "foundation/Synchronize.h"
#include "platform/imaging/ImageProc.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

#include <pthread.h>
#include <sched.h>

namespace {

// The page file's name with its extension changed to ".tif".
QString TiffNameOf(const QString& fileName) {
  // A dot counts only after the last slash, so a dot in a folder name is not taken for an
  // extension: "/a.b/page" and "/a.b/page.jpg" both give "/a.b/page.tif". Both indexes are -1 for
  // a plain "page", which simply gains the extension.
  const int slash = int(fileName.lastIndexOf(QLatin1Char('/')));
  const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
  return (dot > slash ? fileName.left(dot) : fileName) + QStringLiteral(".tif");
}

}  // namespace

TASyncThread::TASyncThread() = default;

void TASyncThread::InstallAsDefault() {
  TThumbsViewer::DefaultWorkerFactory = [] { return std::make_unique<TASyncThread>(); };
}

TASyncThread::~TASyncThread() {
  try {
    if (thread_.joinable() && !ended_) {
      RequestStop();
      // The thread may wait in a hand-over to this (the GUI) thread.
      RunPendingUntil(*Channel, [this] { return HasEnded(); });
    }
    // Needed also when the worker has already ended: a std::thread that is still joinable when it
    // is destroyed terminates the program.
    Join();
  } catch (...) {
  }
  Done = true;
}

// Values outside the range are clamped: 0, 1 and negative numbers give the lowest priority, 7 and
// above time-critical.
QThread::Priority TASyncThread::ThreadPriorityOf(int priority) {
  // Never the idle class: an idle thread runs only on otherwise idle processors and
  // cannot be raised again.
  switch (priority) {
    case 2: return QThread::LowPriority;
    case 3: return QThread::NormalPriority;
    case 4: return QThread::HighPriority;
    case 5: return QThread::HighestPriority;
    case 6: return QThread::TimeCriticalPriority;
    default: return priority > 6 ? QThread::TimeCriticalPriority : QThread::LowestPriority;
  }
}

// The level within the thread's scheduling policy, spread over its range as the
// platform's thread class does (the normal policy has a single level).
static void ApplyPriority(std::thread& thread, QThread::Priority priority) {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(thread.native_handle(), &policy, &param) != 0) return;
  const int low = sched_get_priority_min(policy), high = sched_get_priority_max(policy);
  // Both calls return -1 on an error; the thread then keeps the priority it has.
  if (low < 0 || high < 0) return;
  // Multiplied before the integer division, to keep the precision. For a policy with levels 1 to
  // 99, HighestPriority (5, where the scale runs from 1 to 6) gives 1 + 98 * 4 / 5 = 79. Where low
  // and high are both 0 the result is 0 for any priority.
  param.sched_priority = low + (high - low) * (int(priority) - QThread::LowestPriority) /
                                   (QThread::TimeCriticalPriority - QThread::LowestPriority);
  pthread_setschedparam(thread.native_handle(), policy, &param);
}

// The lock is held until the priority is applied, so a concurrent SetPriority either stores its
// level before this reads it or finds the new thread and applies the level itself. A thread that
// ended but was not joined still counts as started.
void TASyncThread::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    // An exception that left the thread's function would terminate the program, so it ends here in
    // the log.
    try {
      Execute();
    } catch (...) {
      WriteError(QStringLiteral("[TASyncThread.Execute] ") + CurrentExceptionMessage());
    }
    // Reached after a normal end and after a logged exception alike; the destructor serves the
    // Channel until this flag is set.
    ended_ = true;
  });
  ApplyPriority(thread_, ThreadPriorityOf(priority_));
}

void TASyncThread::SetPriority(int priority) {
  std::lock_guard<std::mutex> guard(lock_);
  priority_ = priority;
  // Before Start, or once the worker has ended, the number is only stored.
  if (thread_.joinable() && !ended_) ApplyPriority(thread_, ThreadPriorityOf(priority));
}

void TASyncThread::RunSignal() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock that Execute holds while it tests the flag, so a signal that falls
    // between its test and its sleep is not lost. Several signals before the worker wakes lead to
    // one pass.
    workPending_ = true;
    // Work waits in the list: the strip must not report the drawing finished before this
    // worker has passed over it.
    Done = false;
  }
  wake_.notify_all();
}

void TASyncThread::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

bool TASyncThread::StopRequested() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopRequested_;
}

void TASyncThread::Join() {
  // The worker itself may get here, and a thread cannot wait for its own end. After a join the
  // thread is no longer joinable, so another call does nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TASyncThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The condition is tested before sleeping and after each wake-up, so an earlier signal
      // passes straight through and a spurious wake-up goes back to sleep.
      wake_.wait(guard, [this] { return workPending_ || stopRequested_; });
      // Tested before the work flag: with both set, the thread ends without starting another pass.
      if (stopRequested_) break;
      // Cleared before the pass, not after it, so that a RunSignal during the pass sets it again
      // and is seen below.
      workPending_ = false;
      Done = false;
    }
    if (!RunPass()) break;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopRequested_) break;
      // Pages added during the pass: another pass before reporting.
      if (workPending_) continue;
      // Set under the same lock that found no pending work. A RunSignal can then come only before
      // the test, giving another pass, or after this line, turning Done back to false.
      Done = true;
    }
    // Called without lock_: the worker waits here for the GUI thread, which would block for good
    // if it called RunSignal or RequestStop meanwhile.
    Synchronize(*Channel, [this] { DoDrawFinished(); });
  }
}

bool TASyncThread::RunPass() {
  // Pages tried in this pass; a page that failed waits for the next pass.
  std::set<const TThumb*> tried;
  for (;;) {
    Index = 0;
    for (;;) {
      // The stop is looked at between pages, so a page already begun is finished first.
      if (StopRequested()) return false;
      TWorkerPage page;
      QString fileName;
      {
        std::lock_guard<std::mutex> guard(PageList->Lock);
        if (Index >= int(PageList->Pages.size())) break;
        // Copied under the list's lock and processed without it, so the list stays usable during
        // the slow work. The shared pointer in the copy keeps the tile alive even if the page is
        // removed meanwhile.
        page = PageList->Pages[size_t(Index)];
        Settings = PageList->Settings;
        if (page.Thumb) fileName = page.Thumb->FileName;
      }
      // The insertion fails for a tile already in the set, so a page that keeps failing is tried
      // once per pass and cannot hold the loop. Drawn tiles are sorted out first and never enter
      // the set.
      if (page.Thumb && !page.Thumb->Drawn && tried.insert(page.Thumb.get()).second) {
        try {
          QString failure;
          if (!ProcessPage(page, fileName, failure)) ShowUnconverted(page.Thumb, failure);
        } catch (...) {
          const QString failure = QStringLiteral("[TASyncThread.Execute] ") + CurrentExceptionMessage();
          WriteError(failure);
          // If showing the failure fails too, that is only logged, and the pass goes on with the
          // next page.
          try {
            ShowUnconverted(page.Thumb, failure);
          } catch (...) {
            WriteError(QStringLiteral("[TASyncThread.Execute] ") + CurrentExceptionMessage());
          }
        }
        IO.FreeBitmap();
      }
      ++Index;
    }
    // A page removed during the pass shifts the later ones forward: look again for pages
    // this pass has not reached.
    std::lock_guard<std::mutex> guard(PageList->Lock);
    // Example: pages A, B, C, with B in work at Index 1. Removing A leaves B, C; Index moves on to
    // 2, past the end, and C was not reached. C is undrawn and not in the set, so the walk starts
    // again at 0. Pages that were tried and failed do not count, which lets the pass end.
    const bool missed = std::any_of(PageList->Pages.begin(), PageList->Pages.end(), [&](const TWorkerPage& p) {
      return p.Thumb && !p.Thumb->Drawn && !tried.count(p.Thumb.get());
    });
    if (!missed) return true;
  }
}

// Expected failures return false with their text; exceptions from loading or saving go up to
// RunPass, which logs and shows them.
bool TASyncThread::ProcessPage(const TWorkerPage& page, const QString& fileName, QString& failure) {
  if (!QFileInfo(fileName).isFile()) {
    failure = QStringLiteral("Unable to draw the thumbnail %1 because the file \"%2\" does not exist")
                  .arg(Index)
                  .arg(fileName);
    WriteError(failure);
    return false;
  }
  IO.LoadFromFile(fileName);
  TIEBitmap& bitmap = IO.IEBitmap();
  if (bitmap.Width() == 0 && bitmap.Height() == 0) {
    failure = QStringLiteral("Unable to draw the thumbnail %1 because the bitmap is not assigned or its "
                             "dimensions are 0x0 for the file \"%2\"")
                  .arg(Index)
                  .arg(fileName);
    WriteError(failure);
    return false;
  }

  TPageResult result;
  // Taken before cropping and shrinking change the bitmap.
  result.ImageWidth = qint32(bitmap.Width());
  result.ImageHeight = qint32(bitmap.Height());
  // The barcode is read on the page as loaded, before cleaning and cropping: kept as grey
  // here, so that the decoder need not decode the file again.
  TDMGreyPage grey;
  // With StartMode 0, Read2DBarCode returns an empty text at once, so no grey copy is made for it.
  if (Settings.BarcodeMode != 0 && StartMode != 0) grey = DMGreyPageOf(bitmap);
  // Cleaning comes before cropping, so the crop measures the page with its light background
  // already white.
  if (Settings.CleanEnabled) CleanImage(bitmap, Settings.CleanLevel);
  if (Settings.CropEnabled) CropBitmap(bitmap);

  result.KeepPage = true;
  result.BarcodeMode = Settings.BarcodeMode;
  if (Settings.BarcodeMode != 0) {
    try {
      // Must run before the page file is deleted below, since the decoder may fall back to reading
      // that file. A failure is logged and the page is still converted, with BarcodeRead left
      // false.
      result.Barcode = Read2DBarCode(fileName, result.KeepPage, &grey);
      result.BarcodeRead = true;
    } catch (...) {
      WriteError(QStringLiteral("Unable to read the barcode on the image \"%1\": %2")
                     .arg(fileName, CurrentExceptionMessage()));
    }
    // Frees the copy before the save; at one byte per pixel, a page of 2480 x 3508 holds about 8.7
    // million bytes.
    grey = TDMGreyPage();
  }

  SetPageFileParams(IO.Params, page.Dpi, page.BlackAndWhite, Settings.ColorMode, Settings.JpegQuality);
  // The save writes a temporary file beside the target and renames it, so a failed save
  // leaves no ".tif" behind; the page file is deleted only once its TIFF is in place.
  const QString tiffName = TiffNameOf(fileName);
  try {
    IO.SaveToFile(tiffName);
  } catch (...) {
    throw Exception(QStringLiteral("Unable to save the page \"%1\": %2").arg(tiffName, CurrentExceptionMessage()));
  }
  // A page file already named ".tif" was replaced by the save and must not be removed. A failed
  // delete is only logged, because the converted page is in place.
  if (tiffName != fileName && !QFile::remove(fileName))
    WriteError(QStringLiteral("[TASyncThread.Execute] Unable to delete the file \"%1\"").arg(fileName));
  result.Converted = true;
  result.FileName = tiffName;
  result.Dpi = page.Dpi;

  // Shrinks the same bitmap that was saved, so it must come after the full-size save.
  ResizeBmp(bitmap, 600, 800);
  result.Thumbnail = std::move(bitmap);
  IO.FreeBitmap();
  std::shared_ptr<TThumb> thumb = page.Thumb;
  // The result is captured by reference, which is valid because the worker waits here until the
  // GUI thread has applied it.
  Synchronize(*Channel, [&] { LoadPictureEx(thumb, result); });
  return true;
}

void TASyncThread::ShowUnconverted(const std::shared_ptr<TThumb>& thumb, const QString& failure) {
  // Converted stays false, which sends LoadPictureEx to PageFailed and leaves the tile undrawn, so
  // a later pass tries it again.
  TPageResult result;
  result.Failure = failure;
  Synchronize(*Channel, [&] { LoadPictureEx(thumb, result); });
}

void TASyncThread::LoadPictureEx(const std::shared_ptr<TThumb>& thumb, TPageResult& result) {
  // A page deleted while it was processed is left alone.
  if (!Viewer || Viewer->IndexOf(thumb.get()) < 0) return;
  TThumb& t = *thumb;
  if (!result.Converted) {
    Viewer->PageFailed(t, result.Failure);
    return;
  }
  bool kindChanged = false, markCleared = false;
  WithPrefix(QStringLiteral("[TASyncThread.LoadPictureEx] : "), [&] {
    t.FileName = result.FileName;
    t.ImageWidth = result.ImageWidth;
    t.ImageHeight = result.ImageHeight;
    t.KeepPage = result.KeepPage;
    if (result.BarcodeMode != 0) {
      if (result.BarcodeRead) {
        t.Barcode = result.Barcode;
        t.ReadBarcode = result.Barcode;
      }
      // After a failed reading the barcode the tile already had still decides. A tile that is
      // already a separator keeps its kind.
      if (t.PageKind != pkSeparator && !t.Barcode.isEmpty()) {
        const quint8 kind = SeparatorPageKind(result.BarcodeMode, t.Barcode, StartMode, t.PageKind);
        kindChanged = kind != t.PageKind;
        t.PageKind = kind;
        WriteLog(SeparatorLogLine(t.Barcode, t.PageKind == pkSeparator));
      }
      // A page that carries a barcode is never marked blank.
      if (!t.Barcode.isEmpty()) {
        // Remembers whether there was a mark to remove, so the viewer is told of a change only
        // when one happened.
        markCleared = t.DeleteMark;
        t.DeleteMark = false;
      }
    }
    t.Dpi = result.Dpi;
  });
  Viewer->LoadPictureEx(t, std::move(result.Thumbnail), kindChanged, markCleared);
  // Set last: if a step above throws, the tile stays undrawn and is open to a later pass.
  t.Drawn = true;
}

void TASyncThread::DoDrawFinished() {
  if (OnFinished) OnFinished(this);
}

void TASyncThread::CleanImage(TIEBitmap& bitmap, int level) {
  WithPrefix(QStringLiteral("[TASyncThread.CleanImage] : "), [&] {
    if (bitmap.PixelFormat() != ie24RGB) return;
    const TRGB dominant = GetDominantColor(bitmap);
    // The lighter the dominant colour and the higher the level, the lower the limit: channel 240
    // at level 20 gives 255 - 48 = 207, and level 0 gives 255. The clamp catches high levels, such
    // as 255 - 264 = -9 at level 110, which becomes 0.
    const auto limit = [level](uint8_t channel) { return uint8_t(std::clamp(255 - channel * level / 100, 0, 255)); };
    const TRGB upper{limit(dominant.b), limit(dominant.g), limit(dominant.r)};
    Threshold(bitmap, TRGB{0, 0, 0}, upper, TRGB{0, 0, 0}, TRGB{255, 255, 255});
  });
}

void TASyncThread::CropBitmap(TIEBitmap& bitmap) {
  try {
    std::vector<int64_t> columns, rows;
    GetProjections(bitmap, columns, rows);
    const int64_t right = CropEdge(columns, Settings.CropTolerance);
    const int64_t bottom = CropEdge(rows, Settings.CropTolerance);
    // The edges are indexes of the last column and row to keep, hence the + 1 below: right 1999
    // keeps 2000 columns. A negative edge leaves the page uncropped.
    if (right < 0 || bottom < 0) return;
    if (right + 1 == bitmap.Width() && bottom + 1 == bitmap.Height()) return;
    Crop(bitmap, 0, 0, right + 1, bottom + 1);
  } catch (...) {
    WriteError(QStringLiteral("[CropBitmap] : ") + CurrentExceptionMessage());
  }
}

void TASyncThread::ResizeBmp(TIEBitmap& bitmap, int width, int height) {
  // Declared outside the try so that the log line can show it; it reads 0.00 if the failure came
  // before it was computed.
  double ratio = 0;
  try {
    int64_t w = 0, h = 0;
    ThumbnailSize(bitmap.Width(), bitmap.Height(), width, height, w, h, ratio);
    if (w < 1 || h < 1) throw Exception(QStringLiteral("The bitmap is empty"));
    Resample(bitmap, w, h, rfFastLinear);
  } catch (...) {
    WriteError(QStringLiteral("[ResizeBmp(%1)] : %2").arg(QString::number(ratio, 'f', 2), CurrentExceptionMessage()));
  }
}

QString TASyncThread::Read2DBarCode(const QString& fileName, bool& keepPage, const TDMGreyPage* page) {
  try {
    QString result;
    keepPage = true;
    if (StartMode == 0) return result;
    const QString library = HVKRelativeToFullPath(QStringLiteral("../Common/libPtDMDecode.so"), Paths::ProgramFolder());
    // Lives for this call, so the library is opened and closed around each page.
    TDMEngine engine(library);
    if (page && !page->Pixels.empty())
      engine.DecodePage(fileName, *page, true);
    else
      engine.DecodeFromFile(fileName, true);
    // Only the first barcode kept by the engine counts for the page.
    if (engine.Count() >= 1) result = engine.GetBarcode(0).Text.trimmed();
    return BarcodePageText(result, keepPage);
  } catch (...) {
    BarcodeError = true;
    throw Exception(QStringLiteral("[%1] %2").arg(QStringLiteral("TASyncThread.Read2DBarCode"), CurrentExceptionMessage()));
  }
}
