#pragma once
// Raw frames to B,G,R rows through libv4lconvert: YUYV, MJPEG and the other formats the
// library decodes, by the same code whether the frame comes from a camera or a script.
// One converter per stream, used by one thread at a time.
#include "platform/webcam/CaptureDevice.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct v4lconvert_data;

class FrameConverter {
public:
  // For an open V4L2 device (v4lconvert_create on its descriptor); raises when the library
  // refuses it.
  static std::unique_ptr<FrameConverter> ForDevice(int fd);
  // Without a device: the library is given a stand-in that answers only the capability query
  // (it cannot be made on no descriptor otherwise).
  static std::unique_ptr<FrameConverter> Standalone();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // The bytes a buffer must hold for the library to read a frame of the format safely: the
  // format's image size, and for the uncompressed formats the library reads whole, never
  // less than a full frame (0 when it cannot tell: such a buffer is refused).
  static size_t RequiredBufferLength(const CaptureFormat& format);

  // Converts the frame to width x 3 bytes a row, rows top-down without padding, into out.
  // True only when the library succeeded and gave exactly width x 3 x height bytes; false
  // (with error set) for a buffer shorter than RequiredBufferLength, an empty frame or a
  // conversion failure. out's content is unspecified after a failure. After a failed
  // conversion the library's state is made anew: libv4lconvert 1.22 leaves its JPEG decoder
  // inside the refused frame after a JPEG of another size, and fails every later frame.
  bool ToBGR(const CaptureFormat& format, const CaptureRawFrame& frame, std::vector<uint8_t>& out,
             QString* error = nullptr);

private:
  explicit FrameConverter(std::function<v4lconvert_data*()> make);
  std::function<v4lconvert_data*()> make_;
  v4lconvert_data* data_ = nullptr;
};
