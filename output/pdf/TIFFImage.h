#pragma once
// A graphic over a single-page TIFF file that also turns the page into PDF image data:
// the coded strip (passed through unchanged when the page is in the program's own
// single-strip layout), the PDF filter that decodes it and the image's description.
#include <QByteArray>
#include <QIODevice>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class TIEBitmap;
struct TIOParamsVals;

// What a TIFF page becomes in a PDF.
struct RTIFFPDF {
  int Width = 0, Height = 0;
  int LittleEndian = 0;
  int TiffSize = 0;
  int DataSize = 0;
  int BitsPerComponent = 0;
  int Compression = 0;
  int T4Options = 0;
  QString Filter;
  int Photometric = 0;
  bool WhiteIsZero = false;
  int FillOrder = 1;
  QString ColorSpace;
  int XDpi = 72, YDpi = 72;
  int Predictor = 0;
  int SamplesPerPixel = 1;
  std::vector<uint32_t> StripOffsets, StripByteCounts;
  // Beyond the record: the palette of an indexed page (three bytes an entry) and whether a
  // four-component JPEG strip is stored inverted (Adobe marker).
  QByteArray Palette;
  bool AdobeInverted = false;
};

// The platform graphic's operations that a TIFF page offers.
class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual void Assign(const TGraphic& source) = 0;
  virtual void Draw(QPainter& painter, const QRectF& rect) = 0;
  virtual bool GetEmpty() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetWidth() const = 0;
  virtual void SetHeight(int value) = 0;
  virtual void SetTransparent(bool value) = 0;
  virtual void SetWidth(int value) = 0;
  virtual void LoadFromFile(const QString& fileName) = 0;
  virtual void SaveToFile(const QString& fileName) = 0;
  virtual void LoadFromStream(QIODevice* stream) = 0;
  virtual void SaveToStream(QIODevice* stream) = 0;
  virtual void LoadFromClipboardFormat() = 0;
  virtual void SaveToClipboardFormat() = 0;
};

class TTIFFImage : public TGraphic {
public:
  TTIFFImage();
  ~TTIFFImage() override;

  void Assign(const TGraphic& source) override;
  void Draw(QPainter& painter, const QRectF& rect) override;
  bool GetEmpty() const override { return Empty; }
  int GetHeight() const override { return pdf_.Height; }
  int GetWidth() const override { return pdf_.Width; }
  void SetHeight(int value) override;
  void SetTransparent(bool value) override;
  void SetWidth(int value) override;
  void LoadFromFile(const QString& fileName) override;
  void SaveToFile(const QString& fileName) override;
  // Keeps the file's bytes and reads its first directory; pixels are decoded only when
  // something needs them.
  void LoadFromStream(QIODevice* stream) override;
  void SaveToStream(QIODevice* stream) override;
  void LoadFromClipboardFormat() override;
  void SaveToClipboardFormat() override;

  // Resolution from the page's own tags (0 when absent).
  int GetXDpi() const;
  int GetYDpi() const;
  void CreatePDFStream(QIODevice* output);
  void GetPDFInfo(RTIFFPDF& info) const { info = pdf_; }
  bool Valid() const { return valid_; }

  // True when the page file is in the program's own single-strip layout whose strip goes
  // into a PDF unchanged.
  bool PassesThrough() const { return passThrough_; }

private:
  // Reads the directory of bytes into info; raises the texts of a bad TIFF.
  static void ParseTiff(const QByteArray& bytes, RTIFFPDF& info, bool& multiPage, int& rowsPerStrip,
                        bool& hasJpegTables, std::vector<uint16_t>& colorMap, int& planar);
  // Decodes the page with the TIFF reader (once).
  void EnsureDecoded();
  // Saves the decoded page again with the TIFF writer in a form the PDF takes (one Group 4
  // strip, a JPEG strip at quality 100, or Deflate) and reads that file's directory.
  void SaveAgain();
  void ReadDirectory(const QByteArray& bytes);

  QByteArray source_;
  QString sourceFileName_;
  RTIFFPDF pdf_;
  bool valid_ = false;
  bool Empty = true;
  bool passThrough_ = false;
  bool multiPage_ = false;
  int rowsPerStrip_ = 0;
  bool hasJpegTables_ = false;
  std::vector<uint16_t> colorMap_;
  int dpiX_ = 0, dpiY_ = 0;
  int planar_ = 1;
  bool decoded_ = false;
  bool changed_ = false;  // the bitmap differs from the file's bytes
  std::unique_ptr<TIEBitmap> bitmap_;
  std::unique_ptr<TIOParamsVals> params_;
  int pageIndex_ = -1;
};
