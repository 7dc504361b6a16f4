/*
 * Answers the /rlw/v1 calls over HTTP, and over TLS on the next port when a certificate and key
 * are given, from memory, fixture files and an output folder. Each handler builds a log entry,
 * lets forcedAnswer delay, hold or replace the reply, does its own work, then logs the call.
 * Uploads are stored first; a later execute names one, and dispatch picks the service that moves
 * it to its place. Handlers run on the HTTP library's threads and share State under one mutex,
 * which the public methods and the /_control routes take as well.
 */
#include "tools/standin/StandinServer.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Lowers the ASCII letters A to Z and leaves every other character as it is: "GetÉ" becomes
// "getÉ". The result doesn't depend on the locale.
QString fold(const QString& s) {
  QString f = s;
  for (QChar& c : f)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
  return f;
}

// First child element whose name matches without regard to ASCII case.
QDomElement child(const QDomElement& parent, const QString& name) {
  for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (fold(e.tagName()) == fold(name)) return e;
  return {};
}

// A missing element gives an empty text, because child returns a null element. Callers therefore
// can't tell an absent field from an empty one.
QString text(const QDomElement& parent, const QString& name) {
  return child(parent, name).text();
}

std::string utf8(const QString& s) {
  return s.toStdString();
}

// A missing parameter reads as an empty string. Converted to a number it gives 0, which login
// never hands out as a session id.
QString param(const httplib::Request& req, const char* name) {
  return QString::fromStdString(req.get_param_value(name));
}

