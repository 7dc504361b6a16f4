/*
 * Loads one page of a TIFF into a bitmap and a parameter record, and tells TIFF-based formats
 * apart by their first directory. A load walks the directory chain, fills the record from the
 * chosen page's tags, turns the same directory into a page description, and hands that to the
 * strip, tile or old-JPEG decoder. The one-shot loader walks the chain on every call, while the
 * page reader walks it once in its constructor and reuses the result. Failures are reported by
 * aborting the ProgressRecord, so a record may already be filled when a load stops. Loads and
 * probes put the stream back where they found it.
 */
#include "acquisition/tiff/TiffReader.h"

#include "acquisition/tiff/TiffChain.h"
#include "acquisition/tiff/TiffDirectory.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/TiffStripDecoder.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace {

// A preview load refuses a page with a longer side than this; it does not scale it down. 400 x 400
// is still decoded, 401 x 10 is aborted.
constexpr int kPreviewMaxSide = 400;

// Puts the stream back on every return path, early aborts included. Create it before the first
// seek, because pos must be the caller's position. It holds a reference, so the stream has to
// outlive it.
struct RestorePosition {
  ByteStream& s;
  int64_t pos;
  ~RestorePosition() { s.Seek(pos); }
};

// Maps the Compression tag to the record's constant. Code 3 needs bit 0 of the T4 options to tell
// two-dimensional fax coding from one-dimensional. An unknown code is not an error here: it only
// marks the record, since the decoder works from the raw code that describePage stores.
int compressionKind(int64_t code, uint32_t t4Options) {
  switch (code) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return (t4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 8: return ioTIFF_DEFLATE;
    case 32773: return ioTIFF_PACKBITS;
    case 32946: return ioTIFF_ZIP;
    default: return ioTIFF_UNKNOWN;
  }
}

// Written as !(v > 0) so that NaN takes the default too. The upper clamp comes before llround,
// whose result is unspecified for values out of range. 0.3 rounds to 0 and gives the default,
// 299.7 gives 300, and infinity ends as INT32_MAX.
int roundDpi(double v) {
  if (!(v > 0)) return kDefaultDpi;
  v = std::min(v, 4294967295.0);
  const int64_t r = std::llround(v);
  return r <= 0 ? kDefaultDpi : int(std::min<int64_t>(r, INT32_MAX));
}

// All or nothing: an array shorter than n leaves out untouched, so its earlier values stay
// together as a set. Surplus values are ignored.
void readRealArray(const TTiffDirectory& d, uint16_t tag, double* out, int n) {
  const std::vector<double> v = d.RealArray(tag);
  if (v.size() < size_t(n)) return;
  for (int i = 0; i < n; ++i) out[i] = v[size_t(i)];
}

// The value starts with an 8-byte character code, followed by the text. With fewer than 8 bytes
// the result is empty and *code keeps what it held. Text under any code other than UNICODE is read
// as Latin-1 up to its first zero byte.
QString userComment(const QByteArray& value, bool le, QByteArray* code) {
  if (value.size() < 8) return {};
  *code = value.left(8);
  const QByteArray body = value.mid(8);
  if (code->startsWith("UNICODE")) {
    QString out;
    // Steps over whole 16-bit units only: a 5-byte body is read at 0 and 2, and the odd last byte
    // is dropped. The units follow the file's byte order, so 41 00 in a little-endian file is 'A'.
    for (qsizetype i = 0; i + 1 < body.size(); i += 2) {
      const char16_t c = char16_t(le ? (uint8_t(body[i]) | (uint8_t(body[i + 1]) << 8))
                                     : ((uint8_t(body[i]) << 8) | uint8_t(body[i + 1])));
      if (c == 0) break;
      out.append(QChar(c));
    }
    return out;
  }
  QByteArray text = body;
  const qsizetype zero = text.indexOf('\0');
  if (zero >= 0) text.truncate(zero);
  return QString::fromLatin1(text);
}

// EXIF versions are four characters with no terminating zero, such as 0230, hence the fixed cut of
// the raw bytes.
QString versionText(const QByteArray& b) {
  return QString::fromLatin1(b.left(4));
}

