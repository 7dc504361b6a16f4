#include "output/pdf/TIFFImage.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfFilters.h"
#include "output/pdf/PdfImageData.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffStripDecoder.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/qt/BitmapToQImage.h"
#include "acquisition/tiff/TiffWriter.h"
#include "acquisition/tiff/tifccitt.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

uint16_t U16(const QByteArray& bytes, int64_t at, bool big = false) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
  return big ? uint16_t((b[0] << 8) | b[1]) : uint16_t(b[0] | (b[1] << 8));
}

uint32_t U32(const QByteArray& bytes, int64_t at, bool big = false) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
  return big ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3])
             : uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

int TypeSize(int type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The values of one directory entry as unsigned numbers (rationals as their quotient).
struct EntryValues {
  int type = 0;
  std::vector<double> values;
};

EntryValues ReadEntry(const QByteArray& bytes, int64_t entry, bool big) {
  EntryValues out;
  out.type = U16(bytes, entry + 2, big);
  uint32_t count = U32(bytes, entry + 4, big);
  int size = TypeSize(out.type);
  if (size == 0) return out;
  int64_t total = int64_t(count) * size;
  // TIFF's own rule: the value sits in the entry when it fits in four bytes.
  int64_t at = total <= 4 ? entry + 8 : int64_t(U32(bytes, entry + 8, big));
  if (at < 0 || total > bytes.size() || at + total > bytes.size())
    throw Exception(QStringLiteral("Invalid TIFF Stream size reading data."));
  out.values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    int64_t p = at + int64_t(i) * size;
    switch (out.type) {
      case 1: case 2: case 6: case 7: out.values.push_back(uint8_t(bytes.constData()[p])); break;
      case 3: case 8: out.values.push_back(U16(bytes, p, big)); break;
      case 4: case 9: out.values.push_back(U32(bytes, p, big)); break;
      case 5: case 10: {
        uint32_t num = U32(bytes, p, big), den = U32(bytes, p + 4, big);
        out.values.push_back(den ? double(num) / den : 0.0);
        break;
      }
      default: out.values.push_back(0); break;
    }
  }
  return out;
}

// A sound file in a layout the directory reader does not take (big-endian, a compression
// or colour kind PDF has no filter for, tiles): the TIFF reader decodes it instead.
class LayoutNotTaken : public Exception {
public:
  using Exception::Exception;
};

// The most bytes the samples of one page may take: the reader's largest bitmap of a page
// of the largest size (six bytes a pixel), which also keeps every buffer below the int
// sizes of the Flate filter.
constexpr int64_t kMaxSampleBytes = 6 * kTiffMaxPixels;

// Header values as integers, clamped to the integer's range first: converting a double
// outside that range (a resolution of 4294967295/1, a rational where a SHORT belongs) is
// undefined. NaN gives 0.
int ClampedInt(double v) {
  if (std::isnan(v)) return 0;
  return int(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}
uint32_t ClampedU32(double v) {
  if (std::isnan(v)) return 0;
  return uint32_t(std::clamp(v, 0.0, double(UINT32_MAX)));
}

int Rounded(double v) { return ClampedInt(std::nearbyint(v)); }

}  // namespace

static QByteArray SaveAsOneGroupFourStrip(const TIEBitmap& bitmap, const RTIFFPDF& p, int dpiX, int dpiY);

TTIFFImage::TTIFFImage() = default;
TTIFFImage::~TTIFFImage() = default;

