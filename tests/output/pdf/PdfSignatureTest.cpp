// Signed PDF files: pdfsig validates what we sign, finds a changed byte, and tells a
// signed revision from a later one; the reader finds the section that holds the signature.
#include "PdfTestSupport.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "output/pdf/PdfDocument.h"
#include "output/pdf/SimplePDF.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <map>

using namespace PdfTest;

namespace {

// A self-signed certificate and its key, made once per size.
struct Signer {
  // Paths of PEM files in the temporary folder, not their contents.
  QString Certificate, Key;
};

Signer MakeSigner(int bits) {
  // Making an RSA key is slow, so each size is made once and shared by the tests of this program.
  static std::map<int, Signer> made;
  auto it = made.find(bits);
  if (it != made.end()) return it->second;
  Signer s{TempDir() + QStringLiteral("/cert-%1.pem").arg(bits), TempDir() + QStringLiteral("/key-%1.pem").arg(bits)};
  QByteArray output;
  // With -nodes the key is stored without a passphrase, so signing needs nothing but the path. The
  // certificate is valid for two days, which is plenty because it is made anew in each run.
  EXPECT_EQ(Peer("openssl", {"req", "-x509", "-newkey", "rsa:" + QString::number(bits), "-nodes", "-keyout", s.Key,
                             "-out", s.Certificate, "-days", "2", "-subj", "/CN=Quillpage-Test"},
                 &output),
            0)
      << output.constData();
  made[bits] = s;
  return s;
}

QString OnePage() {
  // Built on first use and then shared. The tests load it and save under other names, so it stays
  // unsigned.
  static QString file = [] {
    TPDFImage image;
    image.WidthCode = kPageSizeFromResolution;
    image.HeightCode = kPageSizeFromResolution;
    image.FileName = Fixture("g4-white.tif");
    return Build("sign-plain.pdf", {image});
  }();
  return file;
}

// The three texts each need another way of writing a PDF string. The parentheses of the reason
// must be escaped, the location fits in Latin-1 with bytes above 127, and the first letter of the
// name, U+0141, forces UTF-16. SignedFilesValidate checks the result of each.
PdfSignatureSettings Settings(const Signer& signer) {
  PdfSignatureSettings s;
  s.CertificateFile = signer.Certificate;
  s.KeyFile = signer.Key;
  s.Reason = QStringLiteral("Approved (final)");
  s.Location = QStringLiteral("Salle \u00E9t\u00E9");
  s.Name = QStringLiteral("\u0141ukasz");
  return s;
}

// Encryption and signature are both only set up on the document; the file is written by the one
// SaveToFile at the end, so both must be set before it. A null encryption leaves the file readable
// without a password.
QString SignedCopy(const QString& name, const PdfSignatureSettings& settings,
                   const PdfEncryptionSettings* encryption = nullptr) {
  QString target = TempDir() + QLatin1Char('/') + name;
  PdfDocument doc;
  doc.LoadFromFile(OnePage());
  if (encryption) doc.SetEncryption(*encryption);
  doc.SetSignature(settings);
  doc.SaveToFile(target);
  return target;
}

// The exit code is dropped on purpose: the tests look for exact sentences in the report, which say
// more than a number. Options such as the password go before the file name.
QByteArray PdfSig(const QString& file, const QStringList& extra = {}) {
  QByteArray output;
  Peer("pdfsig", extra + QStringList{file}, &output);
  return output;
}

// The four /ByteRange numbers of the (first) signature.
QList<qint64> ByteRange(const QByteArray& pdf) {
  // Runs of spaces are accepted between the numbers and before the bracket, so padded numbers
  // match too. Without a match the list stays empty, which is why callers first assert four
  // entries.
  static const QRegularExpression re(QStringLiteral("/ByteRange \\[(\\d+) +(\\d+) +(\\d+) +(\\d+) *\\]"));
  QRegularExpressionMatch m = re.match(QString::fromLatin1(pdf));
  QList<qint64> numbers;
  if (m.hasMatch())
    for (int i = 1; i <= 4; ++i) numbers << m.captured(i).toLongLong();
  return numbers;
}

}  // namespace

