/*
 * Decodes PNG data into a TIEBitmap and encodes a TIEBitmap as PNG, with libpng doing the format
 * work. Loading takes the rest of the stream into memory, reads the header and checks the sizes,
 * sets the transforms, decodes all rows into a buffer and then splits them into pixels and alpha
 * mask. Saving goes the other way: all rows are laid out first and then written in one go. The
 * stages that read or write through libpng are small bool functions, each with its own setjmp; on
 * false their caller raises the message that pngError left in Context.
 */
#include "platform/imaging/PngCodec.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

// libpng reports errors by a jump back to the setjmp of the calling function; only plain
// data lives across the jump, and the C++ exception is raised afterwards.

namespace {

// Handed to libpng as both the error pointer and the I/O pointer, so its address must not change
// while the png struct lives. The message is a fixed array, which needs no destructor when a jump
// passes over the frames in between.
struct Context {
  char message[200] = {0};
  // Reading from memory.
  const uint8_t* data = nullptr;
  size_t size = 0, position = 0;
  // Writing to a stream.
  ByteStream* stream = nullptr;
};

// libpng does not expect its error handler to return. The text is copied first, cut to 199
// characters if longer, as the message may not outlive the jump.
extern "C" void pngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

// Given so that warnings are dropped; without a handler libpng prints them to stderr.
extern "C" void pngWarning(png_structp, png_const_charp) {}

// libpng has no way to take a short read, so it is all of length or an error. position never
// passes size, which keeps the subtraction from wrapping.
extern "C" void readData(png_structp png, png_bytep out, size_t length) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  if (ctx->size - ctx->position < length) png_error(png, "PNG data is truncated");
  std::memcpy(out, ctx->data + ctx->position, length);
  ctx->position += length;
}

extern "C" void writeData(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  if (!ctx->stream->WriteExact(data, int64_t(length))) png_error(png, "Cannot write the PNG data");
}

// Does nothing but must be supplied: for a null flush function libpng falls back to one that
// treats the I/O pointer as a FILE.
extern "C" void flushData(png_structp) {}

// Frees the libpng structs on every way out, exceptions included. It lives in the frame of
// LoadPngImage, above the functions that call setjmp, so a jump never skips its destructor.
struct Reader {
  Context ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

struct Writer {
  Context ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// Called only after a stage has returned false, when the jump is over and throwing is allowed
// again.
[[noreturn]] void raise(const Context& ctx, const char* what) {
  throw ImagingError(QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(ctx.message)));
}

// When loading, bitDepth and colorType keep the values stored in the file even after transforms
// are set, while rowBytes and channels describe the rows as libpng delivers them. When saving,
// only the size, bitDepth and colorType are used.
struct Layout {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  int fileChannels = 0;  // samples per pixel as stored, before any transform
  bool hasTrns = false;
  bool packedOneBit = false;  // grey 1-bit kept packed
  size_t rowBytes = 0;
  int channels = 0;
};

// Every stage sets the jump target anew, because a jmp_buf is valid only while the function that
// called setjmp is still running.
bool readLayout(Reader& r, Layout& l) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.ctx, readData);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &l.width, &l.height, &l.bitDepth, &l.colorType, nullptr, nullptr,
               nullptr);
  l.hasTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  // Must be asked before the transforms: afterwards the count would include an alpha channel made
  // from tRNS.
  l.fileChannels = png_get_channels(r.png, r.info);
  return true;
}

// The bytes of all IDAT chunks together; the walk stops at a chunk that runs past the end.
int64_t compressedImageBytes(const uint8_t* data, size_t size) {
  int64_t total = 0;
  // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
  // CRC.
  for (size_t pos = 8; pos + 12 <= size;) {
    const uint32_t length = png_get_uint_32(data + pos);
    // Compares with what is left instead of adding to pos, so a huge length cannot wrap the sum.
    if (length > size - pos - 12) break;
    if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) total += length;
    pos += 12 + size_t(length);
  }
  return total;
}

