#pragma once
// The failure raised by the codecs and the image operations: a plain text that the
// callers above put their own prefix in front of.
#include <QString>
#include <stdexcept>

class ImagingError : public std::runtime_error {
public:
  explicit ImagingError(const QString& message)
      : std::runtime_error(message.toUtf8().toStdString()) {}
  explicit ImagingError(const char* message) : std::runtime_error(message) {}
};
