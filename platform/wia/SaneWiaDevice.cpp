/*
 * Presents a SANE scanner as a WIA device: a root item with one image item below it, both working
 * on one shared state that holds a property bag for each. Property writes are checked against the
 * scanner's capabilities and recorded as written, without changing the scanner yet. A transfer
 * opens the scanner again, puts the kept settings on it, then the written properties, and sends
 * the scan to the callback as bitmaps: one data header, then rows and a new-page message for each
 * page, then a termination message. The settings window takes the same opening path.
 */
#include "platform/wia/SaneWiaDevice.h"

#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"

#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <sane/sane.h>

namespace {

constexpr size_t kChunkBytes = 64 * 1024;  // rows handed to the callback at once: a cancel waits at most this long
// Exceeding this gives E_OUTOFMEMORY. At 1 GiB of rows, the header and palette still leave the
// page size within the int32_t length that the callback takes.
constexpr size_t kMaxBufferedPage = size_t(1) << 30;  // a page of unknown length, buffered

// What the device can take, read once with a short open.
struct Capabilities {
  bool Lineart = false, Grey = false, Colour = false;
  bool Feeder = false, Flatbed = false, Duplex = false, HasSource = false;
  bool HasResolution = false;
  bool HasArea = false;
  // Filled in by MaximumAreaMm, so they mean something only when HasArea is true.
  double MaxWidthMm = 0, MaxHeightMm = 0;
};

Capabilities ReadCapabilities(const SaneDevice& d) {
  Capabilities c;
  c.Lineart = d.SupportsColour(SaneColour::Lineart);
  c.Grey = d.SupportsColour(SaneColour::Grey);
  c.Colour = d.SupportsColour(SaneColour::Colour);
  c.HasSource = d.HasOption("source");
  c.Feeder = d.HasFeeder();
  c.Flatbed = d.HasFlatbed() || !c.HasSource;  // a device without sources is a flatbed
  c.Duplex = d.SupportsDuplex();
  c.HasResolution = !d.ResolutionOption(false).isEmpty();
  c.HasArea = d.MaximumAreaMm(&c.MaxWidthMm, &c.MaxHeightMm);
  return c;
}

// Builds the 40-byte BITMAPINFOHEADER field by field in little-endian order, whatever the host's
// order. Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, so (240 + 31) /
// 32 = 8 words, a stride of 32 bytes. Resolution is stored in pixels per metre: 300 dpi becomes
// 300 * 100 / 2.54, rounded to 11811. An unknown resolution of 0 stays 0.
QByteArray InfoHeader(int width, int height, int bitCount, double xDpi, double yDpi) {
  QByteArray h(40, '\0');
  uchar* p = reinterpret_cast<uchar*>(h.data());
  const int64_t stride = ((int64_t(width) * bitCount + 31) / 32) * 4;
  auto ppm = [](double dpi) { return int32_t(std::lround(dpi * 100.0 / 2.54)); };
  qToLittleEndian<int32_t>(40, p);
  qToLittleEndian<int32_t>(width, p + 4);
  qToLittleEndian<int32_t>(-height, p + 8);  // top-down: rows go out as they are read
  qToLittleEndian<uint16_t>(1, p + 12);
  qToLittleEndian<uint16_t>(uint16_t(bitCount), p + 14);
  qToLittleEndian<int32_t>(0, p + 16);
  qToLittleEndian<uint32_t>(uint32_t(stride * height), p + 20);
  qToLittleEndian<int32_t>(ppm(xDpi), p + 24);
  qToLittleEndian<int32_t>(ppm(yDpi), p + 28);
  // The number of colours must agree with the entries Palette appends, since a reader finds the
  // first row by skipping them.
  qToLittleEndian<uint32_t>(bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0, p + 32);
  qToLittleEndian<uint32_t>(0, p + 36);
  return h;
}

// Entries are four bytes, B, G, R and a zero. The 8-bit palette is a straight ramp, so a grey
// sample serves as its own index; 24-bit pictures get no palette and their rows follow the header
// directly.
QByteArray Palette(int bitCount) {
  QByteArray pal;
  if (bitCount == 1) {
    pal.append(QByteArray(4, '\0'));
    // The length is given because the last byte of the entry is zero, which would otherwise end
    // the string early.
    pal.append("\xff\xff\xff\x00", 4);
  } else if (bitCount == 8) {
    for (int i = 0; i < 256; ++i) {
      char c = char(i);
      pal.append(c).append(c).append(c).append('\0');
    }
  }
  return pal;
}

// Declared ahead because the items hold it by shared_ptr; their methods that look inside it are
// defined further down, after the full class.
class SaneWiaState;

class ImageItem : public IWiaItem, public IWiaDataTransfer {
public:
  explicit ImageItem(std::shared_ptr<SaneWiaState> state) : state_(std::move(state)) {}
  HRESULT GetItemType(int32_t* type) override {
    *type = WiaItemTypeImage | WiaItemTypeFile;
    return S_OK;
  }
  HRESULT EnumChildItems(std::vector<std::shared_ptr<IWiaItem>>* children) override {
    children->clear();
    return S_OK;
  }
  IWiaPropertyStorage* PropertyStorage() override;
  IWiaDataTransfer* DataTransfer() override { return this; }
  HRESULT DeviceCommand(int32_t, const GUID&, std::shared_ptr<IWiaItem>*) override { return E_NOTIMPL; }
  HRESULT DeviceDlg(void*, int32_t, int32_t, std::vector<std::shared_ptr<IWiaItem>>*) override { return E_NOTIMPL; }
  HRESULT DeleteItem(int32_t) override { return E_NOTIMPL; }
  HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) override;

private:
  std::shared_ptr<SaneWiaState> state_;
};

