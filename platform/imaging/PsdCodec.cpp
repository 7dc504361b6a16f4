/*
 * Loads the merged picture of a Photoshop file into a TIEBitmap, passing over the layers. decode
 * walks the sections in file order with a Cursor, since the place of each one follows from the
 * lengths before it: header, colour table, resources, layers, then the image data. RowReader
 * delivers that data row by row, all rows of one channel before the next, and toBytes brings each
 * row to 8 bits. The bitmap is therefore built up channel by channel, and each scanline is visited
 * once for every colour channel.
 */
#include "platform/imaging/PsdCodec.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
namespace psd {

constexpr int kMaxChannels = 56;
// The numbers are those of the mode field in the file; decode refuses a mode that is not listed.
enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8 };

[[noreturn]] void truncated() { throw ImagingError("Photoshop data is truncated"); }

// Bounds-checked big-endian reads over the file.
class Cursor {
public:
  // pos_ moves only after need has passed, so it stays between 0 and size_. here() checks nothing:
  // call need before reading through it.
  Cursor(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t pos() const { return pos_; }
  int64_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  void need(int64_t n) const {
    if (n < 0 || left() < n) truncated();
  }
  void skip(int64_t n) {
    need(n);
    pos_ += n;
  }
  uint16_t u16() {
    need(2);
    const uint16_t v = ByteOrder::ReadBE16(here());
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    const uint32_t v = ByteOrder::ReadBE32(here());
    pos_ += 4;
    return v;
  }

private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

// The resolution resource (1005): 16.16 fixed pixels per inch, whatever unit it is shown in.
void readResolution(const uint8_t* p, int64_t size, double& dpiX, double& dpiY) {
  Cursor c(p, size);
  // The smallest block has 12 bytes: 4 of signature, 2 of id, 2 of empty name and 4 of length. A
  // shorter rest is ignored.
  while (c.left() >= 12) {
    c.skip(4);  // signature
    const uint16_t id = c.u16();
    c.need(1);
    const int nameLength = c.here()[0];
    // An empty name takes 2 bytes, a name of 3 letters takes 4, and one of 4 letters takes 6.
    c.skip((nameLength + 2) & ~1);  // the length byte and the name, padded to even
    const int64_t length = c.u32();
    c.need(length);
    if (id == 1005 && length >= 16) {
      // The horizontal value comes first and the vertical one 8 bytes in. 0x00480000 / 65536 gives
      // 72 dpi.
      dpiX = ByteOrder::ReadBE32(c.here()) / 65536.0;
      dpiY = ByteOrder::ReadBE32(c.here() + 8) / 65536.0;
    }
    // Data of odd length is padded, 5 bytes taking 6. The min lets the last block do without its
    // padding byte.
    c.skip(std::min(c.left(), (length + 1) & ~int64_t(1)));
  }
}

// The rows of every channel, one after another, raw or PackBits coded.
class RowReader {
public:
  // Checks the data for all rows up front, so that decode can make its bitmap afterwards. It holds
  // a reference to the cursor, which must outlive it and must not be moved by others between rows.
  RowReader(Cursor& c, int64_t rows, int64_t rowBytes, bool rle)
      : c_(c), rowBytes_(rowBytes), rle_(rle) {
    if (!rle) {
      // All channels' rows must be there before anything is made.
      if (c.left() / rowBytes < rows) truncated();
      return;
    }
    // Coded data starts with a table of two-byte lengths, one for each row of each channel; the
    // rows follow it.
    c.need(rows * 2);
    counts_.resize(size_t(rows));
    int64_t total = 0;
    for (int64_t i = 0; i < rows; ++i) {
      counts_[size_t(i)] = c.u16();
      total += counts_[size_t(i)];
      // Two coded bytes give at most 128 of a row.
      if (counts_[size_t(i)] * 64 < rowBytes_) truncated();
    }
    c.need(total);
  }

  // Must be called once per row in stored order and no more often than the constructor was told,
  // because index_ is not checked against the table.
  void next(uint8_t* row) {
    if (!rle_) {
      std::memcpy(row, c_.here(), size_t(rowBytes_));
      c_.skip(rowBytes_);
      return;
    }
    const int64_t count = counts_[size_t(index_++)];
    const uint8_t* p = c_.here();
    // Reading stops at the end of this row's own data, so a damaged row cannot eat into the next
    // one.
    const uint8_t* end = p + count;
    int64_t at = 0;
    while (at < rowBytes_) {
      if (p >= end) throw ImagingError("Photoshop row data is too short");
      // The control byte is signed. From 0 up, n + 1 plain bytes follow: 02 copies 3. From -1 to
      // -127 the next byte is repeated 1 - n times: FE is -2 and gives 3 copies. -128 does nothing
      // and is passed over.
      const int8_t n = int8_t(*p++);
      if (n >= 0) {
        const int64_t k = int64_t(n) + 1;
        if (end - p < k) throw ImagingError("Photoshop row data is too short");
        if (at + k > rowBytes_) throw ImagingError("Photoshop run goes past the end of a row");
        std::memcpy(row + at, p, size_t(k));
        p += k;
        at += k;
      } else if (n != -128) {
        const int64_t k = 1 - int64_t(n);
        if (p >= end) throw ImagingError("Photoshop row data is too short");
        if (at + k > rowBytes_) throw ImagingError("Photoshop run goes past the end of a row");
        std::memset(row + at, *p++, size_t(k));
        at += k;
      }
    }
    // Moves on by the stored length, not by what was used, so spare bytes after a full row do not
    // shift the next one.
    c_.skip(count);
  }

private:
  Cursor& c_;
  int64_t rowBytes_;
  bool rle_;
  std::vector<int64_t> counts_;
  int64_t index_ = 0;
};

// One channel row to 8 bits a pixel.
void toBytes(const uint8_t* row, int depth, int64_t width, uint8_t* out) {
  switch (depth) {
    case 8: std::memcpy(out, row, size_t(width)); break;
    case 16:
      // Adding 128 before dividing rounds to the nearest level: 65535 gives 255, 128 gives 0 and
      // 129 gives 1.
      for (int64_t x = 0; x < width; ++x)
        out[x] = uint8_t((ByteOrder::ReadBE16(row + 2 * x) + 128) / 257);
      break;
    default:
      // Samples of 32 bits are floats from 0 to 1, stored high byte first. The bits are copied
      // into a float, as a plain conversion would change the value.
      for (int64_t x = 0; x < width; ++x) {
        const uint32_t bits = ByteOrder::ReadBE32(row + 4 * x);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // NaN and infinity become 0 and the rest is held to 0..1, since the cast to a byte below
        // needs a result of at most 255. 0.5 gives 127.5, rounded to 128.
        const float clamped = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        out[x] = uint8_t(std::lround(clamped * 255.0f));
      }
  }
}

void decode(const uint8_t* data, int64_t size, TIEBitmap& bitmap, TIOParamsVals& params) {
  Cursor c(data, size);
  // The fixed header is 26 bytes long; this has to precede the memcmp, which reads the data
  // directly.
  c.need(26);
  if (std::memcmp(data, "8BPS", 4) != 0) throw ImagingError("Not a Photoshop file");
  c.skip(4);
  const int version = c.u16();
  if (version != 1) throw ImagingError(QStringLiteral("Photoshop version %1 is not supported").arg(version));
  c.skip(6);
  const int channels = c.u16();
  const int64_t height = c.u32();
  const int64_t width = c.u32();
  const int depth = c.u16();
  const int mode = c.u16();
  if (channels < 1 || channels > kMaxChannels)
    throw ImagingError(QStringLiteral("A Photoshop file cannot hold %1 channels").arg(channels));
  // Done before width and height enter into row sizes and allocations.
  CodecSupport::CheckImageSize("Photoshop", width, height);
  int used = 0;  // colour channels
  switch (mode) {
    case kBitmap: used = 1; break;
    case kGrey: case kDuotone: case kIndexed: used = 1; break;
    case kRgb: used = 3; break;
    case kCmyk: used = 4; break;
    default: throw ImagingError(QStringLiteral("Photoshop colour mode %1 is not supported").arg(mode));
  }
  const bool depthFits = mode == kBitmap ? depth == 1
                         : mode == kIndexed ? depth == 8
                                            : (depth == 8 || depth == 16 || depth == 32);
  if (!depthFits)
    throw ImagingError(QStringLiteral("Photoshop colour mode %1 with %2 bits is not supported")
                           .arg(mode).arg(depth));
  // More channels than the mode needs are fine; the extra ones are read but not shown.
  if (channels < used)
    throw ImagingError(QStringLiteral("Photoshop colour mode %1 needs %2 channels, the file has %3")
                           .arg(mode).arg(used).arg(channels));

  // Colour mode data: the colour table of indexed pictures.
  const int64_t modeLength = c.u32();
  c.need(modeLength);
  std::vector<TRGB> palette;
  if (mode == kIndexed) {
    if (modeLength < 768) throw ImagingError("The Photoshop colour table is missing");
    const uint8_t* t = c.here();
    palette.resize(256);
    // The table is stored by colour: 256 reds, then 256 greens, then 256 blues. Entry 5 is made of
    // bytes 5, 261 and 517.
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = CreateRGB(t[i], t[256 + i], t[512 + i]);
  }
  // Runs for the other modes too. A duotone's ink data is passed over this way, and the picture is
  // loaded as plain grey.
  c.skip(modeLength);
  const int64_t resourcesLength = c.u32();
  c.need(resourcesLength);
  double dpiX = 0, dpiY = 0;
  // The reader gets only the resource section, so a wrong length inside it cannot lead into the
  // layers.
  readResolution(c.here(), resourcesLength, dpiX, dpiY);
  c.skip(resourcesLength);
  // The length is read first, which moves the cursor to the start of the section, and then the
  // section is skipped.
  c.skip(c.u32());  // layers and masks

  const int compression = c.u16();
  if (compression > 1)
    throw ImagingError(QStringLiteral("Photoshop image data compression %1 is not supported").arg(compression));
  // One-bit rows are filled up to whole bytes: 10 pixels take 2.
  const int64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
  RowReader reader(c, int64_t(channels) * height, rowBytes, compression == 1);

  TIEBitmap out;
  // An indexed picture whose 256 colours are all grey becomes ie8g instead of 24-bit.
  const bool greyTable = mode == kIndexed &&
      std::all_of(palette.begin(), palette.end(), [](const TRGB& e) { return e.r == e.g && e.g == e.b; });
  if (mode == kBitmap) out.AllocateUninitialized(width, height, ie1g);
  else if (mode == kGrey || mode == kDuotone || greyTable) out.AllocateUninitialized(width, height, ie8g);
  else out.AllocateUninitialized(width, height, ie24RGB);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), bytes(static_cast<size_t>(width));
  // The order of channels matters for CMYK: black comes last and scales colours already in place.
  // A stored colour of 200 under black 128 becomes (200 * 128 + 127) / 255 = 100.
  for (int ch = 0; ch < channels; ++ch) {
    for (int64_t y = 0; y < height; ++y) {
      reader.next(row.data());
      // Comes after the read on purpose: damage in an extra channel still fails the load.
      if (ch >= used) continue;  // checked, not used
      uint8_t* d = out.Scanline(y);
      if (mode == kBitmap) {
        // A set bit is ink (black); the bitmap's set bit is white.
        for (int64_t i = 0; i < out.RowLen(); ++i) d[i] = uint8_t(~row[size_t(i)]);
        continue;
      }
      toBytes(row.data(), depth, width, bytes.data());
      if (out.PixelFormat() == ie8g) {
        if (mode == kIndexed)
          for (int64_t x = 0; x < width; ++x) d[x] = palette[bytes[size_t(x)]].r;
        else
          std::memcpy(d, bytes.data(), size_t(width));
      } else if (mode == kIndexed) {
        for (int64_t x = 0; x < width; ++x) {
          const TRGB& e = palette[bytes[size_t(x)]];
          d[3 * x] = e.b;
          d[3 * x + 1] = e.g;
          d[3 * x + 2] = e.r;
        }
      } else if (ch < 3) {
        // Red, green, blue (or the stored cyan, magenta, yellow) into B,G,R order.
        for (int64_t x = 0; x < width; ++x) d[3 * x + 2 - ch] = bytes[size_t(x)];
      } else {
        // Black of CMYK: inks are stored inverted (255 = none), so each colour is scaled.
        for (int64_t x = 0; x < width; ++x)
          for (int k = 0; k < 3; ++k)
            d[3 * x + k] = uint8_t((d[3 * x + k] * bytes[size_t(x)] + 127) / 255);
      }
    }
  }
  CodecSupport::SetParamsForBitmap(params, out);
  CodecSupport::SetLoadedResolution(params, dpiX, dpiY);
  // Reached only when every row has been read, so a failed load leaves the caller's bitmap as it
  // was.
  bitmap = std::move(out);
}

}  // namespace psd
}  // namespace

void LoadPsdImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (data.isEmpty()) throw ImagingError("The Photoshop file is empty");
  psd::decode(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), bitmap, params);
}
