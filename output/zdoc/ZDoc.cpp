/*
 * Builds and updates a package: a zip archive with one folder for each DocId, holding a document,
 * its XML parts and its extra files. Opening extracts only the XML into a work folder named after
 * the thread. The Add methods stage files there, the Set methods change the parts in memory, and
 * SaveZdoc writes the parts out, packs the folder and closes the archive. The archive file changes
 * only at that close, so a failed save leaves it alone. After a save fArchive is empty and a
 * second save is refused; after a wrong password CheckPassword refuses further work.
 */
#include "output/zdoc/ZDoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKFindFile.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKStrings.h"
#include "foundation/HVKSystem.h"

namespace {

const QString kNoDocId = QStringLiteral("ZDoc ID is not define");

// The five parts, in the order of TDocument's fields.
const QLatin1String kPartNames[] = {ZDocPropertyXml, ZDocIndexXml, ZDocTraceXml, ZDocVariableXml,
                                    ZDocCommentXml};

// Only ASCII digits and letters count; digits of other scripts must not get into a folder name.
bool IsHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The form HVKCreateGUID gives, in any letter case: a DocId becomes a folder name.
void RequireDocId(const QString& docId) {
  // 36 characters and two braces make 38; the opening brace moves the hyphens from 8, 13, 18 and
  // 23 to one place further. The size is tested first, so the later index reads stay inside the
  // string.
  bool ok = docId.size() == 38 && docId.front() == u'{' && docId.back() == u'}';
  for (qsizetype i = 1; ok && i < 37; ++i)
    ok = (i == 9 || i == 14 || i == 19 || i == 24) ? docId[i] == u'-' : IsHex(docId[i]);
  if (!ok) throw Exception(QStringLiteral("\"%1\" is not a valid DocId (a GUID in braces)").arg(docId));
}

// An empty name would make a target the folder itself, and ".." its parent. Whatever PlainFileName
// would change is refused, not silently altered.
bool IsPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         PlainFileName(name) == name;
}

// The base name of a file a caller hands in; it becomes an entry name as it is.
QString CallerFileName(const QString& file) {
  // "/tmp/a/b.pdf" gives "b.pdf"; a path that ends in "/" gives an empty name, which is refused
  // below.
  const QString name = QFileInfo(file).fileName();
  if (!IsPlainName(name))
    throw Exception(QStringLiteral("The file name \"%1\" is not a plain file name").arg(name));
  return name;
}

// Entry names compare with "\" read as "/" and case ignored.
QString EntryKey(const QString& name) {
  // "Docs\A.XML" and "docs/a.xml" both give "docs/a.xml". The key is for comparing only; files and
  // entries keep their own spelling.
  QString key = name;
  key.replace(u'\\', u'/');
  return key.toCaseFolded();
}

// The text is copied because the C string belongs to the error and goes with zip_error_fini.
QString ZipErrorText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Closes the entry on early exits from ExtractEntry; the normal end closes it by hand to see the
// error code.
struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// libzip compresses one entry after the other while it writes the archive. Files of this
// size and more are deflated beforehand, side by side on worker threads, each into a file
// of its own, and handed to libzip as compressed data, which it only encrypts and copies.
constexpr qint64 kDeflateAheadBytes = 1 << 20;
// Counts the calling thread too, so at most three helpers are started.
constexpr unsigned kDeflateThreads = 4;

// One file deflated ahead, and the libzip source that reads it back. The source owns it.
struct DeflatedFile {
  QString file;    // the staged file
  QString packed;  // its raw Deflate stream
  zip_uint64_t size = 0;
  zip_uint64_t packedSize = 0;
  uLong crc = 0;
  time_t mtime = 0;
  mode_t mode = 0;
  // Empty means success. The worker writes it, and CreateZip reads it only after all threads are
  // joined.
  QString failure;
  std::FILE* in = nullptr;
  // The last error of DeflatedSource, kept until libzip asks for it with ZIP_SOURCE_ERROR.
  zip_error_t error;

  DeflatedFile() { zip_error_init(&error); }
  ~DeflatedFile() {
    if (in) std::fclose(in);
    zip_error_fini(&error);
  }
};

