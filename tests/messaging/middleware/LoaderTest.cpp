// The loader: each test runs in its own process under CTest, as the loader's state is the
// process's.
#include "messaging/RLWWebService.h"
#include "tests/platform/middleware/MiddlewareTestEnv.h"

#include "foundation/Exception.h"
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>

namespace {

// Turns the exception into its text so that a test can compare the whole message; an empty string
// stands for a load without failure.
QString initializationFailure() {
  try {
    WSInitialization();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QString();
}

bool libraryLoaded() {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so the probe never
  // loads it. That handle still counts as a reference and is closed at once, or the probe itself
  // would keep the library loaded.
  void* h = dlopen("libRLWWebService.so", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// These tests stop at loading or at reading the ini, so they need neither certificates nor a
// running server.
MiddlewareTestEnv::Setup bare() {
  MiddlewareTestEnv::Setup s;
  s.tls = false;
  s.startServer = false;
  return s;
}

const QString kPrefix = "[WSInitialization] The initialization of the communication module failed: ";

TEST(WSLoader, NoLibraryAnywhere) {
  auto setup = bare();
  setup.copyLibrary = false;
  MiddlewareTestEnv env(setup);
  EXPECT_EQ(initializationFailure(),
            kPrefix + "Unable to load the library \"" + Paths::CommonFolder() +
                "libRLWWebService.so\", please check if the file exists!");
  EXPECT_FALSE(WSIsAvailable());
  EXPECT_EQ(TRLWClient::Create(), nullptr);
}

TEST(WSLoader, NoIniBesideTheLibrary) {
  auto setup = bare();
  setup.writeIni = false;
  MiddlewareTestEnv env(setup);
  EXPECT_EQ(initializationFailure(), kPrefix + "Unable to find the file \"" +
                                         QFileInfo(Paths::CommonFolder() + "RLW.ini").absoluteFilePath() +
                                         "\", please use the default file!");
  EXPECT_FALSE(WSIsAvailable());
  // The failure over the ini must not leave the library in the process.
  EXPECT_FALSE(libraryLoaded());
}

TEST(WSLoader, LibraryFromTheProgramFolderWhenCommonHasNone) {
  auto setup = bare();
  setup.copyLibrary = false;
  MiddlewareTestEnv env(setup);
  QFile::copy(MiddlewareTestEnv::BuiltLibrary(), env.ProgramFolder() + "libRLWWebService.so");
  // Level 2 can then only come from the ini next to the library that was loaded.
  TestSupport::WriteAll(env.ProgramFolder() + "RLW.ini", "[WebService]\r\nSecurityLevel=2\r\n");
  EXPECT_EQ(initializationFailure(), "");
  EXPECT_EQ(WSLibraryPath(), env.ProgramFolder() + "libRLWWebService.so");
  EXPECT_EQ(WSGetSecurityLevel(), 2);
  WSFinalization();
}

TEST(WSLoader, MissingExport) {
  auto setup = bare();
  setup.copyLibrary = false;
  MiddlewareTestEnv env(setup);
  // The file has the expected name and loads, but lacks one export, so the failure falls at the
  // symbol lookup and not at the load.
  QFile::copy(TestSupport::BuildDir() + "/tests/rlw-noclient/libRLWWebService.so",
              env.CommonFolder() + "libRLWWebService.so");
  EXPECT_EQ(initializationFailure(), kPrefix + "Unable to find the function \"GetNewClient\" in the library \"" +
                                         Paths::CommonFolder() + "libRLWWebService.so\"");
  EXPECT_FALSE(WSIsAvailable());
}

std::atomic<int> g_reports{0};
struct Receiver : RLWProgressReceiver {
  void LibraryProgress(float) override { ++g_reports; }
};

// A PostFile that reports progress when the procedure is installed.
int postWithProgress(MiddlewareTestEnv& env) {
  g_reports = 0;
  // Declared before the client, so it is destroyed after the client that holds its address.
  Receiver receiver;
  auto client = TRLWClient::Create();
  EXPECT_NE(client, nullptr);
  // EXPECT_NE carries on after a failure, and ASSERT_NE cannot be used in a function that returns
  // a value, so null needs its own way out.
  if (!client) return 0;
  EXPECT_TRUE(client->Initialize(&receiver, env.Host(), env.Port(), 5000, 0));
  qint32 session = -1;
  EXPECT_EQ(client->Login("quay", "quay", session), 0);
  TestSupport::WriteAll(env.Root() + "/f.bin", QByteArray(50000, 'f'));
  QString message;
  EXPECT_EQ(client->PostFile(session, env.Root() + "/f.bin", env.Port(), message), 0);
  return g_reports.load();
}

TEST(WSLoader, CountsLoadsAndInstallsProgressAtEachLoad) {
  MiddlewareTestEnv::Setup setup;
  setup.tls = false;
  MiddlewareTestEnv env(setup);
  WSInitialization();
  // The second call only raises the count to 2. The first WSFinalization brings it to 1 and the
  // library stays; the second brings it to 0, and from then on only the client object holds the
  // library.
  WSInitialization();
  EXPECT_TRUE(WSIsAvailable());
  EXPECT_EQ(WSLibraryPath(), Paths::CommonFolder() + "libRLWWebService.so");
  EXPECT_GT(postWithProgress(env), 0);
  WSFinalization();
  EXPECT_TRUE(libraryLoaded());
  {
    // A client object keeps the library loaded until it is released.
    auto client = TRLWClient::Create();
    ASSERT_NE(client, nullptr);
    WSFinalization();
    EXPECT_TRUE(libraryLoaded());
  }
  EXPECT_FALSE(libraryLoaded());
  EXPECT_FALSE(WSIsAvailable());
  WSInitialization();  // a fresh copy: the procedure is installed again
  EXPECT_GT(postWithProgress(env), 0);
  WSFinalization();
  EXPECT_FALSE(libraryLoaded());
}

TEST(WSLoader, SecurityLevelFromTheIniBesideTheLibrary) {
  MiddlewareTestEnv env(bare());
  // Section and key match in either case and quotes are dropped. Text that is no number, a key in
  // another section and an empty file all give 0.
  const struct {
    const char* ini;
    int level;
  } cases[] = {{"[WebService]\r\nSecurityLevel=3\r\n", 3},
               {"[webservice]\nsecuritylevel = \"1\"\n", 1},
               {"[WebService]\r\nSecurityLevel=abc\r\n", 0},
               {"[Other]\r\nSecurityLevel=2\r\n", 0},
               {"", 0}};
  WSInitialization();
  for (const auto& c : cases) {
    // The library stays loaded while the ini changes, so the level has to be read from the file at
    // each call.
    TestSupport::WriteAll(env.CommonFolder() + "RLW.ini", c.ini);
    EXPECT_EQ(WSGetSecurityLevel(), c.level) << c.ini;
  }
  WSFinalization();
}

}  // namespace
