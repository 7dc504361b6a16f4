/*
 * Finds, measures and embeds TrueType fonts. Find asks fontconfig for a file and passes it to
 * LoadFile, which checks the table directory, opens the bytes with FreeType and copies out widths
 * and metrics in 1000ths of the em. FreeType is closed before LoadFile returns, so a finished font
 * is plain data that MakeFontObject can write together with the unchanged file bytes. Find keeps
 * its fonts in one map for the process, guarded by a mutex, while LoadFile called directly reads
 * the file anew. Widths are indexed by WinAnsi code, so text goes through WinAnsiCode before it is
 * measured.
 */
#include "output/pdf/TrueTypeFont.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfDocument.h"

#include <QFile>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <map>
#include <mutex>
#include <tuple>

namespace {

// The characters of WinAnsi codes 80 to 9F (0: no character).
constexpr char32_t kHighCodes[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The caller makes sure that four bytes exist at the offset. The cast through uint8_t keeps a byte
// of 0x80 or more from being sign-extended into the higher bytes.
uint32_t BigEndianU32(const QByteArray& d, int64_t at) {
  auto b = [&](int64_t i) { return uint32_t(uint8_t(d[qsizetype(at + i)])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Checks that the file is one TrueType font whose tables all lie inside it, before
// FreeType reads it (FreeType opens a truncated file and fails only later, or not at all).
void CheckSfnt(const QByteArray& data, const QString& fileName, const QString& family) {
  auto fail = [&](const QString& why) {
    return Exception(QStringLiteral("The font \"%1\" (%2) %3").arg(family, fileName, why));
  };
  if (data.size() < 12) throw fail(QStringLiteral("is not a font file"));
  uint32_t tag = BigEndianU32(data, 0);
  // Collections and CFF fonts are tested before the general tag check, so that their messages give
  // the real reason.
  if (tag == 0x74746366) throw fail(QStringLiteral("is a font collection; only single TrueType fonts are taken"));
  if (tag == 0x4F54544F) throw fail(QStringLiteral("has CFF outlines; only TrueType (glyf) outlines are taken"));
  if (tag != 0x00010000 && tag != 0x74727565) throw fail(QStringLiteral("is not a TrueType font"));
  int tables = uint8_t(data[4]) << 8 | uint8_t(data[5]);
  // Each directory record takes 16 bytes after the 12-byte header, so 10 tables need 172 bytes.
  // This check lets the loop read its records without testing each one.
  if (12 + int64_t(tables) * 16 > data.size()) throw fail(QStringLiteral("is damaged (its table directory is cut)"));
  bool glyf = false, cff = false;
  for (int i = 0; i < tables; ++i) {
    int64_t at = 12 + int64_t(i) * 16;
    uint32_t name = BigEndianU32(data, at);
    // Both are unsigned 32-bit values held in 64 bits, so their sum cannot wrap round to a small
    // number and pass the check.
    int64_t offset = BigEndianU32(data, at + 8), length = BigEndianU32(data, at + 12);
    if (offset + length > data.size()) throw fail(QStringLiteral("is damaged (a table lies beyond its end)"));
    if (name == 0x676C7966) glyf = true;
    if (name == 0x43464620 || name == 0x43464632) cff = true;
  }
  if (cff || !glyf) throw fail(QStringLiteral("has no TrueType (glyf) outlines"));
}

// Closes FreeType on every way out of LoadFile, exceptions included. The face goes first because
// it belongs to the library; either pointer is still null when its step failed.
struct FreeTypeFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeFace() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

}  // namespace

uint8_t TrueTypeFont::WinAnsiCode(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
  // Without the zero test U+0000 would match the empty slot at index 1 and give code 0x81. The
  // euro sign at index 0 gives 0x80.
  for (int i = 0; i < 32; ++i)
    if (kHighCodes[i] && kHighCodes[i] == c) return uint8_t(0x80 + i);
  return '?';
}

// Code 0x7F gives 0 as well. LoadFile gives codes without a character the width of the missing
// glyph.
char32_t TrueTypeFont::WinAnsiChar(uint8_t code) {
  if (code >= 0x80 && code <= 0x9F) return kHighCodes[code - 0x80];
  if (code < 0x20 || code == 0x7F) return 0;
  return code;
}

std::shared_ptr<const TrueTypeFont> TrueTypeFont::LoadFile(const QString& fileName, const QString& family) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("The font \"%1\" (%2) can not be read").arg(family, fileName));
  auto font = std::make_shared<TrueTypeFont>();
  font->fileName_ = fileName;
  font->data_ = file.readAll();
  CheckSfnt(font->data_, fileName, family);

  FreeTypeFace ft;
  if (FT_Init_FreeType(&ft.library) != 0) throw Exception(QStringLiteral("FreeType can not start"));
  // FreeType reads from this buffer without copying it, so data_ must stay unchanged while the
  // face is open. A units_per_EM of 0 is refused here because the scale below divides by it.
  if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(font->data_.constData()),
                         FT_Long(font->data_.size()), 0, &ft.face) != 0 ||
      ft.face->num_faces != 1 || ft.face->units_per_EM == 0)
    throw Exception(QStringLiteral("The font \"%1\" (%2) can not be read").arg(family, fileName));
  FT_Face face = ft.face;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // With 2048 units per em an advance of 1229 becomes 600.
  const double scale = 1000.0 / face->units_per_EM;
  auto scaled = [&](double v) { return int(std::nearbyint(v * scale)); };

