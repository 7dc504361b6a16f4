/*
 * Implements a button that paints its own background, picture and two captions and turns mouse
 * events into a click. Setters store a value and ask for a repaint; Paint then draws everything
 * from the stored state, through PaintOffice when OfficePaint is set and with a plain gradient
 * otherwise. image_ and its grey copy are replaced together, because the office painting takes
 * sizes from one and may draw the other. A click can toggle the check state, end the enclosing
 * dialog and emit OnClick, in that order.
 */
#include "foundation/widgets/STNBCButtonV2.h"

#include "foundation/HVKFiles.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/SkinPaint.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
// Step count handed to each gradient fill.
constexpr int kSteps = 32;
constexpr TColor kGreyText = 0x808080;

// Compares the eight-byte PNG signature, so the data is recognised by content and not by a file
// name.
bool isPng(const QByteArray& data) { return data.startsWith("\x89PNG\r\n\x1A\n"); }
}  // namespace

// Copies member by member; a member added to the style has to be added here, and in
// SetSTNBCGraphicStyle if buttons are to take it over.
void TSTNBCGraphicStyle::Assign(const TSTNBCGraphicStyle& s) {
  Color = s.Color;
  ColorTo = s.ColorTo;
  ColorCheck = s.ColorCheck;
  ColorCheckTo = s.ColorCheckTo;
  HoverColor = s.HoverColor;
  HoverColorTo = s.HoverColorTo;
  DisableColor = s.DisableColor;
  DisableColorTo = s.DisableColorTo;
  TitleFont = s.TitleFont;
  DescriptionFont = s.DescriptionFont;
}

TSTNBCButtonV2::TSTNBCButtonV2(QWidget* parent) : QWidget(parent) {
  resize(100, 60);
  // Nothing is painted differently under a resting pointer, so Qt need not repaint on entry and
  // exit. The hover colours serve the pressed state.
  setAttribute(Qt::WA_Hover, false);
}

void TSTNBCButtonV2::Changed() {
  // While hold_ is set, changes are stored without asking for a repaint.
  if (!hold_) update();
}

void TSTNBCButtonV2::SetTitleCaption(const QString& value) {
  titleCaption_ = value;
  Changed();
}

void TSTNBCButtonV2::SetDescriptionCaption(const QString& value) {
  descriptionCaption_ = value;
  Changed();
}

void TSTNBCButtonV2::SetTitleFont(const TSkinFont& font) {
  props_.TitleFont = font;
  Changed();
}

void TSTNBCButtonV2::SetDescriptionFont(const TSkinFont& font) {
  props_.DescriptionFont = font;
  Changed();
}

// Has to follow each change of image_, or a deactivated office button would show the grey form of
// an earlier picture.
void TSTNBCButtonV2::RebuildGray() {
  grayImage_ = image_;
  TSTNBCTools::GrayPNG(grayImage_);
}

void TSTNBCButtonV2::SetFilename(const QString& value) {
  // The same name again does not reload the file, even if its content has changed.
  if (value == filename_) return;
  filename_ = value;
  if (!value.endsWith(QLatin1String(".png"))) return;  // exactly this extension, in lower case
  if (HVKFileExists(value)) {
    QImage loaded(value);
    // A file that cannot be decoded leaves the previous picture and its grey copy in place, though
    // filename_ already holds the new name.
    if (!loaded.isNull()) {
      image_ = loaded;
      RebuildGray();
    }
  }
  Changed();
}

void TSTNBCButtonV2::SetPNGObject(const QImage& image) {
  image_ = image;
  RebuildGray();
  update();
}

void TSTNBCButtonV2::SetPicture(const QByteArray& data) {
  // The former value is put back at the end, so a hold that was already in force outlasts this
  // call.
  const bool wasHeld = hold_;
  hold_ = true;
  picture_ = data;
  // The raw bytes are kept whatever they are; image_ changes only when they are a PNG that
  // decodes.
  if (isPng(data)) {
    QImage loaded = QImage::fromData(data, "PNG");
    if (!loaded.isNull()) {
      image_ = loaded;
      RebuildGray();
    }
  }
  hold_ = wasHeld;
}

