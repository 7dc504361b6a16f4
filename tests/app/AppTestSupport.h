#pragma once
// The fixture of the window tests: a home, data, configuration and run-time folder of its
// own, a program folder holding a language file whose texts name their numbers
// ("T0700", "T1573 %d of %d") and the built pictures, and global objects of its own with
// CLMemory loaded from that folder.
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "foundation/Headers.h"
#include "platform/paths/Paths.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/TestSupport.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace AppTest {

// The program's state as a stand-alone start leaves it: no arguments, no basket application,
// nothing in progress, and an end of the message loop that does nothing.
inline void ResetStandAloneStart() {
  SetProgramArguments(QStringList());
  StartMode = smStandAlone;
  BasketAppRunning = false;
  ScanInProgress = false;
  ImportInProgress = false;
  SetEndMessageLoopHook([] {});
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// Every text names its number; 1573 and 1574 are a progress text and a broken one.
inline QByteArray LanguageFile() {
  QByteArray text = "[NLS]\r\nLanguageName=Test\r\nLanguageCode=EN\r\n";
  for (int n : {700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 9006, 9048})
    text += QStringLiteral("%1=T%1\r\n").arg(n, 4, 10, QLatin1Char('0')).toUtf8();
  for (int n = 100000; n <= 100016; ++n) text += QStringLiteral("%1=T%1\r\n").arg(n).toUtf8();
  text += "100101=T100101\r\n1573=T1573 %d of %d\r\n1574=T1574 %s\r\n";
  return text;
}

// Runs fn on the modal window as soon as one is open (from the event loop of its exec).
inline void WhenModal(std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      fn(modal);
    }
  });
  timer->start();
}

class Environment : public ::testing::Test {
protected:
  void SetUp() override {
    WidgetTestApp();
    ASSERT_TRUE(root.isValid());
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) saved[name] = qgetenv(name);
    Set("HOME", root.path() + "/home");
    Set("XDG_DATA_HOME", root.path() + "/data");
    Set("XDG_CONFIG_HOME", root.path() + "/config");
    Set("XDG_RUNTIME_DIR", root.path() + "/run");
    program = root.path() + "/program/bin/";
    QDir().mkpath(program);
    QFile::link(TestSupport::BuildDir() + "/bin/Images", program + "Images");
    Paths::SetProgramFolderForTests(program);
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
  }
  void TearDown() override {
    SetDialogHook(nullptr);
    globals.reset();
    Paths::SetProgramFolderForTests(QString());
    for (auto it = saved.begin(); it != saved.end(); ++it) {
      if (it.value().isNull()) qunsetenv(it.key().constData());
      else qputenv(it.key().constData(), it.value());
    }
    ExeFolder.clear();
    DataFolder.clear();
  }
  void Set(const char* name, const QString& folder) {
    QDir().mkpath(folder);
    qputenv(name, folder.toLocal8Bit());
  }
  // Global objects with CLMemory; with the test language file unless told otherwise.
  void StartServices(bool languageFile = true) {
    if (languageFile) WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
    globals = std::make_unique<TGlobalObjects>();
    InitializeCLMemory();
  }

  QTemporaryDir root;
  QString program;
  QHash<QByteArray, QByteArray> saved;
  std::unique_ptr<TGlobalObjects> globals;
};

}  // namespace AppTest
