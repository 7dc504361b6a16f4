// RC4 comes from the classic RC4_set_key and RC4 calls: the EVP cipher needs OpenSSL's
// legacy provider, which the program does not load.
#define OPENSSL_API_COMPAT 0x10100000L

#include "output/pdf/PdfSecurity.h"

#include "foundation/Exception.h"

#include <openssl/evp.h>
#include <openssl/rc4.h>

namespace {

// Fills up short passwords and is itself encrypted to make /U. Other PDF programs use the same 32
// bytes, so changing one would break the exchange of files with them.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Gives the key for one numbered RC4 pass. A value of 0 returns the key unchanged, which
// AuthenticateOwner uses for its last pass.
QByteArray XorKey(const QByteArray& key, int value) {
  QByteArray out = key;
  for (char& c : out) c = char(uint8_t(c) ^ uint8_t(value));
  return out;
}

// The RC4 key that /O is made with (and opened with): MD5 of the padded owner password,
// hashed 50 times more for R 3.
QByteArray OwnerKey(const QByteArray& owner, int revision, int keyBytes) {
  QByteArray hash = PdfSecurity::MD5(PdfSecurity::PadPassword(owner));
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) hash = PdfSecurity::MD5(hash);
  return hash.left(revision >= 3 ? keyBytes : 5);
}

bool IsName(const PdfValue& value, const char* name) {
  return value && value->Is(PdfKind::Name) && value->Bytes() == name;
}

// Leaves out untouched on failure, and refuses a reference or a real as well as an absent key.
bool IntegerEntry(const PdfObject& dict, const char* key, int64_t& out) {
  PdfValue v = dict.Get(key);
  if (!v || !v->Is(PdfKind::Integer)) return false;
  out = v->IntValue();
  return true;
}

}  // namespace

QByteArray PdfSecurity::PaddingString() { return QByteArray(reinterpret_cast<const char*>(kPadding), 32); }

// The result has 32 bytes for any input: "abc" gets the first 29 padding bytes, an empty password
// the whole padding, and a longer one is cut. Text already 32 bytes long comes back unchanged,
// which AuthenticateOwner relies on.
QByteArray PdfSecurity::PadPassword(const QByteArray& password) {
  QByteArray out = password.left(32);
  out += PaddingString().left(32 - out.size());
  return out;
}

bool PdfSecurity::Latin1(const QString& text, QByteArray& bytes) {
  bytes.clear();
  bytes.reserve(text.size());
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return false;
    bytes += char(c.unicode());
  }
  return true;
}

QByteArray PdfSecurity::MD5(const QByteArray& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(data.constData(), size_t(data.size()), digest, &size, EVP_md5(), nullptr) || size != 16)
    throw Exception(QStringLiteral("MD5 is not available"));
  return QByteArray(reinterpret_cast<const char*>(digest), 16);
}

