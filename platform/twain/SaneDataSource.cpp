/*
 * Presents SANE devices as TWAIN data sources: the provider lists them as identities and creates a
 * source for one, and DS_Entry sends each TWAIN request to the method that serves it. state_
 * follows the TWAIN states: 3 closed, 4 open, 5 enabled, 6 page ready, 7 transferring.
 * Capabilities and layout are set in state 4; Enable starts the scan, the transfer methods read
 * rows from the device, and PendingTransfers ends a page and starts the next. Failures leave a
 * condition code in condition_, which the application collects with a status request. A scan error
 * on a later page waits in pending_ until the next image request.
 */
#include "platform/twain/SaneDataSource.h"

#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"

#include "platform/twain/TwainContainers.h"
#include "platform/twain/TwainDib.h"
#include "platform/twain/TwainDsm.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kMmPerInch = 25.4;
// The strip size recommended to the application, also used as the read size of a native transfer.
constexpr size_t kPreferredStrip = 64 * 1024;
constexpr size_t kMaxStrip = 16 * 1024 * 1024;
// Upper limit of a page gathered in memory by NativeTransfer, 1 GiB.
constexpr size_t kMaxPage = size_t(1) << 30;

void CopyName(TW_STR32& target, const QByteArray& text) {
  // The zero fill and the one byte held back keep the name terminated, however long the text is.
  std::memset(target, 0, sizeof(TW_STR32));
  std::memcpy(target, text.constData(), std::min<size_t>(sizeof(TW_STR32) - 1, size_t(text.size())));
}

struct PaperSize {
  int code;
  double width, height;  // mm
};

// The standard's paper sizes (portrait).
constexpr PaperSize kPaperSizes[] = {
    {TWSS_A4LETTER, 210, 297},  {TWSS_B5LETTER, 182, 257},     {TWSS_USLETTER, 215.9, 279.4},
    {TWSS_USLEGAL, 215.9, 355.6}, {TWSS_A5, 148, 210},         {TWSS_B4, 250, 353},
    {TWSS_B6, 125, 176},        {TWSS_USLEDGER, 279.4, 431.8}, {TWSS_USEXECUTIVE, 184.15, 266.7},
    {TWSS_A3, 297, 420},        {TWSS_B3, 353, 500},           {TWSS_A6, 105, 148},
    {TWSS_C4, 229, 324},        {TWSS_C5, 162, 229},           {TWSS_C6, 114, 162},
    {TWSS_4A0, 1682, 2378},     {TWSS_2A0, 1189, 1682},        {TWSS_A0, 841, 1189},
    {TWSS_A1, 594, 841},        {TWSS_A2, 420, 594},           {TWSS_A7, 74, 105},
    {TWSS_A8, 52, 74},          {TWSS_A9, 37, 52},             {TWSS_A10, 26, 37},
    {TWSS_ISOB0, 1000, 1414},   {TWSS_ISOB1, 707, 1000},       {TWSS_ISOB2, 500, 707},
    {TWSS_ISOB5, 176, 250},     {TWSS_ISOB7, 88, 125},         {TWSS_ISOB8, 62, 88},
    {TWSS_ISOB9, 44, 62},       {TWSS_ISOB10, 31, 44},         {TWSS_JISB0, 1030, 1456},
    {TWSS_JISB1, 728, 1030},    {TWSS_JISB2, 515, 728},        {TWSS_JISB3, 364, 515},
    {TWSS_JISB4, 257, 364},     {TWSS_JISB6, 128, 182},        {TWSS_JISB7, 91, 128},
    {TWSS_JISB8, 64, 91},       {TWSS_JISB9, 45, 64},          {TWSS_JISB10, 32, 45},
    {TWSS_C0, 917, 1297},       {TWSS_C1, 648, 917},           {TWSS_C2, 458, 648},
    {TWSS_C3, 324, 458},        {TWSS_C7, 81, 114},            {TWSS_C8, 57, 81},
    {TWSS_C9, 40, 57},          {TWSS_C10, 28, 40},            {TWSS_USSTATEMENT, 139.7, 215.9},
    {TWSS_BUSINESSCARD, 88.9, 50.8},
};

// Where the value of a MSG_SET lies: a one value, or an enumeration's current item.
bool SetValue(const TW_CAPABILITY* cap, double* value) {
  // Ranges and arrays are refused, as is an empty one value or an enumeration without a current
  // index: none of them names a single value to set.
  TwainContainer::Values v;
  if (!TwainContainer::Read(cap->ConType, cap->hContainer, &v)) return false;
  if (v.ConType == TWON_ONEVALUE && !v.Items.isEmpty()) {
    *value = v.Current;
    return true;
  }
  if (v.ConType == TWON_ENUMERATION && v.CurrentIndex >= 0) {
    *value = v.Current;
    return true;
  }
  return false;
}

TW_UINT16 Reply(TW_CAPABILITY* cap, TW_UINT16 conType, TW_HANDLE container) {
  if (!container) return TWRC_FAILURE;
  // The container passes to whoever asked, who has to free it, as SetCapability does with its
  // probe.
  cap->ConType = conType;
  cap->hContainer = container;
  return TWRC_SUCCESS;
}

TW_UINT16 ReplyOne(TW_CAPABILITY* cap, TW_UINT16 itemType, double value) {
  return Reply(cap, TWON_ONEVALUE, TwainContainer::MakeOneValue(itemType, value));
}

TW_UINT16 ReplyList(TW_CAPABILITY* cap, TW_UINT16 itemType, const QList<double>& items, double current) {
  // indexOf gives -1 for a current value that is not among the items; the first item is then
  // marked. The same index serves as current and default.
  int index = std::max<int>(0, int(items.indexOf(current)));
  return Reply(cap, TWON_ENUMERATION, TwainContainer::MakeEnumeration(itemType, items, index, index));
}

