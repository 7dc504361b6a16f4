/*
 * Keeps a small set of name=value pairs in a named memory block shared between processes. The base
 * class maps, creates and releases the block; the derived one turns its bytes into pairs and back.
 * Every typed getter passes through GetValue, which copies and parses the block anew, and every
 * typed setter through SetValue, which reads all pairs, changes one and rewrites the whole block,
 * so no pair is cached in the object. A block made here is also entered in a process-wide map
 * under a mutex, from which an exit handler releases what is left.
 */
#include "messaging/BasketSharedMemory.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <map>

#include "Version.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "messaging/XMLModelPart.h"

namespace {

// Blocks this process created and still holds, with their owner-mark files: unlinked at
// normal process end when their object never was destroyed.
struct OwnedBlocks {
  QMutex mutex;
  // The lock file stays empty until the owner mark is taken, and for good when the mark cannot be
  // had.
  std::map<QString, QString> blocks;  // block name -> lock file
};

void UnlinkLeftBlocks();

// The first call registers the exit handler, so it is in place before the first block is entered.
OwnedBlocks& Owned() {
  static OwnedBlocks* owned = [] {
    auto* made = new OwnedBlocks;  // never freed: it must outlive every static destructor
    std::atexit(UnlinkLeftBlocks);
    return made;
  }();
  return *owned;
}

void UnlinkLeftBlocks() {
  OwnedBlocks& owned = Owned();
  QMutexLocker lock(&owned.mutex);
  for (const auto& [name, lockFile] : owned.blocks) {
    if (!lockFile.isEmpty()) QFile::remove(lockFile);
    SharedMemoryBlock::Unlink(name);
  }
  // An object destroyed after this handler still runs CloseMapping; it then finds an empty map and
  // its erase does nothing.
  owned.blocks.clear();
}

// Read while a nameless object looks for a free name, so a new prefix reaches only objects made
// afterwards. No lock guards it: set it before other threads create such objects.
QString& Prefix() {
  static QString prefix = QString::fromLatin1(TBasketSharedMemory::DefaultBlockPrefix);
  return prefix;
}

const QString kCreateError = QStringLiteral("TSharedmemory.create handle error");
const QString kMapError = QStringLiteral("Tfilemapping map view error");
const QString kUnmapError = QStringLiteral("TFilemapping unmapview error");
const QString kCloseError = QStringLiteral("TFileMapping close handle error");

// Absent and Exists do not raise because the callers deal with them: OpenMapping logs the first,
// CreateBlock turns the second into false.
void RaiseFor(SharedMemoryBlock::Status status) {
  switch (status) {
    case SharedMemoryBlock::Status::Ok:
    case SharedMemoryBlock::Status::Absent:
    case SharedMemoryBlock::Status::Exists: return;
    case SharedMemoryBlock::Status::TooSmall:
    case SharedMemoryBlock::Status::MapFailed: throw Exception(kMapError);
    case SharedMemoryBlock::Status::BadName:
    case SharedMemoryBlock::Status::OpenFailed: throw Exception(kCreateError);
  }
}

}  // namespace

// ---- TSharedMemory ----

TSharedMemory::TSharedMemory() = default;

TSharedMemory::~TSharedMemory() {
  // CloseMapping can raise, and an exception leaving a destructor would end the process.
  try {
    CloseMapping();
  } catch (...) {
    WriteError(QStringLiteral("[TSharedMemory.Destroy] : ") + CurrentExceptionMessage());
  }
}

void TSharedMemory::SetBlockName(const QString& value) {
  // Must come before the new name is stored: CloseMapping unlinks and unregisters by BlockName.
  CloseMapping();
  BlockName = value;
  OpenMapping();
}

void TSharedMemory::SetBlockSize(int value) {
  CloseMapping();
  BlockSize = value;
  OpenMapping();
}

void TSharedMemory::OpenMapping() {
  // With only a name or only a size there is nothing to attach yet; the setter that supplies the
  // second one does the mapping.
  if (BlockName.isEmpty() || BlockSize <= 0) return;
  const auto status = Block.Attach(BlockName, static_cast<std::size_t>(BlockSize));
  BlockExists = status != SharedMemoryBlock::Status::Absent &&
                status != SharedMemoryBlock::Status::BadName;
  if (status == SharedMemoryBlock::Status::Absent)
    WriteLog(QStringLiteral("Shared memory \"%1\": no such block, nothing attached").arg(BlockName));
  RaiseFor(status);
}