void TTIFFImage::ParseTiff(const QByteArray& bytes, RTIFFPDF& info, bool& multiPage, int& rowsPerStrip,
                           bool& hasJpegTables, std::vector<uint16_t>& colorMap, int& planar) {
  info = RTIFFPDF();
  planar = 1;
  multiPage = false;
  hasJpegTables = false;
  colorMap.clear();
  if (bytes.size() < 8) throw Exception(QStringLiteral("Invalid TIFF Stream size."));
  // A big-endian file is read all the same, so that damage is found before the TIFF
  // reader is asked to decode it; it is refused as a layout only at the end.
  const bool big = bytes.startsWith("MM");
  if ((!big && !bytes.startsWith("II")) || U16(bytes, 2, big) != 42)
    throw Exception(QStringLiteral("Invalid TIFF Stream version."));
  // The first layout found that PDF cannot take as it is.
  QString notTaken;
  if (big) notTaken = QStringLiteral("Invalid TIFF Stream format (BE not supported).");
  info.LittleEndian = big ? 0 : 1;
  info.TiffSize = int(std::min<int64_t>(bytes.size(), INT32_MAX));
  int64_t ifd = U32(bytes, 4, big);
  if (ifd + 2 > bytes.size()) throw Exception(QStringLiteral("TIFF Stream is corrupted."));
  int count = U16(bytes, ifd, big);
  if (ifd + 2 + int64_t(count) * 12 + 4 > bytes.size())
    throw Exception(QStringLiteral("Invalid TIFF Stream size reading data."));
  rowsPerStrip = 0;
  int resolutionUnit = 2;
  double xres = 0, yres = 0;
  info.SamplesPerPixel = 1;
  info.BitsPerComponent = 1;
  std::vector<uint32_t> tileOffsets, tileByteCounts;
  int subX = 2, subY = 2;  // YCbCrSubSampling, a 0 counting as 2
  for (int i = 0; i < count; ++i) {
    int64_t entry = ifd + 2 + int64_t(i) * 12;
    int tag = U16(bytes, entry, big);
    switch (tag) {
      case 256: case 257: case 258: case 259: case 262: case 266: case 273: case 277: case 278:
      case 279: case 282: case 283: case 284: case 292: case 296: case 317: case 320: case 324:
      case 325: case 347: case 530: break;
      default: continue;
    }
    EntryValues v = ReadEntry(bytes, entry, big);
    if (tag == 347) {
      hasJpegTables = true;
      continue;
    }
    if (v.values.empty()) continue;
    double first = v.values.front();
    switch (tag) {
      case 256: info.Width = ClampedInt(first); break;
      case 257: info.Height = ClampedInt(first); break;
      case 258: info.BitsPerComponent = ClampedInt(v.values.back()); break;
      case 259: {
        info.Compression = ClampedInt(first);
        switch (info.Compression) {
          case 1: info.Filter = "None"; break;
          case 2: case 3: case 4: info.Filter = "CCITTFaxDecode"; break;
          case 5: info.Filter = "LZWDecode"; break;
          case 7: info.Filter = "DCTDecode"; break;
          case 8: case 32946: info.Filter = "FlateDecode"; break;
          case 32773: info.Filter = "RunLengthDecode"; break;
          default:
            if (notTaken.isEmpty()) notTaken = QStringLiteral("TIFF Compression not supported.");
        }
        break;
      }
      case 262: {
        info.Photometric = ClampedInt(first);
        switch (info.Photometric) {
          case 0: info.ColorSpace = "DeviceGray"; info.WhiteIsZero = true; break;
          case 1: info.ColorSpace = "DeviceGray"; break;
          case 2: case 6: info.ColorSpace = "DeviceRGB"; break;
          case 3: info.ColorSpace = "Indexed"; break;
          case 5: info.ColorSpace = "DeviceCMYK"; break;
          case 8: info.ColorSpace = "Lab"; break;
          default:
            if (notTaken.isEmpty()) notTaken = QStringLiteral("TIFF has unknown or unsupported ColorType.");
        }
        break;
      }
      case 266: info.FillOrder = ClampedInt(first); break;
      case 273:
      case 279:
      case 324:
      case 325: {
        if (v.type != 1 && v.type != 3 && v.type != 4)
          throw Exception(tag == 273 || tag == 324 ? QStringLiteral("TIFF has unknown StripBytesOffset format.")
                                                   : QStringLiteral("TIFF has unknown StripBytesCount format."));
        auto& list = tag == 273 ? info.StripOffsets
                     : tag == 279 ? info.StripByteCounts
                     : tag == 324 ? tileOffsets
                                  : tileByteCounts;
        list.clear();
        for (double d : v.values) list.push_back(ClampedU32(d));
        break;
      }
      case 277: info.SamplesPerPixel = ClampedInt(first); break;
      case 278: rowsPerStrip = ClampedInt(first); break;
      case 282: xres = first; break;
      case 283: yres = first; break;
      case 284: planar = ClampedInt(first); break;
      case 292: info.T4Options = int(ClampedU32(first)); break;  // bits: all 32 kept
      case 296: resolutionUnit = ClampedInt(first); break;
      case 317: info.Predictor = ClampedInt(first); break;
      case 320:
        for (double d : v.values) colorMap.push_back(uint16_t(std::min(ClampedU32(d), 65535u)));
        break;
      case 530:
        subX = ClampedInt(first);
        subY = v.values.size() > 1 ? ClampedInt(v.values[1]) : 2;
        if (subX == 0) subX = 2;
        if (subY == 0) subY = 2;
        break;
    }
  }
  if (info.Compression == 7) info.BitsPerComponent = 8;
  if (info.Compression == 0) {
    info.Compression = 1;
    info.Filter = "None";
  }
  if (info.ColorSpace.isEmpty()) {
    info.ColorSpace = "DeviceGray";
    info.WhiteIsZero = true;
  }
  double scale = resolutionUnit == 3 ? 2.54 : 1.0;
  info.XDpi = xres > 0 ? Rounded(xres * scale) : 72;
  info.YDpi = yres > 0 ? Rounded(yres * scale) : 72;
  multiPage = U32(bytes, ifd + 2 + int64_t(count) * 12, big) != 0;
  // Damage is refused whatever the layout: data that run past the end of the file would
  // come out as part of a page, reported as read.
  auto pastEnd = [&](const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
    for (size_t i = 0; i < offsets.size(); ++i)
      if (int64_t(offsets[i]) + counts[i] > bytes.size()) return true;
    return false;
  };
  if (info.StripOffsets.size() != info.StripByteCounts.size() || tileOffsets.size() != tileByteCounts.size() ||
      pastEnd(info.StripOffsets, info.StripByteCounts) || pastEnd(tileOffsets, tileByteCounts))
    throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  if (info.StripOffsets.empty()) {
    // Tiles, or an old-style JPEG page that may keep its data elsewhere: the reader's.
    if (tileOffsets.empty() && notTaken.isEmpty()) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
    if (notTaken.isEmpty()) notTaken = QStringLiteral("Invalid TIFF Stream data.");
  }
  // The TIFF reader's size caps, before anything is allocated for the page.
  if (info.Width <= 0 || info.Height <= 0 || info.Width > kTiffMaxSide || info.Height > kTiffMaxSide ||
      int64_t(info.Width) * info.Height > kTiffMaxPixels)
    throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  if (info.SamplesPerPixel < 1 || info.SamplesPerPixel > 8 || info.BitsPerComponent < 1 ||
      info.BitsPerComponent > 16) {
    if (notTaken.isEmpty()) notTaken = QStringLiteral("Invalid TIFF Stream data.");
  } else if ((int64_t(info.Width) * info.SamplesPerPixel * info.BitsPerComponent + 7) / 8 * info.Height >
             kMaxSampleBytes) {
    throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  }
  // YCbCr samples outside JPEG are not RGB samples: the TIFF reader converts the
  // subsampling it knows (2, 1) and the page is saved again as RGB; any other, the
  // default 2, 2 among them, is a colour kind this side cannot take.
  if (info.Photometric == 6 && info.Compression != 6 && info.Compression != 7) {
    const QString unsupported = QStringLiteral("TIFF has unknown or unsupported ColorType.");
    if (subX != 2 || subY != 1) throw Exception(unsupported);
    if (notTaken.isEmpty()) notTaken = unsupported;
  }
  if (!notTaken.isEmpty()) throw LayoutNotTaken(notTaken);
}