// Level 1, as libzip would deflate it. Runs on a worker thread: failures are noted, not raised.
void DeflateFile(DeflatedFile& d) {
  std::FILE* in = std::fopen(QFile::encodeName(d.file).constData(), "rb");
  std::FILE* out = std::fopen(QFile::encodeName(d.packed).constData(), "wb");
  z_stream z{};
  // Negative window bits give a raw stream without zlib header and checksum, which is the form a
  // zip entry holds. The stream is only started when both files are open, and deflateEnd below
  // runs just for a started one.
  bool ok = in && out && deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (ok) {
    struct stat st;
    // When fstat fails, time and mode simply stay 0.
    if (::fstat(::fileno(in), &st) == 0) {
      d.mtime = st.st_mtime;
      d.mode = st.st_mode;
    }
    std::vector<unsigned char> input(256 * 1024), output(256 * 1024);
    d.crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    // The end of the file decides when to finish, not a short read. A file of exactly 1 MiB fills
    // four reads of 256 KiB without reaching the end; the fifth gives 0 bytes and finishes the
    // stream.
    while (ok && flush != Z_FINISH) {
      const size_t n = std::fread(input.data(), 1, input.size(), in);
      if (std::ferror(in)) ok = false;
      flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
      d.size += n;
      d.crc = crc32(d.crc, input.data(), uInt(n));
      z.next_in = input.data();
      z.avail_in = uInt(n);
      // A full output buffer means that more may be waiting, so deflate is called until it leaves
      // room. By then the input is used up too and its buffer can be refilled.
      do {
        z.next_out = output.data();
        z.avail_out = uInt(output.size());
        // Z_BUF_ERROR only says that no progress was possible, so it does not count as a failure.
        if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
        const size_t have = output.size() - z.avail_out;
        if (std::fwrite(output.data(), 1, have, out) != have) ok = false;
        d.packedSize += have;
      } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  if (in) std::fclose(in);
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  if (out && std::fclose(out) != 0) ok = false;
  if (!ok) d.failure = QStringLiteral("Cannot deflate \"%1\"").arg(d.file);
}

// An exception that leaves a thread function ends the program, so everything, a failed allocation
// included, becomes a text in failure.
void Deflate(DeflatedFile& d) {
  try {
    DeflateFile(d);
  } catch (...) {
    d.failure = CurrentExceptionMessage();
  }
}

// The callback through which libzip reads a file deflated ahead. STAT describes the data, OPEN,
// READ and CLOSE deliver the packed bytes while the archive is written, and FREE ends the life of
// the DeflatedFile. On -1 libzip fetches the reason with ZIP_SOURCE_ERROR.
zip_int64_t DeflatedSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* d = static_cast<DeflatedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      d->in = std::fopen(QFile::encodeName(d->packed).constData(), "rb");
      if (!d->in) {
        zip_error_set(&d->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      // A short read without an error is the end of the file; the next call then gives 0, which
      // tells libzip that the data is complete.
      const size_t n = std::fread(data, 1, length, d->in);
      if (n < length && std::ferror(d->in)) {
        zip_error_set(&d->error, ZIP_ER_READ, errno);
        return -1;
      }
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      std::fclose(d->in);
      d->in = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&d->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // libzip uses only the fields named in valid. Both sizes and the CRC must be there, because
      // it cannot work them out from packed data without unpacking it.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      st->size = d->size;
      st->comp_size = d->packedSize;
      st->crc = zip_uint32_t(d->crc);
      st->mtime = d->mtime;
      // Names the data as already deflated. CreateZip asks for the same method, so libzip does not
      // compress it again. It is not encrypted yet; libzip does that while copying.
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      if (length < sizeof(zip_file_attributes_t)) {
        zip_error_set(&d->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      // What libzip gives an entry read from a file, and the "fast" Deflate option of the
      // general purpose flags, which it sets for level 1.
      auto* attributes = static_cast<zip_file_attributes_t*>(data);
      attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                           ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->host_system = ZIP_OPSYS_UNIX;
      // The Unix mode goes into the upper 16 bits: 0x81A4 (a regular file with rights 644) becomes
      // 0x81A40000.
      attributes->external_file_attributes = zip_uint32_t(d->mode & 0xFFFF) << 16;
      attributes->general_purpose_bit_flags = 0x0004;
      // The mask names the two bits this source decides; the value sets bit 2 and clears bit 1.
      attributes->general_purpose_bit_mask = 0x0006;
      return 0;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&d->error, data, length);
    case ZIP_SOURCE_FREE: delete d; return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. Seeking is not in it, so the source can only be read from start to
      // end.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                            ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default: zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

// ---- TDocument, TDocItem, TListOfDoc -----------------------------------------------------

TDocument::TDocument(const QString& xmlFolder)
    : fDocProperty(std::make_unique<TDocProperty>(xmlFolder + ZDocPropertyXml)),
      fDocIndex(std::make_unique<TDocIndex>(xmlFolder + ZDocIndexXml)),
      fDocTrace(std::make_unique<TDocTrace>(xmlFolder + ZDocTraceXml)),
      fDocVar(std::make_unique<TDocVariable>(xmlFolder + ZDocVariableXml)),
      fDocCom(std::make_unique<TDocComment>(xmlFolder + ZDocCommentXml)) {}

TDocument::~TDocument() {
  // Destructors cannot raise: a failure is logged with the field that failed last.
  QString failed;
  const auto release = [&failed](auto& part, const char* field) {
    try {
      part.reset();
    } catch (...) {
      failed = QLatin1String(field);
    }
  };
  release(fDocProperty, "fDocProperty");
  release(fDocIndex, "fDocIndex");
  release(fDocTrace, "fDocTrace");
  release(fDocVar, "fDocVar");
  release(fDocCom, "fDocCom");
  if (!failed.isEmpty())
    WriteError(QStringLiteral("TDocument.Destroy : Error on:") + failed);
}

// xmlFolder must end in "/", because TDocument puts the part names straight behind it.
TDocItem::TDocItem(const QString& docId, const QString& xmlFolder)
    : Document(std::make_unique<TDocument>(xmlFolder)), DocId(docId), XmlFolder(xmlFolder) {}

TDocItem::~TDocItem() = default;

TListOfDoc::TListOfDoc() = default;

// Frees the items from last to first; the vector's own destructor promises no order.
TListOfDoc::~TListOfDoc() {
  while (!Items.empty()) Items.pop_back();
}

// Also catches the -1 that IndexOfDocId gives for an unknown document.
void TListOfDoc::RequireIndex(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// Takes over the item and gives its index. Duplicates are not looked for here: LoadListOfDoc and
// AddDocument search for the DocId first.
int TListOfDoc::Add(std::unique_ptr<TDocItem> item) {
  Items.push_back(std::move(item));
  return Count() - 1;
}

int TListOfDoc::IndexOfDocId(const QString& docId) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items[size_t(i)]->DocId, docId)) return i;
  return -1;
}

// The list keeps ownership. The pointer survives later calls of Add, since the vector moves only
// its unique_ptrs, but not the replacing or deleting of its item.
TDocItem* TListOfDoc::GetItem(int index) const {
  RequireIndex(index);
  return Items[size_t(index)].get();
}

void TListOfDoc::SetItem(int index, std::unique_ptr<TDocItem> item) {
  RequireIndex(index);
  Items[size_t(index)] = std::move(item);
}

// Later items move down by one, so indexes obtained before are no longer valid.
void TListOfDoc::DeleteItem(int index) {
  RequireIndex(index);
  Items.erase(Items.begin() + index);
}

// ---- TZDOC: opening and closing ------------------------------------------------------------

void TZDOC::ArchiveDiscard::operator()(zip* archive) const { zip_discard(archive); }

// A constructor that throws gets no destructor call, so the archive handle and the work folder are
// cleaned up here. The handle is discarded, which leaves the archive file untouched.
TZDOC::TZDOC(const QString& workPath, const QString& fileName, bool encrypt, bool partner) {
  try {
    Open(workPath, fileName, encrypt, partner);
  } catch (...) {
    const QString message = CurrentExceptionMessage();
    fArchive.reset();
    HVKRemoveTree(fWorkFolder, false);
    throw Exception(QStringLiteral("TZDOC.Create : ") + message);
  }
}

// Both names are checked before anything else, because the work folder derived from them is
// emptied. The archive must be open before the list of documents can be extracted, and that list
// must be loaded before LoadListOfDoc.
void TZDOC::Open(const QString& workPath, const QString& fileName, bool encrypt, bool partner) {
  if (workPath.trimmed().isEmpty()) throw Exception(QStringLiteral("Work path is not define"));
  if (fileName.trimmed().isEmpty()) throw Exception(QStringLiteral("ZDocFileName is not define"));
  // Paths are built by plain joining, so folders end in "/": "/tmp/work" in thread 4711 gives the
  // work folder "/tmp/work/4711/".
  fZdocWorkPath = workPath.endsWith(u'/') ? workPath : workPath + u'/';
  fFileName = fileName;
  fEncrypt = encrypt;
  // An empty password means no encryption in the steps that follow.
  fPassword = encrypt ? ZDocPassword(partner) : QString();
  // One thread builds one package at a time, so a folder of this name can only be left
  // over from a package that was interrupted; its files must not end up in this one.
  fWorkFolder = fZdocWorkPath + QString::number(::gettid()) + u'/';
  HVKRemoveTree(fWorkFolder, true);
  CreateDir(fWorkFolder);
  fListOfDoc = std::make_unique<TListOfDoc>();

  const QString archiveFile = fZdocWorkPath + fFileName;
  const bool exists = HVKFileExists(archiveFile);
  int code = 0;
  // A new archive exists only in memory at first; libzip writes the file at zip_close.
  zip* archive = zip_open(QFile::encodeName(archiveFile).constData(), exists ? 0 : ZIP_CREATE, &code);
  // There is no archive to ask for its error, so the text is made from the code alone.
  // DoProcessFileFailure raises, so a null handle never gets into fArchive.
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = ZipErrorText(&error);
    zip_error_fini(&error);
    DoProcessFileFailure(fFileName, code, text);
  }
  fArchive.reset(archive);
  // This password serves for reading. Entries written later get theirs one by one in CreateZip.
  if (!fPassword.isEmpty() && zip_set_default_password(archive, fPassword.toUtf8().constData()) != 0)
    throw Exception(QStringLiteral("The password cannot be set: %1").arg(ZipErrorText(zip_get_error(archive))));

  const QString documents = fWorkFolder + ZDocDocumentsXml;
  if (exists) {
    const QStringList names = EntryNames();
    const QString key = EntryKey(ZDocDocumentsXml);
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (EntryKey(names[i]) != key) continue;
      if (!ExtractEntry(i, names[i], documents)) {
        // Wrong password: the package stays empty and every later operation refuses it.
        fZDocument = std::make_unique<TZDocument>(QString());
        return;
      }
      break;
    }
  }
  fZDocument = std::make_unique<TZDocument>(documents);
  if (exists) LoadListOfDoc();
}

// Without a SaveZdoc before it, all changes are dropped: the staged files go here and fArchive
// then discards the open archive. An exception must not leave a destructor, so a failure is only
// logged.
TZDOC::~TZDOC() {
  try {
    HVKRemoveTree(fWorkFolder, true);
  } catch (...) {
    WriteError(QStringLiteral("TZDOC.Destroy : ") + CurrentExceptionMessage());
  }
}

// CreateZip gives up the handle after a successful close, and SaveZdoc drops it after a failure;
// from then on this raises.
zip* TZDOC::Archive() const {
  if (!fArchive) throw Exception(QStringLiteral("The archive %1 is already saved").arg(fFileName));
  return fArchive.get();
}

// Creates missing parents too and accepts a folder that already exists, so callers need not test
// first.
void TZDOC::CreateDir(const QString& folder) {
  if (!QDir().mkpath(folder)) throw Exception(QStringLiteral("Unable to create folder %1").arg(folder));
}

// After a wrong password the lists are empty or cut short, and saving them would replace good
// entries in the archive. Adding, setting and saving therefore check this first.
void TZDOC::CheckPassword() {
  if (fPasswordFailed) throw Exception(QStringLiteral("Invalid password for %1").arg(fFileName));
}

// Only notes the failure and does not raise, so the constructor still finishes; ExtractEntry gives
// false to stop the loading.
void TZDOC::DoPasswordFailure(const QString&) { fPasswordFailed = true; }

// Never returns normally, and callers rely on that.
void TZDOC::DoProcessFileFailure(const QString& entryName, int errorCode, const QString& errorText) {
  fFileFailed = true;
  throw Exception(QStringLiteral("The archiv is corrupted \"%1\", error code: %2, error message: \"%3\"  ")
                      .arg(entryName, QString::number(errorCode), errorText));
}

// A checksum that cannot be made gives an empty text, so the document is still added, with an
// empty Crc.
QString TZDOC::GetFileCrc(const QString& file) {
  try {
    return HVKGetFileChecksum(file);
  } catch (...) {
    return QString();
  }
}

// ---- Paths -------------------------------------------------------------------------------

// A DocId already in the package keeps the spelling it has there.
QString TZDOC::ListedDocId(const QString& docId) const {
  const int index = fListOfDoc->IndexOfDocId(docId);
  return index < 0 ? docId : fListOfDoc->GetItem(index)->DocId;
}

// Each path of a document starts here, so its DocId is checked before it becomes part of a path.
QString TZDOC::DocFolder(const QString& docId) const {
  RequireDocId(docId);
  return fWorkFolder + docId + u'/';
}

// DocId {X} gives "{X}/#{X}/" below the work folder. The PDF copy and the thumbs lie directly in
// it, attached files in ATF/ and the parts in XML/.
QString TZDOC::HashFolder(const QString& docId) const { return DocFolder(docId) + u'#' + docId + u'/'; }

QString TZDOC::XmlFolder(const QString& docId) const { return HashFolder(docId) + QLatin1String("XML/"); }

// cleanPath resolves ".." before the comparison. The "/" at the end of root matters: without it
// the folder "/tmp/work/47" would also accept "/tmp/work/4711/x".
void TZDOC::RequireInWorkFolder(const QString& path) const {
  const QString root = QDir::cleanPath(fWorkFolder) + u'/';
  if (!QDir::cleanPath(path).startsWith(root))
    throw Exception(QStringLiteral("\"%1\" lies outside the work folder").arg(path));
}

// The way by which files of callers get into the work folder; the target is checked before
// anything is written.
void TZDOC::CopyIn(const QString& file, const QString& target) {
  RequireInWorkFolder(target);
  // Staged only until SaveZdoc packs it: no need to wait for the disk.
  HVKCopyFile(true, file, target, false);
  HVKSetFileAttributes(QStringLiteral("-R"), target);
}

// ---- Archive access ----------------------------------------------------------------------

QStringList TZDOC::EntryNames() const {
  zip* archive = Archive();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  QStringList names;
  // The position in the list is the entry's index in the archive, and callers use it as such. A
  // deleted entry has no name, so it gets an empty text to keep its place.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    names.append(name ? QString::fromUtf8(name) : QString());
  }
  return names;
}

