#pragma once
// A stand-in for the three servers behind the middleware library (configuration, document,
// collect), speaking the library's HTTP protocol on a loopback port pair: p plain HTTP,
// p + 1 HTTPS. Tests start it in-process; qp-standin runs it from the command line.
//
// Protocol: every answer is status 200 with "X-RLW-Code: n". Operations under /rlw/v1/:
// login (form name, password; answers X-RLW-Session), logout, verify (token), ping,
// execute (request XML; answers the response XML, X-RLW-Pending, X-RLW-Ticket,
// X-RLW-Result-File), file (PUT uploads, GET downloads the result file).
// Control: GET /_control/log (JSON lines), POST /_control/script (JSON), POST /_control/reset.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

struct StandinOptions {
  QString fixtures;  // answer documents (config/...)
  QString out;       // uploads/, ged/, collect/
  QString address = QStringLiteral("127.0.0.2");
  int port = 0;  // the plain port; 0 picks a free pair
  QString tlsCert, tlsKey;  // both given: HTTPS on port + 1
  QStringList services{QStringLiteral("config"), QStringLiteral("document"),
                       QStringLiteral("collect")};
  QString logFile;  // JSON lines appended, when given
};

// One forced answer of an operation, taken from its queue by the next call.
struct StandinAnswer {
  enum Kind { Code, HttpStatus, CloseMidAnswer, Delay, Hold };
  Kind kind = Code;
  int value = 0;  // the code, the HTTP status or the delay in ms
  QByteArray body;

  static StandinAnswer WithCode(int code, QByteArray body = "Forced answer") {
    return {Code, code, std::move(body)};
  }
  static StandinAnswer WithStatus(int status) { return {HttpStatus, status, {}}; }
  static StandinAnswer Closed() { return {CloseMidAnswer, 0, {}}; }
  // The call is answered normally after the delay.
  static StandinAnswer Delayed(int ms) { return {Delay, ms, {}}; }
  // The call is answered normally once ReleaseHeld is called.
  static StandinAnswer Held() { return {Hold, 0, {}}; }
};

class StandinServer {
public:
  explicit StandinServer(StandinOptions options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Binds and listens; false (with the reason) when it cannot.
  bool Start(QString* error = nullptr);
  void Stop();
  // Stops listening and listens again on the same ports (sessions and faults kept).
  void StopListening();
  bool ListenAgain();

  QString Address() const;
  int Port() const;     // plain HTTP
  int TlsPort() const;  // HTTPS (Port() + 1), 0 without a certificate
  const StandinOptions& Options() const;

  void AddUser(const QString& name, const QString& password);

  // Faults. Operations: login, logout, verify, ping, execute, poll, postfile, getfile.
  void PushAnswer(const QString& operation, const StandinAnswer& answer);
  // The next Execute is answered pending, then n - 1 polls more, before the answer.
  void SetPendingPolls(int n);
  // The next Execute names this result file, served by GET file.
  void SetResultFile(const QString& name, const QByteArray& content);
  // The next count Execute answers carry this Status, Message and ErrorCode.
  void ForceStatus(const QString& status, const QString& message, int errorCode, int count = 1);
  void LoseAllSessions();
  void ReleaseHeld();
  // Calls waiting for ReleaseHeld now.
  int HeldCalls() const;
  // Clears faults, sessions, log and results (users back to the default).
  void Reset();
  // Applies a JSON script (see StandinServer.cpp); false with the reason when it is invalid.
  bool RunScript(const QByteArray& json, QString* error = nullptr);

  // One object per call, oldest first.
  QList<QJsonObject> Log() const;
  QByteArray LogJsonLines() const;
  // Calls of one operation in the log.
  int CountCalls(const QString& operation) const;
  QList<QJsonObject> Calls(const QString& operation) const;

  // The stand-in's folders under Options().out.
  QString UploadFolder() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};
