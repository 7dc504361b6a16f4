#pragma once
// A test's own installation of the middleware library and a stand-in server on 127.0.0.2:
// a program folder "bin/" whose sibling "Common/" holds a copy of the library and a test
// RLW.ini, test certificates made by tools/make-test-certs, and the stand-in with the
// fixtures of tests/fixtures/servers.
#include "tests/TestSupport.h"
#include "tools/standin/StandinServer.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

// The test programs link libcurl themselves, so that unloading the library never unloads
// libcurl's dependencies: LeakSanitizer crashes at exit on the thread-local storage of a
// library that was unloaded.
inline const bool kCurlKeptLoaded = curl_version_info(CURLVERSION_NOW) != nullptr;

class MiddlewareTestEnv {
public:
  struct Setup {
    int securityLevel = 0;
    bool copyLibrary = true;
    bool writeIni = true;
    bool tls = true;
    // CAFile= names a CA that did not sign the server's certificate.
    bool wrongCa = false;
    bool startServer = true;
  };

  MiddlewareTestEnv() : MiddlewareTestEnv(Setup{}) {}
  explicit MiddlewareTestEnv(const Setup& setup) {
    root_ = dir_.path();
    QDir().mkpath(ProgramFolder());
    QDir().mkpath(CommonFolder());
    Paths::SetProgramFolderForTests(ProgramFolder());
    if (setup.copyLibrary)
      QFile::copy(BuiltLibrary(), CommonFolder() + "libRLWWebService.so");
    if (setup.writeIni) {
      QByteArray ini = "[WebService]\r\nSecurityLevel=" + QByteArray::number(setup.securityLevel) + "\r\n";
      if (setup.tls || setup.wrongCa)
        ini += "CAFile=" + QFile::encodeName(Certs(setup.wrongCa ? "other" : "trusted")) + "ca.pem\r\n";
      TestSupport::WriteAll(CommonFolder() + "RLW.ini", ini);
    }
    StandinOptions options;
    options.fixtures = TestSupport::SourceDir() + "/tests/fixtures/servers";
    options.out = root_ + "/out";
    if (setup.tls) {
      options.tlsCert = Certs("trusted") + "server.pem";
      options.tlsKey = Certs("trusted") + "server.key";
    }
    server_ = std::make_unique<StandinServer>(options);
    if (setup.startServer) {
      QString error;
      EXPECT_TRUE(server_->Start(&error)) << error.toStdString();
    }
  }
  ~MiddlewareTestEnv() {
    server_.reset();
    Paths::SetProgramFolderForTests(QString());
  }

  static QString BuiltLibrary() { return TestSupport::BuildDir() + "/Common/libRLWWebService.so"; }
  QString Root() const { return root_; }
  QString ProgramFolder() const { return root_ + "/bin/"; }
  QString CommonFolder() const { return root_ + "/Common/"; }
  QString Out() const { return root_ + "/out/"; }
  QString Host() const { return QStringLiteral("127.0.0.2"); }
  int Port() const { return server_->Port(); }
  StandinServer& Server() { return *server_; }

  // One set of certificates per name and process ("trusted" signs the stand-in's).
  static QString Certs(const QString& name) {
    static QTemporaryDir folder;
    const QString path = folder.path() + "/" + name + "/";
    if (!QFile::exists(path + "server.pem")) MakeCerts(path);
    return path;
  }

  // Through system() (posix_spawn): ThreadSanitizer loses sight of this thread's locks
  // after the fork QProcess makes.
  static void MakeCerts(const QString& folder) {
    const QByteArray command = "'" + QFile::encodeName(TestSupport::SourceDir()) + "/tools/make-test-certs' '" +
                               QFile::encodeName(folder) + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.constData()), 0) << command.toStdString();
  }

private:
  QTemporaryDir dir_;
  QString root_;
  std::unique_ptr<StandinServer> server_;
};
