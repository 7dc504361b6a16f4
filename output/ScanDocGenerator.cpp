/*
 * Runs a batch of TScanDocument jobs on a detached thread and delivers their files. Execute first
 * processes the whole batch, then hands it to one delivery method chosen by the last job's
 * Destination, so a job that fails leaves the batch undelivered. Failed moves to a shared folder
 * or USB storage are recorded in moveFailed_, which keeps the temporary folder, while a mail or
 * private-folder failure raises and ends the batch. A count of living generators under aliveLock
 * lets other threads wait for the running ones.
 */
#include "output/ScanDocGenerator.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKSystem.h"
#include "foundation/Headers.h"
#include "messaging/BaseThread.h"
#include "messaging/BasketCommunication.h"
#include "output/HVKMail.h"
#include "output/ZdocQueue.h"
#include "output/zdoc/ZDoc.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::mutex aliveLock;
std::condition_variable aliveChanged;
// Read and changed under aliveLock only; a fall is signalled through aliveChanged.
int alive = 0;

QString prefix(const char* operation) { return MethodPrefix("TScanDocGenerator", operation); }

// An empty folder stays empty, because a lone "/" would turn it into the root.
QString withSlash(const QString& folder) {
  return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Last component of a folder, without its trailing separator.
QString lastComponent(QString folder) {
  while (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))) folder.chop(1);
  // A separator that is not found counts as -1, so a name without one is returned whole.
  // "Queues/Ged//" gives "Ged".
  const qsizetype cut = qMax(folder.lastIndexOf(QLatin1Char('/')), folder.lastIndexOf(QLatin1Char('\\')));
  return folder.mid(cut + 1);
}
}  // namespace

// A snapshot: the number may have changed by the time the caller uses it.
int ScanDocGeneratorsAlive() {
  std::lock_guard lock(aliveLock);
  return alive;
}

// Returns true once no generator lives and false when the time runs out first. A negative ms waits
// without limit; 0 just tests the count.
bool WaitForScanDocGenerators(int ms) {
  std::unique_lock lock(aliveLock);
  if (ms < 0) {
    aliveChanged.wait(lock, [] { return alive == 0; });
    return true;
  }
  return aliveChanged.wait_for(lock, std::chrono::milliseconds(ms), [] { return alive == 0; });
}

// Counted on construction, not when the thread starts, so a wait begun right after StartProcessing
// cannot miss it.
TScanDocGenerator::TScanDocGenerator() {
  std::lock_guard lock(aliveLock);
  ++alive;
}

TScanDocGenerator::~TScanDocGenerator() {
  // The jobs are freed before the count falls, so a waiter that sees 0 knows they are gone.
  Jobs.clear();
  std::lock_guard lock(aliveLock);
  --alive;
  // Signalled with the lock still held: a waiter cannot go on, and perhaps end the program, before
  // this call is done with the condition variable.
  aliveChanged.notify_all();
}

// Takes ownership. The order matters: jobs are processed and delivered in it, and the last one
// chooses the destination for the batch.
void TScanDocGenerator::AddDocument(std::unique_ptr<TScanDocument> job) { Jobs.push_back(std::move(job)); }

// Hands the generator to its own thread, so the caller's pointer is empty afterwards. The thread
// is detached and cannot be joined; WaitForScanDocGenerators is the way to wait for it.
void TScanDocGenerator::StartProcessing(std::unique_ptr<TScanDocGenerator> generator) {
  std::thread([owned = std::move(generator)]() mutable {
    owned->Execute();
    owned.reset();
  }).detach();
}

// The callback runs on the generator's thread. Its exceptions are logged here, since one leaving
// the thread function would terminate the program. The folder moves pass a null sender, so a
// listener must allow for that.
void TScanDocGenerator::notify(TScanDocGenerator* sender, qint32 success, const QString& msg, qint32 errorCode) {
  if (!OnProcessingNotification) return;
  try {
    OnProcessingNotification(sender, success, msg, errorCode);
  } catch (...) {
    ProcessingLogError(prefix("Execute") + CurrentExceptionMessage());
  }
}

