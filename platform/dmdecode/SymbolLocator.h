#pragma once
// Finds the places on a page where a DataMatrix symbol may lie, cheaply, so that libdmtx
// (which spends microseconds on every pixel of text it looks at) scans only those.
//
// A symbol's solid L joins most of its dark modules into one connected dark shape that
// spans the whole symbol: square-ish, about half dark inside its outline whatever its
// rotation, and crossed by several dark runs along every row and every column. Letters
// have few runs across one of the two directions; lines of text that touch make a large
// shape that is mostly white. Its quiet zone leaves a light ring around it, which patches of
// a photograph or a halftone lack.
#include <cstdint>
#include <vector>

namespace dmdecode {

// Tightly packed 8-bit grey rows, top row first.
struct GreyView {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// A region of the page, inclusive, origin at the top left.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int Width() const { return x1 - x0 + 1; }
  int Height() const { return y1 - y0 + 1; }
};

// A place that may hold a symbol: the box to scan (the shape widened by a margin, clipped
// to the page) and the shape's own sides, which bound the symbol's module size.
struct Candidate {
  Box box;
  int shortSide = 0;
  int longSide = 0;
};

// The candidates in the order libdmtx's own scan of the whole page would reach them.
// Shapes that run from one edge of the page to the opposite one are left out: a symbol
// has a quiet zone around it.
std::vector<Candidate> LocateSymbolCandidates(const GreyView& page);

// The dark threshold the locator uses for this page (Otsu's, kept within 64..192).
int InkThreshold(const GreyView& page);

}  // namespace dmdecode
