#pragma once
// libtiff as a peer of the tests: writes reference strips, reads our files back.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace LibTiffPeer {

// Silences libtiff's warnings and errors (the last error is kept).
void Quiet();
QString LastError();

// A bilevel page: rows of packed bits, most significant first, 1 = black.
struct BilevelPage {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;
  int RowBytes() const { return (width + 7) / 8; }
};

// Writes the page with libtiff (compression 2, 3 or 4; t4Options for 3) and returns the
// raw bytes of each strip.
std::vector<QByteArray> EncodeStrips(const BilevelPage& page, int compression, int fillOrder,
                                     int rowsPerStrip, uint32_t t4Options = 0);

// A TIFF in memory opened by libtiff (null when it refuses it).
struct Reader {
  explicit Reader(const QByteArray& file);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  void* tif = nullptr;  // TIFF*
  QByteArray data;
  int64_t pos = 0;
};

// Pages of a TIFF in memory as libtiff counts them.
int PageCount(const QByteArray& file);

// The fields of a one-sample page (bilevel or grey), on a TIFF* open for writing;
// rowsPerStrip 0: one strip.
void SetPage(void* tif, uint32_t width, uint32_t height, int bits, int photometric,
             int compression, uint32_t rowsPerStrip = 0);

}  // namespace LibTiffPeer

namespace LibTiffPeer {
// The page's pixels as libtiff's RGBA reader gives them (top row first, ABGR words as
// libtiff packs them); empty when it refuses.
std::vector<uint32_t> ReadRgba(const QByteArray& file, int page, int* width, int* height);
// The raw bytes of strip s of the first page.
QByteArray RawStrip(const QByteArray& file, int s);
// Decoded scanlines of the first page (TIFFReadScanline), concatenated.
QByteArray Scanlines(const QByteArray& file);
// An unsigned integer tag of the first page (16, 32 or 64 bits as libtiff keeps it).
bool GetUInt(const QByteArray& file, uint32_t tag, uint32_t* value);
}  // namespace LibTiffPeer
