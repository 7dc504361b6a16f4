/*
 * Keeps registry-style keys and values in a text file, which only the current user's root has. A
 * read parses the whole file into a tree of keys and looks up a path in it; no tree is kept
 * between calls, so each call sees what other processes wrote. A write goes through mutate, which
 * takes an exclusive lock, loads the file again, changes the tree and renames a new file over the
 * old one. Thanks to that rename readers need no lock: they get the old file or the new one,
 * whole.
 */
#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// In-memory form of one store file.

struct RegValue {
  // Empty for the key's default value, which the file shows as @.
  QString name;
  // Tells which of text and number counts; the other stays empty or 0.
  bool isInteger = false;
  QString text;
  qint32 number = 0;
};

// A key that owns its subkeys. Names are matched without regard to case but keep the spelling they
// were first added with. New entries go to the end, so rewriting a store keeps its order.
struct RegKey {
  QString name;
  std::vector<RegValue> values;
  // Held by pointer so that a RegKey* from child or addChild stays valid when the vector grows.
  std::vector<std::unique_ptr<RegKey>> children;

  RegKey* child(const QString& childName) const {
    for (const auto& c : children)
      if (c->name.compare(childName, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
  }
  RegKey* addChild(const QString& childName) {
    if (RegKey* existing = child(childName)) return existing;
    children.push_back(std::make_unique<RegKey>());
    children.back()->name = childName;
    return children.back().get();
  }
  // The result points into the vector, so adding a value can make it invalid.
  RegValue* value(const QString& valueName) {
    for (auto& v : values)
      if (v.name.compare(valueName, Qt::CaseInsensitive) == 0) return &v;
    return nullptr;
  }
};

RegKey* findKey(RegKey& root, const QStringList& path) {
  RegKey* key = &root;
  for (const QString& part : path) {
    key = key->child(part);
    if (!key) return nullptr;
  }
  return key;
}

// Adds just the parts that are missing; an empty path gives the root itself.
RegKey* makeKey(RegKey& root, const QStringList& path) {
  RegKey* key = &root;
  for (const QString& part : path) key = key->addChild(part);
  return key;
}

// Spelling of the path as the store keeps it (the parts that exist), the rest as given.
QStringList storedSpelling(RegKey& root, const QStringList& path) {
  QStringList out;
  RegKey* key = &root;
  for (const QString& part : path) {
    // Once a part is missing, key stays null and the rest passes through as given. With
    // Software\App stored, software\app\New gives Software\App\New.
    key = key ? key->child(part) : nullptr;
    out << (key ? key->name : part);
  }
  return out;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Key names go into the file unescaped, so a line break in one would split its header line.
// resolve uses this test to refuse such names.
bool hasControl(const QString& s) {
  for (QChar c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Text form: "; comment", "[Key\Sub]", "\"name\"=\"text\"", "\"name\"=dword:0000002a",
// "@=..." for the default value.

QString escapeText(const QString& s) {
  QString out;
  out.reserve(s.size() + 2);
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\': out += QLatin1String("\\\\"); break;
      case '"': out += QLatin1String("\\\""); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default:
        // Other control characters get two hex digits, the width the parser reads back: U+0001
        // becomes \x01. With line breaks escaped as well, a value always fits on one line, which
        // parse relies on.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
          out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

QString quoted(const QString& s) { return QLatin1Char('"') + escapeText(s) + QLatin1Char('"'); }

// Writes a key's header and values, then its subkeys, each under its full path. A key without
// values still gets a header, or it would be lost at the next load. The root is written as "[]",
// and only when it has values of its own.
void writeKey(const RegKey& key, const QString& path, bool isRoot, QByteArray& out) {
  if (!isRoot || !key.values.empty()) {
    out += '\n';
    out += ('[' + path + "]\n").toUtf8();
    for (const RegValue& v : key.values) {
      QString line = v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name);
      line += QLatin1Char('=');
      // The unsigned cast keeps negative numbers within 8 digits: -1 is written as dword:ffffffff,
      // and parse casts it back.
      if (v.isInteger)
        line += QStringLiteral("dword:%1").arg(quint32(v.number), 8, 16, QLatin1Char('0'));
      else
        line += quoted(v.text);
      out += line.toUtf8();
      out += '\n';
    }
  }
  // A subkey of the root gets no leading backslash, since parse refuses empty parts.
  for (const auto& c : key.children)
    writeKey(*c, isRoot ? c->name : path + QLatin1Char('\\') + c->name, false, out);
}

QByteArray serialize(const RegKey& root, const QString& rootName) {
  QByteArray out = "; Quillpage registry store: " + rootName.toUtf8() + "\n";
  writeKey(root, QString(), true, out);
  return out;
}

// Reads quoted texts and carries the file name and line number for the error messages; parse makes
// a new one for each line.
class Parser {
public:
  Parser(const QString& file, int line) : file_(file), line_(line) {}

  [[noreturn]] void fail(const QString& what) const {
    throw RegistryError(QStringLiteral("Registry store %1, line %2: %3").arg(file_).arg(line_).arg(what));
  }

  // A double-quoted text with escapes starting at pos; pos ends after the closing quote.
  QString quotedText(const QString& s, qsizetype& pos) const {
    if (pos >= s.size() || s[pos] != QLatin1Char('"')) fail(QStringLiteral("a double quote is expected"));
    ++pos;
    QString out;
    while (pos < s.size()) {
      QChar c = s[pos++];
      if (c == QLatin1Char('"')) return out;
      if (c != QLatin1Char('\\')) {
        out += c;
        continue;
      }
      // A backslash at the very end has nothing to escape and falls through to the unterminated
      // error.
      if (pos >= s.size()) break;
      QChar e = s[pos++];
      switch (e.unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case '"': out += QLatin1Char('"'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'x': {
          bool ok = false;
          // The length is checked first because mid returns a shorter text near the end, and
          // toUInt would accept a single digit.
          uint code = pos + 2 <= s.size() ? s.mid(pos, 2).toUInt(&ok, 16) : 0;
          if (!ok) fail(QStringLiteral("bad \\x escape"));
          out += QChar(char16_t(code));
          pos += 2;
          break;
        }
        default: fail(QStringLiteral("unknown escape \\%1").arg(e));
      }
    }
    fail(QStringLiteral("unterminated text"));
  }

private:
  QString file_;
  int line_;
};

// Builds the tree line by line. A malformed line raises instead of being skipped: mutate writes
// back what was parsed, so a skipped line would be lost for good at the next write.
std::unique_ptr<RegKey> parse(const QByteArray& bytes, const QString& file) {
  auto root = std::make_unique<RegKey>();
  RegKey* current = nullptr;
  qsizetype start = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) start = 3;
  int lineNo = 0;
  while (start < bytes.size()) {
    // Splitting bytes before decoding is sound, since no multi-byte UTF-8 sequence contains a
    // newline byte.
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    QByteArray raw = bytes.mid(start, end - start);
    start = end + 1;
    ++lineNo;
    if (raw.endsWith('\r')) raw.chop(1);
    Parser p(file, lineNo);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString line = decoder.decode(raw);
    if (decoder.hasError()) p.fail(QStringLiteral("not UTF-8 text"));
    QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) continue;

    if (trimmed.startsWith(QLatin1Char('['))) {
      if (!trimmed.endsWith(QLatin1Char(']'))) p.fail(QStringLiteral("key line without \"]\""));
      QString path = trimmed.mid(1, trimmed.size() - 2);
      QStringList parts;
      // An empty path is the "[]" header of the root and leaves parts empty.
      if (!path.isEmpty()) {
        parts = path.split(QLatin1Char('\\'));
        for (const QString& part : parts)
          if (part.isEmpty()) p.fail(QStringLiteral("empty key name in \"%1\"").arg(path));
      }
      // A header repeated in the file continues the key made earlier, and one with no values after
      // it still makes its key.
      current = makeKey(*root, parts);
      continue;
    }

    if (!current) p.fail(QStringLiteral("value outside a key"));
    qsizetype pos = 0;
    QString name;
    if (trimmed.startsWith(QLatin1Char('@'))) {
      // The name stays empty, which is how the default value is stored.
      pos = 1;
    } else {
      name = p.quotedText(trimmed, pos);
    }
    if (pos >= trimmed.size() || trimmed[pos] != QLatin1Char('=')) p.fail(QStringLiteral("\"=\" expected"));
    ++pos;
    RegValue v;
    v.name = name;
    // A text that happens to begin with "dword:" is not mistaken for a number, because its opening
    // quote comes first.
    if (trimmed.mid(pos).startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
      QString digits = trimmed.mid(pos + 6);
      bool ok = false;
      // Eight hex digits fill exactly 32 bits, so the limit rules out overflow. 2a gives 42 and
      // ffffffff becomes -1 in the cast below.
      uint number = digits.size() >= 1 && digits.size() <= 8 ? digits.toUInt(&ok, 16) : 0;
      if (!ok) p.fail(QStringLiteral("bad dword \"%1\"").arg(digits));
      v.isInteger = true;
      v.number = qint32(number);
    } else {
      v.text = p.quotedText(trimmed, pos);
      if (pos != trimmed.size()) p.fail(QStringLiteral("text after the value"));
    }
    // When a name occurs twice in a key, the later line wins and takes the earlier one's place.
    if (RegValue* existing = current->value(name))
      *existing = v;
    else
      current->values.push_back(v);
  }
  return root;
}

// ---------------------------------------------------------------------------------------
// Files.

class Fd {
public:
  // Takes ownership of the descriptor and closes it when the scope ends, also on an exception.
  // Copying is barred because a second close could hit an unrelated file that got the same number
  // meanwhile.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

QString configHome() {
  QByteArray env = qgetenv("XDG_CONFIG_HOME");
  QString folder = QString::fromLocal8Bit(env);
  // A relative folder would make the store depend on the working directory, so it is passed over
  // like an empty one.
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return folder;
}

// The whole store; a missing file is an empty store, anything unreadable an error.
std::unique_ptr<RegKey> load(const QString& file) {
  QByteArray path = QFile::encodeName(file);
  Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::make_unique<RegKey>();
    throw RegistryError(QStringLiteral("Registry store %1 cannot be opened: %2").arg(file, errnoText()));
  }
  // A folder can be opened for reading too, so the type is checked on the descriptor already held.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw RegistryError(QStringLiteral("Registry store %1 is not a file").arg(file));
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RegistryError(QStringLiteral("Registry store %1 cannot be read: %2").arg(file, errnoText()));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return parse(bytes, file);
}

// Each missing folder of the path is made with mode 0700.
void makeFolders(const QString& folder) {
  if (QFileInfo(folder).isDir()) return;
  QString parent = QFileInfo(folder).absolutePath();
  // Parents are made first; the recursion ends at an existing folder or at "/", which is its own
  // parent.
  if (parent != folder) makeFolders(parent);
  QByteArray path = QFile::encodeName(folder);
  // EEXIST is fine: another process may have made the folder since the check above.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    throw RegistryError(QStringLiteral("Registry folder %1 cannot be made: %2").arg(folder, errnoText()));
}

void writeAll(int fd, const QByteArray& bytes, const QString& file) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  // write may take fewer bytes than asked, so the loop moves on by what it reports.
  while (left > 0) {
    ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RegistryError(QStringLiteral("Registry store %1 cannot be written: %2").arg(file, errnoText()));
    p += n;
    left -= n;
  }
}

// Locks the store, reads it again, applies the change and puts the new file in place.
void mutate(RegistryRoot root, const std::function<void(RegKey&)>& change) {
  QString file = TRegistry::StoreFile(root);
  // Writing to a root without a store raises, whereas loadRoot reads it as empty.
  if (file.isEmpty())
    throw RegistryError(QStringLiteral("The registry root %1 cannot be written").arg(TRegistry::RootKeyName(root)));
  QString folder = QFileInfo(file).absolutePath();
  makeFolders(folder);

  // The lock sits on a file of its own because the store is replaced by each write: a lock on the
  // old file would not hold off a writer that opens the new one. It is released when lock goes out
  // of scope, after the rename.
  QByteArray lockPath = QFile::encodeName(file + QStringLiteral(".lock"));
  Fd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0)
    throw RegistryError(QStringLiteral("Registry lock %1.lock cannot be opened: %2").arg(file, errnoText()));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      throw RegistryError(QStringLiteral("Registry lock %1.lock cannot be taken: %2").arg(file, errnoText()));
  }

  // Loading must happen under the lock. Otherwise two writers could start from the same content,
  // and the second would undo the first one's change.
  std::unique_ptr<RegKey> store = load(file);
  change(*store);
  QByteArray bytes = serialize(*store, TRegistry::RootKeyName(root));

  // The temporary file lies beside the store because rename cannot cross file systems. mkostemp
  // replaces the XXXXXX in place, so tmpPath then holds the real name.
  QByteArray tmpPath = QFile::encodeName(file) + ".XXXXXX";
  Fd tmp(::mkostemp(tmpPath.data(), O_CLOEXEC));
  if (tmp.get() < 0)
    throw RegistryError(QStringLiteral("Registry store %1: temporary file cannot be made: %2").arg(file, errnoText()));
  try {
    writeAll(tmp.get(), bytes, file);
    // The data is flushed before the rename; in the other order a crash could leave the store's
    // name on incomplete content.
    if (::fchmod(tmp.get(), 0600) != 0 || ::fsync(tmp.get()) != 0)
      throw RegistryError(QStringLiteral("Registry store %1 cannot be flushed: %2").arg(file, errnoText()));
    tmp.reset();
    if (::rename(tmpPath.constData(), QFile::encodeName(file).constData()) != 0)
      throw RegistryError(QStringLiteral("Registry store %1 cannot be replaced: %2").arg(file, errnoText()));
  } catch (...) {
    ::unlink(tmpPath.constData());
    throw;
  }
  // The rename itself reaches the disk with the folder.
  Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, as the new store is already in place.
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::unique_ptr<RegKey> loadRoot(RegistryRoot root) {
  QString file = TRegistry::StoreFile(root);
  if (file.isEmpty()) return std::make_unique<RegKey>();
  return load(file);
}

}  // namespace

// -----------------------------------------------------------------------------------------

TRegistry::TRegistry(RegistryRoot root) : root_(root) {}

void TRegistry::SetRootKey(RegistryRoot root) {
  // The current path belongs to the old root and means nothing under the new one.
  CloseKey();
  root_ = root;
}

// StoreFile builds the file name from these texts, so changing one would detach the existing
// store.
QString TRegistry::RootKeyName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
    case RegistryRoot::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
    case RegistryRoot::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RegistryRoot::Users: return QStringLiteral("HKEY_USERS");
    case RegistryRoot::CurrentConfig: return QStringLiteral("HKEY_CURRENT_CONFIG");
  }
  return QString();
}

