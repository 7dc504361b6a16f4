#include "acquisition/IETwainTransfer.h"

#include "acquisition/ImageFileIO.h"
#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "platform/twain/TwainDib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A page larger than this is refused before anything is allocated.
constexpr int64_t kMaxPageBytes = int64_t(1) << 31;

enum class Outcome { Delivered, NotDelivered, Stop };

TIEPixelFormat PageFormat(int bitsPerPixel, bool native) {
  if (bitsPerPixel == 1) return ie1g;
  if (!native) return ie24RGB;
  switch (bitsPerPixel) {
    case 8: return ie8g;
    case 16: return ie16g;
    case 48: return ie48RGB;
    default: return ie24RGB;
  }
}

bool AllocatePage(TwainSession& s, TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat format,
                  bool cleared = true) {
  if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24) ||
      width * height * PixelFormatBits(format) / 8 > kMaxPageBytes) {
    IETW_RecordFailure(s, TWCC_LOWMEMORY);
    return false;
  }
  try {
    if (cleared)
      bitmap.Allocate(width, height, format);
    else
      bitmap.AllocateUninitialized(width, height, format);
  } catch (const std::bad_alloc&) {
    IETW_RecordFailure(s, TWCC_LOWMEMORY);
    return false;
  }
  return true;
}

int Rounded(const TW_FIX32& value) { return int(std::lround(IETW_Fix32ToDouble(value))); }

void Report(TwainSession& s, int64_t rows, int64_t length) {
  // An unknown length gives no percentage.
  if (!s.Progress || length <= 0) return;
  s.Progress->Report(int(std::min<int64_t>(100, rows * 100 / length)));
}

// A failed transfer (return code 1): already recorded by the source call.
Outcome TransferFailed(TwainSession& s) {
  s.State = 6;
  if (!s.ShowUI) s.Aborted = true;
  s.SetCancel();
  return Outcome::NotDelivered;
}

// A cancel from the source ends the transfers: the image is not delivered, the pending
// transfers are ended and reset, nothing is recorded.
Outcome TransferCancelled(TwainSession& s) {
  s.Closed = true;
  s.State = 7;
  if (!s.ShowUI) s.Aborted = true;
  IETW_AbortAllPendingXfers(s);
  return Outcome::Stop;
}

// The operator's cancel read after a buffer: the image in transfer is dropped.
Outcome TransferDropped(TwainSession& s) {
  s.Aborted = true;
  IETW_AbortAllPendingXfers(s);
  return Outcome::Stop;
}

// A failure on our side ends the acquisition: the image is not delivered.
Outcome TransferAborted(TwainSession& s) {
  s.Aborted = true;
  s.SetCancel();
  return Outcome::NotDelivered;
}

// The same, recorded with its condition code.
Outcome LocalFailure(TwainSession& s, TW_UINT16 condition) {
  IETW_RecordFailure(s, condition);
  return TransferAborted(s);
}

Outcome Unexpected(TwainSession& s, TW_UINT16 rc) {
  if (rc == TWRC_FAILURE) return TransferFailed(s);
  if (rc == TWRC_CANCEL) return TransferCancelled(s);
  IETW_RecordFailure(s, TWCC_BUMMER);
  s.State = 7;
  return TransferAborted(s);
}

struct KeptStrip {
  TW_IMAGEMEMXFER Strip;
  QByteArray Data;
};

