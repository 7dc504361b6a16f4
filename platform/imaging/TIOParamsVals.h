#pragma once
// The image parameter record that travels beside a bitmap: what a reader found in a file
// and what a writer is asked to write. Reset() gives the defaults below.
//
// The texts of TIFF ASCII tags (DocumentName, Make, the EXIF dates, ...) are QByteArray:
// the tag's bytes without the closing zero, in whatever 8-bit code the file's maker used
// (often windows-1252). A page read and written again keeps them byte for byte; nothing
// decodes them. A text the program makes itself goes in as 7-bit ASCII, the only code
// TIFF defines for these tags and the one every reader takes the same way.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <set>

class ByteStream;

// Resolution used when a file gives none (dots per inch).
inline constexpr int kDefaultDpi = 300;

// LZW encoder hook: codes one row into the stream. state is null at the start of each
// strip and belongs to the hook; a null row ends the strip (the hook flushes and frees
// its state). Returns false when a write to the stream came up short.
using TLzwEncodeHook = bool (*)(const uint8_t* row, int64_t length, ByteStream& stream,
                                void** state);
// LZW decoder hook: expands one whole strip into at most maxSize bytes; an empty result
// means failure.
using TLzwDecodeHook = QByteArray (*)(const uint8_t* data, int64_t length, int64_t maxSize);

// TIFF compression kinds of the record (not the TIFF codes).
enum TIOTiffCompression : uint8_t {
  ioTIFF_UNCOMPRESSED = 0,
  ioTIFF_CCITT1D = 1,
  ioTIFF_G3FAX1D = 2,
  ioTIFF_G3FAX2D = 3,
  ioTIFF_G4FAX = 4,
  ioTIFF_LZW = 5,
  ioTIFF_OLDJPEG = 6,
  ioTIFF_JPEG = 7,
  ioTIFF_PACKBITS = 8,
  ioTIFF_ZIP = 9,
  ioTIFF_DEFLATE = 10,
  ioTIFF_UNKNOWN = 11,
};

// Photometric kinds of the record.
enum TIOTiffPhotometric : uint8_t {
  ioTIFF_WHITEISZERO = 0,
  ioTIFF_BLACKISZERO = 1,
  ioTIFF_RGB = 2,
  ioTIFF_RGBPALETTE = 3,
  ioTIFF_TRANSPMASK = 4,
  ioTIFF_CMYK = 5,
  ioTIFF_YCBCR = 6,
  ioTIFF_CIELAB = 7,
};

// JPEG colour kinds.
enum TIOJPEGColorspace : uint8_t {
  ioJPEG_RGB = 0,
  ioJPEG_GRAYLEV = 1,
  ioJPEG_YCbCr = 2,
  ioJPEG_CMYK = 3,
  ioJPEG_YCbCrK = 4,
};

// File types stored by a save or load by name.
enum TIOFileType : int { ioUnknown = 0, ioTIFF = 1 };

// Values of an EXIF sub-directory. Absent integers and reals are -1 (-1000 for the
// values that may be negative).
struct TIOExifVals {
  double ExposureTime = -1;                 // 33434
  double FNumber = -1;                      // 33437
  int ExposureProgram = -1;                 // 34850
  int ISOSpeedRatings[2] = {0, 0};          // 34855
  QString ExifVersion;                      // 36864, e.g. "0220"
  QByteArray DateTimeOriginal;              // 36867
  QByteArray DateTimeDigitized;             // 36868
  double CompressedBitsPerPixel = -1;       // 37122
  double ShutterSpeedValue = -1000;         // 37377
  double ApertureValue = -1;                // 37378
  double BrightnessValue = -1000;           // 37379
  double ExposureBiasValue = -1000;         // 37380
  double MaxApertureValue = -1;             // 37381
  double SubjectDistance = -1;              // 37382
  int MeteringMode = -1;                    // 37383
  int LightSource = -1;                     // 37384
  int Flash = -1;                           // 37385
  double FocalLength = -1;                  // 37386
  QByteArray MakerNote;                     // 37500
  QString UserComment;                      // 37510 text
  QByteArray UserCommentCode;               // 37510 8-byte character-code prefix
  QByteArray SubsecTime;                    // 37520
  QByteArray SubsecTimeOriginal;            // 37521
  QByteArray SubsecTimeDigitized;           // 37522
  QString FlashPixVersion;                  // 40960, e.g. "0100"
  int ColorSpace = -1;                      // 40961
  int PixelXDimension = -1;                 // 40962
  int PixelYDimension = -1;                 // 40963
  QByteArray RelatedSoundFile;              // 40964
  double FocalPlaneXResolution = -1;        // 41486
  double FocalPlaneYResolution = -1;        // 41487
  int FocalPlaneResolutionUnit = -1;        // 41488
  double ExposureIndex = -1;                // 41493
  int SensingMethod = -1;                   // 41495
  int FileSource = -1;                      // 41728
  int SceneType = -1;                       // 41729
  int ExposureMode = -1;                    // 41986
  int WhiteBalance = -1;                    // 41987
  double DigitalZoomRatio = -1;             // 41988
  int FocalLengthIn35mmFilm = -1;           // 41989
  int SceneCaptureType = -1;                // 41990
  int GainControl = -1;                     // 41991
  int Contrast = -1;                        // 41992
  int Saturation = -1;                      // 41993
  int Sharpness = -1;                       // 41994
  int SubjectDistanceRange = -1;            // 41996
  QByteArray ImageUniqueID;                 // 42016
  // The EXIF tags the source carried (some are written back only when present).
  std::set<int> TagsRead;
};