TEST(PdfSignature, SignedFilesValidate) {
  // A fixed time two hours ahead of UTC makes the signing date predictable, including its offset:
  // the /M checked below ends in +02'00'.
  Clock::SetFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600 * 2)));
  Signer signer = MakeSigner(2048);
  PdfEncryptionSettings encryption;
  encryption.UserPassword = "u";
  encryption.OwnerPassword = "o";
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    QString file = SignedCopy(encrypted ? "signed-enc.pdf" : "signed.pdf", Settings(signer),
                              encrypted ? &encryption : nullptr);
    QByteArray pdf = TestSupport::ReadAll(file);
    EXPECT_EQ(OffsetFault(pdf), QString());
    // pdfsig takes the user password with -upw, while qpdf has its own --password option.
    QStringList password = encrypted ? QStringList{"-upw", "u"} : QStringList{};
    QByteArray sig = PdfSig(file, password);
    EXPECT_TRUE(sig.contains("Signature Field Name: Signature1")) << sig.constData();
    EXPECT_TRUE(sig.contains("Signature Validation: Signature is Valid.")) << sig.constData();
    EXPECT_TRUE(sig.contains("Signature Type: adbe.pkcs7.detached")) << sig.constData();
    EXPECT_TRUE(sig.contains("Total document signed")) << sig.constData();
    // The certificate is self-signed, so this is the expected answer. It concerns the issuer and
    // not the signature, which is valid all the same.
    EXPECT_TRUE(sig.contains("Certificate issuer isn't Trusted.")) << sig.constData();
    QByteArray check;
    EXPECT_EQ(Peer("qpdf", QStringList{"--check"} + (encrypted ? QStringList{"--password=u"} : QStringList{}) << file,
                   &check),
              0)
        << check.constData();

    // The ranges leave out exactly "<", the hexadecimal signature padded with zeros, ">".
    QList<qint64> range = ByteRange(pdf);
    ASSERT_EQ(range.size(), 4);
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[2] + range[3], pdf.size());
    QByteArray gap = pdf.mid(range[1], range[2] - range[1]);
    // 3000 hexadecimal digits and the two angle brackets, which leaves room for a signature of
    // 1500 bytes.
    ASSERT_EQ(gap.size(), 3002);
    EXPECT_TRUE(gap.startsWith('<') && gap.endsWith('>'));
    static const QRegularExpression hex(QStringLiteral("^<[0-9A-F]+0*>$"));
    EXPECT_TRUE(hex.match(QString::fromLatin1(gap)).hasMatch());
    // The marker that held the place of the signature must be fully overwritten.
    EXPECT_FALSE(pdf.contains("QPSignaturePlaceholder"));

    // The texts read back from the value dictionary (decrypted by qpdf).
    int value = 0;
    static const QRegularExpression field(QStringLiteral("/V (\\d+) 0 R"));
    QByteArray all;
    // qpdf rewrites the file without compression or encryption, so the field's /V reference can be
    // found as text. It also renumbers the objects, so the number found is good only in
    // sig-qdf.pdf and must not be looked up in the signed file.
    Peer("qpdf", QStringList{"--qdf", "--object-streams=disable"} +
                     (encrypted ? QStringList{"--password=u", "--decrypt"} : QStringList{}) +
                     QStringList{file, TempDir() + "/sig-qdf.pdf"});
    all = TestSupport::ReadAll(TempDir() + "/sig-qdf.pdf");
    QRegularExpressionMatch m = field.match(QString::fromLatin1(all));
    ASSERT_TRUE(m.hasMatch());
    value = m.captured(1).toInt();
    QByteArray shown;
    Peer("qpdf", QStringList{"--show-object=" + QString::number(value)} + (encrypted ? QStringList{"--password=u"} : QStringList{}) +
                     QStringList{TempDir() + "/sig-qdf.pdf"},
         &shown);
    EXPECT_TRUE(shown.contains("/Reason (Approved \\(final\\))")) << shown.constData();
    // qpdf shows text with bytes above 127 in hexadecimal: "Salle été" in Latin-1.
    EXPECT_TRUE(shown.contains("/Location <53616c6c6520e974e9>")) << shown.constData();
    // The leading feff marks big-endian UTF-16; 0141 is the first letter, followed by 0075 for "u"
    // and so on.
    EXPECT_TRUE(shown.contains("/Name <feff01410075006b00610073007a>")) << shown.constData();
    EXPECT_TRUE(shown.contains("/M (D:20260304050607+02'00')")) << shown.constData();
  }
  // The clock is shared by the whole program, so later tests need the real time back.
  Clock::Reset();
}

