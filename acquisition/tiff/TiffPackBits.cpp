/*
 * Packs one row by scanning for runs and gathering the bytes between them into a pending literal,
 * which is flushed before a run, at 128 bytes and at the row's end.
 */
#include "acquisition/tiff/TiffPackBits.h"

#include <algorithm>

void PackBitsEncodeRow(const uint8_t* row, int64_t length, std::vector<uint8_t>& out) {
  int64_t literalStart = 0, literalLen = 0;
  auto flushLiteral = [&] {
    if (literalLen == 0) return;
    out.push_back(uint8_t(literalLen - 1));
    out.insert(out.end(), row + literalStart, row + literalStart + literalLen);
    literalLen = 0;
  };
  int64_t i = 0;
  while (i < length) {
    int64_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      flushLiteral();
      // A run of 5 gives -4, stored as 252.
      out.push_back(uint8_t(1 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    if (literalLen == 0) literalStart = i;
    ++literalLen;
    ++i;
    if (literalLen == 128) flushLiteral();
  }
  flushLiteral();
}
