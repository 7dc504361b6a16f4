#pragma once
// The PDF import: open a PDF file, count its pages, render one page to a JPEG page file at
// a resolution, close. Pages are rendered by poppler with antialiasing on a white page,
// made a 24-bit bitmap and written at quality 90 with the resolution in the JFIF density.
//
// Failures raise PdfImportError, a plain text that callers put their prefix in front of.
// Poppler's own messages (repairs, broken objects) go to the message handler, not to
// stderr. GUI thread, or one thread at a time.
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class PdfImportError : public std::runtime_error {
public:
  explicit PdfImportError(const QString& message)
      : std::runtime_error(message.toUtf8().toStdString()) {}
};

namespace Poppler {
class Document;
}

// Where poppler's messages go (process-wide); an empty function drops them.
void SetPdfImportMessageHandler(std::function<void(const QString& message)> handler);

class TPdfImportDocument {
public:
  TPdfImportDocument();
  ~TPdfImportDocument();
  TPdfImportDocument(const TPdfImportDocument&) = delete;
  TPdfImportDocument& operator=(const TPdfImportDocument&) = delete;

  // Closes what was open first. Raises when the file cannot be read as a PDF or asks for a
  // password to be opened (one encrypted with an owner password only opens).
  void Open(const QString& fileName);
  bool IsOpen() const { return document_ != nullptr; }
  void Close();
  int PageCount() const;
  // Pixel size of page (1 to PageCount) rendered at dpi: the page's size in points times
  // dpi / 72, rounded.
  void PageSizeAt(int page, int dpi, qint64& width, qint64& height) const;
  // Renders page (1 to PageCount) at dpi into a JPEG file (written whole or not at all).
  // A page larger than the imaging layer's caps at that resolution is refused before
  // anything is rendered.
  void RenderPageToJpeg(int page, int dpi, const QString& fileName) const;

private:
  std::unique_ptr<Poppler::Document> document_;
  QString fileName_;
};