// Linear map between a TWAIN scale and a SANE option's range.
struct Scale {
  // With the TWAIN scale -1000 to 1000 and a SANE range of -100 to 100, ToSane turns 500 into -100
  // + 1500 / 2000 * 200 = 50, and ToTwain turns 50 back into 500.
  double twainMin, twainMax;
  double ToSane(const SaneConstraint& c, double t) const {
    // Without a range there is nothing to scale to, so the value passes unchanged; this also
    // avoids a division by zero.
    if (c.kind != SaneConstraint::Range || twainMax == twainMin) return t;
    return c.min + (t - twainMin) / (twainMax - twainMin) * (c.max - c.min);
  }
  double ToTwain(const SaneConstraint& c, double s) const {
    if (c.kind != SaneConstraint::Range || c.max == c.min) return s;
    return twainMin + (s - c.min) / (c.max - c.min) * (twainMax - twainMin);
  }
};

}  // namespace

bool TwainPaperSizeMm(int code, double* width, double* height) {
  // For an unknown code, width and height are left as they were.
  for (const auto& p : kPaperSizes)
    if (p.code == code) {
      *width = p.width;
      *height = p.height;
      return true;
    }
  return false;
}

TwainFailure TwainFailureForSane(SANE_Status status, bool capability) {
  // The same SANE status can mean different things: a refused value is TWCC_BADVALUE while a
  // capability is being set, but a general failure during a scan. Cancelling is not an error, so
  // it has its own return code with a success condition.
  switch (status) {
    case SANE_STATUS_JAMMED: return {TWRC_FAILURE, TWCC_PAPERJAM};
    case SANE_STATUS_NO_MEM: return {TWRC_FAILURE, TWCC_LOWMEMORY};
    case SANE_STATUS_IO_ERROR:
    case SANE_STATUS_COVER_OPEN:
    case SANE_STATUS_DEVICE_BUSY:
    case SANE_STATUS_NO_DOCS: return {TWRC_FAILURE, TWCC_OPERATIONERROR};
    case SANE_STATUS_ACCESS_DENIED: return {TWRC_FAILURE, TWCC_DENIED};
    case SANE_STATUS_CANCELLED: return {TWRC_CANCEL, TWCC_SUCCESS};
    case SANE_STATUS_INVAL: return {TWRC_FAILURE, capability ? TWCC_BADVALUE : TWCC_BUMMER};
    case SANE_STATUS_UNSUPPORTED: return {TWRC_FAILURE, capability ? TWCC_CAPUNSUPPORTED : TWCC_BUMMER};
    default: return {TWRC_FAILURE, TWCC_BUMMER};
  }
}

std::shared_ptr<SaneContext> SaneSourceProvider::Context() {
  std::lock_guard<std::mutex> guard(lock_);
  // SANE is started at the first request only, and the provider then holds the context, which
  // keeps the device list alive for the references taken from it.
  if (!context_) context_ = SaneContext::Acquire();
  return context_;
}

std::vector<TW_IDENTITY> SaneSourceProvider::Identities() {
  std::vector<TW_IDENTITY> ids;
  // The order matters: the position of an identity in this list is the index that Create expects.
  for (const auto& d : Context()->Devices()) {
    TW_IDENTITY id{};
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 0;
    id.Version.Language = TWLG_USERLOCALE;
    id.Version.Country = TWCY_USA;
    CopyName(id.Version.Info, d.Name);
    id.ProtocolMajor = TWON_PROTOCOLMAJOR;
    id.ProtocolMinor = TWON_PROTOCOLMINOR;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyName(id.Manufacturer, d.Vendor);
    CopyName(id.ProductFamily, d.Model);
    CopyName(id.ProductName, d.SourceName.toUtf8());
    ids.push_back(id);
  }
  return ids;
}

std::unique_ptr<TwainDataSource> SaneSourceProvider::Create(int index, const TW_IDENTITY& identity,
                                                            TwainSourceHost& host) {
  const auto& devices = Context()->Devices();
  // The source gets the device's name, not a reference into the list, and opens the device later,
  // at MSG_OPENDS.
  if (index < 0 || size_t(index) >= devices.size()) return nullptr;
  return std::make_unique<SaneDataSource>(devices[size_t(index)].Name, identity, host);
}

SaneDataSource::SaneDataSource(QByteArray deviceName, const TW_IDENTITY& identity, TwainSourceHost& host)
    : deviceName_(std::move(deviceName)), identity_(identity), host_(host) {}

SaneDataSource::~SaneDataSource() = default;

// Only the condition is kept here; the application sees TWRC_FAILURE and asks for the reason with
// DAT_STATUS.
TW_UINT16 SaneDataSource::Failure(TW_UINT16 condition) {
  condition_ = condition;
  return TWRC_FAILURE;
}

// Unlike Failure it passes on the return code too, so a cancelled scan arrives as TWRC_CANCEL.
TW_UINT16 SaneDataSource::FailWith(const TwainFailure& failure) {
  condition_ = failure.Condition;
  return failure.ReturnCode;
}

