#pragma once
// Our WIA device manager: lists the devices of its providers (one SANE device per scanner
// of the shared SANE snapshot, plus devices that tests add), creates a device's root item by
// its id, and keeps the event registrations. Devices fire events through FireEvent; SANE
// devices never do.
#include "platform/wia/WiaInterfaces.h"

#include <QMap>
#include <functional>
#include <memory>
#include <mutex>

// A property storage held in memory. A write goes through the check first (when set),
// which may refuse it (a failure result) or change the value stored.
class WiaPropertyBag : public IWiaPropertyStorage {
public:
  using Check = std::function<HRESULT(PROPID id, WiaPropValue& value)>;
  WiaPropertyBag() = default;
  explicit WiaPropertyBag(QMap<PROPID, WiaPropValue> values) : values_(std::move(values)) {}

  HRESULT ReadMultiple(const std::vector<PROPID>& ids, std::vector<WiaPropValue>* values) override;
  HRESULT WriteMultiple(const std::vector<WiaProperty>& properties) override;

  void SetCheck(Check check) { check_ = std::move(check); }
  void Set(PROPID id, WiaPropValue value);
  WiaPropValue Get(PROPID id) const;
  bool Has(PROPID id) const;
  QMap<PROPID, WiaPropValue> Values() const;
  // Makes every read fail (a device whose properties cannot be read).
  void SetUnreadable(bool unreadable) { unreadable_ = unreadable; }

private:
  mutable std::mutex lock_;
  QMap<PROPID, WiaPropValue> values_;
  Check check_;
  bool unreadable_ = false;
};

// Reads an integer or text property (0 or "" when absent or of another kind).
int32_t WiaIntOf(const WiaPropValue& value, int32_t fallback = 0);
QString WiaTextOf(const WiaPropValue& value);

// One device a provider offers: its id (property 2), its information properties and how to
// create its root item.
struct WiaDeviceEntry {
  QString Id;
  std::shared_ptr<IWiaPropertyStorage> Info;
  std::function<HRESULT(std::shared_ptr<IWiaItem>*)> Create;
};

class WiaDeviceProvider {
public:
  virtual ~WiaDeviceProvider() = default;
  virtual std::vector<WiaDeviceEntry> Devices() = 0;
};

class WiaDeviceManager : public IWiaDevMgr {
public:
  // The manager; null when WIA is missing (the test seam below).
  static std::unique_ptr<WiaDeviceManager> Create();
  ~WiaDeviceManager() override = default;

  HRESULT EnumDeviceInfo(int32_t flags, std::unique_ptr<IEnumWIA_DEV_INFO>* enumerator) override;
  HRESULT CreateDevice(const QString& deviceId, std::shared_ptr<IWiaItem>* root) override;
  HRESULT RegisterEventCallbackInterface(int32_t flags, const QString& deviceId, const GUID& event,
                                         IWiaEventCallback* callback,
                                         std::unique_ptr<WiaEventRegistration>* registration) override;

  // Providers: the SANE devices first, then the added providers in order.
  static void AddProvider(const std::shared_ptr<WiaDeviceProvider>& provider);
  static void RemoveProvider(const std::shared_ptr<WiaDeviceProvider>& provider);
  // Tests that play only scripted devices leave SANE out.
  static void UseSaneDevices(bool use);
  static bool SaneDevicesUsed();
  // Test seam: no WIA on the machine.
  static void SetMissing(bool missing);

  // Delivers a device event to every registration for that device (or for all devices).
  static void FireEvent(const QString& deviceId, const GUID& event);

private:
  WiaDeviceManager() = default;
  std::vector<WiaDeviceEntry> ListDevices();
};
