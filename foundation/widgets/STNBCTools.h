#pragma once
// Caption tools of the graphic button: a caption cut into words (TSTNToken), broken into
// the lines that fit a pixel width and drawn in a rectangle (TSTNBCTools), and grey and
// red-tinted copies of images.
//
// Measuring and drawing go through TSTNCanvas, so the wrapping is tested with a
// fixed-pitch measurer and painted with QFontMetrics (TPainterCanvas).
#include "foundation/Colors.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

class TSTNCanvas {
public:
  virtual ~TSTNCanvas() = default;
  virtual int TextWidth(const QString& text) const = 0;
  virtual int TextHeight(const QString& text) const = 0;
  // One line, left- and top-aligned at the rectangle's top left.
  virtual void TextOut(const QRect& rect, const QString& text) = 0;
};

// A painter with its current font and pen.
class TPainterCanvas : public TSTNCanvas {
public:
  explicit TPainterCanvas(QPainter& painter) : painter_(painter) {}
  int TextWidth(const QString& text) const override;
  int TextHeight(const QString& text) const override;
  void TextOut(const QRect& rect, const QString& text) override;

private:
  QPainter& painter_;
};

class TSTNToken {
public:
  TSTNToken() = default;
  // Stores the text; the position is kept (it starts at 1).
  void SetText(const QString& text);
  void SetSeparator(QChar separator) { separator_ = separator; }
  // Skips separators, returns the characters up to the next one and moves past it; empty
  // text at the end.
  QString NextToken();
  int Position() const { return position_; }

private:
  QString text_;
  int length_ = 0;
  int position_ = 1;
  QChar separator_ = u' ';
};

class TSTNBCTools {
public:
  // Stored only; the operations take their canvas as an argument.
  TColor Color = 0xD87733;
  TColor ColorTo = 0xAE5B21;
  TSTNCanvas* Canvas = nullptr;

  enum { taLeft = 0, taRight = 1, taCenter = 2 };

  // The lines of the text that fit the width, words joined by single spaces; a negative
  // width gives none. A first word wider than the width stands alone, and so does every
  // word after it.
  static QStringList CalcText(const TSTNCanvas& canvas, const QString& text, int width, QChar separator);
  // Each line holding CR LF other than at its end becomes the part before the first one and
  // the part after it.
  static void SplitLineBreaks(QStringList& lines);
  // Draws (or only measures) the wrapped lines in the rectangle: left, right or centred,
  // centred vertically unless topAligned. Returns the sum of the line heights; 0 and
  // nothing drawn when there are no lines.
  static int DrawText(TSTNCanvas& canvas, const QString& text, const QRect& rect, int alignment,
                      bool topAligned, bool measureOnly, QChar separator);
  // Every pixel's colour channels become (R + G + B) div 3 (the alpha of images that have
  // one is kept; images other than 24-bit are first made 32-bit ARGB).
  static void GrayPNG(QImage& image);
  // The grey value goes to red; green and blue become 0.
  static void TintPNG(QImage& image);
};
