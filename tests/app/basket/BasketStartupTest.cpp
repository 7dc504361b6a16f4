// The main window's basket start-up against the stand-in servers: the identity from the
// arguments and the block held by the basket application, a basket kind taken from the
// configuration, the connection attempts while the configuration server is down, the
// fall-back on the local configuration folder; and the scan profiles of every mode.
#include "acquisition/ThumbsViewer.h"
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/ProgramBlock.h"
#include "app/QPFormMain.h"
#include "foundation/Headers.h"
#include "foundation/widgets/LaboImage.h"
#include "messaging/BaseThread.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketMiddleWareClient.h"
#include "messaging/BasketSharedMemory.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"
#include "platform/ipc/SharedMemoryBlock.h"
#include "platform/paths/Paths.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"
#include "tests/TestSupport.h"
#include "tests/foundation/widgets/WidgetTestApp.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// The basket application: qp-shmblock holding a block with its text until its input closes.
class HeldBlock {
public:
  // Blocks until the helper has reported, so the block exists before a test starts the program.
  // ready_ stays false when the process does not start, sends nothing within 20 seconds, or has
  // something other than "ready" as its first line; tests assert Ready() before they call Start.
  HeldBlock(const QString& name, const QString& text) {
    process_.start(TestSupport::BuildDir() + "/bin/qp-shmblock", {"create", name, text});
    ready_ = process_.waitForStarted() && process_.waitForReadyRead(20000) &&
             process_.readLine().trimmed() == "ready";
  }
  // The destructor ends the helper by closing its input and waits for it. The kill after 20
  // seconds keeps a helper that does not end from hanging the test run.
  ~HeldBlock() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(20000)) process_.kill();
  }
  bool Ready() const { return ready_; }

private:
  QProcess process_;
  bool ready_ = false;
};

