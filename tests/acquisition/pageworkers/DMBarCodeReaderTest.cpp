// The decoder binding against the scripted library, which answers from a script and logs
// every call, so the error texts, corner arithmetic, "$" texts and the release of results
// after every call can be checked without images.
#include "acquisition/DMBarCodeReader.h"

#include "foundation/Exception.h"
#include "foundation/HVKCrypt.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <cstdlib>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

QString ScriptedLibrary(const char* name = "libPtDMDecodeScripted.so") {
  return TestSupport::BuildDir() + "/tests/dmdecode-libs/" + QLatin1String(name);
}

class DMEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(Temp());
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(Temp()));
    qputenv("QP_DMDECODE_SCRIPT", QFile::encodeName(dir_.path() + "/script.txt"));
    qputenv("QP_DMDECODE_CALLS", QFile::encodeName(dir_.path() + "/calls.txt"));
  }
  void TearDown() override {
    qputenv("TMPDIR", savedTmp_);
    qunsetenv("QP_DMDECODE_SCRIPT");
    qunsetenv("QP_DMDECODE_CALLS");
  }
  QString Temp() const { return dir_.path() + "/tmp"; }
  void Script(const QByteArray& lines) { TestSupport::WriteAll(dir_.path() + "/script.txt", lines); }
  QStringList Calls() const {
    return QString::fromUtf8(TestSupport::ReadAll(dir_.path() + "/calls.txt")).split('\n', Qt::SkipEmptyParts);
  }
  QString Page(const QString& name) {
    const QString path = dir_.path() + "/" + name;
    TestSupport::WriteAll(path, "not read by the scripted library");
    return path;
  }
  // Every decoding call was released, and each call had its own prepared record.
  void ExpectEveryCallReleased() const {
    const QStringList calls = Calls();
    const auto count = [&](const QString& prefix) {
      return std::count_if(calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(prefix); });
    };
    EXPECT_GT(count("FromFile"), 0);
    EXPECT_EQ(count("Init"), count("FromFile"));
    EXPECT_EQ(count("Free"), count("FromFile"));
    for (int i = 0; i < calls.size(); ++i)
      if (calls[i].startsWith("FromFile")) {
        ASSERT_LT(i + 1, calls.size());
        EXPECT_EQ(calls[i + 1], "Free") << "call " << i;
      }
  }

  QTemporaryDir dir_;
  QByteArray savedTmp_;
};

