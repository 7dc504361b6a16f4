// qp-pdf-build OUTPUT PAGE...: builds OUTPUT from the page files with the output job's
// sequence of calls (new document saved and reloaded, one page per file, the template
// page deleted, saved over the loaded file). Page sizes follow each file's resolution.
// The document is built under a temporary name in OUTPUT's folder and renamed over OUTPUT
// only when whole: on failure an old OUTPUT stays as it was and no new file appears.
#include "foundation/Exception.h"
#include "output/pdf/SimplePDF.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qp-pdf-build OUTPUT PAGE...\n");
    return 2;
  }
  QString target = QString::fromLocal8Bit(argv[1]);
  QString work = QFileInfo(target).absoluteDir().filePath(TPDFSimple::NewTempFileName());
  try {
    {
      TPDFSimple pdf;
      pdf.NewDocument();
      pdf.SaveToFile(work, true);
      int n = 0;
      for (int i = 2; i < argc; ++i) {
        TPDFImage image;
        image.WidthCode = kPageSizeFromResolution;
        image.HeightCode = kPageSizeFromResolution;
        image.FileName = QString::fromLocal8Bit(argv[i]);
        pdf.CreatePageFromImage(++n, image);
      }
      pdf.DeletePage(n + 1);
      pdf.SaveToFile(work, false);
    }
    if (!MoveFileAcrossVolumes(work, target))
      throw Exception(QStringLiteral("Failed to save the ") + target + QStringLiteral("."));
  } catch (const std::exception& e) {
    TPDFSimple::DeleteFileIfExists(work);
    std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