// The record's current value is passed as the fallback, so an absent tag leaves its field alone;
// the two ISO ratings are the exception and become 0. The directory is normally the EXIF
// sub-directory, but in EXIF block mode it can be the page's own.
void fillExif(const TTiffDirectory& d, TIOParamsVals& p) {
  TIOExifVals& x = p.Exif;
  // Notes each tag present in the directory, including those that have no field below.
  for (const TTiffDirEntry& e : d.Entries()) x.TagsRead.insert(e.tag);
  auto real = [&](uint16_t tag, double& v) { v = d.Real(tag, 0, v); };
  auto integer = [&](uint16_t tag, int& v) { v = int(d.UInt(tag, 0, v)); };
  real(33434, x.ExposureTime);
  real(33437, x.FNumber);
  integer(34850, x.ExposureProgram);
  x.ISOSpeedRatings[0] = int(d.UInt(34855, 0, 0));
  x.ISOSpeedRatings[1] = int(d.UInt(34855, 1, 0));
  if (d.Has(36864)) x.ExifVersion = versionText(d.Blob(36864));
  if (d.Has(36867)) x.DateTimeOriginal = d.Ascii(36867);
  if (d.Has(36868)) x.DateTimeDigitized = d.Ascii(36868);
  real(37122, x.CompressedBitsPerPixel);
  real(37377, x.ShutterSpeedValue);
  real(37378, x.ApertureValue);
  real(37379, x.BrightnessValue);
  real(37380, x.ExposureBiasValue);
  real(37381, x.MaxApertureValue);
  real(37382, x.SubjectDistance);
  integer(37383, x.MeteringMode);
  integer(37384, x.LightSource);
  integer(37385, x.Flash);
  real(37386, x.FocalLength);
  if (d.Has(37500)) x.MakerNote = d.Blob(37500);
  if (d.Has(37510)) x.UserComment = userComment(d.Blob(37510), d.LittleEndian(), &x.UserCommentCode);
  if (d.Has(37520)) x.SubsecTime = d.Ascii(37520);
  if (d.Has(37521)) x.SubsecTimeOriginal = d.Ascii(37521);
  if (d.Has(37522)) x.SubsecTimeDigitized = d.Ascii(37522);
  if (d.Has(40960)) x.FlashPixVersion = versionText(d.Blob(40960));
  integer(40961, x.ColorSpace);
  integer(40962, x.PixelXDimension);
  integer(40963, x.PixelYDimension);
  if (d.Has(40964)) x.RelatedSoundFile = d.Ascii(40964);
  real(41486, x.FocalPlaneXResolution);
  real(41487, x.FocalPlaneYResolution);
  integer(41488, x.FocalPlaneResolutionUnit);
  real(41493, x.ExposureIndex);
  integer(41495, x.SensingMethod);
  integer(41728, x.FileSource);
  integer(41729, x.SceneType);
  integer(41986, x.ExposureMode);
  integer(41987, x.WhiteBalance);
  real(41988, x.DigitalZoomRatio);
  integer(41989, x.FocalLengthIn35mmFilm);
  integer(41990, x.SceneCaptureType);
  integer(41991, x.GainControl);
  integer(41992, x.Contrast);
  integer(41993, x.Saturation);
  integer(41994, x.Sharpness);
  integer(41996, x.SubjectDistanceRange);
  if (d.Has(42016)) x.ImageUniqueID = d.Ascii(42016);
}

// Follows the same rule as fillExif: a tag that is absent leaves its field unchanged.
void fillGps(const TTiffDirectory& d, TIOGpsVals& g) {
  if (d.Has(0)) {
    const QByteArray v = d.Blob(0);
    QStringList parts;
    for (char c : v) parts << QString::number(uint8_t(c));
    g.VersionID = parts.join('.');
  }
  auto text = [&](uint16_t tag, QByteArray& v) {
    if (d.Has(tag)) v = d.Ascii(tag);
  };
  // Coordinates and the time stamp are three values each. Every element falls back on its own, so
  // a tag with two values still updates the first two.
  auto three = [&](uint16_t tag, double* v) {
    for (uint32_t i = 0; i < 3; ++i) v[i] = d.Real(tag, i, v[i]);
  };
  auto real = [&](uint16_t tag, double& v) { v = d.Real(tag, 0, v); };
  text(1, g.LatitudeRef);
  three(2, g.Latitude);
  text(3, g.LongitudeRef);
  three(4, g.Longitude);
  g.AltitudeRef = int(d.UInt(5, 0, g.AltitudeRef));
  real(6, g.Altitude);
  three(7, g.TimeStamp);
  text(8, g.Satellites);
  text(9, g.Status);
  text(10, g.MeasureMode);
  real(11, g.DOP);
  text(12, g.SpeedRef);
  real(13, g.Speed);
  text(14, g.TrackRef);
  real(15, g.Track);
  text(16, g.ImgDirectionRef);
  real(17, g.ImgDirection);
  text(18, g.MapDatum);
  text(19, g.DestLatitudeRef);
  three(20, g.DestLatitude);
  text(21, g.DestLongitudeRef);
  three(22, g.DestLongitude);
  text(23, g.DestBearingRef);
  real(24, g.DestBearing);
  text(25, g.DestDistanceRef);
  real(26, g.DestDistance);
  if (d.Has(27)) g.ProcessingMethod = d.Blob(27);
  if (d.Has(28)) g.AreaInformation = d.Blob(28);
  text(29, g.DateStamp);
}

