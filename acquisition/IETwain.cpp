/*
 * Runs a TWAIN scanner session: lists sources, reads what a source can do, and acquires pages from
 * it. The state number in the session is the ladder the steps climb: 2 library loaded, 3 manager
 * open, 4 source open, 5 source enabled, 6 transfer ready. Each step checks that number before
 * acting, and the closing steps walk it down again. Settings travel from the parameters through
 * capability containers to a source in state 4; events then drive the transfer until the loop
 * ends. Failures collect in the session and in the parameters' last error.
 */
#include "acquisition/IETwain.h"

#include "acquisition/IETwainTransfer.h"
#include "platform/twain/TwainContainers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Text longer than the field is cut one byte short of its size, so the cleared last byte still
// ends the string.
void CopyText(TW_STR32& target, const QByteArray& text) {
  std::memset(target, 0, sizeof(TW_STR32));
  std::memcpy(target, text.constData(), std::min<size_t>(sizeof(TW_STR32) - 1, size_t(text.size())));
}

// Step 2 of the acquisition and the fresh sessions of the list and capability readers.
void InitSession(TwainSession& s, TIETwainParams* params, TwainSharedHandles* shared) {
  // Assigning a fresh session clears the state, flags and handles of an earlier run. Without
  // shared handles the Shared pointer below refers to a member of this same session, so the
  // session must stay where it is and not be copied afterwards.
  s = TwainSession();
  s.Params = params;
  s.Shared = shared ? shared : &s.OwnShared;
  TW_IDENTITY& app = s.AppIdentity;
  // The source manager assigns the id when it is opened; the event queue calls later use it to
  // tell this application's events apart.
  app.Id = 0;
  app.Version.MajorNum = 1;
  app.Version.MinorNum = 0;
  app.Version.Language = params ? TW_UINT16(params->Language) : TWLG_USERLOCALE;
  app.Version.Country = params ? TW_UINT16(params->CountryCode) : TWCY_USA;
  CopyText(app.Version.Info, params ? params->AppVersionInfo : QByteArray("n/a"));
  CopyText(app.Manufacturer, params ? params->AppManufacturer : QByteArray("n/a"));
  CopyText(app.ProductFamily, params ? params->AppProductFamily : QByteArray("n/a"));
  CopyText(app.ProductName, params ? params->AppProductName : QByteArray("n/a"));
  app.ProtocolMajor = TWON_PROTOCOLMAJOR;
  app.ProtocolMinor = TWON_PROTOCOLMINOR;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE;
}

// Reads a capability's container into values (false when refused or unreadable).
bool ReadValues(TwainSession& s, TW_UINT16 cap, TwainContainer::Values* values) {
  // The container belongs to the caller of GetCapability, so it is freed here whether or not its
  // contents could be read.
  TW_CAPABILITY c{};
  if (!GetCapability(s, cap, &c)) return false;
  bool ok = TwainContainer::Read(c.ConType, c.hContainer, values);
  DSM_MemFree(c.hContainer);
  return ok;
}

// One value, enumeration or range as a list of values, bounded.
QList<double> ExpandValues(const TwainContainer::Values& v) {
  // Whatever is not a range already carries its items; a longer list is cut at the limit.
  if (v.ConType != TWON_RANGE) return v.Items.mid(0, kMaxCapabilityItems);
  QList<double> items;
  // A range without a positive step, or with its ends reversed, cannot be walked. It yields its
  // distinct minimum, maximum and current values instead: 100, 100 and 100 give the single item
  // 100. Writing the test as a negation also catches a step that is not a number.
  if (!(v.Step > 0) || v.Max < v.Min) {
    for (double x : {v.Min, v.Max, v.Current})
      if (!items.contains(x)) items.append(x);
    return items;
  }
  for (int i = 0; i < kMaxCapabilityItems; ++i) {
    double x = v.Min + v.Step * i;
    // The tolerance keeps the last item despite rounding: from 0.1 in steps of 0.1 the third item
    // comes out a hair above 0.3 and would otherwise be lost from a range ending at 0.3.
    if (x > v.Max + 1e-9) break;
    items.append(x);
  }
  return items;
}

// Replaces the list of choices with what the source offers, each passed through convert, so
// integer lists get rounded values and double lists get them as they are.
template <class List, class T>
void FillList(List& list, const TwainContainer::Values& v, T (*convert)(double)) {
  list.Values.clear();
  for (double x : ExpandValues(v)) list.Values.append(convert(x));
  // A value the program set stays the one to send.
  if (!list.IsSet()) list.SetSourceValue(convert(v.Current));
}

int ToInt(double v) { return int(std::lround(v)); }
double ToDouble(double v) { return v; }

// Takes over the container and frees it after the call, accepted or not. A refusal is not recorded
// as a session failure, because a source may decline a setting and still scan.
TW_UINT16 SetContainer(TwainSession& s, TW_UINT16 cap, TW_UINT16 conType, TW_HANDLE container) {
  if (!container) return TWRC_FAILURE;
  TW_CAPABILITY c{cap, conType, container};
  TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c, false);
  DSM_MemFree(container);
  return rc;
}

