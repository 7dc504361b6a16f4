// The settings window of a SANE device over the test backend, driven with real clicks and
// keys; what the window set is read back from the device with sane_control_option.
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneDeviceSettings.h"
#include "platform/sane/SaneOptionsDialog.h"
#include "tests/platform/sane/SaneTestSupport.h"
#include "tests/platform/sane/widgets/SaneWindowDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

using namespace SaneWindowDriver;

namespace {

class SaneOptionsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    WidgetTestApp();
    ASSERT_TRUE(dir_.isValid());
    SaneDeviceSettings::SetFolder(dir_.path());
    InstallSaneOptionsWindow(&Text);
    device_ = SaneDevice::Open("test:0");
  }
  void TearDown() override {
    device_.reset();
    SetSaneOptionsDialog(nullptr);
    SaneDeviceSettings::SetFolder(QString());
  }

  QByteArray Value(const QByteArray& option) const {
    QByteArray text;
    EXPECT_EQ(device_->OptionValueText(device_->OptionIndex(option), &text), SANE_STATUS_GOOD) << option.constData();
    return text;
  }

  // Shows the window through the stand-ins' hook and runs body in it.
  SaneDialogResult Run(std::function<void(SaneOptionsWindow*)> body) {
    bool ran = false;
    WhenShown(std::move(body), &ran);
    SaneDialogResult result = RunSaneOptionsDialog(*device_);
    EXPECT_TRUE(ran);
    return result;
  }

  QTemporaryDir dir_;
  std::unique_ptr<SaneDevice> device_;
};

template <class T>
T* EditorOf(SaneOptionsWindow* w, const char* option) {
  auto* editor = qobject_cast<T*>(w->Editor(option));
  EXPECT_NE(editor, nullptr) << option;
  return editor;
}

}  // namespace

TEST_F(SaneOptionsWindowTest, ShowsAPagePerGroupWithTheEditorOfEachKind) {
  Run([](SaneOptionsWindow* w) {
    QStringList pages;
    for (int i = 0; i < w->Pages->count(); ++i) pages << w->Pages->tabText(i);
    // The test options are off: of their groups only the one of the (advanced) gamma
    // tables has an active option.
    EXPECT_EQ(pages, (QStringList{"Scan Mode", "Special Options", "Geometry", "Int test options"}));
    EXPECT_TRUE(w->windowTitle().startsWith("Scanner settings - "));
    EXPECT_NE(EditorOf<QComboBox>(w, "mode"), nullptr);
    auto* resolution = EditorOf<QDoubleSpinBox>(w, "resolution");
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->suffix(), " dpi");
    EXPECT_EQ(resolution->maximum(), 1200);
    EXPECT_EQ(resolution->value(), 50);
    EXPECT_NE(EditorOf<QCheckBox>(w, "hand-scanner"), nullptr);
    EXPECT_NE(EditorOf<QPushButton>(w, "print-options"), nullptr);
    auto* width = EditorOf<QDoubleSpinBox>(w, "br-x");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->suffix(), " mm");
    EXPECT_DOUBLE_EQ(width->value(), 80);
    // Inactive until the mode is colour.
    EXPECT_FALSE(w->Editor("three-pass")->isEnabled());
    EXPECT_TRUE(w->Editor("mode")->isEnabled());
    EXPECT_FALSE(w->lblError->isVisible());
    Click(w->btCancel);
  });
}

TEST_F(SaneOptionsWindowTest, ValuesOfEachKindArriveAtTheDeviceAndOkKeepsThem) {
  const SaneDialogResult result = Run([](SaneOptionsWindow* w) {
    Choose(EditorOf<QComboBox>(w, "mode"), "Color");
    EXPECT_TRUE(w->Editor("three-pass")->isEnabled());  // re-read after the set
    Type(w->Editor("resolution"), "75");
    Reveal(w->Editor("read-limit"));
    EXPECT_FALSE(w->Editor("read-limit-size")->isEnabled());
    Click(w->Editor("read-limit"));
    EXPECT_TRUE(w->Editor("read-limit-size")->isEnabled());  // the backend made it active
    Type(w->Editor("read-limit-size"), "4096");
    Choose(EditorOf<QComboBox>(w, "test-picture"), "Grid");
    Type(w->Editor("br-y"), "60");
    EXPECT_FALSE(w->lblError->isVisible()) << w->lblError->text().toStdString();
    Click(w->btOK);
  });
  EXPECT_EQ(result, SaneDialogResult::Ok);
  EXPECT_EQ(Value("mode"), "Color");
  EXPECT_EQ(Value("resolution"), "75");
  EXPECT_EQ(Value("read-limit"), "yes");
  EXPECT_EQ(Value("read-limit-size"), "4096");
  EXPECT_EQ(Value("test-picture"), "Grid");
  EXPECT_EQ(Value("br-y"), "60");
  // A scan shows the chosen mode and size.
  ASSERT_EQ(device_->Start(), SANE_STATUS_GOOD);
  EXPECT_EQ(device_->Frame().Channels, 3);
  device_->Cancel();
}