// Gives true when the target is written and false for a missing or wrong password; other failures
// raise. QSaveFile puts the target in place only at commit, so no early exit leaves a partial file
// there.
bool TZDOC::ExtractEntry(qint64 index, const QString& name, const QString& target) {
  RequireInWorkFolder(target);
  zip* archive = Archive();
  // libzip 1.7 loses the reader it built for an entry it cannot decrypt (strong encryption,
  // an unknown method): such an entry is refused before it is opened.
  zip_stat_t entryStat;
  zip_stat_init(&entryStat);
  // The method counts only when libzip marks the field as valid.
  if (zip_stat_index(archive, zip_uint64_t(index), 0, &entryStat) == 0 &&
      (entryStat.valid & ZIP_STAT_ENCRYPTION_METHOD) && entryStat.encryption_method != ZIP_EM_NONE &&
      !zip_encryption_method_supported(entryStat.encryption_method, 0)) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_ENCRNOTSUPP);
    const QString text = ZipErrorText(&error);
    zip_error_fini(&error);
    DoProcessFileFailure(name, ZIP_ER_ENCRNOTSUPP, text);
  }
  std::unique_ptr<zip_file_t, FileClose> entry(zip_fopen_index(archive, zip_uint64_t(index), 0));
  // Separates a password problem, which is noted and ends in false, from a damaged entry, which
  // raises.
  const auto failed = [&](zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD) {
      DoPasswordFailure(name);
      return false;
    }
    DoProcessFileFailure(name, code, ZipErrorText(error));
    return false;
  };
  if (!entry) return failed(zip_get_error(archive));

  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly))
    throw Exception(QStringLiteral("Cannot write file \"%1\": %2").arg(target, out.errorString()));
  // Only XML parts are extracted: the size cap of the XML reader bounds what is written.
  char block[64 * 1024];
  qint64 total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), block, sizeof block);
    if (n < 0) return failed(zip_file_get_error(entry.get()));
    if (n == 0) break;
    total += n;
    // Tested before the block is written, so the file never grows beyond the limit. The size given
    // in the archive is not used for this.
    if (total > TXMLModule::MaxInputBytes)
      throw Exception(QStringLiteral("The entry \"%1\" is larger than %2 MiB")
                          .arg(name, QString::number(TXMLModule::MaxInputBytes >> 20)));
    if (out.write(block, n) != n)
      throw Exception(QStringLiteral("Cannot write file \"%1\": %2").arg(target, out.errorString()));
  }
  // Closing can report an error of its own. The pointer is released first, or FileClose would
  // close the entry a second time.
  if (const int code = zip_fclose(entry.release())) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = ZipErrorText(&error);
    zip_error_fini(&error);
    DoProcessFileFailure(name, code, text);
  }
  if (!out.commit())
    throw Exception(QStringLiteral("Cannot write file \"%1\": %2").arg(target, out.errorString()));
  return true;
}