// Asks for the capability first and sends nothing when the source does not answer for it. A
// check-status reply counts as success: the source took the setting but may have adjusted it.
bool SetOne(TwainSession& s, TW_UINT16 cap, TW_UINT16 itemType, double value) {
  TW_CAPABILITY probe{};
  if (!GetCapability(s, cap, &probe)) return false;
  DSM_MemFree(probe.hContainer);
  TW_UINT16 rc = SetContainer(s, cap, TWON_ONEVALUE, TwainContainer::MakeOneValue(itemType, value));
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

// Sends a list the program has set in two steps: the choices as an enumeration, then the current
// value alone. With choices 100, 200, 300 and current 200, the enumeration carries index 1 and the
// single value 200 follows.
template <class List>
bool SetList(TwainSession& s, TW_UINT16 cap, TW_UINT16 itemType, List& list) {
  if (!list.IsSet()) return false;
  TW_CAPABILITY probe{};
  if (!GetCapability(s, cap, &probe)) return false;
  DSM_MemFree(probe.hContainer);
  bool ok = false;
  // A current value that is missing from the choices gives -1, which skips the enumeration and
  // leaves the single value to be sent.
  int index = list.HasCurrent() ? list.IndexOf(list.CurrentValue()) : -1;
  if (list.Count() > 0 && index >= 0) {
    QList<double> items;
    for (auto v : list.Values) items.append(double(v));
    TW_UINT16 rc = SetContainer(s, cap, TWON_ENUMERATION, TwainContainer::MakeEnumeration(itemType, items, index, index));
    ok = rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
  }
  if (list.HasCurrent()) {
    TW_UINT16 rc = SetContainer(s, cap, TWON_ONEVALUE, TwainContainer::MakeOneValue(itemType, double(list.CurrentValue())));
    // The later answer replaces the earlier one: a source that refuses the enumeration but accepts
    // the single value still counts as set.
    ok = rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
  }
  return ok;
}

// Gets the current value of a capability as a number. Arrays and texts have no such number and are
// refused. On false the target is left untouched, which lets callers keep a preset default.
bool GetOneNumber(TwainSession& s, TW_UINT16 cap, double* value) {
  TwainContainer::Values v;
  if (!ReadValues(s, cap, &v) || v.ConType == TWON_ARRAY || !v.Text.isEmpty()) return false;
  // A negative index means the enumeration does not say which item is current.
  if (v.ConType == TWON_ENUMERATION && v.CurrentIndex < 0) return false;
  *value = v.Current;
  return true;
}

}  // namespace

TW_FIX32 IETW_DoubleToFix32(double value) { return TwainContainer::Fix32FromDouble(value); }
double IETW_Fix32ToDouble(const TW_FIX32& value) { return TwainContainer::Fix32ToDouble(value); }

// ---- Triplets ----

void IETW_RecordFailure(TwainSession& s, TW_UINT16 condition) {
  // A failure without a condition of its own still must not read as "no failure".
  if (condition == TWCC_SUCCESS) condition = TWCC_BUMMER;
  // The Failed flag makes IETW_Acquire return false even when a page was transferred, so calls
  // whose refusal is harmless must pass record as false.
  s.ConditionCode = condition;
  s.Failed = true;
  if (s.Params) s.Params->LastError = condition;
}

// In state 3 the question goes to the manager, from state 4 on to the source. It calls the entry
// point directly, so the return code of the failed call is kept and a failing status request
// cannot set off another one.
TW_UINT16 IETW_GetConditionCode(TwainSession& s) {
  if (s.State < 3 || !s.Entry) return TWCC_SEQERROR;
  TW_STATUS status{TWCC_SUCCESS, 0};
  TW_UINT16 rc = TWRC_FAILURE;
  try {
    rc = s.Entry(&s.AppIdentity, s.State == 3 ? nullptr : &s.SourceIdentity, DG_CONTROL, DAT_STATUS,
                 MSG_GET, &status);
  } catch (...) {
    rc = TWRC_FAILURE;
  }
  return rc == TWRC_SUCCESS ? status.ConditionCode : TWCC_BUMMER;
}

