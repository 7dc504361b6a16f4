#pragma once
// Walks the directory chain of a classic TIFF: the header, then each directory's entry
// count and next link. Every link is checked: inside the stream, the directory's entries
// inside the stream, no directory visited twice. BigTIFF (version 43) is refused.
// Every reader and the writer's append mode walk through here, so that page counts and
// page extraction agree.
#include <QString>
#include <cstdint>
#include <vector>

class ByteStream;

struct TTiffChainLink {
  int64_t position = 0;  // where the 4-byte link lies, from the TIFF's start
  uint32_t value = 0;    // the directory it points to (0: end of the chain)
};

class TTiffChainWalker {
public:
  // Reads the chain of the TIFF that starts at base. Restores the stream position.
  // Strict (the writer's append mode): version 42 only; returns false (see Error()) for a
  // bad header or a broken chain.
  // Tolerant (the readers): any version but 43; the walk stops at a 0 link, a link into
  // the header or out of the stream, a directory seen before, a directory of 0 entries or
  // one whose entries do not fit; a last directory whose entries are complete but whose
  // link is cut off counts, its link taken as 0. Returns false only for a bad header.
  // header, when given, replaces the 8 bytes at base.
  bool Walk(ByteStream& stream, int64_t base, bool strict = true,
            const uint8_t* header = nullptr);

  bool LittleEndian() const { return littleEndian_; }
  // Every link in order, the header's first; the last holds 0 after a successful walk.
  const std::vector<TTiffChainLink>& Links() const { return links_; }
  // Directories in the chain.
  int DirectoryCount() const { return links_.empty() ? 0 : int(links_.size()) - 1; }
  // Offset of directory i from base (i below DirectoryCount()).
  uint32_t Directory(int i) const { return links_[size_t(i)].value; }
  uint16_t Version() const { return version_; }
  // Tolerant walk: the chain ended at a fault rather than a 0 link.
  bool Broken() const { return broken_; }
  QString Error() const { return error_; }

private:
  bool fail(const QString& why);
  bool littleEndian_ = true;
  bool broken_ = false;
  uint16_t version_ = 42;
  std::vector<TTiffChainLink> links_;
  QString error_;
};