TW_UINT16 SaneDataSource::DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                   TW_MEMREF data) {
  // Answered ahead of the state checks, so the reason for a failed open can be read while the
  // source is still closed. Reading the condition clears it.
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return Failure(TWCC_BADVALUE);
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = condition_;
    status->Reserved = 0;
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
    if (state_ != 3) return Failure(TWCC_SEQERROR);
    if (data) identity_ = *static_cast<TW_IDENTITY*>(data);
    SANE_Status status = SANE_STATUS_GOOD;
    try {
      device_ = SaneDevice::Open(deviceName_, &status);
    } catch (...) {
      // Open reports failure by throwing. If it left status at GOOD, an I/O error is put in its
      // place, so that a failed open is not mapped from a success status.
      return FailWith(TwainFailureForSane(status == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : status, false));
    }
    // The values kept from the settings window, as a driver keeps its own; the
    // application's capabilities come after them and win where they meet.
    SaneDeviceSettings::ApplyStored(*device_);
    state_ = 4;
    return TWRC_SUCCESS;
  }
  // From here on device_ is set, which the methods below rely on without testing it.
  if (state_ < 4 || !device_) return Failure(TWCC_SEQERROR);
  if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
    device_.reset();  // cancels a scan in progress
    state_ = 3;
    return TWRC_SUCCESS;
  }
  // The handlers use data without a check of their own; disabling the source is the one request
  // here that does not need it.
  if (!data && !(dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS)) return Failure(TWCC_BADVALUE);

  try {
    if (dg == DG_CONTROL) {
      switch (dat) {
        case DAT_CAPABILITY:
          return Capability(msg, static_cast<TW_CAPABILITY*>(data));
        case DAT_EVENT:
          if (msg != MSG_PROCESSEVENT) return Failure(TWCC_BADPROTOCOL);
          return TwainClaimEvent(identity_.Id, static_cast<TW_EVENT*>(data));
        case DAT_USERINTERFACE:
          if (msg == MSG_ENABLEDS) return Enable(origin, static_cast<TW_USERINTERFACE*>(data));
          if (msg == MSG_ENABLEDSUIONLY) return EnableSettingsOnly(origin);
          if (msg == MSG_DISABLEDS) {
            if (state_ < 5) return Failure(TWCC_SEQERROR);
            // Disabling is allowed from state 5 upwards, so a scan may still be running and is
            // stopped first.
            device_->Cancel();
            state_ = 4;
            return TWRC_SUCCESS;
          }
          return Failure(TWCC_BADPROTOCOL);
        case DAT_PENDINGXFERS:
          return PendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
        case DAT_SETUPMEMXFER: {
          if (msg != MSG_GET) return Failure(TWCC_BADPROTOCOL);
          auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
          // The row length is known only once a scan has started; before that, general limits are
          // given.
          size_t bpl = state_ >= 6 ? size_t(device_->Frame().BytesPerLine) : 0;
          if (bpl == 0) {
            setup->MinBufSize = 1;
            setup->Preferred = TW_UINT32(kPreferredStrip);
            setup->MaxBufSize = TW_UINT32(kMaxStrip);
          } else {
            setup->MinBufSize = TW_UINT32(bpl);
            // Sizes are whole rows: with 7650 bytes a row, 65536 / 7650 gives 8 rows, or 61200
            // bytes. A row longer than 64 KiB gives 0, which max raises to one row.
            setup->Preferred = TW_UINT32(std::max<size_t>(1, kPreferredStrip / bpl) * bpl);
            setup->MaxBufSize = TW_UINT32(std::max<size_t>(1, kMaxStrip / bpl) * bpl);
          }
          return TWRC_SUCCESS;
        }
        case DAT_CUSTOMDSDATA:
          return CustomData(msg, static_cast<TW_CUSTOMDSDATA*>(data));
        default:
          return Failure(TWCC_BADPROTOCOL);
      }
    }
    if (dg == DG_IMAGE) {
      switch (dat) {
        case DAT_IMAGELAYOUT:
          return ImageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
        case DAT_IMAGEINFO:
          if (msg != MSG_GET) return Failure(TWCC_BADPROTOCOL);
          return ImageInfo(static_cast<TW_IMAGEINFO*>(data));
        case DAT_IMAGEMEMXFER:
          if (msg != MSG_GET) return Failure(TWCC_BADPROTOCOL);
          return MemoryTransfer(static_cast<TW_IMAGEMEMXFER*>(data));
        case DAT_IMAGENATIVEXFER:
          if (msg != MSG_GET) return Failure(TWCC_BADPROTOCOL);
          return NativeTransfer(static_cast<TW_HANDLE*>(data));
        default:
          return Failure(TWCC_BADPROTOCOL);
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the scan and becomes a condition code, so this exception does not
    // leave through the TWAIN entry point.
    device_->Cancel();
    return Failure(TWCC_LOWMEMORY);
  }
  return Failure(TWCC_BADPROTOCOL);
}

// ---- Capabilities ----

TW_UINT16 SaneDataSource::Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
      return GetCapability(msg, cap);
    case MSG_SET:
      // Settings are fixed once the source is enabled, since the scan has been started with them.
      if (state_ != 4) return Failure(TWCC_SEQERROR);
      return SetCapability(cap);
    default:
      return Failure(TWCC_CAPBADOPERATION);
  }
}

