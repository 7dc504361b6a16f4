#include "platform/imaging/JpegCodec.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports errors through a callback that must not return. It jumps back to the
// code that called the library; the C++ exception is raised only after the library's
// frames are gone, and only plain data lives across the jump.

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are ignored, except those that mean the picture data ended early (the end of
// the file, or a marker inside the coded data): the library would fill the rest itself.
extern "C" void emitMessage(j_common_ptr cinfo, int level) {
  const int code = cinfo->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "JPEG data is truncated");
    std::longjmp(err->jump, 1);
  }
}

void initErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  err.message[0] = 0;
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

[[noreturn]] void raise(const ErrorManager& err, const char* what) {
  throw ImagingError(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(err.message)));
}

// Header phase: no C++ object is made between setjmp and the library calls.
bool readHeader(Decompressor& d, const unsigned char* data, unsigned long size) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, data, size);
  jpeg_read_header(&d.cinfo, TRUE);
  switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: d.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: d.cinfo.out_color_space = JCS_CMYK; break;
    default: d.cinfo.out_color_space = JCS_EXT_BGR; break;
  }
  return true;
}

// A Huffman-coded scan that starts at the DC coefficient spends at least one bit on every
// block of its components. Data shorter than that for the first scan cannot hold the picture
// and is refused before the bitmap is made (the decode would fail at the end of the data
// anyway, after allocating for the claimed size). Arithmetic coding and AC-first scans can
// pack blocks tighter and are left to the decode.
void checkScanDataSize(const jpeg_decompress_struct& c) {
  if (c.arith_code || c.Ss != 0) return;
  int64_t blocks = 0;
  for (int i = 0; i < c.comps_in_scan; ++i)
    blocks += int64_t(c.cur_comp_info[i]->width_in_blocks) * c.cur_comp_info[i]->height_in_blocks;
  const int64_t bytes = int64_t(c.src->bytes_in_buffer);
  if (bytes * 8 < blocks)
    throw ImagingError(QStringLiteral("JPEG data is truncated: %1 bytes of picture data cannot hold %2x%3 pixels")
                           .arg(bytes)
                           .arg(c.image_width)
                           .arg(c.image_height));
}

bool startDecompress(Decompressor& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

// Rows of four inks to B,G,R. Adobe's files store the inks inverted (255 = no ink);
// others store the inks.
void cmykToBgr(const uint8_t* s, uint8_t* o, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, s += 4, o += 3) {
    unsigned c = s[0], m = s[1], ye = s[2], k = s[3];
    if (!inverted) {
      c = 255 - c; m = 255 - m; ye = 255 - ye; k = 255 - k;
    }
    o[0] = uint8_t((ye * k + 127) / 255);
    o[1] = uint8_t((m * k + 127) / 255);
    o[2] = uint8_t((c * k + 127) / 255);
  }
}

constexpr JDIMENSION kBandRows = 16;

// Reads every row: straight into the bitmap, or (CMYK) through band, kBandRows rows of
// four inks, converted as they come. The bitmap is filled only as far as the data goes.
bool readRows(Decompressor& d, TIEBitmap& out, uint8_t* band) {
  if (setjmp(d.err.jump)) return false;
  const JDIMENSION width = d.cinfo.output_width, height = d.cinfo.output_height;
  const bool inverted = d.cinfo.saw_Adobe_marker;
  JSAMPROW rows[kBandRows];
  while (d.cinfo.output_scanline < height) {
    const JDIMENSION first = d.cinfo.output_scanline;
    const JDIMENSION count = std::min(kBandRows, height - first);
    for (JDIMENSION i = 0; i < count; ++i)
      rows[i] = band ? band + size_t(i) * width * 4 : out.Scanline(first + i);
    const JDIMENSION done = jpeg_read_scanlines(&d.cinfo, rows, count);
    if (done == 0) {
      std::snprintf(d.err.message, sizeof d.err.message, "JPEG data is truncated");
      return false;
    }
    if (band)
      for (JDIMENSION i = 0; i < done; ++i) cmykToBgr(rows[i], out.Scanline(first + i), width, inverted);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

bool writeAll(Compressor& c, JSAMPROW* rows, JDIMENSION height) {
  if (setjmp(c.err.jump)) return false;
  jpeg_start_compress(&c.cinfo, TRUE);
  while (c.cinfo.next_scanline < height)
    jpeg_write_scanlines(&c.cinfo, rows + c.cinfo.next_scanline, height - c.cinfo.next_scanline);
  jpeg_finish_compress(&c.cinfo);
  return true;
}

bool setUpCompressor(Compressor& c, JDIMENSION width, JDIMENSION height, bool grey, int quality,
                     int dpiX, int dpiY) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
  c.cinfo.image_width = width;
  c.cinfo.image_height = height;
  c.cinfo.input_components = grey ? 1 : 3;
  c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c.cinfo);  // YCbCr with 2x2 luma sampling: 4:2:0
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  c.cinfo.write_JFIF_header = TRUE;
  c.cinfo.density_unit = 1;  // dots per inch
  c.cinfo.X_density = UINT16(std::clamp(dpiX, 1, 65535));
  c.cinfo.Y_density = UINT16(std::clamp(dpiY, 1, 65535));
  return true;
}

}  // namespace

void LoadJpegImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params) {
  const QByteArray data = CodecSupport::ReadRest(stream);
  if (data.isEmpty()) throw ImagingError("JPEG data is empty");
  Decompressor d;
  initErrors(d.err);
  d.cinfo.err = &d.err.pub;
  if (!readHeader(d, reinterpret_cast<const unsigned char*>(data.constData()),
                  (unsigned long)data.size()))
    raise(d.err, "Cannot read the JPEG header");
  CodecSupport::CheckImageSize("JPEG", d.cinfo.image_width, d.cinfo.image_height);
  checkScanDataSize(d.cinfo);
  if (!startDecompress(d)) raise(d.err, "Cannot decode the JPEG image");

  const JDIMENSION w = d.cinfo.output_width, h = d.cinfo.output_height;
  const int comps = d.cinfo.output_components;
  const J_COLOR_SPACE source = d.cinfo.jpeg_color_space;
  const bool cmyk = d.cinfo.out_color_space == JCS_CMYK;
  // Every row is written before the load succeeds, so the pixels are not cleared first: a
  // short file that claims a large picture fails without touching most of the memory.
  TIEBitmap out;
  out.AllocateUninitialized(w, h, cmyk ? ie24RGB : comps == 1 ? ie8g : ie24RGB);
  std::vector<uint8_t> band(cmyk ? size_t(w) * 4 * kBandRows : 0);
  if (!readRows(d, out, cmyk ? band.data() : nullptr)) raise(d.err, "Cannot decode the JPEG image");

  CodecSupport::SetParamsForBitmap(params, out);
  double dpiX = 0, dpiY = 0;
  if (d.cinfo.saw_JFIF_marker && d.cinfo.density_unit == 1) {
    dpiX = d.cinfo.X_density;
    dpiY = d.cinfo.Y_density;
  } else if (d.cinfo.saw_JFIF_marker && d.cinfo.density_unit == 2) {
    dpiX = d.cinfo.X_density * 2.54;
    dpiY = d.cinfo.Y_density * 2.54;
  }
  CodecSupport::SetLoadedResolution(params, dpiX, dpiY);
  switch (source) {
    case JCS_GRAYSCALE: params.JpegColorKind = ioJPEG_GRAYLEV; break;
    case JCS_CMYK: params.JpegColorKind = ioJPEG_CMYK; break;
    case JCS_YCCK: params.JpegColorKind = ioJPEG_YCbCrK; break;
    case JCS_RGB: params.JpegColorKind = ioJPEG_RGB; break;
    default: params.JpegColorKind = ioJPEG_YCbCr; break;
  }
  bitmap = std::move(out);
}

void LoadJpegFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params) {
  CodecSupport::LoadFile(fileName, [&](ByteStream& s) { LoadJpegImage(s, bitmap, params); });
}

void SaveJpegImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  if (bitmap.IsEmpty()) throw ImagingError("Cannot save an empty bitmap as JPEG");
  if (bitmap.Width() > 65500 || bitmap.Height() > 65500)
    throw ImagingError("Bitmap too large for JPEG");
  const bool grey = params.JpegColorKind == ioJPEG_GRAYLEV;
  const int quality = params.JpegQuality >= 1 && params.JpegQuality <= 100 ? params.JpegQuality : 80;
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // Rows in the layout the library takes: grey bytes or B,G,R.
  const bool direct = grey ? bitmap.PixelFormat() == ie8g : bitmap.PixelFormat() == ie24RGB;
  std::vector<uint8_t> converted;
  if (!direct) converted.resize(size_t(w * (grey ? 1 : 3) * h));
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int64_t y = 0; y < h; ++y) {
    if (direct) {
      rows[size_t(y)] = const_cast<uint8_t*>(bitmap.Scanline(y));
      continue;
    }
    uint8_t* r = converted.data() + size_t(y * w * (grey ? 1 : 3));
    if (grey)
      RowToGray(bitmap, y, r);
    else
      RowToBGR(bitmap, y, r);
    rows[size_t(y)] = r;
  }
  Compressor c;
  initErrors(c.err);
  c.cinfo.err = &c.err.pub;
  if (!setUpCompressor(c, JDIMENSION(w), JDIMENSION(h), grey, quality, params.DpiX, params.DpiY) ||
      !writeAll(c, rows.data(), JDIMENSION(h)))
    raise(c.err, "Cannot encode the JPEG image");
  if (!stream.WriteExact(c.buffer, int64_t(c.size))) throw ImagingError("Cannot write the JPEG data");
}

void SaveJpegFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  CodecSupport::SaveFileAtomically(fileName,
                                   [&](ByteStream& s) { SaveJpegImage(s, bitmap, params); });
}
