#pragma once
// The standard security handler of PDF files, revisions 2 and 3 (RC4 with 40 to 128-bit
// keys): password padding, the file key, the /O and /U values, authentication of a user
// or owner password, the key of each object and RC4 itself.
#include "output/pdf/PdfObjects.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

// What a document is to be encrypted with at its next save.
struct PdfEncryptionSettings {
  // Permission bits of /P (1-based bit numbers of the PDF reference).
  enum Permission : uint32_t {
    Print = 1u << 2,          // bit 3
    Modify = 1u << 3,         // bit 4
    Copy = 1u << 4,           // bit 5
    Annotate = 1u << 5,       // bit 6
    FillForms = 1u << 8,      // bit 9, 128-bit level only
    Accessibility = 1u << 9,  // bit 10, 128-bit level only
    Assemble = 1u << 10,      // bit 11, 128-bit level only
    PrintHigh = 1u << 11,     // bit 12, 128-bit level only
    All = Print | Modify | Copy | Annotate | FillForms | Accessibility | Assemble | PrintHigh,
  };
  QString UserPassword;
  QString OwnerPassword;  // empty: the user password
  uint32_t Permissions = All;
  int Level = 128;  // 40 or 128 bits
};

class PdfSecurity {
public:
  // The 32-byte padding string.
  static QByteArray PaddingString();
  // The first 32 bytes of password followed by the padding string.
  static QByteArray PadPassword(const QByteArray& password);
  // Latin-1 bytes of text; false when a character lies outside Latin-1.
  static bool Latin1(const QString& text, QByteArray& bytes);
  static QByteArray MD5(const QByteArray& data);
  // RC4 of data with key (the same call encrypts and decrypts).
  static QByteArray RC4(const QByteArray& key, const QByteArray& data);
  // /P as written: bits 1 and 2 clear, bits 7, 8 and 13-32 set, bits 9-12 set for R 2.
  static int32_t PermissionValue(uint32_t flags, int revision);

  // /O from the owner password (user password when empty), revision and key length in bytes.
  static QByteArray ComputeOwnerValue(const QByteArray& owner, const QByteArray& user, int revision, int keyBytes);
  // The file key of a user password.
  static QByteArray ComputeFileKey(const QByteArray& user, const QByteArray& ownerValue, int32_t permissions,
                                   const QByteArray& id0, int revision, int keyBytes);
  // /U of a file key: 32 bytes (for R 3 the last 16 are padding).
  static QByteArray ComputeUserValue(const QByteArray& fileKey, const QByteArray& id0, int revision);

  // A handler for new encryption settings and the file's first /ID element. Raises when a
  // password holds a character outside Latin-1 or the level is neither 40 nor 128.
  static std::unique_ptr<PdfSecurity> FromSettings(const PdfEncryptionSettings& settings, const QByteArray& id0);
  // A handler for a file's /Encrypt dictionary; null when its handler or values are not
  // the standard RC4 ones this reader takes. Not authenticated yet.
  static std::unique_ptr<PdfSecurity> FromDictionary(const PdfObject& encrypt, const QByteArray& id0);

  // Tries password as the user password, then as the owner password; on success the
  // file key is known. A password outside Latin-1 never authenticates.
  bool Authenticate(const QString& password);
  bool AuthenticateUser(const QByteArray& password);
  bool AuthenticateOwner(const QByteArray& password);
  bool Authenticated() const { return !key_.isEmpty(); }

  // The key of one object: MD5 of the file key, 3 bytes of number, 2 of generation.
  QByteArray ObjectKey(int number, int generation) const;
  // RC4 over every string and the stream data of object, in place (strings in nested
  // arrays and dictionaries too). A signature dictionary's /Contents is left as it is.
  void CryptObject(PdfObject& object, int number, int generation) const;

  // Writes /Filter, /V, /R, /Length, /O, /U and /P into dictionary (created or read with
  // the file), dropping the keys of other handler versions.
  void FillDictionary(PdfObject& dictionary) const;

  int Version() const { return version_; }
  int Revision() const { return revision_; }
  int KeyBytes() const { return keyBytes_; }
  int32_t Permissions() const { return permissions_; }
  const QByteArray& OwnerValue() const { return o_; }
  const QByteArray& UserValue() const { return u_; }
  const QByteArray& FileKey() const { return key_; }

private:
  int version_ = 2, revision_ = 3, keyBytes_ = 16;
  int32_t permissions_ = -4;
  QByteArray o_, u_, id0_, key_;
};
