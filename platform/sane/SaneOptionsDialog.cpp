/*
 * Runs the installed settings window over an open device and settles what becomes of the edits.
 * The values are read before the window opens, because it changes the device as the operator
 * edits; OK saves the values then on the device, and Cancel applies the earlier ones again.
 */
#include "platform/sane/SaneOptionsDialog.h"

#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneDeviceSettings.h"

#include <QMutex>

namespace {
QMutex& HookLock() {
  static QMutex lock;
  return lock;
}
SaneOptionsDialogHook& Hook() {
  static SaneOptionsDialogHook hook;
  return hook;
}
}  // namespace

void SetSaneOptionsDialog(SaneOptionsDialogHook hook) {
  QMutexLocker guard(&HookLock());
  Hook() = std::move(hook);
}

bool SaneOptionsDialogInstalled() {
  QMutexLocker guard(&HookLock());
  return bool(Hook());
}

SaneDialogResult RunSaneOptionsDialog(SaneDevice& device) {
  SaneOptionsDialogHook hook;
  {
    QMutexLocker guard(&HookLock());
    // Copied so that the lock is free while the window is open.
    hook = Hook();
  }
  if (!hook) return SaneDialogResult::Unavailable;
  QString title = QString::fromUtf8(device.Name());
  auto context = SaneContext::Acquire();
  for (const SaneDeviceInfo& d : context->Devices())
    if (d.Name == device.Name()) title = d.SourceName;
  const SaneOptionValues before = SaneDeviceSettings::Current(device);
  if (hook(device, title)) {
    SaneDeviceSettings::Save(device.Name(), SaneDeviceSettings::Current(device));
    return SaneDialogResult::Ok;
  }
  SaneDeviceSettings::Apply(device, before);
  return SaneDialogResult::Cancelled;
}
