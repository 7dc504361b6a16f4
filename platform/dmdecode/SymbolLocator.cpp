#include "platform/dmdecode/SymbolLocator.h"

#include "platform/imaging/ImageProc.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstddef>

namespace dmdecode {
namespace {

// The smallest symbol is 10 modules a side (8 for the rectangular ones); at 200 dpi and
// 0.25 mm a module that is 20 pixels. Shapes narrower than this are letters or specks.
constexpr int kMinSide = 16;
// Rectangular symbols are up to 4 times longer than wide (8 x 32 modules).
constexpr double kMaxAspect = 4.5;
// Dark share of the shape's outline: a symbol's L and data modules fill about half of it,
// text about a sixth.
constexpr double kMinFill = 0.3;
// Dark runs crossed by an average row and an average column of the box: a symbol has one
// for every three or four modules, at least 3.5 along each direction of a square one and
// 2.3 along the short side of an 8-module rectangle; a letter has one or two along one of
// the two directions and at most about 4.5 along both together.
constexpr double kMinRunsAcross = 1.6;
constexpr double kMinRunsBoth = 5.5;

// One horizontal dark run and its union-find parent.
struct Run {
  int y, x0, x1;
  int parent;
};

int Root(std::vector<Run>& runs, int i) {
  while (runs[size_t(i)].parent != i) {
    int& p = runs[size_t(i)].parent;
    p = runs[size_t(p)].parent;  // path halving
    i = p;
  }
  return i;
}

void Join(std::vector<Run>& runs, int a, int b) {
  a = Root(runs, a);
  b = Root(runs, b);
  if (a == b) return;
  if (a < b) std::swap(a, b);
  runs[size_t(a)].parent = b;
}

// What a connected dark shape looks like from outside.
struct Shape {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  // Extremes of x + y and x - y: with the box, an octagon around the shape, so that a
  // turned symbol still fills most of its outline.
  int minSum = INT_MAX, maxSum = INT_MIN, minDiff = INT_MAX, maxDiff = INT_MIN;
  int64_t pixels = 0;

  void Add(const Run& r) {
    x0 = std::min(x0, r.x0);
    x1 = std::max(x1, r.x1);
    y0 = std::min(y0, r.y);
    y1 = std::max(y1, r.y);
    minSum = std::min(minSum, r.x0 + r.y);
    maxSum = std::max(maxSum, r.x1 + r.y);
    minDiff = std::min(minDiff, r.x0 - r.y);
    maxDiff = std::max(maxDiff, r.x1 - r.y);
    pixels += r.x1 - r.x0 + 1;
  }

  double OutlineArea() const {
    const double w = x1 - x0 + 1, h = y1 - y0 + 1;
    const double side = std::min(w, h);
    auto corner = [side](double cut) {
      cut = std::clamp(cut, 0.0, side);
      return cut * cut / 2;
    };
    const double area = w * h - corner(minSum - (x0 + y0)) - corner((x1 + y1) - maxSum) -
                        corner((x1 - y0) - maxDiff) - corner(minDiff - (x0 - y1));
    return std::max(area, 1.0);
  }
};

// Mean number of dark runs along the rows (or the columns) of the box.
double RunsAcross(const GreyView& page, const Box& b, int threshold, bool rows) {
  const int lines = rows ? b.Height() : b.Width();
  const int length = rows ? b.Width() : b.Height();
  const size_t stride = size_t(page.width);
  int64_t runs = 0;
  for (int i = 0; i < lines; ++i) {
    bool dark = false;
    for (int k = 0; k < length; ++k) {
      const size_t x = size_t(rows ? b.x0 + k : b.x0 + i), y = size_t(rows ? b.y0 + i : b.y0 + k);
      const bool d = page.pixels[y * stride + x] < threshold;
      runs += d && !dark;
      dark = d;
    }
  }
  return double(runs) / double(lines);
}

bool LooksLikeSymbol(const GreyView& page, const Shape& s, int threshold) {
  const int w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
  if (std::min(w, h) < kMinSide) return false;
  if (std::max(w, h) > kMaxAspect * std::min(w, h)) return false;
  if (double(s.pixels) < kMinFill * s.OutlineArea()) return false;
  const Box box{s.x0, s.y0, s.x1, s.y1};
  const double rows = RunsAcross(page, box, threshold, true);
  if (rows < kMinRunsAcross) return false;
  const double columns = RunsAcross(page, box, threshold, false);
  return columns >= kMinRunsAcross && rows + columns >= kMinRunsBoth;
}

// libdmtx's scan grid over the whole page at the given shrink, rows counted from the
// bottom: crosses of halving size, each level over the whole page, down to every pixel.
class ScanGrid {
public:
  ScanGrid(int width, int height) : xMax_(width - 1), yMax_(height - 1) {
    const int maxExtentWanted = std::max(xMax_, yMax_);
    int e = 1;
    while (e < maxExtentWanted) e = (e + 1) * 2 - 1;
    maxExtent_ = e;
    xOffset_ = (xMax_ - maxExtent_) / 2;
    yOffset_ = (yMax_ - maxExtent_) / 2;
    extent_ = maxExtent_;
    Level();
  }