// The transfer's time on a clock of its own: every pause advances it at once.
class VirtualTime : public TTransferTime {
public:
  // Installs itself as the transfer's clock for as long as it lives, so a test creates it before
  // Start; the destructor takes it out again before the object is gone.
  VirtualTime() { SetTransferTimeForTests(this); }
  ~VirtualTime() override { SetTransferTimeForTests(nullptr); }
  uint32_t Ticks() override { return now; }
  // Adds the full pause to the clock but really waits only 200 microseconds: Sleep(5000) moves now
  // from 1000000 to 1005000 almost at once. The short real wait lets other threads run instead of
  // having a polling loop spin. A zero or negative pause leaves the clock where it is, since the
  // cast to unsigned would turn -1 into a huge jump.
  void Sleep(int ms) override {
    if (ms > 0) now += uint32_t(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Atomic, so that one thread may read the clock while another advances it. Only differences from
  // a value read earlier matter to the tests, not the starting value.
  std::atomic<uint32_t> now{1000000};
};

// Every text names its number ("T9001"); the counts take a number.
QByteArray LanguageFile() {
  QByteArray text = "[NLS]\r\nLanguageName=Test\r\nLanguageCode=EN\r\n";
  auto line = [&](int n, const char* tail) {
    // The key is padded to four digits but the text is not: 7 gives "0007=T7" and 9 gives "0009=T9
    // %d". Expected texts in the tests are therefore "T7", not "T0007". The tail is filled in
    // last, and its %d or %s is not a marker that arg replaces.
    text += QStringLiteral("%1=T%2%3\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).arg(tail).toUtf8();
  };
  for (int n = 0; n <= 700; ++n) line(n, n == 9 || n == 19 ? " %d" : "");
  for (int n = 1567; n <= 1570; ++n) line(n, " %d");
  for (int n = 9000; n <= 9060; ++n) line(n, n == 9002 ? " %s" : "");
  return text;
}

// Creates the missing parent folders and replaces an existing file. The ASSERT leaves only this
// function, so after a failed open the caller goes on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// A test first prepares what the program will find (Install, then a HeldBlock or LocalFolder),
// calls Start, and checks the global state, the window, the logs and the recorded dialogs.
// TearDown copes with a test that stopped at any of these steps, as it looks whether the window
// and the globals exist.
class BasketStartup : public ::testing::Test {
protected:
  void SetUp() override {
    WidgetTestApp();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      // qgetenv gives a null array for a variable that is not set, and TearDown relies on that to
      // unset it again rather than leave it empty.
      saved[name] = qgetenv(name);
      const QString folder = root.path() + "/" + QString(name).toLower();
      QDir().mkpath(folder);
      qputenv(name, folder.toLocal8Bit());
    }
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
    // The process number keeps test programs running at the same time apart: process 4242 gets
    // "qp-test-basket-4242-", and a test appends a digit to name its block.
    prefix = QStringLiteral("qp-test-basket-%1-").arg(::getpid());
    TBasketSharedMemory::SetBlockPrefix(prefix);
    // These are globals that outlive a test, so the identity and variables filled in by an earlier
    // one must not be taken for the result of this start.
    BasketData = TBasketData();
    UserData = TUserData();
    BasketVariables.clear();
    SetEndMessageLoopHook([] {});
    SetDialogHook(&dialogs);
    TBasketMiddleWareClient::SetApplicationTerminated(false);
  }
  void TearDown() override {
    if (window && !window->Closed()) window->FormClose();
    window.reset();
    if (globals) ProgramEnd(false);
    globals.reset();
    env.reset();
    SetDialogHook(nullptr);
    SetEndMessageLoopHook(nullptr);
    TBasketMiddleWareClient::SetApplicationTerminated(false);
    TBasketSharedMemory::SetBlockPrefix(TBasketSharedMemory::DefaultBlockPrefix);
    TwainDsm::UseSaneSources(true);
    WiaDeviceManager::UseSaneDevices(true);
    SetProgramArguments(QStringList());
    StartMode = smStandAlone;
    BasketAppRunning = false;
    BasketMemoryName.clear();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
      // Null means the variable was not set before the test; an empty but set variable is put back
      // as empty.
      if (it.value().isNull()) qunsetenv(it.key().constData());
      else qputenv(it.key().constData(), it.value());
    }
  }

  // The middleware installation and the stand-in; the program folder is its "bin/".
  void Install(bool serverUp = true) {
    // With serverUp false the environment object is still made, because BlockText asks it for host
    // and port and its program folder is needed; only the server is not started.
    MiddlewareTestEnv::Setup setup;
    setup.tls = false;
    setup.startServer = serverUp;
    env = std::make_unique<MiddlewareTestEnv>(setup);
    program = env->ProgramFolder();
    QFile::link(TestSupport::BuildDir() + "/bin/Images", program + "Images");
    // Only the English file is written, which is what makes any other language in the block one
    // without a file. It has to be there before Start.
    WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
  }
  // The program block's steps up to the main window, then the window.
  void Start(const QStringList& arguments) {
    // The order counts: the arguments are taken first, the services are started on existing global
    // objects, and the window comes last because it uses both. The constructor of the window does
    // the basket start-up, so its results can be checked as soon as Start returns.
    ProgramStart(arguments);
    globals = std::make_unique<TGlobalObjects>();
    ProgramServices();
    window = std::make_unique<TQPFormMain>();
  }
  // The block text of a basket application serving the stand-in.
  QString BlockText(int configPort) const {
    const QString host = env->Host();
    const int port = env->Server().Port();
    return QStringLiteral("ipconfig=%1,portconfig=%2,ipged=%1,portged=%3,ipwf=%1,portwf=%3,user=jdoe,language=EN")
        .arg(host)
        .arg(configPort)
        .arg(port);
  }
  // A local configuration folder beside the program: the stand-in's answers saved.
  void LocalFolder(int configPort) {
    const QString folder = program + "LocalConfig/";
    const QString fixtures = TestSupport::SourceDir() + "/tests/fixtures/";
    QByteArray ini = TestSupport::ReadAll(fixtures + "localconfig/Config.ini");
    // Depends on the exact text "ConfigPort=52011" in the fixture. If that number changes there,
    // replace finds nothing and leaves the fixture's port in place without a message.
    ini.replace("ConfigPort=52011", "ConfigPort=" + QByteArray::number(configPort));
    ini.replace("basketType=Collect", "basketType=1");  // an integer: 1 is COLLECT
    WriteFile(folder + "Config.ini", ini);
    // The copies come after Config.ini because WriteFile creates the folder, which QFile::copy
    // does not do. QFile::copy also refuses to overwrite, so this can run once per program folder.
    for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
             {"servers/config/GetCustomEditorList.xml", "CustomEditorsList.xml"},
             {"servers/config/GetBasketInfo/Invoices.xml", "Basket.xml"},
             {"servers/config/GetGroupVariableListByUser.xml", "GroupVariable.xml"},
             {"servers/config/Profiles/Default.xml", "Profile.xml"}})
      ASSERT_TRUE(QFile::copy(fixtures + from, folder + to)) << from;
  }
  // A loopback port nobody listens on.
  static int ClosedPort() {
    // Lets a real server take a port and stops it again, so the number returned is one that was
    // usable a moment ago and now has no listener.
    StandinOptions options;
    options.fixtures = TestSupport::SourceDir() + "/tests/fixtures/servers";
    StandinServer server(options);
    EXPECT_TRUE(server.Start());
    const int port = server.Port();
    server.Stop();
    return port;
  }
  // Joins the matching files of the log folder and its subfolders, so tests need not know file
  // names. The order of the files is not fixed, and without any file the result is empty; tests
  // therefore look for lines or count them.
  QString Logs(const QString& extension) const {
    QString all;
    QDirIterator it(Paths::LogFolder(), {"*" + extension}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) all += QString::fromUtf8(TestSupport::ReadAll(it.next()));
    return all;
  }
  // Gives each recorded dialog as routine and text, for example "ShowMessageDialog:T9001".
  QStringList Shown() const {
    QStringList list;
    for (const TDialogHook::TShown& s : dialogs.Shown) list << s.Routine + ":" + s.Text;
    return list;
  }
  QStringList VariableNames() const {
    QStringList names;
    for (const Headers::TDocVariable& v : BasketVariables) names << v.Name;
    return names;
  }

  // Declared first and so destroyed last: the folder is still there while the other members are
  // destroyed.
  QTemporaryDir root;
  QHash<QByteArray, QByteArray> saved;
  QString prefix;
  QString program;
  TDialogHook dialogs;
  std::unique_ptr<MiddlewareTestEnv> env;
  std::unique_ptr<TGlobalObjects> globals;
  std::unique_ptr<TQPFormMain> window;
};

