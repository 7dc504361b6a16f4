/*
 * Signs a PDF in stages around its save. AddField checks the signer's files and adds a field with
 * a marked value dictionary to the document. PlaceholderText gives that dictionary as text, with
 * zeros and blanks of fixed length where the signature and byte range will go. Apply finds this
 * text in the finished bytes, fills in the range, signs through Sign and overwrites the zeros. No
 * step of Apply changes a length, so offsets within the file stay valid.
 */
#include "output/pdf/PdfSignature.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfDocument.h"
#include "output/pdf/PdfSecurity.h"

#include <QFile>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

// Deleters for unique_ptr, so that the OpenSSL objects are also released when an Exception leaves
// a function early.
struct FreeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreePkcs7 {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

QByteArray ReadPem(const QString& fileName, const char* what) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("Can not read the %1 \"%2\"").arg(QLatin1String(what), fileName));
  return file.readAll();
}

// The BIO reads straight from the memory of bytes and copies nothing, so bytes has to outlive it.
std::unique_ptr<BIO, FreeBio> MemoryBio(const QByteArray& bytes) {
  return std::unique_ptr<BIO, FreeBio>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The certificate and its private key, checked to belong together.
void LoadSigner(const QString& certificateFile, const QString& keyFile, std::unique_ptr<X509, FreeX509>& certificate,
                std::unique_ptr<EVP_PKEY, FreeKey>& key) {
  QByteArray certPem = ReadPem(certificateFile, "certificate");
  QByteArray keyPem = ReadPem(keyFile, "private key");
  auto certBio = MemoryBio(certPem);
  auto keyBio = MemoryBio(keyPem);
  if (!certBio || !keyBio) throw Exception(QStringLiteral("Out of memory"));
  certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!certificate) throw Exception(QStringLiteral("The certificate \"%1\" is not a PEM certificate").arg(certificateFile));
  key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) throw Exception(QStringLiteral("The private key \"%1\" is not a PEM key").arg(keyFile));
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    throw Exception(QStringLiteral("The private key \"%1\" does not belong to the certificate \"%2\"").arg(keyFile, certificateFile));
}

// Pads with blanks to ten characters: 5000 becomes its four digits and six blanks. Equal widths
// let Apply write the real numbers over the zeros of PlaceholderText.
QByteArray ByteRangeField(int64_t value) {
  QByteArray digits = PdfFormat::Int(value);
  return digits + QByteArray(std::max<qsizetype>(0, 10 - digits.size()), ' ');
}

}  // namespace

QByteArray PdfSignature::TextBytes(const QString& text) {
  QByteArray latin1;
  if (PdfSecurity::Latin1(text, latin1)) return latin1;
  QByteArray utf16("\xFE\xFF", 2);
  // High byte first: the euro sign U+20AC gives 20 AC. A character beyond U+FFFF is two QChars and
  // comes out as its surrogate pair.
  for (QChar c : text) {
    utf16 += char(c.unicode() >> 8);
    utf16 += char(c.unicode() & 0xFF);
  }
  return utf16;
}

QByteArray PdfSignature::Date(const QDateTime& when) {
  int offset = when.offsetFromUtc() / 60;
  // The sign is taken before abs removes it: -12600 seconds are -210 minutes, which give '-', then
  // 210 / 60 = 3 and 210 % 60 = 30, written as -03'30'.
  char sign = offset < 0 ? '-' : '+';
  offset = std::abs(offset);
  return "D:" + when.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + sign +
         QByteArray::number(offset / 60).rightJustified(2, '0') + '\'' +
         QByteArray::number(offset % 60).rightJustified(2, '0') + '\'';
}

