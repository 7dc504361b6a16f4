// Encrypted PDF files: what we write is opened by qpdf and mutool with either password,
// what qpdf writes with RC4 is opened by us, and our routines match qpdf's values.
#include "PdfTestSupport.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfDocument.h"
#include "output/pdf/PdfSecurity.h"
#include "output/pdf/SimplePDF.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace PdfTest;

namespace {

// At revision 2 only the low printing bit shows in /P, because bits 9 to 12 are always set there.
// At revision 3 both cleared bits show.
constexpr uint32_t kNoPrinting =
    PdfEncryptionSettings::All & ~(PdfEncryptionSettings::Print | PdfEncryptionSettings::PrintHigh);

// Three Group 4 pages made by the builder (once per test program).
QString PlainThreePages() {
  // The middle page uses another image than its neighbours, so a test that reads page 2 notices
  // when pages are mixed up. The static is filled on first use and the path is then shared, so
  // callers must not write to this file.
  static QString file = [] {
    QList<TPDFImage> pages;
    for (const char* name : {"g4-white.tif", "g4-black.tif", "g4-white.tif"}) {
      TPDFImage image;
      image.WidthCode = kPageSizeFromResolution;
      image.HeightCode = kPageSizeFromResolution;
      image.FileName = Fixture(name);
      pages << image;
    }
    return Build("plain-three.pdf", pages);
  }();
  return file;
}

// The plain document loaded and saved by us, encrypted or not.
QString SaveCopy(const QString& name, const PdfEncryptionSettings* settings) {
  QString target = TempDir() + QLatin1Char('/') + name;
  PdfDocument doc;
  doc.LoadFromFile(PlainThreePages());
  if (settings) doc.SetEncryption(*settings);
  doc.SaveToFile(target);
  return target;
}

// A copy of the plain document encrypted by qpdf with RC4 (40 or 128 bits) or AES-256.
QString QpdfEncrypted(const QString& user, const QString& owner, int bits, bool objectStreams = false) {
  // The name holds every argument, so it also works as the cache key: 128 bits with "user" and
  // "owner" gives qpdf-128-user-owner.pdf, and object streams add "-os". A new parameter must go
  // into the name too, or a test gets a file made with other options.
  QString target =
      TempDir() + QStringLiteral("/qpdf-%1-%2-%3%4.pdf").arg(bits).arg(user, owner, objectStreams ? "-os" : "");
  if (QFile::exists(target)) return target;
  QStringList args;
  if (objectStreams) args << "--object-streams=generate";
  // qpdf refuses to write RC4 files without this switch. Only 256 bits means AES here.
  if (bits != 256) args << "--allow-weak-crypto";
  args << "--encrypt" << user << owner << QString::number(bits);
  // 128 bits can be RC4 or AES, so the choice is spelled out. The 40-bit form is RC4 in any case
  // and takes no such option.
  if (bits == 128) args << "--use-aes=n";
  // The "--" ends the encryption options; what follows is the input and then the output file.
  args << "--" << PlainThreePages() << target;
  QByteArray output;
  EXPECT_EQ(Peer("qpdf", args, &output), 0) << output.constData();
  return target;
}

// The exit code is handed out only on request, since many callers judge the printed text alone. It
// is -1 when qpdf is not installed.
QByteArray Qpdf(const QStringList& args, int* rc = nullptr) {
  QByteArray output;
  int code = Peer("qpdf", args, &output);
  if (rc) *rc = code;
  return output;
}

// Object numbers of the image XObjects in a file we wrote without encryption.
QList<int> ImageObjects(const QByteArray& pdf) {
  QList<int> numbers;
  // The pattern follows the exact spacing, key order and line ends of our own writer, so it finds
  // nothing in files from qpdf. A change in the writer's layout shows up as an empty list. Latin-1
  // keeps one character per byte, so binary stream data does no harm to the search.
  static const QRegularExpression object(QStringLiteral("(\\d+) 0 obj\\r\\n<</Type /XObject /Subtype /Image"));
  auto it = object.globalMatch(QString::fromLatin1(pdf));
  while (it.hasNext()) numbers << it.next().captured(1).toInt();
  return numbers;
}

// Draws one page in gray at 20 dpi, which is enough to compare pages and keeps the output small.
// The image name comes from the PDF's base name alone, so the next call for the same PDF
// overwrites it; the bytes are therefore read before returning.
QByteArray Render(const QString& pdf, const QString& password, int page) {
  QString out = TempDir() + QStringLiteral("/render-%1.pgm").arg(QFileInfo(pdf).baseName());
  QStringList args{"draw", "-q", "-r", "20", "-c", "gray", "-o", out};
  if (!password.isEmpty()) args << "-p" << password;
  args << pdf << QString::number(page);
  EXPECT_EQ(Peer("mutool", args), 0);
  return TestSupport::ReadAll(out);
}

}  // namespace

