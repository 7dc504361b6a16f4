/*
 * Reads the properties and samples of JPEG and PNG data held in memory, and prepares rows for PNG
 * prediction. ReadJpegInfo stops after the header; ReadPng goes on to the pixels unless headerOnly
 * is set, and separates the alpha channel. Both libraries report errors through callbacks that
 * must not return but jump back into the reading function, so its setjmp has to run before the
 * reading starts.
 */
#include "output/pdf/PdfImageData.h"

#include "acquisition/tiff/TiffStripDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <new>
#include <png.h>

bool PdfImageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kTiffMaxSide && height <= kTiffMaxSide &&
         width * height <= kTiffMaxPixels;
}

namespace {

struct JpegError {
  // Must stay the first member: JpegErrorExit casts the jpeg_error_mgr pointer held by libjpeg
  // back to JpegError to reach the jump buffer.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. The jump lands in ReadJpegInfo,
// which destroys the decoder and returns false.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  longjmp(err->jump, 1);
}

void JpegNoMessage(j_common_ptr) {}

}  // namespace

// The fields of info are filled only after the header was read, so a libjpeg error leaves them
// untouched, while a size over the caps returns false with them filled.
bool ReadJpegInfo(const QByteArray& data, PdfJpegInfo& info) {
  if (data.size() < 4) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegNoMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  info.Width = int(cinfo.image_width);
  info.Height = int(cinfo.image_height);
  info.Components = cinfo.num_components;
  info.AdobeMarker = cinfo.saw_Adobe_marker;
  // Without a JFIF marker the density fields hold only libjpeg's defaults, so zeros are stored to
  // show that the data give none.
  info.DensityUnit = cinfo.saw_JFIF_marker ? cinfo.density_unit : 0;
  info.XDensity = cinfo.saw_JFIF_marker ? cinfo.X_density : 0;
  info.YDensity = cinfo.saw_JFIF_marker ? cinfo.Y_density : 0;
  jpeg_destroy_decompress(&cinfo);
  return PdfImageSizeAllowed(info.Width, info.Height);
}

namespace {

// Serves one decode as both the read source and the place for the error text; ReadPng hands its
// address to libpng for each role.
struct PngSource {
  const QByteArray* data;
  size_t pos;
  char message[200];
};

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->pos + count > size_t(src->data->size())) png_error(png, "PNG data ends early");
  std::memcpy(out, src->data->constData() + src->pos, count);
  src->pos += count;
}

