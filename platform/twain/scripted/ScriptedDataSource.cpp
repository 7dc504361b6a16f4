/*
 * Answers TWAIN triplets from a SourceScript and writes what happened back into the same script.
 * DS_Entry notes each request, lets Play answer it and appends the result to the trace. The place
 * in the script is image_, strip_ and rowsSent_: enabling resets it, memory transfers advance
 * strips and rows, and MSG_ENDXFER moves on to the next image. A failure leaves its condition in
 * condition_ until DAT_STATUS fetches it. The provider shares each script by pointer with the
 * sources it creates, and its lock guards the list, not the contents of the scripts.
 */
#include "platform/twain/scripted/ScriptedDataSource.h"

#include "platform/twain/TwainContainers.h"
#include "platform/twain/TwainDib.h"
#include "platform/twain/TwainDsm.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <stdexcept>

// The pointer goes into Capabilities, so Play changes the script itself through it; it holds until
// the vector is resized. Of two entries with the same code the first one answers.
ScriptedCapability* SourceScript::Find(TW_UINT16 cap) {
  for (auto& c : Capabilities)
    if (c.Cap == cap) return &c;
  return nullptr;
}

// Refused sets are listed too, because the trace takes a triplet whatever its return code. A set
// whose container could not be read shows the value 0.
std::vector<std::pair<TW_UINT16, double>> SourceScript::Sets() const {
  std::vector<std::pair<TW_UINT16, double>> sets;
  for (const auto& e : Trace)
    if (e.Dat == DAT_CAPABILITY && e.Msg == MSG_SET) sets.push_back({e.Cap, e.Value});
  return sets;
}

// Hands the same pointer back, so the caller can go on changing the script and read its trace
// while a source plays it.
std::shared_ptr<SourceScript> ScriptedSourceProvider::Add(std::shared_ptr<SourceScript> script) {
  std::lock_guard<std::mutex> guard(lock_);
  scripts_.push_back(script);
  return script;
}

// The position in this list is the index that Create expects, so both must walk scripts_ in the
// same order. Id stays 0 here.
std::vector<TW_IDENTITY> ScriptedSourceProvider::Identities() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<TW_IDENTITY> ids;
  for (const auto& s : scripts_) {
    TW_IDENTITY id{};
    id.Version.MajorNum = 1;
    id.Version.Language = TWLG_USERLOCALE;
    id.Version.Country = TWCY_USA;
    // The identity starts zeroed and the copy stops one byte short of the field, so a longer text
    // is cut and still ends in a zero byte.
    std::strncpy(id.Version.Info, "scripted", sizeof(TW_STR32) - 1);
    id.ProtocolMajor = TWON_PROTOCOLMAJOR;
    id.ProtocolMinor = TWON_PROTOCOLMINOR;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strncpy(id.Manufacturer, "Script", sizeof(TW_STR32) - 1);
    std::strncpy(id.ProductFamily, "Script", sizeof(TW_STR32) - 1);
    std::strncpy(id.ProductName, s->ProductName.constData(), sizeof(TW_STR32) - 1);
    ids.push_back(id);
  }
  return ids;
}

std::unique_ptr<TwainDataSource> ScriptedSourceProvider::Create(int index, const TW_IDENTITY& identity,
                                                                TwainSourceHost& host) {
  std::lock_guard<std::mutex> guard(lock_);
  // The sign is tested before the cast, since a negative index would turn into a huge size_t. Two
  // sources created for one index share the script and its trace, but each keeps its own place in
  // it.
  if (index < 0 || size_t(index) >= scripts_.size()) return nullptr;
  return std::make_unique<ScriptedDataSource>(scripts_[size_t(index)], identity, host);
}

ScriptedDataSource::ScriptedDataSource(std::shared_ptr<SourceScript> script, const TW_IDENTITY& identity,
                                       TwainSourceHost& host)
    : script_(std::move(script)), identity_(identity), host_(host) {}