// Each level is checked from outside: qpdf reports the encryption values, checks the structure and
// decrypts the image streams, and mutool draws pages with either password.
TEST(PdfSecurity, WrittenFilesOpenWithEitherPassword) {
  QString plain = SaveCopy("plain-copy.pdf", nullptr);
  // The object numbers are taken from the plain copy and used for the encrypted ones as well. This
  // relies on both saves numbering their objects alike.
  QList<int> images = ImageObjects(TestSupport::ReadAll(plain));
  ASSERT_EQ(images.size(), 3);
  // With everything allowed /P is -4. Taking away the printing bit worth 4 gives -8, which is what
  // revision 2 shows. Revision 3 also loses the high resolution bit worth 2048, and -8 - 2048 is
  // -2056.
  struct {
    int level;
    const char* revision;
    const char* p;
  } cases[] = {{40, "R = 2", "P = -8"}, {128, "R = 3", "P = -2056"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    PdfEncryptionSettings settings;
    settings.UserPassword = "u";
    settings.OwnerPassword = "o";
    settings.Permissions = kNoPrinting;
    settings.Level = c.level;
    QString file = SaveCopy(QStringLiteral("enc-%1.pdf").arg(c.level), &settings);
    QByteArray bytes = TestSupport::ReadAll(file);
    EXPECT_EQ(OffsetFault(bytes), QString());
    EXPECT_TRUE(bytes.contains("/Encrypt ")) << "trailer";
    EXPECT_TRUE(bytes.contains("/ID [<")) << "trailer";

    QByteArray shown = Qpdf({"--show-encryption", "--password=u", file});
    EXPECT_TRUE(shown.contains(c.revision)) << shown.constData();
    EXPECT_TRUE(shown.contains(c.p)) << shown.constData();
    EXPECT_TRUE(shown.contains("Supplied password is user password")) << shown.constData();
    EXPECT_TRUE(shown.contains("print low resolution: not allowed")) << shown.constData();
    EXPECT_TRUE(shown.contains("print high resolution: not allowed")) << shown.constData();
    EXPECT_TRUE(shown.contains("extract for any purpose: allowed")) << shown.constData();
    // The same file must tell the two passwords apart, not merely accept both.
    shown = Qpdf({"--show-encryption", "--password=o", file});
    EXPECT_TRUE(shown.contains("Supplied password is owner password")) << shown.constData();

    int rc = -1;
    QByteArray check = Qpdf({"--check", "--password=u", file}, &rc);
    EXPECT_EQ(rc, 0) << check.constData();
    EXPECT_TRUE(check.contains("No syntax or stream encoding errors found")) << check.constData();

    // The image streams decrypt to the bytes of the plain save.
    for (int n : images) {
      // Raw stream data is decrypted but still compressed, so the comparison covers the encryption
      // alone and not the image decoder.
      QByteArray decrypted = Qpdf({"--password=u", "--show-object=" + QString::number(n), "--raw-stream-data", file});
      QByteArray original = Qpdf({"--show-object=" + QString::number(n), "--raw-stream-data", plain});
      // Two failed qpdf calls could both give nothing and compare equal, so the plain stream must
      // hold data.
      EXPECT_FALSE(original.isEmpty());
      EXPECT_EQ(decrypted, original) << "object " << n;
    }
    // One page is drawn with the user password and another with the owner password, because both
    // must lead to the same file key.
    EXPECT_EQ(Render(file, "u", 2), Render(plain, QString(), 2));
    EXPECT_EQ(Render(file, "o", 3), Render(plain, QString(), 3));

    QString decryptedFile = TempDir() + "/wrong.pdf";
    // A wrong password has to be an error. qpdf exits with 3 when it succeeded with warnings, so a
    // nonzero code alone would not prove that it refused the file.
    Qpdf({"--decrypt", "--password=wrong", file, decryptedFile}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 3) << "qpdf only warned";
  }
}

// Recomputes /O and /U from the passwords and compares them with what qpdf stored. The values
// build on each other: the file key needs /O, /P and the first ID string, and the user value needs
// that key.
TEST(PdfSecurity, KnownAnswersFromQpdfFiles) {
  for (int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    QString file = QpdfEncrypted("user", "owner", bits);
    PdfDocument doc;
    // The callback fills in the password by reference and returns true to have it tried.
    doc.LoadFromFile(file, [](QString& p) {
      p = "user";
      return true;
    });
    ASSERT_TRUE(doc.Decrypted());
    PdfObject* encrypt = doc.EncryptDictionary();
    ASSERT_NE(encrypt, nullptr);
    // Both the array and its first string may be references, so each step is resolved.
    QByteArray id0 = doc.Resolve(doc.Resolve(doc.Trailer()->Get("ID"))->Items().front())->Bytes();
    // /P is a signed 32-bit value, but a file may hold it as an unsigned number. The cast makes
    // 4294967292 and -4 the same.
    int32_t p = int32_t(doc.Resolve(encrypt->Get("P"))->IntValue());
    // 40 bits means revision 2 with a 5-byte key, 128 bits revision 3 with a 16-byte key.
    int revision = bits == 40 ? 2 : 3, keyBytes = bits / 8;
    QByteArray o = doc.Resolve(encrypt->Get("O"))->Bytes();
    QByteArray u = doc.Resolve(encrypt->Get("U"))->Bytes();
    EXPECT_EQ(PdfSecurity::ComputeOwnerValue("owner", "user", revision, keyBytes), o);
    QByteArray key = PdfSecurity::ComputeFileKey("user", o, p, id0, revision, keyBytes);
    QByteArray ours = PdfSecurity::ComputeUserValue(key, id0, revision);
    // From revision 3 on only the first 16 bytes of /U are computed. The other 16 are filler that
    // each writer picks freely, so comparing them would fail without a reason.
    if (bits == 40) EXPECT_EQ(ours, u);
    else EXPECT_EQ(ours.left(16), u.left(16));
  }
}

TEST(PdfSecurity, QpdfFilesLoadWithEitherPassword) {
  PdfDocument plain;
  plain.LoadFromFile(PlainThreePages());
  // The producer is a string and the images are streams, so comparing both covers the two kinds of
  // data that PDF encryption changes.
  QByteArray producer = plain.Resolve(plain.Info()->Get("Producer"))->Bytes();
  // Takes the first XObject of the page, which is enough because the builder puts one image on
  // each page.
  auto imageOf = [](PdfDocument& doc, int page) {
    PdfObject* xobjects = doc.ResourceDictionary(doc.Page(page), "XObject");
    return doc.Resolve(xobjects->Entries().front().second)->Data();
  };
  // The lowest bit serves as a flag: 129 & ~1 gives 128 bits with object streams, while 40 and 128
  // pass through unchanged.
  for (int bits : {40, 128, 129}) {
    for (const char* password : {"user", "owner"}) {
      SCOPED_TRACE(QStringLiteral("%1 bits, %2").arg(bits).arg(password).toStdString());
      // 129: 128 bits with object streams, whose objects are decrypted with their stream.
      QString file = QpdfEncrypted("user", "owner", bits & ~1, bits == 129);
      TPDFSimple pdf;
      pdf.LoadFromFile(file, QString::fromLatin1(password));
      PdfDocument& doc = pdf.Document();
      ASSERT_TRUE(doc.Decrypted());
      ASSERT_EQ(doc.PageCount(), 3);
      EXPECT_EQ(doc.Resolve(doc.Info()->Get("Producer"))->Bytes(), producer);
      for (int page = 1; page <= 3; ++page) EXPECT_EQ(imageOf(doc, page), imageOf(plain, page)) << page;
      // Pages of an encrypted file stay closed to edits.
      TPDFImage image;
      image.FileName = Fixture("g4-white.tif");
      EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(1, image); }),
                "[TPDFSimple.CreatePageFromImage]..Can't do this on an encrypted document.");
    }
  }

  // An empty user password opens without asking.
  QString open = QpdfEncrypted("", "owner", 128);
  PdfDocument doc;
  int asked = 0;
  // The callback refuses and counts, so the load can succeed only if the empty password was tried
  // without calling it.
  doc.LoadFromFile(open, [&](QString&) {
    ++asked;
    return false;
  });
  EXPECT_TRUE(doc.Decrypted());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(doc.PageCount(), 3);

  // A wrong password is tried three times, then the load fails.
  TPDFSimple pdf;
  QString file = QpdfEncrypted("user", "owner", 40);
  EXPECT_EQ(Message([&] { pdf.LoadFromFile(file, "wrong"); }),
            QStringLiteral("[TPDFSimple.LoadFromFile] The loading of the file \"%1\" failed").arg(file));
  // A failed load must leave the counter at -1 and no half-loaded document behind.
  EXPECT_EQ(pdf.UserPasswordTries(), -1);
  EXPECT_FALSE(pdf.Document().Loaded());
}

