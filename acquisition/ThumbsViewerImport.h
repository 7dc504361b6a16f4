#pragma once
// Helpers of the strip's page import (TThumbsViewer::AddFromFiles) that stand on their own:
// the file list splitter and the resolution and colour step applied to every imported page.
#include "foundation/Exception.h"

#include <QString>
#include <QStringList>

class TImageEnIO;

// The failure of TThumbsViewer::AddFromFiles: its text, and the position in the list of the
// file that failed (the files after it were not imported).
class TImportFailure : public Exception {
public:
  TImportFailure(QString message, int failedIndex)
      : Exception(std::move(message)), FailedIndex(failedIndex) {}
  int FailedIndex;
};

// Splits a file list at ";" outside double quotes. Inside quotes a doubled quote is one
// quote character; blanks belong to the names; empty items are skipped.
QStringList SplitImportFileList(const QString& fileList);

// True when the first four characters of the file's extension are ".tif" in any case.
bool IsTiffImportFile(const QString& fileName);

// The import's resolution and colour step on a loaded image. With resampleToScanDpi, an
// image whose resolution differs from the scan resolution is resampled to it (rfBicubic
// when both sides shrink, rfNone otherwise) and tagged with it; an image that states no
// resolution is taken at the scan resolution as it is. Then the image and its parameters
// follow the scan colour mode: 0 one-bit Group 4, 1 grey JPEG, 2 YCbCr JPEG.
// Failures raise Exception prefixed "[ResampleImage] : ".
void ResampleImage(TImageEnIO& io, double scanDpi, int scanColorMode, bool resampleToScanDpi);
