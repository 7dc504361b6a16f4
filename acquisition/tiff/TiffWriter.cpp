/*
 * Writes one page, or a directory of parameters without an image, into a new or existing
 * little-endian TIFF. Before any byte goes out, normalise() reconciles the requested parameters
 * with the bitmap and fills the coding record. save() then writes the leading tags, the strips,
 * the remaining tags and the directory, checking the shared abort flag between stages. An appended
 * page is linked into the chain only after its directory is complete. Saving by file name runs the
 * same path on a temporary file and renames it over the target on success.
 */
#include "acquisition/tiff/TiffWriter.h"

#include "acquisition/tiff/TiffChain.h"
#include "acquisition/tiff/TiffColor.h"
#include "acquisition/tiff/TiffEntries.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/TiffStripEncoder.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

// The page as it will be coded: the caller's bitmap or a private copy, and the coding.
struct Page {
  // Points to the caller's bitmap or to the copy below. Together with the coding record's pointer
  // to the quantizer this ties the page to its address: it must not be copied or moved.
  const TIEBitmap* bitmap = nullptr;
  std::optional<TIEBitmap> copy;
  std::optional<TColorQuantizer> quantizer;
  TTiffCodingRecord coding;

  // The argument must be a finished new bitmap, because emplace destroys the previous copy first.
  void replace(TIEBitmap&& b) {
    copy.emplace(std::move(b));
    bitmap = &*copy;
  }
  // Gives a bitmap that may be changed; the caller's pixels are duplicated on the first request.
  TIEBitmap& own() {
    if (!copy) replace(TIEBitmap(*bitmap));
    return *copy;
  }
};

// White-is-zero requests also map to BlackIsZero, because the samples are not inverted for them.
// Only the fax compressions get WhiteIsZero, together with inverted rows.
TTiffColorModel modelOf(int photometric) {
  switch (photometric) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO: return TTiffColorModel::BlackIsZero;
    case ioTIFF_RGBPALETTE: return TTiffColorModel::Palette;
    case ioTIFF_CMYK: return TTiffColorModel::CMYK;
    case ioTIFF_CIELAB: return TTiffColorModel::CIELab;
    default: return TTiffColorModel::RGB;
  }
}