TW_UINT16 SaneDataSource::GetCapability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  SaneDevice& d = *device_;
  const bool one = msg != MSG_GET;  // current or default: one value only
  auto list = [&](TW_UINT16 type, const QList<double>& items, double current) {
    return one ? ReplyOne(cap, type, current) : ReplyList(cap, type, items, current);
  };
  // A numeric SANE option as the container its constraint gives.
  auto fromOption = [&](const QByteArray& option, TW_UINT16 type, const std::function<double(double)>& map) {
    // The map turns SANE numbers into the capability's scale, and is applied to the current value,
    // the list items and the range ends alike.
    std::optional<double> value = d.Number(option);
    if (!value) return Failure(TWCC_CAPUNSUPPORTED);
    double current = map(*value);
    if (one) return ReplyOne(cap, type, current);
    SaneConstraint c = d.Constraint(option);
    if (c.kind == SaneConstraint::WordList) {
      QList<double> items;
      for (double w : c.words) items.append(map(w));
      return ReplyList(cap, type, items, current);
    }
    if (c.kind == SaneConstraint::Range) {
      // The step is mapped as a difference, because the scale may have an offset: for -100 to 100
      // in steps of 1, mapped to -1000 to 1000, it is -990 - (-1000) = 10.
      double step = c.quant > 0 ? map(c.min + c.quant) - map(c.min) : 0;
      return Reply(cap, TWON_RANGE, TwainContainer::MakeRange(type, map(c.min), map(c.max), step, current, current));
    }
    return ReplyOne(cap, type, current);
  };
  auto feederCheck = [&] { return d.HasOption("source") && d.HasFeeder(); };

  switch (cap->Cap) {
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      // The option's name comes from the device, which is told whether the vertical resolution is
      // meant; an empty name means there is none.
      QByteArray option = d.ResolutionOption(cap->Cap == ICAP_YRESOLUTION);
      if (option.isEmpty()) return Failure(TWCC_CAPUNSUPPORTED);
      return fromOption(option, TWTY_FIX32, [](double v) { return v; });
    }
    case ICAP_PIXELTYPE: {
      // Only the types the device can produce are offered.
      QList<double> items;
      if (d.SupportsColour(SaneColour::Lineart)) items.append(TWPT_BW);
      if (d.SupportsColour(SaneColour::Grey)) items.append(TWPT_GRAY);
      if (d.SupportsColour(SaneColour::Colour)) items.append(TWPT_RGB);
      if (items.isEmpty()) return Failure(TWCC_CAPUNSUPPORTED);
      SaneColour c = d.Colour();
      double current = c == SaneColour::Lineart ? TWPT_BW : c == SaneColour::Grey ? TWPT_GRAY : TWPT_RGB;
      return list(TWTY_UINT16, items, current);
    }
    case ICAP_BITDEPTH: {
      SaneColour c = d.Colour();
      QList<double> items;
      if (c == SaneColour::Lineart) {
        items = {1};
      } else {
        // TWAIN counts bits per pixel and SANE bits per sample: depths 1, 8 and 16 become 24 and
        // 48 in colour, 8 and 16 in grey. Depth 1 is left out, as it belongs to line art. A device
        // without a depth list offers its present depth.
        QList<double> depths = d.Constraint("depth").words;
        if (depths.isEmpty()) depths = {double(d.Depth())};
        for (double depth : depths)
          if (depth > 1) items.append(c == SaneColour::Colour ? depth * 3 : depth);
      }
      return list(TWTY_UINT16, items, d.BitsPerPixel());
    }
    case CAP_FEEDERENABLED:
      if (!feederCheck()) return Failure(TWCC_CAPUNSUPPORTED);
      return ReplyOne(cap, TWTY_BOOL, d.FeederSelected() ? 1 : 0);
    case CAP_AUTOFEED:
      if (!feederCheck()) return Failure(TWCC_CAPUNSUPPORTED);
      return ReplyOne(cap, TWTY_BOOL, autoFeed_ ? 1 : 0);
    case CAP_FEEDERLOADED:
      // Tells whether there is a feeder, not whether paper lies in it; CAP_PAPERDETECTABLE answers
      // 0 to match.
      return ReplyOne(cap, TWTY_BOOL, feederCheck() ? 1 : 0);
    case CAP_DUPLEX:
      if (!d.SupportsDuplex()) return Failure(TWCC_CAPUNSUPPORTED);
      return ReplyOne(cap, TWTY_UINT16, TWDX_1PASSDUPLEX);
    case CAP_DUPLEXENABLED:
      if (!d.SupportsDuplex()) return Failure(TWCC_CAPUNSUPPORTED);
      return ReplyOne(cap, TWTY_BOOL, d.DuplexSelected() ? 1 : 0);
    case ICAP_SUPPORTEDSIZES: {
      double maxW = 0, maxH = 0;
      // Without a known scan area no size can be said to fit, so the capability is reported as
      // unsupported.
      if (!d.MaximumAreaMm(&maxW, &maxH)) return Failure(TWCC_CAPUNSUPPORTED);
      QList<double> items{TWSS_NONE};
      for (const auto& p : kPaperSizes)
        if (p.width <= maxW && p.height <= maxH) items.append(p.code);
      // The table is not in code order, so the list is sorted before it goes out.
      std::sort(items.begin(), items.end());
      return list(TWTY_UINT16, items, paperSize_);
    }
    case CAP_XFERCOUNT:
      return ReplyOne(cap, TWTY_INT16, xferCount_);
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: {
      QByteArray option = cap->Cap == ICAP_BRIGHTNESS ? "brightness" : cap->Cap == ICAP_CONTRAST ? "contrast" : "threshold";
      Scale scale = cap->Cap == ICAP_THRESHOLD ? Scale{0, 255} : Scale{-1000, 1000};
      SaneConstraint c = d.Constraint(option);
      return fromOption(option, TWTY_FIX32, [=](double v) { return scale.ToTwain(c, v); });
    }
    case ICAP_UNITS:
      // This and the next three offer a single choice, which SetCapability enforces with only().
      return list(TWTY_UINT16, {TWUN_INCHES}, TWUN_INCHES);
    case ICAP_PIXELFLAVOR:
      return list(TWTY_UINT16, {TWPF_CHOCOLATE}, TWPF_CHOCOLATE);
    case ICAP_COMPRESSION:
      return list(TWTY_UINT16, {TWCP_NONE}, TWCP_NONE);
    case ICAP_PLANARCHUNKY:
      return list(TWTY_UINT16, {TWPC_CHUNKY}, TWPC_CHUNKY);
    case ICAP_XFERMECH:
      return list(TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, xferMech_);
    case CAP_DEVICEONLINE:
      return ReplyOne(cap, TWTY_BOOL, 1);
    case CAP_PAPERDETECTABLE:
      return ReplyOne(cap, TWTY_BOOL, 0);
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
      double maxW = 0, maxH = 0;
      if (!d.MaximumAreaMm(&maxW, &maxH)) return Failure(TWCC_CAPUNSUPPORTED);
      // SANE measures in millimetres and the source's one unit is the inch: 215.9 / 25.4 = 8.5.
      return ReplyOne(cap, TWTY_FIX32, (cap->Cap == ICAP_PHYSICALWIDTH ? maxW : maxH) / kMmPerInch);
    }
    case CAP_INDICATORS:
      return ReplyOne(cap, TWTY_BOOL, indicators_ ? 1 : 0);
    case ICAP_UNDEFINEDIMAGESIZE:
      return ReplyOne(cap, TWTY_BOOL, 1);
    default:
      // Deskew, border, rotation, blank pages, filter, gamma, highlight, shadow, scaling,
      // orientation, caption, vendor capabilities: no standard SANE option.
      return Failure(TWCC_CAPUNSUPPORTED);
  }
}

