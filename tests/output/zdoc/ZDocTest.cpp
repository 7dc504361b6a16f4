/*
 * Builds, reopens and damages packages through TZDOC and has the results judged by zipinfo, unzip,
 * 7z and Python as well as by byte comparison. A TZDOC is made on a work path and an archive name,
 * collects its files in a folder named after the running thread, and writes them out in SaveZdoc,
 * which then removes that folder. Constructing another on the same name reads the archive back.
 * The fixture fixes the clock and sets the shared DataFolder for each test and undoes both
 * afterwards. Prepared packages are copied to the work path first, so the originals stay as they
 * are.
 */
#include "output/zdoc/ZDoc.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKSystem.h"
#include "foundation/Headers.h"
#include "tests/XmlPeers.h"
#include "tests/foundation/FileFixture.h"

namespace {

const QString kFixtures = QStringLiteral(QP_ZDOC_FIXTURES "/");
const QString kFixtureId = QStringLiteral("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");

// Taken from the package code itself, so the outside programs always try the password that TZDOC
// uses.
QString Password() { return ZDocPassword(false); }

QString Peer(const QString& program, const QStringList& args, int* code = nullptr) {
  QByteArray out;
  const int rc = TestSupport::Run(program, args, &out);
  if (code) *code = rc;
  return QString::fromUtf8(out);
}

// The entry names as zipinfo lists them.
std::set<QString> Entries(const QString& archive) {
  int rc = 0;
  const QString out = Peer("zipinfo", {"-1", archive}, &rc);
  EXPECT_EQ(rc, 0) << out.toStdString();
  // A set makes the comparisons independent of the order in which entries stand in the archive.
  std::set<QString> names;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) names.insert(line);
  return names;
}

// One entry's bytes, through unzip.
QByteArray Entry(const QString& archive, const QString& name, const QString& password = Password()) {
  QByteArray out;
  QStringList args{"-p"};
  // Packages written without encryption are read by passing an empty password, which leaves the
  // option out. The -p option makes unzip write the bytes of the entry alone, so they can be
  // compared directly.
  if (!password.isEmpty()) args << "-P" << password;
  TestSupport::Run("unzip", args << archive << name, &out);
  return out;
}

// Every file and folder below root, relative to it.
std::set<QString> Tree(const QString& root) {
  std::set<QString> found;
  // Hidden and system entries are included, so a stray dot file or a dangling link would also show
  // when two listings are compared.
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found.insert(it.next().mid(root.size()));
  return found;
}

// Turns a call into its error message, so a refusal can be checked with one comparison. A call
// that succeeds gives a text that matches no expected message. Other exception types pass through
// and fail the test.
template <class Body>
QString FailureOf(Body&& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QStringLiteral("(no failure)");
}

class ZDocTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // This moment shows up in the results: as the creation date "2026-03-04 05:06:07" and, with
    // its 89 milliseconds, in the queue name.
    Clock::SetFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    DataFolder = dir.path() + "/data/";
    work = dir.path() + "/work/";
    // TZDOC names its folder after the kernel's thread id, so this value holds only for packages
    // made on the thread that runs SetUp.
    threadFolder = work + QString::number(::gettid()) + "/";
  }
  void TearDown() override {
    // Clock and DataFolder belong to the whole process. Left set, they would reach into the tests
    // that run after this one.
    Clock::Reset();
    DataFolder.clear();
  }

  // A file of the caller, outside the work path.
  QString File(const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + "/in/" + name;
    TestSupport::WriteAll(path, bytes);
    return path;
  }
  // A fixture package copied to the work path.
  QString Fixture(const QString& name) {
    // QFile::copy creates no folders and does not overwrite, so the work path has to exist and the
    // fixture's name has to be free in it.
    QDir().mkpath(work);
    EXPECT_TRUE(QFile::copy(kFixtures + name, work + name)) << name.toStdString();
    return work + name;
  }

  QTemporaryDir dir;
  QString work;
  QString threadFolder;
};