class RootItem : public IWiaItem {
public:
  explicit RootItem(std::shared_ptr<SaneWiaState> state);
  HRESULT GetItemType(int32_t* type) override {
    *type = WiaItemTypeDevice | WiaItemTypeRoot | WiaItemTypeFolder;
    return S_OK;
  }
  HRESULT EnumChildItems(std::vector<std::shared_ptr<IWiaItem>>* children) override {
    // The same image item is handed out each time, so properties written through one enumeration
    // are seen through the next.
    children->assign(1, image_);
    return S_OK;
  }
  IWiaPropertyStorage* PropertyStorage() override;
  IWiaDataTransfer* DataTransfer() override { return nullptr; }
  HRESULT DeviceCommand(int32_t, const GUID&, std::shared_ptr<IWiaItem>*) override { return E_NOTIMPL; }
  // The device's dialog is its settings window: OK gives the image item to acquire,
  // Cancel S_FALSE as the operator's cancel.
  HRESULT DeviceDlg(void*, int32_t, int32_t, std::vector<std::shared_ptr<IWiaItem>>* items) override;
  HRESULT DeleteItem(int32_t) override { return E_NOTIMPL; }

private:
  std::shared_ptr<SaneWiaState> state_;
  std::shared_ptr<IWiaItem> image_;
};

// Shared by the two items: the stored properties and the device's capabilities.
class SaneWiaState {
public:
  // Fills the identity properties from the listing entry alone; the scanner is not opened until a
  // check needs its capabilities or a transfer or dialog starts.
  explicit SaneWiaState(const SaneDeviceInfo& info) : info_(info) {
    // Taken from the SANE header's constants, so it tells the interface version this was built
    // with, with 0 as the build number.
    SANE_Int version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, 0);
    device.Set(WIA_DIP_DEV_ID, QString::fromUtf8(info.Name));
    device.Set(WIA_DIP_VEND_DESC, QString::fromUtf8(info.Vendor));
    device.Set(WIA_DIP_DEV_DESC, QString::fromUtf8(info.Model));
    // WIA keeps the kind of device in the high 16 bits and the subtype in the low ones, left at 0
    // here.
    device.Set(WIA_DIP_DEV_TYPE, int32_t(StiDeviceTypeScanner << 16));
    device.Set(WIA_DIP_PORT_NAME, QString::fromUtf8(info.Name));
    device.Set(WIA_DIP_DEV_NAME, info.SourceName);
    device.Set(WIA_DIP_SERVER_NAME, QStringLiteral("local"));
    device.Set(WIA_DIP_DRIVER_VERSION, QStringLiteral("%1.%2.%3")
                                           .arg(SANE_VERSION_MAJOR(version))
                                           .arg(SANE_VERSION_MINOR(version))
                                           .arg(SANE_VERSION_BUILD(version)));
    item.Set(WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP);
    item.Set(WIA_IPA_TYMED, TYMED_CALLBACK);
    // Both checks capture this, so the state must stay at one address for as long as its bags are
    // used; the items share it through a shared_ptr and never copy it.
    device.SetCheck([this](PROPID id, WiaPropValue& v) { return CheckDevice(id, v); });
    item.SetCheck([this](PROPID id, WiaPropValue& v) { return CheckItem(id, v); });
  }

  WiaPropertyBag device, item;
  QSet<PROPID> written;  // properties the program wrote (the others leave SANE alone)

  HRESULT Transfer(IWiaDataCallback* callback);
  HRESULT Dialog();
  // Opens the SANE device with the kept values on it.
  HRESULT OpenDevice(std::unique_ptr<SaneDevice>* device);

