#pragma once
// File search: lists the entries of a folder (or a whole tree) whose names match include
// masks and no exclude mask. Symbolic links are listed as plain entries and never entered.
#include <QString>
#include <QStringList>
#include <functional>

// Entry attributes as the search understands them. On Linux: directory = a real directory
// (not a link to one); hidden = the name starts with "."; read-only = no owner write bit;
// system, volume and archive never occur.
namespace FileAttr {
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int System = 4;
constexpr int Volume = 8;
constexpr int Directory = 16;
constexpr int Archive = 32;
constexpr int Default = ReadOnly | Hidden | System | Archive;
}  // namespace FileAttr

class THVKFindFile {
public:
  using SearchEvent = std::function<void(THVKFindFile* sender)>;
  using EnterDirectoryEvent =
      std::function<void(THVKFindFile* sender, const QString& folder, bool& skip)>;

  THVKFindFile();

  // Folder to search; nothing is searched when it is empty.
  QString Path;
  bool Recursive = false;
  // Masks separated by ";" or ",".
  QString Mask = QStringLiteral("*.*");
  QString ExcludeMask;
  int Attributes = FileAttr::Default;
  // Full paths found by the last search, sorted.
  QStringList Files;

  SearchEvent OnBeginSearch;
  SearchEvent OnEndSearch;
  // Fired for each folder (with a trailing "/") about to be listed; skip leaves out the
  // folder's own entries (its sub-folders are still searched).
  EnterDirectoryEvent OnEnterDirectory;

  void Execute();
  // True when the name matches none of the exclude masks.
  bool IsAccepted(const QString& name) const;

private:
  struct Entry {
    QString name;
    bool directory;
  };
  static QStringList parseMasks(const QString& text);
  static QList<Entry> readFolder(const QString& folder);
  bool listable(const Entry& entry) const;
  bool matchesInclude(const QString& name) const;
  void listFolder(const QString& folder, const QList<Entry>& entries, QStringList& found);

  QStringList includeMasks_;
  QStringList excludeMasks_;
  bool directoriesOnly_ = false;
};
