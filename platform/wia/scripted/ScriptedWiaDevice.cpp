/*
 * Plays WIA devices from scripts. The provider turns each script into a device entry, whose Create
 * builds a tree of items that all share the script. The items take their results and transfer
 * messages from it and record writes, answers and call counts in it, under the script's own lock.
 * That lock is released before a transfer callback is called, so the callback may use the script.
 * The static builders make the messages and bitmap bytes that a script can replay.
 */
#include "platform/wia/scripted/ScriptedWiaDevice.h"

#include <QtEndian>
#include <cstring>

namespace {

class ScriptedItem : public IWiaItem, public IWiaDataTransfer {
public:
  ScriptedItem(std::shared_ptr<WiaDeviceScript> script, ScriptedWiaItemSpec spec)
      : script_(std::move(script)), spec_(std::move(spec)) {
    // Each child builds its own children the same way, so the whole tree exists once the root is
    // constructed.
    for (const auto& child : spec_.Children) children_.push_back(std::make_shared<ScriptedItem>(script_, child));
    bag_.SetCheck([this](PROPID id, WiaPropValue& v) {
      std::lock_guard<std::mutex> guard(script_->Lock);
      // Recorded before the refusals are looked at, so refused values show up in Writes too.
      script_->Writes.push_back({spec_.Name, id, v});
      for (const auto& r : script_->Refusals)
        if (r.Id == id && (r.AnyValue || WiaIntOf(v, r.Value + 1) == r.Value)) return E_INVALIDARG;
      return S_OK;
    });
  }

  HRESULT GetItemType(int32_t* type) override {
    *type = spec_.Type;
    return S_OK;
  }
  HRESULT EnumChildItems(std::vector<std::shared_ptr<IWiaItem>>* children) override {
    children->assign(children_.begin(), children_.end());
    return S_OK;
  }
  IWiaPropertyStorage* PropertyStorage() override { return &bag_; }
  IWiaDataTransfer* DataTransfer() override {
    std::lock_guard<std::mutex> guard(script_->Lock);
    return script_->NoDataTransfer ? nullptr : this;
  }
  HRESULT DeviceCommand(int32_t, const GUID&, std::shared_ptr<IWiaItem>*) override { return E_NOTIMPL; }
  HRESULT DeviceDlg(void*, int32_t flags, int32_t, std::vector<std::shared_ptr<IWiaItem>>* items) override {
    std::vector<ScriptedWiaItemSpec> specs;
    HRESULT result;
    {
      std::lock_guard<std::mutex> guard(script_->Lock);
      ++script_->Dialogs;
      script_->DialogFlags = flags;
      result = script_->DialogResult;
      specs = script_->DialogItems;
    }
    items->clear();
    // Only S_OK hands out items; any other result leaves the list empty. Each call makes new
    // items.
    if (result == S_OK)
      for (const auto& s : specs) items->push_back(std::make_shared<ScriptedItem>(script_, s));
    return result;
  }
  HRESULT DeleteItem(int32_t) override { return E_NOTIMPL; }

  HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) override {
    // The structure has seven 4-byte fields, so ulSize must be 28.
    if (!info || !callback || info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO)) return E_INVALIDARG;
    std::vector<ScriptedWiaMessage> messages;
    HRESULT result, stoppedResult;
    {
      std::lock_guard<std::mutex> guard(script_->Lock);
      ++script_->Transfers;
      script_->TransferItem = spec_.Name;
      // Copied so that the script can be changed during the transfer without affecting the
      // messages being sent.
      messages = script_->Messages;
      result = script_->TransferResult;
      stoppedResult = script_->StoppedResult;
    }
    // Running total of the bytes sent before the current message, header included and not
    // restarted at a new page: after a 28-byte header and 1000 bytes of data, the next offset is
    // 1028.
    int32_t offset = 0;
    for (const auto& m : messages) {
      HRESULT answer = callback->BandedDataCallback(m.Message, IT_STATUS_TRANSFER_TO_CLIENT, m.Percent, offset,
                                                    int32_t(m.Data.size()), 0, 0,
                                                    reinterpret_cast<const uint8_t*>(m.Data.constData()));
      offset += int32_t(m.Data.size());
      {
        std::lock_guard<std::mutex> guard(script_->Lock);
        script_->Answers.push_back(answer);
      }
      // The answer is recorded first, so the one that stopped the transfer is the last in Answers.
      // A cancel returns the scripted result; any other answer is passed back as it is.
      if (answer != S_OK) return answer == S_FALSE ? stoppedResult : answer;
    }
    return result;
  }

private:
  std::shared_ptr<WiaDeviceScript> script_;
  ScriptedWiaItemSpec spec_;
  std::vector<std::shared_ptr<ScriptedItem>> children_;
  WiaPropertyBag bag_;
};

}  // namespace

ScriptedWiaMessage WiaDeviceScript::Header(const GUID& format, int32_t bufferSize, int32_t pages) {
  WIA_DATA_CALLBACK_HEADER h;
  h.guidFormatID = format;
  h.lBufferSize = bufferSize;
  h.lPageCount = pages;
  return {IT_MSG_DATA_HEADER, 0, SerializeCallbackHeader(h)};
}