TW_UINT16 SaneDataSource::SetCapability(TW_CAPABILITY* cap) {
  SaneDevice& d = *device_;
  double value = 0;
  // Ask first whether the capability exists at all.
  auto supported = [&]() {
    // The query goes through GetCapability, so both directions agree on what is supported. Its
    // container is not wanted and has to be freed here, or each set would leak one.
    TW_CAPABILITY probe{cap->Cap, TWON_DONTCARE16, nullptr};
    TW_UINT16 rc = GetCapability(MSG_GETCURRENT, &probe);
    if (probe.hContainer) DSM_MemFree(probe.hContainer);
    return rc == TWRC_SUCCESS;
  };
  // Asked before the value is read, so an unknown capability gives TWCC_CAPUNSUPPORTED even when
  // its container is bad.
  if (!supported()) return Failure(TWCC_CAPUNSUPPORTED);
  if (!SetValue(cap, &value)) return Failure(TWCC_BADVALUE);
  auto result = [&](SANE_Status status, bool changed) -> TW_UINT16 {
    if (status != SANE_STATUS_GOOD) return FailWith(TwainFailureForSane(status, true));
    // TWRC_CHECKSTATUS tells the application that the value was accepted with a change, so it
    // should read back what is in force.
    return changed ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
  };
  // Values arrive as fixed-point numbers, so an exact comparison would report changes that are
  // mere rounding.
  auto differs = [](double a, double b) { return std::fabs(a - b) > 1e-3; };
  auto only = [&](double allowed) { return differs(value, allowed) ? Failure(TWCC_BADVALUE) : TWRC_SUCCESS; };
  auto setOption = [&](const QByteArray& option, double saneValue, double* applied) {
    return d.SetNumber(option, saneValue, applied);
  };

  switch (cap->Cap) {
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      double applied = value;
      SANE_Status s = setOption(d.ResolutionOption(cap->Cap == ICAP_YRESOLUTION), value, &applied);
      // If 310 dpi is asked for and the device settles on 300, applied is 300 and the answer is
      // TWRC_CHECKSTATUS.
      return result(s, differs(applied, value));
    }
    case ICAP_PIXELTYPE: {
      SaneColour c;
      if (value == TWPT_BW) c = SaneColour::Lineart;
      else if (value == TWPT_GRAY) c = SaneColour::Grey;
      else if (value == TWPT_RGB) c = SaneColour::Colour;
      else return Failure(TWCC_BADVALUE);
      // A known type that this device lacks is a bad value, not a missing capability.
      if (!d.SupportsColour(c)) return Failure(TWCC_BADVALUE);
      return result(d.SetColour(c), false);
    }
    case ICAP_BITDEPTH: {
      int bits = int(std::lround(value));
      SaneColour c = d.Colour();
      // Line art has one bit per pixel and no depth to choose.
      if (c == SaneColour::Lineart) return only(1);
      // Bits per pixel to a depth, snapped to the depths the device offers beyond one bit.
      int channels = c == SaneColour::Colour ? 3 : 1;
      QList<double> depths;
      for (double w : d.Constraint("depth").words)
        if (w > 1) depths.append(w);
      if (depths.isEmpty()) depths.append(d.Depth());
      SaneConstraint allowed;
      allowed.kind = SaneConstraint::WordList;
      allowed.words = depths;
      int depth = int(SaneDevice::Snap(allowed, double(bits) / channels, true));
      // For 24 bits in colour, 24 / 3 asks for depth 8, and 8 * 3 = 24 means nothing changed. A
      // depth whose product differs from the request gives TWRC_CHECKSTATUS.
      return result(d.SetDepth(depth), depth * channels != bits);
    }
    case CAP_FEEDERENABLED: {
      bool feeder = value != 0;
      SANE_Status s = d.SelectSource(feeder, duplexWanted_);
      // The device may have a feeder but refuse it in duplex; a feeder scanning one side is still
      // closer to the request than a refusal.
      if (s != SANE_STATUS_GOOD && feeder && duplexWanted_) s = d.SelectSource(true, false);
      return result(s, d.FeederSelected() != feeder);
    }
    case CAP_AUTOFEED:
      autoFeed_ = value != 0;
      return TWRC_SUCCESS;
    case CAP_DUPLEXENABLED: {
      // Kept even while the flatbed is selected, so an application may ask for duplex first and
      // the feeder afterwards; CAP_FEEDERENABLED then selects both.
      duplexWanted_ = value != 0;
      bool feeder = d.FeederSelected();
      if (!feeder) return duplexWanted_ ? TWRC_CHECKSTATUS : TWRC_SUCCESS;  // a flatbed stays one
      SANE_Status s = d.SelectSource(true, duplexWanted_);
      // The device is asked what it really selected, as it may have accepted the source without
      // duplex.
      return result(s, d.DuplexSelected() != duplexWanted_);
    }
    case ICAP_SUPPORTEDSIZES: {
      int code = int(std::lround(value));
      if (code == TWSS_NONE) {
        paperSize_ = TWSS_NONE;  // leaves the area alone
        return TWRC_SUCCESS;
      }
      double w = 0, h = 0, maxW = 0, maxH = 0;
      if (!TwainPaperSizeMm(code, &w, &h) || !d.MaximumAreaMm(&maxW, &maxH)) return Failure(TWCC_BADVALUE);
      // A size beyond the glass is cut to it: A4, 210 x 297, on an area of 215.9 x 279.4 scans 210
      // x 279.4 and returns TWRC_CHECKSTATUS. GetCapability does not list such a size, but setting
      // it is allowed.
      SANE_Status s = d.SetAreaMm(0, 0, std::min(w, maxW), std::min(h, maxH));
      if (s == SANE_STATUS_GOOD) paperSize_ = TW_UINT16(code);
      return result(s, w > maxW || h > maxH);
    }
    case CAP_XFERCOUNT: {
      int count = int(std::lround(value));
      // -1 stands for as many pages as there are; 0 and lower numbers have no meaning.
      if (count == 0 || count < -1) return Failure(TWCC_BADVALUE);
      xferCount_ = count;
      return TWRC_SUCCESS;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: {
      QByteArray option = cap->Cap == ICAP_BRIGHTNESS ? "brightness" : cap->Cap == ICAP_CONTRAST ? "contrast" : "threshold";
      Scale scale = cap->Cap == ICAP_THRESHOLD ? Scale{0, 255} : Scale{-1000, 1000};
      SaneConstraint c = d.Constraint(option);
      double applied = 0;
      SANE_Status s = setOption(option, scale.ToSane(c, value), &applied);
      // The comparison is made on the TWAIN scale, since the SANE value may have been rounded to
      // the option's own steps.
      return result(s, differs(scale.ToTwain(c, applied), value));
    }
    case ICAP_UNITS:
      return only(TWUN_INCHES);
    case ICAP_PIXELFLAVOR:
      return only(TWPF_CHOCOLATE);
    case ICAP_COMPRESSION:
      return only(TWCP_NONE);
    case ICAP_PLANARCHUNKY:
      return only(TWPC_CHUNKY);
    case ICAP_XFERMECH:
      if (value != TWSX_NATIVE && value != TWSX_MEMORY) return Failure(TWCC_BADVALUE);
      xferMech_ = TW_UINT16(value);
      return TWRC_SUCCESS;
    case CAP_INDICATORS:
      indicators_ = value != 0;
      return TWRC_SUCCESS;
    case ICAP_UNDEFINEDIMAGESIZE:
    case CAP_DEVICEONLINE:
      return only(1);
    case CAP_PAPERDETECTABLE:
      return only(0);
    default:
      return Failure(TWCC_CAPUNSUPPORTED);
  }
}

