/*
 * Converts GUIDs and callback headers to and from their outside forms, keeps item properties in
 * memory, and runs the device manager. The manager's state is one process-wide table behind one
 * mutex, so every manager object sees the same providers and event registrations. Listing copies
 * the provider pointers under that lock and asks the providers for their devices after releasing
 * it; both enumeration and device creation start from such a fresh listing. Events follow the same
 * pattern: the matching callbacks are collected under the lock and called without it.
 */
#include "platform/wia/WiaDeviceManager.h"

#include "platform/wia/SaneWiaDevice.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

// ---- GUID

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

QString GUID::ToString() const {
  // Each field is padded with zeros to its full width, so a Data1 of 1 becomes "00000001" and the
  // text keeps the 38 characters that FromString requires.
  QString s = QStringLiteral("{%1-%2-%3-").arg(Data1, 8, 16, QChar('0')).arg(Data2, 4, 16, QChar('0'))
                  .arg(Data3, 4, 16, QChar('0'));
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += '-';
    s += QStringLiteral("%1").arg(Data4[i], 2, 16, QChar('0'));
  }
  return (s + '}').toUpper();
}

GUID GUID::FromString(const QString& text, bool* ok) {
  GUID g;
  if (ok) *ok = false;
  // 38 characters are two braces, four dashes and 32 hex digits; once this holds, the fixed
  // positions below are in range.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return g;
  for (int dash : {9, 14, 19, 24})
    if (text[dash] != '-') return g;
  auto hex = [&](int from, int count, bool* good) -> uint64_t {
    return text.mid(from, count).toULongLong(good, 16);
  };
  bool a = false, b = false, c = false;
  g.Data1 = uint32_t(hex(1, 8, &a));
  g.Data2 = uint16_t(hex(10, 4, &b));
  g.Data3 = uint16_t(hex(15, 4, &c));
  if (!a || !b || !c) return GUID();
  // Dropping the dash at 24 joins the last two groups into 16 digits, two per byte:
  // "A1FC-582EEC55E585" gives Data4[0] = A1 and Data4[2] = 58.
  QString tail = text.mid(20, 4) + text.mid(25, 12);
  for (int i = 0; i < 8; ++i) {
    bool good = false;
    g.Data4[i] = uint8_t(tail.mid(i * 2, 2).toUInt(&good, 16));
    // A new GUID is returned because g is already partly filled here, and a failed parse must give
    // the zero id.
    if (!good) return GUID();
  }
  if (ok) *ok = true;
  return g;
}

GUID MakeGuid(const char* text) { return GUID::FromString(QString::fromLatin1(text)); }