void TSTNBCButtonV2::SetChecked(bool value) {
  checked_ = value;
  update();
}

void TSTNBCButtonV2::SetDesactivated(bool value) {
  if (value == desactivated_) return;
  desactivated_ = value;
  // Qt sends no mouse events to a disabled widget, and Click() tests desactivated_ as well, which
  // covers calls made from code.
  setEnabled(!value);
  Changed();
}

void TSTNBCButtonV2::SetSTNBCGraphicStyle(TSTNBCGraphicStyle* style) {
  style_ = style;
  // A null style leaves the present colours and fonts as they are. Otherwise the values are
  // copied, and painting reads the copies, so call this again after changing the style.
  if (!style) return;
  Color = style->Color;
  ColorTo = style->ColorTo;
  ColorCheck = style->ColorCheck;
  ColorCheckTo = style->ColorCheckTo;
  HoverColor = style->HoverColor;
  HoverColorTo = style->HoverColorTo;
  disableColor_ = style->DisableColor;
  disableColorTo_ = style->DisableColorTo;
  props_.TitleFont = style->TitleFont;
  props_.DescriptionFont = style->DescriptionFont;
  update();
}

void TSTNBCButtonV2::SetSkinProps(const TSTNBCButtonProps& props) {
  // Replaces the whole set, including fonts given earlier through SetTitleFont, SetDescriptionFont
  // or a graphic style; the last call wins.
  props_ = props;
  update();
}

// ---- Mouse and click --------------------------------------------------------------------

void TSTNBCButtonV2::Click() {
  if (desactivated_) return;
  // The check state changes first, so that code run by the dialog's end or by OnClick already sees
  // the new value.
  if (Style == stncheck) SetChecked(!checked_);
  if (auto* dialog = qobject_cast<QDialog*>(window())) {
    // A nonzero ModalResult ends the dialog with that code before OnClick is emitted; zero leaves
    // it open and only resets its result.
    if (ModalResult != 0) dialog->done(ModalResult);
    else dialog->setResult(0);
  }
  emit OnClick();
}

void TSTNBCButtonV2::MouseDown(Qt::MouseButton button) {
  if (button == Qt::LeftButton) pressed_ = true;
  // With ClickOnMouseDown the right button clicks at once on press; the left button clicks on
  // release.
  if (ClickOnMouseDown && button == Qt::RightButton) Click();
  repaint();
}

void TSTNBCButtonV2::MouseUp(Qt::MouseButton) {
  // Releasing any button clears the pressed state, whichever one set it.
  pressed_ = false;
  repaint();
}

void TSTNBCButtonV2::mousePressEvent(QMouseEvent* event) {
  QPointer<TSTNBCButtonV2> self(this);
  MouseDown(event->button());
  if (self) event->accept();
}

void TSTNBCButtonV2::mouseReleaseEvent(QMouseEvent* event) {
  // The platform clicks on a left-button release over the control, before the release
  // handler runs.
  const bool click = event->button() == Qt::LeftButton && pressed_ && rect().contains(event->position().toPoint());
  // An OnClick handler may delete this button; the guarded pointer then turns null and MouseUp is
  // not called on a dead object.
  QPointer<TSTNBCButtonV2> self(this);
  // pressed_ is still true while Click runs, so a repaint caused by a handler shows the button
  // down; MouseUp clears it afterwards.
  if (click) Click();
  if (self) MouseUp(event->button());
}

// ---- Painting ---------------------------------------------------------------------------

void TSTNBCButtonV2::GradientFill(QPainter& painter, const QRect& rect, TColor from, TColor to, int steps,
                                  bool vertical, TColor border) {
  GradientFillRect(painter, rect, from, to, steps, vertical, border);
}

void TSTNBCButtonV2::DrawImage(QPainter& painter, const QImage& image, int left, int top) {
  if (!image.isNull()) painter.drawImage(QPoint(left, top), image);
}

