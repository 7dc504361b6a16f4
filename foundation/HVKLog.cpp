/*
 * Appends dated lines to log and error files and rows to CSV traces, and holds the one log object
 * the process shares. The free functions fetch that object through ProgramLog and write nothing
 * until InitializeLogs has set it. Plain messages go through writeLine, which swallows failures,
 * while traces go through writeTrace, which turns a failed CSV row into a line of the error log.
 * File names are built anew at each write from the folder, the current date and the program name,
 * so no open file is kept between calls.
 */
#include "foundation/HVKLog.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKConversion.h"
#include "foundation/HVKFiles.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace {
// Guards the pointer below, not the files: it is held just long enough to copy or replace
// programLog, so a slow disk write does not make other threads wait here.
std::mutex programLogLock;
std::shared_ptr<THVKLog> programLog;

// Strips trailing slashes but spares the root: "/var/log//" becomes "/var/log", while "/" stays as
// it is because of the size test.
QString folderWithoutSlash(QString folder) {
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

QString colorsText(int colors) {
  switch (colors) {
    case 0:
      return QStringLiteral("Black&White");
    case 1:
      return QStringLiteral("Gray");
    case 2:
      return QStringLiteral("Color");
    default:
      return QString();
  }
}

// Writes a trace; a failure goes to the error log under the writer's name.
void writeTrace(const char* writer, int kind, const QStringList& fields) {
  // The local copy shares ownership, so the log outlives this call even if InitializeLogs replaces
  // it in the meantime.
  const std::shared_ptr<THVKLog> log = ProgramLog();
  if (!log) return;
  try {
    log->WriteCsv(fields, GetCsvTraceHeader(kind), GetCsvTraceSuffix(kind));
  } catch (...) {
    // WriteError drops its own write failures, so a second failure on the same disk ends here
    // instead of reaching the code being traced.
    log->WriteError(QLatin1String(writer) + QStringLiteral(" : ") + CurrentExceptionMessage());
  }
}
}  // namespace

// --- THVKLog ------------------------------------------------------------------------------

THVKLog::THVKLog()
    : Directory(folderWithoutSlash(Paths::ProgramFolder())),
      ProgramName(HVKExtractFileName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), false)) {}

void THVKLog::SetDirectory(const QString& folder) {
  // Checked before the assignment, so a refused folder leaves Directory as it was.
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    throw Exception(QStringLiteral("Directory \"%1\" does not exists").arg(folder));
  Directory = folderWithoutSlash(folder);
}

QString THVKLog::fileNameAt(const QDateTime& moment, const QString& suffix,
                            const QString& extension) const {
  // The root "/" is the folder that keeps its slash; adding another would give "//".
  const QString folder = Directory.endsWith(QLatin1Char('/')) ? Directory : Directory + QLatin1Char('/');
  return folder + HVKDateTimeToStr(0, moment) + QLatin1Char('_') + ProgramName + suffix + extension;
}

QString THVKLog::GetFileName(const QString& suffix, const QString& extension) const {
  return fileNameAt(Clock::Now(), suffix, extension);
}

void THVKLog::writeLine(const QString& extension, const QString& message, const QString& tag) {
  try {
    // One moment for both the file's date and the line's time.
    const QDateTime moment = Clock::Now();
    HVKWriteLine(fileNameAt(moment, QString(), extension), LogLineText(moment, message, tag), false);
  } catch (...) {
    // A log line that cannot be written is dropped.
  }
}

void THVKLog::WriteLog(const QString& message) { writeLine(QStringLiteral(".log"), message, QString()); }

void THVKLog::WriteError(const QString& message, const QString& tag) {
  writeLine(QStringLiteral(".err"), message, tag);
}

void THVKLog::WriteCsv(const QStringList& line, const QStringList& header, const QString& suffix) {
  // Nothing is caught here, unlike in writeLine; that is how writeTrace learns of a failed row.
  AppendLineWithHeader(GetFileName(suffix, QStringLiteral(".csv")), CsvLineText(header, QLatin1Char(';')),
                       CsvLineText(line, QLatin1Char(';')));
}

QString THVKLog::GetPurgeMask(int kinds) {
  QStringList masks;
  if (kinds & lkLog) masks << QStringLiteral("*.log");
  if (kinds & lkErr) masks << QStringLiteral("*.err");
  if (kinds & lkDbg) masks << QStringLiteral("*.dbg");
  if (kinds & lkCsv) masks << QStringLiteral("*.csv");
  // Flags combine: lkLog | lkCsv is 5 and gives "*.log,*.csv". With no known flag the mask widens
  // to "*.*" instead of selecting nothing.
  return masks.isEmpty() ? QStringLiteral("*.*") : masks.join(QLatin1Char(','));
}

