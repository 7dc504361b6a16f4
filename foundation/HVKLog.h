#pragma once
// The program's log files: dated ".log" (ordinary lines) and ".err" (failures) files and
// the "_Build" / "_Send" CSV traces, all in one log folder, and the process-wide facade
// every thread writes through.
//
// File names: <folder>/<yyyy-mm-dd>_<program><suffix><extension>, the date taken at each
// write, so a new file begins at local midnight. Every write opens, appends one whole line
// and closes; no line is lost when threads write at the same moment.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

// Kinds of file the purge may be limited to (none given: every name with a dot).
enum : int {
  lkLog = 1,
  lkErr = 2,
  lkCsv = 4,
  lkDbg = 8,
};

// Trace kinds.
enum : int {
  tkBuilding = 0,
  tkSending = 1,
};

// One produced document.
struct TClientBuildingTrace {
  QString DocId;
  QString User;
  QString BasketName;
  qint32 NbPages = 0;        // -1 writes an empty field
  qint32 BuildingDelay = 0;  // milliseconds
  quint8 Colors = 0;         // 0 "Black&White", 1 "Gray", 2 "Color", others empty
  QDateTime AcquiringDate;   // written "yyyy-mm-dd"
  QDateTime AcquiringTime;   // written "hh:nn:ss"
  qint64 DocumentSize = 0;   // bytes
  QString DocumentName;
};

// One send attempt of an archive.
struct TClientSendingTrace {
  QString DocId;
  QDateTime SendingDate;    // written "yyyy-mm-dd"
  QDateTime SendingTime;    // written "hh:nn:ss"
  quint8 SendingStat = 0;   // 0 "OK", 1 "Processing", 2 "ERROR", 3 "Warning", others empty
  qint32 SendingDelay = 0;  // milliseconds
  QString ServerKind;       // not written
  QString ServerHost;       // written with the port as "host:port"
  qint32 ServerPort = 0;
  QString ClientIP;
  QString ClientComputerName;
};

class THVKLog {
public:
  // Folder and name of the running executable.
  THVKLog();

  // Folder of the log files, without a trailing "/".
  QString Directory;
  // File name of the running executable without folder and extension.
  QString ProgramName;

  // Raises when the folder does not exist.
  void SetDirectory(const QString& folder);
  QString GetFileName(const QString& suffix, const QString& extension) const;
  // Failures to write a log line are ignored.
  void WriteLog(const QString& message);
  void WriteError(const QString& message, const QString& tag = QString());
  // Writes the header first when the day's file for the suffix is new; raises on failure.
  void WriteCsv(const QStringList& line, const QStringList& header, const QString& suffix);
  // Deletes files of the kinds (lk... flags) older than days, in the folder and below.
  void Purge(int kinds, int days);
  static QString GetPurgeMask(int kinds);

private:
  QString fileNameAt(const QDateTime& moment, const QString& suffix, const QString& extension) const;
  void writeLine(const QString& extension, const QString& message, const QString& tag);
};

// The process's log; empty until InitializeLogs has succeeded.
std::shared_ptr<THVKLog> ProgramLog();

// Creates the folder (with its parents), puts a new log on it in place of the previous one
// and purges files older than 60 days. Raises when the folder cannot be created (the
// previous log then stays) or when the purge fails (the new log is then in place).
void InitializeLogs(const QString& folder);
// Before InitializeLogs these write nothing.
void WriteLog(const QString& message);
void WriteError(const QString& message);
// A trace that cannot be written is reported in the error log instead.
void WriteCsvClientBuildingTrace(const TClientBuildingTrace& trace);
void WriteCsvClientSendingTrace(const TClientSendingTrace& trace);

QString GetSendingStatText(int status);
QStringList GetCsvTraceHeader(int kind);
QString GetCsvTraceSuffix(int kind);
