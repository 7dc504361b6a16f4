#pragma once
// Colour tools of the TIFF writer: lightness, generic pixel-format conversions, the colour
// quantizer (grey detection, exact or median-cut palette; never dithering) and the RGB to
// CMYK and CIELab conversions.
#include "platform/imaging/TIEBitmap.h"

#include <unordered_map>
#include <vector>

// round((21 x red + 71 x green + 8 x blue) / 100), halves to even.
uint8_t Lightness(TRGB c);

// The colour of one pixel of any format.
TRGB PixelColor(const TIEBitmap& bitmap, int64_t x, int64_t y);

// A 24-bit copy (the alpha mask comes along).
TIEBitmap ConvertTo24(const TIEBitmap& source);

// A one-bit copy: with exactly two colours the lighter becomes white and the other black
// (equally light: the first met from the top left is black); otherwise lightness 128 and
// above is white.
TIEBitmap ConvertToOneBit(const TIEBitmap& source);

class TColorQuantizer {
public:
  // Grey when every pixel is grey (the scan stops at the first that is not); otherwise a
  // palette of at most maxColours colours, exact when the image has no more, else by
  // median cut.
  TColorQuantizer(const TIEBitmap& bitmap, int maxColours);

  bool IsGrey() const { return grey_; }
  int MaxColours() const { return maxColours_; }
  const std::vector<TRGB>& Palette() const { return palette_; }
  // Grey: the grey level scaled to maxColours levels; otherwise the palette entry.
  int Index(TRGB c) const;

private:
  void buildPalette(const TIEBitmap& bitmap);
  bool grey_ = true;
  int maxColours_;
  std::vector<TRGB> palette_;
  std::unordered_map<uint32_t, uint16_t> lookup_;
};

// CMYK inks (0 = no ink) of an RGB colour.
void RGBToCMYK(TRGB c, uint8_t cmyk[4]);
// 8-bit CIELab (D50 white) as TIFF stores it: L* x 255 / 100, then a* and b* as signed
// bytes.
void RGBToCIELab(TRGB c, uint8_t lab[3]);

// Reading side. Grey levels spread into blue-green-red pixels (n pixels).
void SpreadGrey(const uint8_t* grey, uint8_t* bgr, int64_t n);
// CMYK inks (0 = no ink) to RGB: each channel (255 - ink) x (255 - K) / 255.
TRGB CMYKToRGB(const uint8_t cmyk[4]);
// 8-bit CIELab as TIFF stores it (D50 white) to sRGB.
TRGB CIELabToRGB(const uint8_t lab[3]);
// YCbCr to RGB with the luma coefficients and reference black and white of a page (TIFF
// 6.0 section 21).
class TYCbCrConverter {
public:
  // coefficients: 3 values or empty (0.299, 0.587, 0.114); reference: 6 values or empty
  // (0, 255, 128, 255, 128, 255).
  TYCbCrConverter(const std::vector<double>& coefficients, const std::vector<double>& reference);
  TRGB Convert(uint8_t y, uint8_t cb, uint8_t cr) const;

private:
  double lr_, lg_, lb_;
  double ref_[6];
};
