/*
 * Checks how the program's global services and objects are built, used and torn down, working in a
 * temporary folder tree. A test first lays out the files or environment it needs, then calls
 * StartServices, and reads the results through globals and free functions such as AppNls and
 * WriteLanguage. InitializeObjects and FreeObjects form a second layer on top of the services, run
 * in stand-alone and in basket mode. The failure tests check that a bad skin, an impossible log
 * folder or an absent middleware library leaves the rest usable.
 */
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "app/NotifyPopup.h"
#include "app/WaitForm.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/XMLModuleSkin.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketLocalConfig.h"
#include "messaging/XMLConfig.h"
#include "messaging/XMLCustomEditor.h"
#include "messaging/XMLGroupVariable.h"
#include "messaging/RLWWebService.h"
#include "output/ZdocSenderThread.h"
#include "tests/app/AppTestSupport.h"

#include <QFileInfo>
#include <curl/curl.h>

// libcurl stays loaded when the middleware library is unloaded (LeakSanitizer needs its
// thread-local storage at exit).
static const bool kCurlKeptLoaded = curl_version_info(CURLVERSION_NOW) != nullptr;

using AppTest::Environment;

namespace {
// Adds nothing to the base: the derived name gives these tests their own suite, while root,
// program and globals are inherited.
class GlobalServices : public Environment {};
}  // namespace

TEST_F(GlobalServices, WithoutALanguageFolderTheTextsAreTheMissingKeyMarkers) {
  StartServices(false);
  ASSERT_TRUE(globals->CLMemory);
  EXPECT_EQ(globals->CLMemory->Language, "EN");
  EXPECT_EQ(globals->CLMemory->DocumentsInProgress, 0);
  // A key without a text comes back as its number padded to four digits plus a marker, so 12 gives
  // "0012#NLS".
  EXPECT_EQ(WriteLanguage(AppNls(), 12), "0012#NLS");
  EXPECT_EQ(WriteLanguage(AppNls(), 700), "0700#NLS");
  // The log folder was made under the data folder.
  EXPECT_TRUE(QFileInfo(root.path() + "/data/Quillpage/Logs").isDir());
  FinalizeCLMemory();
  EXPECT_FALSE(globals->CLMemory);
  EXPECT_EQ(AppNls(), nullptr);
  // With the services gone AppNls() is null, and WriteLanguage must accept that: the suffix
  // changes from "#NLS" to "#nil".
  EXPECT_EQ(WriteLanguage(AppNls(), 12), "0012#nil");
}

TEST_F(GlobalServices, LanguageFileAndSkinAreLoadedAndTheLanguageCanChange) {
  AppTest::WriteFile(root.path() + "/program/Common/Skins/Default.skin",
                     BuiltInSkinText());
  StartServices();
  EXPECT_EQ(WriteLanguage(AppNls(), 700), "T0700");
  EXPECT_EQ(AppNls()->LanguageName, "Test");

  // The file has to exist before SetLanguage("FR") is called. Its key 0700 is the padded form of
  // text number 700.
  AppTest::WriteFile(program + "NLS/FR/FR_Quillpage.nls", "[NLS]\r\nLanguageCode=FR\r\n0700=Enregistrer\r\n");
  globals->CLMemory->SetLanguage("FR");
  EXPECT_EQ(globals->CLMemory->Language, "FR");
  EXPECT_EQ(WriteLanguage(AppNls(), 700), "Enregistrer");
}

TEST_F(GlobalServices, ADamagedSkinFileIsLoggedAndTheServicesStillExist) {
  AppTest::WriteFile(root.path() + "/program/Common/Skins/Default.skin", "<Skin><unclosed>");
  StartServices();
  ASSERT_TRUE(globals->CLMemory);
  EXPECT_EQ(WriteLanguage(AppNls(), 700), "T0700");  // the language was loaded before the skin
  try {
    // StartServices let no exception out, so the load is repeated directly to show that Initialize
    // itself raises. Returning normally is the failure here.
    globals->CLMemory->Initialize();
    ADD_FAILURE() << "a damaged skin file must raise";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith("TTCLMemory.Initialize : ")) << e.Message().toStdString();
  }
}

TEST_F(GlobalServices, NoLogFolderStillGivesTheServices) {
  // The data folder lies under a plain file: no log folder can be made, also as root.
  AppTest::WriteFile(root.path() + "/plain", "x");
  // Set before StartServices, because the log folder is made during that call.
  qputenv("XDG_DATA_HOME", (root.path() + "/plain/data").toLocal8Bit());
  StartServices();
  ASSERT_TRUE(globals->CLMemory);
  EXPECT_EQ(WriteLanguage(AppNls(), 701), "T0701");
  ShowNotification("title", "text");  // a window using the services does not fail
  EXPECT_TRUE(globals->NotifyPopup);
}