ScriptedWiaMessage WiaDeviceScript::Data(const QByteArray& bytes, int32_t percent) {
  return {IT_MSG_DATA, percent, bytes};
}

ScriptedWiaMessage WiaDeviceScript::NewPage() { return {IT_MSG_NEW_PAGE, 100, {}}; }
ScriptedWiaMessage WiaDeviceScript::Termination() { return {IT_MSG_TERMINATION, 100, {}}; }

QByteArray WiaDeviceScript::Dib(int width, int height, int bitCount, bool topDown, uint8_t fill, int dpi) {
  // Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which take 8 words
  // or 32 bytes.
  const int stride = ((width * bitCount + 31) / 32) * 4;
  const int colours = bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0;
  QByteArray out(40 + colours * 4 + stride * height, '\0');
  uchar* p = reinterpret_cast<uchar*>(out.data());
  // Dots per inch to pixels per metre, rounded down: 300 gives 3000000 / 254 = 11811.
  const int32_t ppm = int32_t(dpi * 10000 / 254);
  qToLittleEndian<int32_t>(40, p);
  qToLittleEndian<int32_t>(width, p + 4);
  // A negative height marks rows stored from the top down.
  qToLittleEndian<int32_t>(topDown ? -height : height, p + 8);
  qToLittleEndian<uint16_t>(1, p + 12);
  qToLittleEndian<uint16_t>(uint16_t(bitCount), p + 14);
  qToLittleEndian<uint32_t>(uint32_t(stride * height), p + 20);
  qToLittleEndian<int32_t>(ppm, p + 24);
  qToLittleEndian<int32_t>(ppm, p + 28);
  qToLittleEndian<uint32_t>(uint32_t(colours), p + 32);
  uchar* pal = p + 40;
  for (int i = 0; i < colours; ++i) {
    // One-bit images get black and white, 8-bit images a grey ramp in which the index is the grey
    // level; the fourth byte of each entry stays 0.
    uint8_t v = bitCount == 1 ? uint8_t(i * 255) : uint8_t(i);
    pal[i * 4] = pal[i * 4 + 1] = pal[i * 4 + 2] = v;
  }
  // The fill also covers the padding at the end of each row.
  std::memset(pal + colours * 4, fill, size_t(stride) * size_t(height));
  return out;
}

QList<int32_t> WiaDeviceScript::WrittenValues(PROPID id) const {
  std::lock_guard<std::mutex> guard(Lock);
  QList<int32_t> values;
  // Keeps the order of the writes and includes refused ones; a value that is not an integer
  // appears as -1.
  for (const auto& w : Writes)
    if (w.Id == id) values.append(WiaIntOf(w.Value, -1));
  return values;
}

std::shared_ptr<WiaDeviceScript> ScriptedWiaProvider::Add(std::shared_ptr<WiaDeviceScript> script) {
  std::lock_guard<std::mutex> guard(lock_);
  scripts_.push_back(script);
  // Hands back the same shared script, so the caller can go on changing it and read its records.
  return script;
}

std::vector<WiaDeviceEntry> ScriptedWiaProvider::Devices() {
  std::vector<std::shared_ptr<WiaDeviceScript>> scripts;
  {
    std::lock_guard<std::mutex> guard(lock_);
    scripts = scripts_;
  }
  std::vector<WiaDeviceEntry> entries;
  for (const auto& script : scripts) {
    WiaDeviceEntry e;
    auto bag = std::make_shared<WiaPropertyBag>();
    {
      std::lock_guard<std::mutex> guard(script->Lock);
      e.Id = script->Id;
      bag->Set(WIA_DIP_DEV_ID, script->Id);
      bag->Set(WIA_DIP_DEV_NAME, script->Name);
      bag->Set(WIA_DIP_VEND_DESC, script->Vendor);
      // The device type sits in the high 16 bits: a scanner (1) is stored as 65536.
      bag->Set(WIA_DIP_DEV_TYPE, int32_t(script->DeviceType << 16));
      bag->Set(WIA_DIP_PORT_NAME, script->Port);
      bag->Set(WIA_DIP_SERVER_NAME, script->Server);
      bag->Set(WIA_DIP_DRIVER_VERSION, script->Version);
      bag->SetUnreadable(script->UnreadableInfo);
    }
    e.Info = bag;
    // The script is captured by shared pointer, so the entry still works after the provider is
    // gone.
    e.Create = [script](std::shared_ptr<IWiaItem>* out) -> HRESULT {
      ScriptedWiaItemSpec root;
      {
        std::lock_guard<std::mutex> guard(script->Lock);
        ++script->Creates;
        // The attempt is already counted, and the caller's pointer is left unchanged.
        if (FAILED(script->CreateResult)) return script->CreateResult;
        root.Name = QStringLiteral("Root");
        root.Type = WiaItemTypeDevice | WiaItemTypeRoot | WiaItemTypeFolder;
        // The items are copied, so later changes to the script's list affect only roots created
        // afterwards.
        root.Children = script->Items;
      }
      *out = std::make_shared<ScriptedItem>(script, root);
      return S_OK;
    };
    entries.push_back(std::move(e));
  }
  return entries;
}
