#pragma once
// Binding of the DataMatrix decoder library: TDMEngine loads libPtDMDecode.so, decodes one
// image file and keeps the symbols addressed to the workstation (texts beginning "->",
// after deciphering a stored "$" text), with their corners on the page.
#include "platform/dmdecode/PtDMDecode.h"
#include "platform/imaging/TIEBitmap.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

struct TSimpleBarcodeData {
  qint32 MinX = 0;
  qint32 MinY = 0;
  qint32 MaxX = 0;
  qint32 MaxY = 0;
  qint32 Points[8] = {};  // x1, y1, x2, y2, x3, y3, x4, y4 as the library gave them
  QString Text;           // deciphered, still beginning with "->"
};

// A page already decoded by the caller, as the library reads it: 8-bit grey rows, top first.
struct TDMGreyPage {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Pixels;
  bool OneBit = false;  // every pixel 0 or 255
};
// The bitmap's luminance; an empty page for an empty bitmap.
TDMGreyPage DMGreyPageOf(const TIEBitmap& bitmap);

// Used by one thread for one page. Every failure raises Exception with the operation's
// prefix.
class TDMEngine {
public:
  // Loads the library at libraryPath (a full path).
  explicit TDMEngine(const QString& libraryPath);
  ~TDMEngine();
  TDMEngine(const TDMEngine&) = delete;
  TDMEngine& operator=(const TDMEngine&) = delete;

  // Decodes one image file. With retryAllowed, a file the library cannot decode is decoded
  // once more through a temporary JPEG copy in the temporary folder.
  void DecodeFromFile(const QString& fileName, bool retryAllowed);
  // The same decode on the file's pixels, which the caller has already loaded, so the file
  // is not decoded a second time. A library without PtDMDecodeFromGrey, or whose decode of
  // the pixels fails, decodes the file as DecodeFromFile does.
  void DecodePage(const QString& fileName, const TDMGreyPage& page, bool retryAllowed);

  // Barcodes kept by the last decode, in the library's order.
  qint32 Count() const { return qint32(barcodes_.size()); }
  // Index 0 to Count() - 1; any other raises.
  const TSimpleBarcodeData& GetBarcode(int index) const;
  void* LibraryHandle() const { return libraryHandle_; }

private:
  void InitDecoder(TDMDecodeResults& results);
  void RunDecoder(const QString& fileName, TDMDecodeOptions& options, TDMDecodeResults& results);
  void FreeDecoder(TDMDecodeResults& results);
  // One library call on the prepared record, always followed by PtDMDecodeFree.
  void DecodeOnce(const QString& fileName, TDMDecodeOptions& options, TDMDecodeResults& results);
  // The entries addressed to the workstation, in the library's order.
  void KeepEntries(const TDMDecodeResults& results);
  // One decode between the library's init and free (results released whatever happened).
  void WithDecoder(TDMDecodeResults& results, const std::function<void()>& run);
  void* Entry(const char* name) const;

  std::vector<std::unique_ptr<TSimpleBarcodeData>> barcodes_;
  void* libraryHandle_ = nullptr;
};
