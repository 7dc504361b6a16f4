/*
 * Owns nine server channels and runs all transfers on one worker thread. SendMessage keeps a
 * record on its own stack, publishes it in the shared state, sets start and waits for done; the
 * worker picks the channel by currentKind, fills the record and sets done. Progress goes from the
 * channel into atomics, and the waiting caller hands it to its callback on its own thread. The
 * transfer lock admits one transfer at a time, and the thread lock covers starting and stopping
 * the worker.
 */
#include "messaging/WSMClient.h"

#include "messaging/BaseThread.h"
#include "messaging/RLWWebService.h"
#include "messaging/SafeFiles.h"

#include "foundation/Exception.h"

#include <exception>

// --- TWSMClient ----------------------------------------------------------------------------

TWSMClient::TWSMClient() {
  securityLevel_ = WSGetSecurityLevel();
  for (int kind = 0; kind < 9; ++kind) {
    channels_[size_t(kind)] = std::make_unique<TWSClient>(true);
    TWSClient& channel = *channels_[size_t(kind)];
    channel.SetServerKind(kind);
    if (kind > 0) {
      channel.SetOnGetToken([this] { return DoGetToken(); });
      channel.SetOnForceLogin([this] { DoForceLogin(); });
      channel.SetOnProgress([this](int k, double v) { DoProgress(k, v); });
    }
    channel.SetSecurityLevel(securityLevel_);
  }
  // Comes after the loop because it dereferences all nine channels.
  SetTempFolder(QString());
  WSInstallProgressHandler();
}

TWSMClient::~TWSMClient() {
  // A keep-alive of channels 1 to 8 may log in through channel 0: none runs any more when
  // the channels go.
  for (auto& channel : channels_) channel->StopKeepAlive();
  // Channel 0 goes last because the handlers of the others reach into it.
  for (int kind = 8; kind >= 0; --kind) {
    TWSClient& channel = *channels_[size_t(kind)];
    // An exception leaving a destructor would end the process, and the remaining channels must
    // still be freed.
    try {
      if (channel.IsInitialized()) channel.Finalize();
    } catch (...) {
    }
    channels_[size_t(kind)].reset();
  }
}

// Gives nullptr outside 0 to 8. The worker uses the pointer unchecked, so SendMessage tests the
// range first.
TWSClient* TWSMClient::GetClient(int kind) const {
  if (kind < 0 || kind > 8) return nullptr;
  return channels_[size_t(kind)].get();
}

qint32 TWSMClient::DoGetToken() {
  if (OnGetToken) return OnGetToken();
  return channels_[0]->SessionId();
}

void TWSMClient::DoForceLogin() {
  channels_[0]->Login();
}

void TWSMClient::DoProgress(int kind, double value) {
  if (OnProgress) OnProgress(kind, value);
}

void TWSMClient::SetUserName(const QString& name) {
  userName_ = name;
  for (auto& channel : channels_) channel->SetLoginName(name);
}

void TWSMClient::SetPassword(const QString& password) {
  password_ = password;
  for (auto& channel : channels_) channel->SetPassword(password);
}

void TWSMClient::SetTempFolder(const QString& folder) {
  tempFolder_ = folder.isEmpty() ? ::TransferFolder() : folder;
  for (auto& channel : channels_) channel->SetTransferFolder(tempFolder_);
}

// --- TWSMTClient ---------------------------------------------------------------------------

struct TWSMTClient::Shared {
  // Nothing resets start by hand: the wait that sees it consumes it, so one Set runs one transfer.
  // done begins set, so stopping a worker that never had a transfer does not block.
  TEvent start{false, false};
  TEvent done{true, true};
  std::atomic<int> currentKind{0};
  TDataStruct* record = nullptr;  // written before start, read back after done
  TWSMClient* client = nullptr;
  std::atomic<double> progressValue{0.0};
  std::atomic<int> progressKind{0};
  std::atomic<bool> progressPending{false};
};

namespace {
class TWSMThread : public TBaseThread {
public:
  explicit TWSMThread(std::shared_ptr<TWSMTClient::Shared> shared)
      : TBaseThread(true), shared_(std::move(shared)) {}

protected:
  const char* ClassName() const override { return "TWSMThread"; }
  void Run() override {
    TBaseThread::Run();
    while (!Terminated()) {
      // The limit of 100 ms is how long an idle worker may take to notice that it was terminated.
      if (!shared_->start.Wait(100)) continue;
      TDataStruct& record = *shared_->record;
      TWSClient* channel = shared_->client->GetClient(shared_->currentKind);
      // Failures become the channel's error text instead of ending the loop; otherwise done would
      // stay unset and the caller would wait forever.
      try {
        channel->SendMessage(record.Request, record.FileToSend, record.MoveFile, record.ResultFile,
                             record.Response);
      } catch (...) {
        try {
          channel->SetLastErrorText("TWSMThread.Run: " + CurrentExceptionMessage());
        } catch (...) {
        }
      }
      // Copied now: a keep-alive re-login or the next transfer may replace the text later.
      record.ErrorText = channel->GetLastErrorText();
      // Judged by the text, since a server's refusal raises nothing and only leaves a text.
      record.Result = record.ErrorText.isEmpty() ? 0 : 1;
      // From here the record belongs to the caller, whose stack frame may vanish, so the worker
      // must not touch it again.
      shared_->done.Set();
    }
  }

private:
  std::shared_ptr<TWSMTClient::Shared> shared_;
};
}  // namespace

