/*
 * Breaks a caption into lines that fit a pixel width, places them in a rectangle, and recolours
 * images in place. DrawText has CalcText cut the text into words with TSTNToken and measure
 * growing lines on the canvas, lets SplitLineBreaks cut lines that still hold a break, then
 * measures or draws line by line. GrayPNG and TintPNG share one pixel loop and differ in the
 * function they pass to it.
 */
#include "foundation/widgets/STNBCTools.h"

#include "foundation/Exception.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {
const QString kLineBreak = QStringLiteral("\r\n");

QString prefix(const char* routine) { return QLatin1String(routine) + QLatin1String(".."); }

// Runs f on every pixel of a 24-bit or 32-bit image as (r, g, b) in place.
template <class F>
void eachPixel(QImage& image, F f) {
  if (image.isNull()) return;
  // Other formats become ARGB32, whose channels are not premultiplied, so a colour can change
  // without regard to the alpha.
  if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_BGR888 &&
      image.format() != QImage::Format_ARGB32)
    image.convertTo(QImage::Format_ARGB32);
  const bool threeBytes = image.format() != QImage::Format_ARGB32;
  for (int y = image.height() - 1; y >= 0; --y) {
    uchar* row = image.scanLine(y);
    for (int x = image.width() - 1; x >= 0; --x) {
      if (threeBytes) {
        uchar* p = row + 3 * x;  // the order of the channels does not matter to the sum
        f(p[0], p[1], p[2]);
      } else {
        QRgb& p = reinterpret_cast<QRgb*>(row)[x];
        uchar r = uchar(qRed(p)), g = uchar(qGreen(p)), b = uchar(qBlue(p));
        f(r, g, b);
        p = qRgba(r, g, b, qAlpha(p));
      }
    }
  }
}
}  // namespace

int TPainterCanvas::TextWidth(const QString& text) const {
  return painter_.fontMetrics().horizontalAdvance(text);
}

int TPainterCanvas::TextHeight(const QString&) const { return painter_.fontMetrics().height(); }

void TPainterCanvas::TextOut(const QRect& rect, const QString& text) {
  painter_.drawText(rect, Qt::AlignLeft | Qt::AlignTop, text);
}

void TSTNToken::SetText(const QString& text) {
  try {
    text_ = text;
    length_ = int(text.size());
  } catch (...) {
    throw Exception(prefix("TSTNToken.SetText") + CurrentExceptionMessage());
  }
}

// Positions count from 1. With two spaces between "a" and "b", the first call returns "a" and
// leaves position 3, the second skips the other space and returns "b" with position 5; a further
// call returns empty text, which CalcText takes as the end.
QString TSTNToken::NextToken() {
  try {
    while (position_ <= length_ && text_[position_ - 1] == separator_) ++position_;
    const int start = position_;
    while (position_ <= length_ && text_[position_ - 1] != separator_) ++position_;
    const QString token = text_.mid(start - 1, position_ - start);
    if (position_ <= length_) ++position_;  // past the separator
    return token;
  } catch (...) {
    throw Exception(prefix("TSTNToken.NextToken") + CurrentExceptionMessage());
  }
}

// Takes words into a line while it measures less than the width; a line exactly as wide does not
// fit. With 10 pixels a character and a width of 60, "ab cd ef" measures 20, then 50, then 80, so
// the lines are "ab cd" and "ef": the word that overflowed is already in token and starts the next
// line.
QStringList TSTNBCTools::CalcText(const TSTNCanvas& canvas, const QString& text, int width, QChar separator) {
  try {
    QStringList lines;
    if (width < 0) return lines;
    TSTNToken tokens;
    tokens.SetSeparator(separator);
    tokens.SetText(text);
    QString lastFit;
    QString token = tokens.NextToken();
    bool extend = true;
    while (!token.isEmpty()) {
      QString line = token;
      bool fits = false, forcedBreak = false;
      while (canvas.TextWidth(line) < width && extend && !forcedBreak) {
        fits = true;
        // At the end of the text token is empty and line stays as it was, so the next turn finds
        // it equal to lastFit and clears extend; without this the loop would not end.
        if (line == lastFit) extend = false;
        lastFit = line;
        token = tokens.NextToken();
        // A line break is seen here when it stands between separators as a word of its own; one
        // joined to a word is left for SplitLineBreaks.
        if (token == kLineBreak) {
          token = tokens.NextToken();
          forcedBreak = true;
        } else if (!token.isEmpty()) {
          line += QLatin1Char(' ') + token;
        }
      }
      if (fits) {
        lines.append(lastFit);
      } else {
        lines.append(line);
        extend = false;
        token = tokens.NextToken();
      }
    }
    return lines;
  } catch (...) {
    throw Exception(prefix("TSTNBCTools.CalcText") + CurrentExceptionMessage());
  }
}

void TSTNBCTools::SplitLineBreaks(QStringList& lines) {
  QStringList out;
  for (const QString& line : lines) {
    const qsizetype at = line.indexOf(kLineBreak);
    if (at >= 0 && at != line.size() - 2) {
      out.append(line.left(at));
      out.append(line.mid(at + 2));
    } else {
      out.append(line);
    }
  }
  lines = out;
}

int TSTNBCTools::DrawText(TSTNCanvas& canvas, const QString& text, const QRect& rect, int alignment,
                          bool topAligned, bool measureOnly, QChar separator) {
  try {
    QStringList lines = CalcText(canvas, text, rect.width(), separator);
    SplitLineBreaks(lines);
    if (lines.isEmpty()) return 0;
    int top = rect.top();
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    if (!topAligned) {
      const int h = canvas.TextHeight(lines.first());
      // Two lines of 15 in a height of 50 start 10 down; text taller than the rectangle starts at
      // its top.
      top += std::max(0, (rect.height() - h * int(lines.size())) / 2);
    }
    int total = 0;
    for (const QString& line : lines) {
      int left = rect.left();
      const int lineWidth = canvas.TextWidth(line);
      if (alignment == taCenter) left += (rect.width() - lineWidth) / 2;
      else if (alignment == taRight) left = right - lineWidth;
      const int h = canvas.TextHeight(line);
      total += h;
      if (!measureOnly) canvas.TextOut(QRect(left, top, std::max(0, right - left), std::max(0, bottom - top)), line);
      top += h;
    }
    return total;
  } catch (...) {
    throw Exception(prefix("TSTNBCTools.DrawText") + CurrentExceptionMessage());
  }
}

void TSTNBCTools::GrayPNG(QImage& image) {
  eachPixel(image, [](uchar& r, uchar& g, uchar& b) { r = g = b = uchar((r + g + b) / 3); });
}

void TSTNBCTools::TintPNG(QImage& image) {
  // Three-byte pixels come as stored: red first for RGB888, blue first for BGR888.
  const bool blueFirst = image.format() == QImage::Format_BGR888;
  // Formats that get converted arrive here as red, green, blue, so the test made on the format
  // before the conversion still holds.
  eachPixel(image, [blueFirst](uchar& first, uchar& second, uchar& third) {
    const uchar grey = uchar((first + second + third) / 3);
    second = 0;
    if (blueFirst) {
      third = grey;
      first = 0;
    } else {
      first = grey;
      third = 0;
    }
  });
}