// Grey samples as three equal bytes each, eight at a time in three 64-bit words. A grey A4
// page grows to 25 MB: stored past the cache (non-temporal), as the bytes are next read
// when the page file is written, not now; ordinary stores made this take longer than
// reading the page from the scanner.
void GreyToTriples(const uint8_t* src, uint8_t* out, int64_t count) {
  int64_t x = 0;
  for (; x + 8 <= count; x += 8, out += 24) {
    const uint64_t a = src[x], b = src[x + 1], c = src[x + 2], d = src[x + 3];
    const uint64_t e = src[x + 4], f = src[x + 5], g = src[x + 6], h = src[x + 7];
    const uint64_t words[3] = {
        qToLittleEndian(a * 0x010101u | b * 0x010101000000u | c << 48 | c << 56),
        qToLittleEndian(c | d * 0x010101u << 8 | e * 0x010101u << 32 | f << 56),
        qToLittleEndian(f * 0x0101u | g * 0x010101u << 16 | h * 0x010101u << 40)};
#if defined(__x86_64__) && defined(__SSE2__)
    for (int i = 0; i < 3; ++i) {
      long long word;
      std::memcpy(&word, &words[i], 8);
      _mm_stream_si64(reinterpret_cast<long long*>(out + i * 8), word);
    }
#else
    std::memcpy(out, words, 24);
#endif
  }
  for (; x < count; ++x, out += 3) out[0] = out[1] = out[2] = src[x];
#if defined(__x86_64__) && defined(__SSE2__)
  _mm_sfence();  // the stores above are weakly ordered: complete before the page moves on
#endif
}

// The part of the page bitmap that one memory strip writes (CopyBuffer's clipping).
struct StripSpan {
  int64_t X0 = 0, Y0 = 0, Columns = 0, Rows = 0;
  bool Empty() const { return Columns <= 0 || Rows <= 0; }
};

StripSpan SpanOf(const TIEBitmap& bitmap, const TW_IMAGEINFO& info, const TW_IMAGEMEMXFER& strip, const uint8_t* data,
                 size_t bufferLength) {
  StripSpan span;
  if (bitmap.IsEmpty() || !data || strip.BytesPerRow == 0 || strip.BytesPerRow == TWON_DONTCARE32) return span;
  const int bpp = info.BitsPerPixel;
  if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 48) return span;
  const int64_t width = bitmap.Width(), height = bitmap.Height();
  span.X0 = strip.XOffset;
  span.Y0 = strip.YOffset;
  // A strip that starts outside the bitmap is skipped; the rest is clipped to the bitmap,
  // to the bytes the source says it wrote and to the buffer.
  if (span.X0 >= width || span.Y0 >= height) return StripSpan{};
  span.Columns = std::min<int64_t>(strip.Columns, width - span.X0);
  span.Columns = std::min<int64_t>(span.Columns, int64_t(strip.BytesPerRow) * 8 / bpp);
  span.Rows = std::min<int64_t>({int64_t(strip.Rows), int64_t(strip.BytesWritten / strip.BytesPerRow),
                                 int64_t(bufferLength / strip.BytesPerRow), height - span.Y0});
  return span;
}

// True when CopyBuffer writes every byte of the span's rows (up to the row length).
bool SpanFillsRows(const TIEBitmap& bitmap, const TW_IMAGEINFO& info, const StripSpan& span) {
  if (span.Empty() || span.X0 != 0 || span.Columns != bitmap.Width()) return false;
  const TIEPixelFormat f = bitmap.PixelFormat();
  switch (info.BitsPerPixel) {
    case 1: return f == ie1g && bitmap.Width() % 8 == 0;  // else the last byte keeps bits
    case 8: return f == ie8g || f == ie24RGB;
    case 16: return f == ie16g || f == ie24RGB;
    case 24: return f == ie24RGB;
    case 48: return f == ie48RGB || f == ie24RGB;
    default: return false;
  }
}

// A page of known size is allocated without clearing it: a page of 25 MB would be written
// twice. Each row is cleared only when a strip first writes part of it, and rows that no
// strip reached are cleared at the end, so the page is exactly what a cleared one would be
// (also when the transfer fails half way).
class RowsCleared {
public:
  explicit RowsCleared(TIEBitmap& bitmap) : bitmap_(bitmap), ready_(size_t(bitmap.Height()), 0) {}
  ~RowsCleared() { Finish(); }
  RowsCleared(const RowsCleared&) = delete;
  RowsCleared& operator=(const RowsCleared&) = delete;
  void BeforeStrip(const TW_IMAGEINFO& info, const TW_IMAGEMEMXFER& strip, const uint8_t* data, size_t length) {
    const StripSpan span = SpanOf(bitmap_, info, strip, data, length);
    if (span.Empty()) return;
    const bool fills = SpanFillsRows(bitmap_, info, span);
    for (int64_t y = span.Y0; y < span.Y0 + span.Rows; ++y) {
      if (ready_[size_t(y)]) continue;
      if (!fills) std::memset(bitmap_.Scanline(y), 0, size_t(bitmap_.RowLen()));
      ready_[size_t(y)] = 1;
    }
  }
  void Finish() {
    for (int64_t y = 0; y < bitmap_.Height(); ++y)
      if (!ready_[size_t(y)]) {
        std::memset(bitmap_.Scanline(y), 0, size_t(bitmap_.RowLen()));
        ready_[size_t(y)] = 1;
      }
  }

private:
  TIEBitmap& bitmap_;
  std::vector<uint8_t> ready_;
};

