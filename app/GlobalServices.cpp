#include "app/GlobalServices.h"

#include "acquisition/ASyncThread.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "app/NotifyPopup.h"
#include "app/WaitForm.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketLocalConfig.h"
#include "messaging/BasketSharedMemory.h"
#include "messaging/XMLConfig.h"
#include "messaging/XMLCustomEditor.h"
#include "messaging/XMLGroupVariable.h"
#include "messaging/XMLProfilNum.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/SharedMemoryBlock.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

#include <mutex>

// ---- TTCLMemory ----------------------------------------------------------------------------

TTCLMemory::TTCLMemory() : Nls(std::make_unique<THVKNls>()), Skin(std::make_unique<TModuleSkin>()) {}

TTCLMemory::~TTCLMemory() = default;

void TTCLMemory::Initialize() {
  try {
    Nls->LoadFromFile(GetNLSFileName(Language), QStringLiteral("NLS"));
    const QString skinFile = GetDefaultSkinFileName();
    if (HVKFileExists(skinFile)) Skin->LoadFromXML(skinFile);
  } catch (...) {
    throw Exception(QStringLiteral("TTCLMemory.Initialize : ") + CurrentExceptionMessage());
  }
}

void TTCLMemory::SetLanguage(const QString& code) {
  Language = code;
  Nls->LoadFromFile(GetNLSFileName(Language), QStringLiteral("NLS"));
}

bool TTCLMemory::SetLanguageIfPresent(const QString& code) {
  if (code.trimmed().isEmpty() || !QFileInfo(GetNLSFileName(code)).isFile()) return false;
  SetLanguage(code);
  return true;
}

QString MissingLanguageText(const QString& code, const QString& kept) {
  return QStringLiteral("The language file \"%1\" does not exist: the texts stay in %2")
      .arg(GetNLSFileName(code), kept);
}

// ---- The global objects ----------------------------------------------------------------------

namespace {
TGlobalObjects* current = nullptr;
}

TGlobalObjects::TGlobalObjects() {
  if (current) throw Exception(QStringLiteral("[TGlobalObjects] : the global objects exist already"));
  current = this;
}

TGlobalObjects::~TGlobalObjects() {
  try {
    FreeObjects(true);
  } catch (...) {
  }
  WaitForm.reset();
  NotifyPopup.reset();
  CLMemory.reset();
  current = nullptr;
}

TGlobalObjects* GlobalObjects() { return current; }

const THVKNls* AppNls() {
  return current && current->CLMemory ? current->CLMemory->Nls.get() : nullptr;
}

const TModuleSkin* AppSkin() {
  return current && current->CLMemory ? current->CLMemory->Skin.get() : nullptr;
}

// ---- Start and end of the services -----------------------------------------------------------

void InitializeCLMemory() {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals) throw Exception(QStringLiteral("[InitializeCLMemory] : no global objects"));
  try {
    InitializeLogs(Paths::LogFolder());
  } catch (...) {
    // Without a log folder the program still runs; its texts must still be there.
    WriteError(QStringLiteral("[InitializeCLMemory] : ") + CurrentExceptionMessage());
  }
  globals->CLMemory = std::make_unique<TTCLMemory>();
  try {
    globals->CLMemory->Initialize();
  } catch (...) {
    WriteError(CurrentExceptionMessage());
  }
}

void FinalizeCLMemory() {
  if (TGlobalObjects* globals = GlobalObjects()) globals->CLMemory.reset();
}

// ---- The basket-application probe -------------------------------------------------------

namespace {
// A block of ours whose owner mark (the lock file of its name) exists but is held by nobody
// was left by a crashed run: it is removed with its mark. True when that was the case.
bool removedLeftOverBlock(const QString& name) {
  const QString markFile = NamedMutex::LockFileFor(name);
  if (!QFileInfo::exists(markFile)) return false;  // a basket application's block
  std::optional<NamedMutexLock> mark = NamedMutex(name).TryAcquire();
  if (!mark) return false;  // its owner runs
  SharedMemoryBlock::Unlink(name);
  QFile::remove(markFile);  // deleted while held, as the owner would
  return true;
}
}  // namespace

bool IsFerrovaneClient() {
  BasketMemoryName.clear();
  try {
    for (int n = 0; n <= 10; ++n) {
      const QString name = TBasketSharedMemory::BlockPrefix() + QString::number(n);
      if (removedLeftOverBlock(name)) continue;
      // Attach only: a probe that created what it looks for would find it at the next start.
      SharedMemoryBlock block;
      if (block.Attach(name, TBasketSharedMemory::Size) != SharedMemoryBlock::Status::Ok) continue;
      BasketMemoryName = name;
      return true;  // the block is released as it goes out of scope
    }
    return false;
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormSplash.IsFerrovaneClient] : ") + CurrentExceptionMessage());
    return false;
  }
}

// ---- Global objects of the main window ------------------------------------------------------

void InitializeObjects(bool basket) {
  TGlobalObjects* globals = GlobalObjects();
  try {
    if (!globals) throw Exception(QStringLiteral("no global objects"));
    // The folders first: every later path is built on them, even when a step below fails.
    ExeFolder = Paths::ProgramFolder();
    DataFolder = Paths::UserDataFolder();

    globals->ScanEngine = std::make_unique<TScanEngineV5>();

    static std::once_flag workersInstalled;
    std::call_once(workersInstalled, [] { TASyncThread::InstallAsDefault(); });
    globals->MainThumbsViewer = std::make_unique<TThumbsViewer>();
    TThumbsViewer& strip = *globals->MainThumbsViewer;
    strip.InitDrawThreadscount(1);
    strip.SetThumbWidth(160);
    strip.SetThumbHeight(160);
    strip.SetThreadsPriority(0);
    globals->ScanEngine->SetThumbsViewer(&strip);
    strip.ScanEngine = TScanEngineLink::Of(*globals->ScanEngine);

    if (basket) {
      globals->BasketConfigComm = std::make_unique<TBasketConfigCommunication>(ProgramName);
      globals->BasketGEDComm = std::make_unique<TBasketGEDCommunication>();
      globals->BasketWFComm = std::make_unique<TBasketWFCommunication>();
      globals->BasketLocalCfg = std::make_unique<TBasketLocalConfig>(ExeFolder + FolderLayout::LocalConfig);
    }
    BasketVariables.clear();
  } catch (...) {
    WriteError(QStringLiteral("[InitializeObjects]:") + CurrentExceptionMessage());
  }
}

void FreeObjects(bool basket) {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals) return;
  const auto swallow = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  swallow([&] {
    if (globals->ScanEngine) globals->ScanEngine->SetThumbsViewer(nullptr);
    globals->MainThumbsViewer.reset();
  });
  if (basket) {
    swallow([&] { globals->BasketConfigComm.reset(); });
    swallow([&] { globals->BasketGEDComm.reset(); });
    swallow([&] { globals->BasketWFComm.reset(); });
  }
  swallow([&] { globals->BasketLocalCfg.reset(); });
  swallow([&] { globals->GroupVariables.reset(); });
  swallow([&] { globals->BasketConfig.reset(); });
  swallow([&] { globals->CustomEditors.reset(); });
  swallow([&] { BasketVariables.clear(); });
  swallow([&] { globals->ScanEngine.reset(); });
}
