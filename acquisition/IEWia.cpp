/*
 * Talks to one WIA device at a time and turns its banded data into decoded pages. Connect builds a
 * tree of items under Root. Transfer picks an item from it, sets transfer mode and format, and
 * hands the device a DataCallback, which gathers blocks until a page ends and passes it to
 * DecodePage. From there the page goes to TargetBitmap and then to PageCallback, all inside the
 * Transfer call. Root is the shared state: replacing it or its children ends every TIEWiaItem
 * pointer handed out earlier.
 */
#include "acquisition/IEWia.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/wia/WiaDeviceManager.h"

#include <QFile>
#include <QtEndian>
#include <cmath>

namespace {

// A buffer larger than this is not a page (a runaway device).
constexpr qsizetype kMaxPageBuffer = qsizetype(1) << 30;
// Bounds the recursion of ReadTree: an item at depth 32 still gets its type flags but no children.
constexpr int kMaxTreeDepth = 32;

// Tests only length and punctuation. The hex digits are left to GUID::FromString, and text after
// the closing brace is allowed because WriteProperty cuts it off at 38 characters.
bool IsGuidText(const QString& text) {
  return text.size() >= 38 && text[0] == '{' && text[37] == '}' && text[9] == '-' && text[14] == '-' &&
         text[19] == '-' && text[24] == '-';
}

// The checks a memory bitmap must pass before it is decoded.
bool CheckDib(const QByteArray& buffer, QString* reason) {
  auto fail = [&](const QString& why) {
    *reason = why;
    return false;
  };
  // Must come first: the reads below use fixed offsets up to byte 35 and would run past a shorter
  // buffer.
  if (buffer.size() < 40) return fail(QStringLiteral("bitmap header missing"));
  const uchar* p = reinterpret_cast<const uchar*>(buffer.constData());
  const uint32_t headerSize = qFromLittleEndian<uint32_t>(p);
  const int32_t width = qFromLittleEndian<int32_t>(p + 4);
  const int32_t height = qFromLittleEndian<int32_t>(p + 8);
  const uint16_t bits = qFromLittleEndian<uint16_t>(p + 14);
  const uint32_t compression = qFromLittleEndian<uint32_t>(p + 16);
  const uint32_t colours = qFromLittleEndian<uint32_t>(p + 32);
  if (headerSize < 40 || headerSize > uint32_t(buffer.size())) return fail(QStringLiteral("bad bitmap header size"));
  // Rows may be negative for a top-down bitmap. Widening before the negation keeps the smallest
  // 32-bit value from overflowing.
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (width < 1 || width > 65535 || rows < 1 || rows > 65535)
    return fail(QStringLiteral("bad bitmap size %1 x %2").arg(width).arg(height));
  // Each side may pass alone while the product is huge, so the pixel count has its own limit:
  // 16384 x 16384 is exactly 2^28 and still passes.
  if (int64_t(width) * rows > (int64_t(1) << 28)) return fail(QStringLiteral("bitmap too large"));
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return fail(QStringLiteral("%1 bits per pixel").arg(bits));
  if (compression != 0) return fail(QStringLiteral("compressed bitmap"));
  int64_t paletteEntries = colours;
  if (bits <= 8) {
    // A count of zero means a full palette, so 8 bits per pixel gives 256 entries, or 1024 bytes.
    if (paletteEntries == 0) paletteEntries = int64_t(1) << bits;
    if (paletteEntries > (int64_t(1) << bits)) return fail(QStringLiteral("bad palette size"));
  } else if (paletteEntries > 256) {
    return fail(QStringLiteral("bad palette size"));
  }
  // Rows are padded to whole 32-bit words: 10 pixels at 8 bits are 80 bits, (80 + 31) / 32 = 3
  // words, 12 bytes.
  const int64_t stride = ((int64_t(width) * bits + 31) / 32) * 4;
  // In 64 bits, so the checked ranges cannot overflow it. A 10 x 10 bitmap at 8 bits with a
  // 40-byte header and full palette needs 40 + 1024 + 120 = 1184 bytes; a longer buffer is
  // accepted.
  const int64_t needed = int64_t(headerSize) + paletteEntries * 4 + stride * rows;
  if (needed > buffer.size()) return fail(QStringLiteral("bitmap data short: %1 of %2 bytes").arg(buffer.size()).arg(needed));
  return true;
}

}  // namespace