// The image info after a transfer of unknown size, and the page made at the real size.
bool MakeLatePage(TwainSession& s, TIEBitmap& bitmap, TW_IMAGEINFO& info, const std::vector<KeptStrip>* strips) {
  TW_IMAGEINFO again{};
  if (IETW_SourceCall(s, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &again) == TWRC_SUCCESS) info = again;
  int64_t width = info.ImageWidth, height = info.ImageLength;
  if (strips && (width < 1 || height < 1)) {
    width = height = 0;
    for (const auto& k : *strips) {
      width = std::max<int64_t>(width, int64_t(k.Strip.XOffset) + k.Strip.Columns);
      height = std::max<int64_t>(height, int64_t(k.Strip.YOffset) + k.Strip.Rows);
    }
  }
  if (!strips) return true;  // a native or file page brings its own size
  return AllocatePage(s, bitmap, width, height, PageFormat(info.BitsPerPixel, s.NativePixelFormat));
}

Outcome MemoryTransfer(TwainSession& s, TIEBitmap& bitmap, TW_IMAGEINFO& info, bool known, QByteArray& caption) {
  TW_SETUPMEMXFER setup{};
  TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
  if (rc != TWRC_SUCCESS) return Unexpected(s, rc);
  size_t size = setup.Preferred;
  if (size == 0) size = setup.MinBufSize ? setup.MinBufSize : kTwainDefaultBuffer;
  size = std::min(std::max<size_t>(size, setup.MinBufSize), kTwainMaxBuffer);

  // One buffer for every strip of the image.
  const bool byHandle = !s.Params || s.Params->UseMemoryHandle;
  TW_HANDLE handle = nullptr;
  std::vector<uint8_t> pointerBuffer;
  if (byHandle) {
    handle = DSM_MemAllocate(TW_UINT32(size));
    if (!handle) return LocalFailure(s, TWCC_LOWMEMORY);
  } else {
    pointerBuffer.resize(size);
  }
  struct Release {
    TW_HANDLE h;
    ~Release() { DSM_MemFree(h); }
  } release{handle};

  std::optional<RowsCleared> rows;
  if (known) rows.emplace(bitmap);
  std::vector<KeptStrip> kept;
  size_t keptBytes = 0;
  int64_t rowsReceived = 0;
  for (;;) {
    TW_IMAGEMEMXFER strip;
    strip.Compression = TWON_DONTCARE16;
    strip.BytesPerRow = strip.Columns = strip.Rows = TWON_DONTCARE32;
    strip.XOffset = strip.YOffset = strip.BytesWritten = TWON_DONTCARE32;
    strip.Memory.Flags = TWMF_APPOWNS | (byHandle ? TWMF_HANDLE : TWMF_POINTER);
    strip.Memory.Length = TW_UINT32(size);
    strip.Memory.TheMem = byHandle ? handle : static_cast<TW_MEMREF>(pointerBuffer.data());
    rc = IETW_SourceCall(s, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return Unexpected(s, rc);
    s.State = 7;
    const uint8_t* data = byHandle ? static_cast<const uint8_t*>(DSM_MemLock(handle)) : pointerBuffer.data();
    if (known) {
      rows->BeforeStrip(info, strip, data, size);
      CopyBuffer(bitmap, info, strip, data, size, s.NativePixelFormat);
    } else {
      size_t bytes = std::min<size_t>(strip.BytesWritten, size);
      keptBytes += bytes;
      if (keptBytes > kTwainMaxKeptStrips) {
        if (byHandle) DSM_MemUnlock(handle);
        return LocalFailure(s, TWCC_LOWMEMORY);
      }
      kept.push_back({strip, QByteArray(reinterpret_cast<const char*>(data), qsizetype(bytes))});
    }
    if (byHandle) DSM_MemUnlock(handle);
    rowsReceived += strip.Rows;
    Report(s, rowsReceived, info.ImageLength);
    if (rc == TWRC_XFERDONE) break;
    if (s.CancelRequested()) return TransferDropped(s);
  }
  GetOneString(s, CAP_CAPTION, &caption);
  if (known) rows->Finish();
  if (!known) {
    if (!MakeLatePage(s, bitmap, info, &kept)) return TransferAborted(s);
    for (const auto& k : kept)
      CopyBuffer(bitmap, info, k.Strip, reinterpret_cast<const uint8_t*>(k.Data.constData()), size_t(k.Data.size()),
                 s.NativePixelFormat);
  }
  return Outcome::Delivered;
}

Outcome NativeTransfer(TwainSession& s, TIEBitmap& bitmap, TW_IMAGEINFO& info, bool known) {
  TW_HANDLE dib = nullptr;
  TW_UINT16 rc = IETW_SourceCall(s, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
  if (rc != TWRC_XFERDONE) {
    if (dib) DSM_MemFree(dib);
    return Unexpected(s, rc);
  }
  s.State = 7;
  if (!known) MakeLatePage(s, bitmap, info, nullptr);
  bool ok = false;
  if (dib) {
    const void* data = DSM_MemLock(dib);
    try {
      ok = DibToBitmap(data, DSM_MemSize(dib), bitmap, s.NativePixelFormat);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    DSM_MemUnlock(dib);
    DSM_MemFree(dib);
  }
  if (!ok) return LocalFailure(s, TWCC_BUMMER);
  return Outcome::Delivered;
}

// The file of a file transfer as the page bitmap, read by its content: its name ends in
// ".bmp" whatever format the source wrote (TIFF, JFIF, PNG or BMP).
bool LoadBitmapFile(const QString& fileName, TIEBitmap& bitmap, bool native) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPageBytes) return false;
  QByteArray bytes = file.readAll();
  if (bytes.size() >= 14 && bytes.startsWith("BM"))
    return DibToBitmap(bytes.constData() + 14, size_t(bytes.size() - 14), bitmap, native);
  TImageFileKind kind;
  if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)))
    kind = TImageFileKind::Tiff;
  else if (bytes.startsWith("\xFF\xD8\xFF"))
    kind = TImageFileKind::Jpeg;
  else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
    kind = TImageFileKind::Png;
  else
    return false;
  try {
    TImageEnIO io(&bitmap);
    MemoryByteStream stream(std::move(bytes));
    io.LoadFromStream(stream, kind);
  } catch (const Exception&) {
    return false;
  }
  // As a memory or native transfer gives it: one bit stays, the rest is colour unless
  // native formats were asked for.
  if (!native && bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) ConvertTo24Bit(bitmap);
  return bitmap.Width() > 0 && bitmap.Height() > 0;
}