// The return code says only that the triplet failed; the reason waits in condition_ for the
// DAT_STATUS call that follows.
TW_UINT16 ScriptedDataSource::Fail(TW_UINT16 condition) {
  condition_ = condition;
  return TWRC_FAILURE;
}

// Strip counts for memory transfers only; other triplets match on image and type. With Image 1 and
// Strip 2 the third memory transfer of the second image fails. Play leaves strip_ alone on a
// failure, so repeating the call fails again until the place in the script moves.
const ScriptedFailure* ScriptedDataSource::FailureNow(TW_UINT16 dat) const {
  for (const auto& f : script_->Failures)
    if (f.Image == int(image_) && f.Dat == dat && (dat != DAT_IMAGEMEMXFER || f.Strip == strip_)) return &f;
  return nullptr;
}

TW_UINT16 ScriptedDataSource::DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                       TW_MEMREF data) {
  ScriptedTraceEntry entry;
  entry.Dg = dg;
  entry.Dat = dat;
  entry.Msg = msg;
  // This runs before Play has checked data for null, hence the test here.
  if (dat == DAT_CAPABILITY && data) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    entry.Cap = cap->Cap;
    if (msg == MSG_SET) {
      TwainContainer::Values v;
      entry.ConType = cap->ConType;
      if (TwainContainer::Read(cap->ConType, cap->hContainer, &v)) {
        entry.Value = v.Current;
        if (cap->ConType == TWON_ENUMERATION) entry.Items = v.Items;
      }
    }
  }
  // A ThrowOnDat of 0 turns this off; otherwise type and message must both match. The entry is
  // stored before the throw, so the trace still shows the triplet, with its return code left at 0.
  if (script_->ThrowOnDat && dat == script_->ThrowOnDat && msg == script_->ThrowOnMsg) {
    script_->Trace.push_back(entry);
    throw std::runtime_error("scripted driver failure");
  }
  entry.ReturnCode = Play(origin, dg, dat, msg, data, entry);
  script_->Trace.push_back(entry);
  return entry.ReturnCode;
}

// Pixels must hold Height full rows of BytesPerRow, as the memory transfer copies that many bytes
// from each row returned here. The stored one-bit data has 1 = white, so vanilla output inverts
// each byte, padding bits included: 0xF0 goes out as 0x0F.
QByteArray ScriptedDataSource::SentRow(const ScriptedImage& image, int y) const {
  QByteArray row = image.Pixels.mid(qsizetype(y) * image.BytesPerRow, image.BytesPerRow);
  if (script_->Vanilla && image.BitsPerPixel == 1)
    for (auto& b : row) b = char(~b);
  return row;
}