// Deflate packs at most 1032 bytes into one (a 258-byte match in two bits): less image
// data than that cannot hold the picture, and is refused before its buffers are made.
void checkImageDataSize(const Layout& l, const QByteArray& data) {
  const int64_t pixelBytes = int64_t(l.width) * l.height * l.fileChannels * l.bitDepth / 8;
  const int64_t compressed =
      compressedImageBytes(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
  // A 10000 x 10000 picture of 8-bit RGB takes 300,000,000 bytes and so needs at least 290,694
  // bytes of IDAT data. The 4096 leave room for tiny pictures, which go on to libpng's own checks.
  if (pixelBytes > compressed * 1032 + 4096)
    throw ImagingError(QStringLiteral("PNG data is truncated: %1 bytes of image data cannot hold %2x%3 pixels")
                           .arg(compressed).arg(l.width).arg(l.height));
}

// Transforms count only if set between png_read_info and png_read_update_info, so this runs after
// readLayout and before the row buffer is sized.
bool applyTransforms(Reader& r, Layout& l) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
    // Indices of 1, 2 or 4 bits are spread to one byte each, as ie8p needs. tRNS is not turned
    // into alpha here, since that would replace the indices by colours; LoadPngImage applies it
    // through a table.
    png_set_packing(r.png);
  } else {
    // One-bit grey stays packed only without tRNS. With it the pixels are widened to 8 bits, so
    // that an alpha byte can stand beside each one.
    if (l.colorType == PNG_COLOR_TYPE_GRAY && l.bitDepth == 1 && !l.hasTrns)
      l.packedOneBit = true;
    else if (l.colorType == PNG_COLOR_TYPE_GRAY && l.bitDepth < 8)
      png_set_expand_gray_1_2_4_to_8(r.png);
    if (l.hasTrns) png_set_tRNS_to_alpha(r.png);
    // PNG stores 16-bit samples high byte first; the swap gives the little-endian order in which
    // LoadPngImage later reads them as uint16_t.
    if (l.bitDepth == 16) png_set_swap(r.png);
    // Only the 24-bit format takes B,G,R. Samples of 16 bits keep the R,G,B order of the file.
    // Alpha stays last in both cases.
    if (l.bitDepth == 8 && (l.colorType & PNG_COLOR_MASK_COLOR)) png_set_bgr(r.png);
  }
  // Has to be requested before png_read_update_info; png_read_image then runs all passes of an
  // interlaced file and leaves complete rows.
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  l.rowBytes = png_get_rowbytes(r.png, r.info);
  l.channels = png_get_channels(r.png, r.info);
  return true;
}

// The rows are made by the caller, since a jump would skip the destructor of a vector made here.
// png_read_end also reads the chunks after the pixels, so a file cut off there fails too.
bool readPixels(Reader& r, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  png_read_end(r.png, nullptr);
  return true;
}

}  // namespace

void LoadPngImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params) {
  const QByteArray data = CodecSupport::ReadRest(stream);
  if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8))
    throw ImagingError("Not a PNG image");
  Reader r;
  r.ctx.data = reinterpret_cast<const uint8_t*>(data.constData());
  r.ctx.size = size_t(data.size());
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.ctx, pngError, pngWarning);
  if (!r.png) throw std::bad_alloc();
  r.info = png_create_info_struct(r.png);
  if (!r.info) throw std::bad_alloc();
  // Makes libpng itself refuse a larger side while it reads the header.
  png_set_user_limits(r.png, CodecSupport::kMaxSide, CodecSupport::kMaxSide);
  Layout l;
  if (!readLayout(r, l)) raise(r.ctx, "Cannot read the PNG header");
  // Both size checks come before the pixel buffers, so a small file claiming a huge picture costs
  // no memory.
  CodecSupport::CheckImageSize("PNG", l.width, l.height);
  checkImageDataSize(l, data);
  if (!applyTransforms(r, l)) raise(r.ctx, "Cannot read the PNG header");

  const int64_t w = l.width, h = l.height;
  std::vector<uint8_t> pixels(l.rowBytes * size_t(h));
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int64_t y = 0; y < h; ++y) rows[size_t(y)] = pixels.data() + size_t(y) * l.rowBytes;
  if (!readPixels(r, rows.data())) raise(r.ctx, "Cannot decode the PNG image");

  const bool sixteen = l.bitDepth == 16;
  const bool palette = l.colorType == PNG_COLOR_TYPE_PALETTE;
  // Judged by the channels after the transforms: 1 is grey, 2 grey with alpha, 3 colour, 4 colour
  // with alpha. Alpha made from tRNS is thus treated like stored alpha.
  const bool color = !palette && l.channels >= 3;
  const bool alpha = !palette && (l.channels == 2 || l.channels == 4);
  TIEPixelFormat format = palette ? ie8p
                          : l.packedOneBit ? ie1g
                          : color ? (sixteen ? ie48RGB : ie24RGB)
                                  : (sixteen ? ie16g : ie8g);
  TIEBitmap out(w, h, format);
  if (palette) {
    png_colorp pal = nullptr;
    int count = 0;
    png_get_PLTE(r.png, r.info, &pal, &count);
    // Keeps at least one entry, so the palette of the bitmap is never empty.
    out.Palette().resize(size_t(std::max(count, 1)));
    for (int i = 0; i < count; ++i) out.Palette()[size_t(i)] = CreateRGB(pal[i].red, pal[i].green, pal[i].blue);
  }
  const int colourChannels = color ? 3 : 1;
  const int sampleBytes = sixteen ? 2 : 1;
  const size_t pixelBytes = size_t(colourChannels * sampleBytes);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = rows[size_t(y)];
    uint8_t* d = out.Scanline(y);
    if (!alpha) {
      // Without alpha the transforms have already given the rows the layout of the bitmap.
      std::memcpy(d, s, size_t(out.RowLen()));
      continue;
    }
    // The step from pixel to pixel in the decoded row, alpha included: for 16-bit RGBA, 6 bytes
    // are copied out of every 8.
    const size_t stride = pixelBytes + size_t(sampleBytes);
    for (int64_t x = 0; x < w; ++x) std::memcpy(d + x * pixelBytes, s + size_t(x) * stride, pixelBytes);
  }
  if (alpha) {
    TIEMask& m = out.CreateAlphaChannel();
    const size_t stride = pixelBytes + size_t(sampleBytes);
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* s = rows[size_t(y)] + pixelBytes;
      uint8_t* a = m.Scanline(y);
      for (int64_t x = 0; x < w; ++x, s += stride) {
        if (sixteen) {
          uint16_t v;
          std::memcpy(&v, s, 2);
          // Rounds 16 bits to 8: 65535 gives 255, and 32768 gives 32896 / 257 = 128.
          a[x] = uint8_t((uint32_t(v) + 128) / 257);
        } else {
          a[x] = *s;
        }
      }
    }
  } else if (palette && l.hasTrns) {
    png_bytep trans = nullptr;
    int count = 0;
    png_get_tRNS(r.png, r.info, &trans, &count, nullptr);
    uint8_t table[256];
    // tRNS may list fewer entries than the palette has; the indices it leaves out are opaque. With
    // three entries, index 3 and up get 255.
    std::fill(std::begin(table), std::end(table), uint8_t(255));
    for (int i = 0; i < count && i < 256; ++i) table[i] = trans[i];
    TIEMask& m = out.CreateAlphaChannel();
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* s = out.Scanline(y);
      uint8_t* a = m.Scanline(y);
      for (int64_t x = 0; x < w; ++x) a[x] = table[s[x]];
    }
  }

  CodecSupport::SetParamsForBitmap(params, out);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  double dpiX = 0, dpiY = 0;
  // pHYs counts pixels per metre: 2835 * 0.0254 is about 72 dpi. With an unknown unit the numbers
  // give only the pixel shape, so the resolution stays 0.
  if (png_get_pHYs(r.png, r.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    dpiX = resX * 0.0254;
    dpiY = resY * 0.0254;
  }
  CodecSupport::SetLoadedResolution(params, dpiX, dpiY);
  // The caller's bitmap changes only here, so a failed load leaves the old picture in place.
  bitmap = std::move(out);
}

void LoadPngFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params) {
  CodecSupport::LoadFile(fileName, [&](ByteStream& s) { LoadPngImage(s, bitmap, params); });
}