// Values of a GPS sub-directory (tags 0 to 29).
struct TIOGpsVals {
  QString VersionID;                  // 0, e.g. "2.2.0.0"
  QByteArray LatitudeRef;             // 1
  double Latitude[3] = {0, 0, 0};     // 2 degrees, minutes, seconds
  QByteArray LongitudeRef;            // 3
  double Longitude[3] = {0, 0, 0};    // 4
  int AltitudeRef = 0;                // 5
  double Altitude = 0;                // 6
  double TimeStamp[3] = {0, 0, 0};    // 7
  QByteArray Satellites;              // 8
  QByteArray Status;                  // 9
  QByteArray MeasureMode;             // 10
  double DOP = 0;                     // 11
  QByteArray SpeedRef;                // 12
  double Speed = 0;                   // 13
  QByteArray TrackRef;                // 14
  double Track = 0;                   // 15
  QByteArray ImgDirectionRef;         // 16
  double ImgDirection = 0;            // 17
  QByteArray MapDatum;                // 18
  QByteArray DestLatitudeRef;         // 19
  double DestLatitude[3] = {0, 0, 0}; // 20
  QByteArray DestLongitudeRef;        // 21
  double DestLongitude[3] = {0, 0, 0};// 22
  QByteArray DestBearingRef;          // 23
  double DestBearing = 0;             // 24
  QByteArray DestDistanceRef;         // 25
  double DestDistance = 0;            // 26
  QByteArray ProcessingMethod;        // 27
  QByteArray AreaInformation;         // 28
  QByteArray DateStamp;               // 29
};

struct TIOParamsVals {
  // Back to the defaults (every value below).
  void Reset() { *this = TIOParamsVals(); }

  // Image
  int64_t Width = 0, Height = 0;                 // as read
  int64_t OriginalWidth = 0, OriginalHeight = 0; // the page's full size
  int BitsPerSample = 8;                         // 1, 2, 4, 8 or 16
  int SamplesPerPixel = 3;                       // 1, 3 or 4
  int DpiX = kDefaultDpi, DpiY = kDefaultDpi;    // dots per inch
  double XResolution = kDefaultDpi;              // the same as reals, unrounded
  double YResolution = kDefaultDpi;
  bool ResolutionAbsent = false;                 // as read: the file stated no resolution
  QString FileName;
  int FileType = ioUnknown;
  int ImageCount = 0;                            // pages in the file, as read

  // TIFF
  uint8_t TiffCompression = ioTIFF_UNCOMPRESSED;
  uint8_t TiffPhotometric = ioTIFF_RGB;
  int TiffPageIndex = 0;          // page to read; where an added page goes in append mode
  int TiffSubfileType = 0;        // NewSubfileType
  int TiffXPos = 0, TiffYPos = 0; // XPosition, YPosition
  QByteArray TiffDocumentName, TiffImageDescription, TiffPageName;
  int TiffPageNumber = -1, TiffPageCount = -1;   // PageNumber pair
  int TiffOrientation = 1;
  TLzwEncodeHook TiffLzwEncoder = nullptr;       // null: the process-wide one
  TLzwDecodeHook TiffLzwDecoder = nullptr;       // null: the process-wide one
  int TiffZipCompression = 1;                    // Deflate level: 0 fastest, 1 default, 2 best
  int TiffStripCount = 0;                        // 0: chosen by size
  int TiffFillOrder = 1;
  int TiffPlanarConfig = 1;
  int TiffResolutionUnit = 2;
  bool TiffByteOrderII = true;                   // as read: "II" little-endian
  int TiffSubIndex = -1;                         // sub-image to read, -1 off

  // JPEG
  int JpegQuality = 80;
  uint8_t JpegColorKind = ioJPEG_YCbCr;

  // Descriptive values (main directory)
  QByteArray Software, Artist, Make, Model, DateTime, Copyright;
  int Rating = -1;                                             // 18246
  QString XPTitle, XPComment, XPAuthor, XPKeywords, XPSubject; // 40091 to 40095
  int YCbCrPositioning = -1;                                   // 531
  double WhitePoint[2] = {-1, -1};                             // 318
  double PrimaryChromaticities[6] = {-1, -1, -1, -1, -1, -1};  // 319
  double YCbCrCoefficients[3] = {-1, -1, -1};                  // 529
  double ReferenceBlackWhite[6] = {-1, -1, -1, -1, -1, -1};    // 532

  // Blobs
  QByteArray IccProfile;      // 34675
  bool IccApplied = false;    // the profile was already applied to the pixels
  QByteArray Iptc;            // 33723
  QByteArray Xmp;             // 700
  QByteArray Annotations;     // 32932

  // EXIF layout
  bool ExifPresent = false;
  QByteArray ExifImageDescription;  // 270 in the EXIF layout
  TIOExifVals Exif;
  TIOGpsVals Gps;
};
