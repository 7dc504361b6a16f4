#pragma once
// A TWAIN data source over one SANE device: capabilities answered from the SANE options,
// pages transferred by memory strips or as a native DIB, read with sane_read. Its dialog is
// the settings window of the device (SaneOptionsDialog), and its custom data the values
// that window keeps (SaneDeviceSettings). Everything runs on the thread that calls it.
#include "platform/sane/SaneContext.h"
#include "platform/sane/SaneDevice.h"
#include "platform/twain/TwainDataSource.h"

#include <QByteArray>
#include <memory>
#include <mutex>
#include <vector>

// One SANE source per device of the SANE snapshot, named as the snapshot names it.
class SaneSourceProvider : public TwainSourceProvider {
public:
  std::vector<TW_IDENTITY> Identities() override;
  std::unique_ptr<TwainDataSource> Create(int index, const TW_IDENTITY& identity,
                                          TwainSourceHost& host) override;

private:
  std::shared_ptr<SaneContext> Context();

  std::mutex lock_;  // the GUI thread and the scan thread list sources at once
  std::shared_ptr<SaneContext> context_;
};

// Paper sizes of the supported-sizes capability, in millimetres (false for no size).
bool TwainPaperSizeMm(int code, double* width, double* height);

// TWAIN answer for a SANE failure.
struct TwainFailure {
  TW_UINT16 ReturnCode = TWRC_FAILURE;
  TW_UINT16 Condition = TWCC_BUMMER;
};
TwainFailure TwainFailureForSane(SANE_Status status, bool capability);

class SaneDataSource : public TwainDataSource {
public:
  SaneDataSource(QByteArray deviceName, const TW_IDENTITY& identity, TwainSourceHost& host);
  ~SaneDataSource() override;

  TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                     TW_MEMREF data) override;

  // For tests: the device while the source is open (null otherwise).
  SaneDevice* Device() { return device_.get(); }

private:
  TW_UINT16 Failure(TW_UINT16 condition);
  TW_UINT16 FailWith(const TwainFailure& failure);
  TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap);
  TW_UINT16 GetCapability(TW_UINT16 msg, TW_CAPABILITY* cap);
  TW_UINT16 SetCapability(TW_CAPABILITY* cap);
  TW_UINT16 ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
  TW_UINT16 Enable(pTW_IDENTITY origin, TW_USERINTERFACE* ui);
  TW_UINT16 EnableSettingsOnly(pTW_IDENTITY origin);
  TW_UINT16 CustomData(TW_UINT16 msg, TW_CUSTOMDSDATA* custom);
  TW_UINT16 PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending);
  TW_UINT16 ImageInfo(TW_IMAGEINFO* info);
  TW_UINT16 MemoryTransfer(TW_IMAGEMEMXFER* strip);
  TW_UINT16 NativeTransfer(TW_HANDLE* dib);
  TW_UINT16 TakePendingFailure();
  TW_UINT16 ReadFailure(SANE_Status status);
  void EndPage();

  QByteArray deviceName_;
  TW_IDENTITY identity_;
  TwainSourceHost& host_;
  std::unique_ptr<SaneDevice> device_;
  int state_ = 3;  // 3 closed, 4 open, 5 enabled, 6 transfer ready, 7 transferring
  TW_UINT16 condition_ = TWCC_SUCCESS;
  TW_UINT32 appId_ = 0;
  // Settings without a SANE option.
  int xferCount_ = -1;
  TW_UINT16 xferMech_ = TWSX_NATIVE;
  TW_UINT16 paperSize_ = TWSS_NONE;
  bool autoFeed_ = true;
  bool indicators_ = true;
  bool duplexWanted_ = false;
  bool feederScan_ = false;  // the source at the enable was the feeder
  // The page in hand.
  int pagesDone_ = 0;
  int rowsSent_ = 0;
  bool pageDone_ = false;
  bool pendingFailure_ = false;
  TwainFailure pending_;
};
