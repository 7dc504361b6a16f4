/*
 * Exchanges messages with a server: posts an optional file, executes an XML request with a sender
 * element added, polls while the answer is pending and fetches a result file. The state and the
 * work sit in Core, which TWSClient forwards to and shares with the keep-alive thread. A recursive
 * connection lock serializes the operations, so they can call one another. Login and most send
 * steps report through the error text and its flag, which the next step tests, while
 * initialization and file preparation raise exceptions. Initialize must succeed before a login or
 * a send can work.
 */
#include "messaging/WSClient.h"

#include "messaging/BaseThread.h"
#include "messaging/RLWWebService.h"
#include "messaging/SafeFiles.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKSystem.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <atomic>
#include <mutex>
#include <random>

#include <unistd.h>

namespace {

// Indexed by the server kind, 0 to 8; serverName shows host and port for other kinds.
const char* const kServerNames[9] = {
    "Config Server",    "Collect Server",     "Flow Server",   "Publish Server", "Recognize Server",
    "Document Server",  "Integration Server", "Custom Server", "Extra Server"};

// Per-thread chance for the back-offs.
int randomBelow(int bound) {
  // One generator per thread needs no lock. The bound must be at least 1, and the result runs from
  // 0 to bound - 1.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, bound - 1)(generator);
}

void backOff() {
  // Gives 5000 to 14999 ms. The random part keeps clients that failed together from all retrying
  // at the same moment.
  TransferTime().Sleep(5000 + randomBelow(10000));
}

QString programFile() {
  char buffer[4096];
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? QString::fromLocal8Bit(buffer, int(n)) : QString();
}

// Quotes pass unchanged, since the results are placed only between tags and not in attributes.
QString xmlEscaped(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == u'&') out += "&amp;";
    else if (c == u'<') out += "&lt;";
    else if (c == u'>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The plain name of a server's result file ("/" and "\" both separate); empty when nothing
// usable is left.
QString plainResultName(const QString& name) {
  QString n = name;
  // The name comes from the server and is appended to the transfer folder, so only its last part
  // may remain: "x/..\b.dat" gives "b.dat", while "dir/" gives an empty name.
  const qsizetype cut = std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\'));
  if (cut >= 0) n = n.mid(cut + 1);
  if (n == "." || n == "..") return {};
  return n;
}

}  // namespace

// --- Sender element ------------------------------------------------------------------------

bool AddSenderElement(const QByteArray& request, QByteArray& result, QString* error) {
  result.clear();
  // The request is parsed only to find positions, and the element is then spliced into the
  // original text, which keeps the rest of the document as written. The reader works on the
  // decoded string because its offsets are used as indices into it.
  const QString text = QString::fromUtf8(request);
  QXmlStreamReader reader(text);
  qint64 prologEnd = 0;       // after the XML declaration
  qint64 rootEndStart = -1;   // where the root's end tag begins
  qint64 rootEnd = -1;        // after it
  bool selfClosing = false;
  QString rootName;
  int depth = 0;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::StartDocument) {
      // Without a declaration the reader reports this token ahead of where it stands.
      if (!reader.documentVersion().isEmpty()) prologEnd = reader.characterOffset();
    } else if (token == QXmlStreamReader::StartElement) {
      if (depth == 0) rootName = reader.name().toString();
      ++depth;
    } else if (token == QXmlStreamReader::EndElement) {
      if (--depth == 0) {
        rootEnd = reader.characterOffset();
        // A self-closing root also arrives as a start and an end token, so the two characters
        // before the offset tell the forms apart. For a lone root named r, the self-closing form
        // gives rootEnd 4 and rootEndStart 2; the form with an empty open and close pair gives 7
        // and 3.
        selfClosing = text.mid(rootEnd - 2, 2) == "/>";
        rootEndStart = selfClosing ? rootEnd - 2 : text.lastIndexOf("</", rootEnd - 1);
      }
    }
  }
  // Result was cleared at the start and stays empty here. The error pointer may be null.
  if (reader.hasError() || rootEnd < 0) {
    if (error)
      *error = reader.hasError() ? reader.errorString() : QStringLiteral("no document element");
    return false;
  }
  QString user, domain;
  HVKGetCurrentUser(user, domain);
  const QString sender = "<Sender><Application>" + xmlEscaped(programFile()) +
                         "</Application><HostName>" + xmlEscaped(HVKGetComputerName()) +
                         "</HostName><HostIP>" + xmlEscaped(HVKGetLocalIP()) +
                         "</HostIP><WindowsAccount>" + xmlEscaped(domain + "\\" + user) +
                         "</WindowsAccount></Sender>";
  // Ends just before the root closes, so the sender becomes the root's last child.
  QString body = text.mid(prologEnd, rootEndStart - prologEnd);
  if (prologEnd > 0) {
    qsizetype skip = 0;  // the line end after the declaration
    while (skip < body.size() && body[skip].isSpace()) ++skip;
    body = body.mid(skip);
  }
  // For a self-closing root the body was cut before its "/>", so the tail has to finish the start
  // tag and write the end tag itself.
  const QString tail = selfClosing ? ">" + sender + "</" + rootName + ">" + text.mid(rootEnd)
                                   : sender + text.mid(rootEndStart);
  // The old declaration is left out and this one written instead, so the declared encoding matches
  // the bytes produced here.
  result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + (body + tail).toUtf8();
  return true;
}

