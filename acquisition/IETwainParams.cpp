/*
 * Holds the settings of a TWAIN acquisition and loads what depends on the source only when it is
 * asked for. A getter goes through ReadCapabilities, which first makes sure the source list exists
 * and then has the session code fill this object. Two flags, SourceListFilled and
 * CapabilitiesValid, keep that work from being repeated; choosing another source drops the second,
 * and SetDefaults drops both. The source calls made here share the handles in TwainShared, which
 * are released on destruction.
 */
#include "acquisition/IETwainParams.h"

#include "acquisition/IETwain.h"

TIETwainParams::TIETwainParams(bool multipage) : multipage_(multipage) { SetDefaults(); }

// The body runs before the members are destroyed, so TwainShared is still intact when it is
// released.
TIETwainParams::~TIETwainParams() { IETW_ReleaseShared(&TwainShared, nullptr); }

void TIETwainParams::SetDefaults() {
  SourceList.clear();
  SourceListFilled = false;
  SelectedSource = 0;
  CapabilitiesValid = false;
  for (TIEDoubleList* l : {&XResolution, &YResolution, &XScaling, &YScaling, &Contrast, &Brightness,
                           &Threshold, &Rotation})
    l->Clear();
  for (TIEIntegerList* l : {&PixelType, &BitDepth, &Orientation, &StandardSize, &DoubleFeedLevel}) l->Clear();
  Gamma = 2.2;
  PhysicalWidth = PhysicalHeight = 0;
  // The one group of defaults that depends on the constructor argument; multipage_ must be set
  // before SetDefaults runs, which the initializer list ensures.
  FeederEnabled = DuplexEnabled = AutoFeed = multipage_;
  AutoDeskew = AutoBorderDetection = AutoRotate = AutoBrightness = false;
  AutoDiscardBlankPages = -2;
  Filter = 0;
  Highlight = Shadow = -1;
  TransferCount = -2;
  AutoScan = false;
  ProgressIndicators = true;
  DoubleFeedDetection = false;
  AcquireFrameEnabled = false;
  AcquireFrameLeft = AcquireFrameTop = AcquireFrameRight = AcquireFrameBottom = 0;
  BufferedTransfer = true;
  UseMemoryHandle = true;
  FileTransfer = false;
  FileTransferForced = false;
  UndefinedImageSize = false;
  VisibleDialog = true;
  ShowSettingsOnly = false;
  DuplexSupported = false;
  SourceSettings.clear();
  AppVersionInfo = AppManufacturer = AppProductFamily = AppProductName = "n/a";
  Language = -1;
  CountryCode = 1;
  LastError = 0;
}

TW_UINT16 XferMechOf(TTwainTransferMode mode) {
  switch (mode) {
    case TTwainTransferMode::Memory: return TWSX_MEMORY;
    case TTwainTransferMode::File: return TWSX_FILE;
    default: return TWSX_NATIVE;
  }
}

TTwainTransferMode TransferModeOf(TW_UINT16 xferMech) {
  switch (xferMech) {
    case TWSX_MEMORY: return TTwainTransferMode::Memory;
    case TWSX_FILE: return TTwainTransferMode::File;
    // Any other mechanism value also ends up as Native.
    default: return TTwainTransferMode::Native;
  }
}

void TIETwainParams::FillSourceList() {
  if (SourceListFilled) return;
  SourceList.clear();
  IETW_GetSourceList(SourceList, &TwainShared, nullptr);
  // Set whatever the call returned, so a failed or empty listing is not retried until the flag is
  // cleared.
  SourceListFilled = true;
}

int TIETwainParams::GetSourceCount() {
  FillSourceList();
  return int(SourceList.size());
}

QString TIETwainParams::GetSourceName(int i) {
  FillSourceList();
  if (i < 0 || i >= int(SourceList.size())) return {};
  const char* name = SourceList[size_t(i)].ProductName;
  // The length is bounded by the array size, so a name that fills the array without a terminator
  // is not read past its end.
  return QString::fromLatin1(name, int(qstrnlen(name, sizeof SourceList[size_t(i)].ProductName)));
}