  // Glyph 0 is drawn for characters the font lacks, so its advance is the width for codes without
  // a glyph. FT_LOAD_NO_SCALE gives font units; no size is ever set on the face.
  FT_Fixed missing = 0;
  FT_Get_Advance(face, 0, FT_LOAD_NO_SCALE, &missing);
  for (int code = 0; code < 256; ++code) {
    char32_t c = WinAnsiChar(uint8_t(code));
    FT_UInt glyph = c ? FT_Get_Char_Index(face, FT_ULong(c)) : 0;
    FT_Fixed advance = missing;
    if (glyph && FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = missing;
    font->widths_[size_t(code)] = scaled(double(advance));
  }
  font->bbox_ = {scaled(double(face->bbox.xMin)), scaled(double(face->bbox.yMin)), scaled(double(face->bbox.xMax)),
                 scaled(double(face->bbox.yMax))};
  font->ascent_ = scaled(face->ascender);
  font->descent_ = scaled(face->descender);
  font->underlinePosition_ = scaled(face->underline_position);
  // A stroke of 1 unit in 2048 would round to 0, so at least 1 is kept.
  font->underlineThickness_ = std::max(1, scaled(face->underline_thickness));
  // Cap height and strikeout start from the ascender and the underline; the OS/2 table replaces
  // them below where it has usable values.
  font->capHeight_ = font->ascent_;
  font->strikeoutPosition_ = scaled(face->ascender * 0.25);
  font->strikeoutSize_ = font->underlineThickness_;
  // FreeType marks a missing OS/2 table with version 0xFFFF.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    if (os2->yStrikeoutSize > 0) {
      // The table gives the stroke's top; the line is drawn along its middle.
      font->strikeoutPosition_ = scaled(os2->yStrikeoutPosition - os2->yStrikeoutSize / 2.0);
      font->strikeoutSize_ = scaled(os2->yStrikeoutSize);
    }
    // The cap height field exists only from version 2 of the table on.
    if (os2->version >= 2 && os2->sCapHeight > 0) font->capHeight_ = scaled(os2->sCapHeight);
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    font->italicAngle_ = double(post->italicAngle) / 65536.0;
  const char* name = FT_Get_Postscript_Name(face);
  // PDF needs a font name: without a PostScript name "My Sans" becomes "MySans", and an empty
  // result becomes "Font".
  font->postScriptName_ = name ? QByteArray(name) : family.toLatin1().replace(' ', "");
  if (font->postScriptName_.isEmpty()) font->postScriptName_ = "Font";
  font->italic_ = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  return font;
}