TEST_F(ZDocTest, NewPackageHoldsThePartsEntriesAndPassesThePeers) {
  // Big enough to be deflated ahead on the worker threads, as a scanned document is.
  QByteArray content = "%PDF-1.4 stand-in for a scan\n";
  // The numbers vary enough to give the compressor real work, yet are the same on every run. It
  // takes about 221,000 rounds at nearly six bytes each, so i * 7919 reaches about 1.75 billion,
  // under the 32-bit limit of 2,147,483,647. A much larger size would need a wider type.
  for (int i = 0; content.size() < 1300000; ++i) content += QByteArray::number(i * 7919 % 100003) + ' ';
  const QString pdf = File("x.pdf", content);
  const QString thumb = File("t800.jpg", QByteArray(3000, 'j'));
  QString id;
  {
    TZDOC zdoc(work, "p.zdoc", true, false);
    EXPECT_EQ(zdoc.WorkFolder(), threadFolder);
    // An empty DocId asks for a new one, which comes back through id. Every later call uses that
    // id to say which document it means.
    zdoc.AddDocument(pdf, QString(), true, id);
    EXPECT_EQ(id, zdoc.CurrentDocId());
    // A GUID has 36 characters including its hyphens, and the two braces make 38.
    EXPECT_EQ(id.size(), 38);
    zdoc.AddThumb(id, thumb, 800, 1);
    zdoc.AddCopyPdf(id, pdf);
    zdoc.SaveZdoc();
    // Checked while the object still exists: SaveZdoc itself removes the folder, not the
    // destructor.
    EXPECT_FALSE(QDir(threadFolder).exists());
  }
  const QString archive = work + "p.zdoc";
  const QString xml = id + "/#" + id + "/XML/";
  // Nine entries: the list, the document file, its PDF copy, one thumbnail and five XML parts. The
  // parts are there even though index, variables and comments were never set. Size 800 and page 1
  // give "T800.001.jpg", with the page padded to three digits.
  EXPECT_EQ(Entries(archive),
            (std::set<QString>{"documents.xml", id + "/x.pdf", id + "/#" + id + "/C" + id + ".pdf",
                               id + "/#" + id + "/T800.001.jpg", xml + "document.xml", xml + "index.xml",
                               xml + "trace.xml", xml + "variable.xml", xml + "comment.xml"}));

  int rc = 0;
  const QString listing = Peer("7z", {"l", "-slt", "-p" + Password(), archive}, &rc);
  EXPECT_EQ(rc, 0) << listing.toStdString();
  // Nine again, the number of entries, so even the small XML parts are encrypted and none is
  // stored in the clear.
  EXPECT_EQ(listing.count("Encrypted = +"), 9) << listing.toStdString();
  EXPECT_EQ(listing.count("Method = ZipCrypto Deflate:Fast"), 9) << listing.toStdString();
  const QString tested = Peer("unzip", {"-t", "-P", Password(), archive}, &rc);
  EXPECT_EQ(rc, 0) << tested.toStdString();
  EXPECT_TRUE(tested.contains("No errors detected")) << tested.toStdString();
  EXPECT_NE(Peer("unzip", {"-t", "-P", "wrong", archive}, &rc), QString());
  EXPECT_NE(rc, 0);

  // Every part is well-formed and starts with the declaration.
  QTemporaryDir out;
  for (const QString& name : {QString("documents.xml"), xml + "document.xml", xml + "index.xml",
                              xml + "trace.xml", xml + "variable.xml", xml + "comment.xml"}) {
    const QByteArray bytes = Entry(archive, name);
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?><)")) << name.toStdString();
    EXPECT_EQ(XmlPeers::Lint(XmlPeers::Put(out, "part.xml", bytes)), 0) << name.toStdString();
  }
  EXPECT_EQ(Entry(archive, "documents.xml"),
            R"(<?xml version="1.0" encoding="UTF-8"?><ZDoc><DocumentList><Document><Docid>)" + id.toUtf8() +
                "</Docid></Document></DocumentList></ZDoc>");
  const QString document = XmlPeers::Put(out, "document.xml", Entry(archive, xml + "document.xml"));
  // Fixes the order of the fields as well as their values. Fields without a value are written as
  // empty elements and not left out, so a reader finds all of them in every package.
  EXPECT_EQ(XmlPeers::Python(document, "print(','.join(c.tag + '=' + (c.text or '') for c in root))"),
            "CreationDate=2026-03-04 05:06:07,Name=x,Extension=.pdf,Size=" + QString::number(content.size()) + ",Crc=" + HVKGetFileChecksum(pdf) +
                ",Docid=" + id + ",BaseRoot=,StoragePath=,Owner=,Origin=,Page=,DocType=,Version=\n");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both sides on a failure, more than a
  // megabyte each.
  EXPECT_TRUE(Entry(archive, id + "/x.pdf") == content);
  EXPECT_TRUE(Entry(archive, id + "/#" + id + "/C" + id + ".pdf") == content);
}

