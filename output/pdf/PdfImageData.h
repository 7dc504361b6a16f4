#pragma once
// What the PDF image objects need to know of JPEG and PNG files: the JPEG frame header and
// density (libjpeg-turbo), the PNG rows, palette, transparency and pHYs (libpng).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The TIFF reader's size caps, held by every image the PDF side decodes or sizes a buffer
// from: true when a page of width x height pixels is within them.
bool PdfImageSizeAllowed(int64_t width, int64_t height);

struct PdfJpegInfo {
  int Width = 0, Height = 0, Components = 0;
  bool AdobeMarker = false;   // the data carry an Adobe APP14 segment (CMYK stored inverted)
  int DensityUnit = 0;        // 0 aspect ratio only, 1 per inch, 2 per centimetre
  int XDensity = 0, YDensity = 0;
};
// False when the bytes are not a readable JPEG header or the size is over the caps.
bool ReadJpegInfo(const QByteArray& data, PdfJpegInfo& info);

struct PdfPngImage {
  int Width = 0, Height = 0, BitDepth = 0, ColorType = 0;
  // Colour samples without alpha, rows packed as PNG stores them (big-endian 16-bit).
  QByteArray Samples;
  // Alpha samples of colour types 4 and 6, at the same bit depth.
  QByteArray Alpha;
  std::vector<uint8_t> Palette;  // three bytes an entry
  bool HasPalette = false;
  bool HasColorKey = false;      // tRNS colour key (types 0 and 2)
  int Key[3] = {0, 0, 0};
  int TransparentIndex = -1;     // first fully transparent palette entry (type 3)
  bool HasPhys = false;
  uint32_t PhysX = 0, PhysY = 0; // pixels a metre when the unit is 1
  int PhysUnit = 0;
};
// Decodes the whole image; false with a reason in error when it cannot (a size over the
// caps included).
bool ReadPng(const QByteArray& data, PdfPngImage& image, QString* error = nullptr, bool headerOnly = false);

// Rows of rowBytes bytes, each led by a PNG filter byte ("Up"), for /Predictor 15.
QByteArray PngPredictRows(const QByteArray& rows, int64_t rowBytes);

// Red, green, blue samples (rows from the top) of a BMP file; raises when it cannot.
void RGBSamplesFromBitmap(const QByteArray& bmp, QByteArray& rgb, int& width, int& height);
