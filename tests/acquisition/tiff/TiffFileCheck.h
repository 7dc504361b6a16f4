#pragma once
// Reads back the directory of a TIFF we wrote and checks its layout: header "II" 42,
// entries ascending, out-of-line values at even offsets before the directory, strips
// before the directory, next link as expected.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

struct TiffEntryView {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;     // raw value field (LE)
  int64_t valueOffset = -1;  // where the value lies (in the entry or out of line)
};

struct TiffPageView {
  uint32_t directory = 0;
  uint32_t next = 0;
  std::map<uint16_t, TiffEntryView> entries;
  std::vector<uint16_t> order;  // tags in file order
  // Values of a SHORT/LONG entry.
  std::vector<uint32_t> Values(const QByteArray& file, uint16_t tag) const;
};

// Parses the directory at offset; returns a text of every layout fault ("" when none).
QString CheckTiffLayout(const QByteArray& file, uint32_t directory, TiffPageView* view);
// The first directory of a file.
QString CheckTiffLayout(const QByteArray& file, TiffPageView* view);
