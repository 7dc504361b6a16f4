// qp-emf-writer OUT FRAME_W FRAME_H [LEFT TOP RIGHT BOTTOM RRGGBB]...
// An enhanced metafile whose picture frame is FRAME_W x FRAME_H hundredths of a millimetre,
// with each rectangle (device pixels) filled in its colour and no outline.
#include <libEMF/emf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 4) % 5 != 0) {
    std::fprintf(stderr, "usage: qp-emf-writer OUT FRAME_W FRAME_H [L T R B RRGGBB]...\n");
    return 2;
  }
  RECT frame{0, 0, std::atoi(argv[2]), std::atoi(argv[3])};
  HDC dc = CreateEnhMetaFileA(0, argv[1], &frame, "qp-emf-writer\0\0");
  if (!dc) return 1;
  SelectObject(dc, GetStockObject(NULL_PEN));
  for (int i = 4; i + 4 < argc; i += 5) {
    const unsigned long rgb = std::strtoul(argv[i + 4], nullptr, 16);
    HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
    HGDIOBJ old = SelectObject(dc, brush);
    Rectangle(dc, std::atoi(argv[i]), std::atoi(argv[i + 1]), std::atoi(argv[i + 2]),
              std::atoi(argv[i + 3]));
    SelectObject(dc, old);
    DeleteObject(brush);
  }
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));
  return 0;
}
