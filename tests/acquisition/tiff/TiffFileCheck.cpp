/*
 * Parses one little-endian TIFF directory held in memory and gathers its layout faults into a
 * text. The overload without an offset takes the first directory's from the header and passes it
 * on; the other fills the view entry by entry, then reads the strip offsets and counts back
 * through it. A directory that does not fit the file ends the check before the view is touched,
 * while other faults add up. The view is not cleared, so each directory needs a fresh one.
 */
#include "TiffFileCheck.h"

#include "platform/imaging/ByteOrder.h"

namespace {
int typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}
}  // namespace

std::vector<uint32_t> TiffPageView::Values(const QByteArray& file, uint16_t tag) const {
  std::vector<uint32_t> out;
  auto it = entries.find(tag);
  if (it == entries.end()) return out;
  const TiffEntryView& e = it->second;
  const auto* p = reinterpret_cast<const uint8_t*>(file.constData()) + e.valueOffset;
  for (uint32_t i = 0; i < e.count; ++i)
    out.push_back(e.type == 3 ? ByteOrder::ReadLE16(p + i * 2) : ByteOrder::ReadLE32(p + i * 4));
  return out;
}

QString CheckTiffLayout(const QByteArray& file, TiffPageView* view) {
  if (file.size() < 8) return "too short";
  return CheckTiffLayout(file, ByteOrder::ReadLE32(file.constData() + 4), view);
}

QString CheckTiffLayout(const QByteArray& file, uint32_t directory, TiffPageView* view) {
  QString faults;
  const auto* d = reinterpret_cast<const uint8_t*>(file.constData());
  // The explicit length 4 keeps the zero byte in the comparison.
  if (file.size() < 8 || file.left(4) != QByteArray("II\x2a\x00", 4)) faults += "header; ";
  if (directory % 2) faults += "odd directory offset; ";
  if (directory + 2 > uint32_t(file.size())) return faults + "directory out of the file";
  const uint16_t n = ByteOrder::ReadLE16(d + directory);
  if (directory + 2 + 12 * n + 4 > uint32_t(file.size())) return faults + "entries out of the file";
  view->directory = directory;
  view->next = ByteOrder::ReadLE32(d + directory + 2 + 12 * n);
  // Starting below 0 lets any first tag pass; a repeated tag is reported like a descending one.
  int previous = -1;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = d + directory + 2 + 12 * i;
    const uint16_t tag = ByteOrder::ReadLE16(e);
    TiffEntryView v;
    v.type = ByteOrder::ReadLE16(e + 2);
    v.count = ByteOrder::ReadLE32(e + 4);
    v.value = ByteOrder::ReadLE32(e + 8);
    if (tag <= previous) faults += QString("tag %1 not ascending; ").arg(tag);
    previous = tag;
    const int64_t size = int64_t(typeSize(v.type)) * v.count;
    // Up to 4 bytes lie in the entry itself: two SHORTs fit, three take 6 bytes and go out of
    // line. An unknown type has size 0 and counts as in the entry.
    if (size <= 4) {
      v.valueOffset = directory + 2 + 12 * i + 8;
    } else {
      v.valueOffset = v.value;
      if (v.value % 2) faults += QString("tag %1 value at odd offset; ").arg(tag);
      if (v.value + size > directory) faults += QString("tag %1 value after the directory; ").arg(tag);
    }
    // With a repeated tag the map keeps the last entry, while order lists both.
    view->entries[tag] = v;
    view->order.push_back(tag);
  }
  // Strips lie before the directory.
  const auto offsets = view->Values(file, 273), counts = view->Values(file, 279);
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
    if (offsets[i] + counts[i] > directory) faults += "strip after the directory; ";
  return faults;
}