// Brings the record's values in line with the bitmap and chooses the coding.
void normalise(Page& page, TIOParamsVals& p) {
  // These are references into the caller's record, so the caller sees the corrected values
  // afterwards.
  int& spp = p.SamplesPerPixel;
  int& bps = p.BitsPerSample;
  uint8_t& ph = p.TiffPhotometric;
  uint8_t& kind = p.TiffCompression;
  // Unsupported depths become 8 bits, 12 for example.
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) bps = 8;
  if (spp < 1) spp = 1;

  const TIEPixelFormat original = page.bitmap->PixelFormat();
  // One sample of one bit cannot be RGB, so such a request is taken as bilevel, for one-bit and
  // 24-bit bitmaps alike.
  if (original == ie1g && ph == ioTIFF_RGB && spp == 1 && bps == 1) ph = ioTIFF_BLACKISZERO;
  if (original == ie24RGB && ph == ioTIFF_RGB && spp == 1 && bps == 1) ph = ioTIFF_BLACKISZERO;

  const bool bilevel = bps == 1 && spp == 1 && (ph == ioTIFF_WHITEISZERO || ph == ioTIFF_BLACKISZERO);
  // From here on a one-bit bitmap and a bilevel request go together; whichever side differs is
  // converted.
  if (bilevel && original != ie1g)
    page.replace(ConvertToOneBit(*page.bitmap));
  else if (!bilevel && original == ie1g)
    page.replace(ConvertTo24(*page.bitmap));

  // Runs after the conversion above, because the quantizer must see the pixels that will be
  // written.
  if (spp == 1 && (bps <= 8 || bps == 16) && (bps > 1 || ph == ioTIFF_RGBPALETTE)) {
    // A depth of 4 allows 16 colours; 8 and 16 both allow 256.
    page.quantizer.emplace(*page.bitmap, std::min(1 << std::min(bps, 8), 256));
    if (page.quantizer->IsGrey()) {
      ph = ioTIFF_BLACKISZERO;
    } else {
      // Palette indices cannot go through fax or JPEG coding, so kinds outside this list fall back
      // to uncompressed.
      if (kind != ioTIFF_UNCOMPRESSED && kind != ioTIFF_LZW && kind != ioTIFF_PACKBITS &&
          kind != ioTIFF_ZIP)
        kind = ioTIFF_UNCOMPRESSED;
      ph = ioTIFF_RGBPALETTE;
      // The palette has at most 256 colours, so 8-bit indices are enough.
      if (bps == 16) bps = 8;
    }
  }
  // The corrections below depend on their order, since later lines override earlier ones. A 48-bit
  // bitmap is cut to 8 bits by the rule for deep multi-sample pages and gets its 16 bits back near
  // the end.
  const TIEPixelFormat f = page.bitmap->PixelFormat();
  if (ph == ioTIFF_RGBPALETTE && spp > 1) ph = ioTIFF_RGB;
  if (f == ie48RGB) spp = 3, bps = 16, ph = ioTIFF_RGB;
  if (bps > 8 && spp > 1) spp = 3, bps = 8, ph = ioTIFF_RGB;
  if ((ph == ioTIFF_WHITEISZERO || ph == ioTIFF_BLACKISZERO) && bps == 8 && spp == 3) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp == 1 && bps == 1) ph = ioTIFF_BLACKISZERO;
  if (ph == ioTIFF_YCBCR && kind != ioTIFF_JPEG) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp > 3) spp = 3;
  if (f == ie48RGB) spp = 3, bps = 16, ph = ioTIFF_RGB;
  if (f == ieCMYK) spp = 4, bps = 8, ph = ioTIFF_CMYK;

  TTiffCodingRecord& c = page.coding;
  c.ColorModel = modelOf(ph);
  // Kept so that the fax codes, which overwrite the model, can be undone when the bitmap turns out
  // not to be one-bit.
  const TTiffColorModel stepTwoModel = c.ColorModel;
  bool predictor = false, invert = false;
  switch (kind) {
    case ioTIFF_UNCOMPRESSED: c.Compression = 1; break;
    case ioTIFF_CCITT1D: c.Compression = 2; break;
    case ioTIFF_G3FAX1D: c.Compression = 3; break;
    case ioTIFF_G3FAX2D: c.Compression = 3, c.G3TwoD = true; break;
    case ioTIFF_G4FAX: c.Compression = 4; break;
    case ioTIFF_LZW: c.Compression = 5, predictor = true; break;
    case ioTIFF_OLDJPEG: c.Compression = 6; break;
    case ioTIFF_JPEG: c.Compression = 7; break;
    case ioTIFF_PACKBITS: c.Compression = 32773; break;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE: c.Compression = 32946; break;
    default: c.Compression = 1; break;
  }
  // Fax data is announced as white-is-zero, while a set bit in the bitmap is white, hence the
  // inversion.
  if (c.Compression >= 2 && c.Compression <= 4) {
    c.ColorModel = TTiffColorModel::WhiteIsZero;
    invert = true;
  }
  // Without an LZW encoder the page is written uncompressed, and the predictor goes too.
  if (c.Compression == 5 && !p.TiffLzwEncoder && !ProcessLzwEncoder()) {
    c.Compression = 1;
    predictor = false;
  }
  // For JPEG the photometric value follows the colour kind of the JPEG data, not the requested
  // one. An unknown kind becomes RGB, also in the caller's record.
  if (c.Compression == 6 || c.Compression == 7) {
    switch (p.JpegColorKind) {
      case ioJPEG_GRAYLEV: c.ColorModel = TTiffColorModel::BlackIsZero; break;
      case ioJPEG_YCbCr: c.ColorModel = TTiffColorModel::YCbCr; break;
      case ioJPEG_CMYK: c.ColorModel = TTiffColorModel::CMYK; break;
      case ioJPEG_RGB: c.ColorModel = TTiffColorModel::RGB; break;
      default:
        c.ColorModel = TTiffColorModel::RGB;
        p.JpegColorKind = ioJPEG_RGB;
        break;
    }
  }
  // Fax codes only for one-bit bitmaps; dropping them restores the colour model.
  if (f != ie1g && c.Compression >= 2 && c.Compression <= 4) {
    c.Compression = 1;
    invert = false;
    c.ColorModel = stepTwoModel;
  }
  // Differencing needs 8-bit colour samples. Palette, grey and alpha rows are excluded, and the
  // row preparation does not difference them either, so tag and data agree.
  c.Predictor = predictor && bps == 8 && (spp == 1 || spp == 3) &&
                        c.ColorModel != TTiffColorModel::Palette &&
                        c.ColorModel != TTiffColorModel::BlackIsZero &&
                        !page.bitmap->HasAlphaChannel()
                    ? 2
                    : 1;
  // JPEG codes 8-bit samples of a 24-bit bitmap (or of a grey one for grey JPEG).
  if (c.Compression == 6 || c.Compression == 7) {
    bps = 8;
    if (f != ie24RGB && !(f == ie8g && c.ColorModel == TTiffColorModel::BlackIsZero))
      page.replace(ConvertTo24(*page.bitmap));
  } else if (!IsIndexColorModel(c.ColorModel) && (f == ie8g || f == ie8p || f == ie16g)) {
    // Colour samples come from 24-bit rows.
    page.replace(ConvertTo24(*page.bitmap));
  }
  if (invert) {
    // Inverting the caller's bitmap would change the picture on screen or in later saves, so a
    // private copy is used.
    TIEBitmap& b = page.own();
    for (int64_t y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.Scanline(y);
      for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(~row[i]);
    }
  }
  c.FillOrder = p.TiffFillOrder == 2 ? 2 : 1;
  // This pointer and Params refer to the page and to the caller's record; both must stay alive
  // until the strips are written.
  c.Quantizer = page.quantizer ? &*page.quantizer : nullptr;
  c.BitsPerSample = bps;
  c.JpegQuality = p.JpegQuality;
  c.JpegColorKind = p.JpegColorKind;
  c.Params = &p;
  // A palette or grey page needs a quantizer to map colours (12-bit requests and the like).
  if ((c.ColorModel == TTiffColorModel::Palette || c.ColorModel == TTiffColorModel::BlackIsZero) &&
      page.bitmap->PixelFormat() != ie1g && !page.quantizer && c.Compression != 6 &&
      c.Compression != 7) {
    // Reached, for example, by a grey request with 2 samples of 8 bits, which the first quantizer
    // skips because it demands one sample.
    page.quantizer.emplace(*page.bitmap, std::min(1 << std::min(bps, 8), 256));
    c.Quantizer = &*page.quantizer;
  }
}