// Deletes every entry that is name, with either separator and in any case.
void TZDOC::DeleteEntries(const QString& name) {
  zip* archive = Archive();
  const QString key = EntryKey(name);
  // The names are read once: zip_delete only marks an entry, and the other indexes stay the same
  // until the archive is closed.
  const QStringList names = EntryNames();
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (names[i].isEmpty() || EntryKey(names[i]) != key) continue;
    if (zip_delete(archive, zip_uint64_t(i)) != 0)
      throw Exception(QStringLiteral("Cannot delete \"%1\" from the archive: %2")
                          .arg(names[i], ZipErrorText(zip_get_error(archive))));
  }
}

// ---- Loading -----------------------------------------------------------------------------

void TZDOC::LoadListOfDoc() {
  // Extracts the XML parts of each listed document and makes an item from them. Files of other
  // kinds stay in the archive, and CreateZip leaves their entries alone.
  WithPrefix(QStringLiteral("TZDOC.LoadListOfDoc : "), [&] {
    fDocIds.clear();
    const QStringList names = EntryNames();
    const int count = fZDocument->GetDocumentCount();
    for (int d = 0; d < count; ++d) {
      const QString docId = fZDocument->GetDocument(d);
      // The DocId comes from a file in the archive and is about to become a folder name.
      RequireDocId(docId);
      if (fListOfDoc->IndexOfDocId(docId) >= 0) continue;  // listed twice
      const QString folder = XmlFolder(docId);
      CreateDir(folder);
      const QString prefix = EntryKey(docId + QStringLiteral("/#") + docId + QStringLiteral("/XML/"));
      for (qsizetype i = 0; i < names.size(); ++i) {
        QString name = names[i];
        name.replace(u'\\', u'/');
        if (!EntryKey(name).startsWith(prefix)) continue;
        // The comparison uses the folded name, but the cut is made in the unfolded one, so the
        // file keeps its letter case.
        const QString file = name.mid(prefix.size());
        // Only the XML files of the folder itself ("*.xml").
        if (file.contains(u'/') || !file.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) continue;
        if (!IsPlainName(file))
          throw Exception(QStringLiteral("The entry \"%1\" does not end in a plain file name").arg(names[i]));
        // A password failure ends the whole loading; this document is then not listed.
        if (!ExtractEntry(i, names[i], folder + file)) return;
      }
      fListOfDoc->Add(std::make_unique<TDocItem>(docId, folder));
      fDocIds.append(docId);
    }
  });
}

