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

  const int64_t rowBytes = (kRawFaxWidth + 7) / 8;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  int64_t count = 0;
  int64_t bitPos = 0;
  while (bitPos < size * 8) {
    bool coded = false;
    const int64_t next = CCITTDecode1DRow(bytes, size, bitPos, row.data(), kRawFaxWidth,
                                          fillOrder, &coded);
    if (next <= bitPos) break;
    bitPos = next;
    if (!coded) continue;
    if (count + 1 > CodecSupport::kMaxSide ||
        (count + 1) * kRawFaxWidth > CodecSupport::kMaxPixels)
      throw ImagingError(QStringLiteral("The fax data holds more than %1 rows").arg(count));
    rows.insert(rows.end(), row.begin(), row.end());
    ++count;
  }
  if (count == 0) throw ImagingError(QStringLiteral("The fax data holds no row"));
  TIEBitmap loaded;
  loaded.AllocateUninitialized(kRawFaxWidth, count, ie1g);
  for (int64_t y = 0; y < count; ++y)
    std::memcpy(loaded.Scanline(y), rows.data() + y * rowBytes, size_t(rowBytes));
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, kRawFaxDpiX, rowsPerInch);
  params.TiffCompression = ioTIFF_G3FAX1D;
  params.TiffPhotometric = ioTIFF_WHITEISZERO;
  params.TiffFillOrder = fillOrder;
  bitmap = std::move(loaded);
}