void TTIFFImage::LoadFromFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Can not open \"%1\"").arg(fileName));
  LoadFromStream(&file);
  sourceFileName_ = fileName;
}

void TTIFFImage::LoadFromStream(QIODevice* stream) {
  if (!stream) throw Exception(QStringLiteral("Invalid Stream"));
  valid_ = false;
  Empty = true;
  decoded_ = false;
  changed_ = false;
  bitmap_.reset();
  params_.reset();
  if (!stream->isSequential()) stream->seek(0);
  QByteArray bytes = stream->readAll();
  try {
    ReadDirectory(bytes);
  } catch (const LayoutNotTaken&) {
    // A sound page in a layout the directory reader does not take (big-endian, a
    // compression PDF has no filter for) is decoded by the TIFF reader and saved again in
    // our own layout. A damaged one is refused above, never decoded in part.
    source_ = bytes;
    EnsureDecoded();
    multiPage_ = params_->ImageCount > 1;
    if (multiPage_) throw Exception(QStringLiteral("Can not process multipage TIFF."));
    int x = params_->DpiX, y = params_->DpiY;
    SaveAgain();
    dpiX_ = x;
    dpiY_ = y;
  }
  Empty = false;
}

void TTIFFImage::ReadDirectory(const QByteArray& bytes) {
  source_ = bytes;
  ParseTiff(source_, pdf_, multiPage_, rowsPerStrip_, hasJpegTables_, colorMap_, planar_);
  passThrough_ = false;
  // The resolution as the page's own tags give it (0 when absent).
  dpiX_ = pdf_.XDpi;
  dpiY_ = pdf_.YDpi;
  {
    bool hasX = false, hasY = false;
    int64_t ifd = U32(source_, 4);
    int count = U16(source_, ifd);
    for (int i = 0; i < count; ++i) {
      int tag = U16(source_, ifd + 2 + int64_t(i) * 12);
      hasX |= tag == 282;
      hasY |= tag == 283;
    }
    if (!hasX) dpiX_ = 0;
    if (!hasY) dpiY_ = 0;
  }
  const RTIFFPDF& p = pdf_;
  if (!multiPage_ && p.StripOffsets.size() == 1 && p.FillOrder == 1 && planar_ == 1) {
    if (p.Compression == 4 && p.BitsPerComponent == 1 && p.SamplesPerPixel == 1 &&
        (p.Photometric == 0 || p.Photometric == 1)) {
      passThrough_ = true;
    } else if (p.Compression == 7 && p.BitsPerComponent == 8 && !hasJpegTables_ &&
               ((p.Photometric == 1 && p.SamplesPerPixel == 1) || (p.Photometric == 6 && p.SamplesPerPixel == 3))) {
      QByteArray strip = source_.mid(p.StripOffsets[0], p.StripByteCounts[0]);
      PdfJpegInfo jpeg;
      if (strip.startsWith("\xFF\xD8") && strip.endsWith("\xFF\xD9") && ReadJpegInfo(strip, jpeg) &&
          jpeg.Width == p.Width && jpeg.Height == p.Height && jpeg.Components == p.SamplesPerPixel)
        passThrough_ = true;
    }
  }
}

