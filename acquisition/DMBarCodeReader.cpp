/*
 * Reads barcodes through a decoder library that stays open as long as the engine object lives.
 * DecodePage tries the caller's grey pixels and falls back to DecodeFromFile, which can retry once
 * on a JPEG copy. Each attempt runs inside WithDecoder, between the library's init and free calls,
 * and KeepEntries copies the wanted texts and corners out before the free. Count and GetBarcode
 * then refer to the latest attempt.
 */
#include "acquisition/DMBarCodeReader.h"

#include "acquisition/ImageFileIO.h"

#include "foundation/Exception.h"
#include "foundation/HVKCrypt.h"
#include "foundation/HVKSystem.h"
#include "platform/imaging/ImageProc.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>

namespace {

// Deletes the retry's temporary copy however the retry ends.
struct TemporaryFile {
  QString path;
  ~TemporaryFile() {
    if (!path.isEmpty()) QFile::remove(path);
  }
};

// The page as a YCbCr JPEG; the other save parameters are those the load found.
void SaveJpegCopy(const QString& fileName, const QString& jpegName) {
  TImageEnIO io;
  io.LoadFromFile(fileName);
  io.Params.JpegColorKind = ioJPEG_YCbCr;
  io.SaveToFile(jpegName);
}

}  // namespace

TDMEngine::TDMEngine(const QString& libraryPath) {
  try {
    if (!QFileInfo(libraryPath).isFile())
      throw Exception(QStringLiteral("Unable to find the file \"%1\"").arg(libraryPath));
    // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load and not a
    // later decode. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    libraryHandle_ = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!libraryHandle_)
      throw Exception(QStringLiteral("Unable to load the file \"%1\"").arg(libraryPath));
  } catch (...) {
    throw Exception(QStringLiteral("[TDMEngine.Create] ") + CurrentExceptionMessage());
  }
}

TDMEngine::~TDMEngine() {
  barcodes_.clear();
  if (libraryHandle_) dlclose(libraryHandle_);
}

const TSimpleBarcodeData& TDMEngine::GetBarcode(int index) const {
  if (index < 0 || size_t(index) >= barcodes_.size())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  return *barcodes_[size_t(index)];
}

void* TDMEngine::Entry(const char* name) const {
  // Looked up before every use: the library is a plug-in.
  return dlsym(libraryHandle_, name);
}

void TDMEngine::InitDecoder(TDMDecodeResults& results) {
  auto init = reinterpret_cast<TPtDMDecodeInit>(Entry("PtDMDecodeInit"));
  if (!init) throw Exception(QStringLiteral("Cannot find PtDMDecodeInit function"));
  results.Entries = nullptr;
  results.Count = 0;
  init(&results);
}

void TDMEngine::FreeDecoder(TDMDecodeResults& results) {
  auto release = reinterpret_cast<TPtDMDecodeFree>(Entry("PtDMDecodeFree"));
  if (!release) throw Exception(QStringLiteral("Cannot find PtDMDecodeFree function"));
  release(&results);
}

void TDMEngine::RunDecoder(const QString& fileName, TDMDecodeOptions& options,
                           TDMDecodeResults& results) {
  // Emptied first, so that a failed attempt does not leave the barcodes of an earlier one.
  barcodes_.clear();
  auto decode = reinterpret_cast<TPtDMDecodeFromFile>(Entry("PtDMDecodeFromFile"));
  if (!decode) throw Exception(QStringLiteral("Cannot find PtDMDecodeFromFile function"));
  const int32_t r = decode(QFile::encodeName(fileName).constData(), &options, &results);
  if (r != PtDMDecodeSuccess) throw Exception(QStringLiteral("Decoding Error (%1)").arg(r));
  KeepEntries(results);
}

