#pragma once
// Small helpers shared by the tests.
#include <QString>
#include <QByteArray>
#include <QStringList>

#include <iosfwd>

namespace TestSupport {
// The source tree and the build tree (QP_SOURCE_DIR / QP_BUILD_DIR when set, else the
// folders this build was configured with).
QString SourceDir();
QString BuildDir();
// Whole file as bytes ("" when missing); writes bytes, making folders as needed.
QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
// Runs a program, returns its exit code (-1 when it could not start); output collected.
int Run(const QString& program, const QStringList& args, QByteArray* output = nullptr,
        int timeoutMs = 60000);
// A test program started again as "<exe> --qp-peer ..." plays a peer process: peer runs
// with the whole command line and its result is the exit code. Call it from a
// namespace-scope initialiser, so that it runs before the tests; false in the tests.
bool RunPeerIfAsked(int (*peer)(const QStringList& args));
}  // namespace TestSupport

// Readable Qt values in gtest failure messages (gtest would print them as raw code units).
// QString and QByteArray live in the global namespace, so these are found by argument-
// dependent lookup; every test file sees them (the test library force-includes this header),
// so all files of one test program print alike.
void PrintTo(const QString& value, std::ostream* os);
void PrintTo(const QByteArray& value, std::ostream* os);
