#pragma once
// Application-wide state that every window and several worker threads read: the start
// mode and the routine that decides it, the program's arguments, the process-wide values,
// the records of the basket served, of the logged-in user and of the index variables, and
// the folder layout under the per-user data folder.
//
// Everything here is written on the GUI thread at start-up (the records by the basket
// start-up) and only read by worker threads afterwards. The global objects whose classes
// live in higher layers (scan engine, page strip, server clients ...) are held by the
// program's global services, not here, so this unit depends on nothing above it.
#include "Version.h"

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// Start modes.
enum : quint8 {
  smStandAlone = 0,  // the operator's own workstation, output to a folder of the save dialog
  smHostCall = 1,    // called by a host program, output beside the result file of argument 1
  smBasket = 2,      // connected to a basket, output to the document or collect server
};

// The start mode of the run, set once by DetectStartMode before any window exists.
extern quint8 StartMode;

// A basket application's shared-memory block was found at start, and its name
// ("ferrovanehopperlinesharedmemory_" + number; empty when none was found).
extern bool BasketAppRunning;
extern QString BasketMemoryName;

// Folder of the executable and the per-user data folder, both ending with "/"
// (set when the global objects are created).
extern QString ExeFolder;
extern QString DataFolder;

// Folder name under the local application-data folder; also the executable's name.
inline constexpr QLatin1String ProgramName("Quillpage");

// Build-time version constants: the file version has four numbers ("5.5.0.N").
inline constexpr QLatin1String FileVersion(QP_FILE_VERSION);
inline constexpr QLatin1String ProductName(QP_PRODUCT_NAME);

// The basket being served (basket mode).
struct TBasketData {
  QString BasketName;
  QString BasketLabel;
  qint32 BasketType = 0;  // 0 MAIL, 1 COLLECT, 2 PUBLISH, 3 INPUT, 4 SYSTEM; -1 no kind given
  QString ProfilNumName;
  QString Description;
  QString BaseRootName;
  QString BaseRootPath;
  bool UsePreProcess = false;
  QString PreProcess;
  qint32 Priority = 0;  // part of the queued package names
};

// The logged-in user (basket mode).
struct TUserData {
  QString FirstName;
  QString LastName;
  QString Login;
  QString Email;
};

// Kept in its own namespace: the document archive has a part class of the same name.
namespace Headers {
// One index variable, of the basket's declarations or of one output job.
struct TDocVariable {
  QString Name;
  QString Label;
  QString Value;
  QString Type;
  QString DefaultValue;
  bool Need = false;
  bool IsSystem = false;
  bool FromBarcode = false;  // taken from a page's barcode text
};
}  // namespace Headers

extern TUserData UserData;
extern TBasketData BasketData;
extern QList<Headers::TDocVariable> BasketVariables;
extern QStringList VirtualScanners;

// Changed while the program runs; workers may look at them.
extern std::atomic<bool> ScanInProgress;
extern std::atomic<bool> ImportInProgress;

// Progress callback of the wait form while it is shown (current, total, text), called on
// the GUI thread; empty when no wait form is shown. A text that reads as a number N shows
// language text N.
extern std::function<void(qint32 current, qint32 total, const QString& text)> TransferInfoCallback;

// Folder layout under DataFolder ("/" separators; folders end with "/" except the
// error folders, whose users add the separator themselves).
namespace FolderLayout {
// Page files: "Temp/ie/", or when taken the first free "Temp/ie" + "_%.4d" from 2.
inline constexpr QLatin1String ScanFolderBase("Temp/ie");
inline constexpr QLatin1String ScanFolderNumber("_%.4d");
inline constexpr QLatin1String Packages("Temp/");
inline constexpr QLatin1String GedQueue("ZdocToSend/Ged/");
inline constexpr QLatin1String CollectQueue("ZdocToSend/Collect/");
inline constexpr QLatin1String GedError("ZdocToSend/SendingError/Ged");
inline constexpr QLatin1String CollectError("ZdocToSend/SendingError/Collect");
// The sender thread's own log files.
inline constexpr QLatin1String SenderLog("Quillpage.log");
inline constexpr QLatin1String SenderErr("Quillpage.err");
// Beside the executable: its presence with no argument means basket mode.
inline constexpr QLatin1String LocalConfig("LocalConfig");
}  // namespace FolderLayout

// The program's arguments as given at start, without the program name. Set once by the
// program block; readable from any thread.
void SetProgramArguments(const QStringList& arguments);
void SetProgramArguments(int argc, char** argv);  // skips argv[0]
QStringList ProgramArguments();

// Sets StartMode from the number of arguments (a switch such as -FileToOpen=... counts):
// 1 or 2 host call, 3 or more basket; none: basket when the folder "LocalConfig" exists
// in the program folder and no basket application runs, else stand-alone.
// BasketAppRunning must be known first.
void DetectStartMode();

// ---- Registry strings, file and folder names -------------------------------------------

// The program's key under the current user.
inline constexpr QLatin1String RegistryKey("Software\\Quillpage\\5.5");

// Opens the key under the current user (created when missing) and writes the text as a
// string value. A failure of the store is raised as an Exception with its text.
void WriteRegistryString(const QString& key, const QString& name, const QString& value);
// Opens the key (created when missing); a missing value is written empty first; returns
// the value's text. Failures as WriteRegistryString.
QString ReadRegistryString(const QString& key, const QString& name);

// False when the name holds one of \ / : * ? " < > |.
bool IsValidFileName(const QString& name);
// The name itself when nothing of that name exists; else the first of name + "(1)" ...
// name + "(99999)" that does not exist. Raises when all are taken.
QString GetUniqueFolderName(const QString& folderName);