void TSTNBCButtonV2::DrawBackPicture(QPainter& painter) {
  // Pressed wins over checked here, while the office colours below put checked before pressed.
  const QImage& picture = pressed_ ? BackPngDownImage : checked_ ? BackPngCheckedImage : BackPngImage;
  if (picture.isNull()) return;
  const int W = width(), H = height();
  // An odd remainder stretches the picture by one pixel: width 101 and picture width 80 give left
  // 10 and right 91, so 81 columns. A picture wider than the button overhangs on both sides and is
  // clipped.
  const int left = (W - picture.width()) / 2, right = W - (W - picture.width()) / 2;
  const int top = std::max(0, (H - picture.height()) / 2);
  // The bottom stops at H - 1: a picture 60 or 80 high on a button 60 high is squeezed into rows 0
  // to 58, 59 in all.
  const int bottom = std::min(H - (H - picture.height()) / 2, H - 1);
  painter.drawImage(QRect(left, top, right - left, bottom - top), picture);
}

void TSTNBCButtonV2::DrawCaption(QPainter& painter, const QString& text, const TSkinFont& font, const QRect& rect,
                                 int alignment, bool topAligned, bool grey) {
  painter.setFont(ToQFont(font));
  painter.setPen(ColorToQColor(grey ? kGreyText : font.Color));
  TPainterCanvas canvas(painter);
  TSTNBCTools::DrawText(canvas, text, rect, alignment, topAligned, false, separator_);
}

// Returns the height the text takes in this rectangle and font, for stacking title and
// description. It leaves its font set on the painter, so DrawCaption sets its own each time.
int TSTNBCButtonV2::MeasureCaption(QPainter& painter, const QString& text, const TSkinFont& font, const QRect& rect) {
  painter.setFont(ToQFont(font));
  TPainterCanvas canvas(painter);
  return TSTNBCTools::DrawText(canvas, text, rect, TSTNBCTools::taLeft, true, true, separator_);
}