// Sends a triplet to the manager, which TWAIN recognises by the null destination. An exception
// thrown out of the driver is turned into an ordinary failure code.
TW_UINT16 IETW_Mgr(TwainSession& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool record) {
  s.ReturnCode = TWRC_FAILURE;
  if (!s.Entry) return s.ReturnCode;
  try {
    s.ReturnCode = s.Entry(&s.AppIdentity, nullptr, dg, dat, msg, data);
  } catch (...) {
    s.ReturnCode = TWRC_FAILURE;
  }
  if (s.ReturnCode == TWRC_FAILURE && record) {
    // Before the manager is open there is nobody to ask.
    TW_UINT16 code = TWCC_BUMMER;
    // The status is asked here with a null destination instead of through IETW_GetConditionCode,
    // which would ask the source once one is open. A failed close of a source in state 4, for
    // example, is the manager's to explain.
    if (s.State >= 3) {
      TW_STATUS status{TWCC_SUCCESS, 0};
      bool asked = false;
      try {
        asked = s.Entry(&s.AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS;
      } catch (...) {
      }
      if (asked) code = status.ConditionCode;
    }
    IETW_RecordFailure(s, code);
  }
  return s.ReturnCode;
}

// Sends a triplet to the open source. Below state 4 there is no source to address, so the call
// fails at once and records nothing.
TW_UINT16 IETW_SourceCall(TwainSession& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                          bool record) {
  s.ReturnCode = TWRC_FAILURE;
  if (!s.Entry || s.State < 4) return s.ReturnCode;
  try {
    s.ReturnCode = s.Entry(&s.AppIdentity, &s.SourceIdentity, dg, dat, msg, data);
  } catch (...) {
    s.ReturnCode = TWRC_FAILURE;
  }
  if (s.ReturnCode == TWRC_FAILURE && record) IETW_RecordFailure(s, IETW_GetConditionCode(s));
  return s.ReturnCode;
}

// ---- Session steps ----

void CreateProxyWindow(TwainSession& s) {
  // No windows here: the manager needs no parent.
  if (s.Shared) s.ProxyWindow = s.Shared->ProxyWindow;
}

// Reuses the library held in the shared handles and loads it when there is none yet. Returns true
// at once for a session that already has it.
bool IETW_LoadSourceManager(TwainSession& s) {
  if (s.State >= 2) return true;
  TwainSharedHandles& shared = s.Shared ? *s.Shared : s.OwnShared;
  if (!shared.Manager) {
    DSMENTRYPROC entry = nullptr;
    shared.Manager = TwainDsm::Load(&entry);
    shared.Entry = shared.Manager ? entry : nullptr;
    // Manager and entry point are kept together or not at all, so a library without an entry point
    // is dropped and the next call tries to load again.
    if (!shared.Entry) shared.Manager.reset();
  }
  if (!shared.Manager) {
    IETW_RecordFailure(s, TWCC_BUMMER);
    return false;
  }
  s.Entry = shared.Entry;
  s.State = 2;
  return true;
}

// Succeeds without a call when the manager is already open, and fails without one when the library
// is not loaded.
bool IETW_OpenSourceManager(TwainSession& s) {
  if (s.State != 2) return s.State >= 3;
  void* parent = s.ProxyWindow;
  if (IETW_Mgr(s, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) return false;
  s.State = 3;
  return true;
}

// Opens the source selected in the parameters. With no source list, or an empty name, the identity
// stays blank, and TWAIN then opens the default source.
bool IETW_OpenSource(TwainSession& s) {
  if (s.State != 3) return s.State >= 4;
  QByteArray wanted;
  if (s.Params && !s.Params->SourceList.empty()) {
    int i = s.Params->SelectedSource;
    if (i < 0 || size_t(i) >= s.Params->SourceList.size()) {
      IETW_RecordFailure(s, TWCC_NODS);
      return false;
    }
    const TW_STR32& name = s.Params->SourceList[size_t(i)].ProductName;
    // The length is bounded by the field because a name may fill it without an ending zero.
    wanted = QByteArray(name, qsizetype(strnlen(name, sizeof(TW_STR32))));
  }
  TW_IDENTITY identity{};
  if (!wanted.isEmpty()) {
    // Only the source of that name: a scanner missing since the list was made must not
    // silently become another one.
    bool found = false;
    // Failures while listing are not recorded; a search that ends without a match is reported
    // below as a missing source.
    TW_UINT16 rc = IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity, false);
    while (rc == TWRC_SUCCESS) {
      if (strncmp(identity.ProductName, wanted.constData(), sizeof(TW_STR32)) == 0) {
        found = true;
        break;
      }
      rc = IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity, false);
    }
    if (!found) {
      IETW_RecordFailure(s, TWCC_NODS);
      return false;
    }
  }
  // The session's own copy is what gets opened, since the manager completes the identity during
  // the call and later source calls must pass that completed one.
  s.SourceIdentity = identity;
  if (IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &s.SourceIdentity) != TWRC_SUCCESS) return false;
  s.State = 4;
  // Settings saved from an earlier dialog are given back as soon as the source is open, before it
  // is enabled. A source that refuses them is still used with its own settings.
  if (s.Params && !s.Params->SourceSettings.isEmpty()) {
    const QByteArray& saved = s.Params->SourceSettings;
    TW_CUSTOMDSDATA custom{TW_UINT32(saved.size()), DSM_MemAllocate(TW_UINT32(saved.size()))};
    if (custom.hData) {
      std::memcpy(DSM_MemLock(custom.hData), saved.constData(), size_t(saved.size()));
      DSM_MemUnlock(custom.hData);
      IETW_SourceCall(s, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &custom, false);
      DSM_MemFree(custom.hData);
    }
  }
  return true;
}

