// qp-standin: the stand-in servers from the command line.
//   qp-standin --fixtures DIR --out DIR [--address A] [--port P] [--tls-cert C --tls-key K]
//              [--services config,document,collect] [--script F] [--log F]
// Prints "PORT p" once it listens; runs until interrupted.
#include "tools/standin/StandinServer.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <pthread.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  StandinOptions options;
  QString script;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const auto next = [&]() -> QString {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "qp-standin: %s needs a value\n", qPrintable(a));
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--fixtures") options.fixtures = next();
    else if (a == "--out") options.out = next();
    else if (a == "--address") options.address = next();
    else if (a == "--port") options.port = next().toInt();
    else if (a == "--tls-cert") options.tlsCert = next();
    else if (a == "--tls-key") options.tlsKey = next();
    else if (a == "--services") options.services = next().split(',', Qt::SkipEmptyParts);
    else if (a == "--script") script = next();
    else if (a == "--log") options.logFile = next();
    else {
      std::fprintf(stderr, "qp-standin: unknown argument %s\n", qPrintable(a));
      return 2;
    }
  }
  if (options.fixtures.isEmpty() || options.out.isEmpty()) {
    std::fprintf(stderr, "qp-standin: --fixtures and --out are required\n");
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  StandinServer server(options);
  if (!script.isEmpty()) {
    QFile f(script);
    QString error;
    if (!f.open(QIODevice::ReadOnly) || !server.RunScript(f.readAll(), &error)) {
      std::fprintf(stderr, "qp-standin: bad script %s %s\n", qPrintable(script), qPrintable(error));
      return 2;
    }
  }
  QString error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "qp-standin: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("PORT %d\n", server.Port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