Outcome FileTransfer(TwainSession& s, TIEBitmap& bitmap, TW_IMAGEINFO& info, bool known) {
  TW_SETUPFILEXFER setup{};
  TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup);
  if (rc != TWRC_SUCCESS) return Unexpected(s, rc);
  // A new temporary name with ".bmp" appended; shorter fall-backs for long folders.
  QTemporaryFile reserved(QDir::tempPath() + "/ietempXXXXXX");
  reserved.open();
  QString name = reserved.fileName() + ".bmp";
  std::unique_ptr<QTemporaryFile> fallback;
  if (QFile::encodeName(name).size() > 254)
    name = QFileInfo(reserved.fileName()).absolutePath() + "/imageentwain03.bmp";
  if (QFile::encodeName(name).size() > 254) {
    fallback = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/XXXXXX.bmp");
    fallback->setAutoRemove(true);
    if (!fallback->open() || QFile::encodeName(fallback->fileName()).size() > 254)
      return LocalFailure(s, TWCC_FILEWRITEERROR);
    name = fallback->fileName();
    fallback->close();
  }
  QByteArray encoded = QFile::encodeName(name);
  std::memset(setup.FileName, 0, sizeof setup.FileName);
  std::memcpy(setup.FileName, encoded.constData(), size_t(encoded.size()));
  if (setup.Format != TWFF_TIFF && setup.Format != TWFF_BMP && setup.Format != TWFF_JFIF && setup.Format != TWFF_PNG)
    setup.Format = TWFF_BMP;
  rc = IETW_SourceCall(s, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
  if (rc != TWRC_SUCCESS) return Unexpected(s, rc);
  rc = IETW_SourceCall(s, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  if (rc != TWRC_XFERDONE) {
    QFile::remove(name);
    return Unexpected(s, rc);
  }
  s.State = 7;
  if (!known) MakeLatePage(s, bitmap, info, nullptr);
  bool ok = false;
  try {
    ok = LoadBitmapFile(name, bitmap, s.NativePixelFormat);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  QFile::remove(name);
  if (!ok) return LocalFailure(s, TWCC_BUMMER);
  return Outcome::Delivered;
}

void InvertOneBit(TIEBitmap& bitmap) {
  if (bitmap.PixelFormat() != ie1g) return;
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int64_t i = 0; i < bitmap.RowLen(); ++i) row[i] = uint8_t(~row[i]);
  }
}

