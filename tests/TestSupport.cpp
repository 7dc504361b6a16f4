/*
 * Gives the tests their folders, whole-file access, child processes and readable Qt values in
 * failure messages. ReadAll answers a file it cannot open and an empty one alike. RunPeerIfAsked
 * turns a test program into a peer process and, in that case, does not return.
 */
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace TestSupport {
QString SourceDir() {
  QByteArray v = qgetenv("QP_SOURCE_DIR");
  return v.isEmpty() ? QStringLiteral(QP_DEFAULT_SOURCE_DIR) : QString::fromLocal8Bit(v);
}

QString BuildDir() {
  QByteArray v = qgetenv("QP_BUILD_DIR");
  return v.isEmpty() ? QStringLiteral(QP_DEFAULT_BUILD_DIR) : QString::fromLocal8Bit(v);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// The time limit counts from the started process. A timeout and a crash also give -1, and output
// stays untouched when the start or the wait fails.
int Run(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted()) return -1;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
bool RunPeerIfAsked(int (*peer)(const QStringList& args)) {
  // The kernel keeps the arguments separated by zero bytes, readable before main has received
  // argv. An empty argument is dropped here, moving the later ones up.
  const QStringList args = QString::fromLocal8Bit(ReadAll(QStringLiteral("/proc/self/cmdline")))
                               .split(QChar(0), Qt::SkipEmptyParts);
  if (args.size() < 2 || args[1] != QLatin1String("--qp-peer")) return false;
  const int rc = peer(args);
  // _Exit flushes no stdio buffers, so the peer's output would be lost without this.
  std::fflush(nullptr);
  std::_Exit(rc);  // no test run, no static destructors of the test program
}
}  // namespace TestSupport

void PrintTo(const QString& value, std::ostream* os) {
  *os << testing::PrintToString(value.toStdString());
}

void PrintTo(const QByteArray& value, std::ostream* os) {
  *os << testing::PrintToString(value.toStdString());
}