std::shared_ptr<const TrueTypeFont> TrueTypeFont::Find(const QString& family, bool bold, bool italic) {
  static std::mutex lock;
  static std::map<std::tuple<QString, bool, bool>, std::shared_ptr<const TrueTypeFont>> loaded;
  // The lock is held through search and loading, so two threads asking for the same font do not
  // load it twice.
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_tuple(family, bold, italic);
  if (auto it = loaded.find(key); it != loaded.end()) return it->second;

  QString fileName;
  int index = 0;
  {
    // A configuration of our own, destroyed after the match: fontconfig's default one
    // loses memory in the substitution step.
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    if (!config || !pattern) {
      if (config) FcConfigDestroy(config);
      if (pattern) FcPatternDestroy(pattern);
      throw Exception(QStringLiteral("Fontconfig can not start"));
    }
    QByteArray familyUtf8 = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyUtf8.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have run on the pattern. It then gives the nearest
    // font, so an unknown family usually ends in a substitute, not in an error.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match) {
      // The string belongs to the match, so it is copied into fileName before the match is
      // destroyed.
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        fileName = QString::fromUtf8(reinterpret_cast<const char*>(file));
      int value = 0;
      if (FcPatternGetInteger(match, FC_INDEX, 0, &value) == FcResultMatch) index = value;
      FcPatternDestroy(match);
    }
    FcConfigDestroy(config);
  }
  if (fileName.isEmpty()) throw Exception(QStringLiteral("No font file matches the font \"%1\"").arg(family));
  // The first face of a collection has index 0 and passes here; CheckSfnt refuses it by its tag.
  if (index != 0)
    throw Exception(QStringLiteral("The font \"%1\" (%2) is a font collection; only single TrueType fonts are taken")
                        .arg(family, fileName));
  auto font = LoadFile(fileName, family);
  // Reached only after a successful load: a failure is not remembered, and the next call searches
  // again.
  loaded[key] = font;
  return font;
}

// Builds from the inside out, since each object needs the reference of the one before: font file,
// descriptor, font. Each call adds three new objects, so a caller should keep the reference for
// reuse within a document.
PdfValue TrueTypeFont::MakeFontObject(PdfDocument& document, bool italic) const {
  auto file = PdfObject::Stream();
  file->Set("Length", PdfObject::Integer(0));
  // Length1 is the size of the font program before compression.
  file->Set("Length1", PdfObject::Integer(data_.size()));
  file->SetData(data_, false);  // compressed by the writer

  auto descriptor = PdfObject::Dictionary();
  descriptor->Set("Type", PdfObject::Name("FontDescriptor"));
  descriptor->Set("FontName", PdfObject::Name(postScriptName_));
  // The flag follows the argument, not the font's own italic_: the sum is 32 or 96.
  descriptor->Set("Flags", PdfObject::Integer(32 + (italic ? 64 : 0)));  // non-symbolic, italic
  auto box = PdfObject::Array();
  for (int v : bbox_) box->Append(PdfObject::Integer(v));
  descriptor->Set("FontBBox", box);
  descriptor->Set("ItalicAngle", PdfObject::Real(italicAngle_));
  descriptor->Set("Ascent", PdfObject::Integer(ascent_));
  descriptor->Set("Descent", PdfObject::Integer(descent_));
  descriptor->Set("CapHeight", PdfObject::Integer(capHeight_));
  descriptor->Set("StemV", PdfObject::Integer(80));
  descriptor->Set("FontFile2", document.AddObject(file));

  auto font = PdfObject::Dictionary();
  font->Set("Type", PdfObject::Name("Font"));
  font->Set("Subtype", PdfObject::Name("TrueType"));
  font->Set("BaseFont", PdfObject::Name(postScriptName_));
  font->Set("FirstChar", PdfObject::Integer(32));
  font->Set("LastChar", PdfObject::Integer(255));
  auto widths = PdfObject::Array();
  // Must match FirstChar and LastChar: 255 - 32 + 1 = 224 entries.
  for (int code = 32; code < 256; ++code) widths->Append(PdfObject::Integer(widths_[size_t(code)]));
  font->Set("Widths", widths);
  font->Set("Encoding", PdfObject::Name("WinAnsiEncoding"));
  font->Set("FontDescriptor", document.AddObject(descriptor));
  return document.AddObject(font);
}