namespace {

// Creates no object with a destructor, as a jump may leave it at any libpng call. IHDR comes
// first, and the palette and resolution must be set before png_write_info writes them out.
bool writeImage(Writer& wr, const Layout& l, const std::vector<png_color>& palette, png_uint_32 ppmX,
                png_uint_32 ppmY, png_bytep* rows) {
  if (setjmp(png_jmpbuf(wr.png))) return false;
  png_set_write_fn(wr.png, &wr.ctx, writeData, flushData);
  png_set_IHDR(wr.png, wr.info, l.width, l.height, l.bitDepth, l.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (l.colorType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(wr.png, wr.info, palette.data(), int(palette.size()));
  png_set_pHYs(wr.png, wr.info, ppmX, ppmY, PNG_RESOLUTION_METER);
  png_write_info(wr.png, wr.info);
  // The bitmap's 16-bit samples are little-endian and PNG wants the high byte first. Write
  // transforms are set after png_write_info.
  if (l.bitDepth == 16) png_set_swap(wr.png);
  png_write_image(wr.png, rows);
  png_write_end(wr.png, nullptr);
  return true;
}

}  // namespace

void SavePngImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  if (bitmap.IsEmpty()) throw ImagingError("Cannot save an empty bitmap as PNG");
  if (bitmap.Width() > 0x7FFFFFFF || bitmap.Height() > 0x7FFFFFFF)
    throw ImagingError("Bitmap too large for PNG");
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  const TIEPixelFormat f = bitmap.PixelFormat();
  const TIEMask* mask = bitmap.AlphaChannel();
  // A full mask says nothing, so the file is written without an alpha channel.
  if (mask && mask->IsFull()) mask = nullptr;
  Layout l;
  l.width = png_uint_32(w);
  l.height = png_uint_32(h);
  std::vector<png_color> palette;
  int channels = 3;
  int sampleBytes = 1;
  // Only ie8g and the formats that fall to the default keep their mask; the others clear it, which
  // also keeps the alpha flag out of their colour type.
  switch (f) {
    case ie1g: l.bitDepth = 1; l.colorType = PNG_COLOR_TYPE_GRAY; channels = 1; mask = nullptr; break;
    case ie8p:
      l.bitDepth = 8;
      l.colorType = PNG_COLOR_TYPE_PALETTE;
      channels = 1;
      mask = nullptr;
      for (const TRGB& c : CodecSupport::PaletteCoveringIndices(bitmap))
        palette.push_back(png_color{c.r, c.g, c.b});
      break;
    case ie8g: l.bitDepth = 8; l.colorType = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case ie16g:
      l.bitDepth = 16;
      l.colorType = PNG_COLOR_TYPE_GRAY;
      channels = 1;
      sampleBytes = 2;
      mask = nullptr;
      break;
    default: l.bitDepth = 8; l.colorType = PNG_COLOR_TYPE_RGB; channels = 3; break;
  }
  if (mask) l.colorType |= PNG_COLOR_MASK_ALPHA;

  // Rows in the layout libpng takes: R,G,B(,A) for colour, grey(,A), packed bits, indices.
  const size_t outPixel = size_t((channels + (mask ? 1 : 0)) * sampleBytes);
  const size_t rowBytes = f == ie1g ? size_t(bitmap.RowLen()) : outPixel * size_t(w);
  // The whole picture is laid out before libpng starts, so writeImage needs only plain row
  // pointers.
  std::vector<uint8_t> buffer(rowBytes * size_t(h));
  std::vector<uint8_t> bgr(channels == 3 ? size_t(w * 3) : 0);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = buffer.data() + size_t(y) * rowBytes;
    rows[size_t(y)] = d;
    const uint8_t* a = mask ? mask->Scanline(y) : nullptr;
    if (channels == 3) {
      // Turns a row of whatever colour format into 24-bit B,G,R, which is then reordered to the
      // R,G,B of the file.
      RowToBGR(bitmap, y, bgr.data());
      for (int64_t x = 0; x < w; ++x, d += outPixel) {
        d[0] = bgr[size_t(x * 3 + 2)];
        d[1] = bgr[size_t(x * 3 + 1)];
        d[2] = bgr[size_t(x * 3)];
        if (a) d[3] = a[x];
      }
    } else if (f == ie8g && a) {
      const uint8_t* s = bitmap.Scanline(y);
      for (int64_t x = 0; x < w; ++x, d += 2) {
        d[0] = s[x];
        d[1] = a[x];
      }
    } else {
      // One-bit, palette, 16-bit grey and unmasked 8-bit grey rows already have the layout of the
      // file.
      std::memcpy(d, bitmap.Scanline(y), rowBytes);
    }
  }
  Writer wr;
  wr.ctx.stream = &stream;
  wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &wr.ctx, pngError, pngWarning);
  if (!wr.png) throw std::bad_alloc();
  wr.info = png_create_info_struct(wr.png);
  if (!wr.info) throw std::bad_alloc();
  // PNG allows at most 2^31 - 1 here; a negative result becomes 0.
  const auto ppm = [](int dpi) {
    return png_uint_32(std::clamp<int64_t>(CodecSupport::PixelsPerMetreFromDpi(dpi), 0, 0x7FFFFFFF));
  };
  // Bytes already handed to the stream are not taken back on failure; SavePngFile saves through
  // SaveFileAtomically.
  if (!writeImage(wr, l, palette, ppm(params.DpiX), ppm(params.DpiY), rows.data()))
    raise(wr.ctx, "Cannot encode the PNG image");
}

void SavePngFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  CodecSupport::SaveFileAtomically(fileName,
                                   [&](ByteStream& s) { SavePngImage(s, bitmap, params); });
}