TEST_F(BasketStartup, ArgumentsAndTheBasketApplicationsBlock) {
  Install();
  // Has to be ready before Start, which reads the block named by -mem. The local object ends with
  // the test body, before TearDown runs.
  HeldBlock block(prefix + "3", BlockText(env->Server().Port()));
  ASSERT_TRUE(block.Ready());
  Start({"-mem=" + prefix + "3", "-basket=Invoices", "-baskettype=collect", "-basketlabel="});
  ASSERT_EQ(StartMode, smBasket);
  EXPECT_EQ(BasketData.BasketType, 1);
  EXPECT_EQ(BasketData.BasketName, "Invoices");
  // The label argument is empty, so the window shows the basket's name instead.
  EXPECT_EQ(window->lbBasketName->text(), "Invoices");
  EXPECT_EQ(window->ConnectionAttempts, 1);
  EXPECT_EQ(UserData.Login, "jdoe");
  EXPECT_EQ(UserData.FirstName, "John");
  EXPECT_EQ(UserData.LastName, "Doe");
  EXPECT_EQ(UserData.Email, "jdoe@example.org");
  EXPECT_EQ(BasketData.Description, "Invoices scanned at the front desk");
  EXPECT_EQ(BasketData.BaseRootPath, "finance/invoices");
  EXPECT_EQ(BasketData.BaseRootName, "Finance");
  EXPECT_EQ(BasketData.Priority, 1);
  EXPECT_EQ(BasketData.ProfilNumName, "Default");
  EXPECT_TRUE(BasketData.UsePreProcess);
  EXPECT_TRUE(BasketData.PreProcess.contains("<PreProcessName>Deskew</PreProcessName>"));
  // The declaration's variables come after those of its groups.
  const QStringList names = VariableNames();
  // Guards the next check: with fewer than three names, size() - 3 would be negative.
  ASSERT_GE(names.size(), 3);
  EXPECT_EQ(names.mid(names.size() - 3), QStringList({"InvoiceNumber", "Supplier", "Year"}));
  ASSERT_GE(BasketVariables.size(), 3);
  // The last three variables are InvoiceNumber, Supplier and Year, so size() - 2 is Supplier
  // however many group variables come before.
  const Headers::TDocVariable& supplier = BasketVariables[BasketVariables.size() - 2];
  EXPECT_EQ(supplier.Label, "Supplier");
  EXPECT_EQ(supplier.Value, "Acme");
  EXPECT_EQ(supplier.DefaultValue, "Acme");
  EXPECT_TRUE(supplier.Need);
  // The basket's profiles, and the clients the sender and the validation use.
  TGlobalObjects& g = *GlobalObjects();
  ASSERT_TRUE(g.ProfilNum);
  EXPECT_EQ(g.ProfilNum->ConfigNumList.Count(), 2);
  EXPECT_TRUE(g.CustomEditors);
  EXPECT_EQ(g.BasketGEDComm->Host(), env->Host());
  EXPECT_EQ(int(g.BasketWFComm->Port()), env->Server().Port());
  EXPECT_TRUE(Logs(".log").contains("Getting Parameters from Basket : Basketname = Invoices, BasketType = 1"));
  EXPECT_TRUE(Logs(".log").contains(
      QString("ConfigServer configuration : Host = %1 Port = %2").arg(env->Host()).arg(env->Server().Port())));
  // T9001 is the message for a configuration server that cannot be reached, as the test with the
  // server down shows.
  EXPECT_FALSE(Shown().join("|").contains("T9001")) << Shown().join("|").toStdString();
  EXPECT_TRUE(window->FormClose());
}