// --- The shared state of a channel and its keep-alive --------------------------------------

struct TWSClient::Core : RLWProgressReceiver {
  // Recursive because the operations nest: sendMessage calls login, login calls logout, and
  // SetHost calls reconnect. It is held through back-offs and server calls, so a getter that takes
  // it can wait for a whole send.
  std::recursive_mutex connection;  // every use of the client objects
  mutable std::mutex errorLock;     // the error text only, always inside the connection lock
  mutable std::mutex clientPointer; // swapping the client object (transfer size reads)

  std::shared_ptr<TRLWClient> client;
  // Exists only for kind 0 at security level 1, where login uses it in place of client.
  std::unique_ptr<TRLWClient> loginClient;
  // -1 means not logged in.
  std::atomic<qint32> session{-1};
  // Keep-alive ticks since the last successful activity; a ping is due at 2000.
  std::atomic<int> idle{0};
  // Files posted and fetched since the last renewal of the session; at 50 sendMessage logs in
  // again.
  int transfers = 0;
  QString errorText;
  // Follows errorText: true while that is not empty. It is also how callers of login learn whether
  // it worked.
  std::atomic<bool> hasError{false};
  QString loginName, password;
  std::atomic<bool> initialized{false};
  int timeOut = 30000;
  QString host = QStringLiteral("127.0.0.1");
  quint16 port = 50003;
  int kind = -1;
  // 2 while a send prepares, posts and executes, 1 from the result file on, 0 outside a send.
  std::atomic<int> phase{0};
  std::atomic<double> progress{0.0};
  // The leading :: selects the free function rather than TWSClient's member of the same name.
  QString transferFolder = ::TransferFolder();
  int securityLevel = 0;
  std::function<qint32()> onGetToken;
  std::function<void()> onForceLogin;
  std::function<void(int, double)> onProgress;

  // --- error text ---
  QString lastError() const {
    std::lock_guard lock(errorLock);
    return errorText;
  }
  void setError(const QString& text) {
    std::lock_guard lock(errorLock);
    errorText = text;
    hasError.exchange(!text.isEmpty());
  }
  void clearError() { setError(QString()); }

  // --- security table ---
  int level() const { return securityLevel >= 0 && securityLevel <= 3 ? securityLevel : 0; }
  // A level outside 0 to 3 counts as 0, here and for the ports below. With port 50003, level 2
  // connects and pings on 50004 but transfers files on 50003; level 3 uses 50004 for all three,
  // and levels 0 and 1 use 50003.
  int clientFlags() const {
    static const int flags[4] = {0, 0, 5, 7};
    return flags[level()];
  }
  int clientPort() const { return level() >= 2 ? port + 1 : port; }
  int filePort() const { return level() == 3 ? port + 1 : port; }
  int pingPort() const { return level() >= 2 ? port + 1 : port; }

  QString serverName() const {
    if (kind >= 0 && kind <= 8) return QLatin1String(kServerNames[kind]);
    return QStringLiteral("%1:%2").arg(host).arg(port);
  }