// The record's values from the page's directory.
void fillRecord(const TTiffDirectory& d, TIOParamsVals& p) {
  // Scalar tags read here without a presence test get a fixed default when absent, so they don't
  // carry over from a page loaded earlier into the same record. The byte blocks at the end and the
  // colour arrays do keep their old contents when their tag is missing.
  p.Width = p.OriginalWidth = d.UInt(256, 0, 0);
  p.Height = p.OriginalHeight = d.UInt(257, 0, 0);
  p.BitsPerSample = int(d.UInt(258, 0, 1));
  p.SamplesPerPixel = int(d.UInt(277, 0, 1));
  p.TiffCompression = uint8_t(compressionKind(d.UInt(259, 0, 1), uint32_t(d.UInt(292, 0, 0))));
  const int64_t photometric = d.UInt(262, 0, 2);
  // Values 0 to 6 are stored as they are and 8 has its own constant. Any other value leaves the
  // record's field as it was.
  if (photometric >= 0 && photometric <= 6)
    p.TiffPhotometric = uint8_t(photometric);
  else if (photometric == 8)
    p.TiffPhotometric = ioTIFF_CIELAB;
  p.TiffPlanarConfig = int(d.UInt(284, 0, 1));
  p.TiffOrientation = int(d.UInt(274, 0, 1));
  const int64_t fill = d.UInt(266, 0, 1);
  p.TiffFillOrder = fill == 2 ? 2 : 1;
  p.TiffResolutionUnit = int(d.UInt(296, 0, 2));
  // Unit 3 means per centimetre, so the factor turns resolutions into dots per inch: 118.11 x 2.54
  // is about 300.
  const double scale = p.TiffResolutionUnit == 3 ? 2.54 : 1.0;
  // Taken from the tags themselves, because after the defaults below a missing resolution looks
  // like a real one. It is set only when both tags are missing.
  p.ResolutionAbsent = !d.Has(282) && !d.Has(283);
  const double xr = d.Real(282, 0, 0) * scale, yr = d.Real(283, 0, 0) * scale;
  p.XResolution = xr > 0 ? xr : kDefaultDpi;
  p.YResolution = yr > 0 ? yr : kDefaultDpi;
  p.DpiX = roundDpi(xr);
  p.DpiY = roundDpi(yr);
  auto position = [&](uint16_t tag) {
    const double v = d.Real(tag, 0, 0) * scale;
    // NaN would pass through clamp, and converting it or an out-of-range double to int is
    // undefined, so both are dealt with first. The conversion cuts towards zero: 2.9 gives 2.
    return std::isfinite(v) ? int(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
  };
  p.TiffXPos = position(286);
  p.TiffYPos = position(287);
  p.TiffDocumentName = d.Ascii(269);
  p.TiffImageDescription = d.Ascii(270);
  p.ExifImageDescription = p.TiffImageDescription;
  p.TiffPageName = d.Ascii(285);
  p.TiffPageNumber = int(d.UInt(297, 0, 0));
  p.TiffPageCount = int(d.UInt(297, 1, 0));
  p.TiffSubfileType = int(d.UInt(254, 0, 0));
  p.Software = d.Ascii(305);
  p.Artist = d.Ascii(315);
  p.Make = d.Ascii(271);
  p.Model = d.Ascii(272);
  p.DateTime = d.Ascii(306);
  p.Copyright = d.Ascii(33432);
  // -1 stands for no rating, since 0 can be a stored value.
  p.Rating = int(d.UInt(18246, 0, -1));
  p.XPTitle = d.Utf16(40091);
  p.XPComment = d.Utf16(40092);
  p.XPAuthor = d.Utf16(40093);
  p.XPKeywords = d.Utf16(40094);
  p.XPSubject = d.Utf16(40095);
  p.YCbCrPositioning = int(d.UInt(531, 0, -1));
  readRealArray(d, 318, p.WhitePoint, 2);
  readRealArray(d, 319, p.PrimaryChromaticities, 6);
  readRealArray(d, 529, p.YCbCrCoefficients, 3);
  readRealArray(d, 532, p.ReferenceBlackWhite, 6);
  if (d.Has(33723)) p.Iptc = d.Blob(33723);
  if (d.Has(700)) p.Xmp = d.Blob(700);
  if (d.Has(32932)) p.Annotations = d.Blob(32932);
  if (d.Has(34675)) p.IccProfile = d.Blob(34675);
}

// The page description for the decoder; false when it is refused before any allocation.
bool describePage(const TTiffDirectory& d, TTiffPageInfo& page) {
  // The page only borrows the stream, which must stay alive until decoding ends. Compression and
  // photometric are kept as raw tag codes here, unlike the compression constant in the record.
  page.stream = &d.Stream();
  page.base = d.Base();
  page.littleEndian = d.LittleEndian();
  page.width = d.UInt(256, 0, 0);
  page.height = d.UInt(257, 0, 0);
  // Every BitsPerSample value must be the same.
  const TTiffDirEntry* bitsEntry = d.Find(258);
  // The first value stands for all samples: 8, 8, 8 gives 8, while 5, 6, 5 is refused. An element
  // that is missing falls back to the first and so counts as equal.
  page.bits = int(d.UInt(258, 0, 1));
  if (bitsEntry && bitsEntry->count > 1 && bitsEntry->count <= 64)
    for (uint32_t i = 1; i < bitsEntry->count; ++i)
      if (d.UInt(258, i, page.bits) != page.bits) return false;
  // Clamped before narrowing to int, so a huge count cannot turn negative. The result still
  // exceeds the sample limit checked at the end.
  page.samples = int(std::clamp<int64_t>(d.UInt(277, 0, 1), 0, 1 << 16));
  page.compression = int(d.UInt(259, 0, 1));
  page.photometric = int(d.UInt(262, 0, 2));
  page.planar = int(d.UInt(284, 0, 1));
  const int64_t fill = d.UInt(266, 0, 1);
  page.fillOrder = fill == 2 ? 2 : 1;
  page.predictor = int(d.UInt(317, 0, 1));
  page.t4Options = uint32_t(d.UInt(292, 0, 0));
  const int64_t rps = d.UInt(278, 0, page.height);
  // Zero, the all-ones value and anything above the height all mean one strip for the whole page:
  // height 100 with 200 rows per strip gives 100.
  page.rowsPerStrip = rps <= 0 || rps == 0xFFFFFFFF || rps > page.height ? page.height : rps;
  page.tileWidth = d.UInt(322, 0, -1);
  page.tileLength = d.UInt(323, 0, -1);
  // -1 marks an absent tag, so one positive tile dimension is enough to treat the page as tiled.
  const bool tiled = page.tileWidth > 0 || page.tileLength > 0;
  if (tiled) {
    page.offsets = d.UIntArray(324);
    page.byteCounts = d.UIntArray(325);
    // A tiled page without tile offsets may list its tiles under the strip tags, so those are
    // tried next. Offsets and byte counts are switched together to keep them paired.
    if (page.offsets.empty()) {
      page.offsets = d.UIntArray(273);
      page.byteCounts = d.UIntArray(279);
    }
  } else {
    page.offsets = d.UIntArray(273);
    page.byteCounts = d.UIntArray(279);
  }
  // Extra samples: at most the reader's ten.
  const TTiffDirEntry* extra = d.Find(338);
  if (extra)
    for (uint32_t i = 0; i < std::min<uint32_t>(extra->count, kTiffMaxExtraSamples); ++i)
      page.extraSamples.push_back(int(d.UInt(338, i, 0)));
  // ColorMap: 3 x 2^bits values; 8-bit values when all are below 256.
  if (page.photometric == 3 && page.bits >= 1 && page.bits <= 8) {
    // The map holds all reds, then all greens, then all blues. With 4 bits n is 16, and colour 5
    // is built from map[5], map[21] and map[37]. A map with fewer than 3n values is ignored and
    // colorMap stays empty.
    const std::vector<uint32_t> map = d.UIntArray(320);
    const size_t n = size_t(1) << page.bits;
    if (map.size() >= 3 * n) {
      // Decided once over the whole map. In a 16-bit map 0xFF00 becomes 255 by the shift, but the
      // same shift would turn every entry of an 8-bit map into 0.
      const bool wide = std::any_of(map.begin(), map.begin() + long(3 * n),
                                    [](uint32_t v) { return v >= 256; });
      auto value = [&](size_t i) { return uint8_t(wide ? map[i] >> 8 : map[i]); };
      for (size_t i = 0; i < n; ++i)
        page.colorMap.push_back(CreateRGB(value(i), value(n + i), value(2 * n + i)));
    }
  }
  page.subX = int(d.UInt(530, 0, 2));
  page.subY = int(d.UInt(530, 1, 2));
  // A stored 0 is treated like an absent tag, giving 2 in that direction.
  if (page.subX == 0) page.subX = 2;
  if (page.subY == 0) page.subY = 2;
  page.yCbCrCoefficients = d.RealArray(529);
  page.referenceBlackWhite = d.RealArray(532);
  page.jpegTables = d.Blob(347);
  page.jpegProc = int(d.UInt(512, 0, -1));
  page.jpegInterchange = d.UInt(513, 0, -1);
  page.jpegInterchangeLength = d.UInt(514, 0, 0);
  page.software = QString::fromLatin1(d.Ascii(305));
  // Refused before any buffer is sized.
  if (page.bits <= 0 || page.bits > 16 || page.samples <= 0) return false;
  // The number of colour channels the photometric value implies: three for RGB, YCbCr and CIELAB,
  // the ink count (4 if absent) for separated pages, otherwise one. Samples beyond that count as
  // extra, so an RGB page may have 13 at most.
  int model = 1;
  switch (page.photometric) {
    case 2: case 6: case 8: model = 3; break;
    case 5: model = int(d.UInt(334, 0, 4)); break;
    default: model = 1;
  }
  if (page.samples > model + kTiffMaxExtraSamples) return false;
  return true;
}

// An extra-sample value of 1 or 2 marks alpha. Pages without that tag also qualify when they have
// two 8-bit samples, or four samples under RGB. loadPage builds a mask only if the bitmap format
// is 24-bit RGB as well.
bool hasAlpha(const TTiffPageInfo& p, const TTiffDirectory& d) {
  const bool extras = d.Has(338);
  const int64_t first = d.UInt(338, 0, 0);
  return (p.samples == 4 && first == 2) || (p.samples >= 4 && extras) ||
         (p.samples == 2 && p.bits == 8) || (p.samples >= 2 && first == 1) ||
         (p.samples == 4 && p.photometric == 2);
}

// The product is taken only after both sides are known to be positive and capped, so oversized tag
// values never reach the multiplication.
bool withinCaps(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kTiffMaxSide && h <= kTiffMaxSide && w * h <= kTiffMaxPixels;
}

// Reads a sub-directory (EXIF, GPS, SubIFD) once, never the page's own directory.
bool readSubDirectory(TTiffDirectory& sub, int64_t offset, std::set<int64_t>& seen) {
  // Offsets below 8 would point into the header. The set starts out with the page's own offset, so
  // a directory that points back at the page, or two tags naming the same offset, are refused. The
  // offset is recorded before reading, so a failed one is not tried again.
  if (offset < 8 || offset > sub.Size() || !seen.insert(offset).second) return false;
  return sub.Read(uint32_t(offset));
}

}  // namespace

