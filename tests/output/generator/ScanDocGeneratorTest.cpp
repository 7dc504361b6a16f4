// The generator with jobs produced by the real output job: folder, queue, mail, private
// folder and second-file-system deliveries, the callbacks in order, and no file lost when a
// move fails.
#include "output/ScanDocGenerator.h"

#include "foundation/HVKFiles.h"
#include "foundation/Headers.h"
#include "messaging/BasketCommunication.h"
#include "messaging/RLWWebService.h"
#include "output/ZdocQueue.h"
#include "output/ZdocSenderThread.h"
#include "output/zdoc/ZDocConst.h"
#include "tests/output/SmtpPeer.h"
#include "tests/output/job/JobTestSupport.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <sys/stat.h>

using JobTest::Kind;

namespace {
// One notification as the generator sent it. A null sender marks a file that could not be moved,
// with the errno in code; otherwise the sender is the generator itself, and code is -1 on success.
struct Call {
  TScanDocGenerator* sender;
  qint32 success;
  QString msg;
  qint32 code;
};
}  // namespace

// Runs real output jobs through a generator against a local test server. The fixture owns the
// three server channels and lends them to the generators, whose notifications all end up in
// calls_.
class Generator : public JobTest::JobFixture {
protected:
  void SetUp() override {
    JobFixture::SetUp();
    MiddlewareTestEnv::Setup setup;
    setup.tls = false;
    env_ = std::make_unique<MiddlewareTestEnv>(setup);
    WSInitialization();
    // This channel logs in first because the document and collect channels below borrow its
    // session.
    config_ = std::make_unique<TBasketConfigCommunication>();
    config_->Initialize(env_->Host(), quint16(env_->Port()), QString(), QString(), "quay");
    ged_ = std::make_unique<TBasketGEDCommunication>();
    ged_->Initialize(env_->Host(), quint16(env_->Port()), DataFolder, QString(), "quay");
    collect_ = std::make_unique<TBasketWFCommunication>();
    collect_->Initialize(env_->Host(), quint16(env_->Port()), DataFolder, QString(), "quay");
    temp_ = root + "scan/";
    // This number leads each queue name, which is why the queue test expects names that start with
    // "5+".
    BasketData.Priority = 5;
  }
  void TearDown() override {
    // The fault hook is set through a free function and would outlive this test, so it is cleared
    // here as well. The borrowing channels then go before the configuration channel, and the
    // server goes only after the library has been finalised.
    SetCopyFaultForTests(nullptr);
    ged_.reset();
    collect_.reset();
    config_.reset();
    if (WSIsAvailable()) WSFinalization();
    env_.reset();
    JobFixture::TearDown();
  }

  // Builds a job with one page and a work folder of its own below temp_. The folder number follows
  // the order of the calls to Job, not the order in the lot: a job made first but added second
  // still works in Document0. The caller owns the job until it is handed to AddDocument.
  std::unique_ptr<TScanDocument> Job(const QString& name, qint32 destination, const QString& target) {
    auto job = std::make_unique<TScanDocument>();
    const int n = jobs_++;
    job->WorkFolder = temp_ + QStringLiteral("Document%1/").arg(n);
    job->ThumbsFolder = job->WorkFolder + "Thumbs/";
    job->DocumentName = name;
    job->Destination = destination;
    job->TargetFolder = target;
    job->Origin = ProductName;
    job->UserLogin = "jdoe";
    job->BasketName = "Invoices";
    job->JpegQuality = 75;
    AddPage(*job, Kind::G4);
    return job;
  }

  // The callback captures the fixture and appends to calls_, so generators made in one test share
  // that list; clear it before a later run whose notifications are to be counted.
  std::unique_ptr<TScanDocGenerator> Make() {
    auto generator = std::make_unique<TScanDocGenerator>();
    generator->TempFolder = temp_;
    generator->GedClient = ged_.get();
    generator->CollectClient = collect_.get();
    generator->OnProcessingNotification = [this](TScanDocGenerator* sender, qint32 success, const QString& msg,
                                                 qint32 code) { calls_.push_back({sender, success, msg, code}); };
    return generator;
  }

  // Hidden files are listed too, so a partial file left under a dotted name would show up. A
  // folder that does not exist gives an empty list, just like an empty one.
  static QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  std::unique_ptr<MiddlewareTestEnv> env_;
  std::unique_ptr<TBasketConfigCommunication> config_;
  std::unique_ptr<TBasketGEDCommunication> ged_;
  std::unique_ptr<TBasketWFCommunication> collect_;
  QString temp_;
  int jobs_ = 0;
  std::vector<Call> calls_;
};

