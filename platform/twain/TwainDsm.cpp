/*
 * Routes triplets from applications either to the manager or to an opened source, and provides the
 * handle memory they exchange. DSM_Entry finds the live TwainDsm through a weak pointer, and Entry
 * sends calls without a destination to ManagerCall, which keeps the sessions and lists, opens and
 * closes sources. Other calls go to the source held under the caller's session. Events travel back
 * through PostEvent into a session's queue, from which WaitEvent takes them. GlobalLock guards the
 * process-wide settings and lock_ the sessions; neither is held while a source handles a triplet.
 */
#include "platform/twain/TwainDsm.h"

#include "platform/twain/SaneDataSource.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Statics inside functions are built on first use, so code that runs during static initialisation
// can already use them.
std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}
// Weak, so the manager goes when the last pointer from Load is dropped, and a later Load makes a
// fresh one.
std::weak_ptr<TwainDsm>& Instance() {
  static std::weak_ptr<TwainDsm> instance;
  return instance;
}
std::vector<std::shared_ptr<TwainSourceProvider>>& Providers() {
  static std::vector<std::shared_ptr<TwainSourceProvider>> providers;
  return providers;
}
bool& SaneEnabled() {
  static bool enabled = true;
  return enabled;
}
TwainDsm::Fault& CurrentFault() {
  static TwainDsm::Fault fault = TwainDsm::Fault::None;
  return fault;
}

// The comparison ends at the field's width, so a name that fills it without a terminating zero is
// not read past.
bool SameName(const TW_STR32& a, const TW_STR32& b) { return strncmp(a, b, sizeof(TW_STR32)) == 0; }

// Handle memory: a header before the data, so size and validity can be checked.
struct HandleBlock {
  uint64_t Magic;
  uint64_t Size;
  int64_t Locks;
  // Brings the header to 32 bytes, which keeps the data behind it on a 16-byte boundary when the
  // block starts on one.
  uint64_t Pad;
};
constexpr uint64_t kHandleMagic = 0x48574e5441574854ull;

}  // namespace

extern "C" TW_HANDLE DSM_MemAllocate(TW_UINT32 size) {
  // The memory must come back zeroed: MakeOneValueText counts on that for the end of its string.
  void* raw = std::calloc(1, sizeof(HandleBlock) + size);
  if (!raw) return nullptr;
  auto* block = static_cast<HandleBlock*>(raw);
  block->Magic = kHandleMagic;
  block->Size = size;
  return raw;
}

extern "C" void DSM_MemFree(TW_HANDLE handle) {
  if (!handle) return;
  auto* block = static_cast<HandleBlock*>(handle);
  if (block->Magic != kHandleMagic) return;
  block->Magic = 0;
  std::free(handle);
}

extern "C" TW_MEMREF DSM_MemLock(TW_HANDLE handle) {
  if (!handle) return nullptr;
  auto* block = static_cast<HandleBlock*>(handle);
  if (block->Magic != kHandleMagic) return nullptr;
  ++block->Locks;
  // The data starts behind the header, so this pointer differs from the handle and must not be
  // given to DSM_MemFree.
  return block + 1;
}

extern "C" void DSM_MemUnlock(TW_HANDLE handle) {
  if (!handle) return;
  auto* block = static_cast<HandleBlock*>(handle);
  if (block->Magic == kHandleMagic && block->Locks > 0) --block->Locks;
}

extern "C" TW_UINT32 DSM_MemSize(TW_HANDLE handle) {
  if (!handle) return 0;
  auto* block = static_cast<HandleBlock*>(handle);
  // This is the size asked for, without the header, so readers can use it directly as the limit of
  // the data.
  return block->Magic == kHandleMagic ? TW_UINT32(block->Size) : 0;
}

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF pData) {
  // Holding the shared pointer keeps the manager alive until the call returns, even if its last
  // other owner lets go meanwhile.
  auto dsm = TwainDsm::Loaded();
  if (!dsm) return TWRC_FAILURE;
  return dsm->Entry(pOrigin, pDest, DG, DAT, MSG, pData);
}

std::shared_ptr<TwainDsm> TwainDsm::Load(DSMENTRYPROC* entry) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  if (entry) *entry = nullptr;
  if (CurrentFault() == Fault::Load) return nullptr;
  auto dsm = Instance().lock();
  if (!dsm) {
    dsm.reset(new TwainDsm());
    Instance() = dsm;
  }
  if (entry) *entry = &DSM_Entry;
  return dsm;
}

std::shared_ptr<TwainDsm> TwainDsm::Loaded() {
  std::lock_guard<std::mutex> guard(GlobalLock());
  return Instance().lock();
}

// Runs inside Load with GlobalLock held, so it reads SaneEnabled directly; SaneSourcesUsed would
// lock the same mutex again. A manager made while SANE is off has no SANE provider for its whole
// life.
TwainDsm::TwainDsm() {
  if (SaneEnabled()) sane_ = std::make_shared<SaneSourceProvider>();
}

TwainDsm::~TwainDsm() = default;

void TwainDsm::AddProvider(const std::shared_ptr<TwainSourceProvider>& provider) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  Providers().push_back(provider);
}