// An empty result marks a root without a store, and loadRoot and mutate both test for it.
QString TRegistry::StoreFile(RegistryRoot root) {
  if (root != RegistryRoot::CurrentUser) return QString();
  return configHome() + QStringLiteral("/Quillpage/registry/") + RootKeyName(root) + QStringLiteral(".reg");
}

// A leading backslash starts at the root, anything else at the current key. With Software\App
// open, Sub gives Software\App\Sub and \Sub gives Sub. An empty key means the current key, a lone
// backslash the root.
QStringList TRegistry::resolve(const QString& key) const {
  QString path = key;
  QStringList parts;
  if (path.startsWith(QLatin1Char('\\')))
    path.remove(0, 1);
  else
    parts = currentPath_;
  // One trailing backslash is tolerated; a doubled one leaves an empty part and is refused below.
  if (path.endsWith(QLatin1Char('\\'))) path.chop(1);
  if (path.isEmpty()) return parts;
  for (const QString& part : path.split(QLatin1Char('\\'))) {
    if (part.isEmpty()) throw RegistryError(QStringLiteral("Invalid registry key \"%1\": empty key name").arg(key));
    if (hasControl(part))
      throw RegistryError(QStringLiteral("Invalid registry key \"%1\": control character in a key name").arg(key));
    parts << part;
  }
  return parts;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  QStringList path = resolve(key);
  std::unique_ptr<RegKey> store = loadRoot(root_);
  // An existing key is opened without writing anything. When the key is missing and may not be
  // created, the key opened before stays current.
  if (!findKey(*store, path)) {
    if (!canCreate) return false;
    mutate(root_, [&](RegKey& fresh) { makeKey(fresh, path); });
    // Loaded again because mutate worked on a tree of its own, and the spelling comes from the
    // stored one.
    store = loadRoot(root_);
  }
  currentPath_ = storedSpelling(*store, path);
  keyOpen_ = true;
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
  QStringList path = resolve(key);
  std::unique_ptr<RegKey> store = loadRoot(root_);
  if (!findKey(*store, path)) return false;
  currentPath_ = storedSpelling(*store, path);
  keyOpen_ = true;
  // Makes later writes raise in requireWritable until the key is closed or opened by OpenKey.
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  // An empty path is the root, so reads with no key open look at the root's own values.
  currentPath_.clear();
  keyOpen_ = false;
  readOnly_ = false;
}