TEST_F(ZDocTest, SameDocIdAgainReplacesTheFileAndKeepsTheRest) {
  const QString first = File("first.pdf", "first");
  const QString second = File("second.tif", "second file");
  QString id;
  {
    TZDOC zdoc(work, "p.zdoc", true, false);
    zdoc.AddDocument(first, QString(), true, id);
    zdoc.SetDocumentInfo(id, "BaseRoot", "Archive");
    zdoc.SetVariable(id, {"sys_Barcode", "", "B-1", ""});
    zdoc.SetComment(id, {"2026-03-04 05:06:07", "jdoe", "checked"});
    zdoc.SaveZdoc();
  }
  {
    // Opened again: the document is read back and its file replaced.
    TZDOC zdoc(work, "p.zdoc", true, false);
    ASSERT_EQ(zdoc.DocIds(), QStringList{id});
    QString again;
    // The id is given in lower case and still finds the document. Its old file leaves the package,
    // while the base root, the variable and the comment set before the first save stay.
    zdoc.AddDocument(second, id.toLower(), true, again);
    EXPECT_EQ(again, id);  // the spelling of the package
    zdoc.SaveZdoc();
  }
  const QString archive = work + "p.zdoc";
  const std::set<QString> names = Entries(archive);
  EXPECT_FALSE(names.count(id + "/first.pdf"));
  EXPECT_TRUE(names.count(id + "/second.tif"));
  // The list, the new file and five XML parts make seven, so nothing of the first file is left.
  EXPECT_EQ(names.size(), 7u);
  QTemporaryDir out;
  const QString xml = id + "/#" + id + "/XML/";
  const QString document = XmlPeers::Put(out, "d.xml", Entry(archive, xml + "document.xml"));
  // Python prints the elements in the order of the file, not of the tag list, so Docid comes
  // before BaseRoot. The size 11 is the length of "second file".
  EXPECT_EQ(XmlPeers::Python(document, "print(','.join((c.text or '') for c in root if c.tag in "
                                       "('Name', 'Extension', 'Size', 'BaseRoot', 'Docid')))"),
            "second,.tif,11," + id + ",Archive\n");
  EXPECT_TRUE(Entry(archive, xml + "variable.xml").contains("<Value>B-1</Value>"));
  EXPECT_TRUE(Entry(archive, xml + "comment.xml").contains("<Value>checked</Value>"));
  // With -tqq unzip prints nothing when every entry passes, so an empty answer is the success
  // case.
  EXPECT_EQ(Peer("unzip", {"-tqq", "-P", Password(), archive}), "");
}

