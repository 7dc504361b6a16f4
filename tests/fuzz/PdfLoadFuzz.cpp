// Loads arbitrary bytes as a PDF; whatever loads has its pages walked and is written
// again, which must not crash, hang or allocate without bound.
#include <QBuffer>
#include <cstdint>

#include "output/pdf/PdfDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PdfDocument doc;
  try {
    doc.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    int count = doc.PageCount();
    for (int n = 1; n <= count && n <= 64; ++n) {
      PdfObject* page = doc.Page(n);
      doc.PageBox(page);
      doc.PageRotation(page);
    }
    // A decrypted file is saved again under its key; its pages stay closed to edits.
    if (count > 0 && (!doc.Encrypted() || doc.Decrypted())) {
      if (!doc.Encrypted()) {
        doc.InsertBlankPage(1, 100, 100);
        doc.DeletePages(QStringLiteral("1"));
      }
      QByteArray out;
      QBuffer buffer(&out);
      buffer.open(QIODevice::WriteOnly);
      doc.SaveToDevice(&buffer);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