void TwainDsm::RemoveProvider(const std::shared_ptr<TwainSourceProvider>& provider) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  auto& list = Providers();
  list.erase(std::remove(list.begin(), list.end(), provider), list.end());
}

void TwainDsm::UseSaneSources(bool use) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  SaneEnabled() = use;
}

bool TwainDsm::SaneSourcesUsed() {
  std::lock_guard<std::mutex> guard(GlobalLock());
  return SaneEnabled();
}

void TwainDsm::SetFault(Fault fault) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  CurrentFault() = fault;
}

// The providers are copied under the lock and asked after it is released, so Identities may take
// its time. Indices restart for each provider: two SANE devices and one other source get 0, 1 and
// 0.
std::vector<TwainDsm::Listed> TwainDsm::ListSources() {
  std::vector<std::shared_ptr<TwainSourceProvider>> providers;
  {
    std::lock_guard<std::mutex> guard(GlobalLock());
    if (sane_ && SaneEnabled()) providers.push_back(sane_);
    for (const auto& p : Providers()) providers.push_back(p);
  }
  std::vector<Listed> result;
  for (const auto& p : providers) {
    std::vector<TW_IDENTITY> ids = p->Identities();
    for (size_t i = 0; i < ids.size(); ++i) result.push_back({ids[i], p, int(i)});
  }
  return result;
}

// Takes lock_ itself, so it must not be called with lock_ held. A caller without a session gets
// only the failure code.
TW_UINT16 TwainDsm::Fail(TW_UINT32 appId, TW_UINT16 condition) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = sessions_.find(appId);
  if (it != sessions_.end()) it->second.ConditionCode = condition;
  return TWRC_FAILURE;
}

TW_UINT16 TwainDsm::Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                          TW_UINT16 msg, TW_MEMREF data) {
  if (!origin) return TWRC_FAILURE;
  if (!dest) return ManagerCall(origin, dg, dat, msg, data);
  std::shared_ptr<TwainDataSource> source;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto session = sessions_.find(origin->Id);
    if (session == sessions_.end()) return TWRC_FAILURE;
    auto it = session->second.Sources.find(dest->Id);
    if (it == session->second.Sources.end()) {
      session->second.ConditionCode = TWCC_BADDEST;
      return TWRC_FAILURE;
    }
    // The copied pointer lets lock_ go before the source runs. A source that posts an event during
    // the call needs that lock, and one closed meanwhile must stay alive until it returns.
    source = it->second;
  }
  return source->DS_Entry(origin, dg, dat, msg, data);
}