  // Joins both directions into one scale: sending fills 0 to 50 and fetching 50 to 100. A fraction
  // of 0.4 shows 20 in phase 2 and 70 in phase 1. In phase 0 it stores 0 and calls no handler.
  void LibraryProgress(float fraction) override {
    const double value = double(fraction) * 100.0;
    const int p = phase.load();
    double shown = 0.0;
    if (p == 2) shown = value / 2.0;
    if (p == 1) shown = 50.0 + value / 2.0;
    progress.store(shown);
    if (onProgress && p != 0) onProgress(kind, shown);
  }
  // Takes a percentage of the current phase, so 100 shows as 50 in phase 2 and as 100 in phase 1.
  void setProgress(double value) { LibraryProgress(float(value / 100.0)); }

  // The pointer has its own short lock so that GetTransferSize can copy it during a send, when the
  // connection lock is taken.
  void setClient(std::shared_ptr<TRLWClient> c) {
    std::lock_guard lock(clientPointer);
    client = std::move(c);
  }

  // --- operations ---
  void initialize() {
    std::lock_guard lock(connection);
    try {
      // Starting again on a live channel first ends its session and releases its clients.
      if (initialized) finalize();
      clearError();
      std::shared_ptr<TRLWClient> c = TRLWClient::Create();
      if (!c) {
        setError("TWSClient.Initialize client failure");
        // Caught below and wrapped with the server's name; the error text keeps this short form.
        throw Exception(lastError());
      }
      setClient(c);
      if (host.isEmpty())
        throw Exception(QStringLiteral(
            "Unable to find IP address of the computer, please check addresses set in the configuration"));
      if (!c->Initialize(this, host, clientPort(), timeOut, clientFlags())) {
        setError("TWSClient.Initialize initialize failure");
        throw Exception(lastError());
      }
      // Here ordinary traffic runs with flags 0 on the configured port, while logins go through a
      // second client on the next port with flags 5, the value level 2 uses. With port 50003 that
      // is 50003 and 50004.
      if (kind == 0 && level() == 1) {
        loginClient = TRLWClient::Create();
        if (!loginClient) {
          // The first client is already initialized at this point, so it is finalized before the
          // failure leaves.
          c->Finalize();
          setError("TWSClient.Initialize SSL client failure");
          throw Exception(lastError());
        }
        if (!loginClient->Initialize(this, host, port + 1, timeOut, 5)) {
          c->Finalize();
          loginClient.reset();
          setError("TWSClient.Initialize SSL initialize failure");
          throw Exception(lastError());
        }
      }
      initialized = true;
    } catch (...) {
      throw Exception(QStringLiteral("Unable to initialize communication with %1, please check the "
                                     "status of this server (started) and its address set in the "
                                     "configuration (Error message: %2)")
                          .arg(serverName(), CurrentExceptionMessage()));
    }
  }

  void finalize() {
    std::lock_guard lock(connection);
    if (!initialized) return;
    // The logout must come first: it needs the client and returns early once initialized is false.
    // That is why the flag is cleared last.
    if (session != -1) logout();
    if (loginClient) loginClient->Finalize();
    loginClient.reset();
    if (client) client->Finalize();
    setClient(nullptr);
    initialized = false;
  }

  void reconnect() {
    std::lock_guard lock(connection);
    // Before Initialize there is nothing to renew, so SetHost and SetPort then just store their
    // values. After a reconnect the session is -1, and the next send logs in.
    if (!initialized) return;
    finalize();
    idle = 0;
    initialize();
  }

  void login() {
    std::lock_guard lock(connection);
    if (!initialized) {
      setError("TWSClient.Login not initialized");
      return;
    }
    if (session != -1) logout();
    // With a token handler the session is borrowed and only verified; without one the channel logs
    // in with its own name and password. Verify gives 0 for accepted and 1 for refused, and other
    // codes count as connection problems.
    if (onGetToken) {
      qint32 token = onGetToken();
      const int r = client->Verify(token);
      if (r == 0) {
        session = token;
        clearError();
      } else if (r == 1) {
        setError("TWSClient.Verify failed");
        // After a refusal the forced login runs, the token is fetched again and verified once
        // more. A second refusal is final, so this cannot loop.
        if (onForceLogin) {
          onForceLogin();
          token = onGetToken();
          const int again = client->Verify(token);
          if (again == 0) {
            session = token;
            clearError();
          } else if (again == 1) {
            setError("TWSClient.Verify forced verification failed");
          } else {
            setError("TWSClient.Verify connection problem on forced verification");
          }
        }
      } else {
        setError("TWSClient.Verify connection problem");
      }
    } else {
      // The id obtained through the login client is then used for calls on the ordinary one.
      TRLWClient* c = loginClient ? loginClient.get() : client.get();
      qint32 id = -1;
      const int r = c->Login(loginName, password, id);
      if (r == 0) {
        session = id;
        clearError();
      } else if (r == 1) {
        setError("TWSClient.Login failed");
      } else if (r == 2) {
        setError("TWSClient.Login AES encryption failed.");
      } else {
        setError("TWSClient.Login connection problem");
      }
    }
    if (!hasError) idle = 0;
  }