// The four edges are measured in the source's current units, so this has to follow the switch to
// inches in IETW_SetCapabilities.
bool SetAcquireFrame(TwainSession& s, double left, double top, double right, double bottom) {
  TW_IMAGELAYOUT layout{};
  layout.Frame = {IETW_DoubleToFix32(left), IETW_DoubleToFix32(top), IETW_DoubleToFix32(right),
                  IETW_DoubleToFix32(bottom)};
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = TWON_DONTCARE32;
  TW_UINT16 rc = IETW_SourceCall(s, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout, false);
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

// Negotiates the settings while the source is open but not enabled, the state in which TWAIN
// accepts capability changes by default. Refusals are tolerated; only a few results steer later
// steps. The order matters because the choices for one capability can depend on another set before
// it.
void IETW_SetCapabilities(TwainSession& s) {
  TIETwainParams* p = s.Params;
  if (!p || s.State != 4) return;
  // With forced file transfer no capability is sent at all; the source keeps its own settings.
  if (p->FileTransferForced) {
    s.TransferMode = TTwainTransferMode::File;
    return;
  }
  // 1. Pixel type. A type the program left alone stays the source's.
  if (p->PixelType.HasCurrent() && p->PixelType.CurrentValue() > TWPT_RGB) {
    // Types numbered above RGB are replaced by RGB. The mark is remembered so that an unmarked
    // list comes out unmarked and the next statement does not send it.
    bool marked = p->PixelType.IsSet();
    p->PixelType.SetSourceValue(TWPT_RGB);
    if (!marked) p->PixelType.Unmark();
  }
  // Nothing to send counts as success. The result decides later whether chunky pixels are
  // requested and whether memory transfer may be tried.
  bool pixelTypeSet = p->PixelType.IsSet() ? SetIntegerAsUINT16Capability(s, ICAP_PIXELTYPE, p->PixelType) : true;
  // 2.
  SetIntegerAsUINT16Capability(s, ICAP_BITDEPTH, p->BitDepth);
  // 3.
  {
    // Inches have to be in force before the resolutions and the acquire frame are sent, as both
    // are read in the current unit.
    TwainContainer::Values units;
    if (ReadValues(s, ICAP_UNITS, &units) && (!units.Items.isEmpty() || units.ConType == TWON_RANGE))
      SetOneUINT16Capability(s, ICAP_UNITS, TWUN_INCHES);
  }
  // 4.
  if (p->AutoBrightness) SetOnBoolCapability(s, ICAP_AUTOBRIGHT, true);
  SetDoubleAsFIX32Capability(s, ICAP_BRIGHTNESS, p->Brightness);
  if (p->UndefinedImageSize) SetOnBoolCapability(s, ICAP_UNDEFINEDIMAGESIZE, true);
  SetDoubleAsFIX32Capability(s, ICAP_CONTRAST, p->Contrast);
  // The filter is stored one higher than the TWAIN value so that 0 can mean not set: a stored 1
  // sends 0. IETW_GetCapabilities adds the same 1 when reading.
  if (p->Filter != 0) SetOneUINT16Capability(s, ICAP_FILTER, p->Filter - 1);
  SetDoubleAsFIX32Capability(s, ICAP_THRESHOLD, p->Threshold);
  SetDoubleAsFIX32Capability(s, ICAP_ROTATION, p->Rotation);
  // 5.
  SetOneUINT16Capability(s, ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
  {
    // Chocolate was requested just before, but what counts is what the source reports afterwards.
    // A source that does not answer is taken as chocolate.
    int flavour = TWPF_CHOCOLATE;
    s.VanillaFlavor = GetOneUINT16(s, ICAP_PIXELFLAVOR, &flavour) && flavour == TWPF_VANILLA;
  }
  // 6.
  SetOneUINT16Capability(s, ICAP_COMPRESSION, TWCP_NONE);
  // 7.
  SetDoubleAsFIX32Capability(s, ICAP_XRESOLUTION, p->XResolution);
  SetDoubleAsFIX32Capability(s, ICAP_YRESOLUTION, p->YResolution);
  SetDoubleAsFIX32Capability(s, ICAP_XSCALING, p->XScaling);
  SetDoubleAsFIX32Capability(s, ICAP_YSCALING, p->YScaling);
  // 8.
  {
    // Applies to RGB alone. If the source refuses chunky pixels, the pixel type counts as not set
    // and memory transfer falls back to native below.
    TwainContainer::Values planar;
    if (ReadValues(s, ICAP_PLANARCHUNKY, &planar) && (!planar.Items.isEmpty() || planar.ConType == TWON_RANGE) &&
        pixelTypeSet && p->PixelType.HasCurrent() && p->PixelType.CurrentValue() == TWPT_RGB)
      pixelTypeSet = SetOneUINT16Capability(s, ICAP_PLANARCHUNKY, TWPC_CHUNKY);
  }
  // 9.
  if (s.TransferMode == TTwainTransferMode::Memory) {
    // Memory transfer is kept only when the source lists it, accepts it and still reports it when
    // read back. Missing one of these falls back to native.
    bool memory = false;
    TIEIntegerList mechanisms;
    if (pixelTypeSet && GetUINT16asInteger(s, ICAP_XFERMECH, mechanisms) &&
        mechanisms.IndexOf(XferMechOf(TTwainTransferMode::Memory)) >= 0 &&
        SetOneUINT16Capability(s, ICAP_XFERMECH, XferMechOf(TTwainTransferMode::Memory))) {
      int now = -1;
      memory = GetOneUINT16(s, ICAP_XFERMECH, &now) && TransferModeOf(TW_UINT16(now)) == TTwainTransferMode::Memory;
    }
    if (!memory) s.TransferMode = TTwainTransferMode::Native;
  } else if (s.TransferMode != TTwainTransferMode::File) {
    s.TransferMode = TTwainTransferMode::Native;
  }
  // 10.
  SetOnBoolCapability(s, CAP_FEEDERENABLED, p->FeederEnabled);
  // 11.
  if (p->AutoFeed) SetOnBoolCapability(s, CAP_AUTOFEED, true);
  if (p->AutoDeskew) SetOnBoolCapability(s, ICAP_AUTOMATICDESKEW, true);
  if (p->AutoBorderDetection) SetOnBoolCapability(s, ICAP_AUTOMATICBORDERDETECTION, true);
  if (p->AutoRotate) SetOnBoolCapability(s, ICAP_AUTOMATICROTATE, true);
  // Here -2 means not set, so -1 is still sent; for highlight and shadow below, -1 means not set.
  if (p->AutoDiscardBlankPages != -2) SetOneINT32Capability(s, ICAP_AUTODISCARDBLANKPAGES, p->AutoDiscardBlankPages);
  if (p->Highlight != -1) SetOneDoubleAsFIX32Capability(s, ICAP_HIGHLIGHT, p->Highlight);
  if (p->Shadow != -1) SetOneDoubleAsFIX32Capability(s, ICAP_SHADOW, p->Shadow);
  // 12.
  SetOnBoolCapability(s, CAP_AUTOSCAN, p->AutoScan);
  // The value -2 leaves the count to the source; -1 is sent on and asks TWAIN for as many pages as
  // there are.
  if (p->TransferCount != -2) SetOneINT16Capability(s, CAP_XFERCOUNT, p->TransferCount);
  // 13.
  SetIntegerAsUINT16Capability(s, ICAP_SUPPORTEDSIZES, p->StandardSize);
  SetIntegerAsUINT16Capability(s, ICAP_ORIENTATION, p->Orientation);
  // 14.
  SetOnBoolCapability(s, CAP_INDICATORS, p->ProgressIndicators);
  // 15.
  if (p->DuplexSupported) SetOnBoolCapability(s, CAP_DUPLEXENABLED, p->DuplexEnabled);
  // 16.
  if (p->AcquireFrameEnabled)
    SetAcquireFrame(s, p->AcquireFrameLeft, p->AcquireFrameTop, p->AcquireFrameRight, p->AcquireFrameBottom);
  // 17. Vendor capabilities, each only when the source answers for it.
  SetIntegerAsUINT16Capability(s, 0x8027, p->DoubleFeedLevel);
  SetOnBoolCapability(s, 0x9250, p->DoubleFeedDetection);
  SetOnBoolCapability(s, 0x9221, false);
}

bool IETW_EnableSource(TwainSession& s) {
  if (s.State != 4) return false;
  // This structure is kept in the session because IETW_DisableSource has to hand the same values
  // back.
  s.UserInterface.ShowUI = s.ShowUI ? 1 : 0;
  s.UserInterface.ModalUI = 1;
  s.UserInterface.hParent = s.ProxyWindow;
  TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_USERINTERFACE, s.UIOnly ? MSG_ENABLEDSUIONLY : MSG_ENABLEDS,
                                 &s.UserInterface);
  // Check-status also means enabled: TWAIN uses it when a source cannot hide its dialog as asked.
  if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) {
    s.State = 5;
    return true;
  }
  return false;
}

