#pragma once
// Reading with ImageMagick's MagickCore, the coder always named by the caller (never
// guessed from the content). The library runs under a security policy that allows only the
// coders of kMagickCoders, reading only, and no delegate program; its own limits hold
// every picture to the codec caps before pixels are allocated, and only the first image of
// a file is read. The result: one-bit pictures as ie1g, grey as ie8g, the rest as ie24RGB
// (CMYK turned to RGB); transparency as an alpha mask. Failures raise ImagingError, the
// library's fatal reports too (they never end the process).
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>
#include <QString>
#include <chrono>

// The coders that may be named.
inline constexpr const char* kMagickCoders[] = {"GIF", "JP2", "J2K", "TGA", "PNM"};

// Largest file handed to the library (bytes).
inline constexpr qint64 kMagickMaxFileBytes = qint64(1) << 30;

// The time one picture's read may take (two minutes unless set); past it the read is
// refused. Counted per read, from its start.
void SetMagickReadTimeLimit(std::chrono::milliseconds limit);

void LoadMagickFile(const QString& fileName, const char* coder, TIEBitmap& bitmap,
                    TIOParamsVals& params);
void LoadMagickImage(const QByteArray& data, const char* coder, TIEBitmap& bitmap,
                     TIOParamsVals& params);