TEST_F(ZDocTest, RefusedArgumentsNameTheOperation) {
  const QString pdf = File("x.pdf", "x");
  const QString text = File("notes.txt", "n");
  const QString upper = File("BASKET.XML", R"(<?xml version="1.0" encoding="UTF-8"?><BasketEngine/>)");
  // On this platform a backslash is an ordinary character in a file name, so the file can be made.
  // The package refuses it because other systems read it as a folder separator.
  const QString odd = File("a\\b.pdf", "odd");
  // All cases run against this one package, which must stay usable after each refusal: the
  // accepted calls and the save at the end depend on it.
  TZDOC zdoc(work, "p.zdoc", true, false);
  QString id;
  zdoc.AddDocument(pdf, QString(), true, id);
  const QString missing = dir.path() + "/missing.pdf";
  const QString other = "{11111111-2222-3333-4444-555555555555}";
  // Each message is compared whole. It begins with the public operation, then names the inner
  // check that refused, if there was one, then gives the reason, so a check moved to another
  // method changes the text.
  const std::pair<std::function<void()>, QString> cases[] = {
      {[&] { zdoc.AddThumb(id, pdf, 800, 0); },
       "TZDOC.AddThumb : TZDOC.VerifyParamThumb : Thumb's page 0 is not between 1 and 999"},
      {[&] { zdoc.AddThumb(id, pdf, 800, 1000); },
       "TZDOC.AddThumb : TZDOC.VerifyParamThumb : Thumb's page 1000 is not between 1 and 999"},
      {[&] { zdoc.AddThumb(id, pdf, 0, 1); }, "TZDOC.AddThumb : TZDOC.VerifyParamThumb : Thumb's size is not define"},
      {[&] { zdoc.AddThumb(id, pdf, 1000, 1); },
       "TZDOC.AddThumb : TZDOC.VerifyParamThumb : Thumb's size 1000 is not between 1 and 999"},
      {[&] { zdoc.AddCopyPdf("", pdf); }, "TZDOC.AddCopyPdf : TZDOC.VerifyParamFile : ZDoc ID is not define"},
      {[&] { zdoc.AddAttachedFile(id, " "); }, "TZDOC.AddAttachedFile : TZDOC.VerifyParamFile : File is not define"},
      {[&] { zdoc.AddCopyPdf(id, missing); },
       "TZDOC.AddCopyPdf : TZDOC.VerifyParamFile : File " + missing + " does not exist"},
      {[&] { zdoc.AddCustomXml(id, text); }, "TZDOC.AddCustomXml : File notes.txt is a not a xml file"},
      {[&] { zdoc.SetDocumentInfo(other, "Owner", "x"); },
       "TZDOC.SetDocumentInfo : TZDOC.DocumentIsPresent : Unable to find DocID"},
      {[&] { zdoc.SetComment("", {}); }, "TZDOC.SetComment : TZDOC.DocumentIsPresent : ZDoc ID is not define"},
      {[&] { zdoc.SetVariable(other, {"v", "", "1", ""}); },
       "TZDOC.SetVariable(v:1) : TZDOC.DocumentIsPresent : Unable to find DocID"},
      {[&] { QString n; zdoc.AddDocument(missing, QString(), true, n); },
       "TZDOC.AddDocument : File " + missing + " does not exist"},
      {[&] { QString n; zdoc.AddDocument(pdf, "../x", true, n); },
       "TZDOC.AddDocument : \"../x\" is not a valid DocId (a GUID in braces)"},
      {[&] { zdoc.AddAttachedFile("{../../../../x}", pdf); },
       "TZDOC.AddAttachedFile : TZDOC.VerifyParamFile : \"{../../../../x}\" is not a valid DocId (a GUID in braces)"},
      {[&] { zdoc.AddAttachedFile(id, odd); }, "TZDOC.AddAttachedFile : The file name \"a\\b.pdf\" is not a plain file name"},
      {[&] { zdoc.SaveXml(""); }, "TZDOC.SaveXml : ZDoc ID is not define"},
      {[&] { TZDOC z("", "p.zdoc", true, false); }, "TZDOC.Create : Work path is not define"},
      {[&] { TZDOC z(work, " ", true, false); }, "TZDOC.Create : ZDocFileName is not define"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(FailureOf(call), message);

  // Accepted at the edges: page 999, an upper-case ".XML", a part name reloading the part.
  zdoc.AddThumb(id, pdf, 160, 999);
  zdoc.AddCustomXml(id, upper);
  // The name matches the part document.xml apart from case, so the file replaces the contents of
  // that part and is not added as an entry. BASKET.XML matches no part and is stored under its own
  // name.
  const QString part = File("DOCUMENT.xml", R"(<Document><Owner>from file</Owner></Document>)");
  zdoc.AddCustomXml(id, part);
  EXPECT_EQ(zdoc.ListOfDoc().GetItem(0)->Document->fDocProperty->GetParamValue("Owner"), "from file");
  zdoc.SaveZdoc();
  const QString folder = id + "/#" + id + "/";
  const std::set<QString> names = Entries(work + "p.zdoc");
  // The entry is named from size and page and always ends in .jpg here, although the source given
  // was x.pdf.
  EXPECT_TRUE(names.count(folder + "T160.999.jpg"));
  EXPECT_TRUE(names.count(folder + "XML/BASKET.XML"));
  EXPECT_FALSE(names.count(folder + "XML/DOCUMENT.xml"));
  EXPECT_TRUE(Entry(work + "p.zdoc", folder + "XML/document.xml").contains("<Owner>from file</Owner>"));
}

TEST_F(ZDocTest, FailedSaveLeavesThePreviousArchive) {
  const QString pdf = File("x.pdf", "x");
  {
    TZDOC zdoc(work, "p.zdoc", true, false);
    QString id;
    zdoc.AddDocument(pdf, QString(), true, id);
    zdoc.SaveZdoc();
  }
  const QByteArray before = TestSupport::ReadAll(work + "p.zdoc");
  QString failure;
  // No temporary archive can be made beside the old one.
  WithoutFileRights([&] {
    TZDOC zdoc(work, "p.zdoc", true, false);
    QString id;
    // The document has to be added before the rights are taken away, since this creates the
    // thread's folder below the work path. After that, only the making of new entries directly in
    // the work path fails, which is the step under test.
    zdoc.AddDocument(pdf, QString(), true, id);
    ::chmod(QFile::encodeName(work).constData(), 0555);
    // The message is caught here, so the next line gives the rights back in time for the package's
    // destructor, which still has to clean up inside the work path.
    failure = FailureOf([&] { zdoc.SaveZdoc(); });
    ::chmod(QFile::encodeName(work).constData(), 0755);
  });
  EXPECT_TRUE(failure.startsWith("TZDOC.SaveZdoc : TZDOC.CreateZip CloseArchive: The archiv is corrupted \"p.zdoc\", "
                                 "error code: ")) << failure.toStdString();
  EXPECT_TRUE(TestSupport::ReadAll(work + "p.zdoc") == before);
  // The old archive is the only entry left: neither a half-written archive nor the thread's folder
  // stays behind, and hidden names are counted too.
  EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"p.zdoc"});
}