  void logout() {
    std::lock_guard lock(connection);
    if (!initialized) {
      setError("TWSClient.Logout not initialized");
      return;
    }
    // A borrowed session (channels 1 to 8) is channel 0's own, the same session on the
    // server: channel 0 ends it when it logs in again or is finalized, so nothing is left
    // open. Ending it here would end it for every channel.
    if (session != -1 && !onGetToken) {
      const int r = client->Logout(session);
      if (r == 0) clearError();
      else if (r == 1) setError("TWSClient.Logout failed");
      else setError("TWSClient.Logout connection problem");
    }
    // Forgotten even when the server refused or could not be reached, so the next send logs in
    // anew.
    session = -1;
  }

  // Step 4: posts the copy; false when the send stops.
  bool post(const QString& copy) {
    // Two separate limits apply. A refused session is renewed once, and a second refusal ends the
    // send. Connection problems allow five retries, so the sixth such failure stops it.
    int retries = 0;
    bool loggedInAgain = false;
    for (;;) {
      QString message;
      const int r = client->PostFile(session, copy, filePort(), message);
      if (r == 0) {
        clearError();
        return true;
      }
      if (r == 1) {
        const bool first = !loggedInAgain;
        loggedInAgain = true;
        login();
        if (first && !hasError) {
          backOff();
          continue;
        }
        setError(lastError() + "\r\nTWSClient.SendMessage verification failed while posting data");
        return false;
      }
      if (retries == 5) {
        setError("TWSClient.SendMessage connection problem while posting data");
        return false;
      }
      backOff();
      ++retries;
    }
  }