TW_UINT16 SaneDataSource::ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  SaneDevice& d = *device_;
  // A device without these corner options has no frame to report or set.
  if (!d.HasOption("tl-x") || !d.HasOption("br-x")) return Failure(TWCC_BADPROTOCOL);
  auto frameNow = [&] {
    // A missing option counts as 0, so a frame can still be given.
    auto inch = [&](const char* o) { return TwainContainer::Fix32FromDouble(d.Number(o).value_or(0) / kMmPerInch); };
    layout->Frame = {inch("tl-x"), inch("tl-y"), inch("br-x"), inch("br-y")};
    layout->DocumentNumber = layout->PageNumber = TW_UINT32(pagesDone_ + 1);
    layout->FrameNumber = 1;
  };
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
      frameNow();
      return TWRC_SUCCESS;
    case MSG_SET: {
      if (state_ != 4) return Failure(TWCC_SEQERROR);
      // Copied because frameNow overwrites layout->Frame, and the request is needed for the
      // comparison below.
      const TW_FRAME f = layout->Frame;
      double l = TwainContainer::Fix32ToDouble(f.Left) * kMmPerInch;
      double t = TwainContainer::Fix32ToDouble(f.Top) * kMmPerInch;
      double r = TwainContainer::Fix32ToDouble(f.Right) * kMmPerInch;
      double b = TwainContainer::Fix32ToDouble(f.Bottom) * kMmPerInch;
      // An empty or reversed frame is refused before the device is touched.
      if (r <= l || b <= t) return Failure(TWCC_BADVALUE);
      SANE_Status s = d.SetAreaMm(l, t, r, b);
      if (s != SANE_STATUS_GOOD) return FailWith(TwainFailureForSane(s, true));
      // A free frame replaces the paper size, so ICAP_SUPPORTEDSIZES must no longer name one.
      paperSize_ = TWSS_NONE;
      // Reads back what the device made of the request. An edge off by 0.01 inch or more turns the
      // answer into TWRC_CHECKSTATUS.
      frameNow();
      auto near = [](const TW_FIX32& a, const TW_FIX32& b) {
        return std::fabs(TwainContainer::Fix32ToDouble(a) - TwainContainer::Fix32ToDouble(b)) < 0.01;
      };
      bool same = near(f.Left, layout->Frame.Left) && near(f.Top, layout->Frame.Top) &&
                  near(f.Right, layout->Frame.Right) && near(f.Bottom, layout->Frame.Bottom);
      return same ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
    }
    default:
      return Failure(TWCC_BADPROTOCOL);
  }
}

// ---- Transfers ----