private:
  // Opens the scanner on the first call and keeps the answer for later ones. A failure is not
  // kept: it is reported as busy and the next check tries again. The lock is held during the open,
  // so two checks arriving together open the device once. It is released on return, which matters
  // because Note takes the same non-recursive mutex afterwards.
  std::optional<Capabilities> Caps(HRESULT* failure) {
    std::lock_guard<std::mutex> guard(lock_);
    if (caps_) return caps_;
    try {
      auto d = SaneDevice::Open(info_.Name);
      caps_ = ReadCapabilities(*d);
    } catch (...) {
      *failure = WIA_ERROR_BUSY;
      return std::nullopt;
    }
    return caps_;
  }

  HRESULT CheckDevice(PROPID id, WiaPropValue& v) {
    HRESULT failure = S_OK;
    auto* number = std::get_if<int32_t>(&v);
    switch (id) {
      case WIA_DPS_DOCUMENT_HANDLING_SELECT: {
        auto c = Caps(&failure);
        if (!c) return failure;
        // Bits other than these three are refused, and the comparison below demands exactly one of
        // feeder and flatbed. FEEDER with DUPLEX passes on a device with a feeder; FEEDER with
        // FLATBED, or DUPLEX alone, does not. Duplex support is not tested here: Apply falls back
        // to single-sided when the device lacks it.
        if (!number || (*number & ~(FEEDER | FLATBED | DUPLEX)) != 0) return E_INVALIDARG;
        bool feeder = *number & FEEDER, flatbed = *number & FLATBED;
        if (feeder == flatbed) return E_INVALIDARG;
        if ((feeder && !c->Feeder) || (flatbed && !c->Flatbed)) return E_INVALIDARG;
        break;
      }
      case WIA_DPS_PAGES:
      case WIA_DPS_PAGE_WIDTH:
      case WIA_DPS_PAGE_HEIGHT:
        // Zero is accepted; for the page count it means no limit, so a feeder runs until it is
        // empty.
        if (!number || *number < 0) return E_INVALIDARG;
        break;
      default:
        return E_INVALIDARG;  // the information properties are read-only
    }
    // Reached only by accepted values, so a refused write never makes Apply touch the scanner.
    Note(id);
    return S_OK;
  }

  HRESULT CheckItem(PROPID id, WiaPropValue& v) {
    HRESULT failure = S_OK;
    auto* number = std::get_if<int32_t>(&v);
    switch (id) {
      case WIA_IPA_DATATYPE: {
        auto c = Caps(&failure);
        if (!c) return failure;
        if (!number) return E_INVALIDARG;
        bool ok = (*number == WIA_DATA_THRESHOLD && c->Lineart) || (*number == WIA_DATA_GRAYSCALE && c->Grey) ||
                  (*number == WIA_DATA_COLOR && c->Colour);
        if (!ok) return E_INVALIDARG;
        break;
      }
      case WIA_IPS_XRES:
      case WIA_IPS_YRES: {
        auto c = Caps(&failure);
        if (!c) return failure;
        // Only the sign and the presence of a resolution option are tested. A number the scanner
        // itself refuses shows up later, when Apply sets it and the transfer fails with a general
        // error.
        if (!number || *number <= 0 || !c->HasResolution) return E_INVALIDARG;
        break;
      }
      case WIA_IPS_XPOS:
      case WIA_IPS_YPOS:
      case WIA_IPS_XEXTENT:
      case WIA_IPS_YEXTENT: {
        auto c = Caps(&failure);
        if (!c) return failure;
        if (!number || *number < 0 || !c->HasArea) return E_INVALIDARG;
        break;
      }
      case WIA_IPA_FORMAT: {
        GUID g;
        // The format may come as a GUID or as its text; the accepted value is written back as a
        // GUID so that the bag holds one form.
        if (auto* id = std::get_if<GUID>(&v)) g = *id;
        else if (auto* text = std::get_if<QString>(&v)) g = GUID::FromString(*text);
        if (!(g == WiaImgFmt_MEMORYBMP)) return E_INVALIDARG;
        v = g;
        break;
      }
      case WIA_IPA_TYMED:
        if (!number || (*number != TYMED_CALLBACK && *number != TYMED_MULTIPAGE_CALLBACK)) return E_INVALIDARG;
        break;
      default:
        return E_INVALIDARG;
    }
    Note(id);
    return S_OK;
  }

  void Note(PROPID id) {
    std::lock_guard<std::mutex> guard(lock_);
    written.insert(id);
  }
  bool Written(PROPID id) {
    std::lock_guard<std::mutex> guard(lock_);
    return written.contains(id);
  }

  HRESULT Apply(SaneDevice& d, double* xDpi, double* yDpi, bool* flatbed, int* pageLimit);

  SaneDeviceInfo info_;
  std::mutex lock_;
  std::optional<Capabilities> caps_;
};