void TSTNBCButtonV2::PaintOffice(QPainter& painter) {
  const TSTNBCButtonAppearance& a = props_.Appearance;
  TColor top, topTo, mirror, mirrorTo, border;
  // The order of the tests is the priority: deactivated, then checked, then pressed, then normal.
  if (desactivated_) {
    top = a.ColorDisabled, topTo = a.ColorDisabledTo, mirror = a.ColorMirrorDisabled,
    mirrorTo = a.ColorMirrorDisabledTo, border = a.BorderColorDisabled;
    // Makes the four colours equal, so both halves come out as one flat area.
    if (props_.Transparent) topTo = mirror = mirrorTo = top;
  } else if (checked_) {
    top = a.ColorChecked, topTo = a.ColorCheckedTo, mirror = a.ColorMirrorChecked,
    mirrorTo = a.ColorMirrorCheckedTo, border = a.BorderColorChecked;
  } else if (pressed_) {
    top = a.ColorHot, topTo = a.ColorHotTo, mirror = a.ColorMirrorHot, mirrorTo = a.ColorMirrorHotTo,
    border = a.BorderColorHot;
  } else {
    top = a.Color, topTo = a.ColorTo, mirror = a.ColorMirror, mirrorTo = a.ColorMirrorTo, border = a.BorderColor;
  }

  const QRect r = rect();
  if (CenterTextImage) {
    DrawBackPicture(painter);
  } else if (!(props_.Transparent && !pressed_ && !checked_)) {
    // A transparent button at rest skips this whole block and lets its parent show through. When
    // pressed or checked it gets its gradient only if both upper colours are real, but the border
    // is still drawn.
    if (!props_.Transparent || (top != clNone && topTo != clNone)) {
      const int bottom = r.top() + r.height();
      // A height of 31 gives half 15: rows 0 to 14 take the upper gradient and rows 15 to 30 the
      // lower one, which runs from mirrorTo to mirror.
      const int half = bottom / 2;
      GradientFill(painter, QRect(r.left(), r.top(), r.width(), half - r.top()), top, topTo, kSteps, true);
      GradientFill(painter, QRect(r.left(), half, r.width(), bottom - half), mirrorTo, mirror, kSteps, true);
    }
    const int bw = std::max(1, props_.BorderWidth);
    painter.setPen(QPen(ColorToQColor(border), bw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    if (border != clNone) {
      // The pen is centred on its path, so the path is moved in by half the pen width to keep the
      // stroke inside. On a width of 118 a pen of 1 runs from 0.5 to 117.5.
      const double half = bw / 2.0;
      if (props_.Rounded) {
        // Only a border width of 2 shifts the rounded outline one pixel right and down; its right
        // and bottom edges stay in place.
        const int d = props_.BorderWidth == 2 ? 1 : 0;
        // The outline from (left + d, top + d) to (right, bottom), its pen inside.
        const QRectF outline(r.left() + d + half, r.top() + d + half, r.width() - d - bw, r.height() - d - bw);
        painter.drawRoundedRect(outline, 4, 4);
      } else {
        painter.drawRect(QRectF(r.left() + half, r.top() + half, r.width() - bw, r.height() - bw));
      }
    }
  }

  const int W = width(), H = height();
  const int pw = image_.isNull() ? 0 : image_.width();
  const int ph = image_.isNull() ? 0 : image_.height();
  // Sizes come from image_ although the grey copy may be drawn, so the two must have equal
  // dimensions.
  const QImage& shown = desactivated_ ? grayImage_ : image_;
  const bool anyCaption = !titleCaption_.isEmpty() || !descriptionCaption_.isEmpty();

  // The picture stands at the right and the title is centred in the space left of it. The
  // description is not drawn in this mode.
  if (SingleTitleText && anyCaption) {
    const int right = W - ImageMarge, left = right - pw, imageTop = (H - ph) / 2;
    DrawImage(painter, image_, left, imageTop);
    const QRect textRect = pw > 0 ? QRect(0, 0, W - pw - ImageMarge - ImageTextMarge, H) : r;
    DrawCaption(painter, titleCaption_, props_.TitleFont, textRect, TSTNBCTools::taCenter, false, false);
    return;
  }
  if (SingleTitleText) {
    int left = (W - pw) / 2, imageTop = (H - ph) / 2;
    // Only a picture without captions moves when pressed, by two pixels right and down.
    if (IndentOnDown && pressed_) left += 2, imageTop += 2;
    DrawImage(painter, shown, left, imageTop);
    return;
  }
  const bool grey = desactivated_;
  switch (DrawTextOption) {
    case dtRight:
    case dtLeft: {
      int imageLeft, imageRight;
      const int imageTop = (H - ph) / 2;
      QRect textRect;
      if (DrawTextOption == dtRight) {
        imageLeft = ImageMarge;
        imageRight = imageLeft + pw;
        textRect = QRect(imageRight + ImageTextMarge, imageTop, W - (imageRight + ImageTextMarge), H - imageTop);
      } else {
        imageRight = W - ImageMarge;
        imageLeft = imageRight - pw;
        // With W 200, ImageMarge 5, a picture 32 wide and ImageTextMarge 4, the picture starts at
        // 163 and the text runs from 4 to 159, leaving 4 on each side.
        textRect = QRect(ImageTextMarge, imageTop, imageLeft - 2 * ImageTextMarge, H - imageTop);
      }
      DrawImage(painter, shown, imageLeft, imageTop);
      // A description made only of spaces counts as none, and the title is then centred over the
      // full height.
      if (!descriptionCaption_.trimmed().isEmpty()) {
        const int dh = MeasureCaption(painter, descriptionCaption_, props_.DescriptionFont, textRect);
        const int th = MeasureCaption(painter, titleCaption_, props_.TitleFont, textRect);
        // Title and description are centred as one block: with H 60, a title of 16 and a
        // description of 14, the title starts at 15 and the description at 31.
        const int textTop = (H - dh - th) / 2;
        DrawCaption(painter, titleCaption_, props_.TitleFont,
                    QRect(textRect.left(), textTop, textRect.width(), H - textTop), TSTNBCTools::taLeft, true, grey);
        DrawCaption(painter, descriptionCaption_, props_.DescriptionFont,
                    QRect(textRect.left(), textTop + th, textRect.width(), H - textTop - th), TSTNBCTools::taLeft,
                    true, grey);
      } else {
        DrawCaption(painter, titleCaption_, props_.TitleFont, QRect(textRect.left(), 0, textRect.width(), H),
                    TSTNBCTools::taLeft, false, grey);
      }
      break;
    }
    case dtTop: {
      // The title takes what is left above the picture: with H 60, ImageMarge 5 and a picture 32
      // high, the picture starts at 23 and the title has rows 0 to 22.
      const int left = (W - pw) / 2, bottom = H - ImageMarge, imageTop = bottom - ph;
      DrawImage(painter, shown, left, imageTop);
      DrawCaption(painter, titleCaption_, props_.TitleFont, QRect(0, 0, W, imageTop), TSTNBCTools::taCenter, false,
                  grey);
      break;
    }
    case dtBottom: {
      // The mirror case: with the same numbers the picture covers rows 5 to 36 and the title gets
      // the 23 rows from 37 on.
      const int left = (W - pw) / 2, imageTop = ImageMarge, bottom = imageTop + ph;
      DrawImage(painter, shown, left, imageTop);
      DrawCaption(painter, titleCaption_, props_.TitleFont, QRect(0, bottom, W, H - bottom), TSTNBCTools::taCenter,
                  false, grey);
      break;
    }
  }
}

void TSTNBCButtonV2::Paint(QPainter& painter) {
  if (OfficePaint) {
    PaintOffice(painter);
    return;
  }
  const QRect r = rect();
  const int W = width(), H = height();
  if (CenterTextImage) {
    DrawBackPicture(painter);
  } else {
    TColor from = Color, to = ColorTo;
    if (pressed_) from = HoverColor, to = HoverColorTo;
    // Tested last, so the deactivated colours replace the pressed ones.
    if (desactivated_) from = disableColor_, to = disableColorTo_;
    GradientFill(painter, r, from, to, kSteps, true, clBlack);
  }
  const int pw = image_.isNull() ? 0 : image_.width();
  const int ph = image_.isNull() ? 0 : image_.height();
  const bool anyCaption = !titleCaption_.isEmpty() || !descriptionCaption_.isEmpty();
  if (SingleTitleText) {
    DrawImage(painter, image_, W - ImageMarge - pw, (H - ph) / 2);
    const QRect textRect = pw > 0 ? QRect(0, 0, W - pw - ImageMarge - ImageTextMarge, H) : r;
    DrawCaption(painter, titleCaption_, props_.TitleFont, textRect, TSTNBCTools::taCenter, false, false);
    return;
  }
  const int imageTop = (H - ph) / 2;
  // Without any caption the picture is centred; otherwise it keeps to the left and the text
  // follows it.
  DrawImage(painter, image_, anyCaption ? ImageMarge : (W - pw) / 2, imageTop);
  const int textLeft = pw + ImageMarge + ImageTextMarge;
  const QRect titleRect(textLeft, imageTop, W - textLeft, H - imageTop);
  const int th = MeasureCaption(painter, titleCaption_, props_.TitleFont, titleRect);
  DrawCaption(painter, titleCaption_, props_.TitleFont, titleRect, TSTNBCTools::taLeft, true, false);
  const int descriptionTop = pw > 0 ? th + imageTop : th;
  DrawCaption(painter, descriptionCaption_, props_.DescriptionFont,
              QRect(textLeft, descriptionTop, W - textLeft, H - descriptionTop), TSTNBCTools::taLeft, true, false);
}

void TSTNBCButtonV2::paintEvent(QPaintEvent*) {
  // A new painter for each event, so fonts and pens set while drawing do not carry over to the
  // next paint.
  QPainter painter(this);
  Paint(painter);
}
