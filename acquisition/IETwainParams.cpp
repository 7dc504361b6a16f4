#include "acquisition/IETwainParams.h"

#include "acquisition/IETwain.h"

TIETwainParams::TIETwainParams(bool multipage) : multipage_(multipage) { SetDefaults(); }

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
    default: return TTwainTransferMode::Native;
  }
}
