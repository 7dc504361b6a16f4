#include "foundation/Synchronize.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <deque>

namespace {
thread_local std::shared_ptr<SyncChannel> boundChannel;
thread_local std::shared_ptr<SyncChannel> ownChannel;

bool Claim(const std::shared_ptr<SyncCall>& call);

// Calls posted and not yet run by the queued event. The event carries no data of its own:
// everything crosses threads under this lock, not through Qt's queue.
std::mutex postedLock;
std::deque<std::weak_ptr<SyncCall>> posted;

void RunPosted() {
  for (;;) {
    std::shared_ptr<SyncCall> call;
    {
      std::lock_guard<std::mutex> guard(postedLock);
      if (posted.empty()) return;
      call = posted.front().lock();
      posted.pop_front();
    }
    if (call) Claim(call);
  }
}

// Receives the queued "run posted calls" on the GUI thread; one per application object.
class SyncDispatcher : public QObject {
  Q_OBJECT
public:
  Q_INVOKABLE void RunPostedCalls() { RunPosted(); }
};

std::mutex dispatcherLock;
SyncDispatcher* dispatcher = nullptr;
QCoreApplication* dispatcherApp = nullptr;

// Runs on the GUI thread when the application object goes.
void DropDispatcher() {
  std::lock_guard<std::mutex> guard(dispatcherLock);
  delete dispatcher;
  dispatcher = nullptr;
  dispatcherApp = nullptr;
}

// Made on the GUI thread as the application object is built, so that Qt's queue never
// carries an object made by a worker.
void MakeDispatcher() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  std::lock_guard<std::mutex> guard(dispatcherLock);
  if (dispatcher != nullptr && dispatcherApp == app) return;
  dispatcher = new SyncDispatcher;
  dispatcher->moveToThread(app->thread());
  dispatcherApp = app;
  qAddPostRoutine(DropDispatcher);
}

SyncDispatcher* Dispatcher(QCoreApplication* app) {
  {
    std::lock_guard<std::mutex> guard(dispatcherLock);
    if (dispatcher != nullptr && dispatcherApp == app) return dispatcher;
  }
  MakeDispatcher();
  std::lock_guard<std::mutex> guard(dispatcherLock);
  return dispatcher;
}

// Runs the call when it is still pending; false when someone else claimed it.
bool Claim(const std::shared_ptr<SyncCall>& call) {
  {
    std::lock_guard<std::mutex> guard(call->Lock);
    if (call->Status != SyncCall::Pending) return false;
    call->Status = SyncCall::Running;
  }
  std::exception_ptr error;
  try {
    call->Function();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(call->Lock);
    call->Error = error;
    call->Status = SyncCall::Finished;
  }
  call->Changed.notify_all();
  return true;
}
}  // namespace

std::shared_ptr<SyncChannel> SyncChannel::Current() {
  if (boundChannel) return boundChannel;
  if (!ownChannel) ownChannel = std::make_shared<SyncChannel>();
  return ownChannel;
}

void SyncChannel::SetCurrent(std::shared_ptr<SyncChannel> channel) {
  boundChannel = std::move(channel);
}

void SyncChannel::Post(const std::shared_ptr<SyncCall>& call) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_ = call;
  }
  posted_.notify_all();
}

void SyncChannel::Withdraw(const std::shared_ptr<SyncCall>& call) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_ == call) pending_.reset();
}

bool SyncChannel::RunPending() {
  std::shared_ptr<SyncCall> call;
  {
    std::lock_guard<std::mutex> guard(lock_);
    call = pending_;
  }
  return call && Claim(call);
}

void SyncChannel::WaitForPending(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  posted_.wait_for(guard, timeout, [this] {
    if (!pending_) return false;
    std::lock_guard<std::mutex> callGuard(pending_->Lock);
    return pending_->Status == SyncCall::Pending;
  });
}

bool SyncChannel::HasPending() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!pending_) return false;
  std::lock_guard<std::mutex> callGuard(pending_->Lock);
  return pending_->Status == SyncCall::Pending;
}

bool IsGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& fn) { Synchronize(*SyncChannel::Current(), fn); }

void Synchronize(SyncChannel& channel, const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  auto call = std::make_shared<SyncCall>();
  call->Function = fn;
  channel.Post(call);
  {
    std::lock_guard<std::mutex> guard(postedLock);
    posted.push_back(call);
  }
  QMetaObject::invokeMethod(Dispatcher(app), "RunPostedCalls", Qt::QueuedConnection);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> guard(call->Lock);
    call->Changed.wait(guard, [&] { return call->Status == SyncCall::Finished; });
    error = call->Error;
    // Nothing may refer to the caller's objects once we return.
    call->Function = nullptr;
  }
  channel.Withdraw(call);
  if (error) std::rethrow_exception(error);
}

void RunPendingUntil(SyncChannel& channel, const std::function<bool()>& ended,
                     std::chrono::milliseconds slice) {
  for (;;) {
    channel.RunPending();
    if (ended()) return;
    channel.WaitForPending(slice);
  }
}

void PumpEventsUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!done()) QThread::msleep(2);
  }
}

Q_COREAPP_STARTUP_FUNCTION(MakeDispatcher)

#include "Synchronize.moc"