// The low 18 bits move up by one, which leaves bit 19 free for the WIA top bit; bit 20 is set when
// any of these was present. Type 3 becomes 6 plus bit 20, so the WIA image bit 1 turns into
// IEWIAITEMTYPE_IMAGE (2) and the folder bit 4 into 8.
int ConvertWiaItemType(int32_t wiaType) {
  const uint32_t t = uint32_t(wiaType);
  int flags = int((t & 0x3FFFFu) << 1);
  if (t & 0x80000000u) flags |= 1 << 19;
  if (t & (0x3FFFFu | 0x80000000u)) flags |= 1 << 20;
  return flags;
}

// Passes only the event id on to the owner. It holds a plain pointer, so the registrations must
// end before the owner does.
class TIEWia::EventCallback : public IWiaEventCallback {
public:
  explicit EventCallback(TIEWia* owner) : owner_(owner) {}
  HRESULT ImageEventCallback(const GUID& event, const QString&, const QString&, const QString&, int32_t,
                             const QString&, uint32_t*, uint32_t) override {
    owner_->DeviceEvent(event);
    return S_OK;
  }

private:
  TIEWia* owner_;
};

// Collects the banded data into pages and decodes each when it is complete.
class TIEWia::DataCallback : public IWiaDataCallback {
public:
  // The wanted format is just the starting assumption; a data header replaces it with the format
  // the device really sends.
  explicit DataCallback(TIEWia* owner) : owner_(owner) {
    format_ = owner->WantedFormat == 2 ? WiaImgFmt_JPEG : WiaImgFmt_MEMORYBMP;
  }

  bool DecodeFailed() const { return failed_; }

  HRESULT BandedDataCallback(int32_t message, int32_t, int32_t percent, int32_t, int32_t length, int32_t,
                             int32_t, const uint8_t* buffer) override {
    // After a failed page all further messages are refused, so no later page can reach the owner.
    if (failed_) return S_FALSE;
    switch (message) {
      case IT_MSG_DATA_HEADER: {
        WIA_DATA_CALLBACK_HEADER header;
        // The sign is tested before the cast, since a negative length would become a huge size_t.
        if (length < 0 || !ParseCallbackHeader(buffer, size_t(length), &header))
          return Fail(QStringLiteral("bad data header (%1 bytes)").arg(length));
        format_ = header.guidFormatID;
        break;
      }
      case IT_MSG_DATA:
        if (length < 0 || (length > 0 && !buffer) || page_.size() + length > kMaxPageBuffer)
          return Fail(QStringLiteral("bad data block"));
        // Only the first block of a page starts with the bitmap header, hence the test for an
        // empty buffer.
        if (page_.isEmpty() && length >= 40) Reserve(buffer, length);
        page_.append(reinterpret_cast<const char*>(buffer), length);
        break;
      case IT_MSG_NEW_PAGE:
      case IT_MSG_TERMINATION:
        // Whatever the buffer holds is a page; an empty buffer is none.
        if (!page_.isEmpty()) {
          // The buffer is emptied before decoding, so the next page starts clean and a termination
          // right after a new-page message does not deliver the same page twice.
          QByteArray page = std::move(page_);
          page_.clear();
          if (!Decode(page)) return S_FALSE;
        }
        break;
      default:
        break;
    }
    // A progress callback that returns false also yields S_FALSE but leaves failed_ unset; that is
    // how Transfer's caller tells a stop from a page that could not be decoded.
    if (owner_->ProgressCallback) return owner_->ProgressCallback(percent) ? S_OK : S_FALSE;
    return S_OK;
  }

private:
  // Room for the whole page at once when the first block starts with a sane bitmap header.
  void Reserve(const uint8_t* p, int32_t length) {
    // Only an optimisation against repeated growth: on odd values it returns without reserving,
    // and the real checks are left to CheckDib.
    if (!(format_ == WiaImgFmt_MEMORYBMP) || length < 40) return;
    const int64_t width = qFromLittleEndian<int32_t>(p + 4);
    int64_t height = qFromLittleEndian<int32_t>(p + 8);
    const int64_t bits = qFromLittleEndian<uint16_t>(p + 14);
    if (height < 0) height = -height;
    if (width < 1 || width > 65535 || height < 1 || height > 65535 || bits < 1 || bits > 32) return;
    // Counts a full 256-entry palette whatever the depth. A page of 2480 x 3508 at 24 bits has
    // 7440-byte rows and reserves 26,100,584 bytes.
    const int64_t size = 40 + 256 * 4 + ((width * bits + 31) / 32) * 4 * height;
    if (size <= kMaxPageBuffer) page_.reserve(qsizetype(size));
  }

