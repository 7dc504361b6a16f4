#pragma once
// Writes the image data of one TIFF page: cuts it into strips, prepares each row in the
// sample layout the page's tags announce, codes it, and adds RowsPerStrip, StripOffsets
// and StripByteCounts (for old-style JPEG also 512, 513, 514 and 530) to the entries.
#include <cstdint>

class ByteStream;
class TIEBitmap;
class TColorQuantizer;
class TTiffEntryList;
struct ProgressRecord;
struct TIOParamsVals;

// The colour model written into the page.
enum class TTiffColorModel { WhiteIsZero, BlackIsZero, RGB, Palette, CMYK, YCbCr, CIELab };

// One sample per pixel that indexes grey levels or a palette.
inline bool IsIndexColorModel(TTiffColorModel m) {
  return m == TTiffColorModel::BlackIsZero || m == TTiffColorModel::Palette ||
         m == TTiffColorModel::WhiteIsZero;
}

struct TTiffCodingRecord {
  int Compression = 1;  // the TIFF code: 1, 2, 3, 4, 5, 6, 7, 32773, 32946
  bool G3TwoD = false;
  int FillOrder = 1;
  TTiffColorModel ColorModel = TTiffColorModel::RGB;
  int Predictor = 1;
  const TColorQuantizer* Quantizer = nullptr;  // palette and grey models
  int BitsPerSample = 8;
  int JpegQuality = 80;
  int JpegColorKind = 2;
  const TIOParamsVals* Params = nullptr;  // strip count, Deflate level, LZW hook
  bool AlphaFlag = false;                 // set here: RGBA samples were written
};

// Whether the page's samples carry the bitmap's alpha (RGB model, 24-bit bitmap with an
// alpha mask, compression 1, 5 or 32773).
bool TiffWritesAlpha(const TIEBitmap& bitmap, const TTiffCodingRecord& coding);

// Raises Exception for an empty bitmap and for failures of libjpeg and zlib. A short
// write sets the abort flag: the strips started so far are still recorded.
void EncodeTiffStrips(ByteStream& stream, const TIEBitmap& bitmap, TTiffEntryList& entries,
                      ProgressRecord& progress, TTiffCodingRecord& coding);