// ---- Adding ------------------------------------------------------------------------------

void TZDOC::AddDocument(const QString& file, const QString& docId, bool copy, QString& newDocId) {
  // Adds a document, or replaces the main file of one that is listed. An empty docId gets a new
  // GUID, which goes back through newDocId. With copy off the file must exist but is not staged,
  // and Name, Extension, Size and Crc stay empty.
  WithPrefix(QStringLiteral("TZDOC.AddDocument : "), [&] {
    CheckPassword();
    const bool withFile = !file.trimmed().isEmpty();
    if (withFile && !HVKFileExists(file)) throw Exception(QStringLiteral("File %1 does not exist").arg(file));
    fCurrentDocId = docId.trimmed().isEmpty() ? HVKCreateGUID() : ListedDocId(docId);
    if (fCurrentDocId.trimmed().isEmpty()) throw Exception(QStringLiteral("Unable to create a GUID"));
    const QString id = fCurrentDocId;
    const QString folder = DocFolder(id);
    const QString name = withFile && copy ? CallerFileName(file) : QString();
    CreateDir(folder);

    const int index = fListOfDoc->IndexOfDocId(id);
    if (index >= 0) {
      // The old file goes, from the work folder and from the archive.
      TDocProperty& property = *fListOfDoc->GetItem(index)->Document->fDocProperty;
      // Joins what was split at the last dot when the file was added: "report" and ".pdf".
      const QString old = property.GetParamValue(QStringLiteral("Name")) +
                          property.GetParamValue(QStringLiteral("Extension"));
      if (!old.isEmpty()) {
        // The old name comes from the XML of the package, so it is checked before a file of that
        // name is deleted.
        if (!IsPlainName(old))
          throw Exception(QStringLiteral("The file name \"%1\" of document %2 is not a plain file name").arg(old, id));
        RequireInWorkFolder(folder + old);
        if (HVKFileExists(folder + old)) HVKDeleteFile(folder + old);
        // Saving replaces only entries of the same name, so an old file with another name would
        // otherwise stay in the package.
        DeleteEntries(id + u'/' + old);
      }
    }
    // Must follow the removal: a new file with the old one's name would otherwise be deleted
    // straight after copying.
    if (!name.isEmpty()) CopyIn(file, folder + name);

    fZDocument->AddDocument(id);
    CreateDir(XmlFolder(id));
    // The item must be listed before the first call of set, since SetDocumentInfo raises for an
    // unknown DocId.
    if (index < 0) fListOfDoc->Add(std::make_unique<TDocItem>(id, XmlFolder(id)));

    const auto set = [&](const char* element, const QString& value) {
      SetDocumentInfo(id, QLatin1String(element), value);
    };
    set("CreationDate", FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), Clock::Now()));
    // Cleared for a replaced document too, so that the values of the removed file do not remain
    // when no new one is copied.
    for (const char* element : {"Name", "Extension", "Size", "Crc"}) set(element, QString());
    if (index < 0) {
      set("Docid", id);
      for (const char* element : {"BaseRoot", "StoragePath", "Owner", "Origin", "Page", "DocType", "Version"})
        set(element, QString());
    }
    if (!name.isEmpty()) {
      const QString copied = folder + name;
      // The last dot counts, and the extension keeps it: "a.tar.gz" gives "a.tar" and ".gz".
      const qsizetype dot = name.lastIndexOf(u'.');
      set("Name", dot < 0 ? name : name.left(dot));
      set("Extension", dot < 0 ? QString() : name.mid(dot));
      set("Size", QString::number(HVKGetFileSize(copied)));
      set("Crc", GetFileCrc(copied));
    }
    newDocId = fCurrentDocId;
  });
}