void TTIFFImage::EnsureDecoded() {
  if (decoded_) return;
  if (source_.isEmpty()) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  auto bitmap = std::make_unique<TIEBitmap>();
  auto params = std::make_unique<TIOParamsVals>();
  params->TiffPageIndex = pageIndex_ < 0 ? 0 : pageIndex_;
  MemoryByteStream stream(source_);
  ProgressRecord progress;
  int pages = 0;
  LoadTiffImage(bitmap.get(), stream, &pages, nullptr, false, false, false, false, nullptr, false, progress,
                params.get());
  if (progress.Aborted() || bitmap->IsEmpty()) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  params->ImageCount = pages;
  bitmap_ = std::move(bitmap);
  params_ = std::move(params);
  decoded_ = true;
}

void TTIFFImage::SaveAgain() {
  EnsureDecoded();
  TIEBitmap& bitmap = *bitmap_;
  TIOParamsVals params = *params_;
  QByteArray again;
  if (bitmap.PixelFormat() == ie1g) {
    RTIFFPDF p;
    p.WhiteIsZero = true;
    again = SaveAsOneGroupFourStrip(bitmap, p, params.DpiX, params.DpiY);
  } else {
    bool jpeg = params.TiffCompression == ioTIFF_JPEG || params.TiffCompression == ioTIFF_OLDJPEG;
    // The reader gives every JPEG page as colour; a page of one component is made grey
    // again (exact: its red, green and blue are equal) so that it stays one component.
    if (jpeg && params.SamplesPerPixel == 1 && bitmap.PixelFormat() == ie24RGB) ConvertToGray(bitmap);
    bool grey = bitmap.PixelFormat() == ie8g;
    if (jpeg && (grey || bitmap.PixelFormat() == ie24RGB)) {
      // Coded again only because the PDF cannot take its layout: at quality 100.
      params.TiffCompression = ioTIFF_JPEG;
      params.JpegQuality = 100;
      params.BitsPerSample = 8;
      params.SamplesPerPixel = grey ? 1 : 3;
      params.TiffPhotometric = grey ? ioTIFF_BLACKISZERO : ioTIFF_YCBCR;
      params.JpegColorKind = grey ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
    } else {
      params.TiffCompression = ioTIFF_DEFLATE;
      // Lab samples become RGB (decision on Lab pages); palette pages stay indexed.
      if (params.TiffPhotometric == ioTIFF_CIELAB || params.TiffPhotometric == ioTIFF_YCBCR)
        params.TiffPhotometric = ioTIFF_RGB;
    }
    params.TiffFillOrder = 1;
    params.TiffPlanarConfig = 1;
    params.TiffStripCount = 1;
    MemoryByteStream stream;
    ProgressRecord progress;
    SaveTiffImage(stream, false, &bitmap, progress, params);
    if (progress.Aborted()) throw Exception(QStringLiteral("CreatePDFStream is out of memory."));
    again = stream.TakeData();
  }
  ReadDirectory(again);
  changed_ = false;
}