bool TSharedMemory::CreateBlock(const QString& name) {
  CloseMapping();
  BlockName = name;
  if (BlockName.isEmpty() || BlockSize <= 0) throw Exception(kCreateError);
  const auto status = Block.CreateNew(BlockName, static_cast<std::size_t>(BlockSize));
  // Created stays false here, so the next CloseMapping leaves the block of the other owner in
  // place.
  if (status == SharedMemoryBlock::Status::Exists) return false;
  RaiseFor(status);
  // Set and registered before the mark is tried: a failure there is only logged, and the block
  // must still be unlinked later.
  Created = true;
  {
    OwnedBlocks& owned = Owned();
    QMutexLocker lock(&owned.mutex);
    owned.blocks[BlockName] = QString();
  }
  // The owner mark: held as long as the block is ours.
  try {
    NamedMutex mark(BlockName);
    OwnerMark = mark.TryAcquire();
    if (OwnerMark) {
      OwnerMarkFile = mark.LockFile();
      OwnedBlocks& owned = Owned();
      QMutexLocker lock(&owned.mutex);
      owned.blocks[BlockName] = OwnerMarkFile;
    } else {
      WriteError(QStringLiteral("Shared memory \"%1\": its owner mark is held elsewhere").arg(BlockName));
    }
  } catch (const std::exception& e) {
    WriteError(QStringLiteral("Shared memory \"%1\": no owner mark: %2").arg(BlockName, ExceptionMessage(e)));
  }
  return true;
}

void TSharedMemory::CloseMapping() {
  // Both results are kept until the end, so a failed unmap stops neither the closing of the handle
  // nor the unlinking of an owned name.
  const bool unmapped = Block.Unmap();
  const bool closed = Block.CloseHandle();
  if (Created) {
    // The mark goes first, still held, so that no later block of this name looks like a
    // crashed run's; then the name.
    if (!OwnerMarkFile.isEmpty()) QFile::remove(OwnerMarkFile);
    SharedMemoryBlock::Unlink(BlockName);
    OwnerMark.reset();
    OwnerMarkFile.clear();
    Created = false;
    OwnedBlocks& owned = Owned();
    QMutexLocker lock(&owned.mutex);
    owned.blocks.erase(BlockName);
  }
  BlockExists = false;
  if (!unmapped) throw Exception(kUnmapError);
  if (!closed) throw Exception(kCloseError);
}

// ---- TBasketSharedMemory ----

QString TBasketSharedMemory::BlockPrefix() { return Prefix(); }
void TBasketSharedMemory::SetBlockPrefix(const QString& prefix) { Prefix() = prefix; }

TBasketSharedMemory::TBasketSharedMemory(const QString& name) {
  try {
    if (!name.isEmpty()) {
      SetBlockName(name);
      // The size was still 0 when the name was set, so the block is attached here.
      SetBlockSize(Size);
    } else {
      SetBlockSize(Size);
      // Taking a name with O_EXCL: two workstations never get the same one.
      bool made = false;
      // With numbers 0 and 1 taken, CreateBlock returns false twice and then makes number 2. A
      // failure other than a taken name raises and ends the search at once.
      for (int number = 0; number <= 1000 && !made; ++number)
        made = CreateBlock(BlockPrefix() + QString::number(number));
      if (!made) {
        throw Exception(QStringLiteral("Too many \"%1\" are running").arg(QLatin1String(QP_PRODUCT_NAME)));
      }
    }
  } catch (...) {
    WriteError(QStringLiteral("[TBasketSharedMemory.Create] : ") + CurrentExceptionMessage());
  }
  IsOwner = Created;
}

bool TBasketSharedMemory::HasBlock(const QString& what) {
  // ReadText and SetValue copy Size bytes without a further check, so a missing or shorter view
  // has to be stopped here.
  if (GetView() && GetViewSize() >= static_cast<std::size_t>(Size)) return true;
  WriteLog(QStringLiteral("Shared memory \"%1\": no block, %2").arg(GetBlockName(), what));
  return false;
}

QString TBasketSharedMemory::ReadText() {
  // One copy of the whole block; the text ends at the first NUL or at the block's end,
  // whatever the other process wrote.
  char copy[Size];
  std::memcpy(copy, GetView(), Size);
  const void* nul = std::memchr(copy, 0, Size);
  // "user=ann" followed by a NUL gives 8; a block without any NUL gives all 1024 bytes.
  const qsizetype length = nul ? static_cast<const char*>(nul) - copy : Size;
  return QString::fromUtf8(copy, length);
}