// Two jobs of the same name in one lot: the first keeps its name, the second gets " (2)" and its
// GeneratedFile follows. A run without trouble sends one notification for the whole lot, not one
// per job.
TEST_F(Generator, SharedFolderMakesNamesUniqueAndDeletesTheTemporaryFolder) {
  const QString out = root + "out/";
  QDir().mkpath(out);
  auto generator = Make();
  TScanDocGenerator* self = generator.get();
  generator->AddDocument(Job("Invoice", dsSharedFolder, out));
  generator->AddDocument(Job("Invoice", dsSharedFolder, out));
  generator->Execute();
  // The list is sorted by name and a space sorts before a dot, so the numbered file comes first.
  EXPECT_EQ(Names(out), QStringList({"Invoice (2).pdf", "Invoice.pdf"}));
  EXPECT_EQ(generator->Jobs[1]->GeneratedFile, out + "Invoice (2).pdf");
  EXPECT_TRUE(JobTest::QpdfChecks(out + "Invoice (2).pdf"));
  EXPECT_FALSE(QFileInfo::exists(temp_));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].sender, self);
  EXPECT_EQ(calls_[0].success, 1);
  EXPECT_EQ(calls_[0].msg, "");
  EXPECT_EQ(calls_[0].code, -1);
}

TEST_F(Generator, QueueNamesOnlyForABasketDelivery) {
  const QString queue = DataFolder + "ZdocToSend/ged/";  // lower case counts too
  QDir().mkpath(queue);
  auto generator = Make();
  generator->AddDocument(Job("Invoice", dsBasket, queue));
  generator->AddDocument(Job("Invoice", dsBasket, queue));
  generator->Execute();
  // The fields between the plus signs are the priority, fifteen digits, the server's host and
  // port, and a GUID in braces: 32 upper-case hex digits and 4 hyphens make the 36 characters. The
  // literal dots and plus signs are escaped so that they match only themselves.
  const QRegularExpression pattern(QStringLiteral("^\\d+\\+\\d{15}\\+127\\.0\\.0\\.2\\+%1\\+\\{[0-9A-F-]{36}\\}\\.zdoctosend$")
                                       .arg(env_->Port()));
  const QStringList names = Names(queue);
  ASSERT_EQ(names.size(), 2) << names.join(" ").toStdString();
  for (const QString& name : names) EXPECT_TRUE(pattern.match(name).hasMatch()) << name.toStdString();
  EXPECT_TRUE(names[0].startsWith("5+")) << names[0].toStdString();
  TZdocQueueName parsed;
  // The id in the file name has to be the one recorded for the job's package, not a second GUID
  // made just for the name.
  ASSERT_TRUE(ParseZdocQueueName(generator->Jobs[1]->GeneratedFile, parsed));
  EXPECT_EQ(parsed.DocId, generator->Jobs[1]->PackageDocId);

  // A stand-alone delivery into a folder that happens to be called "Ged" keeps plain names;
  // so does a job without a package in a basket lot.
  calls_.clear();
  auto plain = Make();
  plain->AddDocument(Job("Letter", dsSharedFolder, queue));
  plain->Execute();
  EXPECT_TRUE(QFileInfo::exists(queue + "Letter.pdf"));
  auto mixed = Make();
  mixed->AddDocument(Job("Note", dsSharedFolder, queue));
  mixed->AddDocument(Job("Invoice", dsBasket, queue));
  mixed->Execute();
  EXPECT_TRUE(QFileInfo::exists(queue + "Note.pdf"));
  // Two packages from the first run, Letter.pdf, Note.pdf and the package of the mixed lot make
  // five; nothing was overwritten.
  EXPECT_EQ(Names(queue).size(), 5);
}

TEST_F(Generator, AFailedMoveIsReportedAndLosesNothing) {
  // A plain file stands where a parent folder is needed, so the move fails with ENOTDIR whatever
  // rights the test runs with.
  const QString blocker = root + "blocker";
  TestSupport::WriteAll(blocker, "a file, not a folder");
  auto generator = Make();
  TScanDocGenerator* self = generator.get();
  generator->AddDocument(Job("Invoice", dsSharedFolder, blocker + "/out/"));
  generator->Execute();
  // The failed move is told first, with a null sender and the errno, and then the run still closes
  // with success 1. A receiver that looks only at the last notification would miss the lost
  // delivery.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].sender, nullptr);
  EXPECT_EQ(calls_[0].success, 0);
  EXPECT_EQ(calls_[0].msg, "");
  EXPECT_EQ(calls_[0].code, ENOTDIR);
  EXPECT_EQ(calls_[1].sender, self);
  EXPECT_EQ(calls_[1].success, 1);
  EXPECT_EQ(calls_[1].code, -1);
  // The name it should have had; the file itself is still in the work folder.
  EXPECT_EQ(generator->Jobs[0]->GeneratedFile, blocker + "/out/Invoice.pdf");
  EXPECT_TRUE(QFileInfo::exists(temp_ + "Document0/Invoice.pdf"));
  bool logged = false;
  for (const QString& line : LogLines(".err"))
    if (line.contains("Cannot copy file : " + temp_ + "Document0/Invoice.pdf to destination ")) logged = true;
  EXPECT_TRUE(logged);
}