// Saving a loaded file must keep its key, passwords and ID. The file is opened with the owner
// password and its copy with the user password, which works only if /O and /U were carried over
// unchanged.
TEST(PdfSecurity, LoadedFilesSaveAgainUnderTheirKey) {
  QString file = QpdfEncrypted("user", "owner", 128);
  QString copy = TempDir() + "/resaved-128.pdf";
  QByteArray id;
  {
    PdfDocument doc;
    doc.LoadFromFile(file, [](QString& p) {
      p = "owner";
      return true;
    });
    // The first ID string is an input of the file key. If a save replaced it, the kept /U would no
    // longer match and neither password would open the copy.
    id = doc.Trailer()->Get("ID")->Items().front()->Bytes();
    doc.SaveToFile(copy);
  }
  int rc = -1;
  QByteArray check = Qpdf({"--check", "--password=user", copy}, &rc);
  EXPECT_EQ(rc, 0) << check.constData();
  QByteArray shown = Qpdf({"--show-encryption", "--password=user", copy});
  EXPECT_TRUE(shown.contains("Supplied password is user password")) << shown.constData();
  EXPECT_TRUE(shown.contains("R = 3")) << shown.constData();
  PdfDocument again;
  again.LoadFromFile(copy, [](QString& p) {
    p = "user";
    return true;
  });
  EXPECT_EQ(again.Trailer()->Get("ID")->Items().front()->Bytes(), id);
  EXPECT_EQ(again.PageCount(), 3);
  EXPECT_EQ(Render(copy, "user", 1), Render(PlainThreePages(), QString(), 1));

  // An incremental save appends objects encrypted with the loaded key.
  QByteArray updated;
  {
    QBuffer buffer(&updated);
    buffer.open(QIODevice::WriteOnly);
    // The true asks for an incremental save. The buffer receives the whole file, old bytes first,
    // as the startsWith check below shows.
    again.SaveToDevice(&buffer, true);
  }
  QString appended = TempDir() + "/appended-128.pdf";
  TestSupport::WriteAll(appended, updated);
  EXPECT_TRUE(updated.startsWith(TestSupport::ReadAll(copy)));
  check = Qpdf({"--check", "--password=user", appended}, &rc);
  EXPECT_EQ(rc, 0) << check.constData();
  EXPECT_EQ(Render(appended, "user", 3), Render(PlainThreePages(), QString(), 3));

  // AES: marked encrypted, read as it is, and refused on saving as before.
  PdfDocument aes;
  // No password callback is passed. The pages can still be counted because encryption covers
  // strings and streams, not the dictionaries and numbers that make up the page tree.
  aes.LoadFromFile(QpdfEncrypted("", "owner", 256));
  EXPECT_TRUE(aes.Encrypted());
  EXPECT_FALSE(aes.Decrypted());
  EXPECT_EQ(aes.PageCount(), 3);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_EQ(Message([&] { aes.SaveToDevice(&buffer); }), "Can't do this on an encrypted document.");
}