PdfObject* PdfSignature::AddField(PdfDocument& document, const PdfSignatureSettings& settings) {
  PdfObject* page = document.Page(settings.Page);
  if (!page) throw Exception(QStringLiteral("Can not get page %1.").arg(settings.Page));
  if (settings.Filter.isEmpty() || settings.SubFilter.isEmpty())
    throw Exception(QStringLiteral("A signature needs a filter and a sub-filter"));
  std::unique_ptr<X509, FreeX509> certificate;
  std::unique_ptr<EVP_PKEY, FreeKey> key;
  // Loaded only to be checked: a wrong file raises here, before the document gets a new object.
  // Sign reads both files again.
  LoadSigner(settings.CertificateFile, settings.KeyFile, certificate, key);

  auto value = PdfObject::Dictionary();
  value->Set("Type", PdfObject::Name("Sig"));
  value->Set("Filter", PdfObject::Name(settings.Filter));
  value->Set("SubFilter", PdfObject::Name(settings.SubFilter));
  value->Set(kMarkerKey, PdfObject::Boolean(true));
  PdfValue valueRef = document.AddObject(value);

  auto field = PdfObject::Dictionary();
  field->Set("Type", PdfObject::Name("Annot"));
  field->Set("Subtype", PdfObject::Name("Widget"));
  field->Set("FT", PdfObject::Name("Sig"));
  auto rect = PdfObject::Array();
  for (int i = 0; i < 4; ++i) rect->Append(PdfObject::Integer(0));
  field->Set("Rect", rect);
  field->Set("F", PdfObject::Integer(132));  // hidden and locked
  field->Set("T", PdfObject::String(TextBytes(settings.FieldName)));
  field->Set("P", PdfObject::ReferenceTo(page));
  field->Set("V", valueRef);
  PdfValue fieldRef = document.AddObject(field);

  PdfObject* annots = document.Resolve(page->Get("Annots"));
  if (annots && annots->Is(PdfKind::Array)) {
    annots->Append(fieldRef);
  } else {
    auto array = PdfObject::Array();
    array->Append(fieldRef);
    page->Set("Annots", array);
  }

  PdfObject* catalog = document.Catalog();
  PdfObject* form = document.Resolve(catalog->Get("AcroForm"));
  // An existing form keeps its other entries; only a missing one, or one that is not a dictionary,
  // is replaced.
  if (!form || !form->Is(PdfKind::Dictionary)) {
    auto made = PdfObject::Dictionary();
    catalog->Set("AcroForm", made);
    form = made.get();
  }
  PdfObject* fields = document.Resolve(form->Get("Fields"));
  if (fields && fields->Is(PdfKind::Array)) {
    fields->Append(fieldRef);
  } else {
    auto array = PdfObject::Array();
    array->Append(fieldRef);
    form->Set("Fields", array);
  }
  form->Set("SigFlags", PdfObject::Integer(3));  // signatures exist, append only
  return value.get();
}

QByteArray PdfSignature::PlaceholderText(const PdfSignatureSettings& settings, const QDateTime& when,
                                         const QByteArray& key) {
  // RC4 runs over the raw bytes before PdfFormat::String puts them into PDF syntax, so a reader
  // undoes the syntax first and then decrypts.
  auto string = [&](const QByteArray& bytes) {
    return PdfFormat::String(key.isEmpty() ? bytes : PdfSecurity::RC4(key, bytes), false);
  };
  QByteArray text = "<</Type /Sig";
  text += " /Filter " + PdfFormat::Name(settings.Filter);
  text += " /SubFilter " + PdfFormat::Name(settings.SubFilter);
  const std::pair<const char*, const QString*> optional[] = {{"Name", &settings.Name},
                                                             {"Reason", &settings.Reason},
                                                             {"Location", &settings.Location},
                                                             {"ContactInfo", &settings.ContactInfo}};
  for (const auto& [name, value] : optional)
    if (!value->isEmpty()) text += " /" + QByteArray(name) + ' ' + string(TextBytes(*value));
  text += " /M " + string(Date(when));
  // Marker, contents and byte range have to keep this order and spelling, because Apply searches
  // for the same texts backwards from the end of the object.
  text += " /" + QByteArray(kMarkerKey) + " true";
  text += " /Contents<" + QByteArray(kContentsDigits, '0') + '>';
  text += " /ByteRange [";
  for (int i = 0; i < 4; ++i) text += (i ? " " : "") + ByteRangeField(0);
  text += "]>>";
  return text;
}

