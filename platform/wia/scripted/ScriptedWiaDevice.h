#pragma once
// A WIA device that plays a script and records what it receives, for the tests of the WIA
// client: banded callback sequences as they stand (headers missing or corrupt, odd bitmaps),
// item trees with nested folders, refused property values, failing results, a dialog that
// returns items, device events, and every property write in order.
#include "platform/wia/WiaDeviceManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

struct ScriptedWiaMessage {
  int32_t Message = IT_MSG_DATA;
  int32_t Percent = 0;
  QByteArray Data;
};

struct ScriptedWiaItemSpec {
  QString Name;
  int32_t Type = WiaItemTypeImage | WiaItemTypeFile;
  std::vector<ScriptedWiaItemSpec> Children;
};

struct ScriptedWiaWrite {
  QString Item;  // the item's name
  PROPID Id = 0;
  WiaPropValue Value;
};

struct ScriptedWiaRefusal {
  PROPID Id = 0;
  bool AnyValue = true;
  int32_t Value = 0;
};

struct WiaDeviceScript {
  QString Id = QStringLiteral("scripted-wia-0");
  QString Name = QStringLiteral("Scripted WIA Scanner");
  QString Vendor = QStringLiteral("Scripted");
  QString Port = QStringLiteral("none");
  QString Server = QStringLiteral("local");
  QString Version = QStringLiteral("1.0");
  int32_t DeviceType = StiDeviceTypeScanner;  // property 5 holds it in its high 16 bits
  bool UnreadableInfo = false;
  HRESULT CreateResult = S_OK;
  // The tree below the root item (a device, root and folder item named "Root").
  std::vector<ScriptedWiaItemSpec> Items{{QStringLiteral("Top"), WiaItemTypeImage | WiaItemTypeFile, {}}};
  std::vector<ScriptedWiaRefusal> Refusals;
  // Played at every transfer, in order; the callback's S_FALSE stops the play.
  std::vector<ScriptedWiaMessage> Messages;
  HRESULT TransferResult = S_OK;      // returned when the play went through
  HRESULT StoppedResult = S_FALSE;    // returned when the callback stopped it
  bool NoDataTransfer = false;
  // The device dialog: its result and the items it returns.
  HRESULT DialogResult = E_NOTIMPL;
  std::vector<ScriptedWiaItemSpec> DialogItems;

  // Recorded while playing.
  std::vector<ScriptedWiaWrite> Writes;
  std::vector<HRESULT> Answers;  // the callback's answers, one per message
  int Transfers = 0;
  int Creates = 0;
  int Dialogs = 0;
  int32_t DialogFlags = -1;
  QString TransferItem;  // name of the item of the last transfer

  // Message helpers.
  static ScriptedWiaMessage Header(const GUID& format, int32_t bufferSize = 65536, int32_t pages = 0);
  static ScriptedWiaMessage Data(const QByteArray& bytes, int32_t percent = 50);
  static ScriptedWiaMessage NewPage();
  static ScriptedWiaMessage Termination();
  // A headerless bitmap: information header, palette, rows bottom-up (or top-down when
  // topDown); 1-bit pixels from bit rows, 8 grey, 24 B,G,R. fill gives each byte's value.
  static QByteArray Dib(int width, int height, int bitCount, bool topDown = false, uint8_t fill = 0x80,
                        int dpi = 200);

  // Writes of one property id, in order.
  QList<int32_t> WrittenValues(PROPID id) const;
  mutable std::mutex Lock;
};

// Offers its scripts as devices, in order; add it with WiaDeviceManager::AddProvider.
class ScriptedWiaProvider : public WiaDeviceProvider {
public:
  std::shared_ptr<WiaDeviceScript> Add(std::shared_ptr<WiaDeviceScript> script);
  std::vector<WiaDeviceEntry> Devices() override;

private:
  std::mutex lock_;
  std::vector<std::shared_ptr<WiaDeviceScript>> scripts_;
};