QByteArray utf16Bytes(const QString& text, bool terminator) {
  QByteArray out;
  // Low byte first, whatever the machine: "A" becomes 41 00 in hex. Surrogate pairs go out as two
  // units.
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    out.append(char(u & 0xFF)).append(char(u >> 8));
  }
  if (terminator) out.append(2, '\0');
  return out;
}

bool anySet(const double* values, int n) {
  // A value of -1 means not set; one real value is enough for the whole group to be written.
  return std::any_of(values, values + n, [](double v) { return v != -1; });
}

std::vector<double> toVector(const double* values, int n) { return {values, values + n}; }

// Four bytes of a version text ("0220"), written inline.
QByteArray versionBytes(const QString& text, const char* fallback) {
  // Cut or filled with '0' to exactly four characters: "022" becomes "0220".
  QByteArray b = (text.isEmpty() ? QString::fromLatin1(fallback) : text).toLatin1().left(4);
  while (b.size() < 4) b.append('0');
  return b;
}

// Writes a complete directory at the current position and returns its offset for the main
// directory. It uses its own entry list while the main one is still being filled.
uint32_t writeExifDirectory(ByteStream& s, int64_t base, ProgressRecord& progress,
                            const TIOParamsVals& p) {
  const TIOExifVals& x = p.Exif;
  TTiffEntryList e(s, base, progress);
  // Numeric tags without a reserved "unset" value are written only if the source had them.
  auto carried = [&](int tag) { return x.TagsRead.count(tag) > 0; };
  e.AddBytes(36864, tfUNDEFINED, versionBytes(x.ExifVersion, "0220"));
  // A second speed other than 0 writes the pair; otherwise the first is written alone, and nothing
  // at all when both are 0.
  if (x.ISOSpeedRatings[1] != 0)
    e.AddShorts(34855, {uint16_t(x.ISOSpeedRatings[0]), uint16_t(x.ISOSpeedRatings[1])});
  else if (x.ISOSpeedRatings[0] != 0)
    e.AddShort(34855, uint16_t(x.ISOSpeedRatings[0]));
  const std::pair<int, double> rationals[] = {
      {33434, x.ExposureTime},      {33437, x.FNumber},           {37122, x.CompressedBitsPerPixel},
      {37377, x.ShutterSpeedValue}, {37378, x.ApertureValue},     {37379, x.BrightnessValue},
      {37380, x.ExposureBiasValue}, {37381, x.MaxApertureValue},  {37382, x.SubjectDistance},
      {37386, x.FocalLength},       {41486, x.FocalPlaneXResolution},
      {41487, x.FocalPlaneYResolution}, {41493, x.ExposureIndex}};
  for (const auto& [tag, v] : rationals)
    if (carried(tag)) e.AddRational(uint16_t(tag), v);
  const std::pair<int, int> shorts[] = {
      {34850, x.ExposureProgram}, {37383, x.MeteringMode},    {37384, x.LightSource},
      {37385, x.Flash},           {40961, x.ColorSpace},      {40962, x.PixelXDimension},
      {40963, x.PixelYDimension}, {41488, x.FocalPlaneResolutionUnit},
      {41495, x.SensingMethod}};
  // Negative values are raised to 0, because the cast to 16 bits would turn -1 into 65535.
  for (const auto& [tag, v] : shorts)
    if (carried(tag)) e.AddShort(uint16_t(tag), uint16_t(std::max(v, 0)));
  if (carried(41728)) e.AddBytes(41728, tfUNDEFINED, QByteArray(1, char(x.FileSource)));
  if (carried(41729)) e.AddBytes(41729, tfUNDEFINED, QByteArray(1, char(x.SceneType)));
  const std::pair<int, int> optionalShorts[] = {
      {41986, x.ExposureMode}, {41987, x.WhiteBalance}, {41989, x.FocalLengthIn35mmFilm},
      {41990, x.SceneCaptureType}, {41991, x.GainControl}, {41992, x.Contrast},
      {41993, x.Saturation}, {41994, x.Sharpness}, {41996, x.SubjectDistanceRange}};
  // Here -1 does mean unset, so no record of the tags read is needed.
  for (const auto& [tag, v] : optionalShorts)
    if (v != -1) e.AddShort(uint16_t(tag), uint16_t(std::max(v, 0)));
  if (x.DigitalZoomRatio != -1) e.AddRational(41988, x.DigitalZoomRatio);
  const std::pair<int, QByteArray> texts[] = {
      {36867, x.DateTimeOriginal}, {36868, x.DateTimeDigitized}, {37520, x.SubsecTime},
      {37521, x.SubsecTimeOriginal}, {37522, x.SubsecTimeDigitized},
      {40964, x.RelatedSoundFile}, {42016, x.ImageUniqueID}};
  for (const auto& [tag, v] : texts)
    if (!v.isEmpty()) e.AddAscii(uint16_t(tag), v);
  if (!x.FlashPixVersion.isEmpty())
    e.AddBytes(40960, tfUNDEFINED, versionBytes(x.FlashPixVersion, "0100"));
  if (!x.UserComment.isEmpty()) {
    // The length is given explicitly because the code includes its zero byte. The comment text
    // follows these 8 bytes.
    const QByteArray code = x.UserCommentCode.isEmpty() ? QByteArray("UNICODE\0", 8)
                                                         : x.UserCommentCode;
    // A code of any other length leaves the comment out. "Hi" takes 14 bytes as UNICODE (8 + 4 + 2
    // for the terminator) and 11 as ASCII; other codes get UTF-16 without a terminator.
    if (code.size() == 8) {
      QByteArray value = code;
      if (code == QByteArray("UNICODE\0", 8))
        value += utf16Bytes(x.UserComment, true);
      else if (code == QByteArray("ASCII\0\0\0", 8))
        value += x.UserComment.toLatin1() + QByteArray(1, '\0');
      else
        value += utf16Bytes(x.UserComment, false);
      e.AddBytes(37510, tfUNDEFINED, value);
    }
  }
  if (x.MakerNote.size() > 12) e.AddBytes(37500, tfUNDEFINED, x.MakerNote);
  return e.WriteDirectory(0);
}

