/*
 * Makes the format tests' pictures and writes them as netpbm, Photoshop, metafile and Canon raw
 * files byte by byte, independently of the loader under test. SourcePicture computes the pixels
 * from fixed formulas, so a test can call it again to get the expected values. The Photoshop
 * writer uses the high-byte-first helpers, the metafile and Canon writers the low-byte-first one.
 * Shell, LoadError and PixelDifference return an empty text for success, whereas empty bytes from
 * OnlyStripOf mean failure.
 */
#include "tests/acquisition/formats/FormatMakers.h"

#include "acquisition/ImageFileIO.h"
#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "tests/TestSupport.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace FormatMakers {

// The fax width is that of a standard Group 3 row. 37 is no multiple of 4 or 8, so readers have to
// handle row padding.
Picture SourcePicture(Source kind, bool second) {
  Picture p;
  p.width = kind == Source::Fax ? 1728 : 37;
  p.height = kind == Source::Fax ? 40 : 23;
  p.pixels.resize(size_t(p.width) * size_t(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Shifts every formula for the second picture, so a reader that takes the wrong page of a
      // two-page file fails the comparison.
      const int s = second ? 7 : 0;
      TRGB c;
      switch (kind) {
        case Source::Colour:
          c = CreateRGB(uint8_t(x * 7 + y * 3 + s), uint8_t(y * 11 + s), uint8_t((x * y + s) & 255));
          break;
        case Source::Palette: {
          // Twelve colours in blocks.
          static const TRGB colours[12] = {
              CreateRGB(255, 0, 0),   CreateRGB(0, 128, 0),   CreateRGB(0, 0, 255),
              CreateRGB(255, 255, 0), CreateRGB(0, 255, 255), CreateRGB(255, 0, 255),
              CreateRGB(10, 20, 30),  CreateRGB(200, 100, 50), CreateRGB(255, 255, 255),
              CreateRGB(0, 0, 0),     CreateRGB(90, 160, 220), CreateRGB(128, 128, 128)};
          // Blocks are 5 x 4 pixels. At (36, 22) the index is 7 + 5 = 12, which wraps to 0, so all
          // twelve colours occur.
          c = colours[size_t((x / 5 + y / 4 + s) % 12)];
          break;
        }
        case Source::Grey: {
          // Wraps at 256: (36, 22) gives 216 + 110 = 326, stored as 70.
          const auto g = uint8_t((x * 6 + y * 5 + s * 9) & 255);
          c = CreateRGB(g, g, g);
          break;
        }
        case Source::Mono:
        case Source::Fax: {
          // The first term draws slanted 3 x 2 blocks. The second adds black runs whose length
          // changes by row: row 12 blackens columns 0 to 11, and in the fax picture also 97 to 108
          // and so on.
          const bool black = ((x / 3 + y / 2 + s) % 3 == 0) || (x % 97 < (y % 13));
          c = black ? CreateRGB(0, 0, 0) : CreateRGB(255, 255, 255);
          break;
        }
      }
      p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = c;
    }
  return p;
}

QByteArray NetpbmFile(Source kind, const Picture& p) {
  QByteArray out;
  if (kind == Source::Mono || kind == Source::Fax) {
    out = QStringLiteral("P4\n%1 %2\n").arg(p.width).arg(p.height).toLatin1();
    // Rows start on a byte: 37 pixels take 5 bytes, and the last 3 bits stay 0.
    const int rowBytes = (p.width + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
      QByteArray row(rowBytes, '\0');
      // A set bit is black, the leftmost pixel being the highest bit: x = 10 sets 0x20 in byte 1.
      for (int x = 0; x < p.width; ++x)
        if (p.at(x, y).r == 0) row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
      out += row;
    }
  } else if (kind == Source::Grey) {
    out = QStringLiteral("P5\n%1 %2\n255\n").arg(p.width).arg(p.height).toLatin1();
    for (const TRGB& c : p.pixels) out.append(char(c.r));
  } else {
    out = QStringLiteral("P6\n%1 %2\n255\n").arg(p.width).arg(p.height).toLatin1();
    for (const TRGB& c : p.pixels) {
      out.append(char(c.r));
      out.append(char(c.g));
      out.append(char(c.b));
    }
  }
  return out;
}

namespace {
void be16(QByteArray& b, int v) {
  b.append(char((v >> 8) & 255));
  b.append(char(v & 255));
}
void be32(QByteArray& b, uint32_t v) {
  be16(b, int(v >> 16));
  be16(b, int(v & 0xFFFF));
}
}  // namespace

// The planes are appended without a check against width x height x channels, so a caller can
// declare a picture far larger than its data.
QByteArray PsdFile(int mode, int width, int height, const std::vector<uint8_t>& planes, int dpi) {
  const int channels = mode == 1 ? 1 : mode == 3 ? 3 : 4;
  QByteArray b("8BPS");
  be16(b, 1);
  b.append(QByteArray(6, '\0'));
  be16(b, channels);
  be32(b, uint32_t(height));
  be32(b, uint32_t(width));
  be16(b, 8);
  be16(b, mode);
  be32(b, 0);  // colour mode data
  // Image resources: ResolutionInfo (1005), 16.16 fixed pixels per inch.
  QByteArray res("8BIM");
  be16(res, 1005);
  be16(res, 0);  // empty name, padded to even
  // Length of the data that follows: two groups of 4 + 2 + 2 bytes.
  be32(res, 16);
  // 200 dpi becomes 0x00C80000, the fraction in the low 16 bits being 0.
  be32(res, uint32_t(dpi) << 16);
  be16(res, 1);
  be16(res, 1);
  be32(res, uint32_t(dpi) << 16);
  be16(res, 1);
  be16(res, 1);
  // The length precedes the resources, which is why they are built in a buffer of their own.
  be32(b, uint32_t(res.size()));
  b += res;
  be32(b, 0);  // layers and masks
  be16(b, 0);  // raw image data, one plane after another
  b.append(reinterpret_cast<const char*>(planes.data()), qsizetype(planes.size()));
  return b;
}

namespace {
// Low byte first. Only the low 16 bits are kept, so callers split longer values into two words.
void wmfWord(QByteArray& b, int v) {
  b.append(char(v & 255));
  b.append(char((v >> 8) & 255));
}
// One record: its size in 16-bit words, its function, its parameters.
QByteArray wmfRecord(int function, std::initializer_list<int> words) {
  QByteArray r;
  // The size counts itself (two words) and the function (one): two parameters make 5.
  const uint32_t size = 3 + uint32_t(words.size());
  wmfWord(r, int(size & 0xFFFF));
  wmfWord(r, int(size >> 16));
  wmfWord(r, function);
  for (int w : words) wmfWord(r, w);
  return r;
}
}  // namespace

QByteArray WmfFile(int width, int height, int unitsPerInch, const std::vector<Block>& blocks) {
  QByteArray records;
  records += wmfRecord(0x020B, {0, 0});             // SETWINDOWORG y, x
  records += wmfRecord(0x020C, {height, width});    // SETWINDOWEXT y, x
  // Without a pen the rectangles get no outline, only their brush's fill.
  records += wmfRecord(0x02FA, {5, 0, 0, 0, 0});    // CREATEPENINDIRECT: PS_NULL -> object 0
  records += wmfRecord(0x012D, {0});                // SELECTOBJECT
  // Each brush is deleted after its rectangle, so the next one takes object 1 again and the two
  // objects declared in the header suffice.
  for (const Block& k : blocks) {
    // CREATEBRUSHINDIRECT: BS_SOLID, COLORREF (red, green / blue, 0), hatch -> object 1
    records += wmfRecord(0x02FC, {0, k.colour.r | (k.colour.g << 8), k.colour.b, 0});
    records += wmfRecord(0x012D, {1});
    records += wmfRecord(0x041B, {k.bottom, k.right, k.top, k.left});  // RECTANGLE
    records += wmfRecord(0x01F0, {1});                                 // DELETEOBJECT
  }
  records += wmfRecord(0x0000, {});  // EOF
  QByteArray b;
  if (unitsPerInch > 0) {
    const int words[10] = {0xCDD7, 0x9AC6, 0, 0, 0, width, height, unitsPerInch, 0, 0};
    int checksum = 0;
    for (int w : words) {
      wmfWord(b, w);
      // The checksum is the exclusive or of the ten words before it.
      checksum ^= w;
    }
    wmfWord(b, checksum);
  }
  // Counts words from this header to the end record, without the placeable header: no blocks give
  // (18 + 50) / 2 = 34. The 8 below is the longest record, the pen's 3 + 5 words, and must grow
  // with any longer one.
  const uint32_t total = uint32_t(18 + records.size()) / 2;
  for (int w : {1, 9, 0x0300, int(total & 0xFFFF), int(total >> 16), 2, 8, 0, 0}) wmfWord(b, w);
  return b + records;
}

QByteArray CiffFile(const QByteArray& model, int rawWidth, int rawHeight, const QByteArray& raw) {
  const int headerLength = 0x1A;
  QByteArray file("II");
  for (int v : {headerLength, 0}) wmfWord(file, v);
  file += "HEAPCCDR";
  for (int v : {2, 1}) wmfWord(file, v);  // version 1.2
  file += QByteArray(8, '\0');
  // Offsets in the heap count from its start, 26 bytes into the file, so the raw data lies at 514
  // there.
  QByteArray heap(540 - headerLength, '\0');
  heap += raw;
  QByteArray table;
  // Appends the data to the heap and its entry to the table. The entry holds the true size,
  // without the padding byte that keeps the next offset even.
  auto record = [&](int tag, const QByteArray& data) {
    const int offset = int(heap.size());
    heap += data;
    if (heap.size() % 2) heap.append('\0');
    wmfWord(table, tag);
    for (int v : {int(data.size()), 0, offset, 0}) wmfWord(table, v);
  };
  // The explicit length 6 keeps the zero byte that separates make from model.
  record(0x080A, QByteArray("Canon\0", 6) + model + QByteArray(1, '\0'));
  QByteArray sensor;
  for (int v : {16, rawWidth, rawHeight, 0, 0, 0, 0, 0}) wmfWord(sensor, v);
  record(0x1031, sensor);
  record(0x1835, QByteArray(4, '\0'));
  const int tableOffset = int(heap.size());
  // The entry count, which must match the record calls above.
  wmfWord(heap, 3);
  heap += table;
  // A reader finds the table through the heap's last four bytes, so nothing may be appended after
  // them.
  for (int v : {tableOffset & 0xFFFF, tableOffset >> 16}) wmfWord(heap, v);
  return file + heap;
}

QString Shell(const QString& command) {
  QByteArray out;
  const int rc = TestSupport::Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, &out);
  return rc == 0 ? QString() : QStringLiteral("%1 -> %2: %3").arg(command).arg(rc).arg(QString::fromUtf8(out));
}

