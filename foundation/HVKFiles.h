#pragma once
// File and folder routines: facts about files, reading and writing, copying and deleting,
// removing trees, free names, the log line writers and the purge by age.
//
// Paths use "/". A date that cannot be read is the null QDateTime (the "0" date).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// --- File facts (never raise) -----------------------------------------------------------

// False for a blank name and for folders.
bool HVKFileExists(const QString& fileName);
// True when another open descriptor holds the file (a write lease is refused), or, where no
// lease can be asked (a file of another account, a network share), while the file is not
// yet known to be settled: its size and modification time must be what a look at least a
// second earlier saw (the first look at a file answers true).
bool HVKFileIsLocked(const QString& fileName);
// True when a write lease is refused because another descriptor holds the file; false
// where no lease can be asked.
bool HVKFileIsHeldOpen(const QString& fileName);
// Size in bytes, -1 when the file cannot be opened.
qint64 HVKGetFileSize(const QString& fileName);
// Last write, local time; null when the file is missing.
QDateTime HVKGetFileDate(const QString& fileName);
// Birth time of a file or folder (the last write where the file system keeps none), local
// time to two seconds; null when it cannot be read.
QDateTime HVKGetCreationDate(const QString& path);
// "5.5.0.N" for the running program, empty for any other file.
QString HVKGetFileVersion(const QString& fileName);
// Kinds 0..9: CompanyName, FileDescription, FileVersion (as HVKGetFileVersion),
// InternalName, LegalCopyright, LegalTrademarks, OriginalFilename, ProductName,
// ProductVersion, Comments.
QString HVKGetVersionInfo(const QString& fileName, int kind);
QString HVKExtractFileName(const QString& path, bool withExtension);
// The system's text for the calling thread's last error (errno).
QString HVKGetLastErrorText();

// --- Reading and writing ----------------------------------------------------------------

QByteArray HVKLoadTextFile(const QString& fileName);
void HVKWriteText(const QString& fileName, const QByteArray& text, bool rewrite);
void HVKWriteText(const QString& fileName, const QString& text, bool rewrite);
// Text + CR LF, in one appending write (or after emptying the file when rewrite is true).
void HVKWriteLine(const QString& fileName, const QString& text, bool rewrite);
// One log line "time | version | thread | [tag] message"; failures are swallowed.
void HVKWriteLogLine(const QString& fileName, const QString& message,
                     const QString& tag = QString());
// The fields, each in double quotes (inner quotes doubled), joined by the separator.
void HVKWriteCsvLine(const QString& fileName, const QStringList& fields, QChar separator);
// Deletes files matching the mask last written more than days ago (0..365), then empty
// sub-folders created before that; links are deleted as links, never followed.
void HVKPurgeDir(const QString& folder, const QString& mask, int days, bool recursive);

// --- Changing files ---------------------------------------------------------------------

// "+R" removes every write bit, "-R" gives the owner's back; H and S change nothing here.
void HVKSetFileAttributes(const QString& changes, const QString& fileName);
void HVKDeleteFile(const QString& fileName);
// Copies with the source's last-write time and permission bits; never overwrites
// unless overwrite is true (then the target is deleted first). The copy reaches the disk
// before it takes its name, unless durable is false: scratch copies that are gone again
// moments later (a package's staged files) skip that wait.
void HVKCopyFile(bool overwrite, const QString& source, const QString& target, bool durable = true);
// True when the folder no longer exists.
bool HVKRemoveDir(const QString& folder, int attempts, int pauseMs);
// Refuses "", "/" and paths of 3 characters or fewer.
void HVKRemoveTree(const QString& folder, bool raiseErrors);

// --- Names ------------------------------------------------------------------------------

// Outside text (a name read from a package, a barcode, an index value) reduced to a plain
// file name: "/", "\", ":" and control characters (U+0000 to U+001F, U+007F) become "_".
// "." and ".." come back unchanged: callers that take a name as it is refuse those.
QString PlainFileName(const QString& text);
// "\" counts as "/"; ".." beyond the root stops at the root.
QString HVKRelativeToFullPath(const QString& relative, const QString& baseFolder);
// name, else "name (2).ext", "name (3).ext" ... the first that is not a file.
QString HVKUniqueFileName(const QString& fileName);
// The application's name for it: where produced files are moved into place.
QString GetUniqueFileName(const QString& fileName);
// folder, else folder_0002, folder_0003 ... the first that is not a folder; a trailing
// "/" is kept.
QString HVKNextDirecotry(const QString& folder);

// --- Moves that never overwrite ---------------------------------------------------------

// Renames without replacing an existing target (raises when the target exists or the two
// names are on different file systems).
void RenameNoReplace(const QString& source, const QString& target);
// Renames, or across file systems copies (keeping time and permission bits) to a
// temporary name beside the target, puts it in place without replacing, then deletes the
// source. Never overwrites. A failure leaves the source whole, nothing of a copy behind, and
// errno at the failed step's code.
void MoveFile(const QString& source, const QString& target);
// Tests only: called after each piece the copy of a move (or HVKCopyFile) has written, with
// the bytes so far; a result other than 0 fails the copy with that errno (ENOSPC: a full
// disk). An empty function removes the seam.
void SetCopyFaultForTests(std::function<int(qint64 written)> fault);

// --- Shared by the log writers ----------------------------------------------------------

// The CSV line (without line end) the trace writers put into files.
QString CsvLineText(const QStringList& fields, QChar separator);
// Appends line + CR LF under an exclusive lock on the file, putting header + CR LF first
// when the file is new or empty, so that concurrent writers (threads or processes) give
// exactly one header. Raises like HVKWriteLine.
void AppendLineWithHeader(const QString& fileName, const QString& header, const QString& line);
// The log line (without line end) for a moment.
QString LogLineText(const QDateTime& moment, const QString& message, const QString& tag);