TEST(PdfSignature, ChangedBytesAndLaterRevisions) {
  Signer signer = MakeSigner(2048);
  QString file = SignedCopy("signed-once.pdf", Settings(signer));
  QByteArray pdf = TestSupport::ReadAll(file);
  QList<qint64> range = ByteRange(pdf);
  ASSERT_EQ(range.size(), 4);

  // One byte changed inside the first range.
  QByteArray tampered = pdf;
  // The text must be found in front of the gap, that is inside the first signed range, or the
  // change would not test the digest.
  qsizetype at = tampered.indexOf("/Reason (Approved");
  ASSERT_GT(at, 0);
  ASSERT_LT(at, range[1]);
  // "/Reason (" is nine characters long, so this turns the "A" of "Approved" into "a". The length
  // stays the same and no offset moves, so only the digest can notice.
  tampered[at + 9] = 'a';
  QString tamperedFile = TempDir() + "/tampered.pdf";
  TestSupport::WriteAll(tamperedFile, tampered);
  EXPECT_TRUE(PdfSig(tamperedFile).contains("Digest Mismatch.")) << PdfSig(tamperedFile).constData();

  // A later revision holding only a new information dictionary.
  PdfDocument signedDoc;
  signedDoc.LoadFromBytes(pdf);
  // With a single revision the section that holds the signature is also the newest one.
  EXPECT_EQ(signedDoc.LoadedXRef()->SignedSectionOffset(), signedDoc.LoadedXRef()->XRefOffset());
  // /Size is one more than the highest object number, so it is the first free number for the new
  // object.
  int size = int(signedDoc.Trailer()->Get("Size")->IntValue());
  QByteArray update = "\r\n" + QByteArray::number(size) + " 0 obj\r\n<</Producer (later) >>\r\nendobj\r\n";
  // The update opens with a line break of two bytes, so the object itself starts two bytes after
  // the old end.
  qint64 object = pdf.size() + 2;
  // At this point the update holds only the object, so the table starts right behind it. This must
  // be computed before more text is appended.
  qint64 table = pdf.size() + update.size();
  QByteArray root = QByteArray::number(signedDoc.Trailer()->Get("Root")->RefNumber());
  // The table lists a single object. Its entry is 20 bytes long as the format demands: ten digits,
  // " 00000 n" and the two-byte line end. /Prev leads back to the signed revision's table.
  update += "xref\r\n" + QByteArray::number(size) + " 1\r\n" + QByteArray::number(object).rightJustified(10, '0') +
            " 00000 n\r\ntrailer\r\n<</Size " + QByteArray::number(size + 1) + " /Root " + root + " 0 R /Info " +
            QByteArray::number(size) + " 0 R /Prev " + QByteArray::number(signedDoc.LoadedXRef()->XRefOffset()) +
            " >>\r\nstartxref\r\n" + QByteArray::number(table) + "\r\n%%EOF";
  QString updatedFile = TempDir() + "/updated.pdf";
  TestSupport::WriteAll(updatedFile, pdf + update);
  PdfDocument updated;
  updated.LoadFromFile(updatedFile);
  EXPECT_EQ(updated.LoadedXRef()->XRefOffset(), table);
  // The reader has to follow /Prev past the new table to find the older section with the
  // signature.
  EXPECT_EQ(updated.LoadedXRef()->SignedSectionOffset(), signedDoc.LoadedXRef()->XRefOffset());
  QByteArray sig = PdfSig(updatedFile);
  EXPECT_TRUE(sig.contains("Signature is Valid.")) << sig.constData();
  // The signature stays valid, as its bytes are untouched, but it no longer covers the whole file.
  EXPECT_TRUE(sig.contains("Not total document signed")) << sig.constData();

  // No signature anywhere.
  PdfDocument plain;
  plain.LoadFromFile(OnePage());
  EXPECT_EQ(plain.LoadedXRef()->SignedSectionOffset(), -1);
}

TEST(PdfSignature, Failures) {
  // RSA-3072 (and larger) with its certificate does not fit the room: the save fails and
  // no file is left.
  QString target = TempDir() + "/too-big.pdf";
  PdfDocument doc;
  doc.LoadFromFile(OnePage());
  doc.SetSignature(Settings(MakeSigner(3072)));
  EXPECT_EQ(Message([&] { doc.SaveToFile(target); }), "Out of memory");
  EXPECT_FALSE(QFile::exists(target));
  // The wildcard and the hidden files also catch leftovers of an unfinished write under a similar
  // name.
  EXPECT_EQ(QDir(TempDir()).entryList({"too-big*"}, QDir::Files | QDir::Hidden), QStringList());

  PdfSignatureSettings settings = Settings(MakeSigner(2048));
  PdfDocument other;
  other.LoadFromFile(OnePage());
  settings.Page = 2;
  EXPECT_EQ(Message([&] { other.SetSignature(settings); }), "Can not get page 2.");
  // The page is put right again, so the next failure comes from the key. The certificate has 2048
  // bits and the key 3072, so they cannot be a pair.
  settings.Page = 1;
  settings.KeyFile = MakeSigner(3072).Key;
  EXPECT_TRUE(Message([&] { other.SetSignature(settings); }).contains("does not belong to the certificate"));
  // The key still does not match, yet the certificate is what gets reported: it has to be read
  // before the two can be compared.
  settings.CertificateFile = TempDir() + "/missing.pem";
  EXPECT_TRUE(Message([&] { other.SetSignature(settings); }).startsWith("Can not read the certificate"));
}