TEST(PdfSecurity, DocumentsWithoutAnIdGetOneAndKeepIt) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  // The test means something only while the template has no ID of its own.
  ASSERT_FALSE(doc.Trailer()->Has("ID"));
  PdfEncryptionSettings settings;
  settings.UserPassword = "u";
  doc.SetEncryption(settings);
  QString first = TempDir() + "/id-1.pdf", second = TempDir() + "/id-2.pdf";
  doc.SaveToFile(first);
  // The ID has to be in the document's own trailer and not just in the written file, since the
  // second save must reuse it for the same key.
  PdfObject* id = doc.Resolve(doc.Trailer()->Get("ID"));
  ASSERT_TRUE(id && id->Items().size() == 2);
  EXPECT_EQ(id->Items()[0]->Bytes().size(), 16);
  // In a new file both halves of the ID are equal; only later changes would set them apart.
  EXPECT_EQ(id->Items()[0]->Bytes(), id->Items()[1]->Bytes());
  doc.SaveToFile(second);
  // The writer puts the ID out as uppercase hexadecimal, so it can be searched for as plain text
  // in both files.
  QByteArray idText = "/ID [<" + id->Items()[0]->Bytes().toHex().toUpper() + ">";
  EXPECT_TRUE(TestSupport::ReadAll(first).contains(idText));
  EXPECT_TRUE(TestSupport::ReadAll(second).contains(idText));
  // Saved twice, it opens both times: nothing was encrypted twice in the model.
  for (const QString& file : {first, second}) {
    QByteArray check;
    EXPECT_EQ(Peer("qpdf", {"--check", "--password=u", file}, &check), 0) << check.constData();
    PdfDocument loaded;
    loaded.LoadFromFile(file, [](QString& p) {
      p = "u";
      return true;
    });
    // If saving had encrypted the strings of the model in place, the second file would give back a
    // scrambled producer.
    EXPECT_EQ(loaded.Resolve(loaded.Info()->Get("Producer"))->Bytes(), "--------- Quillpage v1.0");
  }
}