// Unlike the Exif directory, most values are written unconditionally; only the satellites, map
// datum and date are left out when empty.
uint32_t writeGpsDirectory(ByteStream& s, int64_t base, ProgressRecord& progress,
                           const TIOGpsVals& g) {
  TTiffEntryList e(s, base, progress);
  QByteArray version(4, '\0');
  const QStringList parts = g.VersionID.split('.');
  for (int i = 0; i < 4 && i < parts.size(); ++i) version[i] = char(parts[i].toInt());
  e.AddBytes(0, tfBYTE, version);
  const std::pair<int, QByteArray> refs[] = {
      {1, g.LatitudeRef},     {3, g.LongitudeRef},     {9, g.Status},
      {10, g.MeasureMode},    {12, g.SpeedRef},        {14, g.TrackRef},
      {16, g.ImgDirectionRef}, {19, g.DestLatitudeRef}, {21, g.DestLongitudeRef},
      {23, g.DestBearingRef}, {25, g.DestDistanceRef}};
  // Each reference is a single letter, so longer texts are cut to their first character.
  for (const auto& [tag, v] : refs) e.AddAscii(uint16_t(tag), v.left(1));
  e.AddRationals(2, toVector(g.Latitude, 3));
  e.AddRationals(4, toVector(g.Longitude, 3));
  e.AddBytes(5, tfBYTE, QByteArray(1, char(g.AltitudeRef)));
  e.AddRational(6, g.Altitude);
  e.AddRationals(7, toVector(g.TimeStamp, 3));
  e.AddRational(11, g.DOP);
  e.AddRational(13, g.Speed);
  e.AddRational(15, g.Track);
  e.AddRational(17, g.ImgDirection);
  e.AddRationals(20, toVector(g.DestLatitude, 3));
  e.AddRationals(22, toVector(g.DestLongitude, 3));
  e.AddRational(24, g.DestBearing);
  e.AddRational(26, g.DestDistance);
  if (!g.Satellites.isEmpty()) e.AddAscii(8, g.Satellites);
  if (!g.MapDatum.isEmpty()) e.AddAscii(18, g.MapDatum);
  if (!g.DateStamp.isEmpty()) e.AddAscii(29, g.DateStamp);
  return e.WriteDirectory(0);
}