// Follows a package through a failed delivery: from the packages folder to the error folder, back
// into the queue at the next start, and from there to the server.
TEST_F(Generator, AFailedQueueMoveParksThePackageInTheErrorFolderForTheNextStart) {
  const QString blocker = root + "blocker";
  TestSupport::WriteAll(blocker, "a file, not a folder");
  auto generator = Make();
  generator->AddDocument(Job("Invoice", dsBasket, blocker + "/Ged/"));
  generator->Execute();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].code, ENOTDIR);
  const QString errorFolder = GedErrorFolder(DataFolder);
  const QStringList parked = Names(errorFolder);
  ASSERT_EQ(parked.size(), 1);
  // The package is parked under its full queue name, so it can go back into the queue as it is,
  // which the comparison after the requeue confirms.
  EXPECT_EQ(parked[0], QFileInfo(generator->Jobs[0]->GeneratedFile).fileName());
  EXPECT_TRUE(Names(DataFolder + FolderLayout::Packages).isEmpty());

  // The next start queues it again and a sender delivers it.
  RequeuePendingZdocs(DataFolder);
  ASSERT_EQ(Names(GedQueueFolder(DataFolder)), parked);
  auto sender = std::make_unique<TZdocSenderThread>();
  sender->SetTempFolder(DataFolder);
  // Hosts, ports and folders are all filled in before initilizeComm and the first cycle. The host
  // and port equal those in the queue name, so the sender accepts the package as meant for its
  // server.
  sender->GedHost = sender->CollectHost = env_->Host();
  sender->GedPort = sender->CollectPort = env_->Port();
  sender->GedFolder = GedQueueFolder(DataFolder);
  sender->CollectFolder = CollectQueueFolder(DataFolder);
  sender->GedErrorFolder = GedErrorFolder(DataFolder);
  sender->CollectErrorFolder = CollectErrorFolder(DataFolder);
  sender->initilizeComm();
  // The cycle is called directly instead of starting the thread, so the queue and the server's
  // calls can be checked as soon as it returns.
  sender->DoSendCycle();
  EXPECT_TRUE(Names(GedQueueFolder(DataFolder)).isEmpty());
  EXPECT_EQ(env_->Server().CountCalls("execute"), 1);
}

// A package whose queue name cannot be made (the server host's address cannot be read) is
// never queued under a name the sender refuses: it goes to its queue's error folder, with
// an error logged and the operator told; the other packages of the lot are queued.
TEST_F(Generator, APackageWithoutAQueueNameGoesToTheErrorFolder) {
  // The .invalid ending is reserved and does not resolve. Initialize may throw over it or not; the
  // test only needs the collect channel to carry this host, so both outcomes are accepted.
  try {
    collect_->Initialize("no-such-host.invalid", quint16(env_->Port()), DataFolder, QString(), "quay");
  } catch (...) {
  }
  const QString gedQueue = GedQueueFolder(DataFolder), collectQueue = CollectQueueFolder(DataFolder);
  QDir().mkpath(gedQueue);
  QDir().mkpath(collectQueue);
  auto generator = Make();
  TScanDocGenerator* self = generator.get();
  // The package that cannot be named comes first in the lot, so the queued letter behind it proves
  // that the run goes on after the problem.
  generator->AddDocument(Job("Invoice", dsBasket, collectQueue));
  generator->AddDocument(Job("Letter", dsBasket, gedQueue));
  generator->Execute();
  EXPECT_TRUE(Names(collectQueue).isEmpty()) << Names(collectQueue).join(" ").toStdString();
  const QStringList parked = Names(CollectErrorFolder(DataFolder));
  ASSERT_EQ(parked.size(), 1);
  // Without a queue name the package keeps its .zdoc ending. A queued file ends in .zdoctosend and
  // would fail this check.
  EXPECT_TRUE(parked[0].endsWith(".zdoc")) << parked[0].toStdString();
  EXPECT_TRUE(Names(DataFolder + FolderLayout::Packages).isEmpty());
  const QStringList queued = Names(gedQueue);
  ASSERT_EQ(queued.size(), 1);
  EXPECT_TRUE(ZdocQueueNameMatches(queued[0], env_->Host(), env_->Port())) << queued[0].toStdString();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].sender, nullptr);
  EXPECT_EQ(calls_[0].success, 0);
  EXPECT_EQ(calls_[1].sender, self);
  EXPECT_EQ(calls_[1].success, 1);
  bool logged = false;
  for (const QString& line : LogLines(".err"))
    if (line.contains("Cannot read the address of the server host \"no-such-host.invalid\"") &&
        line.contains(CollectErrorFolder(DataFolder)))
      logged = true;
  EXPECT_TRUE(logged);
}

