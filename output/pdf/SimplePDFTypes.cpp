/*
 * Moves a file over a target by renaming, with a copy as the way between file systems, where
 * rename fails with EXDEV.
 */
#include "output/pdf/SimplePDFTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>

bool MoveFileAcrossVolumes(const QString& source, const QString& target) {
  if (source.isEmpty() || target.isEmpty()) return false;
  QByteArray from = QFile::encodeName(source), to = QFile::encodeName(target);
  if (std::rename(from.constData(), to.constData()) == 0) return true;
  if (errno == EXDEV) return MoveFileByCopy(source, target);
  return false;
}

bool MoveFileByCopy(const QString& source, const QString& target) {
  if (source.isEmpty() || target.isEmpty()) return false;
  QFileInfo info(target);
  // Copied next to the target first, so that a failed copy leaves the old target whole.
  QString temporary = info.absoluteDir().filePath(
      QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + QStringLiteral(".tmp"));
  if (!QFile::copy(source, temporary)) return false;
  QByteArray from = QFile::encodeName(temporary), to = QFile::encodeName(target);
  if (std::rename(from.constData(), to.constData()) != 0) {
    QFile::remove(temporary);
    return false;
  }
  // False here means that the source remains although the target is already replaced.
  return QFile::remove(source);
}
