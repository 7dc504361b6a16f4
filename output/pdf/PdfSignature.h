#pragma once
// Signing a PDF document: the signature settings, the invisible signature field with its
// value dictionary, the placeholder that the writer puts in the file at its final length,
// and the PKCS#7 detached signature written into it over the two byte ranges.
#include "output/pdf/PdfObjects.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class PdfDocument;

struct PdfSignatureSettings {
  QString CertificateFile;  // PEM
  QString KeyFile;          // PEM, not encrypted
  QByteArray Filter = "Adobe.PPKLite";
  QByteArray SubFilter = "adbe.pkcs7.detached";
  // Optional texts of the signature dictionary (left out when empty).
  QString Name, Reason, Location, ContactInfo;
  int Page = 1;
  QString FieldName = QStringLiteral("Signature1");
};

class PdfSignature {
public:
  // Hexadecimal digits reserved for the signature between "<" and ">".
  static constexpr int kContentsDigits = 3000;
  // Our private key in the value dictionary until the signature is written.
  static constexpr const char* kMarkerKey = "QPSignaturePlaceholder";

  // Adds the invisible field (a widget on the page's /Annots and in the catalog's
  // /AcroForm) and gives its value dictionary. Raises when the page does not exist or the
  // certificate and key do not read or do not belong together.
  static PdfObject* AddField(PdfDocument& document, const PdfSignatureSettings& settings);

  // The value dictionary as written: the texts, the signing date, the marker, the
  // contents of zeros and the byte range of blanks. Strings other than /Contents are
  // encrypted with key when it is not empty.
  static QByteArray PlaceholderText(const PdfSignatureSettings& settings, const QDateTime& when, const QByteArray& key);

  // Signs output in place: the placeholder written at offset gets its byte range and
  // the signature over everything but the contents. Raises "Out of memory" when the
  // signature does not fit.
  static void Apply(QByteArray& output, int64_t offset, const PdfSignatureSettings& settings);

  // PKCS#7 detached signature (DER, SHA-256) of data.
  static QByteArray Sign(const QByteArray& data, const QString& certificateFile, const QString& keyFile);

  // A text as PDF string bytes: Latin-1, or UTF-16BE with its byte-order mark.
  static QByteArray TextBytes(const QString& text);
  // "D:YYYYMMDDHHmmSS+HH'mm'".
  static QByteArray Date(const QDateTime& when);
};
