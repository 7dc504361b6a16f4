/*
 * Searches one folder, or a whole tree breadth first, for entries whose names and kinds pass the
 * caller's settings. Execute turns the public masks and attributes into private state that the
 * filter methods read, so a changed setting takes effect at the next Execute. Each folder is read
 * completely, then filtered into a local list, which is sorted into Files at the end.
 */
#include "foundation/HVKFindFile.h"

#include "foundation/HVKStrings.h"

#include <QFile>
#include <deque>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

namespace {
QChar asciiLower(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ? QChar(c.unicode() + 32) : c;
}

// Order of the result: ASCII letters without case first, then exact text, so names that
// differ only in case are both kept.
struct PathOrder {
  // "b.txt" sorts before "C.txt" because case is folded first; "A" and "a" tie there and fall
  // through to the exact comparison, which keeps them distinct in the set.
  bool operator()(const QString& a, const QString& b) const {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
      const QChar x = asciiLower(a[i]), y = asciiLower(b[i]);
      if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

QString withSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
}  // namespace

THVKFindFile::THVKFindFile() = default;

QStringList THVKFindFile::parseMasks(const QString& text) {
  QString cleaned = text;
  cleaned.remove(QLatin1Char('"'));
  // Empty parts survive the split, so an empty text yields one empty mask, not an empty list.
  cleaned.replace(QLatin1Char(';'), QLatin1Char(','));
  return cleaned.split(QLatin1Char(','));
}

bool THVKFindFile::IsAccepted(const QString& name) const {
  for (const QString& mask : excludeMasks_)
    if (HVKMatchesMask(name, mask)) return false;
  return true;
}

bool THVKFindFile::matchesInclude(const QString& name) const {
  for (const QString& mask : includeMasks_)
    if (HVKMatchesMask(name, mask)) return true;
  return false;
}

QList<THVKFindFile::Entry> THVKFindFile::readFolder(const QString& folder) {
  QList<Entry> entries;
  const QByteArray encoded = QFile::encodeName(folder);
  DIR* dir = opendir(encoded.constData());
  // A folder that cannot be opened counts as empty, so the search goes on with the others.
  if (!dir) return entries;
  while (dirent* item = readdir(dir)) {
    const char* raw = item->d_name;
    if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
    bool directory;
    // Some file systems report no entry type; lstat then decides without following links, and a
    // failed lstat counts as not a directory.
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      const QByteArray full = encoded + (encoded.endsWith('/') ? "" : "/") + raw;
      directory = lstat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      // A link to a directory is a link: listed as an entry, never entered.
      directory = item->d_type == DT_DIR;
    }
    entries.append({QFile::decodeName(raw), directory});
  }
  closedir(dir);
  return entries;
}

bool THVKFindFile::listable(const Entry& entry) const {
  int special = 0;
  if (entry.directory) special |= FileAttr::Directory;
  if (entry.name.startsWith(QLatin1Char('.'))) special |= FileAttr::Hidden;
  // Every special trait needs its bit in Attributes: a folder named ".git" is listed only with
  // both Directory and Hidden set.
  if ((special & ~Attributes) != 0) return false;
  return !directoriesOnly_ || entry.directory;
}

void THVKFindFile::listFolder(const QString& folder, const QList<Entry>& entries, QStringList& found) {
  const QString prefix = withSlash(folder);
  bool skip = false;
  // Setting skip drops only this folder's own entries; in a recursive search its sub-folders are
  // already queued and still visited.
  if (OnEnterDirectory) OnEnterDirectory(this, prefix, skip);
  if (skip) return;
  for (const Entry& entry : entries)
    if (listable(entry) && IsAccepted(entry.name) && matchesInclude(entry.name))
      found.append(prefix + entry.name);
}

void THVKFindFile::Execute() {
  directoriesOnly_ = Attributes == FileAttr::Directory;
  includeMasks_ = parseMasks(Mask);
  // A blank exclude text must give no masks at all, as parseMasks would return one.
  excludeMasks_ = ExcludeMask.trimmed().isEmpty() ? QStringList() : parseMasks(ExcludeMask);
  Files.clear();

  if (OnBeginSearch) OnBeginSearch(this);
  QStringList found;
  if (!Path.isEmpty()) {
    if (!Recursive) {
      listFolder(Path, readFolder(withSlash(Path)), found);
    } else {
      // Breadth first; excluded folders and links to folders are not entered.
      std::deque<QString> queue{withSlash(Path)};
      while (!queue.empty()) {
        const QString folder = queue.front();
        queue.pop_front();
        const QList<Entry> entries = readFolder(folder);
        // Include masks and Attributes play no part here, so folders that are not listed
        // themselves are still searched.
        for (const Entry& entry : entries)
          if (entry.directory && IsAccepted(entry.name))
            queue.push_back(folder + entry.name + QLatin1Char('/'));
        listFolder(folder, entries, found);
      }
    }
  }
  std::set<QString, PathOrder> sorted(found.begin(), found.end());
  Files = QStringList(sorted.begin(), sorted.end());
  if (OnEndSearch) OnEndSearch(this);
}
