#include "messaging/BasketMiddleWareClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cmath>
#include <mutex>

#include "foundation/Exception.h"
#include "foundation/HVKSystem.h"
#include "messaging/BaseThread.h"
#include "messaging/RLWWebService.h"
#include "messaging/WSClient.h"
#include "messaging/WSMClient.h"
#include "platform/paths/Paths.h"

namespace {

// The middleware login of every basket client.
constexpr const char* kFixedLogin = "quay";

// The busy wait: at most 600 turns of 100 ms.
constexpr int kBusyTurns = 600;
constexpr int kBusyTurnMs = 100;

// Seconds a connect test may take.
constexpr int kClientConnectTimeoutSeconds = 5;

std::atomic<bool> transferBusy{false};
std::atomic<bool> applicationTerminated{false};
std::atomic<bool> guiCallersTerminated{false};
// Transfers waited for on the GUI thread, nested ones included (read there only).
int guiWaits = 0;

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The shared transfer client, held by the basket clients alone.
std::mutex sharedLock;
std::weak_ptr<TWSMTClient> sharedTransfer;

QString WithSlash(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The program folder when it can be written, else the per-user data folder.
QString DefaultTransferFolder() {
  const QString program = Paths::ProgramFolder();
  return QFileInfo(program).isWritable() ? program : Paths::UserDataFolder();
}

// Sets the flag when it was clear: true when this caller now owns it.
bool TakeTransferBusy() {
  bool expected = false;
  return transferBusy.compare_exchange_strong(expected, true);
}

}  // namespace

void BasketProcessGuiMessages() {
  if (!OnGuiThread()) return;
  try {
    // Every event, the operator's too: the window must answer during long waits. A second
    // transfer asked for meanwhile meets the busy flag; a close waits for the transfer.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } catch (...) {
  }
}

int BasketGuiTransferWaits() { return OnGuiThread() ? guiWaits : 0; }

void TBasketMiddleWareClient::SetApplicationTerminated(bool terminated) {
  applicationTerminated.store(terminated);
}

bool TBasketMiddleWareClient::ApplicationTerminated() { return applicationTerminated.load(); }

void TBasketMiddleWareClient::SetGuiCallersTerminated(bool terminated) {
  guiCallersTerminated.store(terminated);
}

TBasketMiddleWareClient::TBasketMiddleWareClient() {
  if (!WSIsAvailable())
    throw Exception(QStringLiteral("Web service not available, check libRLWWebService.so file"));
  {
    std::lock_guard lock(sharedLock);
    transfer_ = sharedTransfer.lock();
    if (!transfer_) {
      transfer_ = std::make_shared<TWSMTClient>();
      transfer_->Client().SetUserName(QLatin1String(kFixedLogin));
      transfer_->Client().SetPassword(QLatin1String(kFixedLogin));
      sharedTransfer = transfer_;
    }
    transfer_->StartThread();
  }
  SetServerKind(7);
  SetTempFolder(DefaultTransferFolder());
}

TBasketMiddleWareClient::~TBasketMiddleWareClient() {
  // The last owner's release stops the worker and frees the transfer client; a creation
  // meanwhile waits and then makes a new one.
  std::lock_guard lock(sharedLock);
  transfer_.reset();
}

void TBasketMiddleWareClient::SetTempFolder(const QString& folder) {
  tempFolder_ = WithSlash(folder);
  std::lock_guard lock(sharedLock);
  transfer_->Client().SetTempFolder(tempFolder_);
}

void TBasketMiddleWareClient::SetServerKind(int kind) {
  serverKind_ = kind;
  std::lock_guard lock(sharedLock);
  transfer_->ServerKinds.insert(kind);
}

bool TBasketMiddleWareClient::GetTransferBusy() const { return transferBusy.load(); }

void TBasketMiddleWareClient::SetTransferBusy(bool busy) { transferBusy.store(busy); }

void TBasketMiddleWareClient::Initialize(const QString& host, quint16 port,
                                         const QString& transferFolder, const QString& spare,
                                         const QString& userName) {
  host_ = host;
  port_ = port;
  userName_ = userName;
  spare_ = spare;
  if (!transferFolder.isEmpty() && QFileInfo(transferFolder).isDir()) SetTempFolder(transferFolder);

  TWSClient* channel = transfer_->Client().GetClient(serverKind_);
  if (!channel)
    throw Exception(QStringLiteral("TBasketMiddleWareClient.Initialize : No channel of kind %1").arg(serverKind_));
  if (channel->IsInitialized()) channel->Finalize();
  if (serverKind_ == 5) {
    std::lock_guard lock(sharedLock);
    transfer_->DocServerHost = host;
    transfer_->DocServerPort = QString::number(port);
  }
  channel->SetPort(port);
  channel->SetHost(host);
  channel->Initialize();
  const QString error = channel->GetLastErrorText();
  if (!error.isEmpty()) throw Exception(QStringLiteral("TBasketMiddleWareClient.Initialize : ") + error);

  QString address;
  HVKGetHostAddress(channel->Host(), 1, 0, address, false);
  if (!HVKTestConnection(address, channel->Port(), kClientConnectTimeoutSeconds))
    throw Exception(QStringLiteral("TBasketMiddleWareClient.Initialize : Unable to connect to %1:%2")
                        .arg(channel->Host())
                        .arg(channel->Port()));
}

void TBasketMiddleWareClient::SendMessageSynch(int serverKind, const QByteArray& request,
                                               QString& resultFile, QByteArray& response,
                                               const QString& fileToSend) {
  resultFile.clear();
  response.clear();
  // Only the caller that set the flag from clear clears it: one that goes on after its
  // turns ran out must not release the flag of the transfer still running.
  bool owner = false;
  const bool gui = OnGuiThread();
  // A transfer asked for by an event handled inside a wait of this thread: the transfer it
  // would wait for lies below it on the stack and cannot end first.
  const bool nested = gui && guiWaits > 0;
  if (gui) ++guiWaits;
  struct WaitCount {
    bool gui;
    ~WaitCount() {
      if (gui) --guiWaits;
    }
  } waitCount{gui};
  try {
    for (int turn = 0;; ++turn) {
      if (ApplicationTerminated() || (gui && guiCallersTerminated.load()))
        throw Exception(QStringLiteral("Application terminated"));
      if (TakeTransferBusy()) {
        owner = true;
        break;
      }
      if (nested) throw Exception(QStringLiteral("Transfer already in progress"));
      if (turn >= kBusyTurns) break;
      BasketProcessGuiMessages();
      TransferTime().Sleep(kBusyTurnMs);
    }

    // A failure of the progress report must not leave the wait while the worker still
    // fills the transfer: it is kept and raised once the transfer is over.
    QString progressFailure;
    const auto onProgress = [this, &progressFailure](int kind, double value) {
      if (!progressFailure.isEmpty()) return;
      try {
        DoOnLoopEvent(kind, value);
      } catch (...) {
        progressFailure = CurrentExceptionMessage();
      }
    };
    const QFileInfo file(fileToSend);
    TotalSize = !fileToSend.isEmpty() && file.isFile() ? file.size() : -1;

    // The result and error text of this transfer, not the channel's text read afterwards,
    // which another transfer or a re-login may have replaced by then.
    QString errorText;
    const int result = transfer_->SendMessage(serverKind, request, false, resultFile, response,
                                              fileToSend, BasketProcessGuiMessages, onProgress,
                                              &errorText);
    if (result == 2) throw Exception(QStringLiteral("Transfer already in progress"));
    if (!errorText.isEmpty()) throw Exception(errorText);
    if (!progressFailure.isEmpty()) throw Exception(progressFailure);
  } catch (...) {
    const QString message = CurrentExceptionMessage();
    if (owner) SetTransferBusy(false);
    throw Exception(QStringLiteral("[TBasketMiddleWareClient.SendMessageSynch] ") + message);
  }
  if (owner) SetTransferBusy(false);
}

void TBasketMiddleWareClient::DoOnLoopEvent(int kind, double value) {
  if (!OnProgress || value > 100) return;
  WithPrefix(QStringLiteral("TBasketMiddleWareClient.DoOnLoopEvent : "), [&] {
    if (TotalSize == -1) {
      TWSClient* channel = transfer_->Client().GetClient(kind);
      if (channel) TotalSize = channel->GetTransferSize();
    }
    const double base = value > 50 ? 50 : 0;
    // Rounded half to even (the default rounding mode).
    const qint64 done = qint64(std::nearbyint(double(TotalSize) * (value - base) * 2 / 100));
    OnProgress(TotalSize, done);
  });
}
