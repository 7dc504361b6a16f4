#include "acquisition/tiff/RawFax.h"

#include "acquisition/tiff/tifccitt.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <cstring>
#include <vector>

namespace {

bool bitAt(const uint8_t* data, int64_t pos, int fillOrder) {
  const uint8_t byte = data[pos >> 3];
  const int bit = int(pos & 7);
  return fillOrder == 1 ? (byte & (0x80 >> bit)) != 0 : (byte & (1 << bit)) != 0;
}

// End-of-line codes (eleven zero bits or more, then a one) in the data read in this bit
// order, and whether the data begins with one (after fill bits).
struct EolCount {
  int64_t count = 0;
  bool atStart = false;
};

EolCount countEols(const uint8_t* data, int64_t size, int fillOrder) {
  EolCount result;
  int64_t zeros = 0;
  bool first = true;
  for (int64_t pos = 0; pos < size * 8; ++pos) {
    if (!bitAt(data, pos, fillOrder)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) {
      ++result.count;
      if (first) result.atStart = true;
    }
    first = false;
    zeros = 0;
  }
  return result;
}

// The bit position after the EOL that starts at pos (eleven zero bits or more, then a one),
// or -1 when none starts there.
int64_t afterEolAt(const uint8_t* data, int64_t size, int64_t pos, int fillOrder) {
  int64_t zeros = 0;
  for (; pos < size * 8; ++pos) {
    if (bitAt(data, pos, fillOrder)) return zeros >= 11 ? pos + 1 : -1;
    ++zeros;
  }
  return -1;
}

// The bit position after the next EOL from pos on, or -1.
int64_t afterNextEol(const uint8_t* data, int64_t size, int64_t pos, int fillOrder) {
  int64_t zeros = 0;
  for (; pos < size * 8; ++pos) {
    if (!bitAt(data, pos, fillOrder)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) return pos + 1;
    zeros = 0;
  }
  return -1;
}

// The end of the page: two EOLs in a row (each followed by its tag bit in two-dimensional
// data), the start of the return-to-control code.
bool endOfPageAt(const uint8_t* data, int64_t size, int64_t pos, int fillOrder, bool tagged) {
  int64_t next = afterEolAt(data, size, pos, fillOrder);
  if (next < 0) return false;
  if (tagged) ++next;
  return afterEolAt(data, size, next, fillOrder) >= 0;
}

// How the rows are coded, read from the first rows: one-dimensional rows that all code the
// same width, or two-dimensional data (a tag bit after each EOL) whose one-dimensional rows
// code the same width. Width 0 when the rows tell neither.
struct FaxShape {
  bool twoDimensional = false;
  int64_t width = 0;
};

int64_t agreedWidth(const uint8_t* data, int64_t size, int fillOrder, bool tagged) {
  constexpr int kRowsLooked = 8;
  int64_t pos = afterNextEol(data, size, 0, fillOrder);
  int64_t width = 0;
  int rows = 0;
  for (int step = 0; step < 4 * kRowsLooked && rows < kRowsLooked && pos >= 0; ++step) {
    const int64_t start = tagged ? pos + 1 : pos;
    if (start >= size * 8) break;
    if (afterEolAt(data, size, start, fillOrder) >= 0) {
      if (width != 0) break;  // the end of the page
      pos = afterNextEol(data, size, start, fillOrder);  // an empty line before the first
      continue;
    }
    ++rows;
    // Two-dimensional data: a tag bit 1 marks a one-dimensional row; the first row has no
    // row above it to be coded against.
    if (!tagged || bitAt(data, pos, fillOrder)) {
      int64_t w = 0;
      const int64_t end = CCITTMeasure1DRow(data, size, start, fillOrder, &w);
      if (end < 0 || w > CodecSupport::kMaxSide || (width != 0 && w != width)) return 0;
      width = w;
      pos = end;
    } else if (width == 0) {
      return 0;
    }
    pos = afterNextEol(data, size, pos, fillOrder);
  }
  return width;
}

FaxShape shapeOf(const uint8_t* data, int64_t size, int fillOrder) {
  const int64_t oneD = agreedWidth(data, size, fillOrder, false);
  if (oneD > 0) return {false, oneD};
  const int64_t twoD = agreedWidth(data, size, fillOrder, true);
  if (twoD > 0) return {true, twoD};
  return {false, kRawFaxWidth};
}

}  // namespace

void LoadRawFaxImage(const QByteArray& data, double rowsPerInch, TIEBitmap& bitmap,
                     TIOParamsVals& params) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
  const int64_t size = data.size();
  const EolCount msb = countEols(bytes, size, 1);
  const EolCount lsb = countEols(bytes, size, 2);
  const int fillOrder = lsb.count > msb.count ? 2 : 1;
  if (!(fillOrder == 1 ? msb : lsb).atStart)
    throw ImagingError(QStringLiteral("The data is not Group 3 fax data"));

  const FaxShape shape = shapeOf(bytes, size, fillOrder);
  const int64_t width = shape.width;
  const int64_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  TCcitt2DStripDecoder decoder2D(bytes, size, width, fillOrder, true);
  int64_t count = 0;
  int64_t bitPos = 0;
  while (bitPos < size * 8) {
    // Past the page's end may come fill or another page: neither is a row of this one.
    if (count > 0 && endOfPageAt(bytes, size, bitPos, fillOrder, shape.twoDimensional)) break;
    bool coded = false;
    const int64_t next = shape.twoDimensional
                             ? decoder2D.DecodeRow(bitPos, row.data(), &coded)
                             : CCITTDecode1DRow(bytes, size, bitPos, row.data(), width, fillOrder, &coded);
    if (next <= bitPos) break;
    bitPos = next;
    if (!coded) continue;
    if (count + 1 > CodecSupport::kMaxSide || (count + 1) * width > CodecSupport::kMaxPixels)
      throw ImagingError(QStringLiteral("The fax data holds more than %1 rows").arg(count));
    rows.insert(rows.end(), row.begin(), row.end());
    ++count;
  }
  if (count == 0) throw ImagingError(QStringLiteral("The fax data holds no row"));
  TIEBitmap loaded;
  loaded.AllocateUninitialized(width, count, ie1g);
  for (int64_t y = 0; y < count; ++y)
    std::memcpy(loaded.Scanline(y), rows.data() + y * rowBytes, size_t(rowBytes));
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, kRawFaxDpiX, rowsPerInch);
  params.TiffCompression = shape.twoDimensional ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
  params.TiffPhotometric = ioTIFF_WHITEISZERO;
  params.TiffFillOrder = fillOrder;
  bitmap = std::move(loaded);
}