TW_UINT16 SaneDataSource::EnableSettingsOnly(pTW_IDENTITY origin) {
  if (state_ != 4) return Failure(TWCC_SEQERROR);
  appId_ = origin->Id;
  const SaneDialogResult result = RunSaneOptionsDialog(*device_);
  // Returned before the state changes, so without a window the source stays open in state 4 and no
  // event follows.
  if (result == SaneDialogResult::Unavailable) return Failure(TWCC_BADPROTOCOL);
  // The source counts as enabled although the window has closed; the event prompts the application
  // to disable it, which leads back to state 4.
  state_ = 5;
  host_.PostEvent(appId_, identity_.Id, result == SaneDialogResult::Ok ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
  return TWRC_SUCCESS;
}

TW_UINT16 SaneDataSource::CustomData(TW_UINT16 msg, TW_CUSTOMDSDATA* custom) {
  if (msg == MSG_GET) {
    // The store is what the source keeps; without one (tests, tools), the values now set.
    SaneOptionValues values = SaneDeviceSettings::FileName().isEmpty() ? SaneDeviceSettings::Current(*device_)
                                                                       : SaneDeviceSettings::Load(deviceName_);
    const QByteArray bytes = SaneDeviceSettings::Serialize(values);
    TW_HANDLE handle = DSM_MemAllocate(TW_UINT32(bytes.size()));
    if (!handle) return Failure(TWCC_LOWMEMORY);
    std::memcpy(DSM_MemLock(handle), bytes.constData(), size_t(bytes.size()));
    DSM_MemUnlock(handle);
    custom->hData = handle;
    // The length is given apart from the handle, because the bytes carry no closing NUL.
    custom->InfoLength = TW_UINT32(bytes.size());
    return TWRC_SUCCESS;
  }
  if (msg == MSG_SET) {
    if (state_ != 4) return Failure(TWCC_SEQERROR);
    if (!custom->hData) return Failure(TWCC_BADVALUE);
    // The length the application states is held to the size of the block, so the copy does not
    // read past its end.
    const size_t length = std::min<size_t>(custom->InfoLength, DSM_MemSize(custom->hData));
    const char* p = static_cast<const char*>(DSM_MemLock(custom->hData));
    const QByteArray bytes(p, qsizetype(length));
    DSM_MemUnlock(custom->hData);
    SaneOptionValues values;
    // Parsing comes before anything is set, so bytes in another form leave the device as it was.
    if (!SaneDeviceSettings::Parse(bytes, &values)) return Failure(TWCC_BADVALUE);
    // For this session only: the store keeps what the window chose.
    SaneDeviceSettings::Apply(*device_, values);
    return TWRC_SUCCESS;
  }
  return Failure(TWCC_BADPROTOCOL);
}

TW_UINT16 SaneDataSource::Enable(pTW_IDENTITY origin, TW_USERINTERFACE* ui) {
  if (state_ != 4) return Failure(TWCC_SEQERROR);
  appId_ = origin->Id;
  if (ui->ShowUI) {
    // The settings window first; OK scans as a driver's scan button does.
    const SaneDialogResult result = RunSaneOptionsDialog(*device_);
    // No window and no scan: the application is told at once and the state stays 4.
    if (result == SaneDialogResult::Unavailable) return Failure(TWCC_BADPROTOCOL);
    if (result == SaneDialogResult::Cancelled) {
      // Cancel still leaves the source enabled; the application is asked to close it and does so
      // with MSG_DISABLEDS.
      state_ = 5;
      host_.PostEvent(appId_, identity_.Id, MSG_CLOSEDSREQ);
      return TWRC_SUCCESS;
    }
  }
  // Remembered for the whole job: PendingTransfers goes by this to decide whether more pages may
  // follow.
  feederScan_ = device_->FeederSelected();
  pagesDone_ = 0;
  rowsSent_ = 0;
  pageDone_ = false;
  pendingFailure_ = false;
  // Started before MSG_XFERREADY is posted, so a start that fails is this call's own result and
  // the application is not told of a page that does not exist.
  SANE_Status status = device_->Start();
  if (status != SANE_STATUS_GOOD) {
    device_->Cancel();
    return FailWith(TwainFailureForSane(status, false));  // an empty feeder: 5
  }
  state_ = 6;
  host_.PostEvent(appId_, identity_.Id, MSG_XFERREADY);
  return TWRC_SUCCESS;
}

TW_UINT16 SaneDataSource::ReadFailure(SANE_Status status) {
  // Back to state 6 rather than 5, so that the application can still close the failed page with
  // MSG_ENDXFER or MSG_RESET.
  device_->Cancel();
  state_ = 6;
  TwainFailure f = TwainFailureForSane(status, false);
  return FailWith(f);
}

TW_UINT16 SaneDataSource::TakePendingFailure() {
  // Cleared as it is handed over, so the failure is reported once.
  pendingFailure_ = false;
  return FailWith(pending_);
}

TW_UINT16 SaneDataSource::ImageInfo(TW_IMAGEINFO* info) {
  if (state_ < 6) return Failure(TWCC_SEQERROR);
  if (pendingFailure_) return TakePendingFailure();
  const SaneFrameInfo& f = device_->Frame();
  std::memset(info, 0, sizeof *info);
  info->XResolution = TwainContainer::Fix32FromDouble(f.XResolution);
  info->YResolution = TwainContainer::Fix32FromDouble(f.YResolution);
  info->ImageWidth = f.Width;
  // A negative height means the scanner does not know the length in advance. -1 is passed on until
  // the page has been read, then the rows counted.
  info->ImageLength = f.Height >= 0 ? f.Height : pageDone_ ? device_->RowsRead() : -1;
  info->SamplesPerPixel = TW_INT16(f.Channels);
  for (int i = 0; i < f.Channels; ++i) info->BitsPerSample[i] = TW_INT16(f.Depth);
  info->BitsPerPixel = TW_INT16(f.BitsPerPixel());
  info->Planar = 0;
  // Three channels are colour; a single channel is black and white at depth 1 and grey at any
  // other.
  info->PixelType = TW_INT16(f.Channels == 3 ? TWPT_RGB : f.Depth == 1 ? TWPT_BW : TWPT_GRAY);
  info->Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

TW_UINT16 SaneDataSource::MemoryTransfer(TW_IMAGEMEMXFER* strip) {
  if (state_ < 6) return Failure(TWCC_SEQERROR);
  if (pendingFailure_) return TakePendingFailure();
  // A finished page has to be closed with MSG_ENDXFER before the next can be read.
  if (pageDone_) return Failure(TWCC_SEQERROR);
  const SaneFrameInfo& f = device_->Frame();
  const size_t bpl = size_t(f.BytesPerLine);
  const bool byHandle = (strip->Memory.Flags & TWMF_HANDLE) != 0;
  // The application hands over either a memory handle, which must be locked and unlocked again on
  // each way out, or a plain pointer.
  uint8_t* buffer = static_cast<uint8_t*>(byHandle ? DSM_MemLock(strip->Memory.TheMem) : strip->Memory.TheMem);
  size_t length = strip->Memory.Length;
  if (byHandle) length = std::min<size_t>(length, DSM_MemSize(strip->Memory.TheMem));
  // Strips hold whole rows only, so a buffer shorter than one row cannot be used.
  if (!buffer || length < bpl) {
    if (byHandle) DSM_MemUnlock(strip->Memory.TheMem);
    return Failure(TWCC_BADVALUE);
  }
  state_ = 7;
  int rows = 0;
  // A buffer of 65536 bytes with 7650 bytes a row takes 8 rows. The upper bound keeps the quotient
  // within an int.
  SANE_Status status = device_->ReadRows(buffer, int(std::min<size_t>(length / bpl, 1 << 30)), &rows, true);
  if (byHandle) DSM_MemUnlock(strip->Memory.TheMem);
  if (status != SANE_STATUS_GOOD) return ReadFailure(status);
  strip->Compression = TWCP_NONE;
  strip->BytesPerRow = TW_UINT32(bpl);
  strip->Columns = TW_UINT32(f.Width);
  strip->Rows = TW_UINT32(rows);
  strip->XOffset = 0;
  // Taken before the new rows are added: strips of 8 rows start at 0, 8, 16 and so on.
  strip->YOffset = TW_UINT32(rowsSent_);
  strip->BytesWritten = TW_UINT32(size_t(rows) * bpl);
  rowsSent_ += rows;
  // The last strip carries its rows and the end of the page together, so TWRC_XFERDONE does not
  // mean an empty buffer.
  if (device_->EndOfFrame()) {
    pageDone_ = true;
    return TWRC_XFERDONE;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 SaneDataSource::NativeTransfer(TW_HANDLE* dib) {
  if (state_ < 6) return Failure(TWCC_SEQERROR);
  if (pendingFailure_) return TakePendingFailure();
  if (pageDone_) return Failure(TWCC_SEQERROR);
  state_ = 7;
  const SaneFrameInfo f = device_->Frame();
  const size_t bpl = size_t(f.BytesPerLine);
  // The whole page first: its length may be unknown until the end.
  std::vector<uint8_t> page;
  size_t rowsPerRead = std::max<size_t>(1, kPreferredStrip / bpl);
  while (!device_->EndOfFrame()) {
    // Tested before the buffer grows, so an endless page stops at the limit and does not use up
    // memory.
    if (page.size() + rowsPerRead * bpl > kMaxPage) {
      device_->Cancel();
      state_ = 6;
      return Failure(TWCC_LOWMEMORY);
    }
    size_t at = page.size();
    page.resize(at + rowsPerRead * bpl);
    int rows = 0;
    SANE_Status status = device_->ReadRows(page.data() + at, int(rowsPerRead), &rows, true);
    if (status != SANE_STATUS_GOOD) return ReadFailure(status);
    // A read may return fewer rows than asked; cutting the buffer back leaves no gap before the
    // next block.
    page.resize(at + size_t(rows) * bpl);
  }
  const int height = int(page.size() / bpl);
  // Set before the checks below, so a page that fails to build counts as read and EndPage does not
  // try to drain it.
  pageDone_ = true;
  rowsSent_ = height;
  // A page without rows cannot become a bitmap.
  if (height == 0) return Failure(TWCC_BUMMER);
  // The bitmap has 1, 8 or 24 bits a pixel, so samples of 16 bits are reduced to 8 below.
  const int bitCount = f.Channels == 3 ? 24 : f.Depth == 1 ? 1 : 8;
  const int bytesPerSample = f.Depth / 8;
  TW_HANDLE handle = TwainDib::Build(f.Width, height, bitCount, f.XResolution, f.YResolution, [&](int y, uint8_t* row) {
    const uint8_t* src = page.data() + size_t(y) * bpl;
    auto sample = [&](size_t index) -> uint8_t {
      if (bytesPerSample == 2) {
        uint16_t v;
        std::memcpy(&v, src + index * 2, 2);  // machine byte order
        // The high byte is kept: 0xABCD becomes 0xAB.
        return uint8_t(v >> 8);
      }
      return src[index];
    };
    if (bitCount == 1) {
      // Packed bits are copied whole, rounded up to full bytes: 2550 pixels take (2550 + 7) / 8 =
      // 319 bytes.
      std::memcpy(row, src, (size_t(f.Width) + 7) / 8);
    } else if (bitCount == 8) {
      for (int x = 0; x < f.Width; ++x) row[x] = sample(size_t(x));
    } else {
      for (int x = 0; x < f.Width; ++x) {
        // A DIB stores blue, green, red, while the scan delivers red, green, blue, so the outer
        // two change places.
        row[x * 3] = sample(size_t(x) * 3 + 2);
        row[x * 3 + 1] = sample(size_t(x) * 3 + 1);
        row[x * 3 + 2] = sample(size_t(x) * 3);
      }
    }
  });
  if (!handle) return Failure(TWCC_LOWMEMORY);
  *dib = handle;
  return TWRC_XFERDONE;
}

void SaneDataSource::EndPage() {
  // A page the application did not take: read it to its end so the next one can start.
  if (!pageDone_ && device_->Scanning() && !device_->EndOfFrame()) {
    // The rows are thrown away, so a buffer of 16 rows is used again and again.
    std::vector<uint8_t> scratch(std::max<size_t>(size_t(device_->Frame().BytesPerLine), 1) * 16);
    while (!device_->EndOfFrame()) {
      int rows = 0;
      if (device_->ReadRows(scratch.data(), 16, &rows, false) != SANE_STATUS_GOOD) {
        // A page that cannot be read to its end cannot be followed by another, so the whole scan
        // is dropped.
        device_->Cancel();
        break;
      }
    }
  }
  // Counted whether the page was taken or skipped; PendingTransfers compares this with the
  // transfer count.
  ++pagesDone_;
  rowsSent_ = 0;
  pageDone_ = false;
}

TW_UINT16 SaneDataSource::PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
  pending->Reserved = 0;
  const bool feeder = feederScan_;
  switch (msg) {
    case MSG_GET:
      // The number of sheets in a feeder is not known, and 0xFFFF says so; a flatbed has just the
      // one page.
      pending->Count = state_ >= 6 ? (feeder ? 0xFFFF : 1) : 0;
      return TWRC_SUCCESS;
    case MSG_ENDXFER: {
      if (state_ < 6) return Failure(TWCC_SEQERROR);
      EndPage();
      // With a count of 2, pagesDone_ reaches 2 after the second page and the job stops. A count
      // of -1 sets no limit. A scan cancelled in EndPage is no longer scanning and ends here as
      // well.
      bool more = feeder && device_->Scanning() && !(xferCount_ > 0 && pagesDone_ >= xferCount_);
      if (more) {
        SANE_Status status = device_->Start();
        if (status == SANE_STATUS_GOOD) {
          pending->Count = 0xFFFF;
          state_ = 6;
          return TWRC_SUCCESS;
        }
        // An empty feeder is the normal end of a job and falls through to the closing steps below.
        if (status != SANE_STATUS_NO_DOCS) {
          // Reported by the next image info, so a jam on a later page is never lost.
          pendingFailure_ = true;
          pending_ = TwainFailureForSane(status, false);
          device_->Cancel();
          // Announces one more page although there is none, so that the application makes the
          // image request that delivers the failure.
          pending->Count = 0xFFFF;
          state_ = 6;
          return TWRC_SUCCESS;
        }
      }
      // Ends the job on the device; the source stays enabled in state 5 until the application
      // disables it.
      device_->Cancel();
      pending->Count = 0;
      state_ = 5;
      return TWRC_SUCCESS;
    }
    case MSG_RESET:
      // Pages can be discarded only between transfers, not in the middle of one.
      if (state_ != 6) return Failure(TWCC_SEQERROR);
      device_->Cancel();
      // A failure still waiting belongs to the pages now given up, and must not turn up in the
      // next job.
      pendingFailure_ = false;
      pending->Count = 0;
      state_ = 5;
      return TWRC_SUCCESS;
    default:
      return Failure(TWCC_BADPROTOCOL);
  }
}