// Checks the form of the DocId but not whether the document is listed; DocumentIsPresent does
// that.
void TZDOC::VerifyParamFile(const QString& docId, const QString& file) {
  WithPrefix(QStringLiteral("TZDOC.VerifyParamFile : "), [&] {
    CheckPassword();
    if (docId.trimmed().isEmpty()) throw Exception(kNoDocId);
    if (file.trimmed().isEmpty()) throw Exception(QStringLiteral("File is not define"));
    if (!HVKFileExists(file)) throw Exception(QStringLiteral("File %1 does not exist").arg(file));
    RequireDocId(docId);
  });
}

void TZDOC::VerifyParamThumb(int size, int page) {
  WithPrefix(QStringLiteral("TZDOC.VerifyParamThumb : "), [&] {
    if (size == 0) throw Exception(QStringLiteral("Thumb's size is not define"));
    // Both are written with three digits.
    if (size < 0 || size > 999)
      throw Exception(QStringLiteral("Thumb's size %1 is not between 1 and 999").arg(size));
    if (page < 1 || page > 999)
      throw Exception(QStringLiteral("Thumb's page %1 is not between 1 and 999").arg(page));
  });
}

// The name depends on the DocId alone, so a document has one PDF copy. ListedDocId makes a DocId
// in another letter case end up in the same folder.
void TZDOC::AddCopyPdf(const QString& docId, const QString& file) {
  WithPrefix(QStringLiteral("TZDOC.AddCopyPdf : "), [&] {
    VerifyParamFile(docId, file);
    const QString id = ListedDocId(docId);
    const QString folder = HashFolder(id);
    CreateDir(folder);
    CopyIn(file, folder + u'C' + id + QLatin1String(".pdf"));
  });
}

// Attached files keep their own names, so two with the same base name share one target.
void TZDOC::AddAttachedFile(const QString& docId, const QString& file) {
  WithPrefix(QStringLiteral("TZDOC.AddAttachedFile : "), [&] {
    VerifyParamFile(docId, file);
    const QString name = CallerFileName(file);
    const QString folder = HashFolder(ListedDocId(docId)) + QLatin1String("ATF/");
    CreateDir(folder);
    CopyIn(file, folder + name);
  });
}

// Size 96 and page 2 give "T096.002.jpg". The ending is fixed and does not follow the file handed
// in.
void TZDOC::AddThumb(const QString& docId, const QString& file, int size, int page) {
  WithPrefix(QStringLiteral("TZDOC.AddThumb : "), [&] {
    VerifyParamThumb(size, page);
    VerifyParamFile(docId, file);
    const QString folder = HashFolder(ListedDocId(docId));
    CreateDir(folder);
    CopyIn(file, folder + QStringLiteral("T%1.%2.jpg")
                              .arg(size, 3, 10, QLatin1Char('0'))
                              .arg(page, 3, 10, QLatin1Char('0')));
  });
}

