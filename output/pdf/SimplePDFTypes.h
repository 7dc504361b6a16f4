#pragma once
// The description of one image page for the PDF builder, the image kinds, and the file
// moves the builder uses to put a saved file in place.
#include <QString>
#include <cstdint>

// Kinds of image file, read from their first two bytes.
enum class TImageKind : int { None = -1, Bmp = 1, Jpeg = 2, Png = 3, Tiff = 4 };

// Page width (height) codes of TPDFImage.
inline constexpr int kPageSizeFromResolution = -3;  // pixels / resolution x 72 points
inline constexpr int kPageSizeA4 = -2;              // 595 x 842 points
inline constexpr int kPageSizePixels = -1;          // pixels in the 1/96-inch unit

struct TPDFImage {
  int WidthCode = kPageSizeA4;
  int HeightCode = kPageSizeA4;
  bool Underlay = false;
  int Transparency = 0;  // percent
  QString FileName;
  int32_t Reserved = 0;  // carried, never read
};

// Renames source over target; across file systems falls back to MoveFileByCopy. False
// when either name is empty or the move failed (target then unchanged).
bool MoveFileAcrossVolumes(const QString& source, const QString& target);
// Copies source to a temporary name beside target, renames that over target, then
// deletes source. True only when all of it succeeded.
bool MoveFileByCopy(const QString& source, const QString& target);