QString CreateError(const QString& path) {
  try {
    TDMEngine engine(path);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

QString DecodeError(TDMEngine& engine, const QString& file, bool retry) {
  try {
    engine.DecodeFromFile(file, retry);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

TEST_F(DMEngineTest, LibraryMissingOrNotALibrary) {
  const QString missing = dir_.path() + "/Common/libPtDMDecode.so";
  EXPECT_EQ(CreateError(missing),
            QStringLiteral("[TDMEngine.Create] Unable to find the file \"%1\"").arg(missing));
  const QString text = Page("libPtDMDecode.so");
  EXPECT_EQ(CreateError(text), QStringLiteral("[TDMEngine.Create] Unable to load the file \"%1\"").arg(text));
}

TEST_F(DMEngineTest, KeepsOnlyTextsAddressedToTheWorkstation) {
  const QString stored = HVKEncryptString(QStringLiteral("->K@SEP7"), true);
  ASSERT_TRUE(stored.endsWith('$'));
  Script("*.bmp\t1"
         "\t10,20,110,22,108,120,8,118\t->SEP"
         "\t0,0,1,0,1,1,0,1\tSEP"
         "\t0,0,1,0,1,1,0,1\t ->blank first"
         "\t5,6,7,8,9,10,11,12\t->"
         "\t1,2,3,4,5,6,7,8\t" + stored.toLatin1() + "\n");
  TDMEngine engine(ScriptedLibrary());
  engine.DecodeFromFile(Page("Scan_0001.bmp"), false);
  ASSERT_EQ(engine.Count(), 3);
  const TSimpleBarcodeData& first = engine.GetBarcode(0);
  EXPECT_EQ(first.Text, "->SEP");
  EXPECT_EQ(first.MinX, 8);
  EXPECT_EQ(first.MinY, 20);
  EXPECT_EQ(first.MaxX, 110);
  EXPECT_EQ(first.MaxY, 120);
  EXPECT_THAT(first.Points, ElementsAre(10, 20, 110, 22, 108, 120, 8, 118));
  EXPECT_EQ(engine.GetBarcode(1).Text, "->");
  EXPECT_EQ(engine.GetBarcode(2).Text, "->K@SEP7");
  EXPECT_THAT(engine.GetBarcode(2).Points, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_THROW(engine.GetBarcode(3), Exception);
  EXPECT_THROW(engine.GetBarcode(-1), Exception);
  ExpectEveryCallReleased();

  // A later decode starts from an empty list.
  Script("*\t1\n");
  engine.DecodeFromFile(Page("Scan_0002.bmp"), false);
  EXPECT_EQ(engine.Count(), 0);
  EXPECT_THROW(engine.GetBarcode(0), Exception);
}

TEST_F(DMEngineTest, FailuresCarryThePrefixAndStillReleaseTheResults) {
  struct Case {
    const char* library;
    QByteArray script;
    QString error;  // after the "[TDMEngine.DecodeFromFile(<file>)] : " prefix
  } cases[] = {
      {"libPtDMDecodeScripted.so", "*\t3\n", "Decoding Error (3)"},
      {"libPtDMDecodeScripted.so", "*\t2\n", "Decoding Error (2)"},
      {"libPtDMDecodeScripted.so", "*\t1\t0,0,0,0,0,0,0,0\tgarbage$\n", "The data is invalid."},
      {"libPtDMDecodeScriptedNoFromFile.so", "*\t1\n", "Cannot find PtDMDecodeFromFile function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    QFile::remove(dir_.path() + "/calls.txt");
    Script(c.script);
    TDMEngine engine(ScriptedLibrary(c.library));
    const QString file = Page("Scan_0003.bmp");
    EXPECT_EQ(DecodeError(engine, file, false),
              QStringLiteral("[TDMEngine.DecodeFromFile(%1)] : ").arg(file) + c.error);
    EXPECT_EQ(engine.Count(), 0);
    const QStringList calls = Calls();
    EXPECT_EQ(calls.count("Init"), 1);
    EXPECT_EQ(calls.count("Free"), 1);
  }
}

TEST_F(DMEngineTest, RetryDecodesAJpegCopyAndLeavesNothingBehind) {
  const QString page = dir_.path() + "/Scan_0004.bmp";
  ASSERT_EQ(TestSupport::Run("convert-im6.q16", {"-size", "40x30", "xc:white", "BMP3:" + page}), 0);
  struct Case {
    QByteArray script;
    QString error;
  } cases[] = {
      {"*.bmp\t3\n*.jpg\t1\t10,20,110,22,108,120,8,118\t->SEP\n", ""},
      {"*.bmp\t3\n*.jpg\t4\n", "Decoding Error (4)"},
      {"*.bmp\t1\t0,0,0,0,0,0,0,0\tbroken$\n*.jpg\t3\n", "Decoding Error (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.toStdString());
    QFile::remove(dir_.path() + "/calls.txt");
    Script(c.script);
    TDMEngine engine(ScriptedLibrary());
    EXPECT_EQ(DecodeError(engine, page, true),
              c.error.isEmpty() ? QString() : QStringLiteral("[TDMEngine.DecodeFromFile(%1)] : ").arg(page) + c.error);
    EXPECT_EQ(engine.Count(), c.error.isEmpty() ? 1 : 0);
    const QStringList calls = Calls();
    ASSERT_EQ(calls.size(), 6);
    EXPECT_EQ(calls[1], "FromFile Scan_0004.bmp");
    EXPECT_THAT(calls[4].toStdString(), ::testing::MatchesRegex(R"(FromFile \{[0-9A-F-]{36}\}\.jpg)"));
    ExpectEveryCallReleased();
    EXPECT_THAT(QDir(Temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                ::testing::IsEmpty());
  }
}

TEST_F(DMEngineTest, RetryOfAnUnreadablePageReportsTheLoadFailure) {
  Script("*\t3\n");
  TDMEngine engine(ScriptedLibrary());
  const QString page = Page("Scan_0005.bmp");
  const QString error = DecodeError(engine, page, true);
  EXPECT_TRUE(error.startsWith(QStringLiteral("[TDMEngine.DecodeFromFile(%1)] : ").arg(page))) << error.toStdString();
  EXPECT_FALSE(error.contains("Decoding Error")) << error.toStdString();
  EXPECT_EQ(Calls(), QStringList({"Init", "FromFile Scan_0005.bmp", "Free"}));
  EXPECT_THAT(QDir(Temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), ::testing::IsEmpty());
}

TEST_F(DMEngineTest, TiffPageIsReadThroughTheRetry) {
  const QString pages = TestSupport::BuildDir() + "/tests/dm-pages/";
  if (!QFileInfo::exists(pages + "removesep.tif"))
    TestSupport::Run(TestSupport::SourceDir() + "/tools/make-dm-fixtures", {TestSupport::BuildDir() + "/tests/dm-pages"}, nullptr, 600000);
  TDMEngine engine(TestSupport::BuildDir() + "/Common/libPtDMDecode.so");
  EXPECT_THROW(engine.DecodeFromFile(pages + "removesep.tif", false), Exception);
  EXPECT_EQ(DecodeError(engine, pages + "removesep.tif", true), QString());
  ASSERT_EQ(engine.Count(), 1);
  EXPECT_EQ(engine.GetBarcode(0).Text, "->R@SEP1");
  EXPECT_NEAR(engine.GetBarcode(0).MinX, 1900, 4);
  EXPECT_NEAR(engine.GetBarcode(0).MinY, 300, 4);
  EXPECT_THAT(QDir(Temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), ::testing::IsEmpty());
}
