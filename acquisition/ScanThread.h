#pragma once
// The scan engine's acquisition thread: waits for a run signal, applies the run's settings
// to the selected TWAIN source or WIA device, runs a multipage acquisition through its own
// component (every page goes to OnPage on this thread), reports the end or the failure to
// the GUI thread and waits again, until the stop request.
//
// The GUI thread never waits for this thread during a run: every hand-over (pages, end,
// failure) waits for the GUI thread, so the engine ends it by pumping events.
#include "acquisition/ImageEnMIO.h"
#include "foundation/Synchronize.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TScanThread : public QThread {
public:
  TScanThread();
  // The thread must have ended (the engine stops it first).
  ~TScanThread() override;

  std::unique_ptr<TCustomTImageEnMIO> MIO;
  void* Window = nullptr;  // no hidden window here: the TWAIN parent is null

  // The run's settings, copied by the engine before the run signal.
  bool TwainSelected = true;
  int SourceIndex = 0;
  int ColorMode = 0;
  double XDpi = 0, YDpi = 0;
  bool Duplex = false, Feeder = false;
  int UltrasonLevel = 0;
  int Paper = 0;  // TWAIN: a supported-size code; WIA: a paper row

  QString ErrorText;
  bool WiaResult = false;

  std::function<void(TImageEnMIO* source, TIEBitmap* bitmap, bool& handled)> OnPage;
  std::function<void(TScanThread* sender)> OnFinish;
  std::function<void(const QString& text)> OnScanError;

  // The hand-overs of this thread go through this channel.
  std::shared_ptr<SyncChannel> Channel = std::make_shared<SyncChannel>();

  // Starts a run; false (nothing changes) while one runs.
  bool RunSignal();
  // True from the run signal to the end of the run's report.
  bool Running() const { return running_.load(); }
  // Asks the thread to end (after the run in progress) and wakes it.
  void RequestStop();
  // Cancels the running acquisition at its next page or buffer boundary.
  void StopAcquire();
  // Clears the cancel flags (before a run).
  void ClearCancel();

  void AcquireBitmap(TImageEnMIO* sender, TIEBitmap* bitmap, bool& handled);
  void DoScanFinish();
  void DoScanError();
  bool WiaTransfer(TImageEnMIO* mio);

protected:
  void run() override;

private:
  void Execute();
  void RunOnce();

  std::mutex lock_;
  std::condition_variable wake_;
  bool runSignal_ = false;
  bool stop_ = false;
  std::atomic<bool> running_{false};
  // The operator's cancel during this run (not the flag a failed transfer sets).
  std::atomic<bool> cancelRequested_{false};
};