  void sendMessage(const QByteArray& request, const QString& fileToSend, bool moveFile,
                   QString& resultFile, QByteArray& response) {
    resultFile.clear();
    response.clear();
    std::lock_guard lock(connection);
    // Runs on every exit, exceptions included, and before the connection lock is released because
    // it is declared after it. Idle restarts only if no error is left, so failed sends do not put
    // off the ping.
    struct Leave {
      Core& core;
      ~Leave() {
        if (!core.hasError) core.idle = 0;
        core.phase = 0;
      }
    } leave{*this};
    if (!initialized) {
      setError("TWSClient.SendMessage not initialized");
      return;
    }
    if (session == -1) {
      login();
      if (hasError) {
        setError("TWSClient.SendMessage not logged in: " + lastError());
        return;
      }
    }
    if (transfers >= 50) {
      // The count restarts before the login, which gives up the old session and gets a new one.
      transfers = 0;
      login();
      if (hasError) {
        setError("TWSClient.SendMessage switch token: " + lastError());
        return;
      }
    }
    phase = 2;
    QString copyName;
    if (!fileToSend.isEmpty()) {
      ++transfers;
      // What gets posted is a separate file with a fresh GUID name, and Execute later names it to
      // the server by that same file name.
      const QString copy = GetTempFileNameInFolder(transferFolder, ".wsctmp");
      if (moveFile) {
        // A false result and an exception from the move end in the same error.
        bool moved = false;
        try {
          moved = SafeMoveFile(fileToSend, copy, false);
        } catch (...) {
        }
        if (!moved) throw Exception(QStringLiteral("SimpleExecute:MoveFileExCW failed."));
      } else {
        try {
          HVKCopyFile(true, fileToSend, copy);
        } catch (...) {
          throw Exception(QStringLiteral("SimpleExecute:CopyFileW failed."));
        }
      }
      bool posted = false;
      try {
        HVKSetFileAttributes("-R", copy);
        posted = post(copy);
      } catch (...) {
        // From here on the copy exists, so an exception must settle it too. For a moved file it is
        // the only one left and has to go back.
        keepOrDelete(copy, fileToSend, moveFile, false);
        throw;
      }
      keepOrDelete(copy, fileToSend, moveFile, posted);
      // post has already set the error text.
      if (!posted) return;
      copyName = QFileInfo(copy).fileName();
    }
    setProgress(100);
    QByteArray sent;
    QString parseError;
    if (!AddSenderElement(request, sent, &parseError)) {
      setError("TWSClient.SendMessage invalid request: " + parseError);
      return;
    }
    // Step 7: execute, then wait while the answer is pending.
    int serverTries = 5, connectionTries = 5;
    bool executed = false;
    QString resultName;
    // Result 0 means accepted, 1 a server failure and 2 a refused session; others are connection
    // problems. Codes 1 and 2 share serverTries, the rest use connectionTries. Each repeat spends
    // one of the ten, so this call runs at most 11 times.
    for (;;) {
      QByteArray answer;
      QString named;
      bool pending = false;
      const int r = client->Execute(session, sent, copyName, answer, named, pending);
      if (r == 0) {
        clearError();
        executed = true;
        response = answer;
        resultName = named;
        int pollTries = 5;
        // An empty request on the same session asks for the pending answer. Polls that return 0
        // are not limited, so the wait lasts as long as the server reports pending; the five tries
        // cover only connection problems over the whole wait.
        while (pending) {
          bool still = false;
          const int p = client->Execute(session, QByteArray(), QString(), answer, named, still);
          if (p == 0) {
            response = answer;
            // The response is replaced at each poll, but a result name given earlier survives a
            // poll that brings none.
            if (!named.isEmpty()) resultName = named;
            pending = still;
          } else if (p == 1) {
            setError("TWSClient.SendMessage failed while waiting data");
            break;
          } else if (pollTries == 0) {
            setError("TWSClient.SendMessage connection problem while waiting data");
            break;
          } else {
            backOff();
            --pollTries;
          }
        }
        // Also reached after a failed wait. As executed is true, a result file that was already
        // named is still fetched, with the error kept.
        break;
      }
      if (r == 1) {
        if (serverTries == 0) {
          setError("TWSClient.SendMessage server failure");
          return;
        }
        TransferTime().Sleep(5000);
        --serverTries;
        continue;
      }
      if (r == 2) {
        login();
        // The request is repeated only if the login left no error.
        if (hasError || serverTries == 0) {
          setError(lastError() + "\r\nTWSClient.SendMessage verification failed while executing data");
          return;
        }
        backOff();
        --serverTries;
        continue;
      }
      if (connectionTries == 0) {
        setError("TWSClient.SendMessage connection problem while executing data");
        return;
      }
      backOff();
      --connectionTries;
    }
    // Step 8: the result file, reduced to a plain name inside the transfer folder.
    if (executed && !resultName.isEmpty()) {
      // From here progress counts in the upper half.
      phase = 1;
      const QString name = plainResultName(resultName);
      if (name.isEmpty()) {
        setError("TWSClient.SendMessage failed while getting data with message: invalid result file name");
      } else {
        ++transfers;
        const bool waitFailed = hasError;  // kept: a download does not make it a success
        const QString target = transferFolder + name;
        // One repeat for a refusal and five for connection problems, so GetFile runs at most seven
        // times.
        int refusals = 1, retries = 5;
        for (;;) {
          QString message;
          const int r = client->GetFile(target, filePort(), message);
          if (r == 0) {
            if (!waitFailed) clearError();
            // Set only after a complete download, so an empty resultFile tells the caller that no
            // file arrived.
            resultFile = target;
            break;
          }
          if (r == 1) {
            if (refusals == 0) {
              setError("TWSClient.SendMessage failed while getting data with message: " + message);
              break;
            }
            backOff();
            --refusals;
            continue;
          }
          if (retries == 0) {
            setError("TWSClient.SendMessage connection problem while getting data");
            break;
          }
          backOff();
          --retries;
        }
      }
    }
    // Set again for a send without a result file, which would otherwise finish at 50 instead of
    // 100.
    phase = 1;
    setProgress(100);
  }

