#include "platform/sane/SaneContext.h"

#include "foundation/Exception.h"

#include <QMap>
#include <QSet>
#include <condition_variable>
#include <sane/sane.h>
#include <thread>

namespace {

// Guards the reference, the snapshot and the extra options (not the SANE calls).
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::weak_ptr<SaneContext>& Current() {
  static std::weak_ptr<SaneContext> current;
  return current;
}

// sane_init done and sane_exit not yet: a context can be taken again while the last one is
// still on its way out.
bool& SaneUp() {
  static bool up = false;
  return up;
}

// The device snapshot and its discovery thread. Its own lock: a listing takes seconds and
// must not hold the table lock (taking a context, the options) meanwhile.
struct Snapshot {
  enum class State { Unread, Reading, Read };
  std::mutex lock;
  std::condition_variable done;
  State state = State::Unread;
  std::vector<SaneDeviceInfo> devices;
  std::vector<std::function<void()>> whenRead;
  std::unique_ptr<std::thread> thread;
  std::shared_ptr<SaneContext> held;  // the discovery thread's reference
};

// Never destroyed: a listing still running when the process ends must not find it gone.
Snapshot& DeviceSnapshot() {
  static Snapshot* snapshot = new Snapshot();
  return *snapshot;
}

// Stores the devices read, wakes the waiters and runs the callbacks (outside the lock).
void PublishSnapshot(std::vector<SaneDeviceInfo> devices) {
  Snapshot& snapshot = DeviceSnapshot();
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> guard(snapshot.lock);
    snapshot.devices = std::move(devices);
    snapshot.state = Snapshot::State::Read;
    callbacks.swap(snapshot.whenRead);
  }
  snapshot.done.notify_all();
  for (auto& fn : callbacks) {
    try {
      fn();
    } catch (...) {
    }
  }
}

QMap<QByteArray, SaneOptionValues>& Extras() {
  static QMap<QByteArray, SaneOptionValues> extras;
  return extras;
}

QMap<QByteArray, SaneOptionValues>& Applied() {
  static QMap<QByteArray, SaneOptionValues> applied;
  return applied;
}

constexpr int kMaxNameBytes = 33;

// Cuts a UTF-8 text to at most n bytes without splitting a character.
QByteArray CutUtf8(const QByteArray& text, int n) {
  if (text.size() <= n) return text;
  int end = n;
  while (end > 0 && (uchar(text[end]) & 0xC0) == 0x80) --end;
  return text.left(end);
}

}  // namespace

std::recursive_mutex& SaneContext::Lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::shared_ptr<SaneContext> SaneContext::Acquire() {
  std::lock_guard<std::mutex> guard(TableLock());
  if (auto existing = Current().lock()) return existing;
  if (!SaneUp()) {
    SANE_Int version = 0;
    SANE_Status status = Call([&] { return sane_init(&version, nullptr); });
    if (status != SANE_STATUS_GOOD)
      throw Exception(QStringLiteral("SANE cannot be initialised: %1")
                          .arg(QString::fromUtf8(sane_strstatus(status))));
    SaneUp() = true;
  }
  std::shared_ptr<SaneContext> context(new SaneContext());
  Current() = context;
  return context;
}

SaneContext::~SaneContext() {
  // The last reference went: every handle is closed by now (each holds a reference). A
  // context taken again meanwhile keeps SANE up.
  std::lock_guard<std::mutex> guard(TableLock());
  if (Current().lock() || !SaneUp()) return;
  Call([] { sane_exit(); });
  SaneUp() = false;
}

const std::vector<SaneDeviceInfo>& SaneContext::Devices() {
  Snapshot& snapshot = DeviceSnapshot();
  {
    std::unique_lock<std::mutex> guard(snapshot.lock);
    snapshot.done.wait(guard, [&] { return snapshot.state != Snapshot::State::Reading; });
    if (snapshot.state == Snapshot::State::Read) return snapshot.devices;
    snapshot.state = Snapshot::State::Reading;
  }
  const SANE_Device** list = nullptr;
  std::vector<SaneDeviceInfo> devices;
  try {
    Call([&] {
      if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return;
      for (int i = 0; list[i]; ++i) {
        SaneDeviceInfo info;
        info.Name = list[i]->name ? QByteArray(list[i]->name) : QByteArray();
        info.Vendor = list[i]->vendor ? QByteArray(list[i]->vendor) : QByteArray();
        info.Model = list[i]->model ? QByteArray(list[i]->model) : QByteArray();
        info.Type = list[i]->type ? QByteArray(list[i]->type) : QByteArray();
        devices.push_back(info);
      }
    });
    QList<QPair<QByteArray, QByteArray>> vendorModels;
    for (const auto& d : devices)
      vendorModels.append({d.Vendor.isEmpty() && d.Model.isEmpty() ? d.Name : d.Vendor, d.Model});
    QStringList names = MakeSourceNames(vendorModels);
    for (size_t i = 0; i < devices.size(); ++i) devices[i].SourceName = names[int(i)];
  } catch (...) {
    devices.clear();
  }
  PublishSnapshot(std::move(devices));
  return snapshot.devices;
}

