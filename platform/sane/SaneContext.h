#pragma once
// The one SANE context of the process. sane_init and sane_exit act on the whole process
// and several layers reach SANE (TWAIN sources, WIA devices), so the context is shared and
// reference-counted: initialised with the first reference, left after the last one. Every
// libsane call goes through Call() under one process-wide lock, held per call.
//
// The device list is read once per process into a snapshot, so a device number names the
// same scanner on every thread for the whole run; a scanner plugged in later shows after a
// restart. Asking every backend for its devices can take seconds (USB probing, network
// discovery), so the program reads the snapshot on a thread of its own from its start
// (StartDiscovery) and whoever needs it waits for it then.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct SaneDeviceInfo {
  QByteArray Name;    // SANE device name, "test:0"
  QByteArray Vendor;  // "Noname"
  QByteArray Model;   // "frontend-tester"
  QByteArray Type;    // "virtual device"
  QString SourceName; // unique display name, at most 33 bytes, never holds "WIA"
};

using SaneOptionValues = QList<QPair<QByteArray, QByteArray>>;

class SaneContext {
public:
  // A reference on the context; sane_init runs when it is the first. Raises Exception when
  // SANE cannot be initialised.
  static std::shared_ptr<SaneContext> Acquire();
  ~SaneContext();
  SaneContext(const SaneContext&) = delete;
  SaneContext& operator=(const SaneContext&) = delete;

  // The snapshot of devices: read at the first call of the process, or waited for while the
  // discovery thread reads it.
  const std::vector<SaneDeviceInfo>& Devices();

  // Starts reading the snapshot on a thread of its own, which keeps a reference on the
  // context until EndDiscovery. Once per process: a no-op when the snapshot is read or being
  // read. Never raises (a SANE that cannot start gives an empty snapshot).
  static void StartDiscovery();
  // The snapshot is read: Devices() returns at once.
  static bool DevicesRead();
  // fn runs once the snapshot is read: at once on the calling thread when it is, otherwise
  // on the thread that read it, right after.
  static void WhenDevicesRead(std::function<void()> fn);
  // Waits for the discovery thread (a backend's listing cannot be cancelled) and lets its
  // reference on the context go. The program calls it at its end.
  static void EndDiscovery();
  // Index of a device in the snapshot, -1 when absent.
  int IndexOfDevice(const QByteArray& name);

  // Runs fn with the SANE lock held.
  template <class Fn>
  static auto Call(Fn&& fn) -> decltype(fn()) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return fn();
  }
  static std::recursive_mutex& Lock();

  // Display names for a device list: "vendor model", shortened so a " #n" suffix fits in
  // 33 bytes, made unique in list order, "WIA" written "Wia".
  static QStringList MakeSourceNames(const QList<QPair<QByteArray, QByteArray>>& vendorModels);

  // Test seam: option values set on a device (by SANE device name) after the mapped ones,
  // before every sane_start. The program itself never sets any.
  static void SetExtraOption(const QByteArray& device, const QByteArray& option,
                             const QByteArray& value);
  static void ClearExtraOptions();
  static SaneOptionValues ExtraOptions(const QByteArray& device);
  // For tests: the option values a device had at its last sane_start (SaneDevice records
  // them), from which a test builds the same scanimage command line.
  static void RecordAppliedOptions(const QByteArray& device, const SaneOptionValues& values);
  static SaneOptionValues LastAppliedOptions(const QByteArray& device);

private:
  SaneContext() = default;
};
