/*
 * Turns the pixels of one page into coded strips and records where each strip went. JPEG
 * compressions hand the whole bitmap to the JPEG encoder as a single strip. The others go row by
 * row: RowPreparer lays out the samples, StripCoder codes them, and its Begin and End must enclose
 * the rows of each strip. Strip positions come from the entry list's Offset, so the list and the
 * coder have to work on the same stream. The coding record is shared by reference, and its alpha
 * flag must be settled before the first row is prepared.
 */
#include "acquisition/tiff/TiffStripEncoder.h"

#include "acquisition/tiff/TiffColor.h"
#include "acquisition/tiff/TiffEntries.h"
#include "acquisition/tiff/TiffJpeg.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/TiffPackBits.h"
#include "acquisition/tiff/tifccitt.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

namespace {

constexpr int64_t kStripBytes = 2097152;  // about 2 MiB of uncompressed rows per strip

// Prepares rows in the page's sample layout.
class RowPreparer {
public:
  // Both arguments are kept by reference, so they must outlive the preparer.
  RowPreparer(const TIEBitmap& bmp, const TTiffCodingRecord& c) : bmp_(bmp), c_(c) {
    const int64_t w = bmp.Width();
    // Eight bytes per pixel cover the widest row built here, six bytes per pixel for 48-bit
    // colour.
    buffer_.resize(size_t(w * 8 + 8));
  }

  // The row's bytes and their count; valid until the next call.
  const uint8_t* Row(int64_t y, int64_t& length) {
    const int64_t w = bmp_.Width();
    const uint8_t* src = bmp_.Scanline(y);
    uint8_t* d = buffer_.data();
    switch (bmp_.PixelFormat()) {
      case ie1g:
        length = bmp_.RowLen();
        return src;
      case ieCMYK:
        // Ink values are stored complemented in the bitmap: a stored 0 goes out as 255.
        for (int64_t i = 0; i < w * 4; ++i) d[i] = uint8_t(~src[i]);
        length = w * 4;
        return d;
      case ie48RGB:
        for (int64_t i = 0; i < w * 3; ++i) {
          // Samples are in the machine's byte order; the file is little-endian. Predictor 2 is
          // limited to 8-bit samples by the writer, so this row is not differenced.
          uint16_t v;
          std::memcpy(&v, src + i * 2, 2);
          ByteOrder::WriteLE16(d + i * 2, v);
        }
        length = w * 6;
        return d;
      default: break;
    }
    if (IsIndexColorModel(c_.ColorModel)) return indexRow(y, length);
    // 24-bit colour (the writer converts other formats first).
    switch (c_.ColorModel) {
      case TTiffColorModel::CMYK:
        for (int64_t x = 0; x < w; ++x)
          RGBToCMYK(TRGB{src[x * 3], src[x * 3 + 1], src[x * 3 + 2]}, d + x * 4);
        length = w * 4;
        return differenced(d, length, 4);
      case TTiffColorModel::CIELab:
        for (int64_t x = 0; x < w; ++x)
          RGBToCIELab(TRGB{src[x * 3], src[x * 3 + 1], src[x * 3 + 2]}, d + x * 3);
        length = w * 3;
        return differenced(d, length, 3);
      default: break;
    }
    // The flag is set only when the bitmap has a mask, so AlphaChannel() can be dereferenced.
    // Colours are copied without multiplying them by alpha.
    if (c_.AlphaFlag) {
      const uint8_t* a = bmp_.AlphaChannel()->Scanline(y);
      for (int64_t x = 0; x < w; ++x) {
        d[x * 4] = src[x * 3 + 2];
        d[x * 4 + 1] = src[x * 3 + 1];
        d[x * 4 + 2] = src[x * 3];
        d[x * 4 + 3] = a[x];
      }
      length = w * 4;
      return d;
    }
    // Blue-green-red becomes red-green-blue: bytes 10, 20, 30 go out as 30, 20, 10.
    for (int64_t x = 0; x < w; ++x) {
      d[x * 3] = src[x * 3 + 2];
      d[x * 3 + 1] = src[x * 3 + 1];
      d[x * 3 + 2] = src[x * 3];
    }
    length = w * 3;
    return differenced(d, length, 3);
  }

private:
  // With predictor 2 every sample becomes its difference from the same sample of the
  // pixel on its left (modulo 256), whatever colour model the samples are in: the tag
  // tells every reader to add them up again.
  uint8_t* differenced(uint8_t* row, int64_t length, int samples) const {
    // Works from right to left so that the left neighbour still holds its original value. The
    // first pixel stays as it is; 250 followed by 4 becomes 250, 10. The row is changed in place,
    // so it must be the buffer and not a bitmap scanline.
    if (c_.Predictor == 2)
      for (int64_t i = length - 1; i >= samples; --i) row[i] = uint8_t(row[i] - row[i - samples]);
    return row;
  }

