/*
 * Runs the loop that takes packages from the two send queues and hands them to the server clients.
 * Start moves the sender into a detached thread; Execute connects the clients, then alternates
 * pauses and cycles until the control is terminated. Each cycle handles the document server's
 * queue and then the collect server's, both through sendQueue, which claims a file by renaming it,
 * sends it with retries, and deletes it or moves it to the error folder. The control is shared
 * with the creator and outlives the sender, so it carries the flags, the callbacks and the end
 * signal.
 */
#include "output/ZdocSenderThread.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKSystem.h"
#include "messaging/BasketCommunication.h"
#include "output/ZdocQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>
#include <typeinfo>

namespace {
// The user name the sender's clients log in with.
const QString kSenderUser = QStringLiteral("quay");
constexpr int kCycleWaitMs = 2000;
constexpr int kIdlePauseMs = 200;
constexpr int kRetryPauseMs = 5000;
// Retries come after the first attempt, so an operation is tried up to four times with three
// pauses of five seconds between.
constexpr int kRetries = 3;
}  // namespace

// --- TZdocSenderControl -----------------------------------------------------------------------

void TZdocSenderControl::SetOnSendCycleDone(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onSendCycleDone_ = std::move(callback);
}

void TZdocSenderControl::SetOnSendError(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onSendError_ = std::move(callback);
}

// Returns a copy, so the sender calls it after the mutex is released. A callback may therefore
// call the control's own methods, even replace itself, without a deadlock.
std::function<void()> TZdocSenderControl::OnSendCycleDone() const {
  std::lock_guard lock(mutex_);
  return onSendCycleDone_;
}

std::function<void()> TZdocSenderControl::OnSendError() const {
  std::lock_guard lock(mutex_);
  return onSendError_;
}

// Pause and WaitForEnd wait on the same condition variable, hence notify_all: a pause ends at
// once, while a WaitForEnd caller finds ended_ still false and goes on waiting.
void TZdocSenderControl::Terminate() {
  std::lock_guard lock(mutex_);
  terminated_ = true;
  changed_.notify_all();
}

bool TZdocSenderControl::Terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

bool TZdocSenderControl::WaitForEnd(int ms) const {
  std::unique_lock lock(mutex_);
  if (ms < 0) {
    changed_.wait(lock, [&] { return ended_; });
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended_; });
}

bool TZdocSenderControl::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// Start calls this after the sender has been destroyed, so a caller returning from WaitForEnd
// knows that the sender's destructor has run.
void TZdocSenderControl::markEnded() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool TZdocSenderControl::Pause(int ms) {
  TTransferTime& time = TransferTime();
  // typeid gives the dynamic type here, so any class derived from TTransferTime counts as a
  // replacement and takes the Sleep path.
  if (typeid(time) != typeid(TTransferTime)) {
    // A test's hook: it decides how long the pause lasts (and may hold it until woken).
    if (Terminated()) return false;
    time.Sleep(ms);
    return !Terminated();
  }
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: true means terminated, hence the negation. The
  // predicate is tested before waiting, so a Terminate that came earlier ends the pause
  // immediately.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return terminated_; });
}

// --- TZdocSenderThread ---------------------------------------------------------------------

// What differs between the two queues.
struct TZdocSenderThread::Variant {
  // Chooses the client and its send call: true for ged_, false for collect_.
  bool ged;
  const char* operation;  // "SendAvaillaibleZdocsToGed"
  const char* serverKind;  // written in the trace record
  const char* serverName;  // in the log lines
  QString folder, errorFolder, host;
  int port;
};

TZdocSenderThread::TZdocSenderThread()
    : ged_(std::make_shared<TBasketGEDCommunication>()),
      collect_(std::make_shared<TBasketWFCommunication>()),
      control_(std::make_shared<TZdocSenderControl>()) {}

// SkipCommInit leaves out the connection at the start of Execute; a retry in sendQueue still
// initializes the client.
TZdocSenderThread::TZdocSenderThread(std::shared_ptr<TBasketGEDCommunication> ged,
                                     std::shared_ptr<TBasketWFCommunication> collect)
    : SkipCommInit(true),
      ged_(std::move(ged)),
      collect_(std::move(collect)),
      control_(std::make_shared<TZdocSenderControl>()) {}

TZdocSenderThread::~TZdocSenderThread() {
  // Whoever waits for an idle sender is not left waiting.
  control_->IdleEvent.Set();
}

void TZdocSenderThread::SetTempFolder(const QString& folder) {
  TempFolder = folder;
  if (ged_) ged_->SetTempFolder(folder);
  if (collect_) collect_->SetTempFolder(folder);
}