// Steps 2 to 6 for one image.
Outcome TransferImage(TwainSession& s, TIEBitmap& bitmap, TW_IMAGEINFO& info, QByteArray& caption) {
  s.Aborted = false;
  std::memset(&info, 0, sizeof info);
  if (IETW_SourceCall(s, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
    IETW_AbortAllPendingXfers(s);
    return Outcome::Stop;
  }
  if (s.TransferMode != TTwainTransferMode::File &&
      (info.PixelType > TWPT_RGB || info.Planar || info.Compression != TWCP_NONE))
    s.TransferMode = TTwainTransferMode::Native;
  if (info.ImageWidth == 0 || info.ImageLength == 0) {
    IETW_AbortAllPendingXfers(s);
    return Outcome::Stop;
  }
  const bool known = info.ImageWidth >= 1 && info.ImageLength >= 1;
  // A memory transfer clears what its strips leave (RowsCleared).
  const bool cleared = s.TransferMode != TTwainTransferMode::Memory;
  if (known && !AllocatePage(s, bitmap, info.ImageWidth, info.ImageLength,
                             PageFormat(info.BitsPerPixel, s.NativePixelFormat), cleared)) {
    s.Aborted = true;
    IETW_AbortAllPendingXfers(s);
    return Outcome::Stop;
  }
  Outcome outcome;
  switch (s.TransferMode) {
    case TTwainTransferMode::Memory: outcome = MemoryTransfer(s, bitmap, info, known, caption); break;
    case TTwainTransferMode::File: outcome = FileTransfer(s, bitmap, info, known); break;
    default: outcome = NativeTransfer(s, bitmap, info, known); break;
  }
  // Vanilla sources send one-bit strips inverted: turned back once, here. A DIB or a file
  // says its colours itself (palette, photometric tag) and was read by them already.
  if (outcome == Outcome::Delivered && s.VanillaFlavor && s.TransferMode == TTwainTransferMode::Memory)
    InvertOneBit(bitmap);
  return outcome;
}

void FillPageParams(TIOParamsVals& params, const TIEBitmap& bitmap, const TW_IMAGEINFO& info, const QByteArray& caption) {
  int bits = info.BitsPerPixel;
  if (bits <= 16) {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  } else {
    params.BitsPerSample = bits / 3;
    params.SamplesPerPixel = 3;
  }
  params.XResolution = IETW_Fix32ToDouble(info.XResolution);
  params.YResolution = IETW_Fix32ToDouble(info.YResolution);
  params.DpiX = Rounded(info.XResolution);
  params.DpiY = Rounded(info.YResolution);
  params.Width = params.OriginalWidth = bitmap.Width();
  params.Height = params.OriginalHeight = bitmap.Height();
  // The source's own bytes, kept as they come (TIFF writes them unchanged).
  params.TiffImageDescription = caption;
}

}  // namespace

