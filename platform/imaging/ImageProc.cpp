/*
 * Converts, scales, turns, crops and measures bitmaps in memory. RowToBGR and RowToGray reduce a
 * row of any supported format to plain bytes, and the conversions, the automatic threshold, the
 * projections and the dominant colour are built on them. Operations that change size or format
 * fill a second bitmap, bring the mask along and move the result over the argument, so pointers
 * into the old bitmap end there. Flips and Threshold work in place. Filtered scaling runs two
 * one-dimensional passes with weights computed beforehand for each axis.
 */
#include "platform/imaging/ImageProc.h"

#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Bytes per pixel of the byte formats (0 for one-bit).
int bytesPerPixel(TIEPixelFormat format) {
  // A format not listed also gives 0, and CopyRect and the nearest resampler take 0 to mean
  // one-bit.
  switch (format) {
    case ie8p:
    case ie8g: return 1;
    case ie16g: return 2;
    case ie24RGB: return 3;
    case ieCMYK: return 4;
    case ie48RGB: return 6;
    default: return 0;
  }
}

void requireImage(const TIEBitmap& bitmap, const char* operation) {
  if (bitmap.IsEmpty() || PixelFormatBits(bitmap.PixelFormat()) == 0)
    throw ImagingError(QStringLiteral("%1: the bitmap is empty").arg(QLatin1String(operation)));
}

// 65535 / 255 is 257, so dividing by 257 maps the full range exactly, and adding 128 rounds to
// nearest: 128 gives 0, 129 gives 1 and 65535 gives 255.
inline uint8_t to8(uint16_t v) { return uint8_t((uint32_t(v) + 128) / 257); }

// The leftmost pixel is the top bit of its byte. Pixel 10 is in byte 1 under mask 0x80 >> 2 =
// 0x20.
inline bool bitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void setBitAt(uint8_t* row, int64_t x, bool white) {
  if (white)
    row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
  else
    row[x >> 3] = uint8_t(row[x >> 3] & ~(0x80 >> (x & 7)));
}

// Copies the mask of one bitmap onto another of the same size.
void copyMask(const TIEBitmap& from, TIEBitmap& to) {
  if (from.HasAlphaChannel()) to.CreateAlphaChannel() = *from.AlphaChannel();
}

std::array<uint8_t, 256> paletteLuminance(const TIEBitmap& bitmap) {
  // All 256 entries are filled, with 0 past the end of the palette, so RowToGray can look up any
  // pixel byte without a bounds check.
  std::array<uint8_t, 256> lum{};
  const auto& pal = bitmap.Palette();
  for (size_t i = 0; i < 256; ++i)
    lum[i] = i < pal.size() ? Luminance(pal[i].r, pal[i].g, pal[i].b) : 0;
  return lum;
}

}  // namespace