namespace {

// The page after the walk: LoadTiffImage from here on, with the chain already walked.
void loadPage(const TTiffChainWalker& walker, TIEBitmap* bitmap, ByteStream& stream,
              int64_t base, int* pageCount, bool exifBlockMode, bool previewMode,
              bool ignoreAlpha, TIEMask* alphaMask, bool paramsOnly, ProgressRecord& progress,
              TIOParamsVals* params) {
  // The counts are stored before the page is looked at, so the caller gets them even if the page
  // then turns out to be unreadable.
  const int count = walker.DirectoryCount();
  if (pageCount) *pageCount = count;
  if (params) {
    params->ImageCount = count;
    params->TiffByteOrderII = walker.LittleEndian();
  }
  if (!bitmap && !params) return;  // counting only
  // The page index counts from 0; without a record the first page is loaded.
  const int index = params ? params->TiffPageIndex : 0;
  if (index < 0 || index >= count) {
    progress.Abort();
    return;
  }
  std::set<int64_t> seen{walker.Directory(index)};
  TTiffDirectory dir(stream, base, walker.LittleEndian());
  if (!dir.Read(walker.Directory(index))) {
    progress.Abort();
    return;
  }
  // Replaces dir with the chosen sub-image, so the record, the EXIF and GPS pointers and the
  // pixels below all come from it. An index past the end of the list yields 0 and the main page is
  // kept.
  if (params && params->TiffSubIndex >= 0 && dir.Has(330)) {
    const int64_t sub = dir.UInt(330, uint32_t(params->TiffSubIndex), 0);
    if (sub != 0) {
      TTiffDirectory subDir(stream, base, walker.LittleEndian());
      if (!readSubDirectory(subDir, sub, seen)) {
        progress.Abort();
        return;
      }
      dir = subDir;
    }
  }
  if (params) {
    fillRecord(dir, *params);
    const int64_t exif = dir.UInt(34665, 0, 0);
    TTiffDirectory exifDir(stream, base, walker.LittleEndian());
    // A bad EXIF or GPS pointer does not stop the load; that part of the record is just not
    // filled. In EXIF block mode the EXIF tags may sit directly in this directory, so it serves as
    // the fallback.
    if (exif && readSubDirectory(exifDir, exif, seen)) {
      params->ExifPresent = true;
      fillExif(exifDir, *params);
    } else if (exifBlockMode) {
      fillExif(dir, *params);
    }
    const int64_t gps = dir.UInt(34853, 0, 0);
    TTiffDirectory gpsDir(stream, base, walker.LittleEndian());
    if (gps && readSubDirectory(gpsDir, gps, seen)) fillGps(gpsDir, params->Gps);
  }

  TTiffPageInfo page;
  // Runs for parameter-only loads too, so a refused layout aborts those as well, with the record
  // already filled.
  if (!describePage(dir, page)) {
    progress.Abort();
    return;
  }
  // A bilevel page marked RGB: WhiteIsZero for the fax codings and none, else BlackIsZero.
  if (page.samples == 1 && page.bits == 1 && page.photometric == 2) {
    // Pages with no photometric tag also arrive here, because describePage defaults it to 2. The
    // record is changed along with the page so that it reports what the decoder uses.
    page.photometric = page.compression >= 1 && page.compression <= 4 ? 0 : 1;
    if (params) params->TiffPhotometric = uint8_t(page.photometric);
  }
  // Comes before the size limits, so the parameters of a page too large to decode can still be
  // read.
  if (paramsOnly || !bitmap) return;

  if (previewMode && (page.width > kPreviewMaxSide || page.height > kPreviewMaxSide)) {
    progress.Abort();
    return;
  }
  // A decoder set in the record takes precedence over the process-wide one. With neither, LZW
  // pages cannot be decoded and the load is aborted.
  if (page.compression == 5) {
    page.lzw = params && params->TiffLzwDecoder ? params->TiffLzwDecoder : ProcessLzwDecoder();
    if (!page.lzw) {
      progress.Abort();
      return;
    }
  }
  // Besides code 6, a JPEG interchange offset sends a page this way under any code except LZW. An
  // absent JPEGProc is -1 and passes the test like baseline (1), whereas lossless (14) goes to the
  // ordinary strip or tile path.
  const bool oldJpeg =
      (page.compression == 6 || (page.jpegInterchange >= 0 && page.compression != 5)) &&
      page.jpegProc < 2;
  // Has to precede every Allocate below, since width and height come straight from the file.
  if (!withinCaps(page.width, page.height)) {
    progress.Abort();
    return;
  }
  if (!oldJpeg) {
    if (!TiffLayoutSupported(page)) {
      progress.Abort();
      return;
    }
    const bool tiled = page.tileWidth > 0 || page.tileLength > 0;
    if (page.offsets.empty()) {
      progress.Abort();
      return;
    }
    // JPEG strips write or zero every row themselves.
    if (!tiled && page.compression == 7 && !previewMode)
      bitmap->AllocateUninitialized(page.width, page.height, TiffBitmapFormat(page));
    else
      bitmap->Allocate(page.width, page.height, TiffBitmapFormat(page));
    if (previewMode) bitmap->Fill(0);
    if (!ignoreAlpha && hasAlpha(page, dir) && TiffBitmapFormat(page) == ie24RGB) {
      // The caller's mask is preferred over the bitmap's own alpha channel. Either one starts at
      // 255, so pixels for which no alpha is decoded stay opaque, and it is reallocated only if
      // its size differs from the page's.
      TIEMask* mask = alphaMask ? alphaMask : &bitmap->CreateAlphaChannel();
      if (mask->Width() != page.width || mask->Height() != page.height)
        mask->Allocate(page.width, page.height, 255);
      else
        mask->Fill(255);
      page.alpha = mask;
    }
    if (tiled)
      DecodeTiffTiles(page, *bitmap, progress);
    else
      DecodeTiffStrips(page, *bitmap, progress);
  } else {
    // This path always yields 24-bit RGB and sets up no alpha mask.
    bitmap->Allocate(page.width, page.height, ie24RGB);
    DecodeOldJpegTiff(page, *bitmap, progress);
  }
  // libjpeg's own header values never override the tags.
  if (params) {
    params->Width = params->OriginalWidth = page.width;
    params->Height = params->OriginalHeight = page.height;
    params->ImageCount = count;
  }
}

}  // namespace

