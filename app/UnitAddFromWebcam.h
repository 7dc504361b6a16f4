#pragma once
// The webcam window: the operator picks a camera, watches its live picture at the largest
// size it offers, turns or mirrors it with five toggles and takes snapshots. Each snapshot
// is a JPEG named by a new GUID in the target folder, handed to the opener's callback; the
// window never touches the strip.
//
// A fixed-size modal dialog. The capture object belongs to the live view, which receives
// its frame notifications; frames are shown on the window's thread. No failure crosses the
// event loop: each handler catches at its edge, puts its prefix in front and hands the text
// to OnError (logged when none is set).
#include "acquisition/IEDirectShow.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/webcam/CaptureDevice.h"

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class THVKNls;
class TModuleSkin;
class TAdvGlowButton;
class TAdvOfficeComboBox;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;

// The live picture: a white ground and the bitmap scaled to fit with its aspect kept,
// bilinear. It owns the capture object and turns its frame message into OnNewFrame.
class TWebcamView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kFrameMessage = 0x0400 + 1;  // the message of a new frame

  explicit TWebcamView(QWidget* parent, std::shared_ptr<CaptureDeviceProvider> provider = nullptr);
  ~TWebcamView() override;

  TIEDirectShow& DShow() { return *dshow_; }
  // The picture shown; Update() after changing it.
  TIEBitmap& IEBitmap() { return bitmap_; }
  void Update() { update(); }
  // Called on the view's thread for every frame announced.
  std::function<void()> OnNewFrame;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::unique_ptr<TIEDirectShow> dshow_;
  TIEBitmap bitmap_;
};

class TwinFrmWebcam : public QDialog {
  Q_OBJECT
public:
  // The devices of provider (the V4L2 devices when none is given). Raises with the
  // prefix of FormCreate.
  explicit TwinFrmWebcam(QWidget* owner = nullptr, std::shared_ptr<CaptureDeviceProvider> provider = nullptr);
  ~TwinFrmWebcam() override;

  // Largest maximum width and height seen among the capture formats; never reset while
  // the window is open.
  int LargestWidth = 0;
  int LargestHeight = 0;
  // Where snapshots are saved (the scan folder).
  QString TargetFolder;
  // Receives each snapshot's file name; it returns before the window goes on.
  std::function<void(const QString& fileName)> OnSnapshot;
  // Receives the text of a failure caught by a handler.
  std::function<void(const QString& message)> OnError;

  void SetNLS(const THVKNls* nls);
  void SetSKIN(const TModuleSkin& skin);
  // Selects the device of the list's current line with that size, the grabber on, and
  // connects it.
  void connect(int width, int height);
  void InitView();

  // Handlers, as the controls call them.
  void FormCreate();
  void cmbListWebcamChange();
  void btTaskeSnapshotClick();
  void btRotate90GClick();
  void btRotate90DClick();
  void btRotate180Click();
  void btFlipHClick();
  void btFlipVClick();
  void ImageEn1DShowNewFrame();

  // Controls.
  TAdvToolBarOfficeStyler* AdvToolBarOfficeStyler1;
  TAdvToolBarPager* AdvToolBarPager1;
  QLabel* lbSource;
  TAdvOfficeComboBox* cmbListWebcam;
  QLabel* lbPreview;
  TWebcamView* ImageEn1;
  QLabel* lbWaiting;
  QLabel* LbDisplayMode;
  TAdvGlowButton* btRotate90G;
  TAdvGlowButton* btRotate90D;
  TAdvGlowButton* btRotate180;
  TAdvGlowButton* btFlipH;
  TAdvGlowButton* btFlipV;
  TAdvGlowButton* btTaskeSnapshot;
  TAdvGlowButton* btnExit;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void report(const char* handler);  // inside a catch block: prefix and deliver
  void deliver(const QString& message);
  void releaseOthers(TAdvGlowButton* pressed);
  bool shown_ = false;
};
