#pragma once
// Assembles and takes apart TIFF files at the level of directories and raw data, never
// decoding a pixel: pages are read with every value, sub-directory and image piece copied
// into memory, and written out as header, then each page's directory, link and data.
// All pages of a handler share one byte order: a file of the other order is refused.
#include "acquisition/tiff/TiffRawPage.h"

#include <QString>
#include <memory>
#include <vector>

class ByteStream;
struct TIOParamsVals;

class TIETIFFHandler {
public:
  // Create: an empty little-endian handler, version 42.
  TIETIFFHandler() = default;
  static std::unique_ptr<TIETIFFHandler> CreateFromFile(const QString& fileName);
  static std::unique_ptr<TIETIFFHandler> CreateFromStream(ByteStream& stream);

  // False when the file does not exist; otherwise opened read-only and loaded.
  bool LoadFromFile(const QString& fileName);
  // Clears the handler and reads every page; false when the stream does not start with
  // "II" or "MM". A BigTIFF raises Exception.
  bool LoadFromStream(ByteStream& stream);
  // Inserts every page of the file at position (count: appended). False when the file
  // does not exist. A position above the count, a BigTIFF or a byte order other than the
  // handler's pages raise Exception.
  bool InsertPageFromFile(const QString& fileName, int position);
  bool InsertPageFromStream(ByteStream& stream, int position);

  int GetPageCount() const { return int(pages_.size()); }
  void DeletePage(int page);
  // Index of the tag in the page, -1 when absent or the page does not exist.
  int FindTag(int page, uint16_t tag) const;
  // Element n of a tag as an integer (bytes, 16- or 32-bit values); 0 when absent.
  int64_t GetTagValue(const TTiffRawDir& entries, uint16_t tag, uint32_t element) const;
  const TTiffRawDir& Page(int page) const { return pages_.at(size_t(page)); }
  // Replaces the destination page's entry of that tag by a copy of the source entry with
  // its value and sub-directories; nothing when the index is negative or the byte orders
  // differ.
  void CopyTag(const TIETIFFHandler& source, int sourcePage, int entryIndex, int destinationPage);

  // Written under a temporary name in the same folder, then renamed. Raises Exception.
  void SaveToFile(const QString& fileName, int page = -1);
  // From the stream's position: page -1 (or any value outside the pages) writes them all.
  void SaveToStream(ByteStream& stream, int page = -1);

  bool LittleEndian() const { return littleEndian_; }
  uint16_t Version() const { return version_; }

private:
  bool insert(ByteStream& stream, int position, const QString& name);

  bool littleEndian_ = true;
  uint16_t version_ = 42;
  std::vector<TTiffRawDir> pages_;
};

// Puts the record's descriptive and EXIF-related tags into page `page` of the TIFF that
// starts at the stream's position, which is then written again whole at that position.
// Raises Exception when the stream holds no TIFF.
void InjectTiffTags(ByteStream& stream, int page, TIOParamsVals& params);
