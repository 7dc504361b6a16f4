/*
 * Lists, checks and renames the package files of the send queues, whose state is carried by the
 * file name alone. Every listing goes through filesWithExtension, and names are taken apart in
 * ParseZdocQueueName, so matching a server and counting pending packages follow the same rules.
 * Renames never replace a file: on a clash the source stays where it was and the error is logged.
 */
#include "output/ZdocQueue.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKFindFile.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
// Accepts the ASCII digits 0 to 9 and nothing else; QChar::isDigit would also let through the
// digits of other scripts. Empty text is refused.
bool allDigits(const QString& text) {
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Files of folder whose names end with the extension (without case), sorted as text
// without case; folders and links to folders are not listed.
QStringList filesWithExtension(const QString& folder, QLatin1String extension) {
  // The mask takes every file and the extension is compared here, at the end of the name. So
  // ".zdoc" does not pick up "a.zdoctosend", which merely contains it.
  THVKFindFile find;
  find.Path = folder;
  find.Mask = QStringLiteral("*");
  find.Recursive = false;
  find.Execute();
  QStringList files;
  for (const QString& file : find.Files)
    if (QFileInfo(file).fileName().endsWith(extension, Qt::CaseInsensitive)) files.append(file);
  // Text order, not number order: "10+..." comes before "2+...", and "-1+..." before "0+...". For
  // equal priorities the fixed-width stamp decides, so the older package comes first.
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  return files;
}

QString withTrailingSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Renames each file to target(file) without replacing; a failure leaves that file.
void renameAll(const QStringList& files, const std::function<QString(const QString&)>& target) {
  for (const QString& file : files) {
    const QString to = target(file);
    try {
      RenameNoReplace(file, to);
    } catch (...) {
      WriteError(QStringLiteral("RequeuePendingZdocs : %1 (left in place)").arg(CurrentExceptionMessage()));
    }
  }
}
}  // namespace

bool ParseZdocQueueName(const QString& fileName, TZdocQueueName& name, QLatin1String extension) {
  const QString plain = QFileInfo(fileName).fileName();
  if (!plain.endsWith(extension, Qt::CaseInsensitive)) return false;
  // Exactly five parts are required, so a DocId or host that contains a plus sign makes the whole
  // name invalid.
  const QStringList parts = plain.chopped(extension.size()).split(QLatin1Char('+'));
  if (parts.size() != 5) return false;
  QString priority = parts[0];
  // The minus sign is removed from a copy for the digit check; the conversion below reads parts[0]
  // with its sign.
  if (priority.startsWith(QLatin1Char('-'))) priority.remove(0, 1);
  if (!allDigits(priority) || parts[1].size() != 15 || !allDigits(parts[1]) || parts[2].isEmpty() ||
      !allDigits(parts[3]) || parts[4].isEmpty())
    return false;
  // Digits alone do not guarantee an int: 99999999999 passes allDigits, but toInt reports the
  // overflow and the name is refused.
  bool priorityOk = false, portOk = false;
  const int priorityValue = parts[0].toInt(&priorityOk);
  const int port = parts[3].toInt(&portOk);
  if (!priorityOk || !portOk) return false;
  name.Priority = priorityValue;
  name.Stamp = parts[1];
  name.Host = parts[2];
  name.Port = port;
  name.DocId = parts[4];
  return true;
}

bool ZdocQueueNameMatches(const QString& fileName, const QString& host, int port) {
  TZdocQueueName name;
  return ParseZdocQueueName(fileName, name) && name.Port == port &&
         QString::compare(name.Host, host, Qt::CaseInsensitive) == 0;
}

QStringList ListQueuedZdocs(const QString& folder, const QString& host, int port) {
  QStringList files = filesWithExtension(folder, kZdocToSendExtension);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const QString& file) { return !ZdocQueueNameMatches(file, host, port); }),
              files.end());
  return files;
}

QString GedQueueFolder(const QString& dataFolder) { return withTrailingSlash(dataFolder) + FolderLayout::GedQueue; }
QString CollectQueueFolder(const QString& dataFolder) {
  return withTrailingSlash(dataFolder) + FolderLayout::CollectQueue;
}
QString GedErrorFolder(const QString& dataFolder) { return withTrailingSlash(dataFolder) + FolderLayout::GedError; }
QString CollectErrorFolder(const QString& dataFolder) {
  return withTrailingSlash(dataFolder) + FolderLayout::CollectError;
}

void RequeuePendingZdocs(const QString& dataFolder) {
  try {
    // Interrupted packages get their names back before the error folders are emptied. If both hold
    // the same name, the queue's own file keeps it and the one in the error folder stays there.
    const QString queues[] = {GedQueueFolder(dataFolder), CollectQueueFolder(dataFolder)};
    for (const QString& queue : queues)
      renameAll(filesWithExtension(queue, kZdocSendingExtension), [](const QString& file) {
        return file.chopped(kZdocSendingExtension.size()) + kZdocToSendExtension;
      });
    const struct {
      QString error, queue;
    } pairs[] = {{CollectErrorFolder(dataFolder), CollectQueueFolder(dataFolder)},
                 {GedErrorFolder(dataFolder), GedQueueFolder(dataFolder)}};
    for (const auto& pair : pairs) {
      const QStringList files = filesWithExtension(pair.error, kZdocToSendExtension);
      // The queue folder is created just when there is something to move, since a rename does not
      // create its target folder.
      if (!files.isEmpty()) QDir().mkpath(pair.queue);
      renameAll(files, [&](const QString& file) { return pair.queue + QFileInfo(file).fileName(); });
    }
  } catch (...) {
    WriteError(QStringLiteral("RequeuePendingZdocs : ") + CurrentExceptionMessage());
  }
}

// Packages under their ".zdoc" name, those being sent, are not counted.
int GetPendingZdocCount(const QString& dataFolder, const QString& gedHost, int gedPort,
                        const QString& collectHost, int collectPort) {
  try {
    return int(ListQueuedZdocs(GedQueueFolder(dataFolder), gedHost, gedPort).size() +
               ListQueuedZdocs(CollectQueueFolder(dataFolder), collectHost, collectPort).size());
  } catch (...) {
    return 0;
  }
}
