#pragma once
// The image file input and output of the pages: a bitmap and its parameter record, loaded
// and saved by file extension (any case). BMP (".bmp", ".dib", ".rle"), JPEG (".jpg",
// ".jpeg", ".jpe", ".jif"), PNG, PCX, DCX and Photoshop go to the imaging layer's codecs,
// ".tif"/".tiff"/".xif" to the TIFF codec, headerless Group 3 fax (".fax", ".g3n", ".g3f")
// to our fax decoder; icons, cursors and WBMP to Qt's readers; GIF, JPEG 2000, Targa and
// the portable bitmap family to MagickCore; DICOM (".dcm", ".dic", ".dicom") to DCMTK,
// Windows metafiles (".wmf") to libwmf, enhanced metafiles (".emf") to libemf2svg and Qt SVG,
// Canon raw (".crw") to LibRaw (kImageReaders in the source has the whole table). Only BMP,
// JPEG, PNG and TIFF are written. Any other extension is an error.
// Failures raise Exception.
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QString>

enum class TImageFileKind {
  Bmp, Jpeg, Png, Tiff,
  Ico, Cur, Wbmp,                             // Qt's readers
  Gif, Pcx, Dcx, Psd, Jpeg2000, J2k, Tga, Pnm,  // MagickCore, bar PCX, DCX and Photoshop
  FaxNormal, FaxFine,                         // headerless Group 3 data
  Dicom, Wmf, Emf, Crw,                       // each through a library of its own
};

// The kind of a file by its extension; raises Exception for any other extension.
TImageFileKind ImageFileKindOf(const QString& fileName);

// Whether the program writes files of that kind (BMP, JPEG, PNG, TIFF).
bool ImageFileKindWritable(TImageFileKind kind);

class TImageEnIO {
public:
  // Works on a bitmap of its own.
  TImageEnIO();
  // Works on the caller's bitmap, which must outlive it.
  explicit TImageEnIO(TIEBitmap* attached);
  TImageEnIO(const TImageEnIO&) = delete;
  TImageEnIO& operator=(const TImageEnIO&) = delete;

  TIEBitmap& IEBitmap() { return *bitmap_; }
  const TIEBitmap& IEBitmap() const { return *bitmap_; }

  // What the last load found, and what the next save writes.
  TIOParamsVals Params;

  // Loads by extension. The record is reset first (the TIFF page to read and the LZW hooks
  // stay), then holds what the file states, its name and its type.
  void LoadFromFile(const QString& fileName);
  // Saves by extension with Params; the file is replaced only once completely written.
  void SaveToFile(const QString& fileName);

  void LoadFromStream(ByteStream& stream, TImageFileKind kind);
  void SaveToStream(ByteStream& stream, TImageFileKind kind);

  // Releases the pixel memory.
  void FreeBitmap() { bitmap_->Free(); }

private:
  void resetForLoad();

  TIEBitmap own_;
  TIEBitmap* bitmap_;
};
