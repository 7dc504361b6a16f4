/*
 * Loads a shared library at run time, counts its users and wraps its client objects in Qt types.
 * One process-wide record holds the handle, the count and the three entry points in use, and its
 * mutex guards every change to them. WSInitialization and TRLWClient::Create each add one to the
 * count; WSFinalization and the client's destructor each take one away through releaseOne, and the
 * last of them closes the library. Create gives null until a load has succeeded, so initialization
 * comes first. The client's own methods call through its function table without the mutex, relying
 * on the count the object holds.
 */
#include "messaging/RLWWebService.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/IniFile.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <dlfcn.h>
#include <link.h>

namespace {

constexpr const char* kLibraryName = "libRLWWebService.so";

// The order matters: loadLocked picks three of the resolved addresses by index, 8 for
// GetNewClient, 11 for SetClientCallback and 13 for GlobalFreePVar. Moving or inserting a name
// would bind a pointer to the wrong function.
const char* const kExportNames[14] = {
    "CreateServer",  "SetServer",    "SetServerPort",    "SetServerSSLPort", "DestroyServer",
    "SetServerCallback", "SetTempFolder", "GenerateToken", "GetNewClient",   "ExtendedVerify",
    "ExtendedLogout", "SetClientCallback", "GlobalAllocPVar", "GlobalFreePVar"};

struct Library {
  std::mutex mutex;
  int count = 0;
  void* handle = nullptr;
  // False when the copy was already in the process; closeLocked then forgets the handle without
  // calling dlclose.
  bool ownsHandle = false;
  QString path;
  TGetNewClient getNewClient = nullptr;
  TSetClientCallback setClientCallback = nullptr;
  TGlobalFreePVar globalFreePVar = nullptr;
};

// The static is built at the first call, so it is ready even for a caller that runs during static
// initialization.
Library& library() {
  static Library lib;
  return lib;
}

// The progress procedure handed to the library: the owner is the receiver given to
// Initialize.
void progressProc(void* owner, float progress) {
  // The cast is right because Initialize passes exactly an RLWProgressReceiver pointer as the
  // owner. A null owner gets no reports.
  if (owner) static_cast<RLWProgressReceiver*>(owner)->LibraryProgress(progress);
}

// dlerror clears the error as it returns it, so this can be read once per failure.
QString dlError() {
  const char* e = dlerror();
  return e ? QString::fromLocal8Bit(e) : QString();
}

// The caller holds lib.mutex. The count is left alone, and the record ends up as if nothing had
// been loaded, so a later load can start afresh.
void closeLocked(Library& lib) {
  if (lib.handle && lib.ownsHandle) dlclose(lib.handle);
  lib.handle = nullptr;
  lib.ownsHandle = false;
  lib.path.clear();
  lib.getNewClient = nullptr;
  lib.setClientCallback = nullptr;
  lib.globalFreePVar = nullptr;
}

// Loads the library into lib; raises the bare failure text.
void loadLocked(Library& lib) {
  dlerror();
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so an existing copy
  // is shared before any path is tried.
  lib.handle = dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD);
  lib.ownsHandle = false;
  const QString commonPath = Paths::CommonFolder() + kLibraryName;
  if (!lib.handle) {
    for (const QString& path : {commonPath, Paths::ProgramFolder() + kLibraryName}) {
      lib.handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
      if (lib.handle) break;
      // Each failed candidate is logged with its own reason, because the exception below names
      // only the common path.
      WriteError(QStringLiteral("[WSInitialization] %1").arg(dlError()));
    }
    if (!lib.handle)
      throw Exception(QStringLiteral("Unable to load the library \"%1\", please check if the file exists!")
                          .arg(commonPath));
    lib.ownsHandle = true;
  }
  // The link map tells which file the loader really used. This is needed when the copy was found
  // by its bare name, since RLW.ini is looked for beside it.
  struct link_map* map = nullptr;
  if (dlinfo(lib.handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    lib.path = QFile::decodeName(map->l_name);
  const QString ini = QFileInfo(lib.path).absolutePath() + "/RLW.ini";
  if (lib.path.isEmpty() || !QFileInfo(ini).isFile()) {
    closeLocked(lib);
    throw Exception(QStringLiteral("Unable to find the file \"%1\", please use the default file!").arg(ini));
  }
  void* found[14] = {};
  // All 14 names must resolve although only three addresses are kept; one missing name rejects the
  // whole library.
  for (int i = 0; i < 14; ++i) {
    found[i] = dlsym(lib.handle, kExportNames[i]);
    if (!found[i]) {
      // Copied first, because closeLocked clears lib.path and the message still needs it.
      const QString path = lib.path;
      closeLocked(lib);
      throw Exception(QStringLiteral("Unable to find the function \"%1\" in the library \"%2\"")
                          .arg(QLatin1String(kExportNames[i]), path));
    }
  }
  lib.getNewClient = reinterpret_cast<TGetNewClient>(found[8]);
  lib.setClientCallback = reinterpret_cast<TSetClientCallback>(found[11]);
  lib.globalFreePVar = reinterpret_cast<TGlobalFreePVar>(found[13]);
  // A freshly loaded copy has no procedure: install it at every load.
  lib.setClientCallback(RLW_CALLBACK_PROGRESS, &progressProc);
}

void releaseOne() {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  // A surplus call at zero is ignored, so the count cannot go negative.
  if (lib.count == 0) return;
  if (--lib.count == 0) closeLocked(lib);
}

}  // namespace

void WSInitialization() {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.count > 0) {
    ++lib.count;
    return;
  }
  try {
    loadLocked(lib);
  } catch (...) {
    throw Exception(QStringLiteral("[%1] The initialization of the communication module failed: %2")
                        .arg(QStringLiteral("WSInitialization"), CurrentExceptionMessage()));
  }
  // Set only after a complete load. A failed one leaves the count at 0, and the next call tries
  // again.
  lib.count = 1;
}