// Writes exactly 3 * Width bytes in the order blue, green, red and leaves any row padding alone.
// That is also the layout of an ie24RGB row, which lets ConvertTo24Bit pass a target scanline
// directly.
void RowToBGR(const TIEBitmap& bitmap, int64_t y, uint8_t* out) {
  const int64_t w = bitmap.Width();
  const uint8_t* p = bitmap.Scanline(y);
  switch (bitmap.PixelFormat()) {
    case ie1g:
      for (int64_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = bitAt(p, x) ? 255 : 0;
      break;
    case ie8p: {
      const auto& pal = bitmap.Palette();
      for (int64_t x = 0; x < w; ++x, out += 3) {
        // A damaged file can hold indices beyond its palette; they get the default colour instead
        // of reading past the vector.
        const TRGB c = p[x] < pal.size() ? pal[p[x]] : TRGB{};
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
      }
      break;
    }
    case ie8g:
      for (int64_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = p[x];
      break;
    case ie16g: {
      const auto* q = reinterpret_cast<const uint16_t*>(p);
      for (int64_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = to8(q[x]);
      break;
    }
    case ie24RGB: std::memcpy(out, p, size_t(w * 3)); break;
    case ieCMYK:
      // Stored inverted: 255 is no ink, so each colour is (255 - ink) x (255 - black).
      for (int64_t x = 0; x < w; ++x, out += 3, p += 4) {
        // The fourth byte scales the other three. With a colour byte of 200 and k of 128 the
        // result is (25600 + 127) / 255 = 100; the 127 makes the division round to nearest.
        const unsigned k = p[3];
        out[0] = uint8_t((p[2] * k + 127) / 255);
        out[1] = uint8_t((p[1] * k + 127) / 255);
        out[2] = uint8_t((p[0] * k + 127) / 255);
      }
      break;
    case ie48RGB: {
      const auto* q = reinterpret_cast<const uint16_t*>(p);
      // 48-bit samples lie in the order red, green, blue, the reverse of the 24-bit layout, so the
      // outer two change places.
      for (int64_t x = 0; x < w; ++x, out += 3, q += 3) {
        out[0] = to8(q[2]);
        out[1] = to8(q[1]);
        out[2] = to8(q[0]);
      }
      break;
    }
    default: throw ImagingError("Unknown pixel format");
  }
}

void RowToGray(const TIEBitmap& bitmap, int64_t y, uint8_t* out) {
  const int64_t w = bitmap.Width();
  const uint8_t* p = bitmap.Scanline(y);
  switch (bitmap.PixelFormat()) {
    case ie1g:
      for (int64_t x = 0; x < w; ++x) out[x] = bitAt(p, x) ? 255 : 0;
      return;
    case ie8g: std::memcpy(out, p, size_t(w)); return;
    case ie16g: {
      const auto* q = reinterpret_cast<const uint16_t*>(p);
      for (int64_t x = 0; x < w; ++x) out[x] = to8(q[x]);
      return;
    }
    case ie8p: {
      // The palette is weighed once for the row, after which each pixel costs one lookup.
      const auto lum = paletteLuminance(bitmap);
      for (int64_t x = 0; x < w; ++x) out[x] = lum[p[x]];
      return;
    }
    case ie24RGB:
      // Luminance takes red, green, blue, while the row holds blue first, hence the reversed
      // indices.
      for (int64_t x = 0; x < w; ++x, p += 3) out[x] = Luminance(p[2], p[1], p[0]);
      return;
    // CMYK and 48-bit rows go through BGR, so their grey agrees with what a conversion to 24 bits
    // would show. An unknown format raises inside RowToBGR.
    default: {
      std::vector<uint8_t> bgr(static_cast<size_t>(w * 3));
      RowToBGR(bitmap, y, bgr.data());
      const uint8_t* c = bgr.data();
      for (int64_t x = 0; x < w; ++x, c += 3) out[x] = Luminance(c[2], c[1], c[0]);
    }
  }
}

void ConvertTo24Bit(TIEBitmap& bitmap) {
  if (bitmap.PixelFormat() == ie24RGB || bitmap.IsEmpty()) return;
  TIEBitmap out(bitmap.Width(), bitmap.Height(), ie24RGB);
  for (int64_t y = 0; y < bitmap.Height(); ++y) RowToBGR(bitmap, y, out.Scanline(y));
  // The mask must be copied before the move below replaces the bitmap that owns it. The palette is
  // left behind, since the new pixels hold colours and not indices.
  copyMask(bitmap, out);
  bitmap = std::move(out);
}

void ConvertToGray(TIEBitmap& bitmap) {
  if (bitmap.PixelFormat() == ie8g || bitmap.IsEmpty()) return;
  TIEBitmap out(bitmap.Width(), bitmap.Height(), ie8g);
  for (int64_t y = 0; y < bitmap.Height(); ++y) RowToGray(bitmap, y, out.Scanline(y));
  copyMask(bitmap, out);
  bitmap = std::move(out);
}

// Tries each level t as the last one of the dark class and returns the one that separates the two
// classes best. The result fits a "greater than" test: with 10 pixels at 0 and 10 at 200 it
// returns 0, so only the pixels at 200 turn white.
int OtsuThreshold(const std::vector<int64_t>& histogram) {
  long double total = 0, sumAll = 0;
  for (size_t i = 0; i < histogram.size() && i < 256; ++i) {
    total += histogram[i];
    sumAll += (long double)(i) * histogram[i];
  }
  int best = -1;
  long double bestVariance = -1;
  long double w0 = 0, s0 = 0;
  for (int t = 0; t < 256; ++t) {
    if (size_t(t) < histogram.size()) {
      w0 += histogram[size_t(t)];
      s0 += (long double)(t) * histogram[size_t(t)];
    }
    const long double w1 = total - w0;
    // An empty class would divide by zero. An image of a single grey level is skipped at every t,
    // which leaves best at -1 and gives the fallback of 128.
    if (w0 == 0 || w1 == 0) continue;
    // Between-class variance times total squared: (s0 w1 - s1 w0)^2 / (w0 w1).
    const long double d = s0 * w1 - (sumAll - s0) * w0;
    const long double variance = d * d / (w0 * w1);
    // The strict comparison keeps the lowest of several equal levels. Between two separated peaks
    // the variance does not change, so the level of the lower peak wins.
    if (variance > bestVariance) {
      bestVariance = variance;
      best = t;
    }
  }
  return best < 0 ? 128 : best;
}

int AutomaticThreshold(const TIEBitmap& bitmap) {
  requireImage(bitmap, "AutomaticThreshold");
  std::vector<int64_t> histogram(256, 0);
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width()));
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    RowToGray(bitmap, y, row.data());
    for (uint8_t v : row) ++histogram[v];
  }
  return OtsuThreshold(histogram);
}

void ConvertToBWThreshold(TIEBitmap& bitmap, int threshold) {
  requireImage(bitmap, "ConvertToBWThreshold");
  // A one-bit bitmap is returned as it is, whatever the threshold.
  if (bitmap.PixelFormat() == ie1g) return;
  // A negative threshold asks for the automatic one. A pixel equal to the threshold becomes black,
  // as level t belongs to the dark class in OtsuThreshold; 255 therefore turns the whole image
  // black.
  if (threshold < 0) threshold = AutomaticThreshold(bitmap);
  TIEBitmap out(bitmap.Width(), bitmap.Height(), ie1g);
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width()));
  const int64_t w = bitmap.Width();
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    RowToGray(bitmap, y, row.data());
    uint8_t* d = out.Scanline(y);
    for (int64_t x = 0; x < w; x += 8) {
      uint8_t b = 0;
      // The last byte may cover fewer than 8 pixels: at width 10 the second byte takes 2, and its
      // other 6 bits stay 0.
      const int64_t n = std::min<int64_t>(8, w - x);
      for (int64_t i = 0; i < n; ++i)
        if (row[size_t(x + i)] > threshold) b = uint8_t(b | (0x80 >> i));
      d[x >> 3] = b;
    }
  }
  copyMask(bitmap, out);
  bitmap = std::move(out);
}

// ---------------------------------------------------------------------------------------
// Resampling