QByteArray OnlyStripOf(const QString& tiffFile) {
  QByteArray out;
  if (TestSupport::Run(QStringLiteral("tiffinfo"), {QStringLiteral("-s"), tiffFile}, &out) != 0)
    return {};
  // Matches the line of strip 0, its offset and then its size: "0: [ 8, 540]" yields 540 bytes
  // from offset 8.
  const QRegularExpression strip(QStringLiteral("\\n\\s*0: \\[\\s*(\\d+),\\s*(\\d+)\\]"));
  const auto m = strip.match(QString::fromLatin1(out));
  if (!m.hasMatch()) return {};
  return TestSupport::ReadAll(tiffFile).mid(m.captured(1).toLongLong(), m.captured(2).toLongLong());
}

QString LoadError(const QString& file) {
  try {
    TImageEnIO io;
    io.LoadFromFile(file);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

QString PixelDifference(const TIEBitmap& bitmap, int width, int height,
                        const std::function<TRGB(int, int)>& want, int tolerance) {
  if (bitmap.Width() != width || bitmap.Height() != height)
    return QStringLiteral("size %1x%2, want %3x%4").arg(bitmap.Width()).arg(bitmap.Height()).arg(width).arg(height);
  std::vector<uint8_t> row(size_t(width) * 3);
  int worst = 0;
  QString where;
  for (int y = 0; y < height; ++y) {
    // The row arrives as B, G, R, hence got[2] is compared with red.
    RowToBGR(bitmap, y, row.data());
    for (int x = 0; x < width; ++x) {
      const TRGB w = want(x, y);
      const uint8_t* got = row.data() + size_t(x) * 3;
      const int d = std::max({std::abs(got[0] - w.b), std::abs(got[1] - w.g), std::abs(got[2] - w.r)});
      // Strictly greater, so among equal differences the first pixel in reading order is named.
      if (d > worst) {
        worst = d;
        where = QStringLiteral("(%1,%2) got %3,%4,%5 want %6,%7,%8")
                    .arg(x).arg(y).arg(got[2]).arg(got[1]).arg(got[0]).arg(w.r).arg(w.g).arg(w.b);
      }
    }
  }
  return worst > tolerance ? QStringLiteral("difference %1 at %2").arg(worst).arg(where) : QString();
}

}  // namespace FormatMakers
