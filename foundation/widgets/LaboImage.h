#pragma once
// The program's picture buttons: small windowless-style controls that show one picture.
//   TLaboImageAdv    normal, disabled, pressed and hot pictures; moves one pixel while pressed
//   TLaboImageCheck  picture check box
//   TLaboImageplus   a picture that reports mouse entry and exit
//   TLaboImageMulti  five pictures chosen by index, with the one-pixel press effect
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

// The image control under the four: paints its current picture, stretched or at the top
// left, and reports a left click (press and release inside) and a double click.
class TImageControl : public QWidget {
  Q_OBJECT
public:
  explicit TImageControl(QWidget* parent = nullptr);

  // The picture shown now.
  const QPixmap& Picture() const { return picture_; }
  void SetPicture(const QPixmap& picture);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool stretch);

signals:
  void Click();
  void DblClick();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  QPixmap picture_;
  bool stretch_ = false;
  bool leftDown_ = false;
};

// The one-pixel press effect shared by TLaboImageAdv and TLaboImageMulti.
class TPressOrigin {
public:
  // Records the control's position on the first press ever.
  void Record(const QWidget& control);
  // Moves it one pixel down and right.
  static void MoveDown(QWidget& control);
  // Moves it back when it is still below and right of the first press position.
  // True when it moved.
  bool PressUp(QWidget& control);
  QPoint Origin() const { return origin_; }

private:
  QPoint origin_{-1, -1};
};

class TLaboImageAdv : public TImageControl {
  Q_OBJECT
public:
  explicit TLaboImageAdv(QWidget* parent = nullptr);

  const QPixmap& AdvNormalPic() const { return normal_; }
  void SetAdvNormalPic(const QPixmap& picture);  // also shows it
  const QPixmap& AdvDisabledPic() const { return disabled_; }
  void SetAdvDisabledPic(const QPixmap& picture);
  const QPixmap& AdvDownPic() const { return down_; }
  void SetAdvDownPic(const QPixmap& picture);
  const QPixmap& AdvHotPic() const { return hot_; }
  void SetAdvHotPic(const QPixmap& picture);

  QString CompVersion() const;
  void SetCompVersion(const QString& value);  // restores the fixed text

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);

  void PressDown();
  void PressUp();
  QPoint PressOrigin() const { return origin_.Origin(); }

signals:
  void OnMouseEnter();
  void OnMouseLeave();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  // Shows the picture when it holds a graphic and the control is enabled.
  bool ShowIfUsable(const QPixmap& picture);

  QPixmap normal_, disabled_, down_, hot_;
  bool enabled_ = true;
  TPressOrigin origin_;
};

class TLaboImageCheck : public TImageControl {
  Q_OBJECT
public:
  explicit TLaboImageCheck(QWidget* parent = nullptr);

  const QPixmap& AdvCheckPic() const { return check_; }
  void SetAdvCheckPic(const QPixmap& picture);  // only stores it
  const QPixmap& AdvUncheckPic() const { return uncheck_; }
  void SetAdvUncheckPic(const QPixmap& picture);  // also shows it

  bool Checked() const { return checked_; }
  void SetChecked(bool value);

  // The click handler: toggles Checked, then OnChange.
  void ImageClick();

signals:
  void OnChange();

private:
  QPixmap check_, uncheck_;
  bool checked_ = false;
};

class TLaboImageplus : public TImageControl {
  Q_OBJECT
public:
  explicit TLaboImageplus(QWidget* parent = nullptr);

signals:
  void OnMouseEnter();
  void OnMouseLeave();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

class TLaboImageMulti : public TImageControl {
  Q_OBJECT
public:
  explicit TLaboImageMulti(QWidget* parent = nullptr);

  // n from 0 to 4; setting AdvPic0 also shows it, the others only store.
  const QPixmap& AdvPic(int n) const { return pics_[n]; }
  void SetAdvPic(int n, const QPixmap& picture);
  const QPixmap& AdvPic0() const { return pics_[0]; }
  void SetAdvPic0(const QPixmap& p) { SetAdvPic(0, p); }
  void SetAdvPic1(const QPixmap& p) { SetAdvPic(1, p); }
  void SetAdvPic2(const QPixmap& p) { SetAdvPic(2, p); }
  void SetAdvPic3(const QPixmap& p) { SetAdvPic(3, p); }
  void SetAdvPic4(const QPixmap& p) { SetAdvPic(4, p); }

  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  bool ButtonEffect() const { return buttonEffect_; }
  void SetButtonEffect(bool value) { buttonEffect_ = value; }
  QPoint PressOrigin() const { return origin_.Origin(); }

signals:
  void OnMouseEnter();
  void OnMouseLeave();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QPixmap pics_[5];
  int imageIndex_ = 0;
  bool buttonEffect_ = true;
  TPressOrigin origin_;
};