// Returns a new memory handle that the caller owns: the native transfer passes it on to the
// application, the file transfer frees it itself.
TW_HANDLE ScriptedDataSource::BuildDib(const ScriptedImage& image) const {
  if (!image.NativeDib.isEmpty()) {
    TW_HANDLE h = DSM_MemAllocate(TW_UINT32(image.NativeDib.size()));
    std::memcpy(DSM_MemLock(h), image.NativeDib.constData(), size_t(image.NativeDib.size()));
    DSM_MemUnlock(h);
    return h;
  }
  // Deep samples are reduced to eight bits: 16-bit grey gives an 8-bit DIB and 48-bit colour a
  // 24-bit one. For 48 bits, red of pixel 1 is sample 3, stored in bytes 6 and 7, and byte 7 is
  // kept.
  const int bits = image.BitsPerPixel == 1 ? 1 : image.BitsPerPixel == 8 || image.BitsPerPixel == 16 ? 8 : 24;
  const int bytesPerSample = image.BitsPerPixel == 16 || image.BitsPerPixel == 48 ? 2 : 1;
  TW_HANDLE h = TwainDib::Build(image.Width, image.Height, bits, image.XResolution, image.YResolution,
                                [&](int y, uint8_t* row) {
    QByteArray src = SentRow(image, y);
    const auto* s = reinterpret_cast<const uint8_t*>(src.constData());
    auto sample = [&](int i) { return bytesPerSample == 2 ? s[i * 2 + 1] : s[i]; };  // little-endian high byte
    if (bits == 1) {
      // Copies the whole source row, so BytesPerRow must not exceed the DIB's row, which is padded
      // to a multiple of four bytes.
      std::memcpy(row, s, size_t(src.size()));
    } else if (bits == 8) {
      for (int x = 0; x < image.Width; ++x) row[x] = sample(x);
    } else {
      for (int x = 0; x < image.Width; ++x) {
        // The script stores R,G,B and a DIB wants B,G,R, so the third sample is written first.
        row[x * 3] = sample(x * 3 + 2);
        row[x * 3 + 1] = sample(x * 3 + 1);
        row[x * 3 + 2] = sample(x * 3);
      }
    }
  });
  auto* base = static_cast<uint8_t*>(DSM_MemLock(h));
  // The colour table follows the header directly, four bytes an entry (blue, green, red,
  // reserved), so entry 1 begins at palette + 4.
  uint8_t* palette = base + sizeof(DibInfoHeader);
  if (bits == 1 && script_->Vanilla) {  // index 1 is black in vanilla data
    std::memset(palette, 255, 3);
    std::memset(palette + 4, 0, 3);
  }
  // The low byte of an entry is blue: 0x00112233 is stored as 33, 22, 11. Entries past 256 are
  // ignored, and with a shorter palette the rest stays as TwainDib::Build left it.
  if (bits == 8 && !image.Palette.isEmpty())
    for (int i = 0; i < std::min<int>(256, int(image.Palette.size())); ++i) {
      palette[i * 4] = uint8_t(image.Palette[i]);
      palette[i * 4 + 1] = uint8_t(image.Palette[i] >> 8);
      palette[i * 4 + 2] = uint8_t(image.Palette[i] >> 16);
    }
  DSM_MemUnlock(h);
  return h;
}

