#pragma once
// One channel to one kind of server through one client object of the middleware library:
// it connects with the channel's security settings, logs in (channel 0) or borrows channel
// 0's session (channels 1 to 8), and sends one request at a time, with an optional file
// going up and an optional result file coming back, retrying with random back-off. Server
// answers never raise: they leave the channel's last error text. A keep-alive thread pings
// the server when the channel has been idle for 2000 ticks.
//
// Everything the keep-alive thread touches (locks, client objects, counters, session) lives
// in state shared by the channel and its thread, freed by whichever goes last.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TThreadHandle;

class TWSClient {
public:
  // Create + AfterConstruction: defaults, locks, and the keep-alive thread when asked.
  explicit TWSClient(bool keepAlive);
  // BeforeDestruction: stops the keep-alive, clears the error, finalizes.
  ~TWSClient();
  TWSClient(const TWSClient&) = delete;
  TWSClient& operator=(const TWSClient&) = delete;

  void Initialize();
  void Finalize();
  void Login();
  void Logout();
  // request: UTF-8 XML. fileToSend may be empty; resultFile is the downloaded file's path.
  void SendMessage(const QByteArray& request, const QString& fileToSend, bool moveFile,
                   QString& resultFile, QByteArray& response);
  void Reconnect();

  // Stops the keep-alive thread (time-out + 10000 ms, forced); true when it ended by
  // itself or there was none. The destructor calls it when nobody did.
  bool StopKeepAlive();

  void SetHost(const QString& host);
  void SetPort(quint16 port);
  QString Host() const;
  quint16 Port() const;

  QString GetLastErrorText() const;
  bool HasError() const;
  // Sets the last error text (the transfer worker's failures).
  void SetLastErrorText(const QString& text);
  bool IsInitialized() const;
  QString GetServerName() const;
  // -1 when not initialized or without a session; never takes the connection lock.
  qint64 GetTransferSize() const;

  int ServerKind() const;
  void SetServerKind(int kind);
  int SecurityLevel() const;
  void SetSecurityLevel(int level);
  QString TransferFolder() const;
  void SetTransferFolder(const QString& folder);  // "/" added when missing
  void SetLoginName(const QString& name);
  void SetPassword(const QString& password);
  int TimeOut() const;
  void SetTimeOut(int ms);
  qint32 SessionId() const;
  int IdleCounter() const;
  int TransferCounter() const;
  // Transfer phase (0 idle, 2 upload and execution, 1 download) and progress 0 to 100.
  int Phase() const;
  double Progress() const;

  // Channels 1 to 8: the session id to verify, and channel 0's new login.
  void SetOnGetToken(std::function<qint32()> handler);
  void SetOnForceLogin(std::function<void()> handler);
  // (server kind, value 0 to 100), on the thread of the transfer.
  void SetOnProgress(std::function<void(int, double)> handler);

  struct Core;

private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TThreadHandle> keepAlive_;
  bool keepAliveStopped_ = false;
  bool keepAliveEnded_ = true;
};

// Adds the workstation's Sender element before the request's root end tag and puts the
// UTF-8 declaration + CR LF in place of the prolog. False (with the parser's message) when
// the request is not well-formed.
bool AddSenderElement(const QByteArray& request, QByteArray& result, QString* error);