// Points into the shared state, so the caller does not own it and it lasts only while an item
// keeps that state alive.
IWiaPropertyStorage* ImageItem::PropertyStorage() { return &state_->item; }

// Used by both the dialog and the transfer, so both start from the same kept values. The status
// starts as good, so an exception that sets none is reported as a general error, and only a busy
// device gives WIA_ERROR_BUSY.
HRESULT SaneWiaState::OpenDevice(std::unique_ptr<SaneDevice>* device) {
  SANE_Status openStatus = SANE_STATUS_GOOD;
  try {
    *device = SaneDevice::Open(info_.Name, &openStatus);
  } catch (...) {
    return openStatus == SANE_STATUS_DEVICE_BUSY ? WIA_ERROR_BUSY : WIA_ERROR_GENERAL_ERROR;
  }
  // The values kept from the settings window come first; the written properties win.
  SaneDeviceSettings::ApplyStored(**device);
  return S_OK;
}

HRESULT SaneWiaState::Dialog() {
  // Tested before opening, so a program without a settings window does not occupy the scanner just
  // to learn that.
  if (!SaneOptionsDialogInstalled()) return E_NOTIMPL;
  std::unique_ptr<SaneDevice> d;
  if (const HRESULT hr = OpenDevice(&d); FAILED(hr)) return hr;
  switch (RunSaneOptionsDialog(*d)) {
    case SaneDialogResult::Ok: return S_OK;
    case SaneDialogResult::Cancelled: return S_FALSE;
    default: return E_NOTIMPL;
  }
}

HRESULT RootItem::DeviceDlg(void*, int32_t, int32_t, std::vector<std::shared_ptr<IWiaItem>>* items) {
  // Cleared before the dialog runs, so after a cancel or a failure the caller finds an empty list
  // and not items from an earlier call.
  if (items) items->clear();
  const HRESULT hr = state_->Dialog();
  if (hr == S_OK && items) items->assign(1, image_);
  return hr;
}

// The image item is made from the member state_, because the parameter has been moved from by
// then. This relies on state_ being declared before image_, as members are initialised in
// declaration order.
RootItem::RootItem(std::shared_ptr<SaneWiaState> state)
    : state_(std::move(state)), image_(std::make_shared<ImageItem>(state_)) {}

IWiaPropertyStorage* RootItem::PropertyStorage() { return &state_->device; }

HRESULT ImageItem::idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) {
  // The size field is all that is used of info: the chunk size comes from kChunkBytes and not from
  // the caller.
  if (!info || !callback || info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO)) return E_INVALIDARG;
  return state_->Transfer(callback);
}

