#pragma once
// Image acquisition interfaces in the shape of WIA 1.0: a device manager that lists and
// creates devices, items with property storage, banded data transfers through a data
// callback, and device events. Plain abstract classes with COM-style result codes; objects
// are shared with std::shared_ptr instead of reference counts. Written from the published
// description of the interfaces; the values below are the documented ones.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

using HRESULT = int32_t;
using PROPID = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT WIA_ERROR_GENERAL_ERROR = HRESULT(0x80210001u);
inline constexpr HRESULT WIA_ERROR_PAPER_JAM = HRESULT(0x80210002u);
inline constexpr HRESULT WIA_ERROR_PAPER_EMPTY = HRESULT(0x80210003u);
inline constexpr HRESULT WIA_ERROR_PAPER_PROBLEM = HRESULT(0x80210004u);
inline constexpr HRESULT WIA_ERROR_OFFLINE = HRESULT(0x80210005u);
inline constexpr HRESULT WIA_ERROR_BUSY = HRESULT(0x80210006u);
inline constexpr HRESULT WIA_ERROR_COVER_OPEN = HRESULT(0x80210016u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  friend bool operator==(const GUID& a, const GUID& b);
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  QString ToString() const;
  // Parses the text form; ok false (and a zero id) when it is not one.
  static GUID FromString(const QString& text, bool* ok = nullptr);
  bool IsNull() const { return *this == GUID(); }
};
GUID MakeGuid(const char* text);  // for the constants below; a bad text gives the zero id

// Classes, interfaces, formats, commands and events.
extern const GUID CLSID_WiaDevMgr;           // {A1F4E726-8CF1-11D1-BF92-0060081ED811}
extern const GUID IID_IWiaDevMgr;            // {5EB2502A-8CF1-11D1-BF92-0060081ED811}
extern const GUID IID_IWiaItem;              // {4DB1AD10-3391-11D2-9A33-00C04FA36145}
extern const GUID IID_IWiaPropertyStorage;   // {98B5E8A0-29CC-491A-AAC0-E6DB4FDCCEB6}
extern const GUID IID_IWiaDataTransfer;      // {A6CEF998-A5B0-11D2-A08F-00C04F72DC3C}
extern const GUID WiaImgFmt_MEMORYBMP;       // {B96B3CAA-0728-11D3-9D7B-0000F81EF32E}
extern const GUID WiaImgFmt_BMP;             // {B96B3CAB-0728-11D3-9D7B-0000F81EF32E}
extern const GUID WiaImgFmt_JPEG;            // {B96B3CAE-0728-11D3-9D7B-0000F81EF32E}
extern const GUID WIA_CMD_TAKE_PICTURE;      // {AF933CAC-ACAD-11D2-A093-00C04F72DC3C}
extern const GUID WIA_CMD_SYNCHRONIZE;       // {9B26B7B2-ACAD-11D2-A093-00C04F72DC3C}
extern const GUID WIA_EVENT_ITEM_CREATED;    // {4C8F4EF5-E14F-11D2-B326-00C04F68CE61}
extern const GUID WIA_EVENT_ITEM_DELETED;    // {1D22A559-E14F-11D2-B326-00C04F68CE61}
extern const GUID WIA_EVENT_TREE_UPDATED;    // {C9859B91-4AB2-4CD6-A1FC-582EEC55E585}

// Device information properties.
inline constexpr PROPID WIA_DIP_DEV_ID = 2;
inline constexpr PROPID WIA_DIP_VEND_DESC = 3;
inline constexpr PROPID WIA_DIP_DEV_DESC = 4;
inline constexpr PROPID WIA_DIP_DEV_TYPE = 5;
inline constexpr PROPID WIA_DIP_PORT_NAME = 6;
inline constexpr PROPID WIA_DIP_DEV_NAME = 7;
inline constexpr PROPID WIA_DIP_SERVER_NAME = 8;
inline constexpr PROPID WIA_DIP_DRIVER_VERSION = 15;
// Scanner device properties.
inline constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
inline constexpr PROPID WIA_DPS_PAGES = 3096;
inline constexpr PROPID WIA_DPS_PAGE_WIDTH = 3098;
inline constexpr PROPID WIA_DPS_PAGE_HEIGHT = 3099;
// Item properties.
inline constexpr PROPID WIA_IPA_DATATYPE = 4103;
inline constexpr PROPID WIA_IPA_FORMAT = 4106;
inline constexpr PROPID WIA_IPA_TYMED = 4108;
inline constexpr PROPID WIA_IPS_XRES = 6147;
inline constexpr PROPID WIA_IPS_YRES = 6148;
inline constexpr PROPID WIA_IPS_XPOS = 6149;
inline constexpr PROPID WIA_IPS_YPOS = 6150;
inline constexpr PROPID WIA_IPS_XEXTENT = 6151;
inline constexpr PROPID WIA_IPS_YEXTENT = 6152;