std::shared_ptr<TZdocSenderControl> TZdocSenderThread::Start(std::unique_ptr<TZdocSenderThread> sender) {
  // Taken before the sender is moved into the thread; afterwards the pointer here is empty and the
  // thread may already have freed the object.
  std::shared_ptr<TZdocSenderControl> control = sender->control_;
  std::thread([owned = std::move(sender)]() mutable {
    // Keeps the control alive past owned.reset(), so that markEnded has an object to work on even
    // if the creator dropped its own reference.
    const std::shared_ptr<TZdocSenderControl> shared = owned->control_;
    owned->Execute();
    owned.reset();
    shared->markEnded();
  }).detach();
  return control;
}

void TZdocSenderThread::Execute() {
  try {
    if (!SkipCommInit) initilizeComm();
    while (!control_->Terminated()) {
      // The event is reset before the waiting pause, not just before the sending. It is set again
      // for the short pause after the cycle, which gives a waiter a window to see it.
      control_->IdleEvent.Reset();
      // A wait woken by Terminate is no time-out: no cycle after it.
      if (control_->Pause(kCycleWaitMs)) DoSendCycle();
      control_->IdleEvent.Set();
      control_->Pause(kIdlePauseMs);
    }
  } catch (...) {
    // The thread ends quietly; what was queued stays queued.
  }
  control_->IdleEvent.Set();
}

// With retries it makes up to four attempts and logs the last failure; without them it makes one
// and stays silent, because sendQueue does its own counting. A Terminate during the pause returns
// false with no error logged.
bool TZdocSenderThread::initializeClient(bool ged, bool withRetries) {
  TBasketMiddleWareClient& client = ged ? static_cast<TBasketMiddleWareClient&>(*ged_) : *collect_;
  const QString host = ged ? GedHost : CollectHost;
  const int port = ged ? GedPort : CollectPort;
  for (int attempt = 0;; ++attempt) {
    try {
      client.Initialize(host, quint16(port), TempFolder, QString(), kSenderUser);
      return true;
    } catch (...) {
      const QString message = CurrentExceptionMessage();
      if (!withRetries || attempt >= kRetries) {
        if (withRetries) WriteError(QStringLiteral("[TZdocSenderThread.initilizeComm] : ") + message);
        return false;
      }
    }
    if (!control_->Pause(kRetryPauseMs)) return false;
    WriteLog(QStringLiteral("Initialization communication gateway : retries %1").arg(attempt + 1));
  }
}

void TZdocSenderThread::initilizeComm() {
  try {
    // A document server that cannot be reached does not keep the collect server from being
    // connected. The second connection is skipped when the first failed and the thread was told to
    // end, which is the usual result of a terminated pause.
    if (initializeClient(true, true) || !control_->Terminated()) initializeClient(false, true);
  } catch (...) {
    WriteError(QStringLiteral("[TZdocSenderThread.initilizeComm] : ") + CurrentExceptionMessage());
  }
}

void TZdocSenderThread::DoSendCycle() {
  SendAvaillaibleZdocsToGed();
  // Terminated in the middle: what is left waits for the next start.
  if (control_->Terminated()) return;
  SendAvaillaibleZdocsToWF();
  if (control_->Terminated()) return;
  // Reached when both queues were handled without a Terminate, so the callback does not report a
  // cycle that was broken off.
  if (const auto callback = control_->OnSendCycleDone()) callback();
}

void TZdocSenderThread::SendAvaillaibleZdocsToGed() {
  sendQueue({true, "SendAvaillaibleZdocsToGed", "Vaultkeep", "Ged", GedFolder, GedErrorFolder, GedHost,
             GedPort});
}

void TZdocSenderThread::SendAvaillaibleZdocsToWF() {
  sendQueue({false, "SendAvaillaibleZdocsToWF", "CollectServer", "Collectserver", CollectFolder,
             CollectErrorFolder, CollectHost, CollectPort});
}

// Files listed by ListQueuedZdocs have names that parse, so sendQueue gets the DocId from the
// first return. For other names the last 49 characters are taken and the 11 of the extension cut
// off, leaving at most 38; qMin keeps a shorter name from being cut beyond its length.
QString TZdocSenderThread::GetDocIdFromFileName(const QString& fileName) {
  TZdocQueueName name;
  if (ParseZdocQueueName(fileName, name)) return name.DocId;
  const QString plain = QFileInfo(fileName).fileName();
  return plain.right(49).chopped(qMin<qsizetype>(kZdocToSendExtension.size(), plain.right(49).size()));
}