void IETW_AbortAllPendingXfers(TwainSession& s) {
  s.Closed = true;
  if (s.State == 7) {
    TW_PENDINGXFERS pending{0, 0};
    TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    s.State = rc == TWRC_SUCCESS && pending.Count != 0 ? 6 : 5;
  }
  if (s.State == 6) {
    TW_PENDINGXFERS pending{0, 0};
    IETW_SourceCall(s, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    s.State = 5;
  }
  IETW_EmptyMessageQueue(s);
}

void IETW_XferReadyMulti(TwainSession& s) {
  s.InTransfer = true;
  struct Leave {
    TwainSession& s;
    ~Leave() { s.InTransfer = false; }
  } leave{s};
  // One bitmap for every page of the run: its memory, already mapped, takes the next page.
  TIEBitmap page;
  for (;;) {
    // 1.
    if (s.CancelRequested()) {
      IETW_AbortAllPendingXfers(s);
      return;
    }
    TW_IMAGEINFO info{};
    QByteArray caption;
    Outcome outcome = TransferImage(s, page, info, caption);
    if (outcome == Outcome::Stop) return;
    // 7. and 8.
    if (outcome == Outcome::Delivered && !s.Aborted) {
      s.Transferred = true;
      TIOParamsVals* pageParams = s.PageParams;
      if (s.PageCallback) s.PageCallback(&page, pageParams, Rounded(info.YResolution), Rounded(info.XResolution));
      if (pageParams) FillPageParams(*pageParams, page, info, caption);
    }
    // 9.
    if (s.State == 7) {
      TW_PENDINGXFERS pending{0, 0};
      TW_UINT16 rc = IETW_SourceCall(s, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      s.State = rc == TWRC_SUCCESS && pending.Count != 0 ? 6 : 5;
    }
    // 10.
    if (s.State != 6) {
      s.Closed = true;
      IETW_AbortAllPendingXfers(s);
      return;
    }
  }
}

void IETW_XferReady(TwainSession& s) {
  s.InTransfer = true;
  TIEBitmap local;
  TIEBitmap& target = s.Bitmap ? *s.Bitmap : local;
  TW_IMAGEINFO info{};
  QByteArray caption;
  Outcome outcome = TransferImage(s, target, info, caption);
  if (outcome == Outcome::Delivered && !s.Aborted) {
    s.Transferred = true;
    if (s.PageParams) FillPageParams(*s.PageParams, target, info, caption);
  }
  s.Closed = true;
  IETW_AbortAllPendingXfers(s);
  s.InTransfer = false;
}

void CopyBuffer(TIEBitmap& bitmap, const TW_IMAGEINFO& info, const TW_IMAGEMEMXFER& strip, const uint8_t* data,
                size_t bufferLength, bool) {
  const StripSpan span = SpanOf(bitmap, info, strip, data, bufferLength);
  if (span.Empty()) return;
  const int bpp = info.BitsPerPixel;
  const int64_t x0 = span.X0, y0 = span.Y0, columns = span.Columns, rows = span.Rows;
  const TIEPixelFormat format = bitmap.PixelFormat();
  auto word = [](const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  };
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* src = data + size_t(r) * strip.BytesPerRow;
    uint8_t* dst = bitmap.Scanline(y0 + r);
    switch (bpp) {
      case 1:
        if (format != ie1g) return;
        if (x0 % 8 == 0) {
          int64_t whole = columns / 8;
          std::memcpy(dst + x0 / 8, src, size_t(whole));
          if (int rest = int(columns % 8)) {
            uint8_t mask = uint8_t(0xFF00 >> rest);
            uint8_t& d = dst[x0 / 8 + whole];
            d = uint8_t((d & ~mask) | (src[whole] & mask));
          }
        } else {
          for (int64_t x = 0; x < columns; ++x)
            bitmap.SetBit(x0 + x, y0 + r, (src[x >> 3] & (0x80 >> (x & 7))) != 0);
        }
        break;
      case 8:
        if (format == ie8g) {
          std::memcpy(dst + x0, src, size_t(columns));
        } else if (format == ie24RGB) {
          GreyToTriples(src, dst + x0 * 3, columns);
        }
        break;
      case 16:
        if (format == ie16g) {
          std::memcpy(dst + x0 * 2, src, size_t(columns) * 2);
        } else if (format == ie24RGB) {
          for (int64_t x = 0; x < columns; ++x) std::memset(dst + (x0 + x) * 3, word(src + x * 2) >> 8, 3);
        }
        break;
      case 24:
        if (format != ie24RGB) return;
        for (int64_t x = 0; x < columns; ++x) {
          uint8_t* d = dst + (x0 + x) * 3;
          d[0] = src[x * 3 + 2];
          d[1] = src[x * 3 + 1];
          d[2] = src[x * 3];
        }
        break;
      case 48:
        if (format == ie48RGB) {
          std::memcpy(dst + x0 * 6, src, size_t(columns) * 6);
        } else if (format == ie24RGB) {
          for (int64_t x = 0; x < columns; ++x) {
            uint8_t* d = dst + (x0 + x) * 3;
            d[0] = uint8_t(word(src + x * 6 + 4) >> 8);
            d[1] = uint8_t(word(src + x * 6 + 2) >> 8);
            d[2] = uint8_t(word(src + x * 6) >> 8);
          }
        }
        break;
    }
  }
}

bool DibToBitmap(const void* dib, size_t size, TIEBitmap& bitmap, bool native) {
  TwainDib::View v;
  if (!TwainDib::Parse(dib, size, &v)) return false;
  if (int64_t(v.Width) * v.Height * 3 > kMaxPageBytes) return false;
  auto paletteColour = [&](size_t index) -> uint32_t {
    return index < v.Palette.size() ? v.Palette[index] : 0;
  };
  bool greyPalette = v.BitCount == 8 && !v.Palette.empty();
  for (size_t i = 0; greyPalette && i < v.Palette.size(); ++i)
    greyPalette = v.Palette[i] == uint32_t(i * 0x010101);
  if (v.BitCount == 1) {
    // A set bit is white here; in the DIB it is palette entry 1, which a source may make
    // the darker one (white, then black): such a page comes in inverted.
    auto light = [](uint32_t rgb) { return int((rgb >> 16) & 0xFF) + int((rgb >> 8) & 0xFF) + int(rgb & 0xFF); };
    const bool inverted = v.Palette.size() >= 2 && light(v.Palette[0]) > light(v.Palette[1]);
    bitmap.Allocate(v.Width, v.Height, ie1g);
    const size_t rowBytes = size_t(bitmap.RowLen());
    for (int y = 0; y < v.Height; ++y) {
      uint8_t* dst = bitmap.Scanline(y);
      std::memcpy(dst, v.Row(y), rowBytes);
      if (inverted)
        for (size_t i = 0; i < rowBytes; ++i) dst[i] = uint8_t(~dst[i]);
    }
    return true;
  }
  if (v.BitCount == 8 && greyPalette && native) {
    bitmap.Allocate(v.Width, v.Height, ie8g);
    for (int y = 0; y < v.Height; ++y) std::memcpy(bitmap.Scanline(y), v.Row(y), size_t(v.Width));
    return true;
  }
  bitmap.Allocate(v.Width, v.Height, ie24RGB);
  for (int y = 0; y < v.Height; ++y) {
    const uint8_t* src = v.Row(y);
    uint8_t* dst = bitmap.Scanline(y);
    for (int x = 0; x < v.Width; ++x) {
      uint32_t rgb;
      switch (v.BitCount) {
        case 4: rgb = paletteColour((src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F); break;
        case 8: rgb = paletteColour(src[x]); break;
        case 24: rgb = uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 | src[x * 3]; break;
        default: rgb = uint32_t(src[x * 4 + 2]) << 16 | uint32_t(src[x * 4 + 1]) << 8 | src[x * 4]; break;
      }
      dst[x * 3] = uint8_t(rgb);
      dst[x * 3 + 1] = uint8_t(rgb >> 8);
      dst[x * 3 + 2] = uint8_t(rgb >> 16);
    }
  }
  return true;
}
