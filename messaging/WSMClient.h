#pragma once
// TWSMClient holds the nine channels, one per server kind, and makes channels 1 to 8 ride
// on channel 0's session. TWSMTClient is the one transfer client of the process: a single
// worker thread performs every transfer while the calling thread waits; a caller finding it
// busy is refused at once.
#include "messaging/WSClient.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TThreadHandle;

class TWSMClient {
public:
  // AfterConstruction: security level, nine channels with keep-alives, transfer folder,
  // the library's progress procedure.
  TWSMClient();
  // BeforeDestruction: every keep-alive stopped first, then the channels finalized and
  // freed from 8 down to 0.
  ~TWSMClient();
  TWSMClient(const TWSMClient&) = delete;
  TWSMClient& operator=(const TWSMClient&) = delete;

  TWSClient* GetClient(int kind) const;
  qint32 DoGetToken();
  void DoForceLogin();
  void DoProgress(int kind, double value);

  void SetUserName(const QString& name);
  void SetPassword(const QString& password);
  // Empty: the default transfer folder.
  void SetTempFolder(const QString& folder);
  QString UserName() const { return userName_; }
  QString Password() const { return password_; }
  QString TempFolder() const { return tempFolder_; }
  int SecurityLevel() const { return securityLevel_; }

  // Set before the first transfer; read on the transfer's thread.
  std::function<qint32()> OnGetToken;
  std::function<void(int, double)> OnProgress;

private:
  int securityLevel_ = 0;
  std::array<std::unique_ptr<TWSClient>, 9> channels_;
  QString userName_, password_, tempFolder_;
};

// One transfer: the caller fills the request part; the worker fills the rest and, before it
// sets the done event, the result and the error text of its channel.
struct TDataStruct {
  QByteArray Request;
  QByteArray Response;
  QString FileToSend;
  QString ResultFile;
  bool MoveFile = false;
  int Result = 0;
  QString ErrorText;
};

class TWSMTClient {
public:
  TWSMTClient();
  ~TWSMTClient();
  TWSMTClient(const TWSMTClient&) = delete;
  TWSMTClient& operator=(const TWSMTClient&) = delete;

  TWSMClient& Client() { return *client_; }
  void StartThread();
  void StopThread();
  void DoProgress(int kind, double value);
  QString GetLastErrorText() const;

  // 0 done, 1 done with an error (errorText gets it), 2 another transfer runs. onLoop is
  // called at least every 20 ms while the caller waits (none: wait without limit);
  // onProgress (kind, value) with the latest progress. A callback that throws is called no
  // more; its exception is raised once the transfer is over, with the outputs filled.
  int SendMessage(int kind, const QByteArray& request, bool moveFile, QString& resultFile,
                  QByteArray& response, const QString& fileToSend,
                  const std::function<void()>& onLoop = {},
                  const std::function<void(int, double)>& onProgress = {},
                  QString* errorText = nullptr);

  // Kept for the basket clients; nothing here reads them.
  QSet<int> ServerKinds{0};
  QString DocServerHost;
  QString DocServerPort;

  struct Shared;

private:
  std::unique_ptr<TWSMClient> client_;
  std::shared_ptr<Shared> shared_;
  void startThreadLocked();
  void stopThreadLocked();

  std::shared_ptr<TThreadHandle> worker_;
  // worker_ and started_, on any caller's thread; taken after the transfer lock.
  std::mutex threadLock_;
  bool started_ = false;
  std::mutex transferLock_;
};
