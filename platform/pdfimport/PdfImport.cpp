/*
 * Opens a PDF through poppler, measures its pages and turns one page at a time into a JPEG file. A
 * file must be open before pages are counted, measured or rendered. Rendering starts with the
 * measurement, which also checks the page number and resolution, and poppler draws only a page
 * whose size passed the caps. Poppler's messages take a separate, process-wide route through a
 * handler guarded by a mutex.
 */
#include "platform/pdfimport/PdfImport.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/TIOParamsVals.h"
#include "platform/imaging/qt/BitmapToQImage.h"

#include <poppler-qt6.h>

#include <QImage>
#include <QVariant>
#include <cmath>
#include <mutex>

namespace {

std::mutex handlerLock;
std::function<void(const QString&)> messageHandler;

void PopplerMessage(const QString& message, const QVariant&) {
  std::function<void(const QString&)> handler;
  {
    // The handler is copied under the lock and called after its release, so a handler that
    // installs another one does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(handlerLock);
    handler = messageHandler;
  }
  if (handler) handler(message);
}

// Poppler prints through qDebug until it is told otherwise.
void RoutePopplerMessages() {
  static std::once_flag once;
  std::call_once(once, [] { Poppler::setDebugErrorFunction(&PopplerMessage, QVariant()); });
}

}  // namespace

void SetPdfImportMessageHandler(std::function<void(const QString& message)> handler) {
  RoutePopplerMessages();
  std::lock_guard<std::mutex> lock(handlerLock);
  messageHandler = std::move(handler);
}

TPdfImportDocument::TPdfImportDocument() { RoutePopplerMessages(); }

TPdfImportDocument::~TPdfImportDocument() = default;

void TPdfImportDocument::Open(const QString& fileName) {
  Close();
  // The new document stays in a local until both checks pass. A failed Open therefore leaves the
  // object closed, not half set up.
  std::unique_ptr<Poppler::Document> document = Poppler::Document::load(fileName);
  if (!document) throw PdfImportError(QStringLiteral("%1 cannot be read as a PDF file").arg(fileName));
  if (document->isLocked())
    throw PdfImportError(QStringLiteral("%1 asks for a password").arg(fileName));
  document->setRenderHint(Poppler::Document::Antialiasing, true);
  document->setRenderHint(Poppler::Document::TextAntialiasing, true);
  document->setPaperColor(Qt::white);
  document_ = std::move(document);
  fileName_ = fileName;
}

void TPdfImportDocument::Close() {
  document_.reset();
  fileName_.clear();
}

int TPdfImportDocument::PageCount() const {
  if (!document_) throw PdfImportError(QStringLiteral("No PDF file is open"));
  return std::max(0, document_->numPages());
}

void TPdfImportDocument::PageSizeAt(int page, int dpi, qint64& width, qint64& height) const {
  if (page < 1 || page > PageCount())
    throw PdfImportError(QStringLiteral("Page %1 is outside 1 to %2").arg(page).arg(PageCount()));
  if (dpi <= 0) throw PdfImportError(QStringLiteral("Resolution %1 is not valid").arg(dpi));
  // Poppler counts pages from 0, callers from 1.
  const std::unique_ptr<Poppler::Page> p = document_->page(page - 1);
  if (!p) throw PdfImportError(QStringLiteral("Page %1 cannot be read").arg(page));
  const QSizeF points = p->pageSizeF();
  // A point is 1/72 inch: 595 x 842 points at 150 dpi give 1239.58 x 1754.17, rounded below to
  // 1240 x 1754.
  const double w = points.width() * dpi / 72.0, h = points.height() * dpi / 72.0;
  // A page size too large for a 64-bit count is as refused as any other beyond the caps.
  constexpr double kHuge = 1e15;
  // The clamp comes before the cast, because converting a double beyond the qint64 range is
  // undefined.
  width = qint64(std::nearbyint(std::min(std::max(w, 0.0), kHuge)));
  height = qint64(std::nearbyint(std::min(std::max(h, 0.0), kHuge)));
}

void TPdfImportDocument::RenderPageToJpeg(int page, int dpi, const QString& fileName) const {
  qint64 width = 0, height = 0;
  PageSizeAt(page, dpi, width, height);
  // One pixel more each way: renderers round a fractional side either way.
  if (width + 1 > CodecSupport::kMaxSide || height + 1 > CodecSupport::kMaxSide ||
      (width + 1) * (height + 1) > CodecSupport::kMaxPixels)
    throw PdfImportError(QStringLiteral("Page %1 at %2 dpi (%3 x %4 pixels) is too large")
                             .arg(page).arg(dpi).arg(width).arg(height));
  // A tiny side rounds to 0, for example 0.4 point at 72 dpi.
  if (width == 0 || height == 0)
    throw PdfImportError(QStringLiteral("Page %1 has no area").arg(page));
  const std::unique_ptr<Poppler::Page> p = document_->page(page - 1);
  if (!p) throw PdfImportError(QStringLiteral("Page %1 cannot be read").arg(page));
  const QImage image = p->renderToImage(dpi, dpi);
  if (image.isNull()) throw PdfImportError(QStringLiteral("Page %1 cannot be rendered").arg(page));
  const TIEBitmap bitmap = QImageToBitmap24(image);
  TIOParamsVals params;
  params.JpegQuality = 90;
  params.JpegColorKind = ioJPEG_YCbCr;
  params.DpiX = params.DpiY = dpi;
  try {
    // Errors of the JPEG writer are raised again with their text, so callers have one exception
    // type to catch.
    SaveJpegFile(fileName, bitmap, params);
  } catch (const std::exception& e) {
    throw PdfImportError(QString::fromUtf8(e.what()));
  }
}