bool TRegistry::KeyExists(const QString& key) {
  QStringList path = resolve(key);
  std::unique_ptr<RegKey> store = loadRoot(root_);
  return findKey(*store, path) != nullptr;
}

bool TRegistry::ValueExists(const QString& name) {
  std::unique_ptr<RegKey> store = loadRoot(root_);
  RegKey* key = findKey(*store, currentPath_);
  // False as well when the current key is no longer in the file.
  return key && key->value(name);
}

QString TRegistry::ReadString(const QString& name) {
  std::unique_ptr<RegKey> store = loadRoot(root_);
  RegKey* key = findKey(*store, currentPath_);
  RegValue* v = key ? key->value(name) : nullptr;
  // A missing key or value gives a null text without an error; only a value of the other type
  // raises.
  if (!v) return QString();
  if (v->isInteger) throw RegistryError(QStringLiteral("Invalid data type for '%1': an integer, not a text").arg(name));
  return v->text;
}

int TRegistry::ReadInteger(const QString& name) {
  std::unique_ptr<RegKey> store = loadRoot(root_);
  RegKey* key = findKey(*store, currentPath_);
  RegValue* v = key ? key->value(name) : nullptr;
  // Unlike ReadString this raises, since any number returned could be a real value.
  if (!v) throw RegistryError(QStringLiteral("Failed to get data for '%1': no such value").arg(name));
  if (!v->isInteger) throw RegistryError(QStringLiteral("Invalid data type for '%1': a text, not an integer").arg(name));
  return v->number;
}

void TRegistry::requireWritable(const QString& name) const {
  if (readOnly_) throw RegistryError(QStringLiteral("Failed to set data for '%1': the key is open for reading only").arg(name));
}

void TRegistry::writeValue(const QString& name, bool isInteger, const QString& text, int number) {
  requireWritable(name);
  QStringList path = currentPath_;
  mutate(root_, [&](RegKey& store) {
    // makeKey rather than findKey, so the current key is made again if it has gone from the file
    // since it was opened.
    RegKey* key = makeKey(store, path);
    RegValue* v = key->value(name);
    if (!v) {
      key->values.push_back(RegValue{name, false, QString(), 0});
      // The pointer is taken after push_back, which may move the vector's elements.
      v = &key->values.back();
    }
    // The type is set anew on each write, so a text can replace an integer of the same name and
    // the reverse.
    v->isInteger = isInteger;
    v->text = isInteger ? QString() : text;
    v->number = isInteger ? number : 0;
  });
}

void TRegistry::WriteString(const QString& name, const QString& value) { writeValue(name, false, value, 0); }

void TRegistry::WriteInteger(const QString& name, int value) { writeValue(name, true, QString(), value); }
