#pragma once
// The workstation's TWAIN client: lists the sources of the data source manager, reads a
// source's capabilities into TIETwainParams, writes the requested settings in a fixed
// order, runs the source's event loop and transfers its images (IETwainTransfer.h), handing
// every page to a page callback. A session runs entirely on the calling thread.
//
// Windows-only steps have no counterpart here and are no-ops: the proxy window, disabling
// the task windows, the active window and the FPU control word.
#include "acquisition/IETwainParams.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "platform/twain/TwainDsm.h"
#include "platform/twain/TwainProtocol.h"

#include <functional>
#include <vector>

// The page callback: (bitmap, page parameter record it may hand back, Y and X resolution).
using TIETwainPageCallback =
    std::function<void(TIEBitmap* bitmap, TIOParamsVals*& pageParams, int dpiY, int dpiX)>;

struct TwainSession {
  int State = 1;
  TW_UINT16 ReturnCode = TWRC_SUCCESS;
  TW_UINT16 ConditionCode = TWCC_SUCCESS;
  TW_IDENTITY AppIdentity{};
  TW_IDENTITY SourceIdentity{};
  DSMENTRYPROC Entry = nullptr;
  void* ProxyWindow = nullptr;
  TIETwainParams* Params = nullptr;
  TW_USERINTERFACE UserInterface{};
  bool ShowUI = false;
  bool UIOnly = false;
  TTwainTransferMode TransferMode = TTwainTransferMode::Native;
  bool Multi = false;
  bool NativePixelFormat = false;
  bool VanillaFlavor = false;
  TIEBitmap* Bitmap = nullptr;
  TIETwainPageCallback PageCallback;
  TIOParamsVals* PageParams = nullptr;
  ProgressRecord* Progress = nullptr;
  bool Transferred = false;
  bool Closed = false;
  bool Aborted = false;
  bool InTransfer = false;
  // A failure was recorded during the session (the acquisition then returns False).
  bool Failed = false;
  void* DisabledWindows = nullptr;
  void* ActiveWindow = nullptr;
  TwainSharedHandles* Shared = nullptr;
  TwainSharedHandles OwnShared;  // used when the caller keeps no shared handles

  // Set by a failed transfer, so that no further image is asked for.
  bool CancelSet = false;

  bool CancelRequested() const { return CancelSet || (Progress && Progress->Aborted()); }
  void SetCancel() {
    CancelSet = true;
    if (Progress) Progress->Abort();
  }
};

// Entry point of the acquisition components. True when at least one image was transferred
// and no failure was recorded.
bool IETW_Acquire(TIEBitmap* bitmap, bool multi, TIETwainParams* params, bool nativePixelFormat,
                  void* parentWindow, TwainSharedHandles* shared, ProgressRecord* progress,
                  TIOParamsVals* pageParams, const TIETwainPageCallback& pageCallback,
                  void* component);
// The identities of every source whose product name is not empty.
bool IETW_GetSourceList(std::vector<TW_IDENTITY>& list, TwainSharedHandles* shared, void* parentWindow);
// Opens the selected source and reads its capabilities into params.
bool IETW_GetCapabilities(TIETwainParams* params, void* parentWindow, TwainSharedHandles* shared);
// Releases the manager (and the proxy window, which does not exist here).
void IETW_ReleaseShared(TwainSharedHandles* shared, void* parentWindow);

// Triplets to the manager and to the open source. A failure (TWRC_FAILURE) records its
// condition code as the parameter object's last error unless record is false (capability
// negotiation and custom data, which the session skips on refusal).
TW_UINT16 IETW_Mgr(TwainSession& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                   bool record = true);
TW_UINT16 IETW_SourceCall(TwainSession& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                          bool record = true);
TW_UINT16 IETW_GetConditionCode(TwainSession& s);
// Records a failure: condition code, last error, the session's failure.
void IETW_RecordFailure(TwainSession& s, TW_UINT16 condition);

// Session steps.
void CreateProxyWindow(TwainSession& s);
bool IETW_LoadSourceManager(TwainSession& s);
bool IETW_OpenSourceManager(TwainSession& s);
bool IETW_OpenSource(TwainSession& s);
void IETW_SetCapabilities(TwainSession& s);
bool IETW_EnableSource(TwainSession& s);
void IETW_ModalEventLoop(TwainSession& s);
bool IETW_MessageHook(TwainSession& s, TwainQueuedEvent& message);
void IETW_EmptyMessageQueue(TwainSession& s);
void IETW_DisableSource(TwainSession& s);
void IETW_CloseSource(TwainSession& s);
void IETW_CloseSourceManager(TwainSession& s);
bool SetAcquireFrame(TwainSession& s, double left, double top, double right, double bottom);

// Capability setters: each reads the capability first and gives up with False when that
// fails; then sets it.
bool SetOnBoolCapability(TwainSession& s, TW_UINT16 cap, bool value);
bool SetOneUINT16Capability(TwainSession& s, TW_UINT16 cap, int value);
bool SetOneINT16Capability(TwainSession& s, TW_UINT16 cap, int value);
bool SetOneINT32Capability(TwainSession& s, TW_UINT16 cap, int value);
bool SetOneDoubleAsFIX32Capability(TwainSession& s, TW_UINT16 cap, double value);
// Only a list the program marked is sent: an enumeration of its values with the index of
// the current value (when the current value is among them), then the current value alone.
bool SetIntegerAsUINT16Capability(TwainSession& s, TW_UINT16 cap, TIEIntegerList& list);
bool SetDoubleAsFIX32Capability(TwainSession& s, TW_UINT16 cap, TIEDoubleList& list);

// Capability readers. GetCapability gives the container (freed by the caller with
// DSM_MemFree) and its type; the list readers expand one value, enumeration or range (at most
// 2048 items; a range with a step of 0 or less gives minimum, maximum and current).
bool GetCapability(TwainSession& s, TW_UINT16 cap, TW_CAPABILITY* result);
bool GetUINT16asInteger(TwainSession& s, TW_UINT16 cap, TIEIntegerList& list);
bool GetFix32asDouble(TwainSession& s, TW_UINT16 cap, TIEDoubleList& list);
bool GetOneFIX32asDouble(TwainSession& s, TW_UINT16 cap, double* value);
bool GetOneBOOL(TwainSession& s, TW_UINT16 cap, bool* value);
bool GetOneUINT16(TwainSession& s, TW_UINT16 cap, int* value);
bool GetOneINT16(TwainSession& s, TW_UINT16 cap, int* value);
bool GetOneUINT32(TwainSession& s, TW_UINT16 cap, int64_t* value);
bool GetOneString(TwainSession& s, TW_UINT16 cap, QByteArray* value);

// FIX32: value x 65536 rounded half away from zero (0.0 when it does not fit 32 bits).
TW_FIX32 IETW_DoubleToFix32(double value);
double IETW_Fix32ToDouble(const TW_FIX32& value);

// The most items a capability list takes from a range.
inline constexpr int kMaxCapabilityItems = 2048;