void LoadTiffImage(TIEBitmap* bitmap, ByteStream& stream, int* pageCount, const uint8_t* header,
                   bool exifBlockMode, bool previewMode, bool ignoreAlpha, bool streamRelative,
                   TIEMask* alphaMask, bool paramsOnly, ProgressRecord& progress,
                   TIOParamsVals* params) {
  // Must stay ahead of the walk, which moves the stream.
  RestorePosition restore{stream, stream.Position()};
  // Cleared first so that a failed walk reports 0 pages rather than the caller's old value.
  if (pageCount) *pageCount = 0;
  // File offsets count from here. For a TIFF embedded at byte 1000, a directory offset of 8 then
  // means byte 1008; otherwise offsets count from the stream's start, wherever it is positioned.
  const int64_t base = streamRelative || exifBlockMode ? stream.Position() : 0;
  TTiffChainWalker walker;
  if (!walker.Walk(stream, base, false, header) || walker.DirectoryCount() == 0) {
    progress.Abort();
    return;
  }
  loadPage(walker, bitmap, stream, base, pageCount, exifBlockMode, previewMode, ignoreAlpha,
           alphaMask, paramsOnly, progress, params);
}

// A failed walk is only remembered here: PageCount then returns 0 and LoadPage aborts. Pages added
// to the stream later are not seen, as the chain is not walked again.
TTiffPageReader::TTiffPageReader(ByteStream& stream)
    : stream_(stream), walker_(std::make_unique<TTiffChainWalker>()) {
  RestorePosition restore{stream, stream.Position()};
  walked_ = walker_->Walk(stream, 0, false);
}