void TZDOC::AddCustomXml(const QString& docId, const QString& file) {
  // A file named like one of the five parts must also replace that part in memory, because SaveXml
  // later writes the parts over the staged files. Other XML files are only staged.
  WithPrefix(QStringLiteral("TZDOC.AddCustomXml : "), [&] {
    VerifyParamFile(docId, file);
    QString name = CallerFileName(file);
    if (!name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
      throw Exception(QStringLiteral("File %1 is a not a xml file").arg(name));
    const QString id = ListedDocId(docId);
    const QString folder = XmlFolder(id);
    for (int part = 0; part < 5; ++part) {
      if (name.compare(kPartNames[part], Qt::CaseInsensitive) != 0) continue;
      int index = 0;
      // Raises when the document is not listed, since there is then no part to replace.
      DocumentIsPresent(id, index);
      TDocument& document = *fListOfDoc->GetItem(index)->Document;
      // The numbers follow the order of kPartNames; both must be changed together.
      switch (part) {
        case 0: document.fDocProperty = std::make_unique<TDocProperty>(file); break;
        case 1: document.fDocIndex = std::make_unique<TDocIndex>(file); break;
        case 2: document.fDocTrace = std::make_unique<TDocTrace>(file); break;
        case 3: document.fDocVar = std::make_unique<TDocVariable>(file); break;
        default: document.fDocCom = std::make_unique<TDocComment>(file); break;
      }
      // The part is saved under its own name: one entry, whatever the case given.
      name = kPartNames[part];
    }
    CreateDir(folder);
    CopyIn(file, folder + name);
  });
}

// ---- Settings ----------------------------------------------------------------------------

bool TZDOC::DocumentIsPresent(const QString& docId, int& index) {
  // Never gives false: an unknown document raises. Callers therefore ignore the result and use
  // index.
  return WithPrefix(QStringLiteral("TZDOC.DocumentIsPresent : "), [&] {
    if (docId.trimmed().isEmpty()) throw Exception(kNoDocId);
    CheckPassword();
    index = fListOfDoc->IndexOfDocId(docId);
    if (index < 0) throw Exception(QStringLiteral("Unable to find DocID"));
    return true;
  });
}

// Changes the part in memory only; SaveXml brings it into the package.
void TZDOC::SetDocumentInfo(const QString& docId, const QString& name, const QString& value) {
  WithPrefix(QStringLiteral("TZDOC.SetDocumentInfo : "), [&] {
    int index = 0;
    DocumentIsPresent(docId, index);
    fListOfDoc->GetItem(index)->Document->fDocProperty->SetParamValue(name, value);
  });
}

void TZDOC::SetComment(const QString& docId, const TCommProperty& comment) {
  WithPrefix(QStringLiteral("TZDOC.SetComment : "), [&] {
    int index = 0;
    DocumentIsPresent(docId, index);
    fListOfDoc->GetItem(index)->Document->fDocCom->AddComm(comment);
  });
}

void TZDOC::SetVariable(const QString& docId, const TVarProperty& variable) {
  // The prefix holds name and value, so that an error text tells which variable it was.
  WithPrefix(QStringLiteral("TZDOC.SetVariable(") + variable.Name + u':' + variable.Value + QStringLiteral(") : "), [&] {
    int index = 0;
    DocumentIsPresent(docId, index);
    fListOfDoc->GetItem(index)->Document->fDocVar->AddVariable(variable, false);
  });
}

// ---- Saving ------------------------------------------------------------------------------

void TZDOC::SaveXml(const QString& docId) {
  // Writes the five parts over the extracted or staged copies, where CreateZip picks them up. A
  // DocId that is not listed is passed over without an error.
  WithPrefix(QStringLiteral("TZDOC.SaveXml : "), [&] {
    if (docId.trimmed().isEmpty()) throw Exception(kNoDocId);
    const int index = fListOfDoc->IndexOfDocId(docId);
    if (index < 0) return;
    const TDocItem& item = *fListOfDoc->GetItem(index);
    CreateDir(item.XmlFolder);
    const TDocument& document = *item.Document;
    document.fDocProperty->SaveToFile(item.XmlFolder + ZDocPropertyXml);
    document.fDocIndex->SaveToFile(item.XmlFolder + ZDocIndexXml);
    document.fDocTrace->SaveToFile(item.XmlFolder + ZDocTraceXml);
    document.fDocVar->SaveToFile(item.XmlFolder + ZDocVariableXml);
    document.fDocCom->SaveToFile(item.XmlFolder + ZDocCommentXml);
  });
}

// Lists the staged files, deletes entries that differ from them only in spelling, deflates the big
// files on several threads, adds everything and closes the archive. Entries without a staged file
// are kept, which is why opening needs to extract only the XML.
void TZDOC::CreateZip() {
  zip* archive = Archive();
  try {
    THVKFindFile find;
    find.Path = fWorkFolder;
    find.Mask = QStringLiteral("*");
    find.Recursive = true;
    find.Execute();
    QStringList files, names;
    for (const QString& file : find.Files) {
      if (QFileInfo(file).isSymLink()) continue;  // never staged by us
      files.append(file);
      // The work folder ends in "/", so what remains is the entry name, such as "{X}/a.pdf".
      names.append(file.mid(fWorkFolder.size()));
    }
    // An entry of the same name in another spelling ("\" separators, other case) would
    // stay beside the new one: it goes.
    std::set<QString> written(names.begin(), names.end()), keys;
    for (const QString& name : names) keys.insert(EntryKey(name));
    const QStringList existing = EntryNames();
    for (qsizetype i = 0; i < existing.size(); ++i) {
      // An entry with exactly the same name is left for ZIP_FL_OVERWRITE to replace.
      if (existing[i].isEmpty() || written.count(existing[i]) || !keys.count(EntryKey(existing[i]))) continue;
      if (zip_delete(archive, zip_uint64_t(i)) != 0)
        throw Exception(QStringLiteral("Cannot delete \"%1\": %2").arg(existing[i], ZipErrorText(zip_get_error(archive))));
    }
    // Big files deflated ahead (see kDeflateAheadBytes), each on its own pass of a worker.
    std::vector<std::unique_ptr<DeflatedFile>> ahead(size_t(files.size()));
    // Plain pointers for the workers. The objects belong to ahead until a libzip source takes them
    // over.
    std::vector<DeflatedFile*> work;
    for (qsizetype i = 0; i < files.size(); ++i) {
      if (HVKGetFileSize(files[i]) < kDeflateAheadBytes) continue;
      ahead[size_t(i)] = std::make_unique<DeflatedFile>();
      ahead[size_t(i)]->file = files[i];
      // These files lie in the work folder but are not packed themselves, because the list of
      // files was taken before they are made.
      ahead[size_t(i)]->packed = fWorkFolder + QStringLiteral(".deflated-%1").arg(i);
      work.push_back(ahead[size_t(i)].get());
    }
    std::atomic<size_t> next{0};
    const auto worker = [&] {
      // Each step of the counter hands out one index, so no file is taken twice and a thread that
      // is done early takes the next one.
      for (size_t k; (k = next++) < work.size();) Deflate(*work[k]);
    };
    std::vector<std::thread> threads;
    // Starts at 1 because this thread works too: 3 big files get two helpers, 10 get three, a
    // single one none.
    for (size_t t = 1; t < std::min<size_t>(work.size(), kDeflateThreads); ++t) {
      try {
        threads.emplace_back(worker);
      } catch (...) {
        break;  // fewer helpers: this thread takes what is left
      }
    }
    worker();
    // All threads must be joined before the failures are read and before anything can raise:
    // destroying a thread that is still joinable ends the program.
    for (std::thread& t : threads) t.join();
    for (const DeflatedFile* d : work)
      if (!d->failure.isEmpty()) throw Exception(d->failure);

    const QByteArray password = fPassword.toUtf8();
    for (qsizetype i = 0; i < files.size(); ++i) {
      zip_error_t error;
      zip_error_init(&error);
      zip_source_t* source = nullptr;
      if (ahead[size_t(i)]) {
        source = zip_source_function_create(DeflatedSource, ahead[size_t(i)].get(), &error);
        // Ownership passes only when the source was made; otherwise ahead still frees the object.
        if (source) (void)ahead[size_t(i)].release();  // the source frees it
      } else {
        // Zero for start and length takes the whole file. It is read at zip_close, so the staged
        // files must stay until then.
        source = zip_source_file_create(QFile::encodeName(files[i]).constData(), 0, 0, &error);
      }
      if (!source) {
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(files[i], text));
      }
      zip_error_fini(&error);
      const zip_int64_t index =
          zip_file_add(archive, names[i].toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        // zip_file_add takes the source over only on success. Freeing it here also deletes the
        // DeflatedFile behind it.
        zip_source_free(source);
        throw Exception(QStringLiteral("Cannot add \"%1\": %2").arg(names[i], ZipErrorText(zip_get_error(archive))));
      }
      // Level 1 applies to the small files. For those deflated ahead the method equals the one
      // their source reports, so their data is copied as it is.
      if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0 ||
          (!password.isEmpty() &&
           zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, password.constData()) != 0))
        throw Exception(QStringLiteral("Cannot set up \"%1\": %2").arg(names[i], ZipErrorText(zip_get_error(archive))));
    }
  } catch (...) {
    throw Exception(QStringLiteral("TZDOC.CreateZip MoveFiles: ") + CurrentExceptionMessage());
  }
  try {
    // libzip reads the staged files now, writes a temporary archive and renames it.
    if (zip_close(archive) != 0) {
      // A failed zip_close leaves the handle open and still owned by fArchive, so its error can be
      // read here and SaveZdoc can discard it.
      zip_error_t* error = zip_get_error(archive);
      DoProcessFileFailure(fFileName, zip_error_code_zip(error), ZipErrorText(error));
    }
    (void)fArchive.release();  // closed and freed by zip_close
  } catch (...) {
    throw Exception(QStringLiteral("TZDOC.CreateZip CloseArchive: ") + CurrentExceptionMessage());
  }
}