TW_UINT16 TwainDsm::ManagerCall(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                TW_MEMREF data) {
  const TW_UINT32 appId = origin->Id;
  if (dg != DG_CONTROL) return Fail(appId, TWCC_BADPROTOCOL);

  if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
    {
      std::lock_guard<std::mutex> guard(GlobalLock());
      if (CurrentFault() == Fault::Open) return TWRC_FAILURE;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Only an Id with a live session is refused; zero or an outdated Id gets a new one.
    if (appId != 0 && sessions_.count(appId)) {
      sessions_[appId].ConditionCode = TWCC_SEQERROR;
      return TWRC_FAILURE;
    }
    // Applications and sources draw from the same counter, so their Ids do not coincide.
    origin->Id = nextId_++;
    Session& s = sessions_[origin->Id];
    s.App = *origin;
    return TWRC_SUCCESS;
  }

  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!sessions_.count(appId)) return TWRC_FAILURE;  // manager not open for this caller
  }

  if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    std::lock_guard<std::mutex> guard(lock_);
    Session& s = sessions_[appId];
    // Sources must be closed first; the session stays open after this refusal.
    if (!s.Sources.empty()) {
      s.ConditionCode = TWCC_SEQERROR;
      return TWRC_FAILURE;
    }
    sessions_.erase(appId);
    return TWRC_SUCCESS;
  }

  if (dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return Fail(appId, TWCC_BADVALUE);
    std::lock_guard<std::mutex> guard(lock_);
    Session& s = sessions_[appId];
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = s.ConditionCode;
    status->Reserved = 0;
    // Reading the condition clears it, so a second MSG_GET reports TWCC_SUCCESS unless something
    // failed in between.
    s.ConditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }

  if (dat != DAT_IDENTITY || !data) return Fail(appId, TWCC_BADPROTOCOL);
  auto* identity = static_cast<TW_IDENTITY*>(data);

  switch (msg) {
    case MSG_GETFIRST:
    case MSG_GETNEXT:
    case MSG_GETDEFAULT: {
      std::vector<TW_IDENTITY> ids;
      // Listing happens before lock_ is taken. MSG_GETNEXT does not list again but continues
      // through the session's stored list.
      if (msg != MSG_GETNEXT)
        for (const auto& l : ListSources()) ids.push_back(l.Identity);
      std::lock_guard<std::mutex> guard(lock_);
      Session& s = sessions_[appId];
      if (msg == MSG_GETDEFAULT) {
        if (ids.empty()) {
          s.ConditionCode = TWCC_NODS;
          return TWRC_FAILURE;
        }
        *identity = ids.front();
        return TWRC_SUCCESS;
      }
      if (msg == MSG_GETFIRST) {
        // The list is fixed here, so devices that come or go do not shift the cursor. With two
        // sources, MSG_GETFIRST gives the first, MSG_GETNEXT the second, and the next call
        // TWRC_ENDOFLIST.
        s.Enumeration = std::move(ids);
        s.Cursor = 0;
      }
      if (s.Cursor >= s.Enumeration.size()) return TWRC_ENDOFLIST;
      *identity = s.Enumeration[s.Cursor++];
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
      std::vector<Listed> listed = ListSources();
      const Listed* chosen = nullptr;
      // An empty name picks the first listed source, the same one MSG_GETDEFAULT reports.
      if (identity->ProductName[0] == '\0') {
        if (!listed.empty()) chosen = &listed.front();
      } else {
        for (const auto& l : listed)
          if (SameName(l.Identity.ProductName, identity->ProductName)) {
            chosen = &l;
            break;
          }
      }
      if (!chosen) return Fail(appId, TWCC_NODS);
      TW_IDENTITY sourceIdentity = chosen->Identity;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // The Id is set before Create so that the source can know it from the start. A failed
        // opening just uses one up.
        sourceIdentity.Id = nextId_++;
      }
      std::shared_ptr<TwainDataSource> source;
      try {
        source = chosen->Provider->Create(chosen->Index, sourceIdentity, *this);
      } catch (const std::bad_alloc&) {
        return Fail(appId, TWCC_LOWMEMORY);
      } catch (...) {
        return Fail(appId, TWCC_OPERATIONERROR);
      }
      if (!source) return Fail(appId, TWCC_OPERATIONERROR);
      TW_UINT16 rc = source->DS_Entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sourceIdentity);
      if (rc != TWRC_SUCCESS) {
        TW_STATUS status{TWCC_OPERATIONERROR, 0};
        // The source is dropped after a failed opening and the application has no Id to ask it by,
        // so its condition is moved to the session now. A missing answer or TWCC_SUCCESS becomes
        // TWCC_OPERATIONERROR.
        if (source->DS_Entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS ||
            status.ConditionCode == TWCC_SUCCESS)
          status.ConditionCode = TWCC_OPERATIONERROR;
        return Fail(appId, status.ConditionCode);
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Only now can Entry find the source, so no application triplet reaches it before it has
        // opened.
        sessions_[appId].Sources[sourceIdentity.Id] = source;
      }
      *identity = sourceIdentity;
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      std::shared_ptr<TwainDataSource> source;
      {
        std::lock_guard<std::mutex> guard(lock_);
        Session& s = sessions_[appId];
        auto it = s.Sources.find(identity->Id);
        if (it == s.Sources.end()) {
          s.ConditionCode = TWCC_NODS;
          return TWRC_FAILURE;
        }
        // This pointer outlives the guard taken below, so if it is the last owner the source is
        // destroyed after lock_ is released.
        source = it->second;
      }
      TW_UINT16 rc = source->DS_Entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity);
      // A source that refuses to close stays in the session with its queued messages.
      if (rc != TWRC_SUCCESS) return rc;
      std::lock_guard<std::mutex> guard(lock_);
      Session& s = sessions_[appId];
      s.Sources.erase(identity->Id);
      // Messages of a closed source go with it.
      s.Queue.erase(std::remove_if(s.Queue.begin(), s.Queue.end(),
                                   [&](const TwainQueuedEvent& e) { return e.SourceId == identity->Id; }),
                    s.Queue.end());
      return TWRC_SUCCESS;
    }
    default:
      // No selection dialog here.
      return Fail(appId, TWCC_BADPROTOCOL);
  }
}

// Takes the oldest event of the session. A timeout of 0 or less only polls; false means that
// nothing was queued or that the session is gone.
bool TwainDsm::WaitEvent(TW_UINT32 appId, int timeoutMs, TwainQueuedEvent* event) {
  std::unique_lock<std::mutex> guard(lock_);
  auto ready = [&] {
    auto it = sessions_.find(appId);
    return it == sessions_.end() || !it->second.Queue.empty();
  };
  if (timeoutMs > 0) posted_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
  auto it = sessions_.find(appId);
  if (it == sessions_.end() || it->second.Queue.empty()) return false;
  *event = it->second.Queue.front();
  it->second.Queue.pop_front();
  return true;
}

void TwainDsm::PostEvent(TW_UINT32 appId, TW_UINT32 sourceId, TW_UINT16 message) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(appId);
    if (it == sessions_.end()) return;
    it->second.Queue.push_back({sourceId, message, false});
  }
  // All sessions share one condition variable, so every waiter is woken and checks its own queue;
  // waking just one could pick the wrong application.
  posted_.notify_all();
}

// The quit mark joins the same queue, so events posted earlier are delivered before it.
void TwainDsm::PostQuit(TW_UINT32 appId) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(appId);
    if (it == sessions_.end()) return;
    it->second.Queue.push_back({0, MSG_NULL, true});
  }
  posted_.notify_all();
}