static QByteArray PackBitsDecode(const QByteArray& in, int64_t limit) {
  QByteArray out;
  int64_t i = 0;
  while (i < in.size() && out.size() < limit) {
    int n = int8_t(in.constData()[i++]);
    if (n >= 0) {
      int64_t take = std::min<int64_t>(n + 1, in.size() - i);
      out.append(in.constData() + i, int(take));
      i += take;
    } else if (n != -128) {
      if (i >= in.size()) break;
      out.append(QByteArray(1 - n, in.constData()[i++]));
    }
  }
  return out;
}

// Fill order 2 reverses the bits of every stored byte (for every compression but the fax
// kinds, whose decoder reads the order itself).
static QByteArray ReversedBits(QByteArray bytes) {
  for (auto& c : bytes) {
    uint8_t b = uint8_t(c), r = 0;
    for (int k = 0; k < 8; ++k) r = uint8_t(r | (((b >> k) & 1) << (7 - k)));
    c = char(r);
  }
  return bytes;
}

// Undoes TIFF's horizontal differencing: each sample gets the same sample of the pixel
// before it added (8-bit bytes, or 16-bit little-endian words).
static void UndoHorizontalPredictor(QByteArray& rows, int64_t rowBytes, int samples, int bits) {
  uint8_t* d = reinterpret_cast<uint8_t*>(rows.data());
  int64_t count = rows.size() / rowBytes;
  for (int64_t r = 0; r < count; ++r) {
    uint8_t* row = d + r * rowBytes;
    if (bits == 8) {
      for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (bits == 16) {
      int64_t stride = int64_t(samples) * 2;
      for (int64_t i = stride; i + 1 < rowBytes; i += 2) {
        uint16_t v = uint16_t(row[i] | (row[i + 1] << 8)) + uint16_t(row[i - stride] | (row[i - stride + 1] << 8));
        row[i] = uint8_t(v & 0xFF);
        row[i + 1] = uint8_t(v >> 8);
      }
    }
  }
}

// Rows of a bilevel page whose strips the fax decoder reads (modified Huffman, Group 4)
// or that are PackBits or plain, into a one-bit bitmap (1 = white).
static bool DecodeBilevel(const QByteArray& source, const RTIFFPDF& p, int rowsPerStrip, TIEBitmap& bitmap) {
  if (p.BitsPerComponent != 1 || p.SamplesPerPixel != 1) return false;
  if (p.Compression != 1 && p.Compression != 2 && p.Compression != 4 && p.Compression != 32773) return false;
  int64_t width = p.Width, height = p.Height;
  int64_t rowBytes = (width + 7) / 8;
  if (rowsPerStrip <= 0 || rowsPerStrip > height) rowsPerStrip = int(height);
  bitmap.Allocate(width, height, ie1g);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0), reference(static_cast<size_t>(rowBytes), 0);
  int64_t y = 0;
  for (size_t s = 0; s < p.StripOffsets.size() && y < height; ++s) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(source.constData()) + p.StripOffsets[s];
    int64_t size = p.StripByteCounts[s];
    int64_t last = std::min<int64_t>(height, y + rowsPerStrip);
    int64_t bitPos = 0, bytePos = 0;
    QByteArray plain;
    if (p.Compression == 1 || p.Compression == 32773) {
      QByteArray raw(reinterpret_cast<const char*>(data), int(size));
      if (p.FillOrder == 2) raw = ReversedBits(raw);
      plain = p.Compression == 1 ? raw : PackBitsDecode(raw, (last - y) * rowBytes);
    }
    std::fill(reference.begin(), reference.end(), uint8_t(0xFF));
    for (; y < last; ++y) {
      if (p.Compression == 4) {
        bitPos = CCITTDecode2DRow(data, size, bitPos, row.data(), reference.data(), width, p.FillOrder, false);
      } else if (p.Compression == 2) {
        bytePos += CCITTDecodeHuffmanRow(data + std::min(bytePos, size), std::max<int64_t>(0, size - bytePos), row.data(),
                                         width, p.FillOrder);
      } else {
        // Plain rows hold pixel values; as decoded rows they read 1 = pixel value 0.
        std::fill(row.begin(), row.end(), uint8_t(0));
        int64_t offset = (y % rowsPerStrip) * rowBytes;
        if (offset + rowBytes <= plain.size()) std::memcpy(row.data(), plain.constData() + offset, size_t(rowBytes));
        for (auto& b : row) b = uint8_t(~b);
      }
      // The fax coder's white runs are the pixel value 0, which is black under
      // BlackIsZero.
      uint8_t* out = bitmap.Scanline(y);
      for (int64_t i = 0; i < rowBytes; ++i) out[i] = p.WhiteIsZero ? row[size_t(i)] : uint8_t(~row[size_t(i)]);
    }
  }
  return true;
}

