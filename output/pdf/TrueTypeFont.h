#pragma once
// A TrueType font for text written onto PDF pages: found by family, weight and slant
// through fontconfig, measured with FreeType, used with the WinAnsi encoding and embedded
// whole as a simple 8-bit font (font, descriptor and font-file objects).
#include "output/pdf/PdfObjects.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>

class PdfDocument;

class TrueTypeFont {
public:
  // The font file that fontconfig matches to the family, bold or regular weight and
  // italic or roman slant, loaded (and kept for the process). Raises when no file
  // matches or the file is not one TrueType font with glyf outlines.
  static std::shared_ptr<const TrueTypeFont> Find(const QString& family, bool bold, bool italic);
  // Loads one font file; family names the font in error texts.
  static std::shared_ptr<const TrueTypeFont> LoadFile(const QString& fileName, const QString& family);

  // WinAnsi code of a character: ASCII and Latin-1 as they are, our table for 80-9F, and
  // "?" for every other character (control characters included).
  static uint8_t WinAnsiCode(char32_t c);
  // The character of a WinAnsi code (0 for the five codes without one and below 32).
  static char32_t WinAnsiChar(uint8_t code);

  const QString& FileName() const { return fileName_; }
  const QByteArray& PostScriptName() const { return postScriptName_; }
  bool Italic() const { return italic_; }
  // Metrics in 1000ths of the font size, rounded.
  int Width(uint8_t code) const { return widths_[code]; }
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int CapHeight() const { return capHeight_; }
  int UnderlinePosition() const { return underlinePosition_; }
  int UnderlineThickness() const { return underlineThickness_; }
  int StrikeoutPosition() const { return strikeoutPosition_; }
  int StrikeoutSize() const { return strikeoutSize_; }
  const std::array<int, 4>& BBox() const { return bbox_; }
  double ItalicAngle() const { return italicAngle_; }

  // Makes the font dictionary with its descriptor and font file in the document and gives
  // a reference to it; italic adds the italic flag.
  PdfValue MakeFontObject(PdfDocument& document, bool italic) const;

private:
  QString fileName_;
  QByteArray data_;
  QByteArray postScriptName_;
  bool italic_ = false;
  std::array<int, 256> widths_{};
  int ascent_ = 0, descent_ = 0, capHeight_ = 0;
  int underlinePosition_ = 0, underlineThickness_ = 0, strikeoutPosition_ = 0, strikeoutSize_ = 0;
  std::array<int, 4> bbox_{};
  double italicAngle_ = 0;
};