  // The copy is deleted after the post; after a failed post of a moved file it goes back
  // to where it came from, since it is then the only copy.
  static void keepOrDelete(const QString& copy, const QString& original, bool moved, bool posted) {
    if (moved && !posted) {
      try {
        if (SafeMoveFile(copy, original, false)) return;
      } catch (...) {
      }
      // Logged and not raised, so the error that made the post fail stays the one the caller sees.
      // The message says where the file now lies.
      WriteError("TWSClient.SendMessage unable to put back " + original + " from " + copy);
      return;
    }
    SafeDeleteFile(copy, false);
  }

  // One tick of the keep-alive thread.
  void keepAliveTick() {
    // The ping waits for the connection lock, so it does not cut into a send. Only result 1 leads
    // to a new login; a connection problem is left for the next send to find. Exceptions are
    // dropped so that the thread goes on, and the count restarts either way.
    if (idle.load() == 2000) {
      try {
        std::lock_guard lock(connection);
        if (initialized && session != -1) {
          QString message;
          if (client->Ping(session, pingPort(), message) == 1) login();
        }
      } catch (...) {
      }
      idle = 0;
    }
    ++idle;
  }
};

// --- Keep-alive thread ---------------------------------------------------------------------

namespace {
// Holds its own reference to the shared state, so a thread that outlives its TWSClient still works
// on a valid object.
class TKeepAliveThread : public TConditionThread {
public:
  TKeepAliveThread(std::shared_ptr<TWSClient::Core> core, std::shared_ptr<std::atomic<int>> state)
      : TConditionThread(std::move(state), false), core_(std::move(core)) {}

protected:
  const char* ClassName() const override { return "TKeepAliveThread"; }
  void Run() override {
    TConditionThread::Run();
    while (!WaitForStop(TransferTime().KeepAlivePeriodMs())) core_->keepAliveTick();
  }

private:
  std::shared_ptr<TWSClient::Core> core_;
};
}  // namespace

// --- TWSClient -----------------------------------------------------------------------------

TWSClient::TWSClient(bool keepAlive) : core_(std::make_shared<Core>()) {
  if (keepAlive) {
    auto* thread = new TKeepAliveThread(core_, std::make_shared<std::atomic<int>>(0));
    keepAlive_ = thread->Handle();
    try {
      thread->AfterConstruction();
    } catch (...) {
      // The destructor does not run when a constructor throws, so the thread object and its handle
      // are given up here.
      delete thread;
      keepAlive_.reset();
      throw;
    }
  } else {
    keepAliveStopped_ = true;
  }
}

bool TWSClient::StopKeepAlive() {
  // A repeated call returns the first result without waiting again.
  if (keepAliveStopped_) return keepAliveEnded_;
  keepAliveStopped_ = true;
  // The limit exceeds the server timeout so that a tick inside a call can finish: with the default
  // 30000 it is 40000 ms.
  keepAliveEnded_ = StopConditionThread(keepAlive_, core_->timeOut + 10000, true);
  return keepAliveEnded_;
}

TWSClient::~TWSClient() {
  // Stopped before the connection lock is taken; otherwise a tick waiting for that lock could not
  // end.
  const bool ended = StopKeepAlive();
  try {
    std::lock_guard lock(core_->connection);
    core_->clearError();
    // Must run while the handlers are still set, because logout looks at onGetToken to tell a
    // borrowed session from its own.
    core_->finalize();
    // A keep-alive that did not end finds nothing more to do.
    core_->onGetToken = nullptr;
    core_->onForceLogin = nullptr;
    core_->onProgress = nullptr;
  } catch (...) {
    // An exception must not leave a destructor, so it is only logged.
    WriteError("[TWSClient.BeforeDestruction.].." + CurrentExceptionMessage());
  }
  if (!ended) WriteError("[TWSClient.BeforeDestruction.]..Thread killed.");
}

void TWSClient::Initialize() {
  core_->initialize();
}
void TWSClient::Finalize() {
  core_->finalize();
}
void TWSClient::Login() {
  core_->login();
}
void TWSClient::Logout() {
  core_->logout();
}
void TWSClient::SendMessage(const QByteArray& request, const QString& fileToSend, bool moveFile,
                            QString& resultFile, QByteArray& response) {
  core_->sendMessage(request, fileToSend, moveFile, resultFile, response);
}
void TWSClient::Reconnect() {
  core_->reconnect();
}