void TZdocSenderThread::sendQueue(const Variant& v) {
  const QString prefix = QStringLiteral("TZdocSenderThread.%1 : ").arg(QLatin1String(v.operation));
  const QString server = QLatin1String(v.serverName);
  try {
    // The list is fixed at this point; packages queued during the loop wait for the next cycle.
    const QStringList files = ListQueuedZdocs(v.folder, v.host, v.port);
    control_->Busy = !files.isEmpty();
    for (const QString& file : files) {
      if (control_->Terminated()) break;
      const QString name = QFileInfo(file).fileName();
      // Gone or unreadable (taken by another sender, or still being moved in): later.
      {
        // The block closes the probe before the rename below, as an open handle can block renaming
        // on some systems.
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly)) continue;
      }
      TClientSendingTrace trace;
      trace.DocId = GetDocIdFromFileName(file);
      const QDateTime sendingTime = Clock::Now();
      trace.SendingDate = sendingTime;
      trace.SendingTime = sendingTime;
      trace.ServerKind = QLatin1String(v.serverKind);
      trace.ServerHost = v.host;
      trace.ServerPort = v.port;
      trace.ClientIP = HVKGetLocalIP();
      trace.ClientComputerName = HVKGetComputerName();
      WriteLog(QStringLiteral("Try sending zdoc to %1 : %2").arg(server, file));

      // The rename is the claim: a file we could not rename is not ours to send.
      const QString sending = file.chopped(kZdocToSendExtension.size()) + kZdocSendingExtension;
      try {
        RenameNoReplace(file, sending);
      } catch (...) {
        // Leaves the package without a trace line, as nothing was sent.
        continue;
      }

      const auto send = [&] {
        if (v.ged)
          ged_->SendZdoc(sending, true);
        else
          collect_->SendZdocToCollectServer(sending, QStringLiteral("preprocess"), false);
      };
      bool sent = false;
      QString error;
      try {
        send();
        sent = true;
        WriteLog(QStringLiteral("Zdoc sent to %1 : %2").arg(server, name));
      } catch (...) {
        error = CurrentExceptionMessage();
      }
      bool interrupted = false;
      // Starts at 1 because the first attempt was made above. The error text kept is that of the
      // latest attempt.
      for (int retry = 1; !sent && retry <= kRetries; ++retry) {
        if (!control_->Pause(kRetryPauseMs)) {
          interrupted = true;
          break;
        }
        // The result is not needed: if the connection is still down, the send that follows raises
        // and uses up this retry.
        initializeClient(v.ged, false);
        try {
          send();
          sent = true;
          WriteLog(QStringLiteral("Zdoc sent to %1 with retry : %2").arg(server, name));
        } catch (...) {
          error = CurrentExceptionMessage();
        }
      }
      // Terminated in the middle: the ".zdoc" stays and the next start queues it again.
      if (interrupted) break;

      if (sent) {
        trace.SendingStat = 0;
        // Milliseconds since before the first attempt, pauses included: a package sent on the
        // second retry shows at least 10000 with the normal pauses.
        trace.SendingDelay = qint32(sendingTime.msecsTo(Clock::Now()));
        try {
          HVKDeleteFile(sending);
        } catch (...) {
          // Sent but still here: the next start sends it again (at least once).
          WriteError(prefix + CurrentExceptionMessage());
        }
      } else {
        trace.SendingStat = 2;
        trace.SendingDelay = 0;
        WriteLog(QStringLiteral("Cannot send zdoc to %1 : %2").arg(server, name));
        // The package goes back to its ".zdoctosend" name, the one RequeuePendingZdocs looks for
        // in the error folders. If this move fails, the file keeps its ".zdoc" name in the queue,
        // which the same routine also restores.
        const QString target = v.errorFolder + QLatin1Char('/') + name;
        try {
          QDir().mkpath(v.errorFolder);
          RenameNoReplace(sending, target);
          WriteError(prefix + QStringLiteral("%1 (%2)").arg(error, target));
        } catch (...) {
          WriteError(prefix + QStringLiteral("Cannot copy file %1 to SendingError folder").arg(sending));
        }
        if (const auto callback = control_->OnSendError()) callback();
      }
      WriteCsvClientSendingTrace(trace);
      if (control_->StopRequested) {
        control_->IdleEvent.Set();
        break;
      }
    }
  } catch (...) {
    // A failed cycle is tried again at the next one.
  }
  // Reached after a normal end, a break and an exception alike, so the flag cannot stay set
  // between cycles.
  control_->Busy = false;
}
