#pragma once
// Peers that check the XML we write: xmllint and Python's xml.etree.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "tests/TestSupport.h"

namespace XmlPeers {
// Writes bytes to a file in dir and returns its path.
inline QString Put(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  TestSupport::WriteAll(path, bytes);
  return path;
}

// xmllint --noout: 0 when well-formed; output holds its complaints.
inline int Lint(const QString& path, QByteArray* output = nullptr) {
  return TestSupport::Run("xmllint", {"--noout", path}, output);
}

// Canonical form (xmllint --c14n) of a file; empty when it does not parse.
inline QByteArray Canonical(const QString& path) {
  QByteArray out;
  return TestSupport::Run("xmllint", {"--c14n", path}, &out) == 0 ? out : QByteArray();
}

// Runs a Python snippet with `root` bound to the parsed file's root element; returns
// what it prints (UTF-8), or "ERROR" and the output when Python fails.
inline QString Python(const QString& path, const QString& body) {
  const QString script = QStringLiteral(
                             "import sys, xml.etree.ElementTree as ET\n"
                             "sys.stdout.reconfigure(encoding='utf-8')\n"
                             "root = ET.parse(sys.argv[1]).getroot()\n") +
                         body;
  QByteArray out;
  const int rc = TestSupport::Run("python3", {"-c", script, path}, &out);
  return rc == 0 ? QString::fromUtf8(out) : QStringLiteral("ERROR ") + QString::fromUtf8(out);
}
}  // namespace XmlPeers
