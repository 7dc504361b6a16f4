#pragma once
// Routines that talk to the operating system: folders, GUIDs, computer, user and host names,
// addresses, a TCP connect test, command-line switches, processes, opening documents and
// addresses, the Windows version code and file checksums. Stateless; any thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// Shell special folders that the program asks for.
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;

// Codes of HVKGetWindowsVersion.
enum THVKWindowsVersion : int {
  wvUnknown = 0,
  wvWin95 = 1,
  wvWin95OSR2 = 2,
  wvWin98 = 3,
  wvWin98SE = 4,
  wvWinME = 5,
  wvWinNT = 6,
  wvWin2000 = 7,
  wvWinXP = 8,
  wvWin2003 = 9,
  wvWin2003R2 = 10,
  wvWinVista = 11,
  wvWin7 = 12,
  wvWin2008 = 13,
  wvWin2008R2 = 14,
  wvWin8 = 15,
  wvWin2012 = 16,
};

// Exit code returned when a waited-for process is still running at the time-out.
constexpr int kProcessStillActive = 259;

// Folders and names.
QString HVKGetTempPath();                 // with a trailing "/"
QString HVKGetSpecialFolder(int csidl);   // "" for an unknown number; nothing is created
QString HVKCreateGUID();                  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
QString HVKGetComputerName();             // host name up to the first ".", at most 15 chars
bool HVKGetCurrentUser(QString& user, QString& domain);

// Network.
QString HVKGetLocalIP();
QString HVKGetHostIP(const QString& host);
// family: 0 all, 1 IPv4, 2 IPv6; protocol: 0 TCP, 1 UDP, else any. Never empty: an
// unresolved name gives the single entry "0.0.0.0".
void HVKGetHostAddresses(const QString& host, int family, int protocol, QStringList& list,
                         bool legacy);
void HVKGetHostAddress(const QString& host, int family, int protocol, QString& address,
                       bool legacy);
// True when a TCP connection to the dotted IPv4 address is accepted; "0.0.0.0" and text that
// is not a dotted address give false without connecting. A time-out below 1 is a blocking
// connect.
bool HVKTestConnection(const QString& address, int port, int timeoutSeconds);

// Command line: over the program's arguments as stored at start, or over a given list.
bool HVKGetCmdLineSwitchValue(const QString& name, QString& value, const QString& switchChars,
                              const QString& separators);
bool HVKGetCmdLineSwitchValue(const QStringList& arguments, const QString& name, QString& value,
                              const QString& switchChars, const QString& separators);

// Processes and documents. No shell is involved: the command names the program and the
// parameters become its arguments (split at blanks outside double quotes).
int HVKRunProcess(const QString& command, bool wait, int timeoutSeconds,
                  const QString& parameters, bool show);
// Opens the document with its application (xdg-open). With wait: waits (time-out in seconds,
// 0 without limit) and raises "HVKShellExecute : Unable to find dedicated application for
// file <document>" when the opener fails. Without wait it returns once the opener is started;
// that failure then reaches onFailure on another thread (none: the error log).
void HVKShellExecute(const QString& document, bool wait, int timeoutSeconds,
                     std::function<void(const QString& message)> onFailure = {});
void HVKOpenURL(const QString& address);

int HVKGetWindowsVersion();

// Checksums.
uint32_t HVKCRC32(const void* bytes, int64_t count);
QString HVKGetFileChecksum(const QString& file);
