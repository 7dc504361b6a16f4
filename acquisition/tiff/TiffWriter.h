#pragma once
// Saves one bitmap and its parameter record as one TIFF 6.0 page (little-endian, strips
// and values before the directory, entries sorted by tag).
#include <QString>

class ByteStream;
class TIEBitmap;
struct ProgressRecord;
struct TIOParamsVals;

// New-file mode (append false): a single-page TIFF from the stream's position; returns 1.
// Append mode: the page is added to the little-endian TIFF that starts at the stream's
// position, at the record's page position (past the end: appended); returns the pages in
// the stream afterwards, or 0 (abort flag set, nothing written) when the stream is not
// such a TIFF. A null bitmap writes a directory of parameter tags only. The record's
// values are normalised in place. A short write sets the abort flag and no directory is
// written. Failures of libjpeg and zlib raise Exception.
int SaveTiffImage(ByteStream& stream, bool append, const TIEBitmap* bitmap,
                  ProgressRecord& progress, TIOParamsVals& params);

// The ".tif" save by file name: written under a temporary name in the same folder, then
// renamed; the record then holds the file name and the file type. Raises Exception (and
// leaves no file under fileName) when the page was not completely written.
void SaveTiffImage(const QString& fileName, const TIEBitmap& bitmap, TIOParamsVals& params,
                   ProgressRecord* progress = nullptr);