// Only SO_REUSEADDR: a port taken by another server is refused, not shared.
void reuseAddressOnly(socket_t sock) {
  // Start relies on the refused bind to try another port. The option also lets ListenAgain take
  // its old port back while closed connections still linger on it.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Makes one path component of a name: "a/b" becomes "a%2Fb", so a slash can't open a subfolder.
// Uploads and fixtures are both looked up under this form.
QString encodeName(const QString& name) {
  return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// The plain name of an upload or archive ("/" and "\" both separate).
QString plainName(const QString& name) {
  // Cuts after the last separator of either kind: "in/box\a.zdoc" gives "a.zdoc". A name that ends
  // in a separator gives an empty string, which the caller must refuse.
  QString n = name;
  const qsizetype cut = std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\'));
  if (cut >= 0) n = n.mid(cut + 1);
  return (n == "." || n == "..") ? QString() : n;
}

// Builds the reply shape that the services share: the root, a Response in it, and in that Status,
// Message and ErrorCode. Values go in as text nodes, so markup characters in a message are
// escaped.
QByteArray answerDocument(const QString& root, const QString& status, const QString& message,
                          int errorCode) {
  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  QDomElement r = doc.createElement(root);
  doc.appendChild(r);
  QDomElement response = doc.createElement("Response");
  r.appendChild(response);
  const auto add = [&](const QString& name, const QString& value) {
    QDomElement e = doc.createElement(name);
    e.appendChild(doc.createTextNode(value));
    response.appendChild(e);
  };
  add("Status", status);
  add("Message", message);
  add("ErrorCode", QString::number(errorCode));
  // An indent of -1 writes the document without added line breaks or spaces.
  return doc.toByteArray(-1);
}

}  // namespace

// Holds everything that the two servers and the public methods share. The route handlers keep a
// plain pointer to it, so the listening threads must be joined before it goes away, which the
// destructor does through Stop.
struct StandinServer::State {
  StandinServer* owner = nullptr;
  // Runs ListenAgain for a script's "relisten". Stop joins it, StopListening must not, since that
  // runs on this very thread.
  std::thread relistenThread;
  StandinOptions options;
  // The plain port really in use, which differs from options.port when that is 0. The TLS server
  // has this number plus one.
  int port = 0;
  std::unique_ptr<httplib::Server> plain;
  std::unique_ptr<httplib::Server> tls;
  std::thread plainThread, tlsThread;

  // Not recursive: forcedAnswer, addLog and sessionKnown lock it themselves and must be called
  // without it, while resetLocked expects it to be held.
  mutable std::mutex mutex;
  std::condition_variable heldChanged;
  // Grows with each release or reset. A held call waits for a value other than the one it saw, so
  // one release frees all calls waiting then and none that come later.
  quint64 releaseGeneration = 0;
  int held = 0;  // calls waiting for ReleaseHeld
  bool stopping = false;
  // Name to password, compared as plain text by login.
  QHash<QString, QString> users;
  QHash<qint32, QString> sessions;  // id -> user
  // One queue for each operation name. A call to that operation uses up the front answer; an empty
  // queue means normal service.
  QHash<QString, std::deque<StandinAnswer>> answers;
  // Applies to the next execute that gets past its forced answer and session check, which sets it
  // back to 0.
  int pendingPolls = 0;
  // A finished reply kept back under its ticket until enough polls have come.
  struct Pending {
    QByteArray answer;
    int left = 0;
    QString resultName;
  };
  QHash<QString, Pending> tickets;
  // A null name means that no result file is waiting. An empty but non-null one counts as set, so
  // the two must not be mixed up.
  QString nextResultName;
  QByteArray nextResultContent;
  // Filled when an execute announces the file. Entries stay until a reset, so a result can be
  // fetched more than once.
  QHash<QString, QByteArray> results;  // name -> content
  // Replaces the reply of the next count executes; 0 turns it off.
  struct Forced {
    QString status, message;
    int errorCode = 0;
    int count = 0;
  } forced;
  QList<QJsonObject> log;

  // The caller holds the mutex. Options, ports and files on disk are left alone, and one built-in
  // user is put back so that login works at once.
  void resetLocked() {
    users.clear();
    users.insert("quay", "quay");
    sessions.clear();
    answers.clear();
    pendingPolls = 0;
    tickets.clear();
    nextResultName.clear();
    nextResultContent.clear();
    results.clear();
    forced = Forced{};
    log.clear();
    // Calls still held are freed as well. They lower the held counter themselves when they wake,
    // so it isn't cleared here.
    ++releaseGeneration;
    heldChanged.notify_all();
  }

  // Memory and file are written under one lock, so both keep the same order and lines don't mix.
  // Handlers call this before they return, so a client that has its answer finds the call in the
  // log. A log file that can't be opened is skipped silently.
  void addLog(QJsonObject entry) {
    std::lock_guard lock(mutex);
    log.append(entry);
    if (!options.logFile.isEmpty()) {
      QFile f(options.logFile);
      if (f.open(QIODevice::Append))
        f.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + "\n");
    }
  }

  // The forced answer for the operation, when one is queued. Delays and holds are served
  // here (the call then goes on normally); true when the answer has been written.
  bool forcedAnswer(const QString& operation, httplib::Response& res, QJsonObject& entry) {
    StandinAnswer a;
    {
      std::unique_lock lock(mutex);
      auto it = answers.find(operation);
      if (it == answers.end() || it->empty()) return false;
      a = it->front();
      // Taken off before any wait: the wait gives up the mutex, and another call to this operation
      // must then meet the next answer, not this one.
      it->pop_front();
      if (a.kind == StandinAnswer::Hold) {
        const quint64 generation = releaseGeneration;
        entry.insert("held", true);
        ++held;
        // The mutex is free during the wait, so other calls and ReleaseHeld go on. The stopping
        // flag is part of the condition because a stop has no new generation to show.
        heldChanged.wait(lock, [&] { return releaseGeneration != generation || stopping; });
        --held;
        return false;
      }
    }
    switch (a.kind) {
      case StandinAnswer::Delay:
        entry.insert("delayMs", a.value);
        // Sleeps after the lock's scope has ended, so a delayed call doesn't slow down the others.
        std::this_thread::sleep_for(std::chrono::milliseconds(a.value));
        return false;
      case StandinAnswer::Code:
        entry.insert("forcedCode", a.value);
        res.status = 200;
        res.set_header("X-RLW-Code", std::to_string(a.value));
        res.set_content(a.body.toStdString(), "text/plain; charset=utf-8");
        return true;
      case StandinAnswer::HttpStatus:
        entry.insert("forcedStatus", a.value);
        res.status = a.value;
        res.set_content("forced status", "text/plain");
        return true;
      case StandinAnswer::CloseMidAnswer:
        entry.insert("closed", true);
        res.status = 200;
        res.set_header("X-RLW-Code", "0");
        // Promises 1000 bytes but writes 9, so the client sees the connection end inside the body
        // after a good status and code.
        res.set_content_provider(1000, "text/plain",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write("cut short", 9);
                                   return false;  // closes the connection mid-answer
                                 });
        return true;
      default:
        return false;
    }
  }

  // The outcome of an operation travels in the X-RLW-Code header while the HTTP status stays 200.
  // The content type follows the body: text that starts with an XML declaration is sent as XML.
  void code(httplib::Response& res, int c, const QByteArray& body = {}) {
    res.status = 200;
    res.set_header("X-RLW-Code", std::to_string(c));
    res.set_content(body.toStdString(), body.startsWith("<?xml") ? "application/xml; charset=utf-8"
                                                                 : "text/plain; charset=utf-8");
  }

  // Starts the log entry with what the operations have in common. Session, token and ticket appear
  // only when the request carries them. A session or token that isn't a number is logged as 0.
  QJsonObject entryFor(const char* operation, const httplib::Request& req, bool isTls) {
    QJsonObject e;
    e.insert("operation", operation);
    e.insert("port", isTls ? port + 1 : port);
    e.insert("tls", isTls);
    if (req.has_param("session")) e.insert("session", param(req, "session").toLongLong());
    if (req.has_param("token")) e.insert("token", param(req, "token").toLongLong());
    if (req.has_param("ticket")) e.insert("ticket", param(req, "ticket"));
    return e;
  }

  // False for a missing or non-numeric id as well as for an unknown one. It takes the mutex, so
  // don't call it with the lock held.
  bool sessionKnown(const httplib::Request& req) {
    bool ok = false;
    const qint32 id = param(req, "session").toInt(&ok);
    std::lock_guard lock(mutex);
    return ok && sessions.contains(id);
  }

  // The single place that maps an upload's name to its file. postFile writes there and the
  // services look there, so both sides must go through it.
  QString uploadPath(const QString& name) const {
    return options.out + "/uploads/" + encodeName(name);
  }

  // --- Operations ---------------------------------------------------------------------------

  void login(const httplib::Request& req, httplib::Response& res, bool isTls) {
    QJsonObject e = entryFor("login", req, isTls);
    const QString name = param(req, "name");
    e.insert("name", name);
    // The log shows that a password was part of the call, never its value.
    e.insert("password", "***");
    // The lock is taken inside this branch because forcedAnswer and addLog, before and after it,
    // lock the mutex themselves.
    if (!forcedAnswer("login", res, e)) {
      std::lock_guard lock(mutex);
      auto it = users.constFind(name);
      if (it == users.constEnd() || *it != param(req, "password")) {
        code(res, 1, "Unknown user or wrong password");
      } else {
        qint32 id;
        // Ids run from 1 to INT32_MAX - 1, since bounded leaves out its upper limit. Drawing again
        // on a clash keeps one session from taking over another's id.
        do id = qint32(QRandomGenerator::global()->bounded(1, INT32_MAX));
        while (sessions.contains(id));
        sessions.insert(id, name);
        e.insert("newSession", id);
        res.set_header("X-RLW-Session", std::to_string(id));
        code(res, 0);
      }
    }
    addLog(e);
  }

  void logout(const httplib::Request& req, httplib::Response& res, bool isTls) {
    QJsonObject e = entryFor("logout", req, isTls);
    if (!forcedAnswer("logout", res, e)) {
      std::lock_guard lock(mutex);
      code(res, sessions.remove(param(req, "session").toInt()) ? 0 : 1, "Unknown session");
    }
    addLog(e);
  }

  // Looks the token up among the session ids: a token is valid as long as the session of that
  // number exists.
  void verify(const httplib::Request& req, httplib::Response& res, bool isTls) {
    QJsonObject e = entryFor("verify", req, isTls);
    if (!forcedAnswer("verify", res, e)) {
      std::lock_guard lock(mutex);
      code(res, sessions.contains(param(req, "token").toInt()) ? 0 : 1, "Unknown token");
    }
    addLog(e);
  }

  void ping(const httplib::Request& req, httplib::Response& res, bool isTls) {
    QJsonObject e = entryFor("ping", req, isTls);
    if (!forcedAnswer("ping", res, e)) code(res, sessionKnown(req) ? 0 : 1, "Session lost");
    addLog(e);
  }

  // Streams the body to a ".part" file while hashing it, and gives it its final name only when all
  // of it was written. A broken upload therefore never appears under a name that the services look
  // up.
  void postFile(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader, bool isTls) {
    QJsonObject e = entryFor("postfile", req, isTls);
    const QString name = param(req, "name");
    e.insert("name", name);
    const bool known = sessionKnown(req);
    QDir().mkpath(options.out + "/uploads");
    const QString path = uploadPath(name);
    QFile file(path + ".part");
    // A refused call opens no file, so nothing is left to remove in its error branch.
    const bool open = known && !name.isEmpty() && file.open(QIODevice::WriteOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    bool written = true;
    // Returning true throughout reads the body to its end even when the call will be refused, so
    // the client can finish sending and the log gets the full size. After one short write, written
    // stays false and nothing more is stored.
    reader([&](const char* data, size_t length) {
      if (open) {
        written = written && file.write(data, qint64(length)) == qint64(length);
        hash.addData(QByteArrayView(data, qsizetype(length)));
      }
      size += qint64(length);
      return true;
    });
    e.insert("size", size);
    // Asked only after the body has arrived, so a held or failed upload has still been sent in
    // full. A forced reply discards the data.
    if (forcedAnswer("postfile", res, e)) {
      if (open) file.remove();
    } else if (!known) {
      code(res, 1, "Session invalid");
    } else if (!open || !written) {
      if (open) file.remove();
      code(res, 3, "Unable to store the upload");
    } else {
      file.close();
      // QFile::rename doesn't overwrite, so an earlier upload of the same name has to go first.
      QFile::remove(path);
      QFile::rename(path + ".part", path);
      e.insert("sha256", QString::fromLatin1(hash.result().toHex()));
      code(res, 0);
    }
    addLog(e);
  }

  void getFile(const httplib::Request& req, httplib::Response& res, bool isTls) {
    QJsonObject e = entryFor("getfile", req, isTls);
    const QString name = param(req, "name");
    e.insert("name", name);
    if (!forcedAnswer("getfile", res, e)) {
      QByteArray content;
      bool found = false;
      {
        // Copied out under the lock, because a reset may clear the results while the file is being
        // sent.
        std::lock_guard lock(mutex);
        found = results.contains(name);
        content = results.value(name);
      }
      if (!sessionKnown(req))
        code(res, 1, "Session invalid");
      else if (!found)
        code(res, 3, "Unknown result file " + name.toUtf8());
      else {
        e.insert("size", content.size());
        res.status = 200;
        res.set_header("X-RLW-Code", "0");
        // The provider runs after this handler has returned, so it shares ownership of the bytes
        // instead of pointing at a local.
        auto shared = std::make_shared<QByteArray>(content);
        res.set_content_provider(size_t(shared->size()), "application/octet-stream",
                                 [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                   // Sends at most 1 MiB a turn; the library calls again with the
                                   // new offset. A file of 2.5 MiB goes out in three turns: 1, 1
                                   // and 0.5.
                                   sink.write(shared->constData() + offset,
                                              std::min<size_t>(length, 1 << 20));
                                   return true;
                                 });
      }
    }
    addLog(e);
  }

  // Serves both a new request and, when a ticket is given, a poll for a delayed one. The two have
  // separate forced-answer queues and log names. A lost session is code 2 here, where the file and
  // ping calls use 1.
  void execute(const httplib::Request& req, httplib::Response& res, bool isTls) {
    const bool poll = req.has_param("ticket");
    QJsonObject e = entryFor(poll ? "poll" : "execute", req, isTls);
    if (forcedAnswer(poll ? "poll" : "execute", res, e)) {
      addLog(e);
      return;
    }
    if (!sessionKnown(req)) {
      code(res, 2, "Session invalid");
      addLog(e);
      return;
    }
    if (poll) {
      const QString ticket = param(req, "ticket");
      std::unique_lock lock(mutex);
      auto it = tickets.find(ticket);
      if (it == tickets.end()) {
        lock.unlock();
        code(res, 1, "Unknown ticket");
      } else if (--it->left > 0) {
        res.set_header("X-RLW-Pending", "1");
        res.set_header("X-RLW-Ticket", utf8(ticket));
        lock.unlock();
        code(res, 0);
      } else {
        // Copied before the erase, which destroys the entry. The ticket is then used up: another
        // poll with it gets "Unknown ticket".
        const Pending p = *it;
        tickets.erase(it);
        lock.unlock();
        answer(res, p.answer, p.resultName);
      }
      addLog(e);
      return;
    }
    const QString upload = param(req, "file");
    if (!upload.isEmpty()) e.insert("file", upload);
    // The work is done here, once, even when the reply is then forced or kept back for polls.
    // Files have already been moved by the time the client sees either.
    QByteArray reply = dispatch(QByteArray::fromStdString(req.body), upload, e);
    QString resultName;
    int pending = 0;
    {
      std::lock_guard lock(mutex);
      // Takes over the reply but keeps the request's own root name. A request that couldn't be
      // parsed has no logged root and gets "Unknown".
      if (forced.count > 0) {
        --forced.count;
        reply = answerDocument(e.value("root").toString("Unknown"), forced.status, forced.message,
                               forced.errorCode);
      }
      // Tests for null, not empty: an empty name is used up here too, but puts no result header on
      // the reply.
      if (!nextResultName.isNull()) {
        resultName = nextResultName;
        results.insert(resultName, nextResultContent);
        nextResultName = QString();
      }
      // Read and cleared in one step under the lock, so just one execute gets the delay.
      pending = pendingPolls;
      pendingPolls = 0;
    }
    if (!resultName.isEmpty()) e.insert("resultFile", resultName);
    if (pending > 0) {
      const QString ticket = QString::number(QRandomGenerator::global()->generate64(), 16);
      {
        std::lock_guard lock(mutex);
        tickets.insert(ticket, Pending{reply, pending, resultName});
      }
      res.set_header("X-RLW-Pending", "1");
      res.set_header("X-RLW-Ticket", utf8(ticket));
      // The result file is named from the first answer on.
      if (!resultName.isEmpty())
        res.set_header("X-RLW-Result-File", QUrl::toPercentEncoding(resultName).toStdString());
      e.insert("pending", pending);
      code(res, 0);
    } else {
      answer(res, reply, resultName);
    }
    addLog(e);
  }

  // Sends the finished document with code 0. A refusal by a service also comes this way: it shows
  // in the document's Status and ErrorCode, not in the header.
  void answer(httplib::Response& res, const QByteArray& reply, const QString& resultName) {
    if (!resultName.isEmpty())
      res.set_header("X-RLW-Result-File", QUrl::toPercentEncoding(resultName).toStdString());
    code(res, 0, reply);
  }

  // The answer document of a request; the log entry gets its root, command and fields.
  QByteArray dispatch(const QByteArray& request, const QString& upload, QJsonObject& e) {
    QDomDocument doc;
    QString parseError;
    if (!doc.setContent(request, &parseError)) {
      e.insert("notWellFormed", parseError);
      return answerDocument("Unknown", "KO", "Request is not well-formed: " + parseError, 1);
    }
    const QDomElement root = doc.documentElement();
    const QDomElement requestElement = child(root, "Request");
    const QString command = text(requestElement, "Command");
    e.insert("root", root.tagName());
    e.insert("command", command);
    // Keeps the elements directly under Request that have no child elements. A repeated name keeps
    // its last value.
    QJsonObject fields;
    for (QDomElement f = requestElement.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
      if (f.firstChildElement().isNull()) fields.insert(f.tagName(), f.text());
    e.insert("request", fields);
    QJsonObject sender;
    const QDomElement senderElement = child(root, "Sender");
    for (QDomElement f = senderElement.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
      sender.insert(f.tagName(), f.text());
    if (!senderElement.isNull()) e.insert("sender", sender);
    // The order of the root's children is logged apart, because a JSON object doesn't keep the
    // order of its keys.
    QStringList order;
    for (QDomElement f = root.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
      order.append(f.tagName());
    e.insert("children", QJsonArray::fromStringList(order));
    // Must come before the services run: they move the upload away, and its size and hash could no
    // longer be read.
    if (!upload.isEmpty()) uploadFacts(upload, e);

    const QString kind = fold(root.tagName());
    const QString rootName = root.tagName();
    if (kind == "configserver" && options.services.contains("config"))
      return configServer(rootName, command, requestElement);
    if (kind == "vaultkeep" && options.services.contains("document"))
      return documentServer(rootName, command, requestElement, upload);
    if (kind == "ferrovaneserver" && options.services.contains("collect"))
      return collectServer(rootName, command, requestElement, upload);
    return answerDocument(rootName, "KO", "Unknown service " + rootName, 1);
  }

  // When the file can't be read, the entry has the name without size or hash, which tells a
  // missing upload from an empty one.
  void uploadFacts(const QString& upload, QJsonObject& e) {
    QFile f(uploadPath(upload));
    QJsonObject u;
    u.insert("name", upload);
    if (f.open(QIODevice::ReadOnly)) {
      QCryptographicHash hash(QCryptographicHash::Sha256);
      hash.addData(&f);
      u.insert("size", f.size());
      u.insert("sha256", QString::fromLatin1(hash.result().toHex()));
    }
    e.insert("upload", u);
  }

  // The file is sent as it is, without a check that its root matches the request. A missing one
  // gives a KO document with code 2 that names the path to add.
  QByteArray fixture(const QString& root, const QString& relative) {
    QFile f(options.fixtures + "/" + relative);
    if (!f.open(QIODevice::ReadOnly))
      return answerDocument(root, "KO", "Missing fixture " + relative, 2);
    return f.readAll();
  }

  QByteArray configServer(const QString& root, const QString& command, const QDomElement& r) {
    const QString c = fold(command);
    if (c == "getuserinfo") {
      const QString login = text(r, "Login");
      const QString own = "config/GetUserInfo/" + encodeName(login) + ".xml";
      // A file for this login wins over the shared GetUserInfo.xml. When neither exists, the error
      // names the login's own file.
      if (!login.isEmpty() && QFileInfo::exists(options.fixtures + "/" + own)) return fixture(root, own);
      if (QFileInfo::exists(options.fixtures + "/config/GetUserInfo.xml"))
        return fixture(root, "config/GetUserInfo.xml");
      return answerDocument(root, "KO", "Missing fixture " + own, 2);
    }
    if (c == "getbasketinfo")
      return fixture(root, "config/GetBasketInfo/" + encodeName(text(r, "BasketName")) + ".xml");
    if (c == "getprofilnumconfignumlistbyprofilnumname")
      return fixture(root, "config/Profiles/" + encodeName(text(r, "ProfilNumName")) + ".xml");
    if (c == "getcustomeditorlist") return fixture(root, "config/GetCustomEditorList.xml");
    if (c == "getgroupvariablelistbyuser") return fixture(root, "config/GetGroupVariableListByUser.xml");
    return answerDocument(root, "KO", "Unknown command " + command, 1);
  }

  // Takes one command, which moves an uploaded archive to the "ged" folder under its plain file
  // name and replaces an earlier one. The upload is used up: repeating the request without sending
  // the file again gives code 3.
  QByteArray documentServer(const QString& root, const QString& command, const QDomElement& r,
                            const QString& upload) {
    if (fold(command) != "adddocumentzdoc")
      return answerDocument(root, "KO", "Unknown command " + command, 1);
    const QString fileName = plainName(text(r, "FileName"));
    // The query's upload name comes first. Without it the request's FileName is used just as sent,
    // folders included, because the upload was stored under that full name.
    const QString source = uploadPath(upload.isEmpty() ? text(r, "FileName") : upload);
    QFile f(source);
    if (fileName.isEmpty() || !f.open(QIODevice::ReadOnly))
      return answerDocument(root, "KO", "Missing upload " + upload, 3);
    // Looks at the first four bytes only, the mark of a ZIP entry. The rest of the archive isn't
    // read.
    const bool zip = f.read(4) == QByteArray("PK\x03\x04", 4);
    f.close();
    if (!zip) return answerDocument(root, "KO", "The upload is not a ZDoc archive", 4);
    QDir().mkpath(options.out + "/ged");
    const QString target = options.out + "/ged/" + fileName;
    QFile::remove(target);
    if (!QFile::rename(source, target)) return answerDocument(root, "KO", "Unable to store " + fileName, 5);
    return answerDocument(root, "OK", "", 0);
  }

  // Moves an upload to Path/Filename under the "collect" folder. All refusals come before the
  // first change on disk, so after one of them the upload is still there for another request.
  QByteArray collectServer(const QString& root, const QString& command, const QDomElement& r,
                           const QString& upload) {
    if (fold(command) != "putfile") return answerDocument(root, "KO", "Unknown command " + command, 1);
    const QString path = text(r, "Path");
    const QString name = text(r, "Filename");
    // Tests whole path parts: "a/../b" is refused while "a..b/c" passes. Backslashes and a leading
    // slash are refused too; an empty path means the "collect" folder itself.
    const auto unsafe = [](const QString& p) {
      return p.contains(u'\\') || p.startsWith(u'/') ||
             p.split(u'/').contains(QStringLiteral(".."));
    };
    if (name.isEmpty() || unsafe(path) || unsafe(name) || name.contains(u'/'))
      return answerDocument(root, "KO", "Refused path " + path + "/" + name, 6);
    const QString folder = options.out + "/collect/" + path;
    const QString target = folder + "/" + name;
    // Only the word "false", in any case, protects an existing file. A missing or other value lets
    // it be replaced.
    if (QFileInfo::exists(target) && fold(text(r, "Overwrite")) == "false")
      return answerDocument(root, "KO", "The file " + name + " exists", 7);
    const QString source = uploadPath(upload);
    if (upload.isEmpty() || !QFileInfo::exists(source))
      return answerDocument(root, "KO", "Missing upload " + upload, 3);
    QDir().mkpath(folder);
    QFile::remove(target);
    if (!QFile::rename(source, target)) return answerDocument(root, "KO", "Unable to store " + name, 5);
    return answerDocument(root, "OK", "", 0);
  }

  // --- Control ------------------------------------------------------------------------------

  void install(httplib::Server& server, bool isTls) {
    server.set_socket_options(reuseAddressOnly);
    // Short, so that stopping (which waits for idle connections) is quick.
    server.set_keep_alive_timeout(1);
    server.Post("/rlw/v1/login", [this, isTls](const httplib::Request& q, httplib::Response& s) { login(q, s, isTls); });
    server.Post("/rlw/v1/logout", [this, isTls](const httplib::Request& q, httplib::Response& s) { logout(q, s, isTls); });
    server.Post("/rlw/v1/verify", [this, isTls](const httplib::Request& q, httplib::Response& s) { verify(q, s, isTls); });
    server.Post("/rlw/v1/ping", [this, isTls](const httplib::Request& q, httplib::Response& s) { ping(q, s, isTls); });
    server.Post("/rlw/v1/execute", [this, isTls](const httplib::Request& q, httplib::Response& s) { execute(q, s, isTls); });
    server.Put("/rlw/v1/file", [this, isTls](const httplib::Request& q, httplib::Response& s,
                                             const httplib::ContentReader& reader) { postFile(q, s, reader, isTls); });
    server.Get("/rlw/v1/file", [this, isTls](const httplib::Request& q, httplib::Response& s) { getFile(q, s, isTls); });
    // The control routes skip forcedAnswer and addLog, so they keep working while operations are
    // held and don't show in the log.
    server.Get("/_control/log", [this](const httplib::Request&, httplib::Response& s) {
      s.set_content(owner->LogJsonLines().toStdString(), "application/x-ndjson");
    });
    server.Post("/_control/reset", [this](const httplib::Request&, httplib::Response& s) {
      owner->Reset();
      s.set_content("reset\n", "text/plain");
    });
    server.Post("/_control/script", [this](const httplib::Request& q, httplib::Response& s) {
      QString error;
      if (owner->RunScript(QByteArray::fromStdString(q.body), &error)) {
        s.set_content("ok\n", "text/plain");
      } else {
        s.status = 400;
        s.set_content(error.toStdString() + "\n", "text/plain");
      }
    });
  }
};

// Sets up the state without opening a port; that is left to Start.
StandinServer::StandinServer(StandinOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->owner = this;
  std::lock_guard lock(state_->mutex);
  state_->resetLocked();
}

StandinServer::~StandinServer() {
  Stop();
}

const StandinOptions& StandinServer::Options() const {
  return state_->options;
}
QString StandinServer::Address() const {
  return state_->options.address;
}
// Keeps its last value after a stop; it is 0 until the first successful start.
int StandinServer::Port() const {
  return state_->port;
}
int StandinServer::TlsPort() const {
  return state_->tls ? state_->port + 1 : 0;
}
QString StandinServer::UploadFolder() const {
  return state_->options.out + "/uploads/";
}

namespace {
// Both ports or neither. After a failure the caller drops both server objects and builds new ones
// for the next try.
bool bindPair(std::unique_ptr<httplib::Server>& plain, std::unique_ptr<httplib::Server>& tls,
              const std::string& address, int port) {
  if (!plain->bind_to_port(address, port)) return false;
  if (tls && !tls->bind_to_port(address, port + 1)) {
    plain->stop();
    return false;
  }
  return true;
}
}  // namespace

// Binds on the calling thread, so that a taken port is known here, then runs each server's loop on
// a thread of its own. Calling it on a started server changes nothing and returns true.
bool StandinServer::Start(QString* error) {
  State& s = *state_;
  if (s.plain) return true;
  const bool withTls = !s.options.tlsCert.isEmpty() && !s.options.tlsKey.isEmpty();
  QDir().mkpath(s.options.out);
  const std::string address = utf8(s.options.address);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Random ports are even, from 20000 to 59998, so the pair of port and port + 1 never half
    // overlaps another: 20000 and 20001, then 20002 and 20003.
    const int port = s.options.port > 0 ? s.options.port
                                        : 20000 + 2 * int(QRandomGenerator::global()->bounded(20000));
    s.plain = std::make_unique<httplib::Server>();
    s.install(*s.plain, false);
    if (withTls) {
      s.tls = std::make_unique<httplib::SSLServer>(QFile::encodeName(s.options.tlsCert).constData(),
                                                   QFile::encodeName(s.options.tlsKey).constData());
      // A bad certificate or key ends the start at once, since another port wouldn't help.
      if (!s.tls->is_valid()) {
        if (error) *error = "Unable to load the certificate or key";
        s.plain.reset();
        s.tls.reset();
        return false;
      }
      s.install(*s.tls, true);
    }
    if (bindPair(s.plain, s.tls, address, port)) {
      // Port and stopping are set before the threads start, because handlers read both. With
      // stopping left true after a relisten, held calls would go straight through.
      s.port = port;
      s.stopping = false;
      s.plainThread = std::thread([&s] { s.plain->listen_after_bind(); });
      if (s.tls) s.tlsThread = std::thread([&s] { s.tls->listen_after_bind(); });
      // A stop before the listening loop has begun would be lost, and the join would wait
      // for ever: return only once both loops run.
      while (!s.plain->is_running() || (s.tls && !s.tls->is_running()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    s.plain.reset();
    s.tls.reset();
    // A configured port gets one try; the other attempts are for random ports.
    if (s.options.port > 0) break;
  }
  if (error) *error = QStringLiteral("Unable to listen on %1").arg(s.options.address);
  return false;
}

// Ends both loops and joins their threads but keeps the server objects, so ListenAgain can still
// see whether TLS was on. Calling it again, or before a start, does no harm.
void StandinServer::StopListening() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // Held calls must be woken first: each blocks a worker thread, and the listening loop doesn't
    // return until its workers are done, so the joins below would hang.
    s.stopping = true;
    s.heldChanged.notify_all();
  }
  if (s.plain) s.plain->stop();
  if (s.tls) s.tls->stop();
  if (s.plainThread.joinable()) s.plainThread.join();
  if (s.tlsThread.joinable()) s.tlsThread.join();
}

// Closes the ports and opens the same ones again. Users, sessions, tickets, queued answers and the
// log live on, so to a client this is a broken connection and not a new server.
bool StandinServer::ListenAgain() {
  State& s = *state_;
  const int port = s.port;
  const bool withTls = s.tls != nullptr;
  StopListening();
  // Start takes a non-null plain server as already running and would return without listening.
  s.plain.reset();
  s.tls.reset();
  StandinOptions& o = s.options;
  const int configured = o.port;
  // Set for the time of the call so that Start tries just this port. If 0 was configured and 24680
  // is in use, Start sees 24680, and 0 is put back afterwards.
  o.port = port;
  if (!withTls) {
    const QString cert = o.tlsCert;
    // An empty certificate name makes Start leave TLS out, as it was before. The name is put back
    // after the call.
    o.tlsCert.clear();
    const bool ok = Start();
    o.tlsCert = cert;
    o.port = configured;
    return ok;
  }
  const bool ok = Start();
  o.port = configured;
  return ok;
}

void StandinServer::Stop() {
  // Joined first, or a relisten still under way could open the ports again after this stop.
  if (state_->relistenThread.joinable()) state_->relistenThread.join();
  StopListening();
  state_->plain.reset();
  state_->tls.reset();
}

void StandinServer::AddUser(const QString& name, const QString& password) {
  std::lock_guard lock(state_->mutex);
  state_->users.insert(name, password);
}

// Answers are used in the order pushed, one a call. The names are those the handlers pass to
// forcedAnswer, in lower case: login, logout, verify, ping, postfile, getfile, execute and poll.
// Under another name an answer stays unused.
void StandinServer::PushAnswer(const QString& operation, const StandinAnswer& answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[operation].push_back(answer);
}

void StandinServer::SetPendingPolls(int n) {
  std::lock_guard lock(state_->mutex);
  state_->pendingPolls = n;
}

void StandinServer::SetResultFile(const QString& name, const QByteArray& content) {
  std::lock_guard lock(state_->mutex);
  // Turns a null name into an empty one, because null means that nothing was set.
  state_->nextResultName = name.isNull() ? QString("") : name;
  state_->nextResultContent = content;
}

void StandinServer::ForceStatus(const QString& status, const QString& message, int errorCode,
                                int count) {
  std::lock_guard lock(state_->mutex);
  state_->forced = State::Forced{status, message, errorCode, count};
}

// Tickets are kept, but a poll needs a known session and gets code 2 until the client logs in
// again.
void StandinServer::LoseAllSessions() {
  std::lock_guard lock(state_->mutex);
  state_->sessions.clear();
}

// Frees the calls held at this moment. A release isn't remembered, so one that comes before the
// call has begun to wait doesn't free it.
void StandinServer::ReleaseHeld() {
  std::lock_guard lock(state_->mutex);
  ++state_->releaseGeneration;
  state_->heldChanged.notify_all();
}

// Lets a caller wait until a call is really held before it releases or stops.
int StandinServer::HeldCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

void StandinServer::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->resetLocked();
}

// Script: one JSON object, or an array of them, applied in order. Keys:
//   "reset": true; "users": {"name": "password"}; "loseSessions": true; "release": true;
//   "answers": {"operation": [{"code": n, "body": "..."} | {"status": n} | {"close": true}
//                             | {"delayMs": n} | {"hold": true}]};
//   "pendingPolls": n; "resultFile": {"name": "...", "content": "..."};
//   "forceStatus": {"status": "KO", "message": "...", "errorCode": n, "count": n};
//   "relisten": true (stops listening and listens again on the same ports).
bool StandinServer::RunScript(const QByteArray& json, QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (doc.isNull()) {
    if (error) *error = parseError.errorString();
    return false;
  }
  QJsonArray steps = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
  for (const QJsonValue& v : steps) {
    const QJsonObject o = v.toObject();
    if (o.value("reset").toBool()) Reset();
    const QJsonObject users = o.value("users").toObject();
    for (auto it = users.begin(); it != users.end(); ++it) AddUser(it.key(), it.value().toString());
    if (o.value("loseSessions").toBool()) LoseAllSessions();
    if (o.value("release").toBool()) ReleaseHeld();
    const QJsonObject answers = o.value("answers").toObject();
    for (auto it = answers.begin(); it != answers.end(); ++it) {
      for (const QJsonValue& a : it.value().toArray()) {
        const QJsonObject ao = a.toObject();
        // The first key that matches decides, so an object with both "code" and "status" gives a
        // code answer. A code without a body gets "Forced answer".
        if (ao.contains("code"))
          PushAnswer(it.key(), StandinAnswer::WithCode(ao.value("code").toInt(),
                                                       ao.value("body").toString("Forced answer").toUtf8()));
        else if (ao.contains("status"))
          PushAnswer(it.key(), StandinAnswer::WithStatus(ao.value("status").toInt()));
        else if (ao.value("close").toBool())
          PushAnswer(it.key(), StandinAnswer::Closed());
        else if (ao.contains("delayMs"))
          PushAnswer(it.key(), StandinAnswer::Delayed(ao.value("delayMs").toInt()));
        else if (ao.value("hold").toBool())
          PushAnswer(it.key(), StandinAnswer::Held());
        else {
          if (error) *error = "Unknown answer in " + it.key();
          return false;
        }
      }
    }
    if (o.contains("pendingPolls")) SetPendingPolls(o.value("pendingPolls").toInt());
    if (o.contains("resultFile")) {
      const QJsonObject r = o.value("resultFile").toObject();
      SetResultFile(r.value("name").toString(), r.value("content").toString().toUtf8());
    }
    if (o.contains("forceStatus")) {
      const QJsonObject f = o.value("forceStatus").toObject();
      ForceStatus(f.value("status").toString(), f.value("message").toString(),
                  f.value("errorCode").toInt(), f.value("count").toInt(1));
    }
    if (o.value("relisten").toBool()) {
      // From another thread: a control call cannot stop the server that runs it.
      if (state_->relistenThread.joinable()) state_->relistenThread.join();
      // The join above is needed even for a finished thread: assigning to a std::thread that is
      // still joinable ends the program.
      state_->relistenThread = std::thread([this] { ListenAgain(); });
    }
  }
  return true;
}

// Returns a copy, so the caller can go through it without the lock while calls go on. Entries
// stand in the order in which calls ended: a held call comes after those that passed it.
QList<QJsonObject> StandinServer::Log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

QByteArray StandinServer::LogJsonLines() const {
  QByteArray out;
  for (const QJsonObject& e : Log()) out += QJsonDocument(e).toJson(QJsonDocument::Compact) + "\n";
  return out;
}

int StandinServer::CountCalls(const QString& operation) const {
  return int(Calls(operation).size());
}

// Polls are logged as "poll", so they aren't among the "execute" calls. Forced answers are
// included, since they are logged under the same operation name.
QList<QJsonObject> StandinServer::Calls(const QString& operation) const {
  QList<QJsonObject> calls;
  for (const QJsonObject& e : Log())
    if (e.value("operation").toString() == operation) calls.append(e);
  return calls;
}
