#pragma once
// Our TWAIN data source manager, linked into the program. DSM_Entry keeps the standard
// triplet signature; the manager lists the sources of its providers (one SANE source per
// scanner of the SANE snapshot, plus sources that tests add), opens and closes them, routes
// triplets to them and keeps one event queue per application session (from MSG_OPENDSM to
// MSG_CLOSEDSM) in place of window messages. The GUI thread and the scan thread use it at
// once: its tables are locked, source calls run outside the lock on the caller's thread.
#include "platform/twain/TwainDataSource.h"
#include "platform/twain/TwainProtocol.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// One entry of an application's queue: a source's message, or the quit request.
struct TwainQueuedEvent {
  TW_UINT32 SourceId = 0;
  TW_UINT16 Message = MSG_NULL;
  bool Quit = false;
};

// A source's answer to DG_CONTROL / DAT_EVENT / MSG_PROCESSEVENT: the queued entry that
// event->pEvent points at is the source's when it came from sourceId.
inline TW_UINT16 TwainClaimEvent(TW_UINT32 sourceId, TW_EVENT* event) {
  auto* entry = static_cast<const TwainQueuedEvent*>(event->pEvent);
  if (entry && !entry->Quit && entry->SourceId == sourceId) {
    event->TWMessage = entry->Message;
    return TWRC_DSEVENT;
  }
  event->TWMessage = MSG_NULL;
  return TWRC_NOTDSEVENT;
}

class TwainDsm : public TwainSourceHost {
public:
  // A reference on the manager (made on the first), with its entry point; null when the
  // load fault of the test seam is set.
  static std::shared_ptr<TwainDsm> Load(DSMENTRYPROC* entry = nullptr);
  // The loaded manager, if any.
  static std::shared_ptr<TwainDsm> Loaded();
  ~TwainDsm() override;

  TW_UINT16 Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data);

  // The application's queue (appId from MSG_OPENDSM). WaitEvent waits up to timeoutMs
  // (0: only looks) and takes the first entry; false when none came.
  bool WaitEvent(TW_UINT32 appId, int timeoutMs, TwainQueuedEvent* event);
  void PostEvent(TW_UINT32 appId, TW_UINT32 sourceId, TW_UINT16 message) override;
  void PostQuit(TW_UINT32 appId);

  // Sources. The SANE sources come first, then the added providers in order.
  static void AddProvider(const std::shared_ptr<TwainSourceProvider>& provider);
  static void RemoveProvider(const std::shared_ptr<TwainSourceProvider>& provider);
  // Tests that play only scripted sources leave SANE out.
  static void UseSaneSources(bool use);
  static bool SaneSourcesUsed();

  // Test seam: make loading or opening the manager fail.
  enum class Fault { None, Load, Open };
  static void SetFault(Fault fault);

private:
  struct Session {
    TW_IDENTITY App{};
    std::deque<TwainQueuedEvent> Queue;
    std::map<TW_UINT32, std::shared_ptr<TwainDataSource>> Sources;
    std::vector<TW_IDENTITY> Enumeration;  // GETFIRST's list, walked by GETNEXT
    size_t Cursor = 0;
    TW_UINT16 ConditionCode = TWCC_SUCCESS;
  };
  struct Listed {
    TW_IDENTITY Identity;
    std::shared_ptr<TwainSourceProvider> Provider;
    int Index;
  };

  TwainDsm();
  std::vector<Listed> ListSources();
  TW_UINT16 ManagerCall(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Fail(TW_UINT32 appId, TW_UINT16 condition);

  std::mutex lock_;
  std::condition_variable posted_;
  std::map<TW_UINT32, Session> sessions_;
  TW_UINT32 nextId_ = 1;
  std::shared_ptr<TwainSourceProvider> sane_;
};