// The descriptive tags that start the main directory (either layout).
void addLeadingTags(TTiffEntryList& e, ByteStream& s, int64_t base, ProgressRecord& progress,
                    const TIOParamsVals& p) {
  // Without Exif data, only the description and the resolution in dots per inch are written.
  if (!p.ExifPresent) {
    if (!p.TiffImageDescription.isEmpty()) e.AddAscii(270, p.TiffImageDescription);
    e.AddRational(282, p.DpiX);
    e.AddRational(283, p.DpiY);
    e.AddShort(296, 2);
    return;
  }
  if (!p.ExifImageDescription.isEmpty()) e.AddAscii(270, p.ExifImageDescription);
  if (p.XResolution != 0) e.AddRational(282, p.XResolution);
  if (p.YResolution != 0) e.AddRational(283, p.YResolution);
  // Orientation values below 1 are replaced by 1, the normal position.
  e.AddShort(274, uint16_t(std::max(p.TiffOrientation, 1)));
  e.AddShort(296, 2);
  const std::pair<int, QByteArray> texts[] = {{305, p.Software}, {315, p.Artist}, {271, p.Make},
                                           {272, p.Model},    {306, p.DateTime},
                                           {33432, p.Copyright}};
  for (const auto& [tag, v] : texts)
    if (!v.isEmpty()) e.AddAscii(uint16_t(tag), v);
  if (p.Rating >= 0) e.AddShort(18246, uint16_t(p.Rating));
  const std::pair<int, QString> windowsTexts[] = {{40091, p.XPTitle}, {40092, p.XPComment},
                                                  {40093, p.XPAuthor}, {40094, p.XPKeywords},
                                                  {40095, p.XPSubject}};
  for (const auto& [tag, v] : windowsTexts)
    if (!v.isEmpty()) e.AddBytes(uint16_t(tag), tfBYTE, utf16Bytes(v, true));
  if (anySet(p.WhitePoint, 2)) e.AddRationals(318, toVector(p.WhitePoint, 2));
  if (anySet(p.PrimaryChromaticities, 6)) e.AddRationals(319, toVector(p.PrimaryChromaticities, 6));
  if (anySet(p.YCbCrCoefficients, 3)) e.AddRationals(529, toVector(p.YCbCrCoefficients, 3));
  if (anySet(p.ReferenceBlackWhite, 6)) e.AddRationals(532, toVector(p.ReferenceBlackWhite, 6));
  if (p.YCbCrPositioning > 0) e.AddShort(531, uint16_t(p.YCbCrPositioning));
  // The subdirectory goes to the stream at once, ahead of the strips; the main directory keeps
  // just its offset.
  e.AddLong(34665, writeExifDirectory(s, base, progress, p));
  // An empty version text means that there is no GPS data.
  if (!p.Gps.VersionID.isEmpty()) e.AddLong(34853, writeGpsDirectory(s, base, progress, p.Gps));
}

