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
// Dark share of the ring around a shape's box above which it has no quiet zone.
constexpr double kMaxDarkAround = 0.1;

// What a connected dark shape looks like from outside.
struct Shape {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  // Extremes of x + y and x - y: with the box, an octagon around the shape, so that a
  // turned symbol still fills most of its outline.
  int minSum = INT_MAX, maxSum = INT_MIN, minDiff = INT_MAX, maxDiff = INT_MIN;
  int64_t pixels = 0;
  // The shape's first run in reading order (top row first, then left to right).
  int firstY = INT_MAX, firstX = INT_MAX;

  // One dark run of row y, from rx0 to rx1 inclusive.
  void Add(int y, int rx0, int rx1) {
    if (y < firstY || (y == firstY && rx0 < firstX)) {
      firstY = y;
      firstX = rx0;
    }
    x0 = std::min(x0, rx0);
    x1 = std::max(x1, rx1);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
    minSum = std::min(minSum, rx0 + y);
    maxSum = std::max(maxSum, rx1 + y);
    minDiff = std::min(minDiff, rx0 - y);
    maxDiff = std::max(maxDiff, rx1 - y);
    pixels += rx1 - rx0 + 1;
  }

  void Merge(const Shape& o) {
    if (o.firstY < firstY || (o.firstY == firstY && o.firstX < firstX)) {
      firstY = o.firstY;
      firstX = o.firstX;
    }
    x0 = std::min(x0, o.x0);
    x1 = std::max(x1, o.x1);
    y0 = std::min(y0, o.y0);
    y1 = std::max(y1, o.y1);
    minSum = std::min(minSum, o.minSum);
    maxSum = std::max(maxSum, o.maxSum);
    minDiff = std::min(minDiff, o.minDiff);
    maxDiff = std::max(maxDiff, o.maxDiff);
    pixels += o.pixels;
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

// The share of dark pixels in the ring just outside the shape's box, the page's edges
// counting as light. A symbol's quiet zone is at least one module wide (at least 1/144 of
// its side), so the ring is light around a symbol; a patch of a photograph or of a halftone
// has its neighbours right there.
double DarkAround(const GreyView& page, const Shape& s, int threshold) {
  const int ring = std::max(2, (std::max(s.x1 - s.x0, s.y1 - s.y0) + 1) / 144);
  int64_t dark = 0, all = 0;
  const auto look = [&](int x, int y) {
    ++all;
    if (x >= 0 && y >= 0 && x < page.width && y < page.height)
      dark += page.pixels[size_t(y) * size_t(page.width) + size_t(x)] < threshold;
  };
  for (int d = 1; d <= ring; ++d) {
    for (int x = s.x0 - d; x <= s.x1 + d; ++x) {
      look(x, s.y0 - d);
      look(x, s.y1 + d);
    }
    for (int y = s.y0 - d + 1; y <= s.y1 + d - 1; ++y) {
      look(s.x0 - d, y);
      look(s.x1 + d, y);
    }
  }
  return all ? double(dark) / double(all) : 0.0;
}

bool LooksLikeSymbol(const GreyView& page, const Shape& s, int threshold) {
  const int w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
  if (std::min(w, h) < kMinSide) return false;
  if (std::max(w, h) > kMaxAspect * std::min(w, h)) return false;
  if (double(s.pixels) < kMinFill * s.OutlineArea()) return false;
  if (DarkAround(page, s, threshold) > kMaxDarkAround) return false;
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
void SortByScanOrder(std::vector<Candidate>& candidates, const GreyView& page) {
  if (candidates.size() < 2) return;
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
  for (const Candidate& c : candidates) {
    const Box& b = c.box;
    // Rows from the bottom, as libdmtx counts them.
    const Box g{std::min(width - 1, (b.x0 + shrink - 1) / shrink), std::max(0, (page.height - 1 - b.y1 + shrink - 1) / shrink),
                std::min(width - 1, b.x1 / shrink), std::min(height - 1, (page.height - 1 - b.y0) / shrink)};
    scaled.push_back(g);
    if (g.x0 <= g.x1 && g.y0 <= g.y1) cover(g, 1);
  }
  std::vector<int64_t> reached(candidates.size(), INT64_MAX);
  size_t left = candidates.size();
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
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return reached[a] < reached[b]; });
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  for (size_t i : order) sorted.push_back(candidates[i]);
  candidates = std::move(sorted);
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

std::vector<Candidate> LocateSymbolCandidates(const GreyView& page) {
  std::vector<Candidate> candidates;
  if (!page.pixels || page.width < kMinSide || page.height < kMinSide) return candidates;
  const int threshold = InkThreshold(page);

  // A complete shape that may be a symbol becomes a candidate.
  std::vector<std::pair<Shape, Candidate>> found;
  const auto finish = [&](const Shape& s) {
    // Edge to edge: a test pattern, a grid or a frame, never a symbol with its quiet zone
    // (and the costliest place for libdmtx, which would trace every edge of the page).
    if ((s.x0 == 0 && s.x1 == page.width - 1) || (s.y0 == 0 && s.y1 == page.height - 1)) return;
    if (!LooksLikeSymbol(page, s, threshold)) return;
    const int w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
    // A margin so that libdmtx starts on the symbol's outer edges too.
    const int margin = std::max(4, (std::min(w, h) - 1) / 8);
    Candidate c;
    c.box = Box{std::max(0, s.x0 - margin), std::max(0, s.y0 - margin), std::min(page.width - 1, s.x1 + margin),
                std::min(page.height - 1, s.y1 + margin)};
    c.shortSide = std::min(w, h);
    c.longSide = std::max(w, h);
    found.emplace_back(s, c);
  };

  // Dark runs row by row, joined to the runs they touch (diagonals too) in the row above.
  // Only the shapes that reach the current row are kept: a shape that does not is complete
  // and judged at once, so a page of fine print or a test pattern (millions of runs and
  // specks) costs memory by its width only.
  std::vector<int> parent;    // per label: union-find
  std::vector<Shape> shapes;  // per label, whole at the roots
  const auto root = [&](int i) {
    while (parent[size_t(i)] != i) {
      parent[size_t(i)] = parent[size_t(parent[size_t(i)])];  // path halving
      i = parent[size_t(i)];
    }
    return i;
  };
  const auto join = [&](int a, int b) {
    a = root(a);
    b = root(b);
    if (a == b) return a;
    if (a > b) std::swap(a, b);
    parent[size_t(b)] = a;
    shapes[size_t(a)].Merge(shapes[size_t(b)]);
    return a;
  };
  struct RowRun {
    int x0, x1, label;
  };
  std::vector<RowRun> previous, current;
  std::vector<int> remap, keptParent;
  std::vector<Shape> keptShapes;
  for (int y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + size_t(y) * size_t(page.width);
    current.clear();
    size_t above = 0;
    int x = 0;
    while (x < page.width) {
      while (x < page.width && row[x] >= threshold) ++x;
      if (x >= page.width) break;
      const int x0 = x;
      while (x < page.width && row[x] < threshold) ++x;
      const int x1 = x - 1;
      while (above < previous.size() && previous[above].x1 < x0 - 1) ++above;
      int label = -1;
      for (size_t k = above; k < previous.size() && previous[k].x0 <= x1 + 1; ++k)
        label = label < 0 ? root(previous[k].label) : join(label, previous[k].label);
      if (label < 0) {
        label = int(parent.size());
        parent.push_back(label);
        shapes.emplace_back();
      }
      shapes[size_t(label)].Add(y, x0, x1);
      current.push_back(RowRun{x0, x1, label});
    }
    // The shapes this row reaches are numbered afresh; the others are complete.
    remap.assign(parent.size(), -1);
    keptParent.clear();
    keptShapes.clear();
    for (RowRun& r : current) {
      const int top = root(r.label);
      if (remap[size_t(top)] < 0) {
        remap[size_t(top)] = int(keptShapes.size());
        keptParent.push_back(int(keptShapes.size()));
        keptShapes.push_back(shapes[size_t(top)]);
      }
      r.label = remap[size_t(top)];
    }
    for (size_t i = 0; i < parent.size(); ++i)
      if (parent[i] == int(i) && remap[i] < 0) finish(shapes[i]);
    std::swap(parent, keptParent);
    std::swap(shapes, keptShapes);
    std::swap(previous, current);
  }
  for (size_t i = 0; i < parent.size(); ++i)
    if (parent[i] == int(i)) finish(shapes[i]);

  // In reading order of their first runs, as the shapes were once numbered.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.firstY, a.first.firstX) < std::pair(b.first.firstY, b.first.firstX);
  });
  for (const auto& f : found) candidates.push_back(f.second);
  SortByScanOrder(candidates, page);
  return candidates;
}

}  // namespace dmdecode
