#pragma once
// The workstation's WIA client: lists the devices of the device manager, connects one and
// keeps its tree of items, writes device and item properties by id, shows the device's own
// dialog, and transfers pages through the banded data callback into a bitmap, page by page,
// handing each to a page callback.
//
// There is no COM here: OLE initialisation is a no-op (OleStarted stays false) and the
// device manager is our own (platform/wia). The camera options (take-picture command,
// delete after transfer) are left out: scanners never need them.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "platform/wia/WiaInterfaces.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// (bitmap, page parameter record it may hand back, Y and X resolution).
using TIEWiaPageCallback =
    std::function<void(TIEBitmap* bitmap, TIOParamsVals*& pageParams, int dpiY, int dpiX)>;
// The percentage; false stops the transfer.
using TIEWiaProgressCallback = std::function<bool(int percent)>;

struct TIEWiaDeviceInfo {
  QString Name;               // property 7
  QString Id;                 // property 2
  int DeviceType = 0;         // 0 scanner, 1 camera, 2 video
  QString DriverVersion;      // property 15
  QString PortName;           // property 6
  QString ServerName;         // property 8
  QString VendorDescription;  // property 3
};

class TIEWiaItem {
public:
  std::shared_ptr<IWiaItem> Item;
  std::vector<std::unique_ptr<TIEWiaItem>> SubItems;
  int TypeFlags = 0;
};

// Item type flags as the tree keeps them: the WIA flags moved up by one bit.
inline constexpr int IEWIAITEMTYPE_IMAGE = 2;
inline constexpr int IEWIAITEMTYPE_FOLDER = 8;
int ConvertWiaItemType(int32_t wiaType);

class TIEWia {
public:
  // onSelected: called when SelectDevice succeeds (the dispatcher's interface becomes WIA).
  explicit TIEWia(void* component = nullptr, std::function<void()> onSelected = {});
  ~TIEWia();
  TIEWia(const TIEWia&) = delete;
  TIEWia& operator=(const TIEWia&) = delete;

  bool OleStarted = false;
  std::unique_ptr<IWiaDevMgr> DeviceManager;
  std::vector<std::unique_ptr<WiaEventRegistration>> EventRegistrations;
  std::vector<TIEWiaDeviceInfo> Devices;
  std::unique_ptr<TIEWiaItem> Root;
  int CurrentIndex = 0;
  TIEBitmap* TargetBitmap = nullptr;
  TIEWiaPageCallback PageCallback;
  TIEWiaProgressCallback ProgressCallback;
  int WantedFormat = 0;  // 0 or 1 memory bitmap, 2 JPEG
  bool CaptureBeforeTransfer = true;
  bool DeleteCaptured = false;
  QString RawBufferFile;
  std::atomic<int> LastDeviceEvent{0};
  std::function<void(TIEWia*)> OnDeviceEvent;

  // The result of the last banded transfer (S_FALSE: stopped by the callback), and whether a
  // page of it could not be decoded.
  HRESULT LastTransferResult = S_OK;
  bool LastTransferDecodeFailed = false;
  // Resolution of the last decoded page.
  int LastDpiX = 0, LastDpiY = 0;

  void FillDeviceList();
  int GetDeviceCount();
  const TIEWiaDeviceInfo* GetDeviceInfo(int index);
  bool SelectDevice(int index);
  bool Connect(int index);
  // Device property (on the root item).
  bool SetItemProperty(PROPID id, const WiaPropValue& value);
  // Item property on item, or on the first image item when item is null.
  bool SetPropertyOfItem(PROPID id, const WiaPropValue& value, TIEWiaItem* item = nullptr);
  bool ShowAcquireDialog(bool useCommonUI);
  bool Transfer(TIEWiaItem* item, bool multi);

  // The first image item of the tree, depth first through folders; null when none.
  TIEWiaItem* FirstImageItem();
  TIEWiaItem* LastImageItem();

  // The data callback's work, also reachable by tests of the decode.
  // Decodes one page buffer by its format id into TargetBitmap; false (and the reason)
  // when it is not a page.
  bool DecodePage(const QByteArray& buffer, const GUID& format, QString* reason);

private:
  class DataCallback;
  class EventCallback;
  bool EnsureConnected();
  void ReadTree(TIEWiaItem& item, int depth);
  bool WriteProperty(IWiaItem* item, PROPID id, const WiaPropValue& value);
  void DeviceEvent(const GUID& event);

  void* component_;
  std::function<void()> onSelected_;
  std::unique_ptr<EventCallback> eventCallback_;
  bool devicesFilled_ = false;
};