void TScanDocGenerator::Execute() {
  // Looked at once, before the first job; a batch cancelled by then sends no notification.
  if (Cancelled) return;
  TScanDocument* inHand = nullptr;
  bool failed = false;
  QString message;
  try {
    for (const auto& job : Jobs) {
      inHand = job.get();
      job->Process();
    }
    // Without a job nothing is delivered.
    if (!Jobs.empty()) {
      // One delivery method serves the whole batch, whatever the other jobs have as their own
      // Destination.
      inHand = Jobs.back().get();
      switch (Jobs.back()->Destination) {
        case dsMail: MoveToMail(); break;
        case dsSharedFolder:
        case dsBasket: MoveToSharedFolder(); break;
        case dsPrivateFolder: MoveToPrivateFolder(); break;
        case dsUsb: MoveToMStorage(); break;
        default: break;
      }
    }
    // A file that could not be moved may still lie in the temporary folder: keep it.
    if (moveFailed_)
      ProcessingLogError(QStringLiteral("Temporary folder kept, a file could not be moved : ") + TempFolder);
    else if (!TempFolder.isEmpty())
      HVKRemoveTree(TempFolder, false);
  } catch (...) {
    failed = true;
    // Taken inside the handler, while the exception is still the current one; the notifications
    // follow after it.
    message = CurrentExceptionMessage();
  }
  // Sent whether or not the batch failed. A failure adds a second call with success 0, the message
  // and code 9013.
  notify(this, 1, QString(), -1);
  if (failed) {
    ProcessingLogError(QStringLiteral("processing error for document %1 => %2")
                           .arg(inHand ? inHand->DocumentName : QString(), message));
    notify(this, 0, prefix("Execute") + message, 9013);
  }
}

// Builds the name under which a sender picks up a package, from the server's address, its port and
// PackageDocId joined by "+", with the basket's priority. Raises when the client is not set or the
// address cannot be read.
QString TScanDocGenerator::queueName(const TScanDocument& job, bool collect) const {
  const TBasketMiddleWareClient* client =
      collect ? static_cast<const TBasketMiddleWareClient*>(CollectClient) : GedClient;
  if (!client)
    throw Exception(collect ? QStringLiteral("No collect-server client for the queue name")
                            : QStringLiteral("No document-server client for the queue name"));
  const QString address = HVKGetHostIP(client->Host());
  if (address.isEmpty())
    throw Exception(QStringLiteral("Cannot read the address of the server host \"%1\"").arg(client->Host()));
  const QString text = QStringLiteral("%1+%2+%3").arg(address).arg(client->Port()).arg(job.PackageDocId);
  const QString made = MakeZdocFileName(text, BasketData.Priority);
  // Swaps the extension: "abc.xml" has a suffix of 3 characters, so 4 are cut with the dot, and
  // the extension for packages to send follows.
  const QString name = made.chopped(QFileInfo(made).suffix().size() + 1) + kZdocToSendExtension;
  // A name the sender would not take would leave the package in its queue for good.
  TZdocQueueName parsed;
  if (!ParseZdocQueueName(name, parsed))
    throw Exception(QStringLiteral("No queue name can be made for the package : ") + name);
  return name;
}

// Moves the files one by one. A failed move is logged and the loop goes on with the next job; the
// failures of the batch are reported in a single notification at the end.
void TScanDocGenerator::MoveToSharedFolder() {
  bool failed = false;
  int lastError = 0;
  try {
    // Queue names only for a basket delivery: elsewhere a folder "Ged" is just a folder.
    const bool basket = !Jobs.empty() && Jobs.back()->Destination == dsBasket;
    for (const auto& job : Jobs) {
      ProcessingLogInfo(QStringLiteral("Moving documents to shared folder : ") + job->TargetFolder);
      const QString source = job->GeneratedFile;
      const QString folder = withSlash(job->TargetFolder);
      QString destination = GetUniqueFileName(folder + QFileInfo(source).fileName());
      const QString last = lastComponent(job->TargetFolder);
      const bool collect = last.compare(QLatin1String("Collect"), Qt::CaseInsensitive) == 0;
      const bool ged = last.compare(QLatin1String("Ged"), Qt::CaseInsensitive) == 0;
      // A job produced without a package (its own destination not the basket) has no DocId
      // for a queue name, and no sender would take its file: it keeps its plain name.
      const bool queued = basket && !job->PackageDocId.isEmpty() && (collect || ged);
      bool named = false;  // the destination is a queue name
      try {
        if (queued) {
          destination = folder + queueName(*job, collect);
          // Set only once queueName has succeeded, so the handler below knows whether destination
          // holds a queue name or still the plain one.
          named = true;
        }
        MoveFile(source, destination);
        ProcessingLogInfo(QStringLiteral("file : %1 copied to destination %2").arg(source, destination));
      } catch (...) {
        // Read before anything else in the handler, because the logging calls may change errno.
        lastError = errno;
        failed = true;
        const QString reason = CurrentExceptionMessage();
        ProcessingLogError(QStringLiteral("Cannot copy file : %1 to destination %2").arg(source, destination));
        QString lies = source;
        if (queued) {
          // A package left in the data folder's "Temp/" would never be sent: its queue's
          // error folder is where the next start looks. Without a queue name it keeps its
          // own name there, for the operator's support to find.
          const QString errorFolder = collect ? CollectErrorFolder(DataFolder) : GedErrorFolder(DataFolder);
          const QString kept = errorFolder + QLatin1Char('/') + QFileInfo(named ? destination : source).fileName();
          try {
            QDir().mkpath(errorFolder);
            MoveFile(source, kept);
            lies = kept;
          } catch (...) {
            ProcessingLogError(prefix("MoveToSharedFolder") + CurrentExceptionMessage());
          }
        }
        ProcessingLogError(QStringLiteral("%1%2 ; the file lies in %3").arg(prefix("MoveToSharedFolder"), reason, lies));
      }
      job->GeneratedFile = destination;
      TransferTime().Sleep(20);
    }
  } catch (...) {
    // When a job has already failed, its error code is kept rather than replaced.
    if (!failed) lastError = errno;
    failed = true;
    ProcessingLogError(prefix("MoveToSharedFolder") + CurrentExceptionMessage());
  }
  if (failed) {
    // Tells Execute to keep the temporary folder, which may still hold a file.
    moveFailed_ = true;
    notify(nullptr, 0, QString(), lastError);
  }
}