// Puts the written properties on the opened scanner in the order colour, resolution, source, area,
// and returns at the first refusal. The outputs are the resolutions the scanner reports after
// setting, whether the flatbed is used, and the page limit, where 0 means none.
HRESULT SaneWiaState::Apply(SaneDevice& d, double* xDpi, double* yDpi, bool* flatbed, int* pageLimit) {
  auto refused = [](SANE_Status s) { return s != SANE_STATUS_GOOD; };
  if (Written(WIA_IPA_DATATYPE)) {
    int32_t type = WiaIntOf(item.Get(WIA_IPA_DATATYPE));
    SaneColour c = type == WIA_DATA_THRESHOLD ? SaneColour::Lineart
                 : type == WIA_DATA_COLOR     ? SaneColour::Colour
                                              : SaneColour::Grey;
    if (refused(d.SetColour(c))) return WIA_ERROR_GENERAL_ERROR;
  }
  // Resolutions as asked (the area below is converted with them) and as set.
  double askX = 0, askY = 0;
  // Some scanners have one option for both axes, and then the two names are equal. In that case
  // the horizontal request wins, and the vertical one is set only when no horizontal one was made.
  QByteArray xOption = d.ResolutionOption(false), yOption = d.ResolutionOption(true);
  if (Written(WIA_IPS_XRES)) askX = WiaIntOf(item.Get(WIA_IPS_XRES));
  if (Written(WIA_IPS_YRES)) askY = WiaIntOf(item.Get(WIA_IPS_YRES));
  if (askX > 0 && !xOption.isEmpty() && refused(d.SetNumber(xOption, askX))) return WIA_ERROR_GENERAL_ERROR;
  if (askY > 0 && !yOption.isEmpty() && yOption != xOption && refused(d.SetNumber(yOption, askY)))
    return WIA_ERROR_GENERAL_ERROR;
  if (askY > 0 && yOption == xOption && askX <= 0 && refused(d.SetNumber(yOption, askY)))
    return WIA_ERROR_GENERAL_ERROR;
  *xDpi = xOption.isEmpty() ? 0 : d.Number(xOption).value_or(0);
  *yDpi = yOption.isEmpty() ? 0 : d.Number(yOption).value_or(0);
  // With no request on an axis, the scanner's own figure converts the pixels of the area.
  if (askX <= 0) askX = *xDpi;
  if (askY <= 0) askY = *yDpi;

  *flatbed = !d.FeederSelected();
  if (Written(WIA_DPS_DOCUMENT_HANDLING_SELECT)) {
    // Duplex counts only together with the feeder, so FLATBED with DUPLEX scans one side.
    int32_t handling = WiaIntOf(device.Get(WIA_DPS_DOCUMENT_HANDLING_SELECT));
    bool feeder = handling & FEEDER;
    bool duplex = feeder && (handling & DUPLEX) && d.SupportsDuplex();
    if (d.HasOption("source") && refused(d.SelectSource(feeder, duplex))) return WIA_ERROR_GENERAL_ERROR;
    *flatbed = !feeder;
  }
  *pageLimit = Written(WIA_DPS_PAGES) ? WiaIntOf(device.Get(WIA_DPS_PAGES)) : 0;

  double maxW = 0, maxH = 0;
  // Read after the source is chosen, because a SANE source can change the limits of the scan area.
  if (d.MaximumAreaMm(&maxW, &maxH)) {
    const bool extents = Written(WIA_IPS_XEXTENT) || Written(WIA_IPS_YEXTENT) || Written(WIA_IPS_XPOS) ||
                         Written(WIA_IPS_YPOS);
    const bool page = Written(WIA_DPS_PAGE_WIDTH) || Written(WIA_DPS_PAGE_HEIGHT);
    double left = 0, top = 0, width = maxW, height = maxH;
    // Extents are pixels at the requested resolution: 2550 pixels at 300 dpi are 2550 * 25.4 / 300
    // = 215.9 mm. Without a known resolution the result is 0 instead of a division by zero.
    auto mm = [](double pixels, double dpi) { return dpi > 0 ? pixels * 25.4 / dpi : 0.0; };
    if (extents) {
      left = mm(WiaIntOf(item.Get(WIA_IPS_XPOS)), askX);
      top = mm(WiaIntOf(item.Get(WIA_IPS_YPOS)), askY);
      if (Written(WIA_IPS_XEXTENT)) width = mm(WiaIntOf(item.Get(WIA_IPS_XEXTENT)), askX);
      if (Written(WIA_IPS_YEXTENT)) height = mm(WiaIntOf(item.Get(WIA_IPS_YEXTENT)), askY);
    } else if (page) {
      // Page sizes are in thousandths of an inch, so 8500 gives 215.9 mm. They are used only when
      // no position or extent was written.
      if (Written(WIA_DPS_PAGE_WIDTH)) width = WiaIntOf(device.Get(WIA_DPS_PAGE_WIDTH)) * 25.4 / 1000.0;
      if (Written(WIA_DPS_PAGE_HEIGHT)) height = WiaIntOf(device.Get(WIA_DPS_PAGE_HEIGHT)) * 25.4 / 1000.0;
    }
    if (extents || page) {
      // The corner is limited first and the far edges after it, so the area shrinks at the edge
      // and is not shifted: left 200 and width 50 on a 216 mm bed scan from 200 to 216.
      left = std::clamp(left, 0.0, maxW);
      top = std::clamp(top, 0.0, maxH);
      if (refused(d.SetAreaMm(left, top, std::min(left + width, maxW), std::min(top + height, maxH))))
        return WIA_ERROR_GENERAL_ERROR;
    }
  }
  return S_OK;
}

