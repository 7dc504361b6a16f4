#pragma once
// Careful file routines of the transfer, and where the transfer folder lies.
// Failures raise the system's text.
#include <QString>

// Deletes by renaming to path + ".~del" first. Nothing for an empty path; with
// checkOpenable, nothing for a missing file or one in use.
void SafeDeleteFile(const QString& path, bool checkOpenable);
// Copy (overwriting), then SafeDeleteFile(source, true); true only when both succeeded.
bool CopyAndDeleteFile(const QString& source, const QString& target);
// Rename on one file system (synced, with its folder), else copy and delete; with
// viaTemporary through target + ".pfsa". Then waits (100, 200, ... ms, at most 10 waits)
// while the source still exists; false when all were needed, or for an empty path.
bool SafeMoveFile(const QString& source, const QString& target, bool viaTemporary);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
QString NewGuidString();
// folder (with "/" added when missing) + NewGuidString() + extension.
QString GetTempFileNameInFolder(const QString& folder, const QString& extension);
bool FileExistsW(const QString& path);
// "Temp/" in the program folder when it can be written, else under the per-user data
// folder; made when missing (a failure to make it is ignored). Ends with "/".
QString TransferFolder();
