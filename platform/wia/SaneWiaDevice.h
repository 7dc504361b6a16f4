#pragma once
// A WIA device over one SANE device: a root item (the device, with the document handling,
// page count and page size properties) and one image item (data type, resolution, area,
// format, media type) that transfers pages through the banded data callback as memory
// bitmaps. Creating the device opens no SANE handle: the options are read with a short open
// at the first property write, and the handle is held only during a transfer, so a device
// listed on one thread never blocks a scan on another.
#include "platform/sane/SaneContext.h"
#include "platform/wia/WiaDeviceManager.h"

#include <memory>

// One WIA device per device of the SANE snapshot: property 7 is its source name, 2 and 6
// the SANE device name, 3 the vendor, 5 a scanner, 8 "local", 15 the SANE version.
class SaneWiaProvider : public WiaDeviceProvider {
public:
  std::vector<WiaDeviceEntry> Devices() override;

private:
  std::shared_ptr<SaneContext> context_;
};

// The root item of the SANE device at snapshot position index.
std::shared_ptr<IWiaItem> CreateSaneWiaDevice(const SaneDeviceInfo& info);

// The WIA result for a SANE failure (firstPage: nothing was delivered yet).
HRESULT WiaResultForSane(int saneStatus, bool firstPage);