TEST_F(ZDocTest, QueueNameCarriesTheTime) {
  // The time is two digits each for year, month, day, hour, minute and second, then three for
  // milliseconds: 26 03 04 05 06 07 089. The priority 5 goes in front, and the rest of the name
  // follows unchanged.
  EXPECT_EQ(MakeZdocFileName("1.2.3.4+80+{GUID}", 5), "5+260304050607089+1.2.3.4+80+{GUID}.zdoc");
}

TEST_F(ZDocTest, WrongPasswordRefusesEveryChange) {
  const QString pdf = File("x.pdf", "x");
  Fixture("wrong-password.zdoc");
  int rc = 0;
  // Asks another program first, so the test rests on a package that really has a different
  // password and not on TZDOC's own opinion.
  const QString peer = Peer("7z", {"t", "-p" + Password(), work + "wrong-password.zdoc"}, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(peer.contains("Wrong password")) << peer.toStdString();

  // The fixture is refused at the check byte: opening succeeds, changes do not.
  TZDOC zdoc(work, "wrong-password.zdoc", true, false);
  EXPECT_TRUE(zdoc.PasswordFailed());
  QString id;
  EXPECT_EQ(FailureOf([&] { zdoc.AddDocument(pdf, QString(), true, id); }),
            "TZDOC.AddDocument : Invalid password for wrong-password.zdoc");
  // Saving is refused as well as adding. Otherwise a save could replace a package whose contents
  // were never read.
  EXPECT_EQ(FailureOf([&] { zdoc.SaveZdoc(); }), "TZDOC.SaveZdoc : Invalid password for wrong-password.zdoc");
  EXPECT_EQ(TestSupport::ReadAll(work + "wrong-password.zdoc"), TestSupport::ReadAll(kFixtures + "wrong-password.zdoc"));
}

// An entry no reader here can decrypt: refused as damaged, with or without our password,
// and nothing of libzip's is left behind (the leak check of the test run sees it).
TEST_F(ZDocTest, EntryEncryptedByAnUnknownMethodIsRefused) {
  Fixture("strong-encryption.zdoc");
  // Runs with and without encryption, because the method of the stored entry decides and not the
  // setting for writing. Code 24 is libzip's own number for an unsupported encryption method.
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt);
    EXPECT_EQ(FailureOf([&] { TZDOC zdoc(work, "strong-encryption.zdoc", encrypt, false); }),
              "TZDOC.Create : The archiv is corrupted \"documents.xml\", error code: 24, error message: "
              "\"Encryption method not supported\"  ");
  }
  EXPECT_EQ(TestSupport::ReadAll(work + "strong-encryption.zdoc"), TestSupport::ReadAll(kFixtures + "strong-encryption.zdoc"));
}