TEST_F(BasketStartup, ALanguageWithoutItsFileKeepsEnglish) {
  Install();
  // Only the language differs from the usual block, and no Italian file was installed.
  HeldBlock block(prefix + "4", BlockText(env->Server().Port()).replace("language=EN", "language=IT"));
  ASSERT_TRUE(block.Ready());
  Start({"-mem=" + prefix + "4", "-basket=Invoices", "-baskettype=collect", "-basketlabel="});
  ASSERT_EQ(StartMode, smBasket);
  EXPECT_EQ(GlobalObjects()->CLMemory->Language, "EN");
  EXPECT_EQ(window->lbAcquiring->text(), "T7");
  EXPECT_TRUE(Logs(".err").contains("IT_Quillpage.nls\" does not exist: the texts stay in EN"))
      << Logs(".err").toStdString();
  EXPECT_TRUE(window->FormClose());
}

TEST_F(BasketStartup, UnknownTypeIsTakenFromTheConfiguration) {
  Install();
  HeldBlock block(prefix + "1", BlockText(env->Server().Port()));
  ASSERT_TRUE(block.Ready());
  Start({"-mem=" + prefix + "1", "-basket=Letters", "-baskettype=Mail2", "-basketlabel=Outgoing"});
  // "Mail2" matches no kind, so the arguments give -1; the configuration server's answer then
  // makes it 2. The log keeps the first value and BasketData the second.
  EXPECT_TRUE(Logs(".log").contains("Basketname = Letters, BasketType = -1"));
  EXPECT_EQ(BasketData.BasketType, 2);
  EXPECT_EQ(window->lbBasketName->text(), "Outgoing");
  EXPECT_EQ(BasketData.Description, "Letters published to the archive");
  EXPECT_EQ(BasketData.Priority, 3);
  // A publish basket's variables are its scenario's parameters.
  EXPECT_EQ(VariableNames(), QStringList({"Recipient", "sys_Stamp"}));
  ASSERT_EQ(BasketVariables.size(), 2);
  EXPECT_EQ(BasketVariables[0].Value, "Legal");
  EXPECT_EQ(BasketVariables[0].Type, "Text");
  EXPECT_TRUE(BasketVariables[0].Need);
  EXPECT_TRUE(BasketVariables[1].IsSystem);
}

TEST_F(BasketStartup, NoBlockNamedContactsNoServer) {
  Install();
  // Without -mem there is no address to connect to. The server is up on purpose, so that its zero
  // call counts show that nothing was tried.
  Start({"-basket=Invoices", "-baskettype=collect", "-basketlabel=Invoices"});
  EXPECT_TRUE(Logs(".err").contains("Shared Memory value is empty"));
  EXPECT_EQ(window->ConnectionAttempts, 0);
  EXPECT_EQ(env->Server().CountCalls("login"), 0);
  EXPECT_EQ(env->Server().CountCalls("execute"), 0);
  // The pages still find a profile set and were made.
  ASSERT_TRUE(GlobalObjects()->ProfilNum);
  EXPECT_NE(window->QPFormScan, nullptr);
  EXPECT_TRUE(window->FormClose());
}