namespace {

// Source index of every target index at pixel centres; a boundary goes to the lower pixel.
std::vector<int64_t> nearestMap(int64_t oldSize, int64_t newSize) {
  // Integer arithmetic keeps the map exact. From 4 pixels to 2, index 0 gives (1 * 4 - 1) / 4 = 0
  // and index 1 gives (3 * 4 - 1) / 4 = 2. The centre of target 0 falls on the border of source
  // pixels 0 and 1, and the - 1 picks the lower one.
  std::vector<int64_t> map(static_cast<size_t>(newSize));
  for (int64_t i = 0; i < newSize; ++i)
    map[size_t(i)] = std::min(oldSize - 1, ((2 * i + 1) * oldSize - 1) / (2 * newSize));
  return map;
}

void resampleNearest(TIEBitmap& bitmap, int64_t width, int64_t height) {
  const TIEPixelFormat format = bitmap.PixelFormat();
  TIEBitmap out(width, height, format);
  // Pixels are copied and never mixed, so palette indices stay valid and the format is kept.
  out.Palette() = bitmap.Palette();
  const auto xs = nearestMap(bitmap.Width(), width);
  const auto ys = nearestMap(bitmap.Height(), height);
  const int bpp = bytesPerPixel(format);
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* d = out.Scanline(y);
    // The map never decreases, so target rows that share a source row are neighbours, and the
    // finished row above can be copied whole when enlarging.
    if (y > 0 && ys[size_t(y)] == ys[size_t(y - 1)]) {
      std::memcpy(d, out.Scanline(y - 1), size_t(out.RowLen()));
      continue;
    }
    const uint8_t* s = bitmap.Scanline(ys[size_t(y)]);
    if (bpp == 0) {
      // The loop below only sets bits, so the row has to start out black.
      std::memset(d, 0, size_t(out.RowLen()));
      for (int64_t x = 0; x < width; ++x)
        if (bitAt(s, xs[size_t(x)])) d[x >> 3] = uint8_t(d[x >> 3] | (0x80 >> (x & 7)));
    } else if (bpp == 1) {
      for (int64_t x = 0; x < width; ++x) d[x] = s[xs[size_t(x)]];
    } else if (bpp == 3) {
      for (int64_t x = 0; x < width; ++x, d += 3) {
        const uint8_t* p = s + xs[size_t(x)] * 3;
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
      }
    } else {
      for (int64_t x = 0; x < width; ++x, d += bpp)
        std::memcpy(d, s + xs[size_t(x)] * bpp, size_t(bpp));
    }
  }
  // The mask goes through the same two maps, which keeps each mask value with its pixel.
  if (const TIEMask* mask = bitmap.AlphaChannel()) {
    TIEMask& m = out.CreateAlphaChannel();
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* s = mask->Scanline(ys[size_t(y)]);
      uint8_t* d = m.Scanline(y);
      for (int64_t x = 0; x < width; ++x) d[x] = s[xs[size_t(x)]];
    }
  }
  bitmap = std::move(out);
}

// Weights of the source pixels that make one target pixel.
struct Contributions {
  // start, count and offset are indexed by target pixel. Its weights begin at weights[offset],
  // there are count of them, and they apply to the source pixels from start onwards.
  std::vector<int64_t> start, count, offset;
  std::vector<float> weights;
};

double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double catmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// The filter widened by the scale factor when shrinking, so that every source pixel counts.
Contributions contributions(int64_t oldSize, int64_t newSize, TResampleFilter filter) {
  const double factor = double(newSize) / double(oldSize);
  const double filterSupport = filter == rfBicubic ? 2.0 : 1.0;
  double (*weight)(double) = filter == rfBicubic ? catmullRom : triangle;
  // Shrinking 4 pixels to 2 with the triangle gives a factor of 0.5, a scale of 2 and a support of
  // 2. Target 0 then has its centre at 1.0 and takes source pixels 0 to 2 with raw weights 0.75,
  // 0.75 and 0.25. When enlarging, the scale stays 1 and the filter keeps its own width.
  double scale = std::max(1.0 / factor, 1.0);
  double support = scale * filterSupport;
  if (support < 0.5) {
    support = 0.5;
    scale = 1.0;
  }
  // From here on scale turns a distance in source pixels into a distance on the filter curve.
  scale = 1.0 / scale;
  Contributions c;
  c.start.resize(size_t(newSize));
  c.count.resize(size_t(newSize));
  c.offset.resize(size_t(newSize));
  std::vector<double> w;
  for (int64_t i = 0; i < newSize; ++i) {
    const double centre = (double(i) + 0.5) / factor;
    // The window is cut off at both ends of the source, so pixels near an edge get fewer weights.
    const int64_t start = int64_t(std::max(centre - support + 0.5, 0.0));
    const int64_t stop = int64_t(std::min(centre + support + 0.5, double(oldSize)));
    w.clear();
    double density = 0;
    for (int64_t j = start; j < stop; ++j) {
      w.push_back(weight(scale * (double(j) - centre + 0.5)));
      density += w.back();
    }
    // Dividing by the sum makes the weights add up to 1. Without it, flat areas would change
    // brightness, most of all at the edges where the window is cut.
    if (density != 0 && density != 1)
      for (double& v : w) v /= density;
    c.start[size_t(i)] = start;
    c.count[size_t(i)] = int64_t(w.size());
    c.offset[size_t(i)] = int64_t(c.weights.size());
    for (double v : w) c.weights.push_back(float(v));
  }
  return c;
}