// Three jobs are added and the middle one cannot be built. Delivery starts only once the whole lot
// has been built, so even the finished first document stays in its work folder, where it can still
// be found.
TEST_F(Generator, AFailingJobStopsTheRunAndKeepsTheTemporaryFolder) {
  const QString out = root + "out/";
  QDir().mkpath(out);
  auto generator = Make();
  TScanDocGenerator* self = generator.get();
  // Made before the other two, so it works in Document0 although it is second in the lot; the page
  // file is removed before the run so that building it fails.
  auto broken = Job("Broken", dsSharedFolder, out);
  QFile::remove(broken->Pages[0]->FileName);
  generator->AddDocument(Job("First", dsSharedFolder, out));
  generator->AddDocument(std::move(broken));
  generator->AddDocument(Job("Third", dsSharedFolder, out));
  generator->Execute();
  // A notification with success 1 comes before the failure, so the first one alone does not tell
  // how the run ended.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].sender, self);
  EXPECT_EQ(calls_[0].success, 1);
  EXPECT_EQ(calls_[0].code, -1);
  EXPECT_EQ(calls_[1].sender, self);
  EXPECT_EQ(calls_[1].success, 0);
  EXPECT_TRUE(calls_[1].msg.startsWith("[TScanDocGenerator.Execute] : ")) << calls_[1].msg.toStdString();
  EXPECT_EQ(calls_[1].code, 9013);
  EXPECT_TRUE(Names(out).isEmpty());  // nothing delivered
  // The third job was not started after the failure, while the first had been built and its file
  // is kept.
  EXPECT_FALSE(QFileInfo::exists(generator->Jobs[2]->WorkFolder + "Third.pdf"));
  EXPECT_TRUE(QFileInfo::exists(generator->Jobs[0]->WorkFolder + "First.pdf"));
  bool logged = false;
  for (const QString& line : LogLines(".err"))
    if (line.contains("processing error for document Broken => ")) logged = true;
  EXPECT_TRUE(logged);

  calls_.clear();
  auto cancelled = Make();
  cancelled->AddDocument(Job("Never", dsSharedFolder, out));
  // Set before Execute, this ends the run without a notification, a delivery or the removal of the
  // temporary folder.
  cancelled->Cancelled = true;
  cancelled->Execute();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(Names(out).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(temp_));
}

TEST_F(Generator, AcrossFileSystemsTheFileArrivesWholeOrNotAtAll) {
  struct stat here{}, there{};
  ::stat(QFile::encodeName(root).constData(), &here);
  // A rename cannot cross file systems, so different device numbers force the move to copy. With
  // equal numbers the test would only repeat the plain rename, so it is skipped.
  if (::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) GTEST_SKIP() << "no second file system";
  QTemporaryDir usb("/dev/shm/qp-usb-XXXXXX");
  const QString out = usb.path() + "/";
  auto generator = Make();
  generator->AddDocument(Job("Whole", dsSharedFolder, out));
  generator->Execute();
  EXPECT_EQ(Names(out), QStringList({"Whole.pdf"}));
  EXPECT_TRUE(JobTest::QpdfChecks(out + "Whole.pdf"));

  calls_.clear();
  // The hook gets the bytes written so far and returns the errno to fail with, or 0 to go on.
  // Failing only after the first bytes leaves a partial copy that the generator has to remove.
  SetCopyFaultForTests([](qint64 written) { return written > 0 ? ENOSPC : 0; });
  auto full = Make();
  full->AddDocument(Job("Full", dsSharedFolder, out));
  full->Execute();
  SetCopyFaultForTests(nullptr);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].code, ENOSPC);
  EXPECT_EQ(Names(out), QStringList({"Whole.pdf"}));  // nothing of the second
  // The source must outlive a failed copy. This is the second job made in the test, hence
  // Document1, even though the first run used another generator.
  EXPECT_TRUE(JobTest::QpdfChecks(temp_ + "Document1/Full.pdf"));
}