// Runs the whole scan within the call. After a successful Start, the exits in the page loop call
// Cancel before returning, so the scanner is not left in the middle of a page.
HRESULT SaneWiaState::Transfer(IWiaDataCallback* callback) {
  std::unique_ptr<SaneDevice> d;
  if (const HRESULT opened = OpenDevice(&d); FAILED(opened)) return opened;
  double xDpi = 0, yDpi = 0;
  bool flatbed = false;
  int pageLimit = 0;
  HRESULT hr = Apply(*d, &xDpi, &yDpi, &flatbed, &pageLimit);
  if (FAILED(hr)) return hr;
  const bool multipage = WiaIntOf(item.Get(WIA_IPA_TYMED)) == TYMED_MULTIPAGE_CALLBACK;
  // The flatbed would deliver the same sheet again and again, and a plain callback transfer takes
  // a single picture, so both stop after one page whatever limit was written.
  if (flatbed || !multipage) pageLimit = 1;

  auto send = [&](int32_t message, int32_t percent, const QByteArray& data, int32_t offset) -> HRESULT {
    return callback->BandedDataCallback(message, IT_STATUS_TRANSFER_TO_CLIENT, percent, offset,
                                        int32_t(data.size()), 0, 0,
                                        reinterpret_cast<const uint8_t*>(data.constData()));
  };
  // S_FALSE (cancel) or a failure from the callback ends the transfer with that result.
  auto stopped = [&](HRESULT answer) {
    d->Cancel();
    return answer == S_FALSE ? S_FALSE : answer;
  };

  int pages = 0;
  for (;; ++pages) {
    if (pageLimit > 0 && pages >= pageLimit) break;
    SANE_Status status = d->Start();
    // An empty feeder after at least one page is the normal end of the batch; before the first
    // page it falls through and becomes the paper-empty error.
    if (status == SANE_STATUS_NO_DOCS && pages > 0) break;
    if (status != SANE_STATUS_GOOD) {
      d->Cancel();
      return WiaResultForSane(status, pages == 0);
    }
    const SaneFrameInfo f = d->Frame();
    // The bitmap's depth and not the scanner's: 16-bit samples are reduced to 8, so 16-bit grey
    // gives 8 and 16-bit colour gives 24.
    const int bitCount = f.Channels == 3 ? 24 : f.Depth == 1 ? 1 : 8;
    const size_t bpl = size_t(f.BytesPerLine);
    const size_t stride = ((size_t(f.Width) * size_t(bitCount) + 31) / 32) * 4;
    const int bytesPerSample = f.Depth == 16 ? 2 : 1;
    // Turns one scanner row into one bitmap row. The last four bytes are cleared before the
    // samples are written, since padding is at most three bytes and the samples may then overwrite
    // part of them. SANE sends 16-bit samples in the machine's byte order, so they are loaded as a
    // whole, by memcpy as the address may be odd, and the high byte is kept. Colour changes from
    // R,G,B to B,G,R.
    auto convert = [&](const uint8_t* src, uint8_t* out) {
      std::memset(out + stride - 4, 0, 4);  // the row's padding
      auto sample = [&](size_t index) -> uint8_t {
        if (bytesPerSample == 2) {
          uint16_t v;
          std::memcpy(&v, src + index * 2, 2);
          return uint8_t(v >> 8);
        }
        return src[index];
      };
      if (bitCount == 1) {
        std::memcpy(out, src, (size_t(f.Width) + 7) / 8);
      } else if (bitCount == 8 && bytesPerSample == 1) {
        std::memcpy(out, src, size_t(f.Width));
      } else if (bitCount == 8) {
        for (int x = 0; x < f.Width; ++x) out[x] = sample(size_t(x));
      } else {
        for (int x = 0; x < f.Width; ++x) {
          out[x * 3] = sample(size_t(x) * 3 + 2);
          out[x * 3 + 1] = sample(size_t(x) * 3 + 1);
          out[x * 3 + 2] = sample(size_t(x) * 3);
        }
      }
    };
    // Sent once per transfer and only after a successful Start, so a scan that cannot begin fails
    // before the callback has been called.
    if (pages == 0) {
      WIA_DATA_CALLBACK_HEADER header;
      header.guidFormatID = WiaImgFmt_MEMORYBMP;
      header.lBufferSize = int32_t(kChunkBytes);
      // Zero tells the program that the number of pages is not known beforehand.
      header.lPageCount = pageLimit == 1 ? 1 : 0;
      hr = send(IT_MSG_DATA_HEADER, 0, SerializeCallbackHeader(header), 0);
      if (hr != S_OK) return stopped(hr);
    }
    // The larger of the two row sizes counts, as 16-bit input rows are about twice as long as
    // output rows. A colour row of 2550 pixels has a stride of 7652 bytes, so 65536 / 7652 gives 8
    // rows; a row longer than the chunk still goes out alone.
    const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / std::max(stride, bpl));
    std::vector<uint8_t> raw(rowsPerChunk * bpl);
    // Counts from the start of each page's bitmap, header included: the first rows of an 8-bit
    // page lie at 40 + 1024 = 1064.
    int32_t offset = 0;
    // SANE reports a negative height when it does not know the length in advance. The bitmap
    // header carries the height and goes first, so rows can be streamed only when it is known.
    if (f.Height >= 0) {
      const int lines = f.Height;
      QByteArray head = InfoHeader(f.Width, lines, bitCount, xDpi, yDpi) + Palette(bitCount);
      hr = send(IT_MSG_DATA, 0, head, offset);
      if (hr != S_OK) return stopped(hr);
      offset += int32_t(head.size());
      int rowsDone = 0;
      while (rowsDone < lines) {
        int rows = 0;
        int want = int(std::min<size_t>(rowsPerChunk, size_t(lines - rowsDone)));
        if (!d->EndOfFrame()) {
          status = d->ReadRows(raw.data(), want, &rows, true);
          if (status != SANE_STATUS_GOOD) {
            d->Cancel();
            return WiaResultForSane(status, false);
          }
        }
        // A page that ends early keeps its promised length with empty rows.
        if (rows == 0) {
          // The header has already announced the height, so the missing rows must still be sent, a
          // chunk at a time, or the reader would wait for data that never comes.
          rows = want;
          std::fill(raw.begin(), raw.begin() + ptrdiff_t(size_t(rows) * bpl), uint8_t(0));
        }
        QByteArray chunk(qsizetype(size_t(rows) * stride), '\0');
        for (int r = 0; r < rows; ++r)
          convert(raw.data() + size_t(r) * bpl, reinterpret_cast<uint8_t*>(chunk.data()) + size_t(r) * stride);
        rowsDone += rows;
        // The product is made in 64 bits so that a tall page cannot overflow it; the last chunk
        // reports 100.
        hr = send(IT_MSG_DATA, int32_t(int64_t(rowsDone) * 100 / std::max(1, lines)), chunk, offset);
        if (hr != S_OK) return stopped(hr);
        offset += int32_t(chunk.size());
      }
    } else {
      // Length unknown: the page is read whole first.
      QByteArray rowsOut;
      int lines = 0;
      while (!d->EndOfFrame()) {
        int rows = 0;
        status = d->ReadRows(raw.data(), int(rowsPerChunk), &rows, true);
        if (status != SANE_STATUS_GOOD) {
          d->Cancel();
          return WiaResultForSane(status, false);
        }
        // Tested before the buffer grows, so the limit is never passed even briefly.
        if (size_t(rowsOut.size()) + size_t(rows) * stride > kMaxBufferedPage) {
          d->Cancel();
          return E_OUTOFMEMORY;
        }
        qsizetype at = rowsOut.size();
        rowsOut.resize(at + qsizetype(size_t(rows) * stride));
        for (int r = 0; r < rows; ++r)
          convert(raw.data() + size_t(r) * bpl,
                  reinterpret_cast<uint8_t*>(rowsOut.data()) + at + qsizetype(size_t(r) * stride));
        lines += rows;
      }
      // A frame that ended without a single row has no picture to announce, so it is an error and
      // not an empty page.
      if (lines == 0) {
        d->Cancel();
        return WIA_ERROR_GENERAL_ERROR;
      }
      QByteArray page = InfoHeader(f.Width, lines, bitCount, xDpi, yDpi) + Palette(bitCount) + rowsOut;
      hr = send(IT_MSG_DATA, 100, page, 0);
      if (hr != S_OK) return stopped(hr);
    }
    hr = send(IT_MSG_NEW_PAGE, 100, QByteArray(), 0);
    if (hr != S_OK) return stopped(hr);
  }
  // SANE wants a cancel after the last page too, to end the batch. It comes before the termination
  // message, so the scanner is already idle when the program hears of the end.
  d->Cancel();
  hr = send(IT_MSG_TERMINATION, 100, QByteArray(), 0);
  if (hr != S_OK) return hr == S_FALSE ? S_FALSE : hr;
  return S_OK;
}

}  // namespace

