#include "platform/imaging/wmf/WmfReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/PngCodec.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <libwmf/api.h>
#include <libwmf/gd.h>

namespace {

// Resolution of a metafile without the placeable header, which states none.
constexpr double kWmfDefaultDpi = 96;

QString wmfFailure(const char* step, wmf_error_t error) {
  static const char* const texts[] = {"no error", "out of memory", "unreadable data",
                                      "damaged metafile", "unexpected end of the data",
                                      "drawing failed", "library fault", "library fault",
                                      "stopped"};
  const auto index = size_t(error);
  return QStringLiteral("Cannot read the WMF data: %1 (%2)")
      .arg(QLatin1String(index < std::size(texts) ? texts[index] : "unknown failure"),
           QLatin1String(step));
}

struct WmfApi {
  wmfAPI* api = nullptr;
  ~WmfApi() {
    if (api) wmf_api_destroy(api);
  }
};

// The placeable header: 22 bytes starting with its key; its units per inch.
int placeableUnitsPerInch(const QByteArray& data) {
  if (data.size() < 22) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
  if (!(b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A)) return 0;
  return b[14] | (b[15] << 8);
}

}  // namespace

void LoadWmfImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The WMF file is empty"));
  // The library keeps font state per handle but is not known to be safe on several threads.
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> lock(oneAtATime);

  WmfApi handle;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                              WMF_OPT_NO_DEBUG;
  wmf_error_t error = wmf_api_create(&handle.api, flags, &options);
  if (error != wmf_E_None) throw ImagingError(wmfFailure("start", error));

  // The library reads from our buffer; it does not write to it.
  std::vector<unsigned char> bytes(data.begin(), data.end());
  error = wmf_mem_open(handle.api, bytes.data(), long(bytes.size()));
  if (error != wmf_E_None) throw ImagingError(wmfFailure("header", error));
  wmfD_Rect box{};
  error = wmf_scan(handle.api, 0, &box);
  if (error != wmf_E_None) throw ImagingError(wmfFailure("records", error));

  // With the placeable header one unit of its box is one pixel, drawn at the header's units
  // per inch; without it, at 96 dots per inch. In 64 bits and checked before any drawing.
  const int unitsPerInch = placeableUnitsPerInch(data);
  const double dpi = unitsPerInch > 0 ? unitsPerInch : kWmfDefaultDpi;
  double w = 0, h = 0;
  if (unitsPerInch > 0) {
    float units = 0, unitsDown = 0;
    error = wmf_size(handle.api, &units, &unitsDown);
    w = std::ceil(double(units) - 1e-6);
    h = std::ceil(double(unitsDown) - 1e-6);
  } else {
    unsigned int across = 0, down = 0;
    error = wmf_display_size(handle.api, &across, &down, dpi, dpi);
    w = across;
    h = down;
  }
  if (error != wmf_E_None) throw ImagingError(wmfFailure("size", error));
  if (!(w >= 1 && h >= 1 && w <= double(CodecSupport::kMaxSide) && h <= double(CodecSupport::kMaxSide)))
    throw ImagingError(QStringLiteral("WMF image size %1x%2 is not supported").arg(w).arg(h));
  const int64_t width = int64_t(w), height = int64_t(h);
  CodecSupport::CheckImageSize("WMF", width, height);

  // The drawing comes back as PNG through a sink: the library then frees its own picture.
  QByteArray png;
  auto* device = WMF_GD_GetData(handle.api);
  device->type = wmf_gd_png;
  device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
  device->sink.context = &png;
  device->sink.function = [](void* context, char* buffer, int length) {
    static_cast<QByteArray*>(context)->append(buffer, length);
    return length;
  };
  device->width = unsigned(width);
  device->height = unsigned(height);
  device->bbox = box;
  error = wmf_play(handle.api, 0, &box);
  if (error != wmf_E_None) throw ImagingError(wmfFailure("drawing", error));

  TIEBitmap drawn;
  {
    MemoryByteStream stream(png);
    TIOParamsVals ignored;
    LoadPngImage(stream, drawn, ignored);
  }
  if (drawn.Width() != width || drawn.Height() != height)
    throw ImagingError(wmfFailure("drawing", wmf_E_DeviceError));
  TIEBitmap loaded;
  loaded.AllocateUninitialized(width, height, ie24RGB);
  for (int64_t y = 0; y < height; ++y) RowToBGR(drawn, y, loaded.Scanline(y));
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, dpi, dpi);
  bitmap = std::move(loaded);
}