// These ids are computed during static initialisation. The order between source files is not
// fixed, so a static object elsewhere must not read them in its constructor.
const GUID CLSID_WiaDevMgr = MakeGuid("{A1F4E726-8CF1-11D1-BF92-0060081ED811}");
const GUID IID_IWiaDevMgr = MakeGuid("{5EB2502A-8CF1-11D1-BF92-0060081ED811}");
const GUID IID_IWiaItem = MakeGuid("{4DB1AD10-3391-11D2-9A33-00C04FA36145}");
const GUID IID_IWiaPropertyStorage = MakeGuid("{98B5E8A0-29CC-491A-AAC0-E6DB4FDCCEB6}");
const GUID IID_IWiaDataTransfer = MakeGuid("{A6CEF998-A5B0-11D2-A08F-00C04F72DC3C}");
const GUID WiaImgFmt_MEMORYBMP = MakeGuid("{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}");
const GUID WiaImgFmt_BMP = MakeGuid("{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}");
const GUID WiaImgFmt_JPEG = MakeGuid("{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
const GUID WIA_CMD_TAKE_PICTURE = MakeGuid("{AF933CAC-ACAD-11D2-A093-00C04F72DC3C}");
const GUID WIA_CMD_SYNCHRONIZE = MakeGuid("{9B26B7B2-ACAD-11D2-A093-00C04F72DC3C}");
const GUID WIA_EVENT_ITEM_CREATED = MakeGuid("{4C8F4EF5-E14F-11D2-B326-00C04F68CE61}");
const GUID WIA_EVENT_ITEM_DELETED = MakeGuid("{1D22A559-E14F-11D2-B326-00C04F68CE61}");
const GUID WIA_EVENT_TREE_UPDATED = MakeGuid("{C9859B91-4AB2-4CD6-A1FC-582EEC55E585}");

// ---- Callback header

QByteArray SerializeCallbackHeader(const WIA_DATA_CALLBACK_HEADER& h) {
  // The fields are written one by one at fixed offsets, so host byte order and struct padding do
  // not matter: size at 0, GUID at 4 to 19, buffer size at 20, page count at 24, 28 bytes in all.
  QByteArray out(kWiaCallbackHeaderSize, '\0');
  uchar* p = reinterpret_cast<uchar*>(out.data());
  qToLittleEndian<int32_t>(h.lSize, p);
  qToLittleEndian<uint32_t>(h.guidFormatID.Data1, p + 4);
  qToLittleEndian<uint16_t>(h.guidFormatID.Data2, p + 8);
  qToLittleEndian<uint16_t>(h.guidFormatID.Data3, p + 10);
  std::memcpy(p + 12, h.guidFormatID.Data4, 8);
  qToLittleEndian<int32_t>(h.lBufferSize, p + 20);
  qToLittleEndian<int32_t>(h.lPageCount, p + 24);
  return out;
}

bool ParseCallbackHeader(const uint8_t* p, size_t length, WIA_DATA_CALLBACK_HEADER* h) {
  if (!p || length != size_t(kWiaCallbackHeaderSize)) return false;
  h->lSize = qFromLittleEndian<int32_t>(p);
  h->guidFormatID.Data1 = qFromLittleEndian<uint32_t>(p + 4);
  h->guidFormatID.Data2 = qFromLittleEndian<uint16_t>(p + 8);
  h->guidFormatID.Data3 = qFromLittleEndian<uint16_t>(p + 10);
  std::memcpy(h->guidFormatID.Data4, p + 12, 8);
  h->lBufferSize = qFromLittleEndian<int32_t>(p + 20);
  h->lPageCount = qFromLittleEndian<int32_t>(p + 24);
  // The header has been filled by now even when this returns false; only a null pointer or a wrong
  // length leaves it untouched.
  return h->lSize == kWiaCallbackHeaderSize;
}

// ---- Property bag

HRESULT WiaPropertyBag::ReadMultiple(const std::vector<PROPID>& ids, std::vector<WiaPropValue>* values) {
  std::lock_guard<std::mutex> guard(lock_);
  // The caller's vector keeps its old contents on this failure, as it is cleared only afterwards.
  if (unreadable_) return E_FAIL;
  values->clear();
  bool any = false;
  for (PROPID id : ids) {
    auto it = values_.constFind(id);
    values->push_back(it == values_.constEnd() ? WiaPropValue() : *it);
    any = any || it != values_.constEnd();
  }
  // S_FALSE is not negative, so FAILED() does not catch it; an empty id list also ends here.
  return any ? S_OK : S_FALSE;
}

HRESULT WiaPropertyBag::WriteMultiple(const std::vector<WiaProperty>& properties) {
  // The check may change values, so it works on a copy. All checks pass before anything is stored,
  // which makes the write all or nothing, and they run before the lock is taken, so a check may
  // read this bag without deadlocking.
  std::vector<WiaProperty> checked = properties;
  if (check_)
    for (auto& p : checked) {
      HRESULT hr = check_(p.Id, p.Value);
      if (FAILED(hr)) return hr;
    }
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& p : checked) values_[p.Id] = p.Value;
  return S_OK;
}

// Bypasses the check, unlike WriteMultiple.
void WiaPropertyBag::Set(PROPID id, WiaPropValue value) {
  std::lock_guard<std::mutex> guard(lock_);
  values_[id] = std::move(value);
}

WiaPropValue WiaPropertyBag::Get(PROPID id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return values_.value(id);
}

bool WiaPropertyBag::Has(PROPID id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return values_.contains(id);
}