  // Returns S_FALSE so that the callback can pass the result straight on and stop the transfer.
  HRESULT Fail(const QString& reason) {
    failed_ = true;
    WriteError(QStringLiteral("[TIEWia.Transfer] : page not decoded: ") + reason);
    return S_FALSE;
  }

  bool Decode(const QByteArray& page) {
    QString reason;
    // Written before decoding, so a page that fails to decode can still be examined. Each page
    // truncates the file, which therefore ends up holding the last one.
    if (!owner_->RawBufferFile.isEmpty()) {
      QFile raw(owner_->RawBufferFile);
      if (raw.open(QIODevice::WriteOnly | QIODevice::Truncate)) raw.write(page);
    }
    bool ok = false;
    // DecodePage catches what the decoders throw, but its PageCallback runs outside that try
    // block. Catching everything here keeps such exceptions from passing through the device's
    // transfer code.
    try {
      ok = owner_->DecodePage(page, format_, &reason);
    } catch (...) {
      reason = CurrentExceptionMessage();
    }
    if (!ok) {
      Fail(reason);
      return false;
    }
    return true;
  }

  TIEWia* owner_;
  GUID format_;
  QByteArray page_;
  bool failed_ = false;
};

// Without a device manager the object still exists, and its device calls return false, null or
// zero. One callback object serves the three registrations, and an event that cannot be registered
// is simply not reported.
TIEWia::TIEWia(void* component, std::function<void()> onSelected)
    : component_(component), onSelected_(std::move(onSelected)) {
  DeviceManager = WiaDeviceManager::Create();
  if (DeviceManager) {
    eventCallback_ = std::make_unique<EventCallback>(this);
    for (const GUID* event : {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED, &WIA_EVENT_TREE_UPDATED}) {
      std::unique_ptr<WiaEventRegistration> registration;
      if (SUCCEEDED(DeviceManager->RegisterEventCallbackInterface(WIA_REGISTER_EVENT_CALLBACK, QString(), *event,
                                                                  eventCallback_.get(), &registration)))
        EventRegistrations.push_back(std::move(registration));
    }
  }
}

// The order is explicit because eventCallback_ is declared after EventRegistrations and would be
// destroyed before it, leaving registrations that point to a dead callback. The items go before
// the manager that created them.
TIEWia::~TIEWia() {
  EventRegistrations.clear();
  Root.reset();
  DeviceManager.reset();
}

// Stores 1 for an updated tree, 2 for a created and 3 for a deleted item before calling the
// handler, so the handler can read the code. Other events change nothing and are not reported.
void TIEWia::DeviceEvent(const GUID& event) {
  if (event == WIA_EVENT_TREE_UPDATED) LastDeviceEvent = 1;
  else if (event == WIA_EVENT_ITEM_CREATED) LastDeviceEvent = 2;
  else if (event == WIA_EVENT_ITEM_DELETED) LastDeviceEvent = 3;
  else return;
  if (OnDeviceEvent) OnDeviceEvent(this);
}