void TDMEngine::KeepEntries(const TDMDecodeResults& results) {
  if (results.Count <= 0 || !results.Entries) return;

  for (int32_t i = 0; i < results.Count; ++i) {
    const TDMDecodeEntry& entry = results.Entries[i];
    QString text = entry.Text ? QString::fromLatin1(entry.Text) : QString();
    // Deciphered before the prefix test, which applies to the plain text.
    if (text.endsWith(QLatin1Char('$'))) text = HVKDecryptString(text);
    // Only texts addressed to the workstation are kept; no trimming before the test.
    if (!text.startsWith(QLatin1String("->"))) continue;
    auto data = std::make_unique<TSimpleBarcodeData>();
    data->Text = text;
    std::copy(entry.Corners, entry.Corners + 8, data->Points);
    // The box starts as corner 0 and grows by corners 1 to 3, whose x and y stand at 2c and 2c +
    // 1. Corner x values 10, 50, 52, 12 give MinX 10 and MaxX 52.
    data->MinX = data->MaxX = entry.Corners[0];
    data->MinY = data->MaxY = entry.Corners[1];
    for (int c = 1; c < 4; ++c) {
      data->MinX = std::min(data->MinX, entry.Corners[2 * c]);
      data->MaxX = std::max(data->MaxX, entry.Corners[2 * c]);
      data->MinY = std::min(data->MinY, entry.Corners[2 * c + 1]);
      data->MaxY = std::max(data->MaxY, entry.Corners[2 * c + 1]);
    }
    barcodes_.push_back(std::move(data));
  }
}

void TDMEngine::DecodeOnce(const QString& fileName, TDMDecodeOptions& options,
                           TDMDecodeResults& results) {
  WithDecoder(results, [&] { RunDecoder(fileName, options, results); });
}

void TDMEngine::WithDecoder(TDMDecodeResults& results, const std::function<void()>& run) {
  // Outside the try: when the init entry is missing, nothing has been prepared that needs
  // releasing.
  InitDecoder(results);
  try {
    run();
  } catch (...) {
    // The library's results are released whatever happened; the first failure is the one
    // reported.
    try {
      FreeDecoder(results);
    } catch (...) {
    }
    throw;
  }
  // After a successful run a failed release does reach the caller; above, it gives way to the
  // run's own exception.
  FreeDecoder(results);
}

TDMGreyPage DMGreyPageOf(const TIEBitmap& bitmap) {
  TDMGreyPage page;
  // An empty page is a valid answer for callers, since decoding then goes through the file. The
  // size limit keeps both casts to int in range.
  if (bitmap.IsEmpty() || bitmap.Width() > INT32_MAX / 4 || bitmap.Height() > INT32_MAX / 4) return page;
  page.Width = int(bitmap.Width());
  page.Height = int(bitmap.Height());
  page.OneBit = bitmap.PixelFormat() == ie1g;
  page.Pixels.resize(size_t(page.Width) * size_t(page.Height));
  // The offset is computed in size_t, because row times width can exceed an int: 50000 * 50000 is
  // 2.5 billion.
  for (int y = 0; y < page.Height; ++y) RowToGray(bitmap, y, page.Pixels.data() + size_t(y) * size_t(page.Width));
  return page;
}

void TDMEngine::DecodePage(const QString& fileName, const TDMGreyPage& page, bool retryAllowed) {
  auto decode = reinterpret_cast<TPtDMDecodeFromGrey>(Entry("PtDMDecodeFromGrey"));
  if (decode && !page.Pixels.empty()) {
    try {
      TDMDecodeOptions options{};
      TDMDecodeResults results{};
      int32_t r = 0;
      WithDecoder(results, [&] {
        barcodes_.clear();
        // A bad status is carried out in r instead of thrown, and leads to the file decode below
        // just as an exception does.
        r = decode(page.Pixels.data(), page.Width, page.Height, page.OneBit ? 1 : 0, &options, &results);
        if (r == PtDMDecodeSuccess) KeepEntries(results);
      });
      // Success counts even when no text was kept, so a page without a matching barcode is not
      // decoded again from its file.
      if (r == PtDMDecodeSuccess) return;
    } catch (...) {
      // Decoded from the file below, with its own errors and retry.
    }
  }
  DecodeFromFile(fileName, retryAllowed);
}

void TDMEngine::DecodeFromFile(const QString& fileName, bool retryAllowed) {
  try {
    TDMDecodeOptions options{};
    TDMDecodeResults results{};
    try {
      DecodeOnce(fileName, options, results);
    } catch (...) {
      if (!retryAllowed) throw;
      TemporaryFile copy;
      const QString jpegName = HVKGetTempPath() + HVKCreateGUID() + QStringLiteral(".jpg");
      copy.path = jpegName;
      // The path is stored before the copy is written, so a partly written file is removed as
      // well.
      SaveJpegCopy(fileName, jpegName);
      // WithDecoder prepares the results record afresh for this second attempt. If it fails too,
      // its error is the one reported, in place of the first.
      DecodeOnce(jpegName, options, results);
    }
  } catch (...) {
    throw Exception(QStringLiteral("[TDMEngine.DecodeFromFile(") + fileName +
                    QStringLiteral(")] : ") + CurrentExceptionMessage());
  }
}