QMap<PROPID, WiaPropValue> WiaPropertyBag::Values() const {
  std::lock_guard<std::mutex> guard(lock_);
  return values_;
}

int32_t WiaIntOf(const WiaPropValue& value, int32_t fallback) {
  // Text is not converted: a stored "300" gives the fallback.
  if (auto* i = std::get_if<int32_t>(&value)) return *i;
  return fallback;
}

QString WiaTextOf(const WiaPropValue& value) {
  if (auto* s = std::get_if<QString>(&value)) return *s;
  if (auto* g = std::get_if<GUID>(&value)) return g->ToString();
  if (auto* i = std::get_if<int32_t>(&value)) return QString::number(*i);
  return {};
}

// ---- Manager

namespace {

// The callback is not owned: it must stay valid while registered and until a FireEvent already
// under way has returned.
struct Registration {
  uint64_t Key = 0;
  QString DeviceId;
  GUID Event;
  IWiaEventCallback* Callback = nullptr;
};

// Lock guards all the other members.
struct Tables {
  std::mutex Lock;
  std::vector<std::shared_ptr<WiaDeviceProvider>> Providers;
  bool UseSane = true;
  bool Missing = false;
  std::vector<Registration> Registrations;
  uint64_t NextKey = 1;
  std::shared_ptr<WiaDeviceProvider> Sane;
};

Tables& State() {
  // Built at the first call, so the tables also work for callers that run during static
  // initialisation.
  static Tables tables;
  return tables;
}

class RegistrationHandle : public WiaEventRegistration {
public:
  explicit RegistrationHandle(uint64_t key) : key_(key) {}
  ~RegistrationHandle() override {
    Tables& t = State();
    std::lock_guard<std::mutex> guard(t.Lock);
    auto& r = t.Registrations;
    // Matching by key removes just this registration, even if the same callback was registered
    // twice for the same event. The destructor takes the table lock, so a handle must not be
    // released while that lock is held.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const Registration& e) { return e.Key == key_; }), r.end());
  }

private:
  uint64_t key_;
};

// Walks a list fixed at construction; devices that come or go later do not change it.
class DeviceEnumerator : public IEnumWIA_DEV_INFO {
public:
  explicit DeviceEnumerator(std::vector<std::shared_ptr<IWiaPropertyStorage>> devices)
      : devices_(std::move(devices)) {}
  HRESULT Next(uint32_t count, std::vector<std::shared_ptr<IWiaPropertyStorage>>* out,
               uint32_t* fetched) override {
    out->clear();
    while (out->size() < count && cursor_ < devices_.size()) out->push_back(devices_[cursor_++]);
    if (fetched) *fetched = uint32_t(out->size());
    // With three devices, Next(2) gives two and S_OK, and a second Next(2) gives one and S_FALSE.
    return out->size() == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    // The cursor is held at the list size: with three devices and the cursor at 1, Skip(5) leaves
    // it at 3.
    cursor_ = std::min(devices_.size(), cursor_ + count);
    return cursor_ < devices_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT GetCount(uint32_t* count) override {
    *count = uint32_t(devices_.size());
    return S_OK;
  }

private:
  std::vector<std::shared_ptr<IWiaPropertyStorage>> devices_;
  size_t cursor_ = 0;
};

}  // namespace

std::unique_ptr<WiaDeviceManager> WiaDeviceManager::Create() {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    if (State().Missing) return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<WiaDeviceManager>(new WiaDeviceManager());
}

std::vector<WiaDeviceEntry> WiaDeviceManager::ListDevices() {
  std::vector<std::shared_ptr<WiaDeviceProvider>> providers;
  {
    Tables& t = State();
    std::lock_guard<std::mutex> guard(t.Lock);
    if (t.UseSane) {
      // The SANE provider is made on first need and then kept, so later listings reuse the same
      // object.
      if (!t.Sane) t.Sane = std::make_shared<SaneWiaProvider>();
      providers.push_back(t.Sane);
    }
    providers.insert(providers.end(), t.Providers.begin(), t.Providers.end());
  }
  std::vector<WiaDeviceEntry> devices;
  for (const auto& p : providers) {
    std::vector<WiaDeviceEntry> own;
    try {
      // Called without the table lock, so a slow provider does not block other users of the tables
      // and may itself call the manager.
      own = p->Devices();
    } catch (...) {
      continue;  // a provider that cannot list (SANE missing) offers nothing
    }
    devices.insert(devices.end(), own.begin(), own.end());
  }
  return devices;
}

HRESULT WiaDeviceManager::EnumDeviceInfo(int32_t, std::unique_ptr<IEnumWIA_DEV_INFO>* enumerator) {
  if (!enumerator) return E_INVALIDARG;
  std::vector<std::shared_ptr<IWiaPropertyStorage>> infos;
  for (const auto& d : ListDevices()) infos.push_back(d.Info);
  *enumerator = std::make_unique<DeviceEnumerator>(std::move(infos));
  return S_OK;
}

HRESULT WiaDeviceManager::CreateDevice(const QString& deviceId, std::shared_ptr<IWiaItem>* root) {
  if (!root) return E_INVALIDARG;
  root->reset();
  // Lists the devices again, so an id from an earlier enumeration works only while a provider
  // still offers it. If two entries share an id, the first wins.
  for (const auto& d : ListDevices())
    if (d.Id == deviceId) {
      try {
        return d.Create ? d.Create(root) : E_FAIL;
      } catch (...) {
        // Exceptions from a provider's Create stop here and become a result code.
        return WIA_ERROR_GENERAL_ERROR;
      }
    }
  return E_INVALIDARG;
}

HRESULT WiaDeviceManager::RegisterEventCallbackInterface(int32_t, const QString& deviceId,
                                                         const GUID& event, IWiaEventCallback* callback,
                                                         std::unique_ptr<WiaEventRegistration>* registration) {
  if (!callback || !registration) return E_INVALIDARG;
  Tables& t = State();
  std::lock_guard<std::mutex> guard(t.Lock);
  // Keys are not reused, so an old handle cannot remove a newer registration.
  uint64_t key = t.NextKey++;
  t.Registrations.push_back({key, deviceId, event, callback});
  *registration = std::make_unique<RegistrationHandle>(key);
  return S_OK;
}

void WiaDeviceManager::FireEvent(const QString& deviceId, const GUID& event) {
  std::vector<IWiaEventCallback*> targets;
  {
    Tables& t = State();
    std::lock_guard<std::mutex> guard(t.Lock);
    for (const auto& r : t.Registrations)
      if (r.Event == event && (r.DeviceId.isEmpty() || r.DeviceId == deviceId)) targets.push_back(r.Callback);
  }
  // No lock is held here, so a callback may register or release registrations. Its result is
  // ignored, and the remaining targets are still called.
  for (IWiaEventCallback* c : targets) {
    uint32_t type = 0;
    c->ImageEventCallback(event, {}, deviceId, {}, 0, {}, &type, 0);
  }
}

void WiaDeviceManager::AddProvider(const std::shared_ptr<WiaDeviceProvider>& provider) {
  std::lock_guard<std::mutex> guard(State().Lock);
  // Duplicates are not filtered: a provider added twice has its devices listed twice, and
  // RemoveProvider drops both.
  State().Providers.push_back(provider);
}

void WiaDeviceManager::RemoveProvider(const std::shared_ptr<WiaDeviceProvider>& provider) {
  std::lock_guard<std::mutex> guard(State().Lock);
  auto& p = State().Providers;
  p.erase(std::remove(p.begin(), p.end(), provider), p.end());
}

void WiaDeviceManager::UseSaneDevices(bool use) {
  std::lock_guard<std::mutex> guard(State().Lock);
  // Affects later listings; devices already created are not touched.
  State().UseSane = use;
}

bool WiaDeviceManager::SaneDevicesUsed() {
  std::lock_guard<std::mutex> guard(State().Lock);
  return State().UseSane && !State().Missing;
}

void WiaDeviceManager::SetMissing(bool missing) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Missing = missing;
}