void SaneContext::StartDiscovery() {
  Snapshot& snapshot = DeviceSnapshot();
  std::lock_guard<std::mutex> guard(snapshot.lock);
  if (snapshot.state != Snapshot::State::Unread || snapshot.thread) return;
  snapshot.thread = std::make_unique<std::thread>([] {
    std::shared_ptr<SaneContext> context;
    try {
      context = Acquire();
    } catch (...) {
    }
    if (context) {
      context->Devices();
      std::lock_guard<std::mutex> guard(DeviceSnapshot().lock);
      DeviceSnapshot().held = std::move(context);
    } else {
      // No SANE: an empty snapshot, so that nobody waits for ever.
      PublishSnapshot({});
    }
  });
}

bool SaneContext::DevicesRead() {
  Snapshot& snapshot = DeviceSnapshot();
  std::lock_guard<std::mutex> guard(snapshot.lock);
  return snapshot.state == Snapshot::State::Read;
}

void SaneContext::WhenDevicesRead(std::function<void()> fn) {
  Snapshot& snapshot = DeviceSnapshot();
  {
    std::lock_guard<std::mutex> guard(snapshot.lock);
    if (snapshot.state != Snapshot::State::Read) {
      snapshot.whenRead.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void SaneContext::EndDiscovery() {
  Snapshot& snapshot = DeviceSnapshot();
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> guard(snapshot.lock);
    thread = std::move(snapshot.thread);
  }
  if (thread && thread->joinable()) thread->join();
  std::shared_ptr<SaneContext> held;
  {
    std::lock_guard<std::mutex> guard(snapshot.lock);
    held = std::move(snapshot.held);
  }
  // The last reference leaves SANE here, on the caller's thread.
  held.reset();
}

int SaneContext::IndexOfDevice(const QByteArray& name) {
  const auto& devices = Devices();
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].Name == name) return int(i);
  return -1;
}

QStringList SaneContext::MakeSourceNames(const QList<QPair<QByteArray, QByteArray>>& vendorModels) {
  QStringList result;
  QSet<QString> taken;  // upper case: names are matched without regard to case
  for (const auto& [vendor, model] : vendorModels) {
    QByteArray base = (vendor.trimmed() + ' ' + model.trimmed()).trimmed();
    // The engine leaves out TWAIN names holding "WIA" (exact case).
    base.replace("WIA", "Wia");
    QByteArray name = CutUtf8(base, kMaxNameBytes).trimmed();
    for (int n = 2; taken.contains(QString::fromUtf8(name).toUpper()); ++n) {
      QByteArray suffix = " #" + QByteArray::number(n);
      name = CutUtf8(base, kMaxNameBytes - int(suffix.size())).trimmed() + suffix;
    }
    taken.insert(QString::fromUtf8(name).toUpper());
    result.append(QString::fromUtf8(name));
  }
  return result;
}

void SaneContext::SetExtraOption(const QByteArray& device, const QByteArray& option,
                                 const QByteArray& value) {
  std::lock_guard<std::mutex> guard(TableLock());
  SaneOptionValues& values = Extras()[device];
  for (auto& entry : values)
    if (entry.first == option) {
      entry.second = value;
      return;
    }
  values.append({option, value});
}

void SaneContext::ClearExtraOptions() {
  std::lock_guard<std::mutex> guard(TableLock());
  Extras().clear();
}

SaneOptionValues SaneContext::ExtraOptions(const QByteArray& device) {
  std::lock_guard<std::mutex> guard(TableLock());
  return Extras().value(device);
}

void SaneContext::RecordAppliedOptions(const QByteArray& device, const SaneOptionValues& values) {
  std::lock_guard<std::mutex> guard(TableLock());
  Applied()[device] = values;
}

SaneOptionValues SaneContext::LastAppliedOptions(const QByteArray& device) {
  std::lock_guard<std::mutex> guard(TableLock());
  return Applied().value(device);
}