QByteArray PdfSecurity::RC4(const QByteArray& key, const QByteArray& data) {
  QByteArray out(data.size(), Qt::Uninitialized);
  if (data.isEmpty()) return out;
  RC4_KEY state;
  // The state is set up anew on each call, so every string or stream starts at the beginning of
  // the key stream. RC4 is symmetric: the same call encrypts and decrypts, and the length stays
  // the same.
  RC4_set_key(&state, int(key.size()), reinterpret_cast<const unsigned char*>(key.constData()));
  ::RC4(&state, size_t(data.size()), reinterpret_cast<const unsigned char*>(data.constData()),
        reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// With no flags set, R 3 gives 0xFFFFF0C0, which is -3904, and R 2 gives 0xFFFFFFC0, which is -64.
int32_t PdfSecurity::PermissionValue(uint32_t flags, int revision) {
  uint32_t p = flags & PdfEncryptionSettings::All;
  p |= 0xC0u;         // bits 7 and 8
  p |= 0xFFFFF000u;   // bits 13 to 32
  if (revision == 2) p |= 0xF00u;  // bits 9 to 12 mean nothing at R 2 and are set
  return int32_t(p);
}

// Encrypts the padded user password under the owner's key, so that the owner password can recover
// it. An empty owner password is replaced by the user password. R 3 makes 20 passes in all: one
// with the key itself and 19 with its XOR variants.
QByteArray PdfSecurity::ComputeOwnerValue(const QByteArray& owner, const QByteArray& user, int revision,
                                          int keyBytes) {
  QByteArray key = OwnerKey(owner.isEmpty() ? user : owner, revision, keyBytes);
  QByteArray value = RC4(key, PadPassword(user));
  if (revision >= 3)
    for (int i = 1; i <= 19; ++i) value = RC4(XorKey(key, i), value);
  return value;
}

// The order of the hashed parts is fixed: padded password, /O, permissions with the low byte first
// (-3904 gives C0 F0 FF FF), then the first file ID. A change to any of them gives another key.
// Unlike OwnerKey, the extra rounds hash only the first n bytes of the digest.
QByteArray PdfSecurity::ComputeFileKey(const QByteArray& user, const QByteArray& ownerValue, int32_t permissions,
                                       const QByteArray& id0, int revision, int keyBytes) {
  QByteArray input = PadPassword(user) + ownerValue;
  uint32_t p = uint32_t(permissions);
  for (int i = 0; i < 4; ++i) input += char((p >> (8 * i)) & 0xFF);
  input += id0;
  QByteArray hash = MD5(input);
  int n = revision >= 3 ? keyBytes : 5;
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) hash = MD5(hash.left(n));
  return hash.left(n);
}

QByteArray PdfSecurity::ComputeUserValue(const QByteArray& fileKey, const QByteArray& id0, int revision) {
  if (revision < 3) return RC4(fileKey, PaddingString());
  QByteArray value = RC4(fileKey, MD5(PaddingString() + id0));
  for (int i = 1; i <= 19; ++i) value = RC4(XorKey(fileKey, i), value);
  // The last 16 bytes are arbitrary; the padding string's first half is as good as any.
  return value + PaddingString().left(16);
}

// Throws on unusable settings, and otherwise returns an object that can encrypt at once. The order
// of the last steps matters: the file key is made from /O and the permissions, and /U from the
// file key.
std::unique_ptr<PdfSecurity> PdfSecurity::FromSettings(const PdfEncryptionSettings& settings, const QByteArray& id0) {
  QByteArray user, owner;
  if (!Latin1(settings.UserPassword, user) || !Latin1(settings.OwnerPassword, owner))
    throw Exception(QStringLiteral("A PDF password can only hold Latin-1 characters"));
  if (settings.Level != 40 && settings.Level != 128)
    throw Exception(QStringLiteral("Unsupported PDF encryption level %1").arg(settings.Level));
  auto s = std::make_unique<PdfSecurity>();
  bool low = settings.Level == 40;
  s->version_ = low ? 1 : 2;
  s->revision_ = low ? 2 : 3;
  s->keyBytes_ = low ? 5 : 16;
  s->id0_ = id0;
  s->permissions_ = PermissionValue(settings.Permissions, s->revision_);
  s->o_ = ComputeOwnerValue(owner, user, s->revision_, s->keyBytes_);
  s->key_ = ComputeFileKey(user, s->o_, s->permissions_, id0, s->revision_, s->keyBytes_);
  s->u_ = ComputeUserValue(s->key_, id0, s->revision_);
  return s;
}

// Gives null for a dictionary it does not support. The result has no file key yet, so Authenticate
// must succeed before CryptObject is used.
std::unique_ptr<PdfSecurity> PdfSecurity::FromDictionary(const PdfObject& encrypt, const QByteArray& id0) {
  if (!encrypt.Is(PdfKind::Dictionary) || !IsName(encrypt.Get("Filter"), "Standard")) return nullptr;
  int64_t v = 0, r = 0, p = 0, length = 40;
  if (!IntegerEntry(encrypt, "V", v) || !IntegerEntry(encrypt, "R", r) || !IntegerEntry(encrypt, "P", p)) return nullptr;
  if ((v != 1 && v != 2) || (r != 2 && r != 3)) return nullptr;
  if (encrypt.Has("Length") && !IntegerEntry(encrypt, "Length", length)) return nullptr;
  if (length < 40 || length > 128 || length % 8 != 0) return nullptr;
  PdfValue o = encrypt.Get("O"), u = encrypt.Get("U");
  if (!o || !o->Is(PdfKind::String) || o->Bytes().size() != 32) return nullptr;
  if (!u || !u->Is(PdfKind::String) || u->Bytes().size() != 32) return nullptr;
  // Some writers give /P as the unsigned value of the same 32 bits.
  if (p < INT32_MIN || p > int64_t(UINT32_MAX)) return nullptr;
  auto s = std::make_unique<PdfSecurity>();
  s->version_ = int(v);
  s->revision_ = int(r);
  s->keyBytes_ = v == 1 ? 5 : int(length / 8);
  // Both spellings of /P end as the same number: 4294963392 becomes -3904.
  s->permissions_ = int32_t(uint32_t(p));
  s->o_ = o->Bytes();
  s->u_ = u->Bytes();
  s->id0_ = id0;
  return s;
}

bool PdfSecurity::AuthenticateUser(const QByteArray& password) {
  QByteArray key = ComputeFileKey(password, o_, permissions_, id0_, revision_, keyBytes_);
  QByteArray u = ComputeUserValue(key, id0_, revision_);
  // At R 3 only the first 16 bytes of /U are computed from the key; the rest is filler that may
  // differ between writers.
  int compared = revision_ >= 3 ? 16 : 32;
  if (u.left(compared) != u_.left(compared)) return false;
  // Stored only on a match, so a failed attempt leaves an earlier key in place.
  key_ = key;
  return true;
}

bool PdfSecurity::AuthenticateOwner(const QByteArray& password) {
  // The owner password opens /O, which holds the padded user password.
  QByteArray key = OwnerKey(password, revision_, keyBytes_);
  QByteArray user = o_;
  if (revision_ >= 3) {
    // Undoes the 20 passes of ComputeOwnerValue, from 19 back to the plain key at 0. A wrong
    // password is not noticed here: it yields 32 other bytes, which AuthenticateUser then rejects.
    for (int i = 19; i >= 0; --i) user = RC4(XorKey(key, i), user);
  } else {
    user = RC4(key, user);
  }
  return AuthenticateUser(user);
}

bool PdfSecurity::Authenticate(const QString& password) {
  QByteArray bytes;
  if (!Latin1(password, bytes)) return false;
  return AuthenticateUser(bytes) || AuthenticateOwner(bytes);
}

// Appends three bytes of the number and two of the generation, low byte first: object 258,
// generation 0 adds 02 01 00 00 00. A 5-byte file key gives a 10-byte object key, a 16-byte one
// the full 16.
QByteArray PdfSecurity::ObjectKey(int number, int generation) const {
  QByteArray input = key_;
  for (int i = 0; i < 3; ++i) input += char((uint32_t(number) >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) input += char((uint32_t(generation) >> (8 * i)) & 0xFF);
  return MD5(input).left(std::min<qsizetype>(key_.size() + 5, 16));
}

namespace {

// Changes strings in place and leaves names, numbers and references alone; the target of a
// reference is an object with its own key. The depth limit lies above the parser's 200, so parsed
// values are covered in full.
void CryptValue(PdfObject& value, const QByteArray& key, int depth) {
  if (depth > 256) return;
  switch (value.Kind()) {
    case PdfKind::String: value.SetBytes(PdfSecurity::RC4(key, value.Bytes())); break;
    case PdfKind::Array:
      for (auto& item : value.Items())
        if (item) CryptValue(*item, key, depth + 1);
      break;
    case PdfKind::Dictionary:
    case PdfKind::Stream: {
      // The signature bytes in /Contents stay unencrypted in a PDF file, so they are passed over
      // in both directions.
      bool signature = IsName(value.Get("Type"), "Sig");
      for (auto& e : value.Entries())
        if (e.second && !(signature && e.first == "Contents")) CryptValue(*e.second, key, depth + 1);
      break;
    }
    default: break;
  }
}

}  // namespace

// Encrypts plain content and decrypts encrypted content, so a second call with the same numbers
// restores the object. They must be the numbers the object has in the file being read or written.
// Stream data is taken as it stands: when writing, compression has to come first, because readers
// decrypt before they inflate.
void PdfSecurity::CryptObject(PdfObject& object, int number, int generation) const {
  QByteArray key = ObjectKey(number, generation);
  CryptValue(object, key, 0);
  if (object.Is(PdfKind::Stream)) object.SetData(RC4(key, object.Data()), object.Encoded());
}

void PdfSecurity::FillDictionary(PdfObject& dictionary) const {
  // These entries belong to later encryption versions and would contradict the V 1 or 2 written
  // below. Other entries are kept.
  for (const char* key : {"CF", "StmF", "StrF", "EncryptMetadata", "OE", "UE", "Perms"}) dictionary.Remove(key);
  dictionary.Set("Filter", PdfObject::Name("Standard"));
  dictionary.Set("U", PdfObject::String(u_, true));
  dictionary.Set("O", PdfObject::String(o_, true));
  dictionary.Set("P", PdfObject::Integer(permissions_));
  dictionary.Set("V", PdfObject::Integer(version_));
  dictionary.Set("R", PdfObject::Integer(revision_));
  dictionary.Set("Length", PdfObject::Integer(keyBytes_ * 8));
}