  // Grey levels or palette indices, packed to the bits per sample.
  const uint8_t* indexRow(int64_t y, int64_t& length) {
    const int64_t w = bmp_.Width();
    const int bits = c_.BitsPerSample;
    const uint8_t* src = bmp_.Scanline(y);
    uint8_t* d = buffer_.data();
    const TIEPixelFormat f = bmp_.PixelFormat();
    // A grey bitmap of the requested depth needs no colour lookup; 8-bit rows are even returned
    // straight from the bitmap.
    const bool grey = !c_.Quantizer || c_.Quantizer->IsGrey();
    if (grey && f == ie8g && bits == 8) {
      length = w;
      return src;
    }
    if (grey && f == ie16g && bits == 16) {
      for (int64_t x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        ByteOrder::WriteLE16(d + x * 2, v);
      }
      length = w * 2;
      return d;
    }
    // Rounded up to whole bytes: 5 pixels of 2 bits take 2 bytes. The clearing is needed because
    // small samples are ORed in and the buffer still holds the previous row.
    length = (w * bits + 7) / 8;
    std::memset(d, 0, size_t(length));
    for (int64_t x = 0; x < w; ++x) {
      const TRGB c = PixelColor(bmp_, x, y);
      const int index = c_.Quantizer ? c_.Quantizer->Index(c) : c.g;
      if (bits == 16) {
        // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 becomes 65535.
        ByteOrder::WriteLE16(d + x * 2, uint16_t(index * 257));
      } else if (bits == 8) {
        d[x] = uint8_t(index);
      } else {
        const int64_t bit = x * bits;
        // The leftmost pixel takes the highest bits. With 4 bits, pixel 0 is shifted by 4 and
        // pixel 1 by 0 in the same byte. Depths of 1, 2 and 4 never let a sample cross a byte
        // boundary.
        d[bit >> 3] |= uint8_t((index & ((1 << bits) - 1)) << (8 - bits - (bit & 7)));
      }
    }
    return d;
  }

  const TIEBitmap& bmp_;
  const TTiffCodingRecord& c_;
  std::vector<uint8_t> buffer_;
};

// One strip's coder for the row-based compressions.
class StripCoder {
public:
  StripCoder(ByteStream& stream, ProgressRecord& progress, const TTiffCodingRecord& c,
             int64_t width)
      : stream_(stream), progress_(progress), c_(c), width_(width) {
    if (c.Compression == 5) {
      // The page's own encoder takes precedence over the process-wide one. The writer falls back
      // to compression 1 when neither exists.
      lzw_ = c.Params && c.Params->TiffLzwEncoder ? c.Params->TiffLzwEncoder : ProcessLzwEncoder();
    }
  }
  ~StripCoder() { abandon(); }
  // A copy would share the zlib and LZW state and release it twice.
  StripCoder(const StripCoder&) = delete;
  StripCoder& operator=(const StripCoder&) = delete;

  // Starts a fresh zlib stream for the strip; the other compressions need no preparation.
  void Begin() {
    if (c_.Compression == 32946) {
      std::memset(&z_, 0, sizeof z_);
      const int kind = c_.Params ? c_.Params->TiffZipCompression : 1;
      const int level = kind == 0 ? 1 : kind == 2 ? 9 : Z_DEFAULT_COMPRESSION;
      const int rc = deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
      // Thrown before zOpen_ is set, so the destructor does not close a stream that was not
      // opened.
      if (rc != Z_OK) throw zlibError(rc);
      zOpen_ = true;
      zOut_.resize(65536);
    }
  }

