#include "foundation/Exception.h"
#include "output/pdf/PdfImageData.h"

void RGBSamplesFromBitmap(const QByteArray&, QByteArray&, int&, int&) {
  throw Exception(QStringLiteral("Bitmap images are not available yet."));
}
