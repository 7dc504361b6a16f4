#pragma once
// The mail tests' SMTP peer: tools/smtp-standin.py (aiosmtpd) on a free loopback port with
// throw-away certificates, started with Debian's python3 and stopped in the destructor.
// Messages are read back with Python's email package (tests/output/read-mail.py).
//
// The peer is started with posix_spawn and the certificates made through system(): no
// QProcess, whose fork ThreadSanitizer does not follow well in the threaded programs.
#include "tests/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace SmtpTest {
inline const char* kPython = "/usr/bin/python3";

// One set of certificates per name and process ("trusted" signs the peer's).
inline QString Certs(const QString& name) {
  static QTemporaryDir folder;
  const QString path = folder.path() + "/" + name + "/";
  if (!QFile::exists(path + "server.pem")) {
    const QByteArray command = QFile::encodeName(TestSupport::SourceDir() + "/tools/make-test-certs") +
                               " '" + QFile::encodeName(path) + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.constData()), 0) << "make-test-certs failed";
  }
  return path;
}

// Runs a program and returns its standard output (system() keeps it fork-free for us).
inline QByteArray Capture(const QString& commandLine) {
  QTemporaryDir dir;
  const QString out = dir.path() + "/out";
  const QByteArray command = commandLine.toUtf8() + " >'" + QFile::encodeName(out) + "' 2>&1";
  const int rc = std::system(command.constData());
  QByteArray text = TestSupport::ReadAll(out);
  EXPECT_EQ(rc, 0) << text.toStdString();
  return text;
}

class SmtpPeer {
public:
  struct Options {
    bool refuseStartTls = false;
    // No STARTTLS asked for; AUTH offered on the plain connection (required or not).
    bool plain = false;
    bool plainAuthRequired = false;
    QString user = QStringLiteral("mailer");
    QString password = QStringLiteral("secret");
  };

  SmtpPeer() : SmtpPeer(Options{}) {}
  explicit SmtpPeer(const Options& options) {
    log_ = dir_.path() + "/smtp.log";
    out_ = dir_.path() + "/messages";
    const QString certs = Certs(QStringLiteral("trusted"));
    QStringList args = {QString::fromLatin1(kPython), TestSupport::SourceDir() + "/tools/smtp-standin.py",
                        "--cert", certs + "server.pem", "--key", certs + "server.key",
                        "--log", log_, "--out", out_, "--user", options.user,
                        "--password", options.password, "--time-limit", "240"};
    if (options.refuseStartTls) args << "--refuse-starttls";
    if (options.plain) args << "--plain";
    if (options.plainAuthRequired) args << "--plain-auth-required";
    std::vector<std::string> storage;
    for (const QString& a : args) storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
      ::close(pipeFds[0]);
      pid_ = -1;
      ADD_FAILURE() << "cannot start the SMTP peer";
      return;
    }
    // Wait for "READY <port>".
    QByteArray line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!line.contains('\n') && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, got);
    }
    ::close(pipeFds[0]);
    if (line.startsWith("READY ")) port_ = line.mid(6).trimmed().toInt();
    EXPECT_GT(port_, 0) << "SMTP peer did not start: " << line.toStdString();
  }

  ~SmtpPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  int Port() const { return port_; }
  QString Host() const { return QStringLiteral("127.0.0.1"); }
  static QString TrustedCa() { return Certs(QStringLiteral("trusted")) + "ca.pem"; }
  static QString OtherCa() { return Certs(QStringLiteral("other")) + "ca.pem"; }

  QStringList Log() const {
    return QString::fromUtf8(TestSupport::ReadAll(log_)).split('\n', Qt::SkipEmptyParts);
  }
  int Count(const QString& prefix) const {
    int n = 0;
    for (const QString& line : Log())
      if (line.startsWith(prefix)) ++n;
    return n;
  }
  // The saved messages, in arrival order.
  QStringList Messages() const {
    QStringList files;
    for (const QString& line : Log())
      if (line.startsWith("MESSAGE ")) files << line.mid(8);
    return files;
  }

  // A message as Python's email package reads it: {"headers": {...decoded...},
  // "parts": [{"type", "charset", "disposition", "filename", "cid", "encoding", "text",
  // "sha256", "size"}]}.
  static QJsonObject Read(const QString& file) {
    const QByteArray json = Capture(QStringLiteral("%1 '%2' '%3'")
                                        .arg(QString::fromLatin1(kPython),
                                             TestSupport::SourceDir() + "/tests/output/read-mail.py", file));
    return QJsonDocument::fromJson(json).object();
  }

private:
  QTemporaryDir dir_;
  QString log_, out_;
  pid_t pid_ = -1;
  int port_ = 0;
};
}  // namespace SmtpTest
