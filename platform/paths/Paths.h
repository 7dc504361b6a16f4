#pragma once
// The program's folders. Every folder name ends with "/".
#include <QString>

namespace Paths {
// Folder of the running executable (from /proc/self/exe), or the one a test set.
QString ProgramFolder();
// The "Common" folder: sibling of the program folder (libraries loaded at run time, skins).
QString CommonFolder();
// Per-user data folder: $XDG_DATA_HOME/Quillpage/ (Qt's GenericDataLocation).
QString UserDataFolder();
// Log folder: the per-user data folder + "Logs/".
QString LogFolder();
// Temporary folder: QDir::tempPath() + "/".
QString TempFolder();

// Tests point the program folder elsewhere; an empty text gives the real one back.
void SetProgramFolderForTests(const QString& folder);
}  // namespace Paths