TWSMTClient::TWSMTClient()
    : client_(std::make_unique<TWSMClient>()), shared_(std::make_shared<Shared>()) {
  shared_->client = client_.get();
  client_->OnProgress = [this](int kind, double value) { DoProgress(kind, value); };
}

TWSMTClient::~TWSMTClient() {
  // The worker uses the client through a plain pointer, so it must be stopped before the client is
  // freed.
  StopThread();
  client_.reset();
}

void TWSMTClient::StartThread() {
  std::lock_guard guard(threadLock_);
  startThreadLocked();
}

void TWSMTClient::startThreadLocked() {
  if (started_) stopThreadLocked();
  auto* thread = new TWSMThread(shared_);
  worker_ = thread->Handle();
  // Until Resume the thread object is deleted here on failure; afterwards only the handle is used.
  try {
    thread->AfterConstruction();
  } catch (...) {
    delete thread;
    worker_.reset();
    throw;
  }
  thread->Resume();
  started_ = true;
}

void TWSMTClient::StopThread() {
  std::lock_guard guard(threadLock_);
  if (started_) stopThreadLocked();
}

// Needs the thread lock held, and must not run on the worker itself, which would wait for its own
// transfer to end.
void TWSMTClient::stopThreadLocked() {
  // No transfer runs any more, and none can begin meanwhile: a transfer starts under the
  // same lock.
  shared_->done.Wait(-1);
  StopBaseThread(worker_, 5000, false);
  worker_.reset();
  started_ = false;
}

void TWSMTClient::DoProgress(int kind, double value) {
  // The flag is set last, so a reader that sees it also sees this value and kind or newer ones.
  // Reports overwrite each other: 10, 20 and 30 within one wait arrive as 30 alone.
  shared_->progressValue.exchange(value);
  shared_->progressKind.exchange(kind);
  shared_->progressPending.exchange(true);
}

// Reads the channel of the latest transfer, whose text may have changed since; errorText of
// SendMessage holds the copy made at its end.
QString TWSMTClient::GetLastErrorText() const {
  return client_->GetClient(shared_->currentKind)->GetLastErrorText();
}

int TWSMTClient::SendMessage(int kind, const QByteArray& request, bool moveFile,
                             QString& resultFile, QByteArray& response, const QString& fileToSend,
                             const std::function<void()>& onLoop,
                             const std::function<void(int, double)>& onProgress,
                             QString* errorText) {
  // Cleared before the refusals, so results 1 and 2 never leave old output behind.
  resultFile.clear();
  response.clear();
  if (errorText) errorText->clear();
  std::unique_lock transfer(transferLock_, std::try_to_lock);
  if (!transfer.owns_lock()) return 2;
  if (kind < 0 || kind > 8) {
    if (errorText) *errorText = QStringLiteral("TWSMTClient.SendMessage unknown server kind %1").arg(kind);
    return 1;
  }
  TDataStruct record;
  record.Request = request;
  record.FileToSend = fileToSend;
  record.MoveFile = moveFile;
  {
    // The worker is started, and the transfer handed to it, before a restart can wait for it.
    std::lock_guard guard(threadLock_);
    if (!started_) startThreadLocked();
    shared_->currentKind = kind;
    shared_->record = &record;
    shared_->progressPending = false;
    // Reset must precede start: the other way round, a quick worker could set done first and the
    // reset would erase it.
    shared_->done.Reset();
    shared_->start.Set();
  }
  // The worker fills record until it sets done: a failure of a callback is kept and raised
  // once the transfer is over, and no callback is called after it.
  std::exception_ptr failure;
  const auto call = [&](const auto& callback, auto&&... arguments) {
    if (failure || !callback) return;
    try {
      callback(arguments...);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  const auto deliver = [&] {
    if (shared_->progressPending.exchange(false))
      call(onProgress, shared_->progressKind.load(), shared_->progressValue.load());
  };
  // Progress is delivered only from this loop, so a caller without onLoop gets none.
  if (onLoop) {
    call(onLoop);
    for (;;) {
      deliver();
      if (shared_->done.Wait(20)) break;
      call(onLoop);
    }
    // Sent without testing the flag, to catch a report made after the last delivery.
    call(onProgress, shared_->progressKind.load(), shared_->progressValue.load());
    shared_->progressPending = false;
    call(onLoop);
  } else {
    shared_->done.Wait(-1);
  }
  shared_->record = nullptr;
  response = record.Response;
  resultFile = record.ResultFile;
  if (errorText) *errorText = record.ErrorText;
  if (failure) std::rethrow_exception(failure);
  return record.Result;
}