void PdfSignature::Apply(QByteArray& output, int64_t offset, const PdfSignatureSettings& settings) {
  // The placeholder ends the value dictionary, just before its "endobj"; searched from
  // there backwards, since the texts before it may hold anything.
  qsizetype end = offset >= 0 && offset < output.size() ? output.indexOf("endobj", offset) : -1;
  QByteArray marker = " /" + QByteArray(kMarkerKey) + " true";
  // Each search goes backwards from the previous hit. A hit before offset would belong to another
  // object, so it counts as missing, just like -1.
  qsizetype range = end < 0 ? -1 : output.lastIndexOf(" /ByteRange [", end);
  qsizetype contents = range < offset ? -1 : output.lastIndexOf(" /Contents<", range);
  qsizetype markerAt = contents < offset ? -1 : output.lastIndexOf(marker, contents);
  if (end < 0 || range < offset || contents < offset || markerAt < offset)
    throw Exception(QStringLiteral("The signature placeholder is missing"));
  int64_t a = contents + 10;                       // the "<"
  int64_t b = a + 1 + kContentsDigits + 1;         // just after the ">"
  if (b > output.size() || output.at(b - 1) != '>') throw Exception(QStringLiteral("The signature placeholder is damaged"));
  // With the "<" at 5000 and 20000 bytes in all, b is 5000 + 1 + 3000 + 1 = 8002 and c is 11998,
  // so the range reads 0 5000 8002 11998.
  int64_t c = output.size() - b;

  // The marker goes; the byte range is written before the bytes are signed.
  output.replace(markerAt, marker.size(), QByteArray(marker.size(), ' '));
  QByteArray ranges = ByteRangeField(0) + ' ' + ByteRangeField(a) + ' ' + ByteRangeField(b) + ' ' + ByteRangeField(c);
  // 13 is the length of " /ByteRange [". Four fields of ten and three blanks make 43 characters,
  // as many as the placeholder has there.
  output.replace(range + 13, ranges.size(), ranges);

  // Marker and range have to be final by now, since a later change to signed bytes would break the
  // signature. Only the part from a to b lies outside it.
  QByteArray der = Sign(output.left(a) + output.mid(b), settings.CertificateFile, settings.KeyFile);
  QByteArray hex = der.toHex().toUpper();
  // A signature is never cut: one that does not fit its room fails the save.
  if (hex.size() > kContentsDigits) throw Exception(QStringLiteral("Out of memory"));
  // 3000 digits hold 1500 bytes of DER. A signature of 1400 bytes takes 2800 digits and leaves the
  // last 200 zeros as padding.
  output.replace(a + 1, hex.size(), hex);
}

QByteArray PdfSignature::Sign(const QByteArray& data, const QString& certificateFile, const QString& keyFile) {
  std::unique_ptr<X509, FreeX509> certificate;
  std::unique_ptr<EVP_PKEY, FreeKey> key;
  LoadSigner(certificateFile, keyFile, certificate, key);
  // Detached leaves data out of the structure; binary keeps OpenSSL from converting line ends,
  // which would change the digest.
  const int flags = PKCS7_DETACHED | PKCS7_BINARY;
  // Partial postpones the finish, so that the signer can be added with SHA-256 before PKCS7_final
  // hashes the data and signs.
  std::unique_ptr<PKCS7, FreePkcs7> p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags | PKCS7_PARTIAL));
  if (!p7 || !PKCS7_sign_add_signer(p7.get(), certificate.get(), key.get(), EVP_sha256(), flags))
    throw Exception(QStringLiteral("The signature can not be made"));
  auto in = MemoryBio(data);
  if (!in || PKCS7_final(p7.get(), in.get(), flags) != 1) throw Exception(QStringLiteral("The signature can not be made"));
  // Given a null pointer, i2d_PKCS7 allocates the buffer itself, so it is copied and then freed
  // with OPENSSL_free.
  unsigned char* der = nullptr;
  int size = i2d_PKCS7(p7.get(), &der);
  if (size <= 0 || !der) throw Exception(QStringLiteral("The signature can not be made"));
  QByteArray out(reinterpret_cast<const char*>(der), size);
  OPENSSL_free(der);
  return out;
}