  // Codes one row. Fax and LZW state is carried from row to row, so rows must arrive from top to
  // bottom.
  void Code(const uint8_t* row, int64_t length) {
    switch (c_.Compression) {
      case 2: CCITTHuffmanEncodeRow(row, width_, stream_, c_.FillOrder, progress_, fax_); break;
      case 3:
        if (c_.G3TwoD)
          CCITTG3Encode2DRow(row, width_, stream_, c_.FillOrder, progress_, fax_);
        else
          CCITTG3Encode1DRow(row, width_, stream_, c_.FillOrder, progress_, fax_);
        break;
      case 4: CCITTG4EncodeRow(row, width_, stream_, c_.FillOrder, progress_, fax_); break;
      case 5:
        if (!lzw_(row, length, stream_, &lzwState_)) progress_.Abort();
        break;
      case 32773:
        // Each row is packed on its own, so no run extends across a row boundary.
        packed_.clear();
        PackBitsEncodeRow(row, length, packed_);
        write(packed_.data(), int64_t(packed_.size()));
        break;
      case 32946: deflateRow(row, length, Z_NO_FLUSH); break;
      default: write(row, length); break;
    }
  }

  // Finishes the strip; a null row tells the fax and LZW coders that no more rows follow. It also
  // runs after an abort, which lets the coder release its state.
  void End() {
    switch (c_.Compression) {
      case 2: case 3: case 4: Code(nullptr, 0); break;
      case 5:
        if (!lzw_(nullptr, 0, stream_, &lzwState_)) progress_.Abort();
        break;
      case 32946:
        deflateRow(nullptr, 0, Z_FINISH);
        deflateEnd(&z_);
        zOpen_ = false;
        break;
      default: break;
    }
  }

private:
  Exception zlibError(int rc) const {
    return Exception(QStringLiteral("Deflate error %1: %2")
                         .arg(rc)
                         .arg(QString::fromLatin1(z_.msg ? z_.msg : zError(rc))));
  }
  void write(const void* data, int64_t n) {
    if (n > 0 && stream_.Write(data, n) != n) progress_.Abort();
  }
  void deflateRow(const uint8_t* row, int64_t length, int flush) {
    z_.next_in = const_cast<Bytef*>(row);
    z_.avail_in = uInt(length);
    for (;;) {
      z_.next_out = zOut_.data();
      z_.avail_out = uInt(zOut_.size());
      const int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is not a failure: it means that the last call had nothing left to do, as
      // happens when the output had exactly filled the buffer before.
      if (rc == Z_STREAM_ERROR || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR))
        throw zlibError(rc);
      write(zOut_.data(), int64_t(zOut_.size() - z_.avail_out));
      // Finishing repeats until zlib reports the stream end. Otherwise a completely filled buffer
      // may hide pending output, so the loop ends only when the input is used up and room remains.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0))
        break;
    }
  }
  // Frees what an interrupted strip holds.
  void abandon() {
    if (zOpen_) deflateEnd(&z_);
    zOpen_ = false;
    // The hook is asked to finish as in End(), but into a throwaway stream, so no further bytes
    // reach the page.
    if (lzwState_ && lzw_) {
      MemoryByteStream sink;
      lzw_(nullptr, 0, sink, &lzwState_);
    }
  }

  ByteStream& stream_;
  ProgressRecord& progress_;
  const TTiffCodingRecord& c_;
  int64_t width_;
  TCcittEncoderState fax_;
  TLzwEncodeHook lzw_ = nullptr;
  void* lzwState_ = nullptr;
  std::vector<uint8_t> packed_;
  z_stream z_{};
  // True from a successful deflateInit2 until deflateEnd.
  bool zOpen_ = false;
  std::vector<Bytef> zOut_;
};

void addStripTags(TTiffEntryList& entries, uint32_t rowsPerStrip,
                  const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
  entries.AddLong(278, rowsPerStrip);
  // A lone strip is stored as a single value, several as arrays with one element per strip.
  if (offsets.size() == 1) {
    entries.AddLong(273, offsets[0]);
    entries.AddLong(279, counts[0]);
  } else {
    entries.AddLongs(273, offsets);
    entries.AddLongs(279, counts);
  }
}

}  // namespace

// The writer calls this before the strips to choose BitsPerSample, and EncodeTiffStrips calls it
// again; both answers must agree.
bool TiffWritesAlpha(const TIEBitmap& bitmap, const TTiffCodingRecord& coding) {
  return bitmap.PixelFormat() == ie24RGB && bitmap.HasAlphaChannel() &&
         coding.ColorModel == TTiffColorModel::RGB &&
         (coding.Compression == 1 || coding.Compression == 5 || coding.Compression == 32773);
}