void TWSClient::SetHost(const QString& host) {
  std::lock_guard lock(core_->connection);
  // An unchanged host keeps the connection. A changed one is stored before reconnecting, so it
  // stays in place even if the reconnect raises.
  if (core_->host == host) return;
  core_->host = host;
  core_->reconnect();
}

void TWSClient::SetPort(quint16 port) {
  std::lock_guard lock(core_->connection);
  if (core_->port == port) return;
  core_->port = port;
  core_->reconnect();
}

QString TWSClient::Host() const {
  std::lock_guard lock(core_->connection);
  return core_->host;
}
quint16 TWSClient::Port() const {
  std::lock_guard lock(core_->connection);
  return core_->port;
}
QString TWSClient::GetLastErrorText() const {
  return core_->lastError();
}
// Reads an atomic and takes no lock, so it can be polled during a send.
bool TWSClient::HasError() const {
  return core_->hasError;
}
void TWSClient::SetLastErrorText(const QString& text) {
  core_->setError(text);
}
bool TWSClient::IsInitialized() const {
  return core_->initialized;
}
QString TWSClient::GetServerName() const {
  std::lock_guard lock(core_->connection);
  return core_->serverName();
}

qint64 TWSClient::GetTransferSize() const {
  // The copied pointer keeps the client object alive for the call below, even if finalize drops it
  // meanwhile.
  std::shared_ptr<TRLWClient> client;
  {
    std::lock_guard lock(core_->clientPointer);
    client = core_->client;
  }
  if (!core_->initialized || core_->session == -1 || !client) return -1;
  return client->GetTransferSize();
}

int TWSClient::ServerKind() const {
  std::lock_guard lock(core_->connection);
  return core_->kind;
}
void TWSClient::SetServerKind(int kind) {
  std::lock_guard lock(core_->connection);
  core_->kind = kind;
}
int TWSClient::SecurityLevel() const {
  std::lock_guard lock(core_->connection);
  return core_->securityLevel;
}
// Does not reconnect: the client's flags and port follow at the next Initialize, but the file and
// ping ports use the new level at once.
void TWSClient::SetSecurityLevel(int level) {
  std::lock_guard lock(core_->connection);
  core_->securityLevel = level;
}
QString TWSClient::TransferFolder() const {
  std::lock_guard lock(core_->connection);
  return core_->transferFolder;
}
void TWSClient::SetTransferFolder(const QString& folder) {
  std::lock_guard lock(core_->connection);
  // File names are appended directly, hence the closing slash: "a/b" becomes "a/b/". An empty
  // folder stays empty.
  core_->transferFolder = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + "/";
}
void TWSClient::SetLoginName(const QString& name) {
  std::lock_guard lock(core_->connection);
  core_->loginName = name;
}
void TWSClient::SetPassword(const QString& password) {
  std::lock_guard lock(core_->connection);
  core_->password = password;
}
int TWSClient::TimeOut() const {
  std::lock_guard lock(core_->connection);
  return core_->timeOut;
}
// The clients get the new value at the next Initialize; StopKeepAlive uses it right away for its
// waiting limit.
void TWSClient::SetTimeOut(int ms) {
  std::lock_guard lock(core_->connection);
  core_->timeOut = ms;
}
qint32 TWSClient::SessionId() const {
  return core_->session;
}
int TWSClient::IdleCounter() const {
  return core_->idle;
}
int TWSClient::TransferCounter() const {
  std::lock_guard lock(core_->connection);
  return core_->transfers;
}
int TWSClient::Phase() const {
  return core_->phase;
}
double TWSClient::Progress() const {
  return core_->progress;
}
// Setting a handler turns the channel to borrowed sessions from its next login on, and logout then
// stops ending the session on the server.
void TWSClient::SetOnGetToken(std::function<qint32()> handler) {
  std::lock_guard lock(core_->connection);
  core_->onGetToken = std::move(handler);
}
void TWSClient::SetOnForceLogin(std::function<void()> handler) {
  std::lock_guard lock(core_->connection);
  core_->onForceLogin = std::move(handler);
}
// sendMessage calls the handler with the connection lock held, so it must not wait for another
// thread that needs this channel.
void TWSClient::SetOnProgress(std::function<void(int, double)> handler) {
  std::lock_guard lock(core_->connection);
  core_->onProgress = std::move(handler);
}