// Values.
inline constexpr int32_t WIA_DATA_THRESHOLD = 0;
inline constexpr int32_t WIA_DATA_GRAYSCALE = 2;
inline constexpr int32_t WIA_DATA_COLOR = 3;
inline constexpr int32_t FEEDER = 1, FLATBED = 2, DUPLEX = 4;
inline constexpr int32_t TYMED_CALLBACK = 128;
inline constexpr int32_t TYMED_MULTIPAGE_CALLBACK = 512;
inline constexpr int32_t StiDeviceTypeScanner = 1, StiDeviceTypeDigitalCamera = 2,
                         StiDeviceTypeStreamingVideo = 3;
inline constexpr int32_t WIA_DEVINFO_ENUM_LOCAL = 0x10;
inline constexpr int32_t WIA_DEVICE_DIALOG_USE_COMMON_UI = 4;
inline constexpr int32_t WIA_REGISTER_EVENT_CALLBACK = 1;

// Item type flags.
inline constexpr int32_t WiaItemTypeFree = 0;
inline constexpr int32_t WiaItemTypeImage = 0x1;
inline constexpr int32_t WiaItemTypeFile = 0x2;
inline constexpr int32_t WiaItemTypeFolder = 0x4;
inline constexpr int32_t WiaItemTypeRoot = 0x8;
inline constexpr int32_t WiaItemTypeAnalyze = 0x10;
inline constexpr int32_t WiaItemTypeAudio = 0x20;
inline constexpr int32_t WiaItemTypeDevice = 0x40;
inline constexpr int32_t WiaItemTypeDeleted = 0x80;
inline constexpr int32_t WiaItemTypeDisconnected = 0x100;
inline constexpr int32_t WiaItemTypeHPanorama = 0x200;
inline constexpr int32_t WiaItemTypeVPanorama = 0x400;
inline constexpr int32_t WiaItemTypeBurst = 0x800;
inline constexpr int32_t WiaItemTypeStorage = 0x1000;
inline constexpr int32_t WiaItemTypeTransfer = 0x2000;
inline constexpr int32_t WiaItemTypeGenerated = 0x4000;
inline constexpr int32_t WiaItemTypeHasAttachments = 0x8000;
inline constexpr int32_t WiaItemTypeVideo = 0x10000;
inline constexpr int32_t WiaItemTypeTwainCapabilityPassThrough = 0x20000;
inline constexpr int32_t WiaItemTypeRemoved = int32_t(0x80000000u);

// Banded data callback messages.
inline constexpr int32_t IT_MSG_DATA_HEADER = 1;
inline constexpr int32_t IT_MSG_DATA = 2;
inline constexpr int32_t IT_MSG_STATUS = 3;
inline constexpr int32_t IT_MSG_TERMINATION = 4;
inline constexpr int32_t IT_MSG_NEW_PAGE = 5;
inline constexpr int32_t IT_STATUS_TRANSFER_FROM_DEVICE = 1;
inline constexpr int32_t IT_STATUS_PROCESSING_DATA = 2;
inline constexpr int32_t IT_STATUS_TRANSFER_TO_CLIENT = 4;

// The header a banded transfer sends first (28 bytes as it travels).
struct WIA_DATA_CALLBACK_HEADER {
  int32_t lSize = 28;
  GUID guidFormatID;
  int32_t lBufferSize = 0;
  int32_t lPageCount = 0;
};
inline constexpr int kWiaCallbackHeaderSize = 28;
// Little-endian wire form and back (false when the bytes are not 28 or lSize is not 28).
QByteArray SerializeCallbackHeader(const WIA_DATA_CALLBACK_HEADER& header);
bool ParseCallbackHeader(const uint8_t* data, size_t length, WIA_DATA_CALLBACK_HEADER* header);