// Differs from the shared-folder move in reporting each failed file by its own notification. A
// failure outside the inner try, such as in finding a unique name, raises and ends the batch.
void TScanDocGenerator::MoveToMStorage() {
  WithPrefix(prefix("MoveToMStorage"), [&] {
    for (const auto& job : Jobs) {
      ProcessingLogInfo(QStringLiteral("Moving documents to usb storage : ") + job->UsbFolder);
      const QString source = job->GeneratedFile;
      const QString destination = GetUniqueFileName(withSlash(job->UsbFolder) + QFileInfo(source).fileName());
      try {
        MoveFile(source, destination);
        ProcessingLogInfo(QStringLiteral("file : %1 copied to usb storage %2").arg(source, destination));
      } catch (...) {
        const QString reason = CurrentExceptionMessage();
        moveFailed_ = true;
        notify(nullptr, 0, QString(), 0);
        ProcessingLogError(QStringLiteral("Cannot copy file : %1 to usb storage %2").arg(source, destination));
        ProcessingLogError(QStringLiteral("%1%2 ; the file lies in %3").arg(prefix("MoveToMStorage"), reason, source));
      }
    }
  });
}

void TScanDocGenerator::MoveToMail() {
  WithPrefix(prefix("MoveToMail"), [&] {
    // One mail object serves the whole batch, so its connection and login are reused from message
    // to message.
    THVKSendMail mail;
    ProcessingLogInfo(QStringLiteral("preparing mail"));
    mail.PrepareMail(SmtpHost, SmtpUser, SmtpPassword, SmtpPort, 60, SmtpUseTls);
    mail.SetTrustedCertificates(SmtpCaFile);
    for (const auto& job : Jobs) {
      ProcessingLogInfo(QStringLiteral("sending %1 mail(s) to %2 cc %3 bcc %4")
                            .arg(Jobs.size())
                            .arg(job->MailTo, job->MailCC, job->MailBCC));
      // The text goes out as a plain body with the job's file attached. A failure raises: the
      // mails before it are already sent, and those of the later jobs are not.
      mail.SendMail(MailFrom, job->MailTo, job->MailCC, job->MailBCC, job->MailSubject, job->MailBody,
                    QString(), false, job->GeneratedFile, true, QString());
      ProcessingLogInfo(QStringLiteral("mail sent to ") + job->MailTo);
    }
  });
}

// Wraps each produced file in a package of its own and sends it through GedClient. The first
// failure raises, so the remaining jobs are not sent.
void TScanDocGenerator::MoveToPrivateFolder() {
  WithPrefix(prefix("MoveToPrivateFolder"), [&] {
    ProcessingLogInfo(QStringLiteral("Moving documents to private folder"));
    if (!GedClient) throw Exception(QStringLiteral("No document-server client"));
    for (const auto& job : Jobs) {
      const QString name = HVKCreateGUID() + QStringLiteral(".zdoc");
      const QString workPath = DataFolder + FolderLayout::Packages;
      {
        // The inner block ends the life of the package object before SendZdoc is given the file it
        // wrote.
        TZDOC zdoc(workPath, name, true, false);
        if (!HVKFileExists(job->GeneratedFile)) throw Exception(QStringLiteral("Generated file not found"));
        QString docId;
        zdoc.AddDocument(job->GeneratedFile, QString(), true, docId);
        zdoc.SetDocumentInfo(docId, QStringLiteral("BaseRoot"), QStringLiteral("Documents"));
        zdoc.SetDocumentInfo(docId, QStringLiteral("StoragePath"), job->PrivateStoragePath);
        zdoc.SetDocumentInfo(docId, QStringLiteral("Owner"), job->UserLogin);
        zdoc.SetDocumentInfo(docId, QStringLiteral("Origin"), job->Origin);
        zdoc.SaveZdoc();
      }
      ProcessingLogInfo(QStringLiteral("preparing zdoc ") + name);
      GedClient->SendZdoc(workPath + name, true);
      ProcessingLogInfo(QStringLiteral("Zdoc sent to GES : ") + name);
    }
  });
}