// The page saved again by the TIFF writer as one Group 4 strip.
static QByteArray SaveAsOneGroupFourStrip(const TIEBitmap& bitmap, const RTIFFPDF& p, int dpiX, int dpiY) {
  TIOParamsVals params;
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffPhotometric = p.WhiteIsZero ? ioTIFF_WHITEISZERO : ioTIFF_BLACKISZERO;
  params.TiffCompression = ioTIFF_G4FAX;
  params.TiffStripCount = 1;
  params.DpiX = dpiX > 0 ? dpiX : 72;
  params.DpiY = dpiY > 0 ? dpiY : params.DpiX;
  params.XResolution = params.DpiX;
  params.YResolution = params.DpiY;
  MemoryByteStream stream;
  ProgressRecord progress;
  SaveTiffImage(stream, false, &bitmap, progress, params);
  if (progress.Aborted()) throw Exception(QStringLiteral("CreatePDFStream is out of memory."));
  return stream.TakeData();
}

void TTIFFImage::CreatePDFStream(QIODevice* output) {
  valid_ = false;
  if (Empty) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  if (multiPage_) throw Exception(QStringLiteral("Can not process multipage TIFF."));
  RTIFFPDF& p = pdf_;
  if (changed_) SaveAgain();
  // A bilevel page the PDF cannot take as it is (several strips, fill order 2, modified
  // Huffman, PackBits) is saved again as one Group 4 strip, which then passes through.
  if (!passThrough_ && p.BitsPerComponent == 1 && p.SamplesPerPixel == 1 &&
      (p.Compression == 2 || p.Compression == 4 || p.Compression == 32773)) {
    TIEBitmap bitmap;
    if (DecodeBilevel(source_, p, rowsPerStrip_, bitmap)) {
      QByteArray again = SaveAsOneGroupFourStrip(bitmap, p, dpiX_, dpiY_);
      int keepX = dpiX_, keepY = dpiY_;
      QBuffer buffer(&again);
      buffer.open(QIODevice::ReadOnly);
      LoadFromStream(&buffer);
      dpiX_ = keepX;
      dpiY_ = keepY;
      if (!passThrough_) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
    }
  }
  QByteArray data;
  auto strip = [&](size_t i) {
    QByteArray raw = source_.mid(p.StripOffsets[i], p.StripByteCounts[i]);
    return p.FillOrder == 2 && !passThrough_ ? ReversedBits(raw) : raw;
  };
  if (passThrough_) {
    data = strip(0);
  } else {
    int64_t rowBytes = (int64_t(p.Width) * p.SamplesPerPixel * p.BitsPerComponent + 7) / 8;
    int64_t imageBytes = rowBytes * p.Height;
    bool lzw = p.Compression == 5;
    bool rowsPath = (p.Compression == 1 || p.Compression == 8 || p.Compression == 32946 || p.Compression == 32773 || lzw) &&
                    planar_ == 1 && p.Photometric != 6 && p.Photometric != 8 && (p.BitsPerComponent == 8 || p.BitsPerComponent == 16 ||
                                                           p.BitsPerComponent < 8);
    if (!rowsPath) {
      // Everything else is decoded and saved again in a form that passes or takes the
      // path above.
      SaveAgain();
      CreatePDFStream(output);
      return;
    }
    if (p.Compression == 1 || p.Compression == 8 || p.Compression == 32946 || p.Compression == 32773 || lzw) {
      // Gather the rows of every strip. The buffer grows with what the data give, never
      // with what the header declares.
      QByteArray rows;
      int64_t perStrip = (rowsPerStrip_ > 0 && rowsPerStrip_ < p.Height ? rowsPerStrip_ : p.Height) * rowBytes;
      try {
        for (size_t i = 0; i < p.StripOffsets.size() && rows.size() < imageBytes; ++i) {
          int64_t want = std::min<int64_t>(perStrip, imageBytes - rows.size());
          QByteArray part;
          if (p.Compression == 1) {
            part = strip(i).left(want);
          } else if (p.Compression == 32773) {
            part = PackBitsDecode(strip(i), want);
          } else if (lzw) {
            QByteArray coded = strip(i);
            part = LzwDecodeStrip(reinterpret_cast<const uint8_t*>(coded.constData()), coded.size(), want);
          } else if (!PdfFilters::FlateDecode(strip(i), want + 1, part)) {
            throw Exception(QStringLiteral("Invalid TIFF Stream data."));
          }
          // A strip whose data end before its rows is a damaged page: refused rather than
          // carried with made-up rows.
          if (part.size() < want) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
          rows.append(part.constData(), want);
        }
      } catch (const std::bad_alloc&) {
        throw Exception(p.StripOffsets.size() > 1 ? QStringLiteral("CreatePDFStream is out of memory.")
                                                  : QStringLiteral("CreatePDFStream is out of memory (JPG)."));
      }
      if (rows.size() < imageBytes) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
      if (p.Predictor == 2) UndoHorizontalPredictor(rows, rowBytes, p.SamplesPerPixel, p.BitsPerComponent);
      if (p.BitsPerComponent == 16)  // TIFF's little-endian samples; PDF reads big-endian
        for (char *r = rows.data(), *e = r + rows.size() - 1; r < e; r += 2) std::swap(r[0], r[1]);
      if (lzw) {
        // Coded again as one LZW stream (its code width changes one code early, as
        // LZWDecode expects by default).
        MemoryByteStream stream;
        void* state = nullptr;
        for (int64_t y = 0; y < p.Height; ++y)
          LzwEncodeRow(reinterpret_cast<const uint8_t*>(rows.constData()) + y * rowBytes, rowBytes, stream, &state);
        LzwEncodeRow(nullptr, 0, stream, &state);
        data = stream.TakeData();
        p.Filter = "LZWDecode";
      } else {
        data = PdfFilters::FlateEncode(rows);
        p.Filter = "FlateDecode";
      }
      p.Predictor = 0;
    }
  }
  if (p.Photometric == 3) {
    // The palette's high bytes, red, green and blue of each entry.
    int entries = 1 << std::min(p.BitsPerComponent, 8);
    if (int(colorMap_.size()) < entries * 3) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
    p.Palette.clear();
    for (int i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c) p.Palette += char(colorMap_[size_t(c * entries + i)] >> 8);
  }
  if (p.Compression == 7 && p.SamplesPerPixel == 4) {
    PdfJpegInfo jpeg;
    p.AdobeInverted = ReadJpegInfo(data, jpeg) && jpeg.AdobeMarker;
  }
  if (output && output->write(data) != data.size()) throw Exception(QStringLiteral("Write error"));
  p.DataSize = int(data.size());
  if (p.DataSize == 0) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  valid_ = true;
}