// Rebuilds the list, which invalidates pointers from GetDeviceInfo. The filled flag is set even
// when enumeration fails, yet callers also test for an empty list, so a workstation without
// devices is asked again each time.
void TIEWia::FillDeviceList() {
  Devices.clear();
  devicesFilled_ = true;
  if (!DeviceManager) return;
  std::unique_ptr<IEnumWIA_DEV_INFO> enumerator;
  if (FAILED(DeviceManager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, &enumerator)) || !enumerator) return;
  const std::vector<PROPID> ids{WIA_DIP_DEV_ID, WIA_DIP_DEV_NAME, WIA_DIP_DEV_TYPE, WIA_DIP_DRIVER_VERSION,
                                WIA_DIP_PORT_NAME, WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC};
  for (;;) {
    std::vector<std::shared_ptr<IWiaPropertyStorage>> one;
    uint32_t fetched = 0;
    if (enumerator->Next(1, &one, &fetched) != S_OK || fetched != 1) break;
    std::vector<WiaPropValue> v;
    // A device whose properties cannot be read is left out, so an index counts entries of Devices
    // and not positions in the enumeration.
    if (!one[0] || one[0]->ReadMultiple(ids, &v) != S_OK || v.size() != ids.size()) continue;
    TIEWiaDeviceInfo info;
    info.Id = WiaTextOf(v[0]);
    info.Name = WiaTextOf(v[1]);
    // The major type is in the upper 16 bits and starts at 1 for scanners: 0x00010000 gives 0, and
    // 0x00020001 gives 1, a camera.
    info.DeviceType = (WiaIntOf(v[2]) >> 16) - 1;
    info.DriverVersion = WiaTextOf(v[3]);
    info.PortName = WiaTextOf(v[4]);
    info.ServerName = WiaTextOf(v[5]);
    info.VendorDescription = WiaTextOf(v[6]);
    Devices.push_back(info);
  }
}

// Has a side effect: with nothing connected it tries device 0, which also sets CurrentIndex. A
// failed connection does not affect the count.
int TIEWia::GetDeviceCount() {
  if (!Root) Connect(0);
  if (!devicesFilled_ || Devices.empty()) FillDeviceList();
  return int(Devices.size());
}

// The pointer leads into Devices and holds until the next FillDeviceList. Any index out of range
// gives null.
const TIEWiaDeviceInfo* TIEWia::GetDeviceInfo(int index) {
  if (!devicesFilled_ || Devices.empty()) FillDeviceList();
  if (index < 0 || index >= int(Devices.size())) return nullptr;
  return &Devices[size_t(index)];
}

// Only this explicit choice reports a selection. Connections made on demand go through Connect
// directly and leave the selected interface alone.
bool TIEWia::SelectDevice(int index) {
  if (!Connect(index)) return false;
  if (onSelected_) onSelected_();
  return true;
}

// The old tree is dropped first, so a failure leaves nothing connected although CurrentIndex
// already names the new device. The next call that needs a connection then falls back to device 0.
bool TIEWia::Connect(int index) {
  Root.reset();
  CurrentIndex = index;
  if (!DeviceManager) return false;
  const TIEWiaDeviceInfo* info = GetDeviceInfo(index);
  if (!info) return false;
  std::shared_ptr<IWiaItem> root;
  if (FAILED(DeviceManager->CreateDevice(info->Id, &root)) || !root) return false;
  CaptureBeforeTransfer = info->DeviceType != 1;
  Root = std::make_unique<TIEWiaItem>();
  Root->Item = root;
  ReadTree(*Root, 0);
  return true;
}

// Refreshes the item's flags and rebuilds everything below it. If the children cannot be listed,
// the item stays without any.
void TIEWia::ReadTree(TIEWiaItem& item, int depth) {
  int32_t type = 0;
  if (SUCCEEDED(item.Item->GetItemType(&type))) item.TypeFlags = ConvertWiaItemType(type);
  item.SubItems.clear();
  if (depth >= kMaxTreeDepth) return;
  std::vector<std::shared_ptr<IWiaItem>> children;
  if (FAILED(item.Item->EnumChildItems(&children))) return;
  for (auto& child : children) {
    if (!child) continue;
    auto sub = std::make_unique<TIEWiaItem>();
    sub->Item = child;
    int32_t childType = 0;
    if (SUCCEEDED(child->GetItemType(&childType))) sub->TypeFlags = ConvertWiaItemType(childType);
    // Only folders are descended into, so the child's type must be known before this test.
    if (sub->TypeFlags & IEWIAITEMTYPE_FOLDER) ReadTree(*sub, depth + 1);
    item.SubItems.push_back(std::move(sub));
  }
}