template <class T>
inline T clampRound(float v) {
  constexpr float hi = float(std::numeric_limits<T>::max());
  // Written as a negation so that NaN also becomes 0. The upper limit is tested before 0.5 is
  // added, so the cast only sees values that fit T.
  if (!(v > 0)) return 0;
  if (v >= hi) return std::numeric_limits<T>::max();
  return T(v + 0.5f);
}

// Intermediate samples between the two passes, clamped to the sample range as
// ImageMagick's 16-bit pixels are: 8-bit samples as 16-bit integers in 1/16 steps,
// 16-bit samples as floats.
template <class T>
struct Intermediate {
  using type = float;
  static constexpr float scale = 1.0f;
  static type store(float v) { return std::clamp(v, 0.0f, 65535.0f); }
};
template <>
struct Intermediate<uint8_t> {
  using type = uint16_t;
  static constexpr float scale = 16.0f;
  // 4080 is 255 * 16. A first-pass result of 100.3 is kept as 1605, which the second pass reads as
  // 100.3125, so rounding to whole levels happens only once, at the end.
  static type store(float v) { return uint16_t(std::clamp(v * scale + 0.5f, 0.0f, 4080.0f)); }
};

// One horizontal pass over rows of `channels` samples: in(y) rows of the old width to
// out(y) rows of the new width; inScale undoes the scale of the samples read.
template <class In, class InRow, class OutRow, class Store>
void horizontalPass(int64_t rows, int64_t newW, int channels, const Contributions& cx,
                    float inScale, InRow in, OutRow out, Store store) {
  for (int64_t y = 0; y < rows; ++y) {
    // The row is fetched once and used up before the next call of in, so in may hand out the same
    // buffer for each row.
    const In* s = in(y);
    auto* d = out(y);
    for (int64_t x = 0; x < newW; ++x) {
      const float* w = cx.weights.data() + cx.offset[size_t(x)];
      const In* p = s + cx.start[size_t(x)] * channels;
      const int64_t n = cx.count[size_t(x)];
      for (int c = 0; c < channels; ++c) {
        float acc = 0;
        // Steps from pixel to pixel within one channel, so interleaved channels never mix.
        for (int64_t k = 0; k < n; ++k) acc += w[k] * float(p[k * channels + c]);
        d[x * channels + c] = store(acc / inScale);
      }
    }
  }
}

// One vertical pass: rows of `width` pixels, old height to new height.
template <class In, class InRow, class OutRow, class Store>
void verticalPass(int64_t newH, int64_t width, int channels, const Contributions& cy,
                  float inScale, InRow in, OutRow out, Store store) {
  const int64_t rowSamples = width * channels;
  // Whole source rows are added into one row of sums instead of walking down each column, so
  // memory is read in order and only one source row is needed at a time. The windows of
  // neighbouring target rows overlap, so in can be asked for the same row again and must return
  // the same samples.
  std::vector<float> acc(static_cast<size_t>(rowSamples));
  for (int64_t y = 0; y < newH; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = cy.weights.data() + cy.offset[size_t(y)];
    for (int64_t k = 0; k < cy.count[size_t(y)]; ++k) {
      const In* m = in(cy.start[size_t(y)] + k);
      // The scale is taken out of the weight once per source row rather than out of each sample.
      const float wk = w[k] / inScale;
      for (int64_t i = 0; i < rowSamples; ++i) acc[size_t(i)] += wk * float(m[i]);
    }
    auto* d = out(y);
    for (int64_t i = 0; i < rowSamples; ++i) d[i] = store(acc[size_t(i)]);
  }
}

// Two one-dimensional passes over rows of `channels` samples of type T; src(y) and
// dst(y) give row pointers. The direction that grows more goes first, as ImageMagick does.
template <class T, class SrcRow, class DstRow>
void filterPlane(int64_t oldW, int64_t oldH, int64_t newW, int64_t newH, int channels,
                 TResampleFilter filter, SrcRow src, DstRow dst) {
  using Mid = Intermediate<T>;
  using M = typename Mid::type;
  const Contributions cx = contributions(oldW, newW, filter);
  const Contributions cy = contributions(oldH, newH, filter);
  // The first pass reads plain samples with a scale of 1 and stores middle samples; the second
  // reads those with Mid::scale and stores final ones. The scale handed to a pass must match the
  // samples it reads.
  const auto toMid = [](float v) { return Mid::store(v); };
  const auto toOut = [](float v) { return clampRound<T>(v); };
  const double xFactor = double(newW) / double(oldW), yFactor = double(newH) / double(oldH);
  // Equal factors take the else branch. Halving a 2480 x 3508 page runs the vertical pass first
  // and needs a middle plane of 2480 x 1754.
  if (xFactor > yFactor) {
    const int64_t midRow = newW * channels;
    std::vector<M> mid(static_cast<size_t>(midRow * oldH));
    horizontalPass<T>(oldH, newW, channels, cx, 1.0f, src,
                      [&](int64_t y) { return mid.data() + y * midRow; }, toMid);
    verticalPass<M>(newH, newW, channels, cy, Mid::scale,
                    [&](int64_t y) { return mid.data() + y * midRow; }, dst, toOut);
  } else {
    const int64_t midRow = oldW * channels;
    std::vector<M> mid(static_cast<size_t>(midRow * newH));
    verticalPass<T>(newH, oldW, channels, cy, 1.0f, src,
                    [&](int64_t y) { return mid.data() + y * midRow; }, toMid);
    horizontalPass<M>(newH, newW, channels, cx, Mid::scale,
                      [&](int64_t y) { return static_cast<const M*>(mid.data() + y * midRow); },
                      dst, toOut);
  }
}