void EncodeTiffStrips(ByteStream& stream, const TIEBitmap& bitmap, TTiffEntryList& entries,
                      ProgressRecord& progress, TTiffCodingRecord& coding) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
    throw Exception(QStringLiteral("Cannot write an image of width or height 0"));
  const int64_t height = bitmap.Height();
  coding.AlphaFlag = TiffWritesAlpha(bitmap, coding);

  if (coding.Compression == 6 || coding.Compression == 7) {
    std::optional<TIEBitmap> copy;
    const TIEBitmap* source = &bitmap;
    // Kind 1 can take grey rows directly; other combinations are converted to 24-bit first.
    if (bitmap.PixelFormat() != ie24RGB &&
        !(bitmap.PixelFormat() == ie8g && coding.JpegColorKind == 1))
      source = &copy.emplace(ConvertTo24(bitmap));
    if (coding.Compression == 7) {
      const int64_t offset = entries.AlignEven();
      JpegEncodeBitmap(*source, coding.JpegQuality, coding.JpegColorKind, stream, progress);
      // The byte count is read after the encoder has run, as the distance the offset has moved.
      addStripTags(entries, uint32_t(height), {uint32_t(offset)},
                   {uint32_t(entries.Offset() - offset)});
      return;
    }
    // Old-style JPEG: the whole interchange stream, its strip from the first SOS on.
    MemoryByteStream jpeg;
    JpegEncodeBitmap(*source, coding.JpegQuality, coding.JpegColorKind, jpeg, progress);
    const QByteArray& data = jpeg.Data();
    const int64_t start = entries.AlignEven();
    if (stream.Write(data.constData(), data.size()) != data.size()) progress.Abort();
    // With the stream at 1000, the scan marker at 600 and 5000 bytes in all, the strip starts at
    // 1600 and counts 4400. Without a marker the strip is the whole stream.
    int64_t sos = JpegFindSos(reinterpret_cast<const uint8_t*>(data.constData()), data.size());
    if (sos < 0) sos = 0;
    entries.AddLong(513, uint32_t(start));
    entries.AddLong(514, uint32_t(data.size()));
    entries.AddShort(512, 1);
    entries.AddShorts(530, {2, 2});
    addStripTags(entries, uint32_t(height), {uint32_t(start + sos)},
                 {uint32_t(data.size() - sos)});
    return;
  }

  int64_t rowsPerStrip = height;
  if (coding.Compression != 32946 && coding.Compression != 8) {  // Deflate: one strip
    int64_t count = coding.Params ? coding.Params->TiffStripCount : 0;
    // For example, 3000 rows of 7500 bytes give 10 strips of 300 rows. Images below the limit
    // still get one strip.
    if (count <= 0) count = std::max<int64_t>(1, height * bitmap.RowLen() / kStripBytes);
    // Rounding down can produce more strips than requested: 10 rows in 4 strips gives 2 rows each,
    // hence 5 strips. A count above the height gives one row per strip.
    rowsPerStrip = std::max<int64_t>(1, height / count);
  }

  RowPreparer prep(bitmap, coding);
  StripCoder coder(stream, progress, coding, bitmap.Width());
  std::vector<uint32_t> offsets, counts;
  bool stop = false;
  for (int64_t first = 0; first < height && !stop; first += rowsPerStrip) {
    const int64_t start = entries.Offset();
    coder.Begin();
    const int64_t last = std::min(height, first + rowsPerStrip);
    for (int64_t y = first; y < last; ++y) {
      progress.Report(int(y * 100 / height));
      int64_t length = 0;
      const uint8_t* row = prep.Row(y, length);
      coder.Code(row, length);
      // Leaves only the row loop; the strip is still closed and recorded below.
      if (progress.Aborted()) {
        stop = true;
        break;
      }
    }
    coder.End();
    // Classic TIFF offsets are 32 bits: a page past 4 GiB cannot be written.
    if (entries.Offset() > 0xFFFFFFFFll) {
      progress.Abort();
      stop = true;
    }
    // Recorded even after an abort, so both lists keep equal lengths and hold at least one strip.
    offsets.push_back(uint32_t(start));
    counts.push_back(uint32_t(entries.Offset() - start));
  }
  addStripTags(entries, uint32_t(rowsPerStrip), offsets, counts);
}