TEST_F(SaneOptionsWindowTest, ReloadedOptionsRoundedValuesAndArraysShowAsTheBackendHasThem) {
  Run([](SaneOptionsWindow* w) {
    const int before = w->Rebuilds();
    Reveal(w->Editor("enable-test-options"));
    Click(w->Editor("enable-test-options"));
    // The backend asks for the options to be read again: new groups appear.
    QTRY_VERIFY(w->Rebuilds() > before);
    QTRY_VERIFY(w->Editor("int-inexact") != nullptr);
    QStringList pages;
    for (int i = 0; i < w->Pages->count(); ++i) pages << w->Pages->tabText(i);
    EXPECT_TRUE(pages.contains("Int test options")) << pages.join(",").toStdString();
    // Advanced options are folded away until their button is pressed.
    QWidget* inexact = w->Editor("int-inexact");
    Reveal(w->Editor("int"));
    EXPECT_FALSE(inexact->isVisible());
    QToolButton* fold = w->AdvancedButton(w->Pages->currentIndex());
    ASSERT_NE(fold, nullptr);
    Click(fold);
    EXPECT_TRUE(inexact->isVisible());
    // The backend rounds this one and says so: the window shows its value, not ours.
    Type(inexact, "41");
    EXPECT_FALSE(w->lblError->isVisible());
    // Word lists and the quantised range.
    Choose(EditorOf<QComboBox>(w, "int-constraint-word-list"), "256");
    Type(w->Editor("int-constraint-range"), "31");
    // A table with a wrong number of values is refused with SANE's text.
    Type(w->Editor("int-constraint-array"), "1,2");
    EXPECT_TRUE(w->lblError->isVisible());
    EXPECT_TRUE(w->lblError->text().contains("Invalid argument")) << w->lblError->text().toStdString();
    EXPECT_TRUE(w->lblError->text().contains("(4/7)") || w->lblError->text().contains("array"))
        << w->lblError->text().toStdString();
    // Strings: a free line and a list.
    Type(w->Editor("string"), "Hello");
    EXPECT_FALSE(w->lblError->isVisible());
    Choose(EditorOf<QComboBox>(w, "string-constraint-string-list"), "Second entry");
    Click(w->btOK);
  });
  QByteArray inexact = Value("int-inexact");
  EXPECT_NE(inexact, "41");  // the backend changed it
  EXPECT_EQ(Value("int-constraint-word-list"), "256");
  const int range = Value("int-constraint-range").toInt();
  EXPECT_EQ(range % 2, 0) << range;  // quantised by 2 from 4
  EXPECT_EQ(Value("string"), "Hello");
  EXPECT_EQ(Value("string-constraint-string-list"), "Second entry");
}

TEST_F(SaneOptionsWindowTest, InexactValueIsShownAsTheBackendKeepsIt) {
  ASSERT_EQ(device_->SetOptionValueText(device_->OptionIndex("enable-test-options"), "yes"), SANE_STATUS_GOOD);
  Run([this](SaneOptionsWindow* w) {
    QWidget* editor = w->Editor("int-inexact");
    ASSERT_NE(editor, nullptr);
    Reveal(editor);
    Click(w->AdvancedButton(w->Pages->currentIndex()));
    Type(editor, "41");
    EXPECT_EQ(QByteArray::number(qobject_cast<QSpinBox*>(editor)->value()), Value("int-inexact"));
    Click(w->btOK);
  });
}

TEST_F(SaneOptionsWindowTest, CancelLeavesTheDeviceAsItWas) {
  const SaneOptionValues before = SaneDeviceSettings::Current(*device_);
  const SaneDialogResult result = Run([](SaneOptionsWindow* w) {
    Choose(EditorOf<QComboBox>(w, "mode"), "Color");
    Type(w->Editor("resolution"), "300");
    Choose(EditorOf<QComboBox>(w, "test-picture"), "Solid black");
    Click(w->btCancel);
  });
  EXPECT_EQ(result, SaneDialogResult::Cancelled);
  EXPECT_EQ(SaneDeviceSettings::Current(*device_), before);
  EXPECT_FALSE(QFileInfo::exists(SaneDeviceSettings::FileName()));
}

