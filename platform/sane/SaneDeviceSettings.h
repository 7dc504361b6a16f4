#pragma once
// The values chosen in a device's settings window, kept like a driver keeps its settings:
// per device (backend, vendor and model) in the folder that the program names at start, and
// put on the device each time it is opened, before the program's own values. Nothing is
// read or kept while no folder is named, so tests and tools never see the user's values.
#include "platform/sane/SaneContext.h"

#include <QByteArray>
#include <QString>
#include <functional>

class SaneDevice;

namespace SaneDeviceSettings {

// The folder of the store file ("" turns the store off).
void SetFolder(const QString& folder);
QString Folder();
// Where the line about a dropped value goes (the program's log); stderr without one.
void SetLog(std::function<void(const QString&)> log);

// The store file, empty while the store is off.
QString FileName();

// "backend/vendor/model" of a device of the SANE snapshot ("test/Noname/frontend-tester").
QString KeyOf(const QByteArray& deviceName);

// The stored values of a device, in the order they were kept; empty when none.
SaneOptionValues Load(const QByteArray& deviceName);
// Replaces the stored values of a device (written whole under a temporary name).
void Save(const QByteArray& deviceName, const SaneOptionValues& values);

// The value of every setting the device holds now (active, readable and settable options),
// in option order.
SaneOptionValues Current(const SaneDevice& device);
// Sets the values in order; a value refused is tried again after the others (an option that
// a later one makes active), and one still refused is dropped with a log line. Returns the
// number applied.
int Apply(SaneDevice& device, const SaneOptionValues& values);
// Apply(device, Load(device's name)).
int ApplyStored(SaneDevice& device);

// The byte form of a set of values, as the TWAIN source's custom data carries them.
QByteArray Serialize(const SaneOptionValues& values);
// False (and values untouched) when bytes are not that form.
bool Parse(const QByteArray& bytes, SaneOptionValues* values);

}  // namespace SaneDeviceSettings
