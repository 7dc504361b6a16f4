#pragma once
// The program's owner-drawn push button: a two-part gradient with a border (the office
// painting, used by every button of the program) or a plain vertical gradient, a PNG
// image, a title and a description wrapped to the space the image leaves. It sets its
// dialog's result when clicked, can act as a check button and has a disabled look.
#include "foundation/SkinAppearance.h"
#include "foundation/widgets/STNBCTools.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

enum TSTNDrawTextOption { dtLeft, dtTop, dtRight, dtBottom };
enum TSTNStyle { stncheck, stnbutton, stnradio, stnradiolist, stncustom, stnpad };

// A shareable colour and font style for the plain painting.
class TSTNBCGraphicStyle : public QObject {
  Q_OBJECT
public:
  explicit TSTNBCGraphicStyle(QObject* parent = nullptr) : QObject(parent) {}
  // Copies the eight colours and both fonts.
  void Assign(const TSTNBCGraphicStyle& source);

  TColor Color = 0xD87733, ColorTo = 0xAE5B21;
  TColor ColorCheck = 0x51DC61, ColorCheckTo = 0x9900;
  TColor HoverColor = 0x8ED3FF, HoverColorTo = 0x4E91FE;
  TColor DisableColor = 0x999999, DisableColorTo = 0x666666;
  TSkinFont TitleFont{QStringLiteral("Arial"), 8, clBlack, true};
  TSkinFont DescriptionFont{QStringLiteral("Arial"), 8, clGray, false};
};

class TSTNBCButtonV2 : public QWidget {
  Q_OBJECT
public:
  explicit TSTNBCButtonV2(QWidget* parent = nullptr);

  // Captions and fonts (setters repaint).
  const QString& TitleCaption() const { return titleCaption_; }
  void SetTitleCaption(const QString& value);
  const QString& DescriptionCaption() const { return descriptionCaption_; }
  void SetDescriptionCaption(const QString& value);
  const TSkinFont& TitleFont() const { return props_.TitleFont; }
  void SetTitleFont(const TSkinFont& font);
  const TSkinFont& DescriptionFont() const { return props_.DescriptionFont; }
  void SetDescriptionFont(const TSkinFont& font);

  // Images. Only a name ending in exactly ".png" loads (when the file exists) and
  // repaints; any other name is only stored.
  const QString& Filename() const { return filename_; }
  void SetFilename(const QString& value);
  const QImage& PNGObject() const { return image_; }
  void SetPNGObject(const QImage& image);
  // A picture's bytes; PNG content becomes the image.
  const QByteArray& Picture() const { return picture_; }
  void SetPicture(const QByteArray& data);
  const QImage& GrayImage() const { return grayImage_; }
  QImage BackPngImage, BackPngDownImage, BackPngCheckedImage;

  int ImageMarge = 0;
  int ImageTextMarge = 0;
  bool OfficePaint = true;
  TSTNBCButtonAppearance& Appearance() { return props_.Appearance; }
  const TSTNBCButtonAppearance& Appearance() const { return props_.Appearance; }
  bool Rounded() const { return props_.Rounded; }
  void SetRounded(bool value) { props_.Rounded = value; }
  int BorderWidth() const { return props_.BorderWidth; }
  void SetBorderWidth(int value) { props_.BorderWidth = value; }
  bool Transparent() const { return props_.Transparent; }
  void SetTransparent(bool value) { props_.Transparent = value; }
  bool SingleTitleText = false;
  TSTNDrawTextOption DrawTextOption = dtRight;
  bool CenterTextImage = false;
  bool IndentOnDown = false;
  TSTNStyle Style = stnbutton;
  bool Checked() const { return checked_; }
  void SetChecked(bool value);  // repaints
  bool Desactivated() const { return desactivated_; }
  void SetDesactivated(bool value);  // also enables or disables the control
  int ModalResult = 0;
  bool ClickOnMouseDown = false;
  // Plain painting.
  TColor Color = 0xD87733, ColorTo = 0xAE5B21;
  TColor HoverColor = 0x8ED3FF, HoverColorTo = 0x4E91FE;
  TColor ColorCheck = 0x51DC61, ColorCheckTo = 0x9900;
  TSTNBCGraphicStyle* STNBCGraphicStyle() const { return style_; }
  // Copies the style's colours and fonts and repaints; none only clears the reference.
  void SetSTNBCGraphicStyle(TSTNBCGraphicStyle* style);
  // Stored only.
  int Id = 0;
  bool MenuButton = false;
  bool RedMode = false;
  int MaxImageWidth = 0;
  int MaxImageHeight = 0;

  // What the skin sets, as one record (the skin's widget form reads and writes it).
  const TSTNBCButtonProps& SkinProps() const { return props_; }
  void SetSkinProps(const TSTNBCButtonProps& props);

  bool Pressed() const { return pressed_; }
  // The click: nothing while Desactivated; a check button toggles; the dialog's result
  // becomes ModalResult (a result other than 0 closes it); then OnClick.
  void Click();
  // Mouse handling: a left press sets the pressed state, a right press clicks with
  // ClickOnMouseDown; any release ends the pressed state. Both repaint at once.
  void MouseDown(Qt::MouseButton button);
  void MouseUp(Qt::MouseButton button);
  void Paint(QPainter& painter);
  void PaintOffice(QPainter& painter);

  // Fills the rectangle with steps bands from one colour to the other (top to bottom, or
  // left to right), each band one pixel longer than a step; a border colour other than
  // clNone outlines the rectangle.
  static void GradientFill(QPainter& painter, const QRect& rect, TColor from, TColor to, int steps,
                           bool vertical, TColor border = clNone);

signals:
  void OnClick();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void Changed();  // repaints unless held
  void RebuildGray();
  void DrawCaption(QPainter& painter, const QString& text, const TSkinFont& font, const QRect& rect,
                   int alignment, bool topAligned, bool grey);
  int MeasureCaption(QPainter& painter, const QString& text, const TSkinFont& font, const QRect& rect);
  void DrawBackPicture(QPainter& painter);
  void DrawImage(QPainter& painter, const QImage& image, int left, int top);

  QString titleCaption_, descriptionCaption_, filename_;
  QByteArray picture_;
  QImage image_, grayImage_;
  TSTNBCButtonProps props_;
  TColor disableColor_ = 0x999999, disableColorTo_ = 0x666666;
  bool checked_ = false;
  bool desactivated_ = false;
  bool pressed_ = false;
  bool hold_ = false;
  QChar separator_ = u' ';
  QPointer<TSTNBCGraphicStyle> style_;
};