int TTIFFImage::GetXDpi() const { return dpiX_; }
int TTIFFImage::GetYDpi() const { return dpiY_ ? dpiY_ : dpiX_; }

void TTIFFImage::Assign(const TGraphic& source) {
  auto* other = dynamic_cast<const TTIFFImage*>(&source);
  if (!other) throw Exception(QStringLiteral("Source is not a TTIFFImage"));
  source_ = other->source_;
  sourceFileName_ = other->sourceFileName_;
  pdf_ = other->pdf_;
  valid_ = other->valid_;
  Empty = other->Empty;
  passThrough_ = other->passThrough_;
  multiPage_ = other->multiPage_;
  rowsPerStrip_ = other->rowsPerStrip_;
  hasJpegTables_ = other->hasJpegTables_;
  colorMap_ = other->colorMap_;
  dpiX_ = other->dpiX_;
  dpiY_ = other->dpiY_;
  planar_ = other->planar_;
  decoded_ = other->decoded_;
  changed_ = other->changed_;
  pageIndex_ = other->pageIndex_;
  bitmap_ = other->bitmap_ ? std::make_unique<TIEBitmap>(*other->bitmap_) : nullptr;
  params_ = other->params_ ? std::make_unique<TIOParamsVals>(*other->params_) : nullptr;
}

void TTIFFImage::SetTransparent(bool) { throw Exception(QStringLiteral("Can not use tranparency for a TIFF")); }

