// The PDF side's image readers on any bytes, chosen by the first two bytes as the builder
// chooses them: TIFF pages turned into PDF image data, JPEG headers, PNG decodes and BMP
// samples. Nothing may crash, leak or allocate beyond the size caps.
#include <QBuffer>
#include <cstdint>
#include <new>

#include "output/pdf/PdfImageData.h"
#include "output/pdf/SimplePDF.h"
#include "output/pdf/TIFFImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  QBuffer input(&bytes);
  input.open(QIODevice::ReadOnly);
  try {
    switch (TPDFSimple::GetImageKind(&input)) {
      case TImageKind::Tiff: {
        TTIFFImage tiff;
        tiff.LoadFromStream(&input);
        QByteArray out;
        QBuffer output(&out);
        output.open(QIODevice::WriteOnly);
        tiff.CreatePDFStream(&output);
        break;
      }
      case TImageKind::Jpeg: {
        PdfJpegInfo info;
        ReadJpegInfo(bytes, info);
        break;
      }
      case TImageKind::Png: {
        PdfPngImage image;
        ReadPng(bytes, image);
        break;
      }
      case TImageKind::Bmp: {
        QByteArray rgb;
        int width = 0, height = 0;
        RGBSamplesFromBitmap(bytes, rgb, width, height);
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