  // The next position on the page; false once every level is done.
  bool Next(int& x, int& y) {
    for (;;) {
      if (extent_ < 1) return false;
      const bool got = Position(x, y);
      Advance();
      if (got) return true;
    }
  }

private:
  void Level() {
    jump_ = extent_ + 1;
    pixelTotal_ = 2 * extent_ - 1;
    start_ = extent_ / 2;
    count_ = 0;
    xCenter_ = yCenter_ = start_;
  }

  void Advance() {
    if (++count_ >= pixelTotal_) {
      count_ = 0;
      xCenter_ += jump_;
    }
    if (xCenter_ > maxExtent_) {
      xCenter_ = start_;
      yCenter_ += jump_;
    }
    if (yCenter_ > maxExtent_) {
      extent_ /= 2;
      Level();
    }
  }

  bool Position(int& x, int& y) const {
    if (count_ == pixelTotal_ - 1) {
      x = xCenter_;
      y = yCenter_;
    } else {
      const int half = pixelTotal_ / 2, quarter = half / 2;
      if (count_ < half) {
        x = xCenter_ + (count_ < quarter ? count_ - quarter : half - count_);
        y = yCenter_;
      } else {
        const int c = count_ - half;
        x = xCenter_;
        y = yCenter_ + (c < quarter ? c - quarter : half - c);
      }
    }
    x += xOffset_;
    y += yOffset_;
    return x >= 0 && x <= xMax_ && y >= 0 && y <= yMax_;
  }

  int xMax_, yMax_, maxExtent_ = 1, xOffset_ = 0, yOffset_ = 0;
  int extent_ = 1, jump_ = 2, pixelTotal_ = 1, start_ = 0, count_ = 0, xCenter_ = 0, yCenter_ = 0;
};

// Orders the boxes as a whole-page scan at half size (the way the page was searched before
// the locator) would first reach them, so that the symbols come in the same order.
void SortByScanOrder(std::vector<Box>& boxes, const GreyView& page) {
  if (boxes.size() < 2) return;
  const int shrink = 2;
  const int width = page.width / shrink, height = page.height / shrink;
  if (width < 2 || height < 2) return;
  // Boxes in the grid's coordinates, and how many boxes not reached yet cover each place, so
  // that most positions cost one look.
  std::vector<Box> scaled;
  std::vector<uint16_t> covering(size_t(width) * size_t(height), 0);
  auto cover = [&](const Box& g, int delta) {
    for (int y = g.y0; y <= g.y1; ++y)
      for (int x = g.x0; x <= g.x1; ++x) covering[size_t(y) * size_t(width) + size_t(x)] += uint16_t(delta);
  };
  for (const Box& b : boxes) {
    // Rows from the bottom, as libdmtx counts them.
    const Box g{std::min(width - 1, (b.x0 + shrink - 1) / shrink), std::max(0, (page.height - 1 - b.y1 + shrink - 1) / shrink),
                std::min(width - 1, b.x1 / shrink), std::min(height - 1, (page.height - 1 - b.y0) / shrink)};
    scaled.push_back(g);
    if (g.x0 <= g.x1 && g.y0 <= g.y1) cover(g, 1);
  }
  std::vector<int64_t> reached(boxes.size(), INT64_MAX);
  size_t left = boxes.size();
  for (const Box& g : scaled)
    if (g.x0 > g.x1 || g.y0 > g.y1) --left;  // too thin for the half-size grid: last
  ScanGrid grid(width, height);
  int x = 0, y = 0;
  for (int64_t n = 0; left > 0 && grid.Next(x, y); ++n) {
    if (covering[size_t(y) * size_t(width) + size_t(x)] == 0) continue;
    for (size_t i = 0; i < scaled.size(); ++i) {
      const Box& g = scaled[i];
      if (reached[i] == INT64_MAX && x >= g.x0 && x <= g.x1 && y >= g.y0 && y <= g.y1) {
        reached[i] = n;
        cover(g, -1);
        --left;
      }
    }
  }
  std::vector<size_t> order(boxes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return reached[a] < reached[b]; });
  std::vector<Box> sorted;
  sorted.reserve(boxes.size());
  for (size_t i : order) sorted.push_back(boxes[i]);
  boxes = std::move(sorted);
}

}  // namespace