TEST_F(ZDocTest, LeftoversOfAnInterruptedPackageStayOut) {
  // Thread ids are used again by the system, so a new package can meet the folder of one that
  // never finished. Both kinds of leftover are planted, a loose file and one below a document's
  // folder.
  TestSupport::WriteAll(threadFolder + "stale.txt", "left behind");
  TestSupport::WriteAll(threadFolder + "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}/old.pdf", "old");
  const QString pdf = File("x.pdf", "x");
  {
    TZDOC zdoc(work, "p.zdoc", false, false);
    QString id;
    zdoc.AddDocument(pdf, QString(), true, id);
    zdoc.SaveZdoc();
  }
  for (const QString& name : Entries(work + "p.zdoc")) {
    EXPECT_FALSE(name.contains("stale")) << name.toStdString();
    EXPECT_FALSE(name.contains("old.pdf")) << name.toStdString();
  }
  EXPECT_FALSE(QDir(threadFolder).exists());
}

TEST_F(ZDocTest, HostilePackagesTouchNothingOutsideTheWorkFolder) {
  const QString pdf = File("x.pdf", "x");
  Fixture("hostile-docid.zdoc");
  Fixture("hostile-name.zdoc");
  // This is where the name in the fixture would lead: from work/thread/document, "../../victim"
  // climbs two levels and ends at work/victim. Replacing the document's file would delete it if
  // the name were not checked first.
  TestSupport::WriteAll(work + "victim", "must stay");
  // Taken before any package is opened, so an equal listing later also shows that no thread folder
  // was left, neither by the constructor that threw nor by the object that was destroyed.
  const std::set<QString> before = Tree(dir.path());

  EXPECT_EQ(FailureOf([&] { TZDOC z(work, "hostile-docid.zdoc", false, false); }),
            "TZDOC.Create : TZDOC.LoadListOfDoc : \"../../x\" is not a valid DocId (a GUID in braces)");
  EXPECT_EQ(Tree(dir.path()), before);

  {
    // The entry that climbs out of the XML folder is not extracted; the file name of
    // document.xml is refused before anything is deleted.
    TZDOC zdoc(work, "hostile-name.zdoc", false, false);
    EXPECT_EQ(zdoc.DocIds(), QStringList{kFixtureId});
    QString id;
    EXPECT_EQ(FailureOf([&] { zdoc.AddDocument(pdf, kFixtureId, true, id); }),
              "TZDOC.AddDocument : The file name \"../../victim\" of document " + kFixtureId +
                  " is not a plain file name");
  }
  EXPECT_EQ(Tree(dir.path()), before);
  EXPECT_EQ(TestSupport::ReadAll(work + "victim"), "must stay");
}