TEST(PdfSecurity, SettingsAndHostileDictionaries) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  PdfEncryptionSettings settings;
  // U+20AC, the euro sign, lies outside Latin-1.
  settings.UserPassword = QStringLiteral("p\u20ACss");
  EXPECT_EQ(Message([&] { doc.SetEncryption(settings); }), "A PDF password can only hold Latin-1 characters");
  // The password is made valid again, so the next failure can come only from the level.
  settings.UserPassword = "pass";
  settings.Level = 64;
  EXPECT_NE(Message([&] { doc.SetEncryption(settings); }), "(no failure)");

  // /P: bits 1-2 clear, 7-8 and 13-32 set, 9-12 set at R 2.
  EXPECT_EQ(PdfSecurity::PermissionValue(0, 3), int32_t(0xFFFFF0C0u));
  EXPECT_EQ(PdfSecurity::PermissionValue(0, 2), int32_t(0xFFFFFFC0u));
  // Even with every permission asked for, bits 1 and 2 stay clear: 0xFFFFFFFC, or -4.
  EXPECT_EQ(PdfSecurity::PermissionValue(0xFFFFFFFFu, 3), -4);

  // A password outside Latin-1 never opens a file.
  auto handler = PdfSecurity::FromSettings(PdfEncryptionSettings{}, "0123456789abcdef");
  EXPECT_TRUE(handler->Authenticate(QString()));
  // U+0100 is the first code point past Latin-1. It has to be refused and not turned into some
  // substitute character that might match.
  EXPECT_FALSE(handler->Authenticate(QStringLiteral("\u0100")));

  // Values this reader does not take leave the file encrypted and closed, never crash.
  auto dict = [](const QByteArray& entries) {
    QByteArray pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                     "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    qsizetype at = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n" +
           QByteArray::number(pdf.indexOf("2 0 obj")).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 3 /Root 1 0 R /ID [<00><00>] /Encrypt << /Filter /Standard " + entries +
           " >> >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    return pdf;
  };
  // 64 hexadecimal digits are 32 bytes, the length that /O and /U must have.
  QByteArray o32 = "<" + QByteArray(64, 'A') + ">";
  // Each case departs from the dictionary accepted further down in one respect: a key length of
  // zero, one far too large, one that is not a multiple of 8, another version and revision, an /O
  // of one byte, and a /P that is a string.
  const QByteArray cases[] = {
      "/V 2 /R 3 /Length 0 /P -4 /O " + o32 + " /U " + o32,
      "/V 2 /R 3 /Length 4096 /P -4 /O " + o32 + " /U " + o32,
      "/V 2 /R 3 /Length 44 /P -4 /O " + o32 + " /U " + o32,
      "/V 4 /R 4 /Length 128 /P -4 /O " + o32 + " /U " + o32,
      "/V 2 /R 3 /Length 128 /P -4 /O <00> /U " + o32,
      "/V 2 /R 3 /Length 128 /P (x) /O " + o32 + " /U " + o32,
  };
  for (const QByteArray& c : cases) {
    SCOPED_TRACE(c.constData());
    PdfDocument hostile;
    hostile.LoadFromBytes(dict(c));
    EXPECT_TRUE(hostile.Encrypted());
    EXPECT_FALSE(hostile.Decrypted());
  }
  // A dictionary we take whose password is not given fails to load.
  PdfDocument wrong;
  // Here the dictionary passes the checks, so a password is needed and none is given. Unlike the
  // cases above, which load but stay closed, this load throws and leaves no document.
  EXPECT_NE(Message([&] { wrong.LoadFromBytes(dict("/V 2 /R 3 /Length 128 /P -4 /O " + o32 + " /U " + o32)); }),
            "(no failure)");
  EXPECT_FALSE(wrong.Loaded());
}
