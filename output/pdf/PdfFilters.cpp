/*
 * Compresses and expands PDF stream data with zlib and undoes the row predictors applied before
 * compression. DecodeStream takes a stream object, checks its filter, inflates the data through
 * FlateDecode and, for a predictor above 1, has UndoPredictor rewrite the same buffer. A decoder
 * that returns false may leave partial data in the output, so callers must go by the result.
 */
#include "output/pdf/PdfFilters.h"

#include <zlib.h>

#include <vector>

namespace PdfFilters {

QByteArray FlateEncode(const QByteArray& data) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  QByteArray out;
  out.resize(int(deflateBound(&z, uLong(data.size()))) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(int(z.total_out));
  deflateEnd(&z);
  return out;
}

bool FlateDecode(const QByteArray& data, int64_t maxSize, QByteArray& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(data.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    int64_t got = int64_t(sizeof buf) - z.avail_out;
    // Checked before the append, so out never grows past maxSize: with a limit of 100000, a first
    // full chunk of 65536 is kept and a second would make 131072, which ends the decoding.
    if (out.size() + got > maxSize) {
      inflateEnd(&z);
      return false;
    }
    out.append(buf, int(got));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated data: keep what came
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END || rc == Z_BUF_ERROR;
}

bool UndoPredictor(QByteArray& data, int predictor, int colors, int bitsPerComponent, int64_t columns) {
  if (predictor <= 1) return true;
  if (colors < 1 || colors > 32 || columns < 1 || columns > (1 << 24)) return false;
  if (bitsPerComponent != 1 && bitsPerComponent != 2 && bitsPerComponent != 4 &&
      bitsPerComponent != 8 && bitsPerComponent != 16)
    return false;
  // Distance in bytes to the same sample of the pixel on the left, at least 1: three 8-bit colours
  // give 3, one 1-bit colour gives 1. Rows fill whole bytes, so 10 columns of 1 bit take 2.
  int64_t bpp = std::max<int64_t>(1, (colors * bitsPerComponent + 7) / 8);
  int64_t rowLen = (columns * colors * bitsPerComponent + 7) / 8;
  if (predictor == 2) {
    if (bitsPerComponent != 8) return false;
    uint8_t* d = reinterpret_cast<uint8_t*>(data.data());
    // Works in place from left to right, so the byte added is already restored: 10, 5, 5 with bpp
    // 1 becomes 10, 15, 20.
    for (int64_t r = 0; r + rowLen <= data.size(); r += rowLen)
      for (int64_t i = bpp; i < rowLen; ++i) d[r + i] = uint8_t(d[r + i] + d[r + i - bpp]);
    return true;
  }
  if (predictor < 10) return false;
  QByteArray out;
  out.reserve(data.size());
  std::vector<uint8_t> prev(static_cast<size_t>(rowLen), 0), cur(static_cast<size_t>(rowLen), 0);
  int64_t pos = 0;
  // Each row is a filter byte and rowLen data bytes; the row above the first counts as zeros.
  while (pos + 1 + rowLen <= data.size()) {
    int filter = uint8_t(data.constData()[pos]);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.constData()) + pos + 1;
    for (int64_t i = 0; i < rowLen; ++i) {
      int left = i >= bpp ? cur[size_t(i - bpp)] : 0;
      int up = prev[size_t(i)];
      int upLeft = i >= bpp ? prev[size_t(i - bpp)] : 0;
      int x = in[i];
      switch (filter) {
        case 0: break;
        case 1: x += left; break;
        case 2: x += up; break;
        case 3: x += (left + up) / 2; break;
        case 4: {
          // Picks the neighbour nearest to left + up - upLeft, ties going to left, then up. With
          // left 10, up 20 and upLeft 12, p is 18, the distances are 8, 2 and 6, and up is added.
          int p = left + up - upLeft;
          int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
          x += (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
          break;
        }
        default: return false;
      }
      cur[size_t(i)] = uint8_t(x);
    }
    out.append(reinterpret_cast<const char*>(cur.data()), int(rowLen));
    prev.swap(cur);
    pos += 1 + rowLen;
  }
  data = out;
  return true;
}

static int64_t IntOr(const PdfValue& v, int64_t fallback) {
  return v && v->IsNumber() ? v->IntValue() : fallback;
}

bool DecodeStream(const PdfObject& stream, int64_t maxSize, QByteArray& out) {
  PdfValue filter = stream.Get("Filter");
  PdfValue parms = stream.Get("DecodeParms");
  // An array may name one filter at most; an empty one means the data are stored unfiltered.
  if (filter && filter->Is(PdfKind::Array)) {
    if (filter->Items().size() > 1) return false;
    filter = filter->Items().empty() ? nullptr : filter->Items()[0];
  }
  if (parms && parms->Is(PdfKind::Array)) parms = parms->Items().empty() ? nullptr : parms->Items()[0];
  if (!filter) {
    out = stream.Data();
    return out.size() <= maxSize;
  }
  if (!filter->Is(PdfKind::Name) || (filter->Bytes() != "FlateDecode" && filter->Bytes() != "Fl")) return false;
  if (!FlateDecode(stream.Data(), maxSize, out)) return false;
  if (parms && parms->Is(PdfKind::Dictionary)) {
    int predictor = int(IntOr(parms->Get("Predictor"), 1));
    if (predictor > 1)
      return UndoPredictor(out, predictor, int(IntOr(parms->Get("Colors"), 1)),
                           int(IntOr(parms->Get("BitsPerComponent"), 8)), IntOr(parms->Get("Columns"), 1));
  }
  return true;
}

}  // namespace PdfFilters