TEST_F(BasketStartup, ServerDownThreeAttemptsThenTheOperatorIsTold) {
  Install(false);
  VirtualTime time;
  // Read before Start, so the difference below covers the whole start-up.
  const uint32_t t0 = time.now;
  const int closed = ClosedPort();
  HeldBlock block(prefix + "2", BlockText(closed));
  ASSERT_TRUE(block.Ready());
  Start({"-mem=" + prefix + "2", "-basket=Invoices", "-baskettype=COLLECT", "-basketlabel=Invoices"});
  // Attempts at 0, 5 and 10 seconds of the transfer's clock.
  EXPECT_EQ(window->ConnectionAttempts, 3);
  EXPECT_EQ(Logs(".log").count(QString("Retrying to connect to configserver %1:%2").arg(env->Host()).arg(closed)), 3);
  // Three attempts with a pause of 5000 ms after each make 15000, so the wait after the last
  // attempt counts too. It is a lower bound because other pauses advance the same clock.
  EXPECT_GE(time.now - t0, 15000u);
  EXPECT_TRUE(Logs(".err").contains("[TQPFormMain.InitializeCommSockets] : ConfigServer not available"));
  EXPECT_TRUE(Shown().contains("ShowMessageDialog:T9001")) << Shown().join("|").toStdString();
  EXPECT_EQ(GlobalObjects()->WaitForm, nullptr);
  // The set exists but is empty, so code that follows the pointer still works after a failed
  // start.
  ASSERT_TRUE(GlobalObjects()->ProfilNum);
  EXPECT_EQ(GlobalObjects()->ProfilNum->ConfigNumList.Count(), 0);
  EXPECT_TRUE(window->FormClose());
}

TEST_F(BasketStartup, LocalFolderFallBack) {
  Install(false);
  const int closed = ClosedPort();
  LocalFolder(closed);
  // No arguments and no held block: the configuration folder beside the program is what leads to
  // basket mode here. Its port is closed, so the one attempt fails and the saved answers are used.
  Start({});
  ASSERT_EQ(StartMode, smBasket);
  EXPECT_EQ(window->ConnectionAttempts, 1);
  EXPECT_EQ(Logs(".log").count("Retrying to connect"), 0);
  EXPECT_EQ(BasketData.BasketName, "Invoices");
  EXPECT_EQ(window->lbBasketName->text(), "Supplier invoices");
  EXPECT_EQ(UserData.Login, "jdoe");
  EXPECT_EQ(BasketData.ProfilNumName, "Default");
  EXPECT_EQ(BasketData.BaseRootPath, "finance/invoices");
  EXPECT_EQ(VariableNames().mid(VariableNames().size() - 3), QStringList({"InvoiceNumber", "Supplier", "Year"}));
  ASSERT_TRUE(GlobalObjects()->ProfilNum);
  EXPECT_EQ(GlobalObjects()->ProfilNum->ConfigNumList.Count(), 2);
  EXPECT_TRUE(GlobalObjects()->CustomEditors);
  // No NLS 9001 on the fall-back.
  EXPECT_FALSE(Shown().join("|").contains("T9001")) << Shown().join("|").toStdString();
  // The program's own block is gone: a second start is basket mode again.
  for (int n = 0; n <= 10; ++n) EXPECT_FALSE(SharedMemoryBlock::Exists(prefix + QString::number(n))) << n;
  EXPECT_FALSE(IsFerrovaneClient());
  EXPECT_TRUE(window->FormClose());
}

// ---- Scan profiles outside basket mode ----

class Profiles : public BasketStartup {
protected:
  // Sets up a program folder without the middleware, so env stays null and BlockText must not be
  // used. The folder is announced to Paths before Start, which looks for the language file there.
  void Make(const QStringList& arguments) {
    program = root.path() + "/program/bin/";
    QDir().mkpath(program);
    Paths::SetProgramFolderForTests(program);
    QFile::link(TestSupport::BuildDir() + "/bin/Images", program + "Images");
    WriteFile(program + "NLS/EN/EN_Quillpage.nls", LanguageFile());
    Start(arguments);
  }
  void TearDown() override {
    // The base class closes the window and ends the program first, while the program folder is
    // still the test's own; only then is the path given back.
    BasketStartup::TearDown();
    Paths::SetProgramFolderForTests(QString());
  }
  // Valid only after Make. It asks the global objects at each call, so it also gives the current
  // set after GetProfileNum has run again.
  TXMLProfilNum& Set() { return *GlobalObjects()->ProfilNum; }
};