int InkThreshold(const GreyView& page) {
  // Every second pixel of every second row is plenty for the histogram.
  std::vector<int64_t> histogram(256, 0);
  for (int y = 0; y < page.height; y += 2) {
    const unsigned char* row = page.pixels + size_t(y) * size_t(page.width);
    for (int x = 0; x < page.width; x += 2) ++histogram[row[x]];
  }
  const int otsu = OtsuThreshold(histogram);
  return std::clamp(otsu < 0 ? 128 : otsu + 1, 64, 192);
}

std::vector<Box> LocateSymbolCandidates(const GreyView& page) {
  std::vector<Box> boxes;
  if (!page.pixels || page.width < kMinSide || page.height < kMinSide) return boxes;
  const int threshold = InkThreshold(page);

  // Dark runs row by row, joined to the runs they touch (diagonals too) in the row above.
  std::vector<Run> runs;
  size_t above = 0, aboveEnd = 0;
  for (int y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + size_t(y) * size_t(page.width);
    const size_t rowStart = runs.size();
    int x = 0;
    while (x < page.width) {
      while (x < page.width && row[x] >= threshold) ++x;
      if (x >= page.width) break;
      const int x0 = x;
      while (x < page.width && row[x] < threshold) ++x;
      const int id = int(runs.size());
      runs.push_back(Run{y, x0, x - 1, id});
      const Run& r = runs.back();
      while (above < aboveEnd && runs[above].x1 < r.x0 - 1) ++above;
      for (size_t k = above; k < aboveEnd && runs[k].x0 <= r.x1 + 1; ++k) Join(runs, int(k), id);
    }
    above = rowStart;
    aboveEnd = runs.size();
  }

  // One shape per root.
  std::vector<int> shapeOf(runs.size(), -1);
  std::vector<Shape> shapes;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int root = Root(runs, int(i));
    int& s = shapeOf[size_t(root)];
    if (s < 0) {
      s = int(shapes.size());
      shapes.emplace_back();
    }
    shapes[size_t(s)].Add(runs[i]);
  }

  for (const Shape& s : shapes) {
    if (!LooksLikeSymbol(page, s, threshold)) continue;
    // A margin so that libdmtx starts on the symbol's outer edges too.
    const int margin = std::max(4, std::min(s.x1 - s.x0, s.y1 - s.y0) / 8);
    boxes.push_back(Box{std::max(0, s.x0 - margin), std::max(0, s.y0 - margin),
                        std::min(page.width - 1, s.x1 + margin), std::min(page.height - 1, s.y1 + margin)});
  }
  SortByScanOrder(boxes, page);
  return boxes;
}

}  // namespace dmdecode