// Defined here because the unique_ptr needs the walker's complete type to delete it.
TTiffPageReader::~TTiffPageReader() = default;

int TTiffPageReader::PageCount() const { return walked_ ? walker_->DirectoryCount() : 0; }

// The header's version number is 43 for BigTIFF and 42 for classic TIFF.
bool TTiffPageReader::BigTiff() const { return walker_->Version() == 43; }

// The page is chosen by the record's TiffPageIndex. Offsets always count from the start of the
// stream, matching the walk in the constructor, and EXIF block mode is off.
void TTiffPageReader::LoadPage(TIEBitmap* bitmap, int* pageCount, bool previewMode,
                               bool ignoreAlpha, TIEMask* alphaMask, bool paramsOnly,
                               ProgressRecord& progress, TIOParamsVals* params) {
  RestorePosition restore{stream_, stream_.Position()};
  if (pageCount) *pageCount = 0;
  if (PageCount() == 0) {
    progress.Abort();
    return;
  }
  loadPage(*walker_, bitmap, stream_, 0, pageCount, false, previewMode, ignoreAlpha, alphaMask,
           paramsOnly, progress, params);
}

// With neither bitmap nor record, loadPage returns as soon as the count is stored, so no page
// directory is decoded. Counting starts at the beginning of the stream, and a failed walk gives 0.
int GetTiffPageCount(ByteStream& stream) {
  int count = 0;
  ProgressRecord progress;
  LoadTiffImage(nullptr, stream, &count, nullptr, false, false, true, false, nullptr, true,
                progress, nullptr);
  return count;
}