TEST_F(Profiles, FiveDefaultsEachNamingItsRow) {
  Make({});
  ASSERT_EQ(StartMode, smStandAlone);
  ASSERT_EQ(Set().ConfigNumList.Count(), 5);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    // Rows are counted from 1 and the list from 0: n = 3 reads item 2, which must be "Scanner3"
    // with the label "Scanner 3".
    TXMLConfigNum& p = Set().ConfigNumList.GetItem(n - 1);
    EXPECT_EQ(p.Information.GetScanner(), QString("Scanner%1").arg(n));
    EXPECT_EQ(p.Information.GetLabel_(), QString("Scanner %1").arg(n));
    EXPECT_EQ(p.Information.GetName(), "@@InternalDefault@@");
    EXPECT_FALSE(p.Information.GetUserNamming());
    EXPECT_EQ(p.Color.GetDefaultValue(), "Gray");
    EXPECT_EQ(p.Resolution.GetDefaultValue(), "Document");
    EXPECT_EQ(p.Deleting.GetDefaultValue(), "Auto");
    EXPECT_EQ(p.RectoVerso.GetDefaultValue(), "RectoVerso");
    EXPECT_EQ(p.Pages.GetDefaultValue(), "MultiPage");
    EXPECT_EQ(p.Format.GetDefaultValue(), "pdf");
    EXPECT_EQ(p.Format.GetJpegCompression(), 100);
  }
}

TEST_F(Profiles, StoredProfilesComeBackAfterARestart) {
  Make({});
  Set().ConfigNumList.GetItem(1).Color.SetDefaultValue_("Color");
  // The changed profile has to be stored by the time FormClose returns. The old window is
  // destroyed before the new one is made, while the global objects stay.
  ASSERT_TRUE(window->FormClose());
  window.reset();
  window = std::make_unique<TQPFormMain>();
  ASSERT_EQ(Set().ConfigNumList.Count(), 5);
  EXPECT_EQ(Set().ConfigNumList.GetItem(1).Color.GetDefaultValue(), "Color");
  // The neighbouring row still has its default, so the change was stored for its own row only.
  EXPECT_EQ(Set().ConfigNumList.GetItem(0).Color.GetDefaultValue(), "Gray");
}

TEST_F(Profiles, StoredSetThatDoesNotLoadOrIsShort) {
  struct Case {
    const char* name;
    QByteArray stored;
    QString firstLabel;
  };
  // A short set: one profile of its own, completed by the defaults of rows 2 to 5.
  TXMLProfilNum one;
  auto own = std::make_unique<TXMLConfigNum>();
  own->Information.SetDefaultValue();
  own->Information.SetLabel_("Mine");
  one.ConfigNumList.Add(std::move(own));
  // The first text breaks off inside a tag and cannot be parsed, so row 1 is the default "Scanner
  // 1". The second parses and its single profile stays in row 1 as "Mine". In both cases the set
  // must end with five rows.
  const Case cases[] = {{"corrupt", "<ConfigServer><ProfilNum><Config", "Scanner 1"},
                        {"short", one.SaveToBuffer(), "Mine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the first Make, since the window reads the stored set while it starts. In the
    // second round the window already exists, and GetProfileNum reads the new value.
    WriteRegistryString(RegistryKey, "FreeConfig", QString::fromUtf8(c.stored));
    if (!window) Make({});
    else window->GetProfileNum();
    ASSERT_EQ(Set().ConfigNumList.Count(), 5);
    EXPECT_EQ(Set().ConfigNumList.GetItem(0).Information.GetLabel_(), c.firstLabel);
    EXPECT_EQ(Set().ConfigNumList.GetItem(4).Information.GetLabel_(), "Scanner 5");
  }
  EXPECT_TRUE(Logs(".err").contains("[TQPFormMain.GetProfileNum] : FreeConfig : "));
}

TEST_F(Profiles, HostFormatArgument) {
  for (const char* format : {"tif", "Tiff"}) {
    SCOPED_TRACE(format);
    // Set by hand for the second round, which only calls GetProfileNum and does not go through the
    // program start again.
    SetProgramArguments({"r.txt", format});
    StartMode = smHostCall;
    if (!window) {
      Make({"r.txt", format});
      // "tif" names no format: PDF is produced, and the error log and the warning say so.
      EXPECT_TRUE(Logs(".err").contains("\"tif\""));
      EXPECT_FALSE(window->ImgWarningError->isHidden());
    } else {
      window->GetProfileNum();
    }
    ASSERT_EQ(Set().ConfigNumList.Count(), 5);
    TXMLConfigNum& p = Set().ConfigNumList.GetItem(2);
    // The argument is kept as it was given, including its case, and is offered in the list of
    // values. Row 3 is checked to show that it reaches more than the first profile.
    EXPECT_EQ(p.Format.GetDefaultValue(), format);
    EXPECT_TRUE(p.Format.GetValueList().contains(format));
  }
}

}  // namespace
