/*
 * Reads the whole file, parses the text header token by token, then copies the rows into a bitmap
 * whose format follows the magic. An unopened file or another magic throws std::runtime_error.
 */
#pragma once
// Loads the PNM fixtures of make-tiff-fixtures into bitmaps: P4 (1 = black) as one-bit
// (1 = white), P5 as 8-bit grey, P6 as 24-bit.
#include "platform/imaging/TIEBitmap.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <stdexcept>

inline TIEBitmap LoadPnmFixture(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + path.toStdString());
  const QByteArray data = f.readAll();
  // Header: magic, width, height, [maxval], one whitespace, then the samples.
  qsizetype pos = 0;
  // Leaves pos on the whitespace after the token; at the end of data the token is empty.
  auto token = [&]() {
    while (pos < data.size() && (isspace(uchar(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#')
        while (pos < data.size() && data[pos] != '\n') ++pos;
      else
        ++pos;
    }
    const qsizetype start = pos;
    while (pos < data.size() && !isspace(uchar(data[pos]))) ++pos;
    return data.mid(start, pos - start);
  };
  const QByteArray magic = token();
  const int width = token().toInt(), height = token().toInt();
  // P4 has no maxval, so reading one would eat samples.
  if (magic != "P4") token();
  // Just one byte, since the first sample may itself look like whitespace.
  ++pos;
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData()) + pos;
  TIEBitmap bmp;
  if (magic == "P4") {
    bmp.Allocate(width, height, ie1g);
    // Inverts the bits (0xF0 becomes 0x0F). Stepping the source by RowLen() needs bitmap rows
    // packed to whole bytes like P4's.
    for (int y = 0; y < height; ++y)
      for (int64_t i = 0; i < bmp.RowLen(); ++i) bmp.Scanline(y)[i] = uint8_t(~p[y * bmp.RowLen() + i]);
  } else if (magic == "P5") {
    bmp.Allocate(width, height, ie8g);
    for (int y = 0; y < height; ++y) std::memcpy(bmp.Scanline(y), p + int64_t(y) * width, size_t(width));
  } else if (magic == "P6") {
    bmp.Allocate(width, height, ie24RGB);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = p + int64_t(y) * width * 3;
      uint8_t* d = bmp.Scanline(y);
      for (int x = 0; x < width; ++x) {
        // Swaps red and blue: file bytes 1, 2, 3 are stored as 3, 2, 1.
        d[x * 3] = s[x * 3 + 2];
        d[x * 3 + 1] = s[x * 3 + 1];
        d[x * 3 + 2] = s[x * 3];
      }
    }
  } else {
    throw std::runtime_error("not a PNM fixture " + path.toStdString());
  }
  return bmp;
}