void THVKLog::Purge(int kinds, int days) { HVKPurgeDir(Directory, GetPurgeMask(kinds), days, true); }

// --- Facade -------------------------------------------------------------------------------

std::shared_ptr<THVKLog> ProgramLog() {
  std::lock_guard guard(programLogLock);
  return programLog;
}

void InitializeLogs(const QString& folder) {
  // The result of mkpath is not needed: the folder test below catches a failed creation, and also
  // a plain file already standing under that name.
  if (!folder.isEmpty()) QDir().mkpath(folder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    throw Exception(QStringLiteral("InitializeLogs : Unable to create directory \"%1\"").arg(folder));
  // The new log is complete before other threads can see it; writers holding the old one
  // finish their line with it.
  auto log = std::make_shared<THVKLog>();
  log->SetDirectory(folder);
  {
    std::lock_guard guard(programLogLock);
    programLog = log;
  }
  // Runs after the lock is released, so other threads can log while old files are deleted. Kind 0
  // gives the mask "*.*", which reaches beyond the log extensions, so this folder should not hold
  // other files that must last.
  log->Purge(0, 60);
}

void WriteLog(const QString& message) {
  if (const std::shared_ptr<THVKLog> log = ProgramLog()) log->WriteLog(message);
}

void WriteError(const QString& message) {
  if (const std::shared_ptr<THVKLog> log = ProgramLog()) log->WriteError(message);
}

void WriteCsvClientBuildingTrace(const TClientBuildingTrace& trace) {
  // Ten values matched to the tkBuilding header by position alone: a field added or moved here
  // needs the same change in GetCsvTraceHeader.
  writeTrace("WriteCsvClientBuildingTrace", tkBuilding,
             {trace.DocId, trace.User, trace.BasketName,
              trace.NbPages == -1 ? QString() : QString::number(trace.NbPages),
              QString::number(trace.BuildingDelay), colorsText(trace.Colors),
              HVKDateTimeToStr(0, trace.AcquiringDate), HVKDateTimeToStr(2, trace.AcquiringTime),
              QString::number(trace.DocumentSize), trace.DocumentName});
}

void WriteCsvClientSendingTrace(const TClientSendingTrace& trace) {
  // Eight values, in the order of the tkSending header.
  writeTrace("WriteCsvClientSendingTrace", tkSending,
             {trace.DocId, HVKDateTimeToStr(0, trace.SendingDate), HVKDateTimeToStr(2, trace.SendingTime),
              GetSendingStatText(trace.SendingStat), QString::number(trace.SendingDelay),
              trace.ServerHost + QLatin1Char(':') + QString::number(trace.ServerPort), trace.ClientIP,
              trace.ClientComputerName});
}

QString GetSendingStatText(int status) {
  switch (status) {
    case 0:
      return QStringLiteral("OK");
    case 1:
      return QStringLiteral("Processing");
    case 2:
      return QStringLiteral("ERROR");
    case 3:
      return QStringLiteral("Warning");
    default:
      // An unknown status leaves its CSV field empty and the rest of the row is still written.
      return QString();
  }
}

QStringList GetCsvTraceHeader(int kind) {
  switch (kind) {
    case tkBuilding:
      return {QStringLiteral("DOCID"),         QStringLiteral("User"),
              QStringLiteral("BasketName"),    QStringLiteral("NB Pages"),
              QStringLiteral("Building Zdoc Delay"), QStringLiteral("Colors"),
              QStringLiteral("Acquiring Date"), QStringLiteral("Acquiring Time"),
              QStringLiteral("Document Size"), QStringLiteral("Document Name")};
    case tkSending:
      return {QStringLiteral("DOCID"),        QStringLiteral("Sending date"),
              QStringLiteral("Sending time"), QStringLiteral("Sending stat"),
              QStringLiteral("Sending delay"), QStringLiteral("Destination server host:port"),
              QStringLiteral("Client IP"),    QStringLiteral("Client Computer Name")};
    default:
      return {};
  }
}

// Keeps the two traces in separate files, which they need because their columns differ.
QString GetCsvTraceSuffix(int kind) {
  switch (kind) {
    case tkBuilding:
      return QStringLiteral("_Build");
    case tkSending:
      return QStringLiteral("_Send");
    default:
      return QString();
  }
}