// The order of the checks matters. Status comes first so that no other check can overwrite the
// condition it reports, opening and closing come before the null test because they work without
// data, and the image triplets come last because they need a current image.
TW_UINT16 ScriptedDataSource::Play(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                   TW_MEMREF data, ScriptedTraceEntry&) {
  SourceScript& s = *script_;
  if (dg == DG_CONTROL && dat == DAT_STATUS) {
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = condition_;
    status->Reserved = 0;
    // Reading the condition clears it, so a second status call reports success.
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    if (msg == MSG_OPENDS) {
      if (s.RefuseOpen) return Fail(TWCC_OPERATIONERROR);
      // The Id taken over here marks the events this source posts and decides which ones DAT_EVENT
      // claims.
      if (data) identity_ = *static_cast<TW_IDENTITY*>(data);
      ++s.Opened;
      state_ = 4;
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDS) {
      state_ = 3;
      return TWRC_SUCCESS;
    }
  }
  // Disabling and the file transfer never look at data, so they alone may come with null.
  if (!data && !(dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) && dat != DAT_IMAGEFILEXFER)
    return Fail(TWCC_BADVALUE);
  // Null once the images are used up or when the script has none; control triplets go on working
  // then, image triplets end in TWCC_SEQERROR.
  const ScriptedImage* image = image_ < s.Images.size() ? &s.Images[image_] : nullptr;

  switch (dat) {
    case DAT_CAPABILITY: {
      auto* cap = static_cast<TW_CAPABILITY*>(data);
      ScriptedCapability* c = s.Find(cap->Cap);
      if (!c) return Fail(TWCC_CAPUNSUPPORTED);
      if (msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT) {
        if (c->RefuseGet) return Fail(TWCC_CAPUNSUPPORTED);
        // Only MSG_GET uses the scripted container. Current and default are both answered with one
        // value, Current, as the script holds no separate default.
        TW_UINT16 con = msg == MSG_GET ? c->ConType : TWON_ONEVALUE;
        TW_HANDLE h = nullptr;
        if (con == TWON_ENUMERATION) {
          // A current value missing from the items gives -1, which becomes index 0. With items
          // 100, 200, 300 a current 200 gives 1 and a current 250 gives 0.
          int index = std::max<int>(0, int(c->Items.indexOf(c->Current)));
          h = TwainContainer::MakeEnumeration(c->ItemType, c->Items, index, index);
        } else if (con == TWON_RANGE) {
          h = TwainContainer::MakeRange(c->ItemType, c->Min, c->Max, c->Step, c->Current, c->Current);
        } else {
          h = TwainContainer::MakeOneValue(c->ItemType, c->Current);
        }
        cap->ConType = con;
        cap->hContainer = h;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_SET) {
        if (c->RefuseSet) return Fail(TWCC_BADVALUE);
        TwainContainer::Values v;
        if (!TwainContainer::Read(cap->ConType, cap->hContainer, &v)) return Fail(TWCC_BADVALUE);
        // The value is not checked against the items or the range. With KeepCurrent the set may
        // report success and change nothing. SetReturn goes out without touching condition_.
        if (!c->KeepCurrent) c->Current = v.Current;
        return c->SetReturn;
      }
      return Fail(TWCC_CAPBADOPERATION);
    }
    case DAT_EVENT:
      return TwainClaimEvent(identity_.Id, static_cast<TW_EVENT*>(data));
    case DAT_USERINTERFACE:
      if (msg == MSG_DISABLEDS) {
        state_ = 4;
        return TWRC_SUCCESS;
      }
      // Any message but MSG_DISABLEDS counts as enabling, and each accepted one starts again at
      // the first image.
      if (s.RefuseEnable) return Fail(TWCC_OPERATIONERROR);
      state_ = 5;
      image_ = 0;
      strip_ = 0;
      rowsSent_ = 0;
      done_ = false;
      if (msg == MSG_ENABLEDSUIONLY) {
        if (s.CloseOkAfterUiOnly) host_.PostEvent(origin->Id, identity_.Id, MSG_CLOSEDSOK);
        return TWRC_SUCCESS;
      }
      // Without images or with NeverPost, enabling succeeds but no event follows, so a waiting
      // client has to rely on its own timeout.
      if (!s.NeverPost && !s.Images.empty()) {
        state_ = 6;
        host_.PostEvent(origin->Id, identity_.Id, MSG_XFERREADY);
      }
      return TWRC_SUCCESS;
    case DAT_CUSTOMDSDATA: {
      auto* custom = static_cast<TW_CUSTOMDSDATA*>(data);
      if (msg == MSG_GET) {
        if (s.CustomData.isEmpty()) return Fail(TWCC_BADPROTOCOL);
        custom->hData = DSM_MemAllocate(TW_UINT32(s.CustomData.size()));
        std::memcpy(DSM_MemLock(custom->hData), s.CustomData.constData(), size_t(s.CustomData.size()));
        DSM_MemUnlock(custom->hData);
        custom->InfoLength = TW_UINT32(s.CustomData.size());
        return TWRC_SUCCESS;
      }
      if (msg == MSG_SET) {
        const char* p = static_cast<const char*>(DSM_MemLock(custom->hData));
        // The block may be larger than the data in it, so the smaller size counts: InfoLength 10
        // in a 16-byte block stores 10 bytes. A later MSG_GET returns them; storing none makes
        // MSG_GET refuse.
        s.CustomData = QByteArray(p, qsizetype(std::min(custom->InfoLength, DSM_MemSize(custom->hData))));
        DSM_MemUnlock(custom->hData);
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    case DAT_PENDINGXFERS: {
      auto* pending = static_cast<TW_PENDINGXFERS*>(data);
      if (msg == MSG_GET) {
        // Counts the current image as well: with three images and image_ at 1 it gives 2. Repeated
        // MSG_ENDXFER can push image_ past the end, where the unsigned subtraction would wrap
        // without the min.
        pending->Count = TW_UINT16(s.Images.size() - std::min(image_, s.Images.size()));
        return TWRC_SUCCESS;
      }
      if (msg == MSG_ENDXFER) {
        // Moves on even when the image was not fully transferred, which is how a client gets past
        // a failed one. The count is taken after the step, so the last image gives 0.
        ++image_;
        strip_ = 0;
        rowsSent_ = 0;
        done_ = false;
        pending->Count = TW_UINT16(s.Images.size() - std::min(image_, s.Images.size()));
        state_ = pending->Count ? 6 : 5;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_RESET) {
        // Skips all remaining images; only enabling the source again makes them available.
        image_ = s.Images.size();
        pending->Count = 0;
        state_ = 5;
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    case DAT_SETUPMEMXFER: {
      auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
      TW_UINT32 row = image ? TW_UINT32(std::max(1, image->BytesPerRow)) : 1;
      // These sizes are only reported: the memory transfer works with whatever buffer length it is
      // given.
      setup->MinBufSize = s.MinBuffer ? s.MinBuffer : row;
      setup->Preferred = s.PreferredBuffer;
      setup->MaxBufSize = 16u << 20;
      return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER: {
      auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
      if (msg == MSG_GET) {
        std::strncpy(setup->FileName, "TWAIN.TMP", sizeof(TW_STR255) - 1);
        setup->Format = TWFF_TIFF;
        setup->VRefNum = 0;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_SET) {
        // The file transfer writes to this name, so this call must come first. The format is only
        // recorded and does not change what is written.
        s.LastFileName = QString::fromLocal8Bit(setup->FileName);
        s.LastFileFormat = setup->Format;
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    default:
      break;
  }
  if (dg != DG_IMAGE || !image) return Fail(TWCC_SEQERROR);

  // Tested before any output is written, so a failing transfer leaves the application's buffer as
  // it was. The script picks the return code, which may be a cancel instead of a failure.
  if (const ScriptedFailure* f = FailureNow(dat)) {
    condition_ = f->Condition;
    return f->ReturnCode;
  }
  switch (dat) {
    case DAT_IMAGEINFO: {
      auto* info = static_cast<TW_IMAGEINFO*>(data);
      std::memset(info, 0, sizeof *info);
      info->XResolution = TwainContainer::Fix32FromDouble(image->XResolution);
      info->YResolution = TwainContainer::Fix32FromDouble(image->YResolution);
      info->ImageWidth = image->Width;
      // The real height shows only between the end of the transfer and MSG_ENDXFER, which clears
      // done_ again.
      info->ImageLength = image->UnknownLength && !done_ ? -1 : image->Height;
      int samples = image->BitsPerPixel >= 24 ? 3 : 1;
      info->SamplesPerPixel = TW_INT16(samples);
      // 48 bits over three samples give 16 each; the unused places stay 0 from the memset.
      for (int i = 0; i < samples; ++i) info->BitsPerSample[i] = TW_INT16(image->BitsPerPixel / samples);
      info->BitsPerPixel = TW_INT16(image->BitsPerPixel);
      info->Planar = image->Planar ? 1 : 0;
      info->PixelType = image->PixelType;
      info->Compression = image->Compression;
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER: {
      auto* strip = static_cast<TW_IMAGEMEMXFER*>(data);
      const bool byHandle = (strip->Memory.Flags & TWMF_HANDLE) != 0;
      auto* buffer = static_cast<uint8_t*>(byHandle ? DSM_MemLock(strip->Memory.TheMem) : strip->Memory.TheMem);
      size_t length = strip->Memory.Length;
      if (!buffer) return Fail(TWCC_BADVALUE);
      TW_UINT16 rc = TWRC_SUCCESS;
      if (!image->Strips.empty()) {
        // Calls beyond the last strip repeat it. The reported numbers come from the script and
        // need not agree with the bytes copied, which are limited to the buffer.
        const ScriptedStrip& st = image->Strips[size_t(std::min<int>(strip_, int(image->Strips.size()) - 1))];
        std::memcpy(buffer, st.Data.constData(), std::min(length, size_t(st.Data.size())));
        strip->BytesPerRow = st.BytesPerRow;
        strip->Columns = st.Columns;
        strip->Rows = st.Rows;
        strip->XOffset = st.XOffset;
        strip->YOffset = st.YOffset;
        strip->BytesWritten = st.BytesWritten;
        if (strip_ + 1 >= int(image->Strips.size())) rc = TWRC_XFERDONE;
      } else {
        const int bpr = image->BytesPerRow;
        // Sends as many whole rows as fit, so BytesPerRow must not be 0 here. A 65536-byte buffer
        // with rows of 2550 bytes takes 25; a height of 60 goes out as 25, 25 and 10, the last
        // with TWRC_XFERDONE.
        int rows = std::min<int>(int(length / size_t(bpr)), image->Height - rowsSent_);
        for (int y = 0; y < rows; ++y) {
          QByteArray row = SentRow(*image, rowsSent_ + y);
          std::memcpy(buffer + size_t(y) * size_t(bpr), row.constData(), size_t(bpr));
        }
        strip->BytesPerRow = TW_UINT32(bpr);
        strip->Columns = TW_UINT32(image->Width);
        strip->Rows = TW_UINT32(rows);
        strip->XOffset = 0;
        // The offset is that of the strip's first row, so it is set before rowsSent_ advances.
        strip->YOffset = TW_UINT32(rowsSent_);
        strip->BytesWritten = TW_UINT32(rows * bpr);
        rowsSent_ += rows;
        if (rowsSent_ >= image->Height) rc = TWRC_XFERDONE;
      }
      if (byHandle) DSM_MemUnlock(strip->Memory.TheMem);
      strip->Compression = TWCP_NONE;
      // Counts strips built from Pixels too, so a scripted failure can name a strip in either
      // mode.
      ++strip_;
      state_ = 7;
      if (rc == TWRC_XFERDONE) done_ = true;
      return rc;
    }
    case DAT_IMAGENATIVEXFER: {
      *static_cast<TW_HANDLE*>(data) = BuildDib(*image);
      state_ = 7;
      done_ = true;
      return TWRC_XFERDONE;
    }
    case DAT_IMAGEFILEXFER: {
      if (!image->FileBytes.isEmpty()) {
        QFile out(s.LastFileName);
        if (!out.open(QIODevice::WriteOnly) || out.write(image->FileBytes) != image->FileBytes.size())
          return Fail(TWCC_FILEWRITEERROR);
        state_ = 7;
        done_ = true;
        return TWRC_XFERDONE;
      }
      // A BMP file: the file header, then the DIB.
      TW_HANDLE h = BuildDib(*image);
      // The bytes are copied and the handle freed at once, so the returns below have nothing to
      // release.
      QByteArray dib(static_cast<const char*>(DSM_MemLock(h)), qsizetype(DSM_MemSize(h)));
      DSM_MemUnlock(h);
      DSM_MemFree(h);
      QByteArray file(14, '\0');
      file[0] = 'B';
      file[1] = 'M';
      uint32_t size = uint32_t(14 + dib.size());
      std::memcpy(file.data() + 2, &size, 4);
      DibInfoHeader header;
      std::memcpy(&header, dib.constData(), sizeof header);
      // The pixels start after the file header, the DIB header and the colour table: with a
      // 40-byte header and 256 colours 14 + 40 + 1024 = 1078, with none 54.
      uint32_t offset = 14 + header.Size + header.ClrUsed * 4;
      std::memcpy(file.data() + 10, &offset, 4);
      QFile out(s.LastFileName);
      if (!out.open(QIODevice::WriteOnly) || out.write(file + dib) != file.size() + dib.size())
        return Fail(TWCC_FILEWRITEERROR);
      state_ = 7;
      done_ = true;
      return TWRC_XFERDONE;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}
