#pragma once
// The worker thread that turns one validation into files: it processes every job in order,
// delivers all produced files the way the last job says (mail, shared folder or basket
// queue, private folder, removable drive), deletes the scan engine's temporary folder and
// reports through OnProcessingNotification.
//
// Lifecycle: create, add jobs and set the fields on the GUI thread, then StartProcessing
// hands the generator to its own thread, which runs Execute once and frees the generator
// with its jobs (a cancelled one too). Nothing may touch it afterwards except through the
// callback while it runs.
#include "output/Processing.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TBasketGEDCommunication;
class TBasketWFCommunication;
class TScanDocGenerator;

// Called on the generator thread while the generator and its jobs exist. Sender is the
// generator or null; Success is 1 or 0.
using TProcessingNotificationEvent =
    std::function<void(TScanDocGenerator* Sender, qint32 Success, const QString& Msg, qint32 ErrorCode)>;

class TScanDocGenerator {
public:
  TScanDocGenerator();
  ~TScanDocGenerator();
  TScanDocGenerator(const TScanDocGenerator&) = delete;
  TScanDocGenerator& operator=(const TScanDocGenerator&) = delete;

  // The jobs in processing order; owned.
  std::vector<std::unique_ptr<TScanDocument>> Jobs;
  QString SmtpHost;
  qint32 SmtpPort = 0;
  QString SmtpUser;
  QString SmtpPassword;
  bool SmtpUseTls = false;
  QString MailFrom;
  // Certificates to trust for the SMTP server besides the system's (empty: none).
  QString SmtpCaFile;
  TProcessingNotificationEvent OnProcessingNotification;
  // The scan engine's temporary folder, deleted after a delivery that moved everything.
  QString TempFolder;
  // When set before the start, the thread does nothing.
  bool Cancelled = false;
  // The server clients for queue names and the private folder (not owned; they must
  // outlive the generator): the main window's, or a test's.
  TBasketGEDCommunication* GedClient = nullptr;
  TBasketWFCommunication* CollectClient = nullptr;

  // Appends a job; the generator owns it. Before the start only.
  void AddDocument(std::unique_ptr<TScanDocument> job);
  // Starts the thread; the generator belongs to it from now on.
  static void StartProcessing(std::unique_ptr<TScanDocGenerator> generator);

  // The thread's body and the deliveries (public for tests that run them on their thread).
  void Execute();
  void MoveToMail();
  void MoveToSharedFolder();
  void MoveToPrivateFolder();
  void MoveToMStorage();

private:
  void notify(TScanDocGenerator* sender, qint32 success, const QString& msg, qint32 errorCode);
  QString queueName(const TScanDocument& job, bool collect) const;
  // Set by the shared-folder delivery when a file could not be moved: the temporary
  // folder, which may still hold it, then stays.
  bool moveFailed_ = false;
};

// Generators created and not yet freed in this process.
int ScanDocGeneratorsAlive();
// Waits up to ms (< 0: without limit) until no generator is left; true when none is.
bool WaitForScanDocGenerators(int ms);
