// Queue names, the requeue at start and the pending count.
#include "output/ZdocQueue.h"

#include "foundation/HVKLog.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Checks how queue files are recognised by name, listed, counted and put back in the queue. A name
// joins priority, a 15-digit stamp, host, port and document id with plus signs and ends in an
// extension: .zdoctosend while waiting, .zdoc while being sent. queueName builds such names, touch
// creates files under them below a temporary root, and the queue functions are then judged by the
// names that remain or are returned.
const QString kDocId = "{0F8A3C1E-2B4D-4E6F-8A9B-C0D1E2F3A4B5}";

// The stamp and id are fixed, so equal arguments give equal names; the tests use this both to
// create a file and to state what they expect.
QString queueName(const QString& priority, const QString& host, const QString& port,
                  const QString& extension = ".zdoctosend") {
  return priority + "+261213082530123+" + host + "+" + port + "+" + kDocId + extension;
}

// Hidden files are included so that a leftover with a leading dot would show up.
QStringList names(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void touch(const QString& path) { TestSupport::WriteAll(path, "PK"); }
}  // namespace

TEST(ZdocQueueName, ExactMatchOfAddressAndPort) {
  const struct {
    QString file;
    QString host;
    int port;
    bool matches;
  } cases[] = {
      {queueName("5", "10.0.0.1", "80"), "10.0.0.1", 80, true},
      {queueName("5", "110.0.0.1", "80"), "10.0.0.1", 80, false},
      {queueName("5", "10.0.0.11", "80"), "10.0.0.1", 80, false},
      {queueName("5", "10.0.0.1", "8080"), "10.0.0.1", 80, false},
      {queueName("5", "10.0.0.1", "80"), "10.0.0.1", 8080, false},
      {queueName("10", "10.0.0.1", "80").toUpper(), "10.0.0.1", 80, true},  // extension without case
      {queueName("5", "10.0.0.1", "80", ".zdoc"), "10.0.0.1", 80, false},
      {queueName("5", "10.0.0.1", "80", ".zdoctosend.part"), "10.0.0.1", 80, false},
      {"5+26121308253012+10.0.0.1+80+" + kDocId + ".zdoctosend", "10.0.0.1", 80, false},  // 14 digits
      {"5+261213082530123+10.0.0.1+80+x+" + kDocId + ".zdoctosend", "10.0.0.1", 80, false},
      {"x5+261213082530123+10.0.0.1+80+" + kDocId + ".zdoctosend", "10.0.0.1", 80, false},
      {"/queue/folder/" + queueName("-1", "10.0.0.1", "80"), "10.0.0.1", 80, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZdocQueueNameMatches(c.file, c.host, c.port), c.matches) << c.file.toStdString();

  TZdocQueueName name;
  ASSERT_TRUE(ParseZdocQueueName(queueName("12", "127.0.0.2", "55212"), name));
  EXPECT_EQ(name.Priority, 12);
  EXPECT_EQ(name.Stamp, "261213082530123");
  EXPECT_EQ(name.Host, "127.0.0.2");
  EXPECT_EQ(name.Port, 55212);
  EXPECT_EQ(name.DocId, kDocId);
}

TEST(ZdocQueue, ListsOneServersFilesInTextOrderAndCountsBothQueues) {
  QTemporaryDir data;
  const QString root = data.path() + "/";
  const QString ged = GedQueueFolder(root), collect = CollectQueueFolder(root);
  EXPECT_EQ(ged, root + "ZdocToSend/Ged/");
  // Unlike the queue folders, the error folders come without a closing slash, so one must be added
  // before a file name.
  EXPECT_EQ(GedErrorFolder(root), root + "ZdocToSend/SendingError/Ged");
  touch(ged + queueName("5", "10.0.0.1", "80"));
  touch(ged + queueName("10", "10.0.0.1", "80"));
  touch(ged + queueName("5", "110.0.0.1", "80"));
  touch(ged + queueName("5", "10.0.0.1", "8080"));
  touch(ged + queueName("7", "10.0.0.1", "80", ".zdoc"));  // being sent
  touch(ged + "." + queueName("6", "10.0.0.1", "80") + ".Ab12Cd");  // still being moved in
  touch(collect + queueName("1", "10.0.0.2", "90"));
  QDir().mkpath(ged + queueName("9", "10.0.0.1", "80"));  // a folder is no package

  // Of seven entries in ged two qualify; another host, another port, .zdoc, the dotted name and
  // the folder drop out.
  const QStringList listed = ListQueuedZdocs(ged, "10.0.0.1", 80);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(QFileInfo(listed[0]).fileName(), queueName("10", "10.0.0.1", "80"));  // "10" < "5" as text
  EXPECT_EQ(QFileInfo(listed[1]).fileName(), queueName("5", "10.0.0.1", "80"));
  // Two in ged and one in collect. With port 9 in the next check the collect file, queued for 90,
  // no longer counts.
  EXPECT_EQ(GetPendingZdocCount(root, "10.0.0.1", 80, "10.0.0.2", 90), 3);
  EXPECT_EQ(GetPendingZdocCount(root, "10.0.0.1", 80, "10.0.0.2", 9), 2);
  EXPECT_EQ(GetPendingZdocCount(root + "missing/", "10.0.0.1", 80, "10.0.0.2", 90), 0);
}

TEST(ZdocQueue, RequeueRestoresInterruptedSendsAndEmptiesTheErrorFolders) {
  QTemporaryDir data, logs;
  // Logs get a separate folder, so they cannot appear in the listings under root.
  InitializeLogs(logs.path());
  const QString root = data.path() + "/";
  const QString ged = GedQueueFolder(root), collect = CollectQueueFolder(root);
  const QString gedError = GedErrorFolder(root) + "/", collectError = CollectErrorFolder(root) + "/";
  touch(ged + queueName("5", "10.0.0.1", "80", ".zdoc"));
  // The extension is recognised in any case and comes back as lower-case .zdoctosend.
  touch(collect + queueName("5", "10.0.0.2", "90", ".ZDOC"));
  touch(gedError + queueName("6", "10.0.0.1", "80"));
  touch(collectError + queueName("7", "10.0.0.2", "90"));
  touch(gedError + "notes.txt");
  // A name already queued: the error folder's copy stays for the next start.
  touch(ged + queueName("8", "10.0.0.1", "80"));
  touch(gedError + queueName("8", "10.0.0.1", "80"));

  RequeuePendingZdocs(root);

  // Priority 5 was an interrupted send, 6 came from the error folder and 8 was already queued.
  EXPECT_EQ(names(ged), QStringList({queueName("5", "10.0.0.1", "80"), queueName("6", "10.0.0.1", "80"),
                                      queueName("8", "10.0.0.1", "80")}));
  EXPECT_EQ(names(collect), QStringList({queueName("5", "10.0.0.2", "90"), queueName("7", "10.0.0.2", "90")}));
  // A file that is not a queue package, such as notes.txt, stays where it is.
  EXPECT_EQ(names(gedError), QStringList({queueName("8", "10.0.0.1", "80"), "notes.txt"}));
  EXPECT_TRUE(names(collectError).isEmpty());

  // Nothing there at all: nothing happens, nothing raises.
  QTemporaryDir empty;
  RequeuePendingZdocs(empty.path() + "/");
  // The queue folders are not created either.
  EXPECT_TRUE(QDir(empty.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