TEST_F(SaneOptionsWindowTest, ValuesComeBackAfterTheDeviceIsOpenedAgain) {
  Run([](SaneOptionsWindow* w) {
    Choose(EditorOf<QComboBox>(w, "mode"), "Color");
    Type(w->Editor("resolution"), "120");
    Choose(EditorOf<QComboBox>(w, "test-picture"), "Grid");
    Click(w->btOK);
  });
  device_.reset();
  device_ = SaneDevice::Open("test:0");
  EXPECT_EQ(Value("mode"), "Gray");  // the backend itself forgets
  EXPECT_GT(SaneDeviceSettings::ApplyStored(*device_), 0);
  EXPECT_EQ(Value("mode"), "Color");
  EXPECT_EQ(Value("resolution"), "120");
  EXPECT_EQ(Value("test-picture"), "Grid");
  // The window opens on the kept values.
  Run([](SaneOptionsWindow* w) {
    EXPECT_EQ(qobject_cast<QComboBox*>(w->Editor("mode"))->currentText(), "Color");
    EXPECT_EQ(qobject_cast<QDoubleSpinBox*>(w->Editor("resolution"))->value(), 120);
    Click(w->btCancel);
  });
}

TEST_F(SaneOptionsWindowTest, StoreDropsAValueTheDeviceNoLongerTakes) {
  SaneDeviceSettings::Save("test:0", {{"mode", "Color"}, {"no-such-option", "1"}, {"resolution", "99999"},
                                      {"test-picture", "Grid"}});
  QStringList logged;
  SaneDeviceSettings::SetLog([&](const QString& line) { logged << line; });
  EXPECT_EQ(SaneDeviceSettings::ApplyStored(*device_), 2);  // no such option, a resolution out of reach
  SaneDeviceSettings::SetLog(nullptr);
  ASSERT_EQ(logged.size(), 2);
  EXPECT_TRUE(logged[0].startsWith("Scanner setting no-such-option=1 of test:0 dropped: ")) << logged[0].toStdString();
  EXPECT_TRUE(logged[1].contains("resolution=99999")) << logged[1].toStdString();
  EXPECT_EQ(Value("mode"), "Color");
  EXPECT_EQ(Value("test-picture"), "Grid");
  SaneOptionValues parsed;
  EXPECT_FALSE(SaneDeviceSettings::Parse("garbage", &parsed));
  const SaneOptionValues odd{{"string", "a=b\nc%d"}};
  ASSERT_TRUE(SaneDeviceSettings::Parse(SaneDeviceSettings::Serialize(odd), &parsed));
  EXPECT_EQ(parsed, odd);
}

// The options a scan sets again from the program's profile show their value but take no
// input, each with a line saying why; the others stay editable.
TEST_F(SaneOptionsWindowTest, OptionsTheScanSetsAreShownHeldWithALineSayingSo) {
  InstallSaneOptionsWindow(&Text, SaneDevice::ScanSetOptions());
  const QByteArray modeBefore = Value("mode");
  EXPECT_EQ(Run([&](SaneOptionsWindow* w) {
              const struct { const char* option; bool held; } cases[] = {
                  {"mode", true}, {"depth", true}, {"resolution", true}, {"source", true},
                  {"br-x", false}, {"hand-scanner", false}, {"test-picture", false}};
              for (const auto& c : cases) {
                SCOPED_TRACE(c.option);
                QWidget* editor = w->Editor(c.option);
                ASSERT_NE(editor, nullptr);
                Reveal(editor);
                EXPECT_EQ(editor->isEnabled(), !c.held);
                QLabel* note = w->HeldNote(c.option);
                ASSERT_EQ(note != nullptr, c.held);
                if (note) {
                  EXPECT_FALSE(note->isHidden());
                  EXPECT_EQ(note->text(), "T8606");
                }
              }
              EXPECT_EQ(EditorOf<QDoubleSpinBox>(w, "resolution")->value(), 50);
              // A click on the held mode opens nothing and changes nothing.
              Reveal(w->Editor("mode"));
              Click(w->Editor("mode"));
              EXPECT_FALSE(qobject_cast<QComboBox*>(w->Editor("mode"))->view()->isVisible());
              Click(w->btOK);
            }),
            SaneDialogResult::Ok);
  EXPECT_EQ(Value("mode"), modeBefore);
  InstallSaneOptionsWindow(&Text);
}
