/*
 * Turns the bytes of a Canon raw file into a 24-bit bitmap by driving one LibRaw object through
 * its stages: open, unpack, process, make image. The stages' return codes go through checkRaw,
 * which throws, while damage that LibRaw reports only by callback lands in a local flag tested
 * after each of the two decoding stages. The picture is built in a local bitmap and handed over at
 * the end, so a failure in any stage leaves the caller's bitmap and params untouched.
 */
#include "platform/imaging/raw/CrwReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <cstring>
#include <memory>

#include <libraw/libraw.h>

namespace {

QString crwFailure(const QString& what) { return QStringLiteral("Cannot read the CRW data: ") + what; }

void checkRaw(int code) {
  if (code != LIBRAW_SUCCESS) throw ImagingError(crwFailure(QString::fromLatin1(libraw_strerror(code))));
}

// The library calls this for every piece of data it could not decode, then goes on.
void noteDamage(void* damaged, const char*, const int) { *static_cast<bool*>(damaged) = true; }

// The CIFF file: byte order "II" or "MM", then the heap's signature at 6.
bool isCiff(const QByteArray& data) {
  // Six header bytes and the eight-byte signature make 14, the least length that can hold both.
  return data.size() >= 14 && (data.startsWith("II") || data.startsWith("MM")) &&
         data.mid(6, 8) == "HEAPCCDR";
}

}  // namespace

void LoadCrwImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The CRW file is empty"));
  if (!isCiff(data)) throw ImagingError(QStringLiteral("The data is not a Canon raw (CIFF) file"));
  // Large object: LibRaw keeps its whole state inside it.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  bool damaged = false;
  raw->set_dataerror_handler(noteDamage, &damaged);
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_bps = 8;
  raw->imgdata.params.output_color = 1;  // sRGB
  // LibRaw reads from this buffer instead of copying it, so it must stay alive through unpack.
  QByteArray input = data;
  checkRaw(raw->open_buffer(input.data(), size_t(input.size())));
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  // The sizes first: nothing of the raw data is read for a picture beyond the caps.
  CodecSupport::CheckImageSize("CRW", sizes.raw_width, sizes.raw_height);
  CodecSupport::CheckImageSize("CRW", sizes.width, sizes.height);
  checkRaw(raw->unpack());
  if (damaged) throw ImagingError(crwFailure(QStringLiteral("the raw data is damaged")));
  checkRaw(raw->dcraw_process());
  if (damaged) throw ImagingError(crwFailure(QStringLiteral("the raw data is damaged")));
  int code = LIBRAW_SUCCESS;
  const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
      raw->dcraw_make_mem_image(&code), &LibRaw::dcraw_clear_mem);
  // A null picture with a success code still has to throw, so it is given the unspecified error.
  if (!image) checkRaw(code == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : code);
  const int64_t width = image->width, height = image->height;
  CodecSupport::CheckImageSize("CRW", width, height);
  // For 3000 by 2000 pixels the loop below reads 18,000,000 bytes; a shorter block is refused
  // here.
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8 ||
      int64_t(image->data_size) < width * height * 3)
    throw ImagingError(crwFailure(QStringLiteral("unexpected developed picture")));
  TIEBitmap loaded;
  loaded.AllocateUninitialized(width, height, ie24RGB);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* s = image->data + y * width * 3;
    uint8_t* d = loaded.Scanline(y);
    for (int64_t x = 0; x < width; ++x) {
      // LibRaw gives red first and the bitmap holds blue first: 200, 100, 50 becomes 50, 100, 200.
      d[x * 3] = s[x * 3 + 2];
      d[x * 3 + 1] = s[x * 3 + 1];
      d[x * 3 + 2] = s[x * 3];
    }
  }
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, 0, 0);
  bitmap = std::move(loaded);
}
