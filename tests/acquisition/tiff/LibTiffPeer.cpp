/*
 * Uses libtiff as the reference that the tests compare with. One path writes a bilevel page to a
 * temporary TIFF and reads its strips back undecoded; the others open a TIFF held in memory and
 * return pixels, rows, a raw strip, a page count or a tag value. Each in-memory call builds its
 * own Reader, which hands itself to libtiff as the handle the I/O callbacks receive, so bytes and
 * read position live there. Error text is shared by all calls in one string.
 */
#include "LibTiffPeer.h"

#include <QTemporaryDir>
#include <cstdarg>
#include <cstring>
#include <tiffio.h>

namespace LibTiffPeer {

namespace {
// Holds the latest libtiff error and is not cleared on success, so test a call's result before
// reading it.
QString g_lastError;
void onError(const char* module, const char* fmt, va_list ap) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, ap);
  g_lastError = QString::fromUtf8(module ? module : "") + ": " + QString::fromUtf8(buf);
}
void onWarning(const char*, const char*, va_list) {}

// Reads are cut to what is left: with 10 bytes and position 8, a request for 4 returns 2. A
// position past the end returns 0.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* r = static_cast<Reader*>(h);
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, r->data.size() - r->pos));
  std::memcpy(buf, r->data.constData() + r->pos, size_t(n));
  r->pos += n;
  return n;
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }
// The offset type is unsigned, so the cast to int64_t turns a wrapped negative offset back into a
// step backwards.
toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* r = static_cast<Reader*>(h);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->pos : r->data.size();
  r->pos = base + int64_t(off);
  return toff_t(r->pos);
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<Reader*>(h)->data.size()); }
// Returning 0 reports that no mapping is available, so libtiff fetches its data through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}
}  // namespace

void Quiet() {
  TIFFSetErrorHandler(onError);
  TIFFSetWarningHandler(onWarning);
}

QString LastError() { return g_lastError; }

std::vector<QByteArray> EncodeStrips(const BilevelPage& page, int compression, int fillOrder,
                                     int rowsPerStrip, uint32_t t4Options) {
  Quiet();
  QTemporaryDir dir;
  const QByteArray name = dir.filePath("peer.tif").toLocal8Bit();
  TIFF* tif = TIFFOpen(name.constData(), "w");
  if (!tif) return {};
  SetPage(tif, uint32_t(page.width), uint32_t(page.height), 1, PHOTOMETRIC_MINISWHITE, compression,
          uint32_t(rowsPerStrip));
  TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
  // This tag belongs to the Group 3 codec, so it can be set only after SetPage has chosen the
  // compression.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
  std::vector<uint8_t> row(size_t(page.RowBytes()) + 4);
  for (int y = 0; y < page.height; ++y) {
    std::memcpy(row.data(), page.rows[size_t(y)].data(), size_t(page.RowBytes()));
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  // Closing writes out the last strip and the directory; the strip sizes are read from the
  // reopened file.
  TIFFClose(tif);

  std::vector<QByteArray> strips;
  tif = TIFFOpen(name.constData(), "r");
  if (!tif) return {};
  const tstrip_t n = TIFFNumberOfStrips(tif);
  toff_t* counts = nullptr;
  // The array belongs to the TIFF handle and must not be used after TIFFClose.
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrip_t s = 0; s < n; ++s) {
    QByteArray raw(qsizetype(counts[s]), '\0');
    TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
    strips.push_back(raw);
  }
  TIFFClose(tif);
  return strips;
}

Reader::Reader(const QByteArray& file) : data(file) {
  Quiet();
  // libtiff reads the header during this call, so data and pos must already be set. The handle is
  // this object's address, which must stay the same while tif is open.
  tif = TIFFClientOpen("memory", "rm", this, readProc, writeProc, seekProc, closeProc, sizeProc,
                       mapProc, unmapProc);
}

Reader::~Reader() {
  if (tif) TIFFClose(static_cast<TIFF*>(tif));
}

int PageCount(const QByteArray& file) {
  Reader r(file);
  if (!r.tif) return -1;
  return TIFFNumberOfDirectories(static_cast<TIFF*>(r.tif));
}

void SetPage(void* handle, uint32_t width, uint32_t height, int bits, int photometric,
             int compression, uint32_t rowsPerStrip) {
  auto* tif = static_cast<TIFF*>(handle);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // Zero rows per strip puts the whole page into one strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip ? rowsPerStrip : height);
}

}  // namespace LibTiffPeer

namespace LibTiffPeer {

std::vector<uint32_t> ReadRgba(const QByteArray& file, int page, int* width, int* height) {
  Reader r(file);
  auto* tif = static_cast<TIFF*>(r.tif);
  if (!tif || !TIFFSetDirectory(tif, tdir_t(page))) return {};
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> pixels(size_t(w) * h);
  // Top-left orientation puts the top row first. The final 0 lets libtiff go on after decoding
  // errors, so a damaged image can still return pixels.
  if (!TIFFReadRGBAImageOriented(tif, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) return {};
  if (width) *width = int(w);
  if (height) *height = int(h);
  return pixels;
}

QByteArray RawStrip(const QByteArray& file, int s) {
  Reader r(file);
  auto* tif = static_cast<TIFF*>(r.tif);
  if (!tif) return {};
  const tmsize_t size = TIFFRawStripSize(tif, tstrip_t(s));
  if (size <= 0) return {};
  QByteArray raw(qsizetype(size), '\0');
  const tmsize_t n = TIFFReadRawStrip(tif, tstrip_t(s), raw.data(), size);
  if (n < 0) return {};
  raw.resize(qsizetype(n));
  return raw;
}

QByteArray Scanlines(const QByteArray& file) {
  Reader r(file);
  auto* tif = static_cast<TIFF*>(r.tif);
  if (!tif) return {};
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  const tmsize_t size = TIFFScanlineSize(tif);
  QByteArray out;
  QByteArray line(qsizetype(size), '\0');
  for (uint32_t y = 0; y < h; ++y) {
    // One unreadable row discards the rows already collected, so a result is never partial.
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return {};
    out += line;
  }
  return out;
}

bool GetUInt(const QByteArray& file, uint32_t tag, uint32_t* value) {
  Reader r(file);
  auto* tif = static_cast<TIFF*>(r.tif);
  if (!tif) return false;
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  // Tags that pass a count need an extra argument in TIFFGetField, which the calls below do not
  // supply.
  if (!field || TIFFFieldPassCount(field)) return false;
  switch (TIFFFieldDataType(field)) {
    case TIFF_SHORT: case TIFF_LONG: case TIFF_IFD: case TIFF_LONG8: case TIFF_IFD8: break;
    default: return false;  // rationals come back as float or double, not integers
  }
  // TIFFGetField writes as wide a value as libtiff stores for the tag (the EXIF and GPS
  // pointers are 64-bit), so the out-parameter must have that width exactly.
  uint64_t v = 0;
  switch (TIFFFieldSetGetSize(field)) {
    case 2: {
      uint16_t v16 = 0;
      if (!TIFFGetField(tif, tag, &v16)) return false;
      v = v16;
      break;
    }
    case 4: {
      uint32_t v32 = 0;
      if (!TIFFGetField(tif, tag, &v32)) return false;
      v = v32;
      break;
    }
    case 8:
      if (!TIFFGetField(tif, tag, &v)) return false;
      break;
    default:
      return false;
  }
  // Without this check 4294967296 would be cut to 0; on false the caller's value is left
  // untouched.
  if (v > UINT32_MAX) return false;
  *value = uint32_t(v);
  return true;
}

}  // namespace LibTiffPeer
