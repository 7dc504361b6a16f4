#pragma once
// The base of the three basket clients: it picks one channel of the process-wide transfer
// client, connects it and sends a request synchronously. The calling thread waits; on the
// GUI thread every event goes on meanwhile, the operator's included: a transfer asked for
// inside the wait is refused at once, and a close is left until the wait is over.
//
// Every client holds the one transfer client of the process; the first creation makes it,
// the last destruction stops its worker and frees it. A process-wide busy flag makes a
// second caller wait (600 turns of 100 ms) before it tries the transfer lock itself.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TWSMTClient;

class TBasketMiddleWareClient {
public:
  // Raises "Web service not available, check libRLWWebService.so file" when the library
  // is not loaded.
  TBasketMiddleWareClient();
  virtual ~TBasketMiddleWareClient();
  TBasketMiddleWareClient(const TBasketMiddleWareClient&) = delete;
  TBasketMiddleWareClient& operator=(const TBasketMiddleWareClient&) = delete;

  // Connects the channel of this client's kind to host and port; a transfer folder that
  // exists replaces the current one. spare is kept, never read.
  virtual void Initialize(const QString& host, quint16 port, const QString& transferFolder,
                          const QString& spare, const QString& userName);
  // Sends request (and fileToSend when not empty) on the channel of serverKind and waits
  // for the answer. Every failure is raised as "[TBasketMiddleWareClient.SendMessageSynch] "
  // + its text.
  virtual void SendMessageSynch(int serverKind, const QByteArray& request, QString& resultFile,
                                QByteArray& response, const QString& fileToSend);

  // Stored with a trailing "/" and given to all channels.
  void SetTempFolder(const QString& folder);
  // Stores the kind and adds it to the transfer client's set of kinds.
  void SetServerKind(int kind);
  // The process-wide busy flag.
  bool GetTransferBusy() const;
  void SetTransferBusy(bool busy);
  // Progress of the running transfer, value 0 to 100 (upload then download, each half
  // covering the whole size), handed to OnProgress as (total, done).
  void DoOnLoopEvent(int kind, double value);

  QString Host() const { return host_; }
  quint16 Port() const { return port_; }
  QString UserName() const { return userName_; }
  QString Spare() const { return spare_; }
  QString TempFolder() const { return tempFolder_; }
  int ServerKind() const { return serverKind_; }
  TWSMTClient& Transfer() const { return *transfer_; }

  // Optional: (total size, bytes done); the total is -1 while no size is at hand.
  std::function<void(qint64, qint64)> OnProgress;
  // Size of the file of the running transfer, -1 when there is none (then asked from the
  // channel on the first progress).
  qint64 TotalSize = -1;

  // Set by the close sequence: waiting callers give up with "Application terminated".
  static void SetApplicationTerminated(bool terminated);
  static bool ApplicationTerminated();
  // Set while a close waits for a transfer of the GUI thread: only callers on that thread
  // give up with "Application terminated"; other threads' transfers go on.
  static void SetGuiCallersTerminated(bool terminated);

protected:
  QString host_;
  quint16 port_ = 0;

private:
  std::shared_ptr<TWSMTClient> transfer_;
  int serverKind_ = 7;
  QString userName_;
  QString spare_;
  QString tempFolder_;
};

// The GUI thread's pending events, failures ignored; nothing on any other thread or
// without an application object.
void BasketProcessGuiMessages();
// Transfers the calling thread is waiting for inside SendMessageSynch (always 0 off the GUI
// thread). While one waits, its clients and callers must stay: a close waits for it.
int BasketGuiTransferWaits();