// Waits for events and passes them on until a transfer has finished, the session is closed, a quit
// arrives or the source drops back to state 4.
void IETW_ModalEventLoop(TwainSession& s) {
  auto dsm = s.Shared ? s.Shared->Manager : TwainDsm::Loaded();
  if (!dsm) return;
  while (s.State > 4 && !s.Transferred && !s.Closed) {
    // An operator's cancel reaches a source that never posts: like a close request.
    if (s.CancelRequested() && !s.InTransfer) {
      IETW_DisableSource(s);
      s.Closed = true;
      break;
    }
    TwainQueuedEvent message;
    // The bounded wait brings the loop round again even when nothing is posted, so a cancel
    // request is noticed.
    if (!dsm->WaitEvent(s.AppIdentity.Id, 50, &message)) continue;
    if (message.Quit) break;
    IETW_MessageHook(s, message);
  }
}

// Offers an event to the source and returns true if the source claims it. What to do next is read
// from the message the source fills in, not from the queued event itself.
bool IETW_MessageHook(TwainSession& s, TwainQueuedEvent& message) {
  if (s.State < 5) return false;
  TW_EVENT event{&message, MSG_NULL};
  if (IETW_SourceCall(s, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, false) != TWRC_DSEVENT) return false;
  switch (event.TWMessage) {
    case MSG_XFERREADY:
      // A session that has ended its transfers starts no new one while it empties its queue.
      if (!s.InTransfer && !s.Closed) {
        // The state is raised before the transfer routine runs, as the source is now waiting in
        // state 6 and a disable from here on must first abort its pending transfers.
        s.State = 6;
        if (s.Multi)
          IETW_XferReadyMulti(s);
        else
          IETW_XferReady(s);
        if (s.Aborted) IETW_DisableSource(s);
      }
      break;
    case MSG_CLOSEDSREQ:
      // Disabling brings the state down to 4, which is also what ends the event loop.
      IETW_DisableSource(s);
      break;
    case MSG_CLOSEDSOK: {
      // The settings can be fetched only after the disable, because TWAIN allows this request in
      // state 4.
      IETW_DisableSource(s);
      TW_CUSTOMDSDATA custom{0, nullptr};
      if (IETW_SourceCall(s, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &custom, false) == TWRC_SUCCESS && custom.hData) {
        TW_UINT32 size = DSM_MemSize(custom.hData);
        // The claimed length is checked against the real size of the block before copying. The
        // byte array takes its own copy, so the block can be freed, and IETW_OpenSource sends it
        // back at the next opening.
        if (s.Params && size >= custom.InfoLength) {
          const char* data = static_cast<const char*>(DSM_MemLock(custom.hData));
          s.Params->SourceSettings = QByteArray(data, qsizetype(custom.InfoLength));
          DSM_MemUnlock(custom.hData);
        }
        DSM_MemFree(custom.hData);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

// Takes out everything already queued without waiting. With the source disabled the hook ignores
// these events, so leftovers of one session do not reach the next.
void IETW_EmptyMessageQueue(TwainSession& s) {
  auto dsm = s.Shared ? s.Shared->Manager : TwainDsm::Loaded();
  if (!dsm || s.State < 3) return;
  bool quit = false;
  TwainQueuedEvent message;
  while (dsm->WaitEvent(s.AppIdentity.Id, 0, &message)) {
    if (message.Quit) {
      quit = true;
      continue;
    }
    IETW_MessageHook(s, message);
  }
  // A quit is meant for the whole application, so it is put back. Doing so inside the loop would
  // make the loop read it again without end.
  if (quit) dsm->PostQuit(s.AppIdentity.Id);
}

// Brings an enabled source back to state 4 and does nothing below state 5, so it may be called
// repeatedly.
void IETW_DisableSource(TwainSession& s) {
  if (s.State < 5) return;
  if (s.State >= 6) IETW_AbortAllPendingXfers(s);
  // Aborting the transfers changes the state and may already have brought it below 5.
  if (s.State < 5) return;
  TW_USERINTERFACE ui = s.UserInterface;
  IETW_SourceCall(s, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  // Set even when the source refuses the call, so that closing can go on.
  s.State = 4;
  IETW_EmptyMessageQueue(s);
}

// Disables the source first when needed, then releases it. State 3 is entered whatever the manager
// answers.
void IETW_CloseSource(TwainSession& s) {
  if (s.State >= 5) IETW_DisableSource(s);
  if (s.State != 4) return;
  IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.SourceIdentity);
  s.State = 3;
}

// Unwinds from whichever state the session has reached, so one call is enough after an error. The
// library itself stays loaded in the shared handles until they are released.
void IETW_CloseSourceManager(TwainSession& s) {
  if (s.State >= 4) IETW_CloseSource(s);
  if (s.State != 3) return;
  IETW_EmptyMessageQueue(s);
  void* parent = s.ProxyWindow;
  IETW_Mgr(s, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  s.State = 2;
}

// ---- Capability routines ----

bool GetCapability(TwainSession& s, TW_UINT16 cap, TW_CAPABILITY* result) {
  *result = TW_CAPABILITY{cap, TWON_DONTCARE16, nullptr};
  // The don't-care container type leaves the choice of container to the source. On true the caller
  // owns the container and must free it.
  TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_CAPABILITY, MSG_GET, result, false);
  if (rc != TWRC_SUCCESS) {
    // A source may hand over a container and still report something other than success; it is
    // freed here, as callers free it only after true.
    if (result->hContainer) DSM_MemFree(result->hContainer);
    result->hContainer = nullptr;
    return false;
  }
  return result->hContainer != nullptr;
}

bool SetOnBoolCapability(TwainSession& s, TW_UINT16 cap, bool value) { return SetOne(s, cap, TWTY_BOOL, value ? 1 : 0); }
bool SetOneUINT16Capability(TwainSession& s, TW_UINT16 cap, int value) { return SetOne(s, cap, TWTY_UINT16, value); }
bool SetOneINT16Capability(TwainSession& s, TW_UINT16 cap, int value) { return SetOne(s, cap, TWTY_INT16, value); }
bool SetOneINT32Capability(TwainSession& s, TW_UINT16 cap, int value) { return SetOne(s, cap, TWTY_INT32, value); }
bool SetOneDoubleAsFIX32Capability(TwainSession& s, TW_UINT16 cap, double value) {
  return SetOne(s, cap, TWTY_FIX32, value);
}
bool SetIntegerAsUINT16Capability(TwainSession& s, TW_UINT16 cap, TIEIntegerList& list) {
  return SetList(s, cap, TWTY_UINT16, list);
}
bool SetDoubleAsFIX32Capability(TwainSession& s, TW_UINT16 cap, TIEDoubleList& list) {
  return SetList(s, cap, TWTY_FIX32, list);
}

// On false the list is untouched; IETW_GetCapabilities then clears the choices itself.
bool GetUINT16asInteger(TwainSession& s, TW_UINT16 cap, TIEIntegerList& list) {
  TwainContainer::Values v;
  if (!ReadValues(s, cap, &v) || !v.Text.isEmpty()) return false;
  FillList(list, v, &ToInt);
  return true;
}

bool GetFix32asDouble(TwainSession& s, TW_UINT16 cap, TIEDoubleList& list) {
  TwainContainer::Values v;
  if (!ReadValues(s, cap, &v) || !v.Text.isEmpty()) return false;
  FillList(list, v, &ToDouble);
  return true;
}

bool GetOneFIX32asDouble(TwainSession& s, TW_UINT16 cap, double* value) { return GetOneNumber(s, cap, value); }

bool GetOneBOOL(TwainSession& s, TW_UINT16 cap, bool* value) {
  double v = 0;
  if (!GetOneNumber(s, cap, &v)) return false;
  *value = v != 0;
  return true;
}

bool GetOneUINT16(TwainSession& s, TW_UINT16 cap, int* value) {
  double v = 0;
  if (!GetOneNumber(s, cap, &v)) return false;
  *value = int(std::lround(v));
  return true;
}

bool GetOneINT16(TwainSession& s, TW_UINT16 cap, int* value) { return GetOneUINT16(s, cap, value); }

// A 64-bit target holds the full unsigned range, up to 4294967295, which a 32-bit int could not.
bool GetOneUINT32(TwainSession& s, TW_UINT16 cap, int64_t* value) {
  double v = 0;
  if (!GetOneNumber(s, cap, &v)) return false;
  *value = int64_t(std::llround(v));
  return true;
}

bool GetOneString(TwainSession& s, TW_UINT16 cap, QByteArray* value) {
  TwainContainer::Values v;
  // The item type test relies on the TWAIN string types lying between these two constants.
  if (!ReadValues(s, cap, &v) || v.ConType != TWON_ONEVALUE ||
      v.ItemType < TWTY_STR32 || v.ItemType > TWTY_STR1024)
    return false;
  *value = v.Text;
  return true;
}

// ---- Entry points ----

bool IETW_GetSourceList(std::vector<TW_IDENTITY>& list, TwainSharedHandles* shared, void*) {
  // Cleared first, so a failure leaves an empty list and not an old one.
  list.clear();
  TwainSession s;
  InitSession(s, nullptr, shared);
  CreateProxyWindow(s);
  if (!IETW_LoadSourceManager(s) || !IETW_OpenSourceManager(s)) return false;
  TW_IDENTITY identity{};
  TW_UINT16 rc = IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity, false);
  while (rc == TWRC_SUCCESS) {
    // Entries without a name are left out: IETW_OpenSource selects by name and would take an empty
    // one as the default source.
    if (identity.ProductName[0] != '\0') list.push_back(identity);
    rc = IETW_Mgr(s, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity, false);
  }
  IETW_CloseSourceManager(s);
  return true;
}

// Reads the choices and current settings of the selected source in a session of its own, which is
// closed again before returning. Single refusals do not matter; false means that the source could
// not be reached, and the valid mark is then not set.
bool IETW_GetCapabilities(TIETwainParams* p, void*, TwainSharedHandles* shared) {
  if (!p) return false;
  TwainSession s;
  InitSession(s, p, shared);
  CreateProxyWindow(s);
  if (!IETW_LoadSourceManager(s) || !IETW_OpenSourceManager(s)) return false;
  if (!IETW_OpenSource(s)) {
    IETW_CloseSourceManager(s);
    return false;
  }
  {
    TwainContainer::Values units;
    if (ReadValues(s, ICAP_UNITS, &units) && (!units.Items.isEmpty() || units.ConType == TWON_RANGE))
      SetOneUINT16Capability(s, ICAP_UNITS, TWUN_INCHES);
  }
  auto readList = [&](TW_UINT16 cap, TIEDoubleList& list) {
    // An unsupported capability loses its choices, but a value the program has set remains.
    if (!GetFix32asDouble(s, cap, list)) list.Values.clear();
  };
  auto readInts = [&](TW_UINT16 cap, TIEIntegerList& list) {
    if (!GetUINT16asInteger(s, cap, list)) list.Values.clear();
  };
  // A refused flag keeps its previous value.
  auto readBool = [&](TW_UINT16 cap, bool& flag) { GetOneBOOL(s, cap, &flag); };
  readList(ICAP_XRESOLUTION, p->XResolution);
  readList(ICAP_YRESOLUTION, p->YResolution);
  readList(ICAP_XSCALING, p->XScaling);
  readList(ICAP_YSCALING, p->YScaling);
  readList(ICAP_CONTRAST, p->Contrast);
  readList(ICAP_BRIGHTNESS, p->Brightness);
  readList(ICAP_THRESHOLD, p->Threshold);
  readList(ICAP_ROTATION, p->Rotation);
  readInts(ICAP_PIXELTYPE, p->PixelType);
  readInts(ICAP_BITDEPTH, p->BitDepth);
  GetOneFIX32asDouble(s, ICAP_GAMMA, &p->Gamma);
  GetOneFIX32asDouble(s, ICAP_PHYSICALWIDTH, &p->PhysicalWidth);
  GetOneFIX32asDouble(s, ICAP_PHYSICALHEIGHT, &p->PhysicalHeight);
  readBool(CAP_FEEDERENABLED, p->FeederEnabled);
  readBool(CAP_AUTOFEED, p->AutoFeed);
  readBool(ICAP_AUTOMATICDESKEW, p->AutoDeskew);
  readBool(ICAP_AUTOMATICBORDERDETECTION, p->AutoBorderDetection);
  readBool(ICAP_AUTOBRIGHT, p->AutoBrightness);
  readBool(ICAP_AUTOMATICROTATE, p->AutoRotate);
  {
    int64_t v = 0;
    if (GetOneUINT32(s, ICAP_AUTODISCARDBLANKPAGES, &v)) p->AutoDiscardBlankPages = int(v);
    int filter = 0;
    if (GetOneUINT16(s, ICAP_FILTER, &filter)) p->Filter = filter + 1;
  }
  GetOneFIX32asDouble(s, ICAP_HIGHLIGHT, &p->Highlight);
  GetOneFIX32asDouble(s, ICAP_SHADOW, &p->Shadow);
  readBool(CAP_AUTOSCAN, p->AutoScan);
  {
    bool ignored = false;
    readBool(CAP_DEVICEONLINE, ignored);
    readBool(CAP_FEEDERLOADED, ignored);
    readBool(CAP_PAPERDETECTABLE, ignored);
  }
  readBool(CAP_DUPLEXENABLED, p->DuplexEnabled);
  {
    int duplex = TWDX_NONE;
    // Unlike the flags above, no answer means false here. The result decides whether
    // IETW_SetCapabilities sends the duplex switch.
    p->DuplexSupported = GetOneUINT16(s, CAP_DUPLEX, &duplex) && duplex != TWDX_NONE;
  }
  readInts(ICAP_ORIENTATION, p->Orientation);
  readInts(ICAP_SUPPORTEDSIZES, p->StandardSize);
  readBool(CAP_INDICATORS, p->ProgressIndicators);
  readInts(0x8027, p->DoubleFeedLevel);
  p->CapabilitiesValid = true;
  IETW_CloseSource(s);
  IETW_CloseSourceManager(s);
  return true;
}

void IETW_ReleaseShared(TwainSharedHandles* shared, void*) {
  if (!shared) return;
  // A session works with its own copy of the entry point, so call this when no session on these
  // handles is still open.
  shared->Entry = nullptr;
  shared->Manager.reset();
  shared->ProxyWindow = nullptr;
}

namespace {

// What the program set before an acquisition read the capabilities: the read fills the
// value lists, but must not overwrite the settings the acquisition is meant to apply.
struct ProgramSettings {
  // Value lists are absent because FillList already keeps a value the program set. Gamma and the
  // physical size are absent because they describe the device.
  bool FeederEnabled, DuplexEnabled, AutoFeed, AutoDeskew, AutoBorderDetection, AutoRotate, AutoBrightness;
  int AutoDiscardBlankPages, Filter;
  double Highlight, Shadow;
  bool AutoScan, ProgressIndicators;

  explicit ProgramSettings(const TIETwainParams& p)
      : FeederEnabled(p.FeederEnabled), DuplexEnabled(p.DuplexEnabled), AutoFeed(p.AutoFeed),
        AutoDeskew(p.AutoDeskew), AutoBorderDetection(p.AutoBorderDetection), AutoRotate(p.AutoRotate),
        AutoBrightness(p.AutoBrightness), AutoDiscardBlankPages(p.AutoDiscardBlankPages), Filter(p.Filter),
        Highlight(p.Highlight), Shadow(p.Shadow), AutoScan(p.AutoScan), ProgressIndicators(p.ProgressIndicators) {}
  void Restore(TIETwainParams& p) const {
    p.FeederEnabled = FeederEnabled;
    p.DuplexEnabled = DuplexEnabled;
    p.AutoFeed = AutoFeed;
    p.AutoDeskew = AutoDeskew;
    p.AutoBorderDetection = AutoBorderDetection;
    p.AutoRotate = AutoRotate;
    p.AutoBrightness = AutoBrightness;
    p.AutoDiscardBlankPages = AutoDiscardBlankPages;
    p.Filter = Filter;
    p.Highlight = Highlight;
    p.Shadow = Shadow;
    p.AutoScan = AutoScan;
    p.ProgressIndicators = ProgressIndicators;
  }
};

}  // namespace

// Performs one complete acquisition. True needs a finished transfer and no recorded failure, so a
// page may have arrived although the result is false.
bool IETW_Acquire(TIEBitmap* bitmap, bool multi, TIETwainParams* params, bool nativePixelFormat,
                  void* parentWindow, TwainSharedHandles* shared, ProgressRecord* progress,
                  TIOParamsVals* pageParams, const TIETwainPageCallback& pageCallback, void*) {
  TIETwainParams defaults(multi);
  TIETwainParams* p = params ? params : &defaults;
  // Falling back to the handles in the parameters keeps the library loaded from one acquisition to
  // the next with the same parameters.
  if (!shared) shared = &p->TwainShared;
  // 1.
  if (!p->CapabilitiesValid) {
    ProgramSettings settings(*p);
    // The result is not needed: if the read fails, the acquisition goes on and meets the same
    // obstacle in its own session, where it is reported.
    IETW_GetCapabilities(p, parentWindow, shared);
    settings.Restore(*p);
  }
  // 2.
  TwainSession s;
  InitSession(s, p, shared);
  s.ShowUI = p->VisibleDialog;
  s.UIOnly = p->ShowSettingsOnly;
  if (p->FileTransferForced) p->FileTransfer = true;
  // File transfer takes precedence over buffered, and native is what remains. IETW_SetCapabilities
  // may still turn memory into native.
  s.TransferMode = p->FileTransfer ? TTwainTransferMode::File
                 : p->BufferedTransfer ? TTwainTransferMode::Memory : TTwainTransferMode::Native;
  s.Multi = multi;
  s.NativePixelFormat = nativePixelFormat;
  s.Bitmap = bitmap;
  s.PageCallback = pageCallback;
  s.PageParams = pageParams;
  s.Progress = progress;
  // 3. to 6.
  CreateProxyWindow(s);
  // At this point nothing is open yet, so there is nothing to close on failure.
  if (!IETW_LoadSourceManager(s)) return false;
  if (!IETW_OpenSourceManager(s)) return false;
  if (!IETW_OpenSource(s)) {
    IETW_CloseSourceManager(s);
    return false;
  }
  // 7. to 10. A failure raised by a page callback still closes the source and manager.
  try {
    IETW_SetCapabilities(s);
    if (IETW_EnableSource(s)) IETW_ModalEventLoop(s);
  } catch (...) {
    // Closing works from the state the failure left behind, and the exception then continues to
    // the caller.
    IETW_CloseSourceManager(s);
    throw;
  }
  // Each closing step does nothing when its state has already been left, so this sequence fits a
  // finished transfer, a cancel and a source that could not be enabled.
  IETW_DisableSource(s);
  IETW_CloseSource(s);
  IETW_CloseSourceManager(s);
  // 11. Each page was already inverted once after its transfer when the source is vanilla.
  return s.Transferred && !s.Failed;
}