void resampleFiltered(TIEBitmap& bitmap, int64_t width, int64_t height, TResampleFilter filter) {
  // Averaging palette indices would give unrelated colours, so the pixels become 24-bit first. The
  // format is read only afterwards, and the switch below sees the new one.
  if (bitmap.PixelFormat() == ie8p) ConvertTo24Bit(bitmap);
  const TIEPixelFormat format = bitmap.PixelFormat();
  const int64_t oldW = bitmap.Width(), oldH = bitmap.Height();
  // Filtering a one-bit image yields in-between greys, so the result is an ie8g bitmap; the caller
  // has to threshold it again if one-bit output is wanted.
  TIEBitmap out(width, height, format == ie1g ? ie8g : format);
  const TIEBitmap& in = bitmap;
  switch (format) {
    case ie1g: {
      // Each one-bit row made grey as the passes ask for it (each uses a row before asking
      // for the next) rather than a grey copy of the whole page: a worker's thumbnail of an
      // A4 page otherwise holds 8.7 MB more.
      std::vector<uint8_t> row(static_cast<size_t>(oldW));
      filterPlane<uint8_t>(
          oldW, oldH, width, height, 1, filter,
          [&](int64_t y) -> const uint8_t* {
            RowToGray(in, y, row.data());
            return row.data();
          },
          [&](int64_t y) { return out.Scanline(y); });
      break;
    }
    case ie8g:
    case ie24RGB:
    case ieCMYK: {
      const int ch = bytesPerPixel(format);
      filterPlane<uint8_t>(
          oldW, oldH, width, height, ch, filter, [&](int64_t y) { return in.Scanline(y); },
          [&](int64_t y) { return out.Scanline(y); });
      break;
    }
    case ie16g:
    case ie48RGB: {
      // Counts samples and not bytes, because the rows are handled as 16-bit values: 1 and 3 here,
      // where bytesPerPixel gives 2 and 6.
      const int ch = format == ie16g ? 1 : 3;
      filterPlane<uint16_t>(
          oldW, oldH, width, height, ch, filter,
          [&](int64_t y) { return reinterpret_cast<const uint16_t*>(in.Scanline(y)); },
          [&](int64_t y) { return reinterpret_cast<uint16_t*>(out.Scanline(y)); });
      break;
    }
    default: throw ImagingError("Resample: unknown pixel format");
  }
  // The mask is filtered like a grey plane, so hard mask edges become soft. It is read through the
  // old bitmap, which must stay alive until the move below.
  if (const TIEMask* mask = in.AlphaChannel()) {
    TIEMask& m = out.CreateAlphaChannel();
    filterPlane<uint8_t>(
        oldW, oldH, width, height, 1, filter, [&](int64_t y) { return mask->Scanline(y); },
        [&](int64_t y) { return m.Scanline(y); });
  }
  bitmap = std::move(out);
}

}  // namespace

void Resample(TIEBitmap& bitmap, int64_t width, int64_t height, TResampleFilter filter) {
  requireImage(bitmap, "Resample");
  if (width < 1 || height < 1)
    throw ImagingError(QStringLiteral("Resample: invalid size %1x%2").arg(width).arg(height));
  // The arguments are checked before the test for an unchanged size, so a bad filter raises even
  // when there is nothing to scale.
  if (filter != rfNone && filter != rfFastLinear && filter != rfBicubic)
    throw ImagingError("Resample: unknown filter");
  // At an unchanged size the format stays as well, whereas a real filtered resize turns ie1g into
  // ie8g and ie8p into ie24RGB.
  if (width == bitmap.Width() && height == bitmap.Height()) return;
  if (filter == rfNone)
    resampleNearest(bitmap, width, height);
  else
    resampleFiltered(bitmap, width, height, filter);
}

// ---------------------------------------------------------------------------------------
// Rotation and flips