// Tags written after the strips (and by a parameters-only directory).
void addTrailingTags(TTiffEntryList& e, const TIOParamsVals& p) {
  if (!p.TiffPageName.isEmpty()) e.AddAscii(285, p.TiffPageName);
  if (p.TiffXPos != 0) e.AddRational(286, p.TiffXPos);
  if (p.TiffYPos != 0) e.AddRational(287, p.TiffYPos);
}

void addBlobTags(TTiffEntryList& e, const TIOParamsVals& p) {
  e.AddLong(254, uint32_t(p.TiffSubfileType));
  // If either number is known both are written, the unknown one as 0.
  if (p.TiffPageNumber >= 0 || p.TiffPageCount >= 0)
    e.AddShorts(297, {uint16_t(std::max(p.TiffPageNumber, 0)),
                      uint16_t(std::max(p.TiffPageCount, 0))});
  if (!p.Iptc.isEmpty()) {
    QByteArray iptc = p.Iptc;
    // The data is stored as 32-bit words, so it is filled with zeros to a multiple of four: 10
    // bytes become 12, and 8 stay 8.
    iptc.append((4 - iptc.size() % 4) % 4, '\0');
    std::vector<uint32_t> words(size_t(iptc.size() / 4));
    // Read as little-endian so that the words, written to a little-endian file, give the original
    // byte order again.
    for (size_t i = 0; i < words.size(); ++i) words[i] = ByteOrder::ReadLE32(iptc.constData() + i * 4);
    e.AddLongs(33723, words);
  }
  if (!p.Xmp.isEmpty()) e.AddBytes(700, tfBYTE, p.Xmp);
  if (!p.Annotations.isEmpty()) e.AddBytes(32932, tfBYTE, p.Annotations);
  // A profile marked as applied is left out, so that a reader does not apply it again.
  if (!p.IccProfile.isEmpty() && !p.IccApplied) e.AddBytes(34675, tfUNDEFINED, p.IccProfile);
}

// Leaves the stream behind the written bytes; callers that go on writing must seek back
// themselves.
bool writeAt(ByteStream& s, int64_t pos, const void* data, int64_t n, ProgressRecord& progress) {
  if (!s.Seek(pos) || s.Write(data, n) != n) {
    progress.Abort();
    return false;
  }
  return true;
}

// The process's file-creation mask, read without changing it (umask() would race with
// other threads creating files).
mode_t creationMask() {
  // This default stays in force when the status file cannot be read or has no such line. The mask
  // is read once, so later changes in the process are not noticed.
  static mode_t mask = 022;
  static std::once_flag once;
  std::call_once(once, [] {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("Umask:")) mask = mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
  });
  return mask;
}