// ---------------------------------------------------------------------------------------
// Probes

namespace {

// The entries are copies, so they can be examined after the stream has been moved back. le is
// needed to decode their inline fields.
struct Probe {
  bool ok = false;
  bool le = true;
  uint16_t version = 0;
  std::vector<TTiffDirEntry> entries;
};

// ok is set only once the directory has been read, so any early return reports failure. The
// version is stored without being tested; the byte-order mark, the first offset and a readable
// directory decide.
Probe probeFirstDirectory(ByteStream& stream) {
  Probe p;
  RestorePosition restore{stream, stream.Position()};
  const int64_t size = stream.Size();
  uint8_t h[9] = {};
  // Nine bytes rather than the header's eight, because the byte after the header is tested below
  // for big-endian files. A stream of 8 bytes or fewer is turned away.
  if (size <= 8 || !stream.Seek(0) || !stream.ReadExact(h, 9)) return p;
  if (h[0] == 'I' && h[1] == 'I')
    p.le = true;
  else if (h[0] == 'M' && h[1] == 'M')
    p.le = false;
  else
    return p;
  p.version = ByteOrder::Read16(h + 2, p.le);
  const uint32_t first = ByteOrder::Read32(h + 4, p.le);
  if (first >= size) return p;
  if (!p.le && h[8] == 0xBA) return p;
  TTiffDirectory d(stream, 0, p.le);
  if (!d.Read(first)) return p;
  p.entries = d.Entries();
  p.ok = true;
  return p;
}

// The pointer refers into the probe's own list and is valid only as long as the probe is. If a tag
// occurs twice, the first entry wins.
const TTiffDirEntry* findEntry(const Probe& p, uint16_t tag) {
  for (const TTiffDirEntry& e : p.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Reads the first value straight from the entry's 4-byte field and gives -1 for a missing entry or
// another type. The count is not looked at, so the value must be one that fits the field. A
// little-endian 80 00 of type 3 gives 128.
int64_t inlineValue(const Probe& p, const TTiffDirEntry* e) {
  if (!e) return -1;
  if (e->type == 3) return ByteOrder::Read16(e->field, p.le);
  if (e->type == 4) return ByteOrder::Read32(e->field, p.le);
  if (e->type == 1) return e->field[0];
  return -1;
}

}  // namespace

// Needs only the width and height tags, so camera raw files built on TIFF can pass as well;
// IsCameraRawTIFFStream tells those apart.
bool IsTIFFStream(ByteStream& stream) {
  const Probe p = probeFirstDirectory(stream);
  return p.ok && findEntry(p, 256) && findEntry(p, 257);
}

// Tries three signs in turn: a four-byte DNG version tag, a raw photometric value, then a small
// first image beside sub-directories. Type and count are checked too, so that a tag of unexpected
// form does not decide the answer.
bool IsCameraRawTIFFStream(ByteStream& stream) {
  const Probe p = probeFirstDirectory(stream);
  if (!p.ok) return false;
  const TTiffDirEntry* dng = findEntry(p, 50706);
  if (dng && dng->type == 1 && dng->count == 4) return true;
  const TTiffDirEntry* ph = findEntry(p, 262);
  if (ph && ph->type == 3 && ph->count == 1) {
    const int64_t v = inlineValue(p, ph);
    if (v == 32803 || v == 34892) return true;
  }
  if (findEntry(p, 330) && findEntry(p, 37398)) {
    const int64_t w = inlineValue(p, findEntry(p, 256)), h = inlineValue(p, findEntry(p, 257));
    // Camera files often keep a thumbnail in the first directory: 160 x 120 passes, while a
    // full-size 6000 x 4000 image with the same tags does not. A missing dimension is -1 and fails
    // the lower bound.
    return w >= 0 && h >= 0 && w <= 199 && h <= 199;
  }
  return false;
}

// The container must be little-endian and carry all five tags in its first directory; one missing
// tag is enough to say no.
bool IsHDPhotoStream(ByteStream& stream) {
  const Probe p = probeFirstDirectory(stream);
  if (!p.ok || !p.le) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
    if (!findEntry(p, tag)) return false;
  return true;
}
