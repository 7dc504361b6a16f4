#pragma once
// The values a TWAIN acquisition reads from a source and applies at the next acquisition,
// one record per acquisition component. Capability values are value lists: the values the
// source reported, the current value to send and a mark telling whether the program set it;
// only marked values are sent to the source.
#include "platform/twain/TwainProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TwainDsm;

template <class T>
class TIEValueList {
public:
  // The values the source reported.
  QList<T> Values;

  int Count() const { return int(Values.size()); }
  T operator[](int i) const { return Values[i]; }
  int IndexOf(T value) const { return int(Values.indexOf(value)); }
  bool HasCurrent() const { return hasCurrent_; }
  T CurrentValue() const { return current_; }
  // Set by the program: marked, sent at the next acquisition.
  void SetCurrentValue(T value) {
    current_ = value;
    hasCurrent_ = true;
    marked_ = true;
  }
  // Read from the source: not marked.
  void SetSourceValue(T value) {
    current_ = value;
    hasCurrent_ = true;
  }
  bool IsSet() const { return marked_; }
  void Unmark() { marked_ = false; }
  // Values, current value and mark gone.
  void Clear() {
    Values.clear();
    current_ = T();
    hasCurrent_ = false;
    marked_ = false;
  }

private:
  T current_ = T();
  bool hasCurrent_ = false;
  bool marked_ = false;
};

using TIEDoubleList = TIEValueList<double>;
using TIEIntegerList = TIEValueList<int>;

// Kept between acquisitions for the lifetime of the parameter object: a reference on the
// data source manager and its entry point. The proxy window has no counterpart here.
struct TwainSharedHandles {
  std::shared_ptr<TwainDsm> Manager;
  DSMENTRYPROC Entry = nullptr;
  void* ProxyWindow = nullptr;
};

class TIETwainParams {
public:
  // multipage: the defaults of a multipage acquisition component (feeder, duplex and auto
  // feed on).
  explicit TIETwainParams(bool multipage = false);
  ~TIETwainParams();
  TIETwainParams(const TIETwainParams&) = delete;
  TIETwainParams& operator=(const TIETwainParams&) = delete;

  // Every value to its default; the source list emptied. The shared handles stay.
  void SetDefaults();
  bool Multipage() const { return multipage_; }

  // Sources (filled by IETW_GetSourceList) and the selection.
  std::vector<TW_IDENTITY> SourceList;
  bool SourceListFilled = false;
  int SelectedSource = 0;
  bool CapabilitiesValid = false;

  TIEDoubleList XResolution, YResolution, XScaling, YScaling;
  TIEDoubleList Contrast, Brightness, Threshold, Rotation;
  TIEIntegerList PixelType, BitDepth, Orientation, StandardSize;
  TIEIntegerList DoubleFeedLevel;  // vendor capability 0x8027

  double Gamma = 2.2;
  double PhysicalWidth = 0, PhysicalHeight = 0;
  bool FeederEnabled = false, DuplexEnabled = false, AutoFeed = false;
  bool AutoDeskew = false, AutoBorderDetection = false, AutoRotate = false, AutoBrightness = false;
  int AutoDiscardBlankPages = -2;  // -2: not sent
  int Filter = 0;                  // 0: not sent; else the TWAIN filter + 1
  double Highlight = -1, Shadow = -1;  // -1: not sent
  int TransferCount = -2;          // -2: not sent
  bool AutoScan = false;
  bool ProgressIndicators = true;  // CAP_INDICATORS
  bool DoubleFeedDetection = false;  // vendor capability 0x9250
  bool AcquireFrameEnabled = false;
  double AcquireFrameLeft = 0, AcquireFrameTop = 0, AcquireFrameRight = 0, AcquireFrameBottom = 0;  // inches
  bool BufferedTransfer = true;
  bool UseMemoryHandle = true;     // buffers by handle
  bool FileTransfer = false;
  bool FileTransferForced = false; // acquisition to a file forced
  bool UndefinedImageSize = false;
  bool VisibleDialog = true;       // ShowUI
  bool ShowSettingsOnly = false;
  bool DuplexSupported = false;    // read from the source
  QByteArray SourceSettings;       // saved custom source data

  // The application identity.
  QByteArray AppVersionInfo = "n/a", AppManufacturer = "n/a", AppProductFamily = "n/a",
             AppProductName = "n/a";
  int Language = -1, CountryCode = 1;

  int LastError = 0;  // set by the TWAIN session
  TwainSharedHandles TwainShared;

  // ---- Source list and selection.
  // Called whenever a source is selected: the acquisition dispatcher's interface becomes
  // TWAIN.
  std::function<void()> OnTwainSelected;
  // Once per object: the manager's sources.
  void FillSourceList();
  int GetSourceCount();
  // The product name of source i; empty beyond the list.
  QString GetSourceName(int i);
  // Selects source i and reads its capabilities, unless it is already selected; an index
  // outside the list keeps the selection.
  void SelectSourceByIndex(int i);
  // Equal name (trimmed, any case) first, else the longest matching prefix (first on ties);
  // an empty or blank name, or no match, gives false and keeps the selection.
  bool SelectSourceByName(const QString& name);
  // Once per selected source.
  void ReadCapabilities();

  // Value getters read the capabilities first; setters mark the value for sending.
  TIEDoubleList& GetXResolution();
  TIEDoubleList& GetYResolution();
  TIEIntegerList& GetPixelType();
  TIEIntegerList& GetStandardSize();
  TIEIntegerList& GetDoubleFeedLevel();
  TIEDoubleList& GetXScaling();
  TIEDoubleList& GetYScaling();
  TIEDoubleList& GetContrast();
  TIEDoubleList& GetBrightness();
  TIEDoubleList& GetThreshold();
  TIEDoubleList& GetRotation();
  TIEIntegerList& GetBitDepth();
  TIEIntegerList& GetOrientation();
  double GetGamma();
  double GetPhysicalWidth();
  double GetPhysicalHeight();
  bool GetDuplexSupported();
  void SetXResolution(double dpi) { GetXResolution().SetCurrentValue(dpi); }
  void SetYResolution(double dpi) { GetYResolution().SetCurrentValue(dpi); }
  void SetPixelType(int type) { GetPixelType().SetCurrentValue(type); }
  void SetStandardSize(int code) { GetStandardSize().SetCurrentValue(code); }
  void SetDoubleFeedLevel(int level) { GetDoubleFeedLevel().SetCurrentValue(level); }
  void SetXScaling(double v) { GetXScaling().SetCurrentValue(v); }
  void SetYScaling(double v) { GetYScaling().SetCurrentValue(v); }
  void SetContrast(double v) { GetContrast().SetCurrentValue(v); }
  void SetBrightness(double v) { GetBrightness().SetCurrentValue(v); }
  void SetThreshold(double v) { GetThreshold().SetCurrentValue(v); }
  void SetRotation(double v) { GetRotation().SetCurrentValue(v); }
  void SetBitDepth(int bits) { GetBitDepth().SetCurrentValue(bits); }
  void SetOrientation(int orientation) { GetOrientation().SetCurrentValue(orientation); }

private:
  bool multipage_;
};

// The acquisition's transfer mode (not ICAP_XFERMECH's numbering).
enum class TTwainTransferMode { Native = 0, Memory = 1, File = 2 };
// The one place where the two numberings meet.
TW_UINT16 XferMechOf(TTwainTransferMode mode);
TTwainTransferMode TransferModeOf(TW_UINT16 xferMech);