// Running out of paper is an error only on the first page; later it is a normal end. A cancel at
// the scanner becomes S_FALSE, the same result as a cancel from the callback, and statuses without
// a case become a general error.
HRESULT WiaResultForSane(int status, bool firstPage) {
  switch (status) {
    case SANE_STATUS_GOOD: return S_OK;
    case SANE_STATUS_JAMMED: return WIA_ERROR_PAPER_JAM;
    case SANE_STATUS_NO_DOCS: return firstPage ? WIA_ERROR_PAPER_EMPTY : S_OK;
    case SANE_STATUS_CANCELLED: return S_FALSE;
    default: return WIA_ERROR_GENERAL_ERROR;
  }
}

std::shared_ptr<IWiaItem> CreateSaneWiaDevice(const SaneDeviceInfo& info) {
  return std::make_shared<RootItem>(std::make_shared<SaneWiaState>(info));
}

std::vector<WiaDeviceEntry> SaneWiaProvider::Devices() {
  // Acquired on the first listing and kept in the provider, so later listings use the same
  // context.
  if (!context_) context_ = SaneContext::Acquire();
  std::vector<WiaDeviceEntry> entries;
  for (const SaneDeviceInfo& info : context_->Devices()) {
    auto root = CreateSaneWiaDevice(info);
    WiaDeviceEntry e;
    e.Id = QString::fromUtf8(info.Name);
    // The information properties are those of a fresh device.
    auto bag = std::make_shared<WiaPropertyBag>();
    std::vector<WiaPropValue> values;
    std::vector<PROPID> ids{WIA_DIP_DEV_ID, WIA_DIP_VEND_DESC, WIA_DIP_DEV_DESC, WIA_DIP_DEV_TYPE,
                            WIA_DIP_PORT_NAME, WIA_DIP_DEV_NAME, WIA_DIP_SERVER_NAME, WIA_DIP_DRIVER_VERSION};
    root->PropertyStorage()->ReadMultiple(ids, &values);
    for (size_t i = 0; i < ids.size(); ++i) bag->Set(ids[i], values[i]);
    e.Info = bag;
    // Captures a copy of info, since the loop's reference is gone when a program calls this. Each
    // call builds a new state, so properties written by one user of the scanner do not carry over
    // to the next.
    e.Create = [info](std::shared_ptr<IWiaItem>* out) {
      *out = CreateSaneWiaDevice(info);
      return S_OK;
    };
    entries.push_back(std::move(e));
  }
  return entries;
}