QString TBasketSharedMemory::GetValue(const QString& name) {
  try {
    if (!HasBlock(QStringLiteral("\"%1\" reads as empty").arg(name))) return QString();
    return Values(ParseCommaText(ReadText()), name);
  } catch (...) {
    return QString();
  }
}

void TBasketSharedMemory::SetValue(const QString& name, const QString& value) {
  try {
    if (!HasBlock(QStringLiteral("\"%1\" not written").arg(name))) return;
    QStringList pairs = ParseCommaText(ReadText());
    SetValues(pairs, name, value);
    // Whole pairs only: a pair cut short would still read as a valid, wrong value.
    QByteArray text;
    QStringList left;
    for (const QString& pair : pairs) {
      const QByteArray item = CommaText(QStringList{pair}).toUtf8();
      const qsizetype needed = text.size() + (text.isEmpty() ? 0 : 1) + item.size();
      // One byte is kept for the final NUL. With 1000 bytes written, an item of 22 needs 1000 + 1
      // + 22 = 1023 and fits, one of 23 is left out. The loop goes on, so a shorter pair further
      // back may still get in.
      if (needed > Size - 1) {
        const qsizetype eq = pair.indexOf(u'=');
        // Only the name goes to the log, not the value.
        left << (eq < 0 ? pair : pair.left(eq));
        continue;
      }
      if (!text.isEmpty()) text += ',';
      text += item;
    }
    if (!left.isEmpty())
      WriteError(QStringLiteral("Shared memory \"%1\": no room for %2").arg(GetBlockName(), left.join(u',')));
    // Zero-filled, so the text is always terminated and no remains of a longer earlier text stay
    // behind it.
    char copy[Size] = {};
    std::memcpy(copy, text.constData(), static_cast<size_t>(text.size()));
    std::memcpy(GetView(), copy, Size);
  } catch (...) {
    WriteError(QStringLiteral("[TBasketSharedMemory.SetValue] : ") + CurrentExceptionMessage());
  }
}

int TBasketSharedMemory::GetPort(const QString& name) {
  int port = 0;
  // A missing pair, a missing block and text that is no number all give 0, so the caller cannot
  // tell them apart.
  return ParseDecimalInteger(GetValue(name), &port) ? port : 0;
}

QString TBasketSharedMemory::GetIPConfig() { return GetValue(QStringLiteral("ipconfig")); }
int TBasketSharedMemory::GetPortConfig() { return GetPort(QStringLiteral("portconfig")); }
QString TBasketSharedMemory::GetIPGed() { return GetValue(QStringLiteral("ipged")); }
int TBasketSharedMemory::GetPortGed() { return GetPort(QStringLiteral("portged")); }
QString TBasketSharedMemory::GetIPWF() { return GetValue(QStringLiteral("ipwf")); }
int TBasketSharedMemory::GetPortWF() { return GetPort(QStringLiteral("portwf")); }
QString TBasketSharedMemory::GetUser() { return GetValue(QStringLiteral("user")); }
QString TBasketSharedMemory::GetSkinFile() { return GetValue(QStringLiteral("skinfile")); }
QString TBasketSharedMemory::GetLanguage() { return GetValue(QStringLiteral("language")); }

void TBasketSharedMemory::SetIPConfig(const QString& v) { SetValue(QStringLiteral("ipconfig"), v); }
void TBasketSharedMemory::SetPortConfig(int v) {
  SetValue(QStringLiteral("portconfig"), QString::number(v));
}
void TBasketSharedMemory::SetIPGed(const QString& v) { SetValue(QStringLiteral("ipged"), v); }
void TBasketSharedMemory::SetPortGed(int v) { SetValue(QStringLiteral("portged"), QString::number(v)); }
void TBasketSharedMemory::SetIPWF(const QString& v) { SetValue(QStringLiteral("ipwf"), v); }
void TBasketSharedMemory::SetPortWF(int v) { SetValue(QStringLiteral("portwf"), QString::number(v)); }
void TBasketSharedMemory::SetUser(const QString& v) { SetValue(QStringLiteral("user"), v); }
void TBasketSharedMemory::SetSkinFile(const QString& v) { SetValue(QStringLiteral("skinfile"), v); }
void TBasketSharedMemory::SetLanguage(const QString& v) { SetValue(QStringLiteral("language"), v); }