// Can succeed only once for each object. The XML files must be written before CreateZip, which
// packs what it finds in the work folder.
void TZDOC::SaveZdoc() {
  try {
    CheckPassword();
    // Called only for its check, so that a second save is refused before any file is written.
    Archive();
    fZDocument->SaveToFile(fWorkFolder + ZDocDocumentsXml);
    for (int i = 0; i < fListOfDoc->Count(); ++i) SaveXml(fListOfDoc->GetItem(i)->DocId);
    CreateZip();
  } catch (...) {
    const QString message = CurrentExceptionMessage();
    // Nothing half-written: the archive file stays as it was (or absent).
    fArchive.reset();
    HVKRemoveTree(fWorkFolder, false);
    throw Exception(QStringLiteral("TZDOC.SaveZdoc : ") + message);
  }
  // The archive holds everything now; what stays behind is removed at the next Create.
  HVKRemoveTree(fWorkFolder, false);
}

// Number 7 and text "Invoice" give "7+", fifteen digits of the current time down to milliseconds,
// and "+Invoice.zdoc". The three values are put in by one call, so a "%1" inside text is not
// replaced. The text goes in unchanged and must be usable in a file name.
QString MakeZdocFileName(const QString& text, int number) {
  return QStringLiteral("%1+%2+%3.zdoc")
      .arg(QString::number(number), FormatDateTime(QStringLiteral("yymmddhhnnsszzz"), Clock::Now()), text);
}