TEST_F(GlobalServices, InitializeObjectsInBothModesAndFreeObjects) {
  StartServices();
  // The middleware library beside the program, as a basket installation has it.
  const QString common = root.path() + "/program/Common/";
  // QFile::copy does not create folders, so the target folder must exist first.
  ASSERT_TRUE(QDir().mkpath(common));
  ASSERT_TRUE(QFile::copy(TestSupport::BuildDir() + "/Common/libRLWWebService.so", common + "libRLWWebService.so"));
  AppTest::WriteFile(common + "RLW.ini", "[WebService]\r\nSecurityLevel=0\r\n");
  // Runs once the library and its ini are in place, and is paired with WSFinalization after the
  // last FreeObjects.
  WSInitialization();
  // The sender thread frees itself: the global objects only refer to it.
  const auto sender = std::make_shared<TZdocSenderControl>();
  globals->ZdocSender = sender;
  // The second pass also shows that a full set can be made again after FreeObjects.
  for (bool basket : {false, true}) {
    SCOPED_TRACE(basket ? "basket" : "stand-alone");
    // A leftover entry, so that the empty list checked below proves InitializeObjects clears it.
    BasketVariables.append(Headers::TDocVariable{});
    InitializeObjects(basket);
    ASSERT_TRUE(globals->ScanEngine);
    ASSERT_TRUE(globals->MainThumbsViewer);
    TThumbsViewer& strip = *globals->MainThumbsViewer;
    EXPECT_EQ(strip.WorkerCount(), 1);
    EXPECT_EQ(strip.ThumbWidth, 160);
    EXPECT_EQ(strip.ThumbHeight, 160);
    EXPECT_EQ(strip.BorderWidth, 2);
    EXPECT_EQ(globals->ScanEngine->Viewer, &strip);
    ASSERT_TRUE(strip.ScanEngine.Assigned());
    // Compares addresses, not values: strip and engine must share one page counter.
    EXPECT_EQ(strip.ScanEngine.PageCounter, &globals->ScanEngine->PageCounter);
    EXPECT_EQ(DataFolder, root.path() + "/data/Quillpage/");
    EXPECT_EQ(ExeFolder, program);
    EXPECT_TRUE(BasketVariables.isEmpty());
    EXPECT_EQ(bool(globals->BasketConfigComm), basket);
    EXPECT_EQ(bool(globals->BasketGEDComm), basket);
    EXPECT_EQ(bool(globals->BasketWFComm), basket);
    EXPECT_EQ(bool(globals->BasketLocalCfg), basket);
    if (basket) {
      EXPECT_EQ(globals->BasketConfigComm->ApplicationName, "Quillpage");
      EXPECT_EQ(globals->BasketLocalCfg->Folder, program + "LocalConfig/");
      // What the basket start-up makes later is freed with the rest.
      globals->GroupVariables = std::make_unique<TGroupVariableList>();
      globals->CustomEditors = std::make_unique<TCustomEditorList>();
    }

    // Takes the same mode as InitializeObjects. In the stand-alone pass the basket pointers were
    // already null; the basket pass is the one that tests their release.
    FreeObjects(basket);
    EXPECT_FALSE(globals->MainThumbsViewer);
    EXPECT_FALSE(globals->ScanEngine);
    EXPECT_FALSE(globals->BasketConfigComm);
    EXPECT_FALSE(globals->BasketGEDComm);
    EXPECT_FALSE(globals->BasketWFComm);
    EXPECT_FALSE(globals->BasketLocalCfg);
    EXPECT_FALSE(globals->GroupVariables);
    EXPECT_FALSE(globals->CustomEditors);
    // The test holds its own shared pointer, so this comparison shows that FreeObjects leaves the
    // global reference in place.
    EXPECT_EQ(globals->ZdocSender, sender);
  }
  WSFinalization();
}

TEST_F(GlobalServices, AFailedStepIsLoggedAndWhatWasMadeStays) {
  StartServices();
  // Basket mode without the middleware library: the clients cannot be made.
  ASSERT_FALSE(WSIsAvailable());
  // The failure must not escape as an exception. Engine, strip and data folder are still set
  // afterwards, while the basket client stays null.
  InitializeObjects(true);
  EXPECT_TRUE(globals->ScanEngine);
  EXPECT_TRUE(globals->MainThumbsViewer);
  EXPECT_FALSE(globals->BasketConfigComm);
  EXPECT_EQ(DataFolder, root.path() + "/data/Quillpage/");
  const QString errors = QString::fromUtf8(
      TestSupport::ReadAll(ProgramLog()->GetFileName(QString(), ".err")));
  EXPECT_TRUE(errors.contains("[InitializeObjects]:")) << errors.toStdString();
  // Basket mode again, now on a partly made set: FreeObjects has to cope with clients that are
  // null.
  FreeObjects(true);
  EXPECT_FALSE(globals->ScanEngine);
}

TEST_F(GlobalServices, OnlyOneSetOfGlobalObjectsAtATime) {
  StartServices();
  EXPECT_EQ(GlobalObjects(), globals.get());
  // The fixture's own set still exists, so constructing a second one must throw.
  EXPECT_THROW(TGlobalObjects second, Exception);
  // Destroying the set also clears what GlobalObjects() returns, and AppSkin() must then give null
  // instead of reaching into the destroyed set.
  globals.reset();
  EXPECT_EQ(GlobalObjects(), nullptr);
  EXPECT_EQ(AppSkin(), nullptr);
}