bool TIEWia::EnsureConnected() { return Root || Connect(0); }

namespace {
// Walks depth first, and an item flagged as image is taken without looking inside it. With a
// folder holding A and B followed by C, the first image is A and the last is C, since each later
// hit replaces the earlier one.
TIEWiaItem* FindImage(TIEWiaItem* item, bool last) {
  TIEWiaItem* found = nullptr;
  for (auto& sub : item->SubItems) {
    TIEWiaItem* hit = nullptr;
    if (sub->TypeFlags & IEWIAITEMTYPE_IMAGE) hit = sub.get();
    else if (sub->TypeFlags & IEWIAITEMTYPE_FOLDER) hit = FindImage(sub.get(), last);
    if (hit) {
      if (!last) return hit;
      found = hit;
    }
  }
  return found;
}
}  // namespace

TIEWiaItem* TIEWia::FirstImageItem() { return Root ? FindImage(Root.get(), false) : nullptr; }
TIEWiaItem* TIEWia::LastImageItem() { return Root ? FindImage(Root.get(), true) : nullptr; }

// Text in GUID form is converted, so callers may pass a format id as a string; text that fails to
// parse is written unchanged. Success means exactly S_OK.
bool TIEWia::WriteProperty(IWiaItem* item, PROPID id, const WiaPropValue& value) {
  if (!item) return false;
  IWiaPropertyStorage* storage = item->PropertyStorage();
  if (!storage) return false;
  WiaPropValue written = value;
  if (auto* text = std::get_if<QString>(&value); text && IsGuidText(*text)) {
    bool ok = false;
    // This id hides the property id only inside the block; the write below uses the parameter
    // again.
    GUID id = GUID::FromString(text->left(38), &ok);
    if (ok) written = id;
  }
  return storage->WriteMultiple({WiaProperty{id, written}}) == S_OK;
}

bool TIEWia::SetItemProperty(PROPID id, const WiaPropValue& value) {
  if (!EnsureConnected()) return false;
  return WriteProperty(Root->Item.get(), id, value);
}

// Unlike SetItemProperty this does not connect: with no item given and no tree read, it returns
// false.
bool TIEWia::SetPropertyOfItem(PROPID id, const WiaPropValue& value, TIEWiaItem* item) {
  if (!item) item = FirstImageItem();
  if (!item) return false;
  return WriteProperty(item->Item.get(), id, value);
}

// On S_OK the items chosen in the dialog become the root's children, so a following Transfer
// without an item takes the first image among them. Any other result reads the full tree again and
// returns false.
bool TIEWia::ShowAcquireDialog(bool useCommonUI) {
  if (!EnsureConnected()) return false;
  Root->SubItems.clear();
  std::vector<std::shared_ptr<IWiaItem>> items;
  HRESULT hr = Root->Item->DeviceDlg(component_, useCommonUI ? WIA_DEVICE_DIALOG_USE_COMMON_UI : 0, 0, &items);
  if (hr == S_OK) {
    for (auto& it : items) {
      if (!it) continue;
      auto sub = std::make_unique<TIEWiaItem>();
      sub->Item = it;
      int32_t type = 0;
      if (SUCCEEDED(it->GetItemType(&type))) sub->TypeFlags = ConvertWiaItemType(type);
      if (sub->TypeFlags & IEWIAITEMTYPE_FOLDER) ReadTree(*sub, 1);
      Root->SubItems.push_back(std::move(sub));
    }
    return true;
  }
  ReadTree(*Root, 0);
  return false;
}