void WSFinalization() {
  releaseOne();
}

bool WSIsAvailable() {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  return lib.count > 0 && lib.getNewClient;
}

QString WSLibraryPath() {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  return lib.count > 0 ? lib.path : QString();
}

void WSInstallProgressHandler() {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.count > 0 && lib.setClientCallback)
    lib.setClientCallback(RLW_CALLBACK_PROGRESS, &progressProc);
}

int WSGetSecurityLevel() {
  // WSLibraryPath has released the library mutex by the time the named mutex is acquired, so the
  // two are not held together here.
  QString path = WSLibraryPath();
  const QString folder = path.isEmpty() ? Paths::CommonFolder() : QFileInfo(path).absolutePath() + "/";
  const NamedMutexLock held = NamedMutex(QStringLiteral("RLWIni")).Acquire();
  IniFile ini(IniOptions::Config());
  ini.LoadFromFile(folder + "RLW.ini");
  return ini.ReadInteger(QStringLiteral("WebService"), QStringLiteral("SecurityLevel"), 0);
}

// --- Client wrapper ----------------------------------------------------------------------

std::unique_ptr<TRLWClient> TRLWClient::Create() {
  Library& lib = library();
  // Held from the check to the increment, so the library cannot be closed in between. The failure
  // returns come before the increment and leave no count to give back.
  std::lock_guard lock(lib.mutex);
  if (lib.count == 0 || !lib.getNewClient) return nullptr;
  IRLWWSClient* client = nullptr;
  if (lib.getNewClient(&client) != 0 || !client) return nullptr;
  ++lib.count;  // released with the object
  return std::unique_ptr<TRLWClient>(new TRLWClient(client));
}

TRLWClient::~TRLWClient() {
  // Release must come before releaseOne, which may unload the very code that Release runs in.
  client_->lpVtbl->Release(client_);
  releaseOne();
}

// Takes over a text allocated by the library: copies it up to its terminating zero, then returns
// the buffer to the library's own free routine. Null gives an empty array.
QByteArray TRLWClient::take(char* text) const {
  if (!text) return {};
  QByteArray bytes(text);
  // The library stays loaded while this object lives, so its free routine is at hand.
  library().globalFreePVar(text);
  return bytes;
}

bool TRLWClient::Initialize(RLWProgressReceiver* owner, const QString& host, int port,
                            int timeoutMs, int flags) {
  // The owner comes back as the first argument of progressProc, so it must outlive the progress
  // reports.
  return client_->lpVtbl->Initialize(client_, owner, host.toUtf8().constData(), port, timeoutMs,
                                     flags) != 0;
}

int TRLWClient::Finalize() {
  return client_->lpVtbl->Finalize(client_);
}

int TRLWClient::Login(const QString& name, const QString& password, qint32& session) {
  // A login that writes no id leaves the session at -1, which TWSClient takes as not logged in.
  int32_t id = -1;
  const int r = client_->lpVtbl->Login(client_, name.toUtf8().constData(),
                                       password.toUtf8().constData(), &id);
  session = id;
  return r;
}

int TRLWClient::Execute(qint32 session, const QByteArray& request, const QString& fileName,
                        QByteArray& response, QString& resultFile, bool& pending) {
  char* resp = nullptr;
  char* result = nullptr;
  int32_t isPending = 0;
  const int r = client_->lpVtbl->Execute(client_, session, request.constData(),
                                         fileName.toUtf8().constData(), &resp, &result, &isPending);
  // Both texts go through take whatever the result code, so their buffers are freed after a
  // failure too.
  response = take(resp);
  resultFile = QString::fromUtf8(take(result));
  pending = isPending != 0;
  return r;
}

int TRLWClient::Logout(qint32 session) {
  return client_->lpVtbl->Logout(client_, session);
}

int TRLWClient::Verify(qint32 token) {
  return client_->lpVtbl->Verify(client_, token);
}

int TRLWClient::PostFile(qint32 session, const QString& localFile, int port, QString& message) {
  char* text = nullptr;
  const int r = client_->lpVtbl->PostFile(client_, session, QFile::encodeName(localFile).constData(),
                                          port, &text);
  message = QString::fromUtf8(take(text));
  return r;
}

int TRLWClient::GetFile(const QString& localFile, int port, QString& message) {
  char* text = nullptr;
  const int r =
      client_->lpVtbl->GetFile(client_, QFile::encodeName(localFile).constData(), port, &text);
  message = QString::fromUtf8(take(text));
  return r;
}

// Takes no lock, as TWSClient reads the size while another thread may be inside a transfer.
qint64 TRLWClient::GetTransferSize() const {
  return client_->lpVtbl->GetTransferSize(client_);
}

int TRLWClient::Ping(qint32 session, int port, QString& message) {
  char* text = nullptr;
  const int r = client_->lpVtbl->Ping(client_, session, port, &text);
  message = QString::fromUtf8(take(text));
  return r;
}