// The last job's destination decides for the whole lot: the first job names a shared folder but is
// mailed too, because the second one is a mail job.
TEST_F(Generator, MailDeliversEveryJobTheWayOfTheLast) {
  SmtpTest::SmtpPeer peer;
  auto generator = Make();
  generator->SmtpHost = peer.Host();
  generator->SmtpPort = peer.Port();
  generator->SmtpUser = "mailer";
  generator->SmtpPassword = "secret";
  generator->SmtpUseTls = true;
  // The peer's certificate is signed by a throw-away authority, so the client has to be given that
  // authority's file to verify it.
  generator->SmtpCaFile = SmtpTest::SmtpPeer::TrustedCa();
  generator->MailFrom = "scanner@x.test";
  auto first = Job("First", dsSharedFolder, root + "unused/");
  first->MailTo = "a@x.test";
  first->MailSubject = "first";
  auto second = Job("Second", dsMail, QString());
  second->MailTo = "b@x.test; c@x.test";
  second->MailSubject = "second";
  generator->AddDocument(std::move(first));
  generator->AddDocument(std::move(second));
  generator->Execute();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].code, -1);
  const QStringList messages = peer.Messages();
  ASSERT_EQ(messages.size(), 2);
  // Two messages but a single login show that the lot goes out over one SMTP session.
  EXPECT_EQ(peer.Count("AUTH LOGIN ok=True"), 1);
  const QString names[] = {"First.pdf", "Second.pdf"};
  for (int i = 0; i < 2; ++i) {
    const QJsonObject message = SmtpTest::SmtpPeer::Read(messages[i]);
    bool found = false;
    for (const QJsonValue& part : message["parts"].toArray())
      if (part.toObject()["type"] == "application/pdf") {
        // Without this flag a message that has no PDF part would pass unnoticed, since the two
        // checks below would not run at all.
        found = true;
        EXPECT_EQ(part.toObject()["disposition"].toString(), "inline");
        EXPECT_EQ(part.toObject()["cid"].toString(), "<" + names[i] + ">");
      }
    EXPECT_TRUE(found) << i;
  }
  // One recipient for the first message and two for the second, whose address list is split at the
  // semicolon.
  EXPECT_EQ(peer.Count("RCPT TO:"), 3);
}

// Private folder jobs have no target folder: each package goes straight to the document server in
// a call of its own, without passing through a queue.
TEST_F(Generator, PrivateFolderSendsOnePackagePerJob) {
  auto generator = Make();
  for (const char* name : {"One", "Two"}) {
    auto job = Job(name, dsPrivateFolder, QString());
    job->PrivateStoragePath = "Private/jdoe";
    generator->AddDocument(std::move(job));
  }
  generator->Execute();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].code, -1);
  const QList<QJsonObject> sent = env_->Server().Calls("execute");
  ASSERT_EQ(sent.size(), 2);
  for (const QJsonObject& call : sent) {
    EXPECT_EQ(call.value("command").toString(), "AddDocumentZdoc");
    EXPECT_EQ(call.value("request").toObject().value("Mode").toString(), "Fast");
  }
  // The packages stay in the data folder's "Temp/".
  const QString packages = DataFolder + FolderLayout::Packages;
  QStringList zdocs = QDir(packages).entryList({"*.zdoc"}, QDir::Files);
  ASSERT_EQ(zdocs.size(), 2);
  QByteArray listing;
  // Names in an encrypted ZIP can be listed without the password. They are needed here because the
  // entry is found by its ending, whatever folder it sits in. Both jobs have the same storage
  // path, so either package will do.
  ASSERT_EQ(TestSupport::Run("unzip", {"-Z1", packages + zdocs[0]}, &listing), 0);
  QString documentXml;
  for (const QByteArray& entry : listing.split('\n'))
    if (entry.trimmed().endsWith("document.xml")) documentXml = QString::fromUtf8(entry.trimmed());
  ASSERT_FALSE(documentXml.isEmpty()) << listing.toStdString();
  QByteArray xml;
  // The -p option writes the entry to standard output, so nothing is unpacked to disk, and -P
  // supplies the package password.
  ASSERT_EQ(TestSupport::Run("unzip", {"-p", "-P", ZDocPassword(false), packages + zdocs[0], documentXml}, &xml), 0);
  EXPECT_TRUE(xml.contains("<BaseRoot>Documents</BaseRoot>")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("<StoragePath>Private/jdoe</StoragePath>")) << xml.toStdString();
}