namespace {

constexpr int64_t kTile = 64;

// Quarter turn of a plane of B-byte pixels: counter-clockwise sends (x, y) to
// (y, w - 1 - x), clockwise to (h - 1 - y, x). Tiled so both sides stay in cache.
template <int B>
void quarterTurnBytes(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                      int64_t w, int64_t h, bool ccw) {
  for (int64_t ty = 0; ty < h; ty += kTile) {
    const int64_t yEnd = std::min(h, ty + kTile);
    for (int64_t tx = 0; tx < w; tx += kTile) {
      const int64_t xEnd = std::min(w, tx + kTile);
      for (int64_t y = ty; y < yEnd; ++y) {
        const uint8_t* s = src + y * srcStride;
        // Each source row becomes one target column. Counter-clockwise, the top right pixel (w -
        // 1, 0) lands at (0, 0); clockwise, the bottom left pixel (0, h - 1) does.
        const int64_t dx = ccw ? y : h - 1 - y;
        for (int64_t x = tx; x < xEnd; ++x) {
          const int64_t dy = ccw ? w - 1 - x : x;
          std::memcpy(dst + dy * dstStride + dx * B, s + x * B, B);
        }
      }
    }
  }
}

void quarterTurnPlane(int bpp, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                      int64_t dstStride, int64_t w, int64_t h, bool ccw) {
  // Turns the run-time pixel size into a template argument, so the inner copy has a fixed length.
  // A format with another pixel size needs its own case here.
  switch (bpp) {
    case 1: quarterTurnBytes<1>(src, srcStride, dst, dstStride, w, h, ccw); break;
    case 2: quarterTurnBytes<2>(src, srcStride, dst, dstStride, w, h, ccw); break;
    case 3: quarterTurnBytes<3>(src, srcStride, dst, dstStride, w, h, ccw); break;
    case 4: quarterTurnBytes<4>(src, srcStride, dst, dstStride, w, h, ccw); break;
    case 6: quarterTurnBytes<6>(src, srcStride, dst, dstStride, w, h, ccw); break;
    default: throw ImagingError("Rotate: unknown pixel format");
  }
}

void quarterTurnBits(const TIEBitmap& src, TIEBitmap& dst, bool ccw) {
  const int64_t w = src.Width(), h = src.Height();
  for (int64_t ty = 0; ty < h; ty += kTile) {
    const int64_t yEnd = std::min(h, ty + kTile);
    for (int64_t tx = 0; tx < w; tx += kTile) {
      const int64_t xEnd = std::min(w, tx + kTile);
      for (int64_t y = ty; y < yEnd; ++y) {
        const uint8_t* s = src.Scanline(y);
        const int64_t dx = ccw ? y : h - 1 - y;
        // A source row fills one target column, so the byte and the bit are the same for the whole
        // row and only the target row changes. Column 13 is byte 1, mask 0x80 >> 5 = 0x04.
        const uint8_t bit = uint8_t(0x80 >> (dx & 7));
        const int64_t byte = dx >> 3;
        for (int64_t x = tx; x < xEnd; ++x) {
          if (!bitAt(s, x)) continue;  // the target starts black
          const int64_t dy = ccw ? w - 1 - x : x;
          uint8_t* d = dst.Scanline(dy) + byte;
          *d = uint8_t(*d | bit);
        }
      }
    }
  }
}

// Reverses the pixel order of one row of B-byte pixels in place.
void reverseRow(uint8_t* row, int64_t w, int bpp) {
  // Holds one pixel; the largest format takes 6 bytes. With an odd width the loop ends before the
  // middle pixel, which stays in place.
  uint8_t tmp[8];
  for (int64_t a = 0, b = w - 1; a < b; ++a, --b) {
    std::memcpy(tmp, row + a * bpp, size_t(bpp));
    std::memcpy(row + a * bpp, row + b * bpp, size_t(bpp));
    std::memcpy(row + b * bpp, tmp, size_t(bpp));
  }
}

// Works pixel by pixel from a copy, because the row is cleared and rewritten while its old bits
// are still needed. Mirroring whole bytes would be right only for widths divisible by 8: at width
// 10 the 6 spare bits would end up on the left.
void reverseBitRow(uint8_t* row, int64_t w, std::vector<uint8_t>& scratch) {
  const int64_t bytes = (w + 7) / 8;
  scratch.assign(row, row + bytes);
  std::memset(row, 0, size_t(bytes));
  for (int64_t x = 0; x < w; ++x)
    if (bitAt(scratch.data(), w - 1 - x)) row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
}

void flipPlaneHorizontal(uint8_t* base, int64_t stride, int64_t w, int64_t h, int bpp) {
  for (int64_t y = 0; y < h; ++y) reverseRow(base + y * stride, w, bpp);
}

void flipPlaneVertical(uint8_t* base, int64_t stride, int64_t rowBytes, int64_t h) {
  // Only the rowBytes that carry pixels are swapped, and the middle row of an odd height is not
  // touched.
  std::vector<uint8_t> tmp(static_cast<size_t>(rowBytes));
  for (int64_t a = 0, b = h - 1; a < b; ++a, --b) {
    std::memcpy(tmp.data(), base + a * stride, size_t(rowBytes));
    std::memcpy(base + a * stride, base + b * stride, size_t(rowBytes));
    std::memcpy(base + b * stride, tmp.data(), size_t(rowBytes));
  }
}

// Mask planes are contiguous rows of width bytes.
uint8_t* maskBase(TIEMask& m) { return m.Scanline(0); }

// Mirroring both ways sends (x, y) to (w - 1 - x, h - 1 - y), which is a turn by 180 degrees. It
// needs no second bitmap, and Flip takes the mask along.
void halfTurn(TIEBitmap& bitmap) {
  Flip(bitmap, fdHorizontal);
  Flip(bitmap, fdVertical);
}

}  // namespace

void Rotate(TIEBitmap& bitmap, int angle) {
  if (angle % 90 != 0)
    throw ImagingError(
        QStringLiteral("Rotate: only multiples of 90 degrees are supported, not %1").arg(angle));
  requireImage(bitmap, "Rotate");
  // The second % 4 brings negative angles into 0 to 3: -90 gives -1, then 3, a clockwise turn. 450
  // gives 5, then 1, counter-clockwise.
  const int turns = ((angle / 90) % 4 + 4) % 4;  // counter-clockwise quarter turns
  if (turns == 0) return;
  if (turns == 2) {
    halfTurn(bitmap);
    return;
  }
  const bool ccw = turns == 1;
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // The sides change places, so a target row has the length of a source column.
  TIEBitmap out(h, w, bitmap.PixelFormat());
  out.Palette() = bitmap.Palette();
  if (bitmap.PixelFormat() == ie1g)
    quarterTurnBits(bitmap, out, ccw);
  else
    quarterTurnPlane(bytesPerPixel(bitmap.PixelFormat()), bitmap.Scanline(0), bitmap.Stride(),
                     out.Scanline(0), out.Stride(), w, h, ccw);
  if (const TIEMask* mask = bitmap.AlphaChannel()) {
    TIEMask& m = out.CreateAlphaChannel();
    // Mask rows have no padding, so the strides are the widths: w for the source and h for the
    // turned mask.
    quarterTurnPlane(1, mask->Scanline(0), w, maskBase(m), h, w, h, ccw);
  }
  bitmap = std::move(out);
}