int save(ByteStream& stream, bool append, const TIEBitmap* bitmap, ProgressRecord& progress,
         TIOParamsVals& params) {
  // The TIFF may begin in the middle of a stream; every stored offset counts from here.
  const int64_t base = stream.Position();
  TTiffChainLink link;
  int result = 1;
  if (append) {
    TTiffChainWalker walker;
    // New data is written little-endian, so a big-endian file cannot be extended. The result 0
    // tells the caller that nothing was added.
    if (!walker.Walk(stream, base) || !walker.LittleEndian()) {
      progress.Abort();
      return 0;
    }
    // The index is limited to the existing pages: with 3 pages, 7 becomes 3 and the new page goes
    // last. The link holds the place of the pointer to change and its present value.
    const int at = std::min(std::max(params.TiffPageIndex, 0), walker.DirectoryCount());
    link = walker.Links()[size_t(at)];
    result = walker.DirectoryCount() + 1;
    // The new page goes at the end, at an even offset from the TIFF's start.
    if (!stream.Seek(stream.Size())) {
      progress.Abort();
      return 0;
    }
  }

  Page page;
  if (bitmap) {
    if (bitmap->Width() <= 0 || bitmap->Height() <= 0)
      throw Exception(QStringLiteral("Cannot write an image of width or height 0"));
    page.bitmap = bitmap;
    // Done before the first write, so a failing conversion leaves the stream's contents untouched.
    normalise(page, params);
  }
  if (!append) {
    // Reserves the header with zeros; an interrupted save therefore does not look like a valid
    // TIFF.
    const uint8_t placeholder[8] = {0};
    if (stream.Write(placeholder, 8) != 8) {
      progress.Abort();
      return result;
    }
  }

  TTiffEntryList e(stream, base, progress);
  addLeadingTags(e, stream, base, progress, params);
  bool stripsDone = true;
  if (bitmap) {
    const TIEBitmap& b = *page.bitmap;
    TTiffCodingRecord& c = page.coding;
    const bool oneBit = b.PixelFormat() == ie1g;
    // BitsPerSample is added before the strips are coded, so the alpha decision has to be made in
    // advance.
    const bool alpha = TiffWritesAlpha(b, c);
    e.AddLong(256, uint32_t(b.Width()));
    e.AddLong(257, uint32_t(b.Height()));
    std::vector<uint16_t> bits;
    // One entry per sample; the length must match SamplesPerPixel, added after the strips.
    switch (b.PixelFormat()) {
      case ie1g: bits = {1}; break;
      case ieCMYK: bits = {8, 8, 8, 8}; break;
      case ie48RGB: bits = {16, 16, 16}; break;
      default:
        if (IsIndexColorModel(c.ColorModel))
          bits = {uint16_t(c.BitsPerSample)};
        else if (c.ColorModel == TTiffColorModel::CMYK || alpha)
          bits = {8, 8, 8, 8};
        else
          bits = {8, 8, 8};
        break;
    }
    e.AddShorts(258, bits);
    e.AddShort(259, uint16_t(c.Compression));
    uint16_t photometric = 2;
    if (oneBit)
      photometric = c.ColorModel == TTiffColorModel::WhiteIsZero ? 0 : 1;
    else
      switch (c.ColorModel) {
        case TTiffColorModel::BlackIsZero: photometric = 1; break;
        case TTiffColorModel::Palette: photometric = 3; break;
        case TTiffColorModel::CMYK: photometric = 5; break;
        case TTiffColorModel::YCbCr: photometric = 6; break;
        case TTiffColorModel::CIELab: photometric = 8; break;
        default: photometric = 2; break;
      }
    e.AddShort(262, photometric);
    if (!params.TiffDocumentName.isEmpty()) e.AddAscii(269, params.TiffDocumentName);
    const bool fax = c.Compression >= 2 && c.Compression <= 4;
    if (fax) {
      e.AddShort(266, uint16_t(c.FillOrder));
      e.AddShort(284, 1);
      e.AddShort(327, 0);
    }
    EncodeTiffStrips(stream, b, e, progress, c);
    // After a failure the remaining tags are pointless, because no directory will be written.
    stripsDone = !progress.Aborted();
    if (stripsDone) {
      uint16_t samples = 3;
      if (oneBit || c.ColorModel == TTiffColorModel::BlackIsZero ||
          c.ColorModel == TTiffColorModel::Palette)
        samples = 1;
      else if (c.ColorModel == TTiffColorModel::CMYK || b.PixelFormat() == ieCMYK)
        samples = 4;
      else if (c.AlphaFlag)
        samples = 4;
      e.AddShort(277, samples);
      // The value 2 declares alpha that is not multiplied into the colours, matching the rows as
      // prepared.
      if (c.AlphaFlag) e.AddShort(338, 2);
      if (c.Predictor == 2) e.AddShort(317, 2);
      addTrailingTags(e, params);
      // The value 1 announces two-dimensional Group 3 rows.
      if (c.Compression == 3) e.AddLong(292, c.G3TwoD ? 1 : 0);
      if (c.Compression == 4) e.AddLong(292, 0);
      if (c.Compression == 3 || c.Compression == 4) e.AddLong(293, 0);
      addBlobTags(e, params);
      if (c.ColorModel == TTiffColorModel::Palette && c.Quantizer) {
        // The map holds all reds, then all greens, then all blues: 4 bits give 16 of each, 48
        // values in all. Entries beyond the palette stay 0, and the factor 257 turns 255 into
        // 65535.
        const size_t n = size_t(1) << c.BitsPerSample;
        std::vector<uint16_t> map(3 * n, 0);
        const auto& pal = c.Quantizer->Palette();
        for (size_t i = 0; i < std::min(n, pal.size()); ++i) {
          map[i] = uint16_t(pal[i].r * 257);
          map[n + i] = uint16_t(pal[i].g * 257);
          map[2 * n + i] = uint16_t(pal[i].b * 257);
        }
        e.AddShorts(320, map);
      }
    }
  } else {
    addTrailingTags(e, params);
    addBlobTags(e, params);
  }
  // Leaves without a directory. A new file keeps its zero header, and an existing chain stays as
  // it was.
  if (!stripsDone || progress.Aborted()) return result;

  const int64_t dirOffset = e.AlignEven();
  // Directory offsets have 32 bits, so one beyond 4 GiB cannot be stored.
  if (progress.Aborted() || dirOffset > 0xFFFFFFFFll) {
    progress.Abort();
    return result;
  }
  if (!append) {
    uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Bytes 4 to 7 hold the offset of the first directory. After the header the stream must return
    // to the directory's place, because WriteDirectory writes at the current position.
    ByteOrder::WriteLE32(header + 4, uint32_t(dirOffset));
    if (!writeAt(stream, base, header, 8, progress) || !stream.Seek(base + dirOffset))
      return result;
  }
  // An inserted page takes over the old link value, so the pages behind it stay reachable.
  e.WriteDirectory(append ? link.value : 0);
  if (progress.Aborted()) return result;
  // The old pointer is changed last: until then readers still see the previous chain, even if
  // writing the directory failed.
  if (append) {
    const int64_t end = stream.Position();
    uint8_t value[4];
    ByteOrder::WriteLE32(value, uint32_t(dirOffset));
    if (!writeAt(stream, base + link.position, value, 4, progress)) return result;
    // Leaves the stream behind the new page instead of at the changed pointer.
    stream.Seek(end);
  }
  return result;
}

}  // namespace

