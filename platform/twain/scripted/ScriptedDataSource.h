#pragma once
// A TWAIN source that plays a script and records every triplet it receives, for the tests
// of the TWAIN client: what the SANE test backend cannot play (duplex, vanilla data,
// vendor capabilities, palette and planar images, odd strips, failures at image k, native
// DIBs, file transfers, custom source data, a source that never posts).
#include "platform/twain/TwainDataSource.h"
#include "platform/twain/TwainProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

struct ScriptedCapability {
  TW_UINT16 Cap = 0;
  TW_UINT16 ConType = TWON_ONEVALUE;  // how MSG_GET answers
  TW_UINT16 ItemType = TWTY_UINT16;
  QList<double> Items;                // enumeration items
  double Current = 0;
  double Min = 0, Max = 0, Step = 0;  // range
  bool RefuseGet = false;
  bool RefuseSet = false;
  TW_UINT16 SetReturn = TWRC_SUCCESS;  // e.g. TWRC_CHECKSTATUS
  bool KeepCurrent = false;            // a MSG_SET leaves the current value as it was
};

// One strip as the source reports it, for strips that do not follow the image.
struct ScriptedStrip {
  TW_UINT32 BytesPerRow = 0, Columns = 0, Rows = 0, XOffset = 0, YOffset = 0, BytesWritten = 0;
  QByteArray Data;
};

struct ScriptedImage {
  int Width = 0;
  int Height = 0;               // the real height
  int BitsPerPixel = 8;         // 1, 8, 16, 24, 48
  TW_INT16 PixelType = TWPT_GRAY;
  bool Planar = false;
  TW_UINT16 Compression = TWCP_NONE;
  double XResolution = 300, YResolution = 300;
  bool UnknownLength = false;   // image info gives -1 until the transfer is done
  QByteArray Pixels;            // top-down chunky rows, RGB order, chocolate one-bit
  int BytesPerRow = 0;          // of Pixels
  QList<uint32_t> Palette;      // 0x00RRGGBB, for palette images (native)
  std::vector<ScriptedStrip> Strips;  // when set, sent as they stand
  QByteArray NativeDib;         // when set, the native transfer's DIB as it stands
  QByteArray FileBytes;         // when set, the file a file transfer writes, as it stands
  QByteArray Caption;           // CAP_CAPTION
};

// A triplet that fails or cancels at image k (0-based) and strip s.
struct ScriptedFailure {
  int Image = 0;
  TW_UINT16 Dat = DAT_IMAGEMEMXFER;
  int Strip = 0;
  TW_UINT16 ReturnCode = TWRC_FAILURE;
  TW_UINT16 Condition = TWCC_BUMMER;
};

struct ScriptedTraceEntry {
  TW_UINT32 Dg = 0;
  TW_UINT16 Dat = 0;
  TW_UINT16 Msg = 0;
  TW_UINT16 Cap = 0;       // DAT_CAPABILITY only
  TW_UINT16 ConType = 0;   // the container sent with a MSG_SET
  double Value = 0;        // its one value or current item
  QList<double> Items;     // its enumeration items
  TW_UINT16 ReturnCode = 0;
};

struct SourceScript {
  QByteArray ProductName = "Scripted Scanner";
  std::vector<ScriptedCapability> Capabilities;
  bool Vanilla = false;          // one-bit data goes out with 1 = black
  std::vector<ScriptedImage> Images;
  std::vector<ScriptedFailure> Failures;
  TW_UINT32 PreferredBuffer = 65536;  // DAT_SETUPMEMXFER Preferred (0 allowed)
  TW_UINT32 MinBuffer = 0;            // 0: one row
  bool RefuseOpen = false;
  bool RefuseEnable = false;
  bool NeverPost = false;
  QByteArray CustomData;              // DAT_CUSTOMDSDATA MSG_GET; MSG_SET stores here
  bool CloseOkAfterUiOnly = true;     // MSG_ENABLEDSUIONLY posts MSG_CLOSEDSOK
  TW_UINT16 ThrowOnDat = 0;           // a triplet of this type raises an exception
  TW_UINT16 ThrowOnMsg = 0;

  // Filled while playing.
  std::vector<ScriptedTraceEntry> Trace;
  QString LastFileName;
  TW_UINT16 LastFileFormat = 0;
  int Opened = 0;

  ScriptedCapability* Find(TW_UINT16 cap);
  // MSG_SET entries in order (capability, value), for order checks.
  std::vector<std::pair<TW_UINT16, double>> Sets() const;
};

// Offers its scripts as sources, in order; add it with TwainDsm::AddProvider.
class ScriptedSourceProvider : public TwainSourceProvider {
public:
  std::shared_ptr<SourceScript> Add(std::shared_ptr<SourceScript> script);
  std::vector<TW_IDENTITY> Identities() override;
  std::unique_ptr<TwainDataSource> Create(int index, const TW_IDENTITY& identity,
                                          TwainSourceHost& host) override;

private:
  std::mutex lock_;
  std::vector<std::shared_ptr<SourceScript>> scripts_;
};

class ScriptedDataSource : public TwainDataSource {
public:
  ScriptedDataSource(std::shared_ptr<SourceScript> script, const TW_IDENTITY& identity,
                     TwainSourceHost& host);
  TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                     TW_MEMREF data) override;

private:
  TW_UINT16 Play(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                 ScriptedTraceEntry& entry);
  TW_UINT16 Fail(TW_UINT16 condition);
  const ScriptedFailure* FailureNow(TW_UINT16 dat) const;
  QByteArray SentRow(const ScriptedImage& image, int y) const;
  TW_HANDLE BuildDib(const ScriptedImage& image) const;

  std::shared_ptr<SourceScript> script_;
  TW_IDENTITY identity_;
  TwainSourceHost& host_;
  int state_ = 3;
  TW_UINT16 condition_ = TWCC_SUCCESS;
  size_t image_ = 0;     // current image
  int strip_ = 0;        // strips sent of it
  int rowsSent_ = 0;
  bool done_ = false;    // current image transferred
};