void PngError(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  // The text is copied before the jump because libpng may have built it in a local buffer;
  // snprintf cuts it to 199 characters.
  std::snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

namespace {

// The libpng structures and the buffers of one decode. It lives on the heap, made before
// the jump point, so a jump back from libpng and a C++ exception (an allocation that
// fails) both leave it to free everything.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  QByteArray pixels;
  ~PngReadState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

}  // namespace

// Expects a fresh image: palette bytes are appended, and flags such as HasPhys are only switched
// on. With headerOnly the samples stay unread, and the other fields come from the chunks before
// the pixel data.
bool ReadPng(const QByteArray& data, PdfPngImage& image, QString* error, bool headerOnly) {
  PngSource src{&data, 0, {0}};
  auto state = std::make_unique<PngReadState>();
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
  if (!state->png) return false;
  state->info = png_create_info_struct(state->png);
  if (!state->info) return false;
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png))) {
    if (error) *error = QString::fromLatin1(src.message);
    return false;
  }
  try {
    png_set_read_fn(png, &src, PngRead);
    // Makes libpng refuse a side over the cap while it reads the header; the check after
    // png_get_IHDR adds the limit on the pixel count.
    png_set_user_limits(png, png_uint_32(kTiffMaxSide), png_uint_32(kTiffMaxSide));
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!PdfImageSizeAllowed(width, height)) {
      if (error) *error = QStringLiteral("Image size %1 x %2 is over the limits").arg(width).arg(height);
      return false;
    }
    image.Width = int(width);
    image.Height = int(height);
    image.BitDepth = depth;
    image.ColorType = colorType;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit)) {
      image.HasPhys = true;
      image.PhysX = resX;
      image.PhysY = resY;
      image.PhysUnit = unit;
    }
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(png, info, &palette, &paletteCount)) {
      image.HasPalette = true;
      for (int i = 0; i < paletteCount; ++i) {
        image.Palette.push_back(palette[i].red);
        image.Palette.push_back(palette[i].green);
        image.Palette.push_back(palette[i].blue);
      }
    }
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColor)) {
      if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Only an alpha of exactly 0 counts: entries with alpha 255, 128, 0, 0 give index 2.
        for (int i = 0; i < transCount; ++i)
          if (transAlpha[i] == 0) {
            image.TransparentIndex = i;
            break;
          }
      } else if (transColor) {
        image.HasColorKey = true;
        if (colorType == PNG_COLOR_TYPE_GRAY) {
          image.Key[0] = transColor->gray;
        } else {
          image.Key[0] = transColor->red;
          image.Key[1] = transColor->green;
          image.Key[2] = transColor->blue;
        }
      }
    }
    if (!headerOnly) {
      // Must precede png_read_update_info, so that png_read_image merges the passes of an
      // interlaced file. No other transformation is requested, so packed bits, palette indexes and
      // the 16-bit byte order stay as stored.
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      size_t rowBytes = png_get_rowbytes(png, info);
      QByteArray& pixels = state->pixels;
      std::vector<png_bytep>& rows = state->rows;
      pixels.resize(qsizetype(rowBytes * height));
      rows.resize(height);
      // The row pointers lead into pixels, so it must not be resized until the read has ended.
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data()) + y * rowBytes;
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
      bool alpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA || colorType == PNG_COLOR_TYPE_RGB_ALPHA;
      if (alpha) {
        // PNG allows an alpha channel only at 8 or 16 bits, so samples are whole bytes and rows
        // have no padding. A 16-bit RGBA pixel is 8 bytes: 6 go to Samples and 2 to Alpha.
        int colours = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 3 : 1;
        int sampleBytes = depth / 8;
        int pixelBytes = (colours + 1) * sampleBytes;
        image.Samples.resize(qsizetype(size_t(width) * height * colours * sampleBytes));
        image.Alpha.resize(qsizetype(size_t(width) * height * sampleBytes));
        char* c = image.Samples.data();
        char* a = image.Alpha.data();
        const char* p = pixels.constData();
        for (size_t i = 0, n = size_t(width) * height; i < n; ++i, p += pixelBytes) {
          std::memcpy(c, p, size_t(colours * sampleBytes));
          c += colours * sampleBytes;
          std::memcpy(a, p + colours * sampleBytes, size_t(sampleBytes));
          a += sampleBytes;
        }
      } else {
        image.Samples = std::move(pixels);
      }
    }
  } catch (const std::bad_alloc&) {
    if (error) *error = QStringLiteral("Out of memory");
    image.Samples.clear();
    image.Alpha.clear();
    return false;
  }
  return true;
}

// A remainder shorter than a row is dropped. Differences wrap modulo 256, which the decoder's
// addition undoes: the rows 10 20 and 12 15 become 2 10 20 and 2 2 251.
QByteArray PngPredictRows(const QByteArray& rows, int64_t rowBytes) {
  QByteArray out;
  if (rowBytes <= 0) return out;
  int64_t count = rows.size() / rowBytes;
  out.resize(qsizetype(count * (rowBytes + 1)));
  const uint8_t* in = reinterpret_cast<const uint8_t*>(rows.constData());
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  for (int64_t r = 0; r < count; ++r) {
    *o++ = 2;  // Up: the difference to the row above
    const uint8_t* row = in + r * rowBytes;
    const uint8_t* above = r > 0 ? row - rowBytes : nullptr;
    for (int64_t i = 0; i < rowBytes; ++i) *o++ = uint8_t(row[i] - (above ? above[i] : 0));
  }
  return out;
}