int SaveTiffImage(ByteStream& stream, bool append, const TIEBitmap* bitmap,
                  ProgressRecord& progress, TIOParamsVals& params) {
  // Only running out of memory is translated here; other exceptions pass through unchanged.
  try {
    return save(stream, append, bitmap, progress, params);
  } catch (const std::bad_alloc&) {
    throw Exception(QStringLiteral("Not enough memory to write the TIFF page"));
  }
}

void SaveTiffImage(const QString& fileName, const TIEBitmap& bitmap, TIOParamsVals& params,
                   ProgressRecord* progress) {
  const QFileInfo info(fileName);
  QString temporary;
  {
    // Created in the target's directory, because a rename cannot cross file systems. The pattern
    // gives a hidden, unique name.
    QTemporaryFile probe(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    // The file must survive this object, as it is opened again by name below.
    probe.setAutoRemove(false);
    if (!probe.open())
      throw Exception(QStringLiteral("Cannot create \"%1\": %2").arg(fileName, probe.errorString()));
    temporary = probe.fileName();
  }
  // The temporary file is private; the page gets the permissions of a new file.
  ::chmod(QFile::encodeName(temporary).constData(), 0666 & ~creationMask());
  ProgressRecord own;
  ProgressRecord& rec = progress ? *progress : own;
  bool complete = false;
  QString why;
  try {
    FileByteStream stream(temporary, FileByteStream::Mode::Create);
    SaveTiffImage(stream, false, &bitmap, rec, params);
    const bool flushed = stream.Flush();
    // Write errors may show up only at the flush. A stream of 8 bytes or fewer holds no more than
    // the header.
    complete = flushed && !rec.Aborted() && stream.Size() > 8;
    if (!complete) why = stream.ErrorString();
    stream.Close();
  } catch (...) {
    // Only the temporary file goes: a page saved again in place keeps its last whole copy.
    QFile::remove(temporary);
    throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, CurrentExceptionMessage()));
  }
  // The rename replaces an existing file in one step, so readers find either the old page or the
  // new one. It runs after the stream has been closed.
  if (complete && std::rename(QFile::encodeName(temporary).constData(),
                              QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
    complete = false;
    // Read at once, before another call can change errno.
    why = QString::fromLocal8Bit(strerror(errno));
  }
  if (!complete) {
    QFile::remove(temporary);
    throw Exception(QStringLiteral("The page \"%1\" was not completely written%2")
                        .arg(fileName, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
  }
  // Reached only on success; after a failure the record keeps its previous file name and type.
  params.FileName = fileName;
  params.FileType = ioTIFF;
}
