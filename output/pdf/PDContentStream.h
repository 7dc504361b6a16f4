#pragma once
// Writes page-description operators into one content stream of one page, and makes the
// objects they use: image XObjects (with palette and soft-mask objects) and graphics
// states. Numbers never depend on the process locale.
#include "output/pdf/PdfDocument.h"

#include <QFont>
#include <QBuffer>
#include <QIODevice>
#include <array>

class TgtPDContentStream {
public:
  // Appends to output (the stream's data) for the page of the document.
  TgtPDContentStream(PdfDocument* document, QByteArray* output, PdfObject* page);

  // One operator line, CR LF added.
  void Write(const QByteArray& line);

  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void Rectangle(double x1, double y1, double x2, double y2);
  void FillPath(bool evenOdd = false);
  void FillStrokePath(bool evenOdd = false);
  void StrokePath();
  void SetFillColor(int red, int green, int blue);
  void SetStrokeColor(int red, int green, int blue);
  void SetLineWidth(double width);
  void SetTextRenderMode(int mode);
  // Stroke and fill opacity in percent.
  void SetTransparency(int strokePercent, int fillPercent);
  // Places the image of data (read from its start) with its top edge at y.
  void InsertImage(QIODevice* data, PdfImageKind kind, double angle, double width, double height,
                   bool inlineImage, double x, double y);
  // Writes text in the font (a TrueType file embedded as an 8-bit WinAnsi font) with its
  // first baseline at (x, y), one text block per line (lines end at CR LF, LF or CR),
  // turned by angle degrees; oneByOne places every character by itself. Underline and
  // strike-out of the font are drawn as lines.
  void TextOut(const QString& text, const QFont& font, double angle, bool oneByOne, double x, double y);
  // Character spacing of text (points) and its colour (0-255); 0 and black at first.
  void SetCharacterSpacing(double spacing) { characterSpacing_ = spacing; }
  void SetTextColor(int red, int green, int blue) { textColor_ = {red, green, blue}; }

  void AddPngImage(PdfObject& image, const struct PdfPngImage& png);
  void SetCCITTDecodeParms(PdfObject& image, const struct RTIFFPDF& info);

  const QByteArray& CurrentGState() const { return currentGState_; }

  // A resource name of the prefix followed by a random number, unused in dictionary.
  static QByteArray NewResourceName(const QByteArray& prefix, const PdfObject* dictionary);

private:
  void Point(QByteArray& line, double x, double y, bool exchange);
  QByteArray NewGState(double fill, double stroke);

  PdfDocument* document_;
  QByteArray* output_;
  PdfObject* page_;
  QByteArray currentGState_;
  double characterSpacing_ = 0;
  std::array<int, 3> textColor_{0, 0, 0};
};