void Flip(TIEBitmap& bitmap, TFlipDirection direction) {
  requireImage(bitmap, "Flip");
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  TIEMask* mask = bitmap.AlphaChannel();
  // Swapping rows moves whole bytes, so one-bit bitmaps need no special case here, unlike the
  // horizontal flip below.
  if (direction == fdVertical) {
    flipPlaneVertical(bitmap.Scanline(0), bitmap.Stride(), bitmap.RowLen(), h);
    if (mask) flipPlaneVertical(maskBase(*mask), w, w, h);
    return;
  }
  if (bitmap.PixelFormat() == ie1g) {
    std::vector<uint8_t> scratch;
    for (int64_t y = 0; y < h; ++y) reverseBitRow(bitmap.Scanline(y), w, scratch);
  } else {
    flipPlaneHorizontal(bitmap.Scanline(0), bitmap.Stride(), w, h,
                        bytesPerPixel(bitmap.PixelFormat()));
  }
  if (mask) flipPlaneHorizontal(maskBase(*mask), w, w, h, 1);
}

// ---------------------------------------------------------------------------------------
// Rectangles

TIEBitmap CopyRect(const TIEBitmap& source, int64_t x, int64_t y, int64_t width,
                   int64_t height) {
  requireImage(source, "CopyRect");
  // The rectangle is cut to the bitmap, so the result can be smaller than asked for: x = -5 with
  // width 20 on a bitmap 100 wide gives columns 0 to 14.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min(source.Width(), x + width);
  const int64_t y1 = std::min(source.Height(), y + height);
  // After the cut, a rectangle that misses the bitmap has its end at or before its start. Only
  // that case and non-positive sizes raise.
  if (width <= 0 || height <= 0 || x1 <= x0 || y1 <= y0)
    throw ImagingError(QStringLiteral("CopyRect: the rectangle (%1, %2, %3 x %4) lies outside the "
                                      "%5 x %6 bitmap")
                           .arg(x).arg(y).arg(width).arg(height)
                           .arg(source.Width()).arg(source.Height()));
  const int64_t w = x1 - x0, h = y1 - y0;
  TIEBitmap out(w, h, source.PixelFormat());
  out.Palette() = source.Palette();
  const int bpp = bytesPerPixel(source.PixelFormat());
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* s = source.Scanline(y0 + r);
    uint8_t* d = out.Scanline(r);
    if (bpp == 0) {
      // A left edge on a byte border allows whole bytes to be copied; otherwise each pixel changes
      // its bit position and is moved singly.
      if ((x0 & 7) == 0) {
        std::memcpy(d, s + (x0 >> 3), size_t(out.RowLen()));
      } else {
        for (int64_t i = 0; i < w; ++i) setBitAt(d, i, bitAt(s, x0 + i));
      }
    } else {
      std::memcpy(d, s + x0 * bpp, size_t(w * bpp));
    }
  }
  if (const TIEMask* mask = source.AlphaChannel()) {
    TIEMask& m = out.CreateAlphaChannel();
    for (int64_t r = 0; r < h; ++r)
      std::memcpy(m.Scanline(r), mask->Scanline(y0 + r) + x0, size_t(w));
  }
  return out;
}

void Crop(TIEBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height) {
  // CopyRect finishes its own bitmap before the assignment, so when it raises, the original is
  // unchanged.
  bitmap = CopyRect(bitmap, x, y, width, height);
}

// ---------------------------------------------------------------------------------------
// Colour statistics and thresholds

TRGB GetDominantColor(const TIEBitmap& bitmap) {
  requireImage(bitmap, "GetDominantColor");
  // count is the number of pixels and first the rank in which the colour turned up, reading rows
  // from the top. The rank settles ties, because the order of an unordered_map is not defined and
  // the result would otherwise depend on it.
  struct Entry {
    int64_t count;
    int64_t first;
  };
  std::unordered_map<uint32_t, Entry> counts;
  counts.reserve(4096);
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width() * 3));
  int64_t order = 0;
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    RowToBGR(bitmap, y, row.data());
    const uint8_t* p = row.data();
    int64_t x = 0;
    const int64_t w = bitmap.Width();
    while (x < w) {
      // Runs of one colour are counted at once (page backgrounds are long runs).
      const uint32_t key = uint32_t(p[x * 3]) | (uint32_t(p[x * 3 + 1]) << 8) |
                           (uint32_t(p[x * 3 + 2]) << 16);
      int64_t end = x + 1;
      while (end < w && std::memcmp(p + end * 3, p + x * 3, 3) == 0) ++end;
      // try_emplace leaves a known colour alone and reports only new ones, so each colour gets a
      // rank of its own.
      auto [it, added] = counts.try_emplace(key, Entry{0, order});
      it->second.count += end - x;
      if (added) ++order;
      x = end;
    }
  }
  uint32_t bestKey = 0;
  // The count of -1 lets the first entry win, whatever it holds.
  Entry best{-1, 0};
  for (const auto& [key, e] : counts)
    if (e.count > best.count || (e.count == best.count && e.first < best.first)) {
      best = e;
      bestKey = key;
    }
  // The key was packed with blue in its low byte, so the three parts come out as blue, green, red.
  return TRGB{uint8_t(bestKey), uint8_t(bestKey >> 8), uint8_t(bestKey >> 16)};
}

