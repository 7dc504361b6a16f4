/*
 * Decodes the first frame of a DICOM file held in memory into a 1-bit, 8-bit grey or 24-bit colour
 * bitmap. LoadDicomImage parses the data set, takes the size from its header fields and checks
 * that size and the amount of uncompressed pixel data before DCMTK renders anything. The rendered
 * samples are copied into a local bitmap that moves to the caller as the last step, so a failure
 * on the way leaves the caller's bitmap alone.
 */
#include "platform/imaging/dicom/DicomReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmimage/diregist.h"  // colour pictures
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"

namespace {

// The decoders, once for the process; the library's own log stays quiet (its failures
// come back as statuses and become our errors).
void initialiseDcmtk() {
  static std::once_flag once;
  // Codec registration is global to DCMTK; call_once makes concurrent first loads wait until it is
  // complete. It must come before the DicomImage is built, which needs the codecs for compressed
  // pixel data.
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  });
}

QString dicomFailure(const QString& what) {
  return QStringLiteral("Cannot read the DICOM data: ") + what;
}

Uint16 requiredUint16(DcmItem& set, const DcmTagKey& key, const char* name) {
  Uint16 value = 0;
  if (set.findAndGetUint16(key, value).bad())
    throw ImagingError(dicomFailure(QStringLiteral("no %1").arg(QLatin1String(name))));
  return value;
}

// Uncompressed pixel data shorter than the first frame would be read as if whole, the rest
// left black: refuse it as a cut file.
void checkNativeLength(DcmDataset& set, E_TransferSyntax xfer, int64_t width, int64_t height) {
  // The length of compressed data does not follow from the dimensions, so it cannot be checked
  // this way.
  if (DcmXfer(xfer).isEncapsulated()) return;
  DcmElement* pixels = nullptr;
  if (set.findAndGetElement(DCM_PixelData, pixels).bad() || !pixels)
    throw ImagingError(dicomFailure(QStringLiteral("no pixel data")));
  const int64_t samples = requiredUint16(set, DCM_SamplesPerPixel, "samples per pixel");
  const int64_t bits = requiredUint16(set, DCM_BitsAllocated, "bits allocated");
  // One frame, rounded up to whole bytes: 512 x 512 with one 16-bit sample needs 524288 bytes, 10
  // x 1 at one bit needs 2.
  const int64_t needed = (width * height * samples * bits + 7) / 8;
  if (int64_t(pixels->getLength()) < needed)
    throw ImagingError(dicomFailure(QStringLiteral("the pixel data ends early (%1 of %2 bytes)")
                                        .arg(pixels->getLength())
                                        .arg(needed)));
}

}  // namespace

void LoadDicomImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  initialiseDcmtk();
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The DICOM file is empty"));
  DcmFileFormat file;
  {
    DcmInputBufferStream stream;
    stream.setBuffer(data.constData(), offile_off_t(data.size()));
    // Marks the buffer as the whole input, so the parser does not wait for more to be supplied.
    stream.setEos();
    file.transferInit();
    const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    if (read.bad()) throw ImagingError(dicomFailure(QString::fromLocal8Bit(read.text())));
  }
  DcmDataset* set = file.getDataset();
  if (!set || !set->tagExists(DCM_PixelData))
    throw ImagingError(dicomFailure(QStringLiteral("no pixel data")));
  // The size first, from the data set alone.
  const int64_t width = requiredUint16(*set, DCM_Columns, "columns");
  const int64_t height = requiredUint16(*set, DCM_Rows, "rows");
  CodecSupport::CheckImageSize("DICOM", width, height);
  const E_TransferSyntax xfer = set->getOriginalXfer();
  checkNativeLength(*set, xfer, width, height);

  // The first frame only: the partial access decodes no other.
  DicomImage image(&file, xfer, CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal)
    throw ImagingError(dicomFailure(QString::fromLatin1(DicomImage::getString(image.getStatus()))));
  // The copy loops below step by the header's width, so a differing size would misplace rows or
  // read past the output.
  if (int64_t(image.getWidth()) != width || int64_t(image.getHeight()) != height)
    throw ImagingError(dicomFailure(QStringLiteral("the picture's size differs from the header's")));
  const bool mono = image.isMonochrome() != 0;
  Uint16 bitsStored = 0;
  // The status is ignored: without the tag bitsStored stays 0 and a monochrome picture becomes
  // ie8g.
  set->findAndGetUint16(DCM_BitsStored, bitsStored);
  if (mono) {
    // Must be chosen before getOutputData, which applies it while rendering. A lookup table is
    // used only when no window is stored.
    if (image.getWindowCount() > 0) image.setWindow(0);
    else if (image.getVoiLutCount() > 0) image.setVoiLut(0);
  }
  // Eight bits a sample, frame 0, colours interleaved by pixel. The buffer belongs to image and
  // its rows have no padding, unlike those of the bitmap.
  const auto* out = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
  if (!out || image.getOutputDataSize(8) < size_t(width * height * (mono ? 1 : 3)))
    throw ImagingError(dicomFailure(QString::fromLatin1(DicomImage::getString(image.getStatus()))));

  TIEBitmap loaded;
  if (mono && bitsStored == 1) {
    // Needs the zeroed allocation, because the loop writes only the white pixels.
    loaded.Allocate(width, height, ie1g);
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x)
        if (out[y * width + x] >= 128) loaded.SetBit(x, y, true);
  } else if (mono) {
    loaded.AllocateUninitialized(width, height, ie8g);
    for (int64_t y = 0; y < height; ++y) std::memcpy(loaded.Scanline(y), out + y * width, size_t(width));
  } else {
    loaded.AllocateUninitialized(width, height, ie24RGB);
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* s = out + y * width * 3;
      uint8_t* d = loaded.Scanline(y);
      for (int64_t x = 0; x < width; ++x) {
        // Red, green, blue turns into blue, green, red: 10, 20, 30 is stored as 30, 20, 10.
        d[x * 3] = s[x * 3 + 2];
        d[x * 3 + 1] = s[x * 3 + 1];
        d[x * 3 + 2] = s[x * 3];
      }
    }
  }
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, 0, 0);
  bitmap = std::move(loaded);
}