TEST_F(ZDocTest, PackageWithBackslashNamesLoadsAndIsWrittenWithSlashes) {
  Fixture("backslash.zdoc");
  const QString pdf = File("y.pdf", "y");
  {
    TZDOC zdoc(work, "backslash.zdoc", false, false);
    ASSERT_EQ(zdoc.DocIds(), QStringList{kFixtureId});
    TDocument& document = *zdoc.ListOfDoc().GetItem(0)->Document;
    EXPECT_EQ(document.fDocProperty->GetParamValue("Name"), "scan");
    TVarProperty variable;
    EXPECT_EQ(document.fDocVar->VariableExist("sys_barcode", variable), 0);
    EXPECT_EQ(variable.Value, "B-17");
    QString other;
    // Adding a second document makes the save write the package again, which is what brings the
    // old entries under their new names.
    zdoc.AddDocument(pdf, QString(), true, other);
    zdoc.SaveZdoc();
  }
  const std::set<QString> names = Entries(work + "backslash.zdoc");
  const QString xml = kFixtureId + "/#" + kFixtureId + "/XML/";
  for (const char* part : {"document.xml", "index.xml", "trace.xml", "variable.xml", "comment.xml"})
    EXPECT_TRUE(names.count(xml + part)) << part;
  // The rewritten parts replace their "\" spellings; the document file is left as it was.
  int backslashed = 0;
  // Each name adds 1 if it holds a backslash and 0 if not, since a bool converts to an int.
  for (const QString& name : names) backslashed += name.contains('\\');
  EXPECT_EQ(backslashed, 1);
  EXPECT_TRUE(names.count(kFixtureId + "\\scan.pdf"));
  // The list is one entry. The old document has its file and five parts, and the new one the same,
  // which makes 13. A part kept under both spellings would raise the count.
  EXPECT_EQ(names.size(), 1u + 6u + 6u);
  EXPECT_TRUE(Entry(work + "backslash.zdoc", xml + "variable.xml", "").contains("<Value>B-17</Value>"));
  EXPECT_EQ(Peer("unzip", {"-tqq", work + "backslash.zdoc"}), "");
}

TEST_F(ZDocTest, NamesOutsideAsciiAreStoredAsUtf8) {
  const QString pdf = File(QString::fromUtf8("Dossier é.pdf"), "x");
  QString id;
  {
    TZDOC zdoc(work, "p.zdoc", true, false);
    zdoc.AddDocument(pdf, QString(), true, id);
    zdoc.SaveZdoc();
  }
  const QString archive = work + "p.zdoc";
  const QString name = id + QString::fromUtf8("/Dossier é.pdf");
  EXPECT_TRUE(Entries(archive).count(name));
  EXPECT_TRUE(Peer("7z", {"l", "-p" + Password(), archive}).contains(name));
  // In a ZIP entry's flags, 0x800 marks the name as UTF-8 and bit 0 marks the entry as encrypted.
  // Without the first flag Python reads the name in an old code page and the accented letter comes
  // out wrong. The plain ASCII name documents.xml goes without it. Output is set to UTF-8 so that
  // the result does not depend on the locale.
  const QString flags = Peer("python3", {"-c",
                                        "import sys, zipfile\n"
                                        "sys.stdout.reconfigure(encoding='utf-8')\n"
                                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                        "  print(i.filename, bool(i.flag_bits & 0x800), bool(i.flag_bits & 1))\n",
                                        archive});
  EXPECT_TRUE(flags.contains(name + " True True")) << flags.toStdString();
  EXPECT_TRUE(flags.contains("documents.xml False True")) << flags.toStdString();
}

}  // namespace