void Threshold(TIEBitmap& bitmap, TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue) {
  requireImage(bitmap, "Threshold");
  if (bitmap.PixelFormat() != ie24RGB) throw ImagingError("Threshold: the bitmap is not 24-bit");
  std::array<std::array<uint8_t, 256>, 3> lut{};
  // The limits and values are laid out as blue, green, red to match the bytes of a pixel, so table
  // c serves byte c.
  const uint8_t down[3] = {downLimit.b, downLimit.g, downLimit.r};
  const uint8_t up[3] = {upLimit.b, upLimit.g, upLimit.r};
  const uint8_t dv[3] = {downValue.b, downValue.g, downValue.r};
  const uint8_t uv[3] = {upValue.b, upValue.g, upValue.r};
  // With limits 50 and 200 and values 0 and 255, 50 becomes 0, 51 and 200 stay, and 201 becomes
  // 255. The lower limit is tested first and wins where the two ranges overlap.
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      lut[size_t(c)][size_t(v)] = v <= down[c] ? dv[c] : v > up[c] ? uv[c] : uint8_t(v);
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.Scanline(y);
    for (int64_t x = 0; x < bitmap.Width(); ++x, p += 3) {
      p[0] = lut[0][p[0]];
      p[1] = lut[1][p[1]];
      p[2] = lut[2][p[2]];
    }
  }
}

void GetProjections(const TIEBitmap& bitmap, std::vector<int64_t>& columns,
                    std::vector<int64_t>& rows) {
  requireImage(bitmap, "GetProjections");
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // assign drops whatever the caller's vectors held and sets them to the width and height of this
  // bitmap.
  columns.assign(size_t(w), 0);
  rows.assign(size_t(h), 0);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  for (int64_t y = 0; y < h; ++y) {
    RowToGray(bitmap, y, row.data());
    int64_t sum = 0;
    for (int64_t x = 0; x < w; ++x) {
      // One-bit images count white pixels, the others add up grey levels: a white row of 100
      // pixels gives 100 in one-bit and 25500 in 8-bit grey. Callers cannot compare sums across
      // the two kinds.
      const int64_t v = oneBit ? (row[size_t(x)] ? 1 : 0) : row[size_t(x)];
      columns[size_t(x)] += v;
      sum += v;
    }
    rows[size_t(y)] = sum;
  }
}

void MergeOntoWhite(TIEBitmap& bitmap) {
  const TIEMask* mask = bitmap.AlphaChannel();
  if (!mask) return;
  // With a full mask nothing shows through, so only the mask is dropped and a palette bitmap keeps
  // its format.
  if (mask->IsFull()) {
    bitmap.RemoveAlphaChannel();
    return;
  }
  // Blending makes colours the palette may not contain, so the indices are replaced by 24-bit
  // pixels.
  if (bitmap.PixelFormat() == ie8p) ConvertTo24Bit(bitmap);
  // The conversion above moves a new bitmap into place, so the pointer fetched earlier may refer
  // to a mask that is gone.
  mask = bitmap.AlphaChannel();
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // Mixes a sample with white (255) by its mask value, rounding to nearest. For c = 100 and a =
  // 128 that is (12800 + 32385 + 127) / 255 = 177; a = 0 gives 255 and a = 255 gives c back.
  auto over8 = [](unsigned c, unsigned a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* a = mask->Scanline(y);
    uint8_t* p = bitmap.Scanline(y);
    switch (bitmap.PixelFormat()) {
      case ie1g:
        // One bit cannot hold a mixture, so the mask decides: below 128 the pixel turns white,
        // from 128 up it keeps its value.
        for (int64_t x = 0; x < w; ++x)
          if (a[x] < 128) setBitAt(p, x, true);
        break;
      case ie8g:
        for (int64_t x = 0; x < w; ++x) p[x] = over8(p[x], a[x]);
        break;
      case ie24RGB:
        for (int64_t x = 0; x < w; ++x, p += 3)
          for (int c = 0; c < 3; ++c) p[c] = over8(p[c], a[x]);
        break;
      case ieCMYK:
        // Inverted inks: white is 255 in every channel, so the same blend applies.
        for (int64_t x = 0; x < w; ++x, p += 4)
          for (int c = 0; c < 4; ++c) p[c] = over8(p[c], a[x]);
        break;
      case ie16g:
      case ie48RGB: {
        auto* q = reinterpret_cast<uint16_t*>(p);
        // The samples are 16-bit but the mask still runs from 0 to 255, so white is 65535 while
        // the divisor stays 255.
        const int ch = bitmap.PixelFormat() == ie16g ? 1 : 3;
        for (int64_t x = 0; x < w; ++x)
          for (int c = 0; c < ch; ++c) {
            uint16_t& v = q[x * ch + c];
            v = uint16_t((uint64_t(v) * a[x] + 65535ull * (255 - a[x]) + 127) / 255);
          }
        break;
      }
      default: throw ImagingError("MergeOntoWhite: unknown pixel format");
    }
  }
  // Comes last because the loop reads the mask rows through a pointer into this channel.
  // Afterwards the bitmap is opaque, and a second call returns at once.
  bitmap.RemoveAlphaChannel();
}
