#pragma once
// The named shared-memory block through which the basket application hands the workstation
// the servers, the user, the skin and the language: 1024 bytes holding a NUL-terminated
// UTF-8 comma text of name=value pairs.
//
// A block named by someone else is only attached to, never created: when it is absent the
// object holds no mapping, its getters give "" and its setters do nothing (each with a log
// line). Only the free-name search of TBasketSharedMemory without a name creates a block;
// that object is then its owner. While it owns the block it holds the named mutex of the
// block's name (a lock file nobody holds marks a block left by a crashed run), and it
// unlinks the block and deletes that lock file when it is destroyed, or at normal process
// end when it never is.
//
// The two processes share the block without a lock; each read and each write copies the
// whole block once.
#include <QString>
#include <optional>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/SharedMemoryBlock.h"

class TSharedMemory {
public:
  TSharedMemory();
  // Unmaps and closes the block; unlinks it only when this object created it.
  virtual ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  // Each setter closes the current mapping and, when both a name and a non-zero size are
  // set, attaches to the block of that name. Failures raise "TSharedmemory.create handle
  // error" (bad name, no handle) or "Tfilemapping map view error" (no view, or a block
  // smaller than the size); closing raises "TFilemapping unmapview error" or
  // "TFileMapping close handle error".
  void SetBlockName(const QString& value);
  void SetBlockSize(int value);
  const QString& GetBlockName() const { return BlockName; }
  int GetBlockSize() const { return BlockSize; }
  // True when a block of the name was there when it was opened.
  bool GetBlockExists() const { return BlockExists; }
  // The mapped view, null without a mapping.
  unsigned char* GetView() const { return Block.Data(); }
  std::size_t GetViewSize() const { return Block.Size(); }

protected:
  // Closes the current mapping, then makes a new block of that name and the current size
  // and takes its owner mark; false (and no mapping) when the name is taken. Other failures
  // raise as the setters do.
  bool CreateBlock(const QString& name);
  // True when this object made its block.
  bool Created = false;

private:
  void OpenMapping();
  void CloseMapping();

  QString BlockName;
  int BlockSize = 0;
  bool BlockExists = false;
  SharedMemoryBlock Block;
  std::optional<NamedMutexLock> OwnerMark;
  QString OwnerMarkFile;
};

class TBasketSharedMemory : public TSharedMemory {
public:
  static constexpr int Size = 1024;
  static constexpr const char* DefaultBlockPrefix = "ferrovanehopperlinesharedmemory_";

  // With a name: attaches to that block. Without: creates the first free block of the
  // prefix followed by 0, 1, ... 1000 and owns it; when they are all taken the object has
  // no block ("Too many "Quillpage" are running", logged). Failures are logged, not
  // raised.
  explicit TBasketSharedMemory(const QString& name = QString());

  // The prefix of the numbered names; tests give their own so that runs never meet.
  static QString BlockPrefix();
  static void SetBlockPrefix(const QString& prefix);

  bool GetIsOwner() const { return IsOwner; }

  // Values[name] of the block's pairs, "" when absent or on any failure.
  QString GetValue(const QString& name);
  // Sets the pair (an empty value removes it) and writes the pairs back: only whole pairs
  // that fit in 1023 bytes are written, in order, the others left out with a log line.
  // Failures are logged, not raised.
  void SetValue(const QString& name, const QString& value);

  QString GetIPConfig();
  int GetPortConfig();
  QString GetIPGed();
  int GetPortGed();
  QString GetIPWF();
  int GetPortWF();
  QString GetUser();
  QString GetSkinFile();
  QString GetLanguage();
  void SetIPConfig(const QString& value);
  void SetPortConfig(int value);
  void SetIPGed(const QString& value);
  void SetPortGed(int value);
  void SetIPWF(const QString& value);
  void SetPortWF(int value);
  void SetUser(const QString& value);
  void SetSkinFile(const QString& value);
  void SetLanguage(const QString& value);

private:
  // An optional sign and digits after trimming; 0 otherwise.
  int GetPort(const QString& name);
  // True when a whole block is mapped; logs what is not done otherwise.
  bool HasBlock(const QString& what);
  QString ReadText();

  bool IsOwner = false;
};
