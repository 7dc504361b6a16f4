#pragma once
// Walks the directory chain of a classic TIFF: the header, then each directory's entry
// count and next link. Every link is checked: inside the stream, the directory's entries
// inside the stream, no directory visited twice. BigTIFF (version 43) is refused.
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
  // Returns false (see Error()) for a bad header or a broken chain.
  bool Walk(ByteStream& stream, int64_t base);

  bool LittleEndian() const { return littleEndian_; }
  // Every link in order, the header's first; the last holds 0 after a successful walk.
  const std::vector<TTiffChainLink>& Links() const { return links_; }
  // Directories in the chain.
  int DirectoryCount() const { return links_.empty() ? 0 : int(links_.size()) - 1; }
  QString Error() const { return error_; }

private:
  bool fail(const QString& why);
  bool littleEndian_ = true;
  std::vector<TTiffChainLink> links_;
  QString error_;
};
