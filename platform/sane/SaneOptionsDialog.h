#pragma once
// The window of a device's own settings, shown by the TWAIN and WIA stand-ins when an
// application asks for the driver's dialog. The window itself lives in platform/sane/widgets;
// the program installs it at start, so these layers build and test without a display.
#include <QString>
#include <functional>

class SaneDevice;

// Shows the window over an open device (on the GUI thread, whatever thread asks); true when
// the operator pressed OK. The window sets each value on the device as it is edited.
using SaneOptionsDialogHook = std::function<bool(SaneDevice& device, const QString& title)>;

void SetSaneOptionsDialog(SaneOptionsDialogHook hook);
bool SaneOptionsDialogInstalled();

enum class SaneDialogResult { Ok, Cancelled, Unavailable };

// The window over device: OK keeps the values and stores them for the device
// (SaneDeviceSettings); Cancel puts back every value the device had before.
// Unavailable when no window is installed.
SaneDialogResult RunSaneOptionsDialog(SaneDevice& device);
