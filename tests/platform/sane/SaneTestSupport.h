#pragma once
// Shared by the tests that scan from the SANE test backend: points SANE at the test
// configuration before the first sane_init, runs scanimage as the pixel oracle and reads
// its PNM output.
#include "tests/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <vector>

namespace SaneTest {

inline QString ConfigDir() { return TestSupport::SourceDir() + "/tests/fixtures/sane"; }

// Runs before main(): libsane reads SANE_CONFIG_DIR at sane_init. No trailing ":" (that
// would add the system folders). The backend stays mapped after sane_exit, so that a leak
// inside it (its reader thread, stopped by sane_cancel, may leave its buffer) is reported
// under its own name and left out by the suppression below, not charged to us.
inline const bool kConfigured = [] {
  setenv("SANE_CONFIG_DIR", QP_SANE_CONFIG_DIR, 1);
  if (*QP_SANE_TEST_BACKEND) dlopen(QP_SANE_TEST_BACKEND, RTLD_NOW);
  return true;
}();

}  // namespace SaneTest

// Include this header in one file per test program (it defines the suppression hook, in
// place of the test main's: so it repeats the main's fontconfig line for window tests).
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libsane-test\nleak:libfontconfig.so\n";
}

// The test backend's reader thread asks for asynchronous cancellation; qp_sane_test links
// the program's cancellation guard (platform/sane/cancel-guard), which keeps it deferred.

namespace SaneTest {

struct Pnm {
  int kind = 0;  // 4 bitmap, 5 grey, 6 colour
  int width = 0, height = 0, maxValue = 1;
  QByteArray data;  // rows as the file holds them
  QByteArray rest;  // everything after the header (scanimage writes padded rows as read)
  int BytesPerRow() const {
    if (kind == 4) return (width + 7) / 8;
    int bytes = maxValue > 255 ? 2 : 1;
    return width * bytes * (kind == 6 ? 3 : 1);
  }
};

// Every image of a (possibly multi-image) PNM stream.
inline QList<Pnm> ParsePnm(const QByteArray& bytes) {
  QList<Pnm> images;
  qsizetype pos = 0;
  auto token = [&]() -> QByteArray {
    for (;;) {
      while (pos < bytes.size() && isspace(uchar(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    qsizetype start = pos;
    while (pos < bytes.size() && !isspace(uchar(bytes[pos]))) ++pos;
    return bytes.mid(start, pos - start);
  };
  while (pos < bytes.size()) {
    QByteArray magic = token();
    if (magic.size() != 2 || magic[0] != 'P') break;
    Pnm p;
    p.kind = magic[1] - '0';
    p.width = token().toInt();
    p.height = token().toInt();
    if (p.kind != 4) p.maxValue = token().toInt();
    ++pos;  // the one white-space byte before the data
    qsizetype size = qsizetype(p.BytesPerRow()) * p.height;
    p.data = bytes.mid(pos, size);
    p.rest = bytes.mid(pos);
    pos += size;
    images.append(p);
  }
  return images;
}

// Runs scanimage. Under a loaded machine it has been seen to hang, rarely, inside the test
// backend (never in a run of its own): a run that has not ended after 20 s is killed and
// tried again, so that one stuck peer does not fail the test. A scan here takes well under
// a second.
inline void RunScanImage(const QStringList& args, const QString& firstOutput) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    QByteArray out;
    if (TestSupport::Run("scanimage", args, &out, 20000) != -1) return;
    std::fprintf(stderr, "scanimage did not finish (attempt %d): %s\n", attempt, out.constData());
    QFile::remove(firstOutput);
  }
}

// scanimage -d device <options> --format=pnm [--batch]: the images it wrote. Options are
// (name, value) pairs as SaneDevice::AppliedOptions gives them.
inline QList<Pnm> ScanImage(const QByteArray& device, const QList<QPair<QByteArray, QByteArray>>& options,
                            bool batch, const QString& workDir) {
  QStringList args{"-d", QString::fromUtf8(device)};
  double tlx = 0, tly = 0;
  for (const auto& [name, value] : options) {
    if (name == "tl-x") tlx = value.toDouble();
    if (name == "tl-y") tly = value.toDouble();
  }
  for (const auto& [name, value] : options) {
    QString v = QString::fromUtf8(value);
    if (name == "tl-x") args << "-l" << v;
    else if (name == "tl-y") args << "-t" << v;
    else if (name == "br-x") args << "-x" << QString::number(value.toDouble() - tlx, 'g', 10);
    else if (name == "br-y") args << "-y" << QString::number(value.toDouble() - tly, 'g', 10);
    else args << "--" + QString::fromUtf8(name) + "=" + v;
  }
  args << "--format=pnm";
  QList<Pnm> images;
  if (batch) {
    QString pattern = workDir + "/page%d.pnm";
    args << "--batch=" + pattern;
    RunScanImage(args, QString(pattern).replace("%d", "1"));
    for (int i = 1;; ++i) {
      QByteArray bytes = TestSupport::ReadAll(QString(pattern).replace("%d", QString::number(i)));
      if (bytes.isEmpty()) break;
      images += ParsePnm(bytes);
    }
  } else {
    QString file = workDir + "/page.pnm";
    args << "--output-file=" + file;
    RunScanImage(args, file);
    images = ParsePnm(TestSupport::ReadAll(file));
  }
  return images;
}

}  // namespace SaneTest