struct WIA_DATA_TRANSFER_INFO {
  uint32_t ulSize = 0;  // 28
  uint32_t ulSection = 0;
  uint32_t ulBufferSize = 0;
  int32_t bDoubleBuffer = 0;
  uint32_t ulReserved1 = 0, ulReserved2 = 0, ulReserved3 = 0;
};

// A property value: 32-bit integer, text or class id (empty: absent).
using WiaPropValue = std::variant<std::monostate, int32_t, QString, GUID>;
struct WiaProperty {
  PROPID Id = 0;
  WiaPropValue Value;
};

class IWiaPropertyStorage {
public:
  virtual ~IWiaPropertyStorage() = default;
  // Values in the order asked; an unknown id leaves its value empty. S_FALSE when none
  // was found.
  virtual HRESULT ReadMultiple(const std::vector<PROPID>& ids, std::vector<WiaPropValue>* values) = 0;
  // All or nothing: a value the device cannot take fails the whole write.
  virtual HRESULT WriteMultiple(const std::vector<WiaProperty>& properties) = 0;
};

class IWiaDataCallback {
public:
  virtual ~IWiaDataCallback() = default;
  // S_OK goes on; S_FALSE cancels the transfer; a failure ends it.
  virtual HRESULT BandedDataCallback(int32_t message, int32_t status, int32_t percentComplete,
                                     int32_t offset, int32_t length, int32_t reserved,
                                     int32_t reservedLength, const uint8_t* buffer) = 0;
};

class IWiaDataTransfer {
public:
  virtual ~IWiaDataTransfer() = default;
  // S_OK when every page went through, S_FALSE when the callback cancelled it, a WIA
  // error otherwise.
  virtual HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) = 0;
};

class IWiaItem {
public:
  virtual ~IWiaItem() = default;
  virtual HRESULT GetItemType(int32_t* type) = 0;
  virtual HRESULT EnumChildItems(std::vector<std::shared_ptr<IWiaItem>>* children) = 0;
  // The item's other interfaces (null: E_NOINTERFACE); they live as long as the item.
  virtual IWiaPropertyStorage* PropertyStorage() = 0;
  virtual IWiaDataTransfer* DataTransfer() = 0;
  virtual HRESULT DeviceCommand(int32_t flags, const GUID& command, std::shared_ptr<IWiaItem>* item) = 0;
  virtual HRESULT DeviceDlg(void* parent, int32_t flags, int32_t intent,
                            std::vector<std::shared_ptr<IWiaItem>>* items) = 0;
  virtual HRESULT DeleteItem(int32_t flags) = 0;
};

class IEnumWIA_DEV_INFO {
public:
  virtual ~IEnumWIA_DEV_INFO() = default;
  // Up to count devices' property storages; S_FALSE when fewer were left.
  virtual HRESULT Next(uint32_t count, std::vector<std::shared_ptr<IWiaPropertyStorage>>* devices,
                       uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
};

class IWiaEventCallback {
public:
  virtual ~IWiaEventCallback() = default;
  virtual HRESULT ImageEventCallback(const GUID& event, const QString& eventDescription,
                                     const QString& deviceId, const QString& deviceDescription,
                                     int32_t deviceType, const QString& fullItemName,
                                     uint32_t* eventType, uint32_t reserved) = 0;
};

// Keeps an event registration alive; releasing it unregisters.
class WiaEventRegistration {
public:
  virtual ~WiaEventRegistration() = default;
};

class IWiaDevMgr {
public:
  virtual ~IWiaDevMgr() = default;
  virtual HRESULT EnumDeviceInfo(int32_t flags, std::unique_ptr<IEnumWIA_DEV_INFO>* enumerator) = 0;
  virtual HRESULT CreateDevice(const QString& deviceId, std::shared_ptr<IWiaItem>* root) = 0;
  // An empty device id registers for every device.
  virtual HRESULT RegisterEventCallbackInterface(int32_t flags, const QString& deviceId,
                                                 const GUID& event, IWiaEventCallback* callback,
                                                 std::unique_ptr<WiaEventRegistration>* registration) = 0;
};
