/*
 * Turns values already taken from a page, such as its barcode text, its size and its projection,
 * into decisions about how it is filed, shown, cropped and saved. The functions work from their
 * arguments alone and share no state. Barcode text is cleaned first and then judged by its prefix.
 * A new page gets its coding from the scan settings, while a page read back gets it from its own
 * record.
 */
#include "acquisition/PageChecks.h"

#include "foundation/HVKCrypt.h"

#include <cmath>

quint8 SeparatorPageKind(quint8 barcodeMode, const QString& barcode, quint8 startMode,
                         quint8 pageKind) {
  const bool separatorsByName = barcodeMode == 2 || barcodeMode == 3;
  // A "PJ" barcode returns here whatever the mode, so it never reaches the general rule below: in
  // mode 3 with start mode 1 the page keeps its kind.
  if (barcode.startsWith(QLatin1String("PJ"), Qt::CaseInsensitive)) {
    if (separatorsByName && startMode == 2) return pkAttachment;
    return pageKind;
  }
  if (barcode.startsWith(QLatin1String("SP"), Qt::CaseInsensitive) ||
      barcode.startsWith(QLatin1String("SEP"), Qt::CaseInsensitive))
    return separatorsByName ? quint8(pkSeparator) : pageKind;
  // Only barcodes without a known prefix get here. In mode 1 "12345" gives a separator, while
  // "SP01" has already returned with the page's own kind.
  if (barcodeMode == 1 || barcodeMode == 3) return pkSeparator;
  return pageKind;
}

QString SeparatorLogLine(const QString& barcode, bool isSeparator) {
  return QStringLiteral("Barcode Value : ") + barcode + QStringLiteral(" ; Is Separator : ") +
         (isSeparator ? QStringLiteral("True") : QStringLiteral("False"));
}

QString BarcodePageText(const QString& symbolText, bool& keepPage) {
  QString text = symbolText.trimmed();
  // Deciphering comes first because the plain text may itself start with "->". The second trim
  // keeps blanks around it from hiding that prefix.
  if (text.endsWith(QLatin1Char('$'))) text = HVKDecryptString(text).trimmed();
  if (text.startsWith(QLatin1String("->"))) {
    text = text.mid(2, 999).trimmed();
    const bool remove = text.startsWith(QLatin1String("R@"));
    if (remove || text.startsWith(QLatin1String("K@"))) {
      text = text.mid(2, 999);
      if (remove) keepPage = false;
    }
  }
  return text;
}

void ThumbnailSize(int64_t width, int64_t height, int boxWidth, int boxHeight,
                   int64_t& thumbWidth, int64_t& thumbHeight, double& ratio) {
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) {
    thumbWidth = thumbHeight = 0;
    ratio = 0;
    return;
  }
  // Only one side is fitted to the box. A 2480 x 3508 page in 600 x 800 has ratio 3508 / 800 =
  // 4.385 and becomes 566 x 800.
  ratio = width > height ? double(width) / boxWidth : double(height) / boxHeight;
  // Rounding halves to even, the default rounding mode.
  thumbWidth = int64_t(std::nearbyint(double(width) / ratio));
  thumbHeight = int64_t(std::nearbyint(double(height) / ratio));
}

int64_t CropEdge(const std::vector<int64_t>& projection, int tolerance) {
  if (projection.empty()) return -1;
  int64_t largest = 0;
  for (int64_t v : projection) largest = std::max(largest, v);
  for (int64_t i = int64_t(projection.size()) - 1; i >= 0; --i) {
    // With a largest value of 50 and tolerance 10, a 3 scales to 12 and counts as an edge; 2 (8)
    // is too empty and 48 (192) too full.
    const int64_t v = largest > 0 ? projection[size_t(i)] * 200 / largest : 0;
    if (tolerance < v && v < 200 - tolerance) return i;
  }
  return int64_t(projection.size()) - 1;
}

void SetPageFileParams(TIOParamsVals& params, int dpi, bool blackAndWhite, int colorMode,
                       int jpegQuality) {
  params.DpiX = params.DpiY = dpi;
  params.XResolution = params.YResolution = dpi;
  params.TiffOrientation = 1;
  if (!blackAndWhite && colorMode == 1) {
    params.TiffCompression = ioTIFF_JPEG;
    params.TiffPhotometric = ioTIFF_BLACKISZERO;
    params.JpegColorKind = ioJPEG_GRAYLEV;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.JpegQuality = jpegQuality;
  } else if (!blackAndWhite && colorMode == 2) {
    params.TiffCompression = ioTIFF_JPEG;
    params.TiffPhotometric = ioTIFF_YCBCR;
    params.JpegColorKind = ioJPEG_YCbCr;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.JpegQuality = jpegQuality;
  } else {
    // A bilevel photometric, so grey and colour pages are thresholded to one bit.
    params.TiffCompression = ioTIFF_G4FAX;
    params.TiffPhotometric = ioTIFF_BLACKISZERO;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
}

void KeepPageFileKind(TIOParamsVals& params, int jpegQuality) {
  // Must precede the JPEG test: a one-bit page recorded as JPEG becomes Group 4 here and so skips
  // the JPEG colour kind.
  if (params.BitsPerSample == 1 && params.SamplesPerPixel == 1)
    params.TiffCompression = ioTIFF_G4FAX;
  if (params.TiffCompression == ioTIFF_JPEG)
    params.JpegColorKind = params.SamplesPerPixel == 1 ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
  if (jpegQuality > 0) params.JpegQuality = jpegQuality;
}
