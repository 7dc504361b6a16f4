/*
 * Gives libtiff file-like callbacks whose handle is the MemTiff itself, so the object must stay in
 * place while the TIFF is open. Closing leaves the bytes in data.
 */
#pragma once
// libtiff over a growing memory buffer, for the benchmarks that race libtiff.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

struct MemTiff {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  static tsize_t read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    // Clamped to what is left: with 10 bytes and pos 8, asking for 4 gives 2; at the end it gives
    // 0.
    const int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, int64_t(m->data.size()) - m->pos));
    std::memcpy(buf, m->data.data() + m->pos, size_t(k));
    m->pos += k;
    return k;
  }
  static tsize_t write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemTiff*>(h);
    // A write beyond the end after a seek zero-fills the gap.
    if (m->pos + n > int64_t(m->data.size())) m->data.resize(size_t(m->pos + n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += n;
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemTiff*>(h);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : int64_t(m->data.size());
    m->pos = base + int64_t(off);
    return toff_t(m->pos);
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t h) { return toff_t(static_cast<MemTiff*>(h)->data.size()); }
  // Returning 0 makes libtiff go through the read callback instead.
  static int map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void unmap(thandle_t, tdata_t, toff_t) {}
  TIFF* open(const char* mode) {
    return TIFFClientOpen("mem", mode, this, read, write, seek, close, size, map, unmap);
  }
};
