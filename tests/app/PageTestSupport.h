#pragma once
// Shared by the page tests: a program folder with a language file whose every text names
// its number ("T303"), skins beside it, a registry of its own, and a main-window stand-in.
#include "app/QPPageServices.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "platform/paths/Paths.h"
#include "tests/TestSupport.h"
#include "tests/foundation/widgets/WidgetTestApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

namespace PageTest {

class MainWindowStandIn : public IQPMainWindow {
public:
  void ShowScanPage(bool rebuild, bool refresh) override { Shown.emplace_back(rebuild, refresh); }
  void ShowConfigPage() override {}
  void SkinChanged() override { ++SkinChanges; }
  std::vector<std::pair<bool, bool>> Shown;
  int SkinChanges = 0;
};

// <root>/prog/ is the program folder, <root>/Common/Skins/ holds "Default" and "Blue".
class ProgramFolder {
public:
  ProgramFolder() {
    WidgetTestApp();
    root = dir.path() + "/";
    QDir().mkpath(root + "prog/Images");
    QDir().mkpath(root + "Common/Skins");
    QDir().mkpath(root + "config");
    qputenv("XDG_CONFIG_HOME", (root + "config").toLocal8Bit());
    const QString skin = TestSupport::SourceDir() + "/resources/Skins/Default.skin";
    QFile::copy(skin, root + "Common/Skins/Default.skin");
    QFile::copy(skin, root + "Common/Skins/Blue.skin");
    for (const QString& f : QDir(TestSupport::SourceDir() + "/resources/Images").entryList(QDir::Files))
      QFile::copy(TestSupport::SourceDir() + "/resources/Images/" + f, root + "prog/Images/" + f);
    Paths::SetProgramFolderForTests(root + "prog/");
    QByteArray text = "[NLS]\n";
    auto add = [&](int from, int to) {
      for (int n = from; n <= to; ++n) text += QString::asprintf("%.4d=T%d\n", n, n).toLatin1();
    };
    add(0, 700);
    add(1560, 1566);
    // The count texts take a number.
    for (int n = 1567; n <= 1570; ++n) text += QString::asprintf("%.4d=T%d %%d\n", n, n).toLatin1();
    add(9000, 9010);
    QFile file(root + "test.nls");
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    Nls.LoadFromFile(root + "test.nls");
    StartMode = smStandAlone;
    BasketAppRunning = false;
  }
  ~ProgramFolder() {
    Paths::SetProgramFolderForTests(QString());
    StartMode = smStandAlone;
    VirtualScanners.clear();
  }
  QTemporaryDir dir;
  QString root;
  THVKNls Nls;
};

}  // namespace PageTest
