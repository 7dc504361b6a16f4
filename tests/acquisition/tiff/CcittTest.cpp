// The fax coder against libtiff: our strips must be libtiff's bytes, and our decoders
// must read libtiff's strips back to the same rows.
#include "LibTiffPeer.h"
#include "acquisition/tiff/tifccitt.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"

#include <gtest/gtest.h>
#include <random>
#include <tiffio.h>

using LibTiffPeer::BilevelPage;

namespace {

// Rows of random runs (lengths spread from 1 to a few thousand), like text and lines.
BilevelPage RandomRunsPage(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  BilevelPage page;
  page.width = width;
  page.height = height;
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> row(size_t(page.RowBytes()), 0);
    const int style = int(rng() % 5);
    int x = 0;
    bool black = rng() % 2;
    while (x < width) {
      int run;
      switch (style) {
        case 0: run = 1 + int(rng() % 4); break;             // dense detail
        case 1: run = 1 + int(rng() % 40); break;            // text
        case 2: run = 1 + int(rng() % 3000); break;          // long runs
        case 3: run = width; black = false; break;           // blank row
        default: run = 1 + int(std::exponential_distribution<>(0.05)(rng)); break;
      }
      for (int i = x; i < std::min(width, x + run); ++i)
        if (black) row[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
      x += run;
      black = !black;
    }
    // Repeat the row above now and then, with a small shift (vertical mode material).
    if (y > 0 && rng() % 3 == 0) row = page.rows.back();
    page.rows.push_back(row);
  }
  return page;
}

using RowCoder = void (*)(const uint8_t*, int64_t, ByteStream&, int, ProgressRecord&,
                          TCcittEncoderState&);

// Our strips of the page, rowsPerStrip rows each.
std::vector<QByteArray> OurStrips(const BilevelPage& page, RowCoder coder, int fillOrder,
                                  int rowsPerStrip) {
  std::vector<QByteArray> strips;
  ProgressRecord progress;
  for (int first = 0; first < page.height; first += rowsPerStrip) {
    MemoryByteStream out;
    TCcittEncoderState state;
    for (int y = first; y < std::min(page.height, first + rowsPerStrip); ++y)
      coder(page.rows[size_t(y)].data(), page.width, out, fillOrder, progress, state);
    coder(nullptr, page.width, out, fillOrder, progress, state);
    strips.push_back(out.Data());
  }
  return strips;
}

QByteArray Hex(const QByteArray& b) { return b.toHex(' '); }

// Decoded rows are 1 = white: the page's rows inverted, bits past the width ignored.
void ExpectRowEquals(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& source,
                     int width, int y) {
  for (int x = 0; x < width; ++x) {
    const bool black = source[size_t(x / 8)] & (0x80 >> (x % 8));
    const bool white = decoded[size_t(x / 8)] & (0x80 >> (x % 8));
    ASSERT_NE(black, white) << "row " << y << " pixel " << x;
  }
}

enum class Kind { Huffman, G3OneD, G3TwoD, G4 };

// Decodes one strip of rows [first, first + count) of the page with our decoders.
void DecodeStripAndCompare(const QByteArray& strip, const BilevelPage& page, int first, int count,
                           Kind kind, int fillOrder, bool acceptFill) {
  const auto* data = reinterpret_cast<const uint8_t*>(strip.constData());
  std::vector<uint8_t> row(size_t(page.RowBytes())), ref(size_t(page.RowBytes()), 0xFF);
  int64_t bitPos = 0, bytePos = 0;
  for (int y = first; y < first + count; ++y) {
    switch (kind) {
      case Kind::Huffman:
        bytePos += CCITTDecodeHuffmanRow(data + bytePos, strip.size() - bytePos, row.data(),
                                         page.width, fillOrder);
        break;
      case Kind::G3OneD:
        bitPos = CCITTDecode1DRow(data, strip.size(), bitPos, row.data(), page.width, fillOrder);
        break;
      case Kind::G3TwoD:
      case Kind::G4:
        bitPos = CCITTDecode2DRow(data, strip.size(), bitPos, row.data(), ref.data(), page.width,
                                  fillOrder, acceptFill);
        break;
    }
    ExpectRowEquals(row, page.rows[size_t(y)], page.width, y);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

TEST(Ccitt, Group4AndHuffmanStripsAreLibtiffBytes) {
  const BilevelPage pages[] = {RandomRunsPage(1728, 90, 1), RandomRunsPage(1001, 70, 2),
                               RandomRunsPage(5300, 30, 3), RandomRunsPage(13, 40, 4)};
  for (const BilevelPage& page : pages) {
    for (int fillOrder : {1, 2}) {
      for (int rowsPerStrip : {page.height, 17}) {
        SCOPED_TRACE(testing::Message() << "width " << page.width << " fill " << fillOrder
                                        << " rows/strip " << rowsPerStrip);
        EXPECT_EQ(OurStrips(page, CCITTG4EncodeRow, fillOrder, rowsPerStrip),
                  LibTiffPeer::EncodeStrips(page, COMPRESSION_CCITTFAX4, fillOrder, rowsPerStrip));
        EXPECT_EQ(OurStrips(page, CCITTHuffmanEncodeRow, fillOrder, rowsPerStrip),
                  LibTiffPeer::EncodeStrips(page, COMPRESSION_CCITTRLE, fillOrder, rowsPerStrip));
      }
    }
  }
}

TEST(Ccitt, KnownCodes) {
  // An all-white A4 row: V0, then EOFB, then zero bits.
  BilevelPage white{2480, 1, {std::vector<uint8_t>(310, 0)}};
  EXPECT_EQ(Hex(OurStrips(white, CCITTG4EncodeRow, 1, 1)[0]), "80 08 00 80");
  // 2561 white pixels: make-up 2560 (000000011111), then terminating 1 (000111).
  BilevelPage run{2561, 1, {std::vector<uint8_t>(321, 0)}};
  EXPECT_EQ(Hex(OurStrips(run, CCITTHuffmanEncodeRow, 1, 1)[0]), "01 f1 c0");
  // A row starting black: white run 0 (00110101), black 1 (010), white 7 (1111).
  BilevelPage blackFirst{8, 1, {{0x80}}};
  EXPECT_EQ(Hex(OurStrips(blackFirst, CCITTHuffmanEncodeRow, 1, 1)[0]), "35 5e");
  // Fill order 2 gives the bit-reversed bytes.
  const QByteArray msb = OurStrips(blackFirst, CCITTG3Encode1DRow, 1, 1)[0];
  QByteArray lsb = OurStrips(blackFirst, CCITTG3Encode1DRow, 2, 1)[0];
  ByteOrder::ReverseBitsInPlace(reinterpret_cast<uint8_t*>(lsb.data()), size_t(lsb.size()));
  EXPECT_EQ(msb, lsb);
  // Group 3 one-dimensional: EOL before the row, no byte alignment between rows.
  EXPECT_EQ(Hex(msb), "00 13 55 e0");
}

TEST(Ccitt, DecodersReadLibtiffStrips) {
  const BilevelPage page = RandomRunsPage(1001, 60, 7);
  struct Case {
    int compression;
    uint32_t t4Options;
    Kind kind;
    bool acceptFill;
  };
  const Case cases[] = {
      {COMPRESSION_CCITTRLE, 0, Kind::Huffman, false},
      {COMPRESSION_CCITTFAX3, 0, Kind::G3OneD, false},
      {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, Kind::G3OneD, false},
      {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, Kind::G3TwoD, true},
      {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, Kind::G3TwoD, true},
      {COMPRESSION_CCITTFAX4, 0, Kind::G4, false},
  };
  for (const Case& c : cases) {
    for (int fillOrder : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "compression " << c.compression << " options "
                                      << c.t4Options << " fill " << fillOrder);
      const int rowsPerStrip = 25;
      const auto strips =
          LibTiffPeer::EncodeStrips(page, c.compression, fillOrder, rowsPerStrip, c.t4Options);
      ASSERT_EQ(strips.size(), 3u);
      for (size_t s = 0; s < strips.size(); ++s) {
        const int first = int(s) * rowsPerStrip;
        DecodeStripAndCompare(strips[s], page, first, std::min(rowsPerStrip, page.height - first),
                              c.kind, fillOrder, c.acceptFill);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Narrow rows (alternating and random) through every encoder and back; the 7-pixel row
// 1010101 needs more than the 12 x (width / 8) + 1 bytes once thought enough.
TEST(Ccitt, NarrowRowsRoundTrip) {
  std::mt19937 rng(11);
  for (int width = 1; width <= 24; ++width) {
    BilevelPage page;
    page.width = width;
    for (int y = 0; y < 12; ++y) {
      std::vector<uint8_t> row(size_t(page.RowBytes()), 0);
      for (int x = 0; x < width; ++x) {
        const bool black = y < 4 ? ((x + y) % 2 == 0) : (rng() % 2 == 1);
        if (black) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
      page.rows.push_back(row);
    }
    page.height = int(page.rows.size());
    SCOPED_TRACE(testing::Message() << "width " << width);
    for (int fillOrder : {1, 2}) {
      DecodeStripAndCompare(OurStrips(page, CCITTHuffmanEncodeRow, fillOrder, 12)[0], page, 0, 12,
                            Kind::Huffman, fillOrder, false);
      DecodeStripAndCompare(OurStrips(page, CCITTG3Encode1DRow, fillOrder, 12)[0], page, 0, 12,
                            Kind::G3OneD, fillOrder, false);
      DecodeStripAndCompare(OurStrips(page, CCITTG3Encode2DRow, fillOrder, 12)[0], page, 0, 12,
                            Kind::G3TwoD, fillOrder, true);
      DecodeStripAndCompare(OurStrips(page, CCITTG4EncodeRow, fillOrder, 12)[0], page, 0, 12,
                            Kind::G4, fillOrder, false);
      if (HasFatalFailure()) return;
    }
  }
}

// Damaged data ends rows, never the process (the sanitizers watch the buffers).
TEST(Ccitt, RandomDataEndsCleanly) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const int width = 1 + int(rng() % 3000);
    QByteArray junk(int(rng() % 600), '\0');
    for (char& c : junk) c = char(rng() % 4 == 0 ? 0 : rng());
    const auto* data = reinterpret_cast<const uint8_t*>(junk.constData());
    std::vector<uint8_t> row(size_t((width + 7) / 8)), ref(row.size(), 0xFF);
    // Damaged reference rows too (vertical codes land anywhere).
    for (auto& b : ref) b = uint8_t(rng());
    const int fillOrder = 1 + int(round % 2);
    // Every row moves on until the data ends, so a strip is always read to its end.
    const int64_t bits = junk.size() * 8;
    int64_t pos1 = 0, pos2 = 0, bytes = 0;
    for (int y = 0; y < 100000 && (pos1 < bits || pos2 < bits || bytes < junk.size()); ++y) {
      if (pos1 < bits) {
        const int64_t next = CCITTDecode1DRow(data, junk.size(), pos1, row.data(), width, fillOrder);
        ASSERT_GT(next, pos1);
        pos1 = next;
      }
      if (pos2 < bits) {
        const int64_t next = CCITTDecode2DRow(data, junk.size(), pos2, row.data(), ref.data(),
                                              width, fillOrder, round % 3 == 0);
        ASSERT_GT(next, pos2);
        pos2 = next;
      }
      if (bytes < junk.size()) {
        const int64_t used = CCITTDecodeHuffmanRow(data + bytes, junk.size() - bytes, row.data(),
                                                   width, fillOrder);
        ASSERT_GT(used, 0);
        bytes += used;
      }
    }
    EXPECT_GE(pos1, bits);
    EXPECT_GE(pos2, bits);
    EXPECT_EQ(bytes, junk.size());
  }
}