void TTIFFImage::SaveToStream(QIODevice* stream) {
  if (!stream) throw Exception(QStringLiteral("Invalid Stream"));
  // An unchanged page saved as a new file is the file it was loaded from.
  bool fresh = stream->size() == 0 || pageIndex_ <= 0;
  if (fresh && !Empty && !changed_) {
    if (!stream->isSequential()) stream->seek(0);
    if (stream->write(source_) != source_.size()) throw Exception(QStringLiteral("Write error"));
    return;
  }
  EnsureDecoded();
  MemoryByteStream out;
  if (!fresh) {
    stream->seek(0);
    out.SetData(stream->readAll());
    out.Seek(0);
  }
  ProgressRecord progress;
  TIOParamsVals params = *params_;
  params.TiffPageIndex = pageIndex_ < 0 ? 0 : pageIndex_;
  int pages = SaveTiffImage(out, !fresh, bitmap_.get(), progress, params);
  if (progress.Aborted() || pages == 0) throw Exception(QStringLiteral("Write error"));
  stream->seek(0);
  if (stream->write(out.Data()) != out.Data().size()) throw Exception(QStringLiteral("Write error"));
}

void TTIFFImage::SaveToFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Exception(QStringLiteral("Can not create \"%1\"").arg(fileName));
  SaveToStream(&file);
}

void TTIFFImage::Draw(QPainter& painter, const QRectF& rect) {
  if (Empty) return;
  EnsureDecoded();
  painter.drawImage(rect, BitmapToQImage(*bitmap_));
}

void TTIFFImage::SetWidth(int value) {
  EnsureDecoded();
  if (value < 1 || value == bitmap_->Width()) return;
  Resample(*bitmap_, value, bitmap_->Height(), bitmap_->PixelFormat() == ie1g ? rfNone : rfFastLinear);
  params_->Width = value;
  pdf_.Width = value;
  changed_ = true;
}

void TTIFFImage::SetHeight(int value) {
  EnsureDecoded();
  if (value < 1 || value == bitmap_->Height()) return;
  Resample(*bitmap_, bitmap_->Width(), value, bitmap_->PixelFormat() == ie1g ? rfNone : rfFastLinear);
  params_->Height = value;
  pdf_.Height = value;
  changed_ = true;
}

void TTIFFImage::SaveToClipboardFormat() {
  EnsureDecoded();
  // The pixel format follows bits and samples: 1 bit a mono image, 8 bits with 1, 2, 3 or
  // 4 samples an 8, 16, 24 or 32-bit one.
  QImage image = BitmapToQImage(*bitmap_);
  int bits = params_->BitsPerSample, samples = params_->SamplesPerPixel;
  QImage::Format format = QImage::Format_ARGB32;
  if (bits == 1) format = QImage::Format_Mono;
  else if (bits == 8 && samples == 1) format = QImage::Format_Grayscale8;
  else if (bits == 8 && samples == 2) format = QImage::Format_RGB16;
  else if (bits == 8 && samples == 3) format = QImage::Format_RGB888;
  else if (bits == 8 && samples == 4) format = QImage::Format_ARGB32;
  QGuiApplication::clipboard()->setImage(image.convertToFormat(format));
}

void TTIFFImage::LoadFromClipboardFormat() {
  QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) throw Exception(QStringLiteral("Invalid TIFF Stream data."));
  // Kept as a TIFF page: a one-bit image as Group 4, others as Deflate.
  TIEBitmap bitmap;
  bool mono = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
  QImage source = image.convertToFormat(mono ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  bitmap.Allocate(source.width(), source.height(), mono ? ie1g : ie24RGB);
  for (int y = 0; y < source.height(); ++y) {
    const uchar* in = source.constScanLine(y);
    for (int x = 0; x < source.width(); ++x) {
      if (mono) bitmap.SetBit(x, y, in[x] >= 128);
      else bitmap.SetRGB(x, y, CreateRGB(in[x * 3], in[x * 3 + 1], in[x * 3 + 2]));
    }
  }
  TIOParamsVals params;
  params.BitsPerSample = mono ? 1 : 8;
  params.SamplesPerPixel = mono ? 1 : 3;
  params.TiffPhotometric = mono ? ioTIFF_WHITEISZERO : ioTIFF_RGB;
  params.TiffCompression = mono ? ioTIFF_G4FAX : ioTIFF_DEFLATE;
  params.DpiX = params.DpiY = 96;
  params.XResolution = params.YResolution = 96;
  MemoryByteStream out;
  ProgressRecord progress;
  SaveTiffImage(out, false, &bitmap, progress, params);
  QByteArray bytes = out.TakeData();
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  LoadFromStream(&buffer);
}