void TIETwainParams::SelectSourceByIndex(int i) {
  // Runs ahead of the index test, so the callback fires even when the selection stays as it was.
  if (OnTwainSelected) OnTwainSelected();
  FillSourceList();
  if (i < 0 || i >= int(SourceList.size()) || i == SelectedSource) return;
  SelectedSource = i;
  // Must come before ReadCapabilities, which returns at once while the flag is true.
  CapabilitiesValid = false;
  ReadCapabilities();
}

bool TIETwainParams::SelectSourceByName(const QString& name) {
  const QString target = name.trimmed().toUpper();
  if (target.isEmpty()) return false;
  const int count = GetSourceCount();
  int chosen = -1;
  for (int i = 0; i < count && chosen < 0; ++i)
    if (GetSourceName(i).trimmed().toUpper() == target) chosen = i;
  if (chosen < 0) {
    int best = 0;
    for (int i = 0; i < count; ++i) {
      const QString source = GetSourceName(i).trimmed().toUpper();
      // Comparing over the shorter length lets either name be the prefix of the other. For the
      // target "SCAN PRO 2", a source "SCAN" matches with 4 and "SCAN PRO" then wins with 8. An
      // empty source name gives 0 and cannot exceed best.
      const int n = int(std::min(source.size(), target.size()));
      if (n > best && source.left(n) == target.left(n)) {
        best = n;
        chosen = i;
      }
    }
  }
  if (chosen < 0) return false;
  if (chosen != SelectedSource) SelectSourceByIndex(chosen);
  else if (OnTwainSelected) OnTwainSelected();
  return true;
}

void TIETwainParams::ReadCapabilities() {
  if (CapabilitiesValid) return;
  // SelectedSource is an index into SourceList, so the list has to be there first.
  FillSourceList();
  IETW_GetCapabilities(this, nullptr, &TwainShared);
}

// The setters write through this reference, so the source is read before the program's value is
// stored and marked.
TIEDoubleList& TIETwainParams::GetXResolution() {
  ReadCapabilities();
  return XResolution;
}
TIEDoubleList& TIETwainParams::GetYResolution() {
  ReadCapabilities();
  return YResolution;
}
TIEIntegerList& TIETwainParams::GetPixelType() {
  ReadCapabilities();
  return PixelType;
}
TIEIntegerList& TIETwainParams::GetStandardSize() {
  ReadCapabilities();
  return StandardSize;
}
TIEIntegerList& TIETwainParams::GetDoubleFeedLevel() {
  ReadCapabilities();
  return DoubleFeedLevel;
}

// The other values of the source: read first, like the ones above.
TIEDoubleList& TIETwainParams::GetXScaling() {
  ReadCapabilities();
  return XScaling;
}
TIEDoubleList& TIETwainParams::GetYScaling() {
  ReadCapabilities();
  return YScaling;
}
TIEDoubleList& TIETwainParams::GetContrast() {
  ReadCapabilities();
  return Contrast;
}
TIEDoubleList& TIETwainParams::GetBrightness() {
  ReadCapabilities();
  return Brightness;
}
TIEDoubleList& TIETwainParams::GetThreshold() {
  ReadCapabilities();
  return Threshold;
}
TIEDoubleList& TIETwainParams::GetRotation() {
  ReadCapabilities();
  return Rotation;
}
TIEIntegerList& TIETwainParams::GetBitDepth() {
  ReadCapabilities();
  return BitDepth;
}
TIEIntegerList& TIETwainParams::GetOrientation() {
  ReadCapabilities();
  return Orientation;
}
// Returns a copy, unlike the list getters; a new value goes into the Gamma field itself.
double TIETwainParams::GetGamma() {
  ReadCapabilities();
  return Gamma;
}
double TIETwainParams::GetPhysicalWidth() {
  ReadCapabilities();
  return PhysicalWidth;
}
double TIETwainParams::GetPhysicalHeight() {
  ReadCapabilities();
  return PhysicalHeight;
}
bool TIETwainParams::GetDuplexSupported() {
  ReadCapabilities();
  return DuplexSupported;
}
