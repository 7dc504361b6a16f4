// The built program as a process: it starts in its three modes (offscreen, SANE on the
// tests' configuration, fresh data folders), makes its scan folder and runs until ended;
// stand-alone writes "Config" from the default file. Also what scripts/run relies on: the
// exported cancellation guard, tools/sane-run-config, and the message without a display.
#include "tests/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QString Program() { return TestSupport::BuildDir() + "/bin/Quillpage"; }

class Smoke : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(root.isValid()); }
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  QProcessEnvironment Environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const QString folder = root.path() + "/" + QString(name).toLower();
      QDir().mkpath(folder);
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      env.insert(name, folder);
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SANE_CONFIG_DIR", TestSupport::SourceDir() + "/tests/fixtures/sane");
    // Ended by the test: no leak report of a process that is killed.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
  }
  QString DataFolder() const { return root.path() + "/xdg_data_home/Quillpage/"; }
  QString Registry() const {
    return root.path() + "/xdg_config_home/Quillpage/registry/HKEY_CURRENT_USER.reg";
  }
  // Starts the program and waits until its scan folder exists; it must still run then.
  void StartAndWait(const QString& program, const QStringList& arguments) {
    process.setProcessEnvironment(Environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(root.path());
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer elapsed;
    elapsed.start();
    while (!QDir(DataFolder() + "Temp/ie").exists() && process.state() == QProcess::Running &&
           elapsed.elapsed() < 60000)
      QThread::msleep(50);
    ASSERT_TRUE(QDir(DataFolder() + "Temp/ie").exists()) << process.readAll().toStdString();
    // Creation goes on after the folder: give it a moment, then it must still be running.
    process.waitForFinished(1000);
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAll().toStdString();
  }

  QTemporaryDir root;
  QProcess process;
};

TEST_F(Smoke, StandAloneWritesConfigFromTheDefaultFile) {
  StartAndWait(Program(), {});
  const QString store = QString::fromUtf8(TestSupport::ReadAll(Registry()));
  EXPECT_TRUE(store.contains("\"Config\"=\"<ScanParams><Scanner><Device>Noname frontend-tester (Twain)</Device>"))
      << store.toStdString();
}

// Qt's own options are the application object's: they count as no argument at all.
TEST_F(Smoke, QtOptionsAloneStartStandAlone) {
  StartAndWait(Program(), {"-platform", "offscreen", "-style", "Fusion"});
  const QString store = QString::fromUtf8(TestSupport::ReadAll(Registry()));
  EXPECT_TRUE(store.contains("\"Config\"=\"<ScanParams>")) << store.toStdString();
}

TEST_F(Smoke, HostModeStarts) {
  StartAndWait(Program(), {root.path() + "/result.txt", "Tiff"});
  // Host mode does not take the stored language: "Config" is left alone.
  EXPECT_FALSE(QString::fromUtf8(TestSupport::ReadAll(Registry())).contains("\"Config\"=\"<ScanParams>"));
}

TEST_F(Smoke, BasketModeFromTheLocalConfigurationFolder) {
  // A program folder of the test: the executable with "LocalConfig" beside it, the
  // middleware library and its ini in the sibling "Common".
  const QString bin = root.path() + "/program/bin/";
  const QString common = root.path() + "/program/Common/";
  QDir().mkpath(bin + "LocalConfig");
  QDir().mkpath(common);
  ASSERT_TRUE(QFile::copy(Program(), bin + "Quillpage"));
  QFile::setPermissions(bin + "Quillpage", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  for (const char* folder : {"NLS", "Images", "Default"})
    QFile::link(TestSupport::BuildDir() + "/bin/" + folder, bin + folder);
  ASSERT_TRUE(QFile::copy(TestSupport::SourceDir() + "/tests/fixtures/localconfig/Config.ini",
                          bin + "LocalConfig/Config.ini"));
  for (const char* file : {"libRLWWebService.so", "RLW.ini"})
    ASSERT_TRUE(QFile::copy(TestSupport::BuildDir() + "/Common/" + file, common + file));
  StartAndWait(bin + "Quillpage", {});
  // The sender's queues are made under the data folder.
  EXPECT_TRUE(QDir(DataFolder() + "ZdocToSend/Ged").exists());
}

TEST(ProgramBuild, ExportsTheCancellationGuard) {
  QByteArray output;
  ASSERT_EQ(TestSupport::Run("nm", {"-D", "--defined-only", Program()}, &output), 0);
  EXPECT_TRUE(output.contains(" pthread_setcanceltype")) << "not exported";
}

TEST(RunScript, SaneRunConfigPutsTheTestBackendFirst) {
  QTemporaryDir dir;
  const QString system = dir.path() + "/system/";
  TestSupport::WriteAll(system + "dll.conf", "# backends\nnet\n  epson2  \ntest\n\n#pixma\n");
  TestSupport::WriteAll(system + "dll.d/extra", "pixma\nnet\n");
  QByteArray output;
  ASSERT_EQ(TestSupport::Run(TestSupport::SourceDir() + "/tools/sane-run-config", {dir.path() + "/out", system}, &output),
            0)
      << output.toStdString();
  QStringList backends;
  for (const QByteArray& line : TestSupport::ReadAll(dir.path() + "/out/dll.conf").split('\n'))
    if (!line.trimmed().isEmpty() && !line.startsWith('#')) backends << QString::fromUtf8(line);
  EXPECT_EQ(backends, QStringList({"test", "net", "epson2", "pixma"}));
  EXPECT_EQ(TestSupport::ReadAll(dir.path() + "/out/test.conf"),
            TestSupport::ReadAll(TestSupport::SourceDir() + "/tests/fixtures/sane/test.conf"));
}

TEST(RunScript, StopsWithoutADisplayBeforeInstallingOrBuilding) {
  QProcess script;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  // A PATH without apt-get, cmake or sudo: reaching them would fail differently.
  env.insert("PATH", "/usr/bin/nonexistent:/bin/true-only");
  script.setProcessEnvironment(env);
  script.start("/bin/bash", {TestSupport::SourceDir() + "/scripts/run"});
  ASSERT_TRUE(script.waitForFinished(10000));
  const QString text = QString::fromUtf8(script.readAllStandardError() + script.readAllStandardOutput());
  EXPECT_NE(script.exitCode(), 0);
  EXPECT_TRUE(text.contains("xvfb-run -a scripts/run")) << text.toStdString();
  EXPECT_TRUE(text.contains("QT_QPA_PLATFORM=offscreen scripts/run")) << text.toStdString();
  EXPECT_FALSE(text.contains("install-deps")) << text.toStdString();
}

}  // namespace