// The results are set to failure first, so an early return cannot be mistaken for the previous
// transfer's success. False does not mean that nothing arrived: earlier pages may already have
// gone to PageCallback.
bool TIEWia::Transfer(TIEWiaItem* item, bool multi) {
  LastTransferResult = E_FAIL;
  LastTransferDecodeFailed = false;
  if (!DeviceManager) return false;
  if (!EnsureConnected()) return false;
  if (!item) item = FirstImageItem();
  if (!item) return false;
  // A device that refuses the multipage mode is asked for the single-page one instead.
  if (!(multi && SetPropertyOfItem(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, item)))
    SetPropertyOfItem(WIA_IPA_TYMED, TYMED_CALLBACK, item);
  SetPropertyOfItem(WIA_IPA_FORMAT, WantedFormat == 2 ? WiaImgFmt_JPEG : WiaImgFmt_MEMORYBMP, item);
  IWiaDataTransfer* transfer = item->Item->DataTransfer();
  if (!transfer) return false;
  WIA_DATA_TRANSFER_INFO info;
  info.ulSize = sizeof(WIA_DATA_TRANSFER_INFO);
  DataCallback callback(this);
  LastTransferResult = transfer->idtGetBandedData(&info, &callback);
  LastTransferDecodeFailed = callback.DecodeFailed();
  return LastTransferResult == S_OK && !LastTransferDecodeFailed;
}

// Decodes into a local bitmap, so a bad page leaves TargetBitmap and the last resolutions as they
// were.
bool TIEWia::DecodePage(const QByteArray& buffer, const GUID& format, QString* reason) {
  TIEBitmap decoded;
  TIOParamsVals params;
  int dpiX = -1, dpiY = -1;  // -1: from the decoder
  try {
    if (format == WiaImgFmt_MEMORYBMP || format == WiaImgFmt_BMP) {
      QByteArray dib = buffer;
      if (format == WiaImgFmt_BMP) {
        if (buffer.size() < 14 || buffer[0] != 'B' || buffer[1] != 'M') {
          *reason = QStringLiteral("not a BMP file");
          return false;
        }
        // Drops the 14-byte file header, so both bitmap formats share the check and the decoder
        // below.
        dib = buffer.mid(14);
      }
      if (!CheckDib(dib, reason)) return false;
      // The bitmap's own resolution; none given is 0, not the decoder's default.
      const uchar* h = reinterpret_cast<const uchar*>(dib.constData());
      const int32_t xppm = qFromLittleEndian<int32_t>(h + 24), yppm = qFromLittleEndian<int32_t>(h + 28);
      dpiX = xppm > 0 ? CodecSupport::DpiFromPixelsPerMetre(xppm) : 0;
      dpiY = yppm > 0 ? CodecSupport::DpiFromPixelsPerMetre(yppm) : 0;
      MemoryByteStream stream(dib);
      LoadBmpImage(stream, decoded, params);
    } else if (format == WiaImgFmt_JPEG) {
      MemoryByteStream stream(buffer);
      LoadJpegImage(stream, decoded, params);
    } else {
      *reason = QStringLiteral("unknown page format %1").arg(format.ToString());
      return false;
    }
  } catch (const std::bad_alloc&) {
    *reason = QStringLiteral("Out of memory");
    return false;
  } catch (const std::exception& e) {
    *reason = QString::fromUtf8(e.what());
    return false;
  }
  if (decoded.IsEmpty()) {
    *reason = QStringLiteral("empty page");
    return false;
  }
  // JPEG pages leave dpiX at -1 and take the decoder's value, with negatives raised to 0.
  LastDpiX = dpiX >= 0 ? dpiX : std::max(0, params.DpiX);
  LastDpiY = dpiY >= 0 ? dpiY : std::max(0, params.DpiY);
  // Must precede the callback, which receives TargetBitmap and expects the new page in it.
  if (TargetBitmap) *TargetBitmap = std::move(decoded);
  if (PageCallback) {
    TIOParamsVals* pageParams = nullptr;
    PageCallback(TargetBitmap, pageParams, LastDpiY, LastDpiX);
    // The record is filled after the callback returns, so the callback can supply one but cannot
    // read these values from it yet.
    if (pageParams) {
      pageParams->DpiX = LastDpiX;
      pageParams->DpiY = LastDpiY;
      pageParams->XResolution = LastDpiX;
      pageParams->YResolution = LastDpiY;
      pageParams->BitsPerSample = params.BitsPerSample;
      pageParams->SamplesPerPixel = params.SamplesPerPixel;
      pageParams->Width = params.Width;
      pageParams->Height = params.Height;
    }
  }
  return true;
}
