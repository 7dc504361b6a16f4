// The DataMatrix decoder library as the program loads it, checked against dmtxread, an
// independent reader of the same symbols, on A4 pages made by zint, dmtxwrite and
// ImageMagick.
#include "platform/dmdecode/PtDMDecode.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include "tests/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <dlfcn.h>

#include <array>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using ::testing::UnorderedElementsAreArray;

namespace {

struct Symbol {
  QString text;
  std::array<double, 8> corners{};
};

QString LibraryPath() { return TestSupport::BuildDir() + "/Common/libPtDMDecode.so"; }

// The pages made by tools/make-dm-fixtures (made here when the test runs on its own).
QString Pages() {
  const QString dir = TestSupport::BuildDir() + "/tests/dm-pages";
  if (QDir(dir).entryList({".made-by-*"}, QDir::Hidden | QDir::Files).isEmpty())
    TestSupport::Run(TestSupport::SourceDir() + "/tools/make-dm-fixtures", {dir}, nullptr, 600000);
  return dir + "/";
}

// The noisy pages made by tools/make-dm-search-pages --test.
QString NoisyPages() {
  const QString dir = TestSupport::BuildDir() + "/tests/dm-noisy-pages";
  if (QDir(dir).entryList({".made-by-*"}, QDir::Hidden | QDir::Files).isEmpty())
    TestSupport::Run(TestSupport::SourceDir() + "/tools/make-dm-search-pages", {dir, "--test"}, nullptr, 900000);
  return dir + "/";
}

class Library {
public:
  Library() {
    handle_ = dlopen(QFile::encodeName(LibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    init_ = reinterpret_cast<TPtDMDecodeInit>(dlsym(handle_, "PtDMDecodeInit"));
    decode_ = reinterpret_cast<TPtDMDecodeFromFile>(dlsym(handle_, "PtDMDecodeFromFile"));
    free_ = reinterpret_cast<TPtDMDecodeFree>(dlsym(handle_, "PtDMDecodeFree"));
    fromGrey_ = reinterpret_cast<TPtDMDecodeFromGrey>(dlsym(handle_, "PtDMDecodeFromGrey"));
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool Ready() const { return init_ && decode_ && free_ && fromGrey_; }
  TPtDMDecodeFromFile FromFile() const { return decode_; }

  // The library's result; symbols filled on success.
  int Decode(const QString& file, std::vector<Symbol>* symbols = nullptr) const {
    TDMDecodeOptions options{};
    TDMDecodeResults results;
    init_(&results);
    const int r = decode_(QFile::encodeName(file).constData(), &options, &results);
    for (int i = 0; r == PtDMDecodeSuccess && symbols && i < results.Count; ++i) {
      Symbol s;
      s.text = QString::fromLatin1(results.Entries[i].Text);
      for (int k = 0; k < 8; ++k) s.corners[size_t(k)] = results.Entries[i].Corners[k];
      symbols->push_back(s);
    }
    free_(&results);
    EXPECT_EQ(results.Entries, nullptr);
    EXPECT_EQ(results.Count, 0);
    return r;
  }

  // The same on pixels the caller has loaded.
  int DecodeGrey(const unsigned char* pixels, int width, int height, bool oneBit, std::vector<Symbol>* symbols) const {
    TDMDecodeOptions options{};
    TDMDecodeResults results;
    init_(&results);
    const int r = fromGrey_(pixels, width, height, oneBit ? 1 : 0, &options, &results);
    for (int i = 0; r == PtDMDecodeSuccess && symbols && i < results.Count; ++i) {
      Symbol s;
      s.text = QString::fromLatin1(results.Entries[i].Text);
      for (int k = 0; k < 8; ++k) s.corners[size_t(k)] = results.Entries[i].Corners[k];
      symbols->push_back(s);
    }
    free_(&results);
    return r;
  }
  TPtDMDecodeFromGrey FromGrey() const { return fromGrey_; }

private:
  void* handle_ = nullptr;
  TPtDMDecodeFromGrey fromGrey_ = nullptr;
  TPtDMDecodeInit init_ = nullptr;
  TPtDMDecodeFromFile decode_ = nullptr;
  TPtDMDecodeFree free_ = nullptr;
};

// dmtxread writes the texts to its output and, with -v, one block per symbol with its
// corners to its error output, in the same order.
std::vector<Symbol> ParseDmtxread(const QString& output, const QString& blocks) {
  const QStringList texts = output.split('\n', Qt::SkipEmptyParts);
  static const QRegularExpression corner(R"(Corner \d: \(([-\d.]+), ([-\d.]+)\))");
  std::vector<double> values;
  for (auto it = corner.globalMatch(blocks); it.hasNext();) {
    const auto m = it.next();
    values.push_back(m.captured(1).toDouble());
    values.push_back(m.captured(2).toDouble());
  }
  EXPECT_EQ(values.size(), size_t(texts.size()) * 8);
  std::vector<Symbol> symbols;
  for (int i = 0; i < texts.size() && size_t(i + 1) * 8 <= values.size(); ++i) {
    Symbol s;
    s.text = texts[i];
    std::copy(values.begin() + i * 8, values.begin() + (i + 1) * 8, s.corners.begin());
    symbols.push_back(s);
  }
  return symbols;
}

class Dmtxread {
public:
  Dmtxread(const QString& file, const QStringList& options) {
    process_.start("dmtxread", options + QStringList{"-n", "-v", file});
  }
  std::vector<Symbol> Symbols() {
    EXPECT_TRUE(process_.waitForFinished(120000));
    return ParseDmtxread(QString::fromLatin1(process_.readAllStandardOutput()),
                         QString::fromLatin1(process_.readAllStandardError()));
  }

private:
  QProcess process_;
};

// What dmtxread (full size, no time limit) found on the page when the fixture maker ran it.
std::vector<Symbol> RecordedDmtxread(const QString& page) {
  return ParseDmtxread(QString::fromLatin1(TestSupport::ReadAll(page + ".dmtxread")),
                       QString::fromLatin1(TestSupport::ReadAll(page + ".dmtxread-v")));
}

QStringList Texts(const std::vector<Symbol>& symbols) {
  QStringList texts;
  for (const Symbol& s : symbols) texts << s.text;
  return texts;
}

const QStringList kPages = {"removesep.bmp", "removesep-24.bmp", "removesep.jpg", "removesep.png",
                            "keepsep.bmp",   "plainsep.bmp",     "attach.bmp",    "two.png",
                            "blank.bmp"};

}  // namespace

TEST(DMDecodeLibrary, ExportsOnlyItsEntryPoints) {
  QProcess nm;
  nm.start("nm", {"-D", "--defined-only", LibraryPath()});
  ASSERT_TRUE(nm.waitForFinished());
  QStringList names;
  for (const QString& line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    names << line.section(' ', -1);
  EXPECT_THAT(names, UnorderedElementsAreArray({"PtDMDecodeInit", "PtDMDecodeFromFile", "PtDMDecodeFree",
                                                "PtDMDecodeFromGrey"}));
}

TEST(DMDecodeLibrary, ReadsTheSameTextsAsDmtxread) {
  Library library;
  ASSERT_TRUE(library.Ready()) << dlerror();
  const QString pages = Pages();
  // dmtxread at half size (these symbols are large enough for it), all pages at once. No
  // time limit for the peer: on a loaded machine its 5 s ran out before it found a symbol,
  // and the texts it finds are what we compare against.
  std::map<QString, std::unique_ptr<Dmtxread>> peers;
  for (const QString& page : kPages)
    peers[page] = std::make_unique<Dmtxread>(pages + page, QStringList{"-S", "2"});
  for (const QString& page : kPages) {
    SCOPED_TRACE(page.toStdString());
    std::vector<Symbol> ours;
    ASSERT_EQ(library.Decode(pages + page, &ours), PtDMDecodeSuccess);
    const QStringList expected = Texts(peers[page]->Symbols());
    EXPECT_THAT(Texts(ours), UnorderedElementsAreArray(expected));
    EXPECT_EQ(ours.size(), page == "blank.bmp" ? 0u : page == "two.png" ? 2u : 1u);
  }
}

TEST(DMDecodeLibrary, CornersMatchDmtxreadAtFullSize) {
  Library library;
  ASSERT_TRUE(library.Ready());
  const QString pages = Pages();
  const QStringList checked = {"removesep.png", "two.png", "attach.bmp", "removesep.jpg"};
  std::map<QString, std::unique_ptr<Dmtxread>> peers;
  for (const QString& page : checked) peers[page] = std::make_unique<Dmtxread>(pages + page, QStringList{});
  for (const QString& page : checked) {
    SCOPED_TRACE(page.toStdString());
    std::vector<Symbol> ours;
    ASSERT_EQ(library.Decode(pages + page, &ours), PtDMDecodeSuccess);
    const std::vector<Symbol> theirs = peers[page]->Symbols();
    ASSERT_EQ(ours.size(), theirs.size());
    for (const Symbol& s : ours) {
      auto match = std::find_if(theirs.begin(), theirs.end(), [&](const Symbol& t) { return t.text == s.text; });
      ASSERT_NE(match, theirs.end()) << s.text.toStdString();
      // Looser than FindsEverySymbolDmtxreadFindsAndNothingElse, which holds them to 2 pixels.
      for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(s.corners[k], match->corners[k], 4.0) << s.text.toStdString() << " value " << k;
    }
  }
  // Origin at the top left: the symbol placed at 1900, 300 (its 20-pixel margin in front)
  // has its L corner at the left of its bottom row.
  std::vector<Symbol> two;
  library.Decode(pages + "two.png", &two);
  auto arrow = std::find_if(two.begin(), two.end(), [](const Symbol& s) { return s.text == "->SEP"; });
  ASSERT_NE(arrow, two.end());
  EXPECT_NEAR(arrow->corners[0], 1920, 4);
  EXPECT_NEAR(arrow->corners[1], 439, 4);
  EXPECT_NEAR(arrow->corners[5], 320, 4);
}

TEST(DMDecodeLibrary, AnswersFailureCodes) {
  Library library;
  ASSERT_TRUE(library.Ready());
  QTemporaryDir dir;
  TestSupport::WriteAll(dir.path() + "/text.png", "not an image");
  TestSupport::WriteAll(dir.path() + "/cut.png", TestSupport::ReadAll(Pages() + "removesep.png").left(300));
  QDir().mkpath(dir.path() + "/folder.png");
  struct Case {
    QString file;
    int result;
  } cases[] = {
      {dir.path() + "/missing.png", PtDMDecodeFileMissing},
      {dir.path() + "/folder.png", PtDMDecodeFileMissing},
      {dir.path() + "/text.png", PtDMDecodeUnreadableImage},
      {dir.path() + "/cut.png", PtDMDecodeUnreadableImage},
      // TIFF pages reach the engine's JPEG retry.
      {Pages() + "removesep.tif", PtDMDecodeUnreadableImage},
  };
  for (const Case& c : cases) EXPECT_EQ(library.Decode(c.file), c.result) << c.file.toStdString();

  // Null arguments are refused, not followed.
  TDMDecodeOptions options{};
  TDMDecodeResults results{};
  const TPtDMDecodeFromFile decode = library.FromFile();
  EXPECT_EQ(decode(nullptr, &options, &results), PtDMDecodeFileMissing);
  EXPECT_EQ(decode("x", &options, nullptr), PtDMDecodeDecoderFailure);
}

TEST(DMDecodeLibrary, ReadsFilesWhoseNamesAreNotAscii) {
  Library library;
  ASSERT_TRUE(library.Ready());
  QTemporaryDir dir;
  const QString page = dir.path() + QStringLiteral("/S\u00e9parateur \u00e0 lire.png");
  ASSERT_TRUE(QFile::copy(Pages() + "removesep.png", page));
  std::vector<Symbol> symbols;
  ASSERT_EQ(library.Decode(page, &symbols), PtDMDecodeSuccess);
  EXPECT_EQ(Texts(symbols), QStringList({"->R@SEP1"}));
}

TEST(DMDecodeLibrary, SeveralThreadsDecodeAtOnce) {
  Library library;
  ASSERT_TRUE(library.Ready());
  const QString pages = Pages();
  const std::map<QString, QString> expected = {
      {"removesep.png", "->R@SEP1"}, {"keepsep.bmp", "->K@SEP1"}, {"attach.bmp", "->PJ7"},
      {"plainsep.bmp", "SEP"}};
  std::vector<std::future<QStringList>> runs;
  for (const auto& [page, text] : expected)
    runs.push_back(std::async(std::launch::async, [&, page = page] {
      QStringList texts;
      for (int i = 0; i < 2; ++i) {
        std::vector<Symbol> symbols;
        library.Decode(pages + page, &symbols);
        texts << Texts(symbols);
      }
      return texts;
    }));
  size_t i = 0;
  for (const auto& [page, text] : expected)
    EXPECT_EQ(runs[i++].get(), QStringList({text, text})) << page.toStdString();
}

// The decoder looks only where its locator sees a symbol-like shape: it must still find every
// symbol dmtxread finds on a whole-page scan at full size, turned, skewed, from 0.25 mm to
// 1 mm a module, rectangular, on grey and colour pages, with the same text and corners
// within 2 pixels, and nothing on pages without a symbol (letters included).
TEST(DMDecodeLibrary, FindsEverySymbolDmtxreadFindsAndNothingElse) {
  Library library;
  ASSERT_TRUE(library.Ready());
  const QString pages = Pages();
  const QStringList withSymbols = {"removesep.png", "keepsep.bmp", "plainsep.bmp", "attach.bmp",
                                   "two.png",       "rotations.bmp", "skews.bmp", "modules.bmp",
                                   "grey.jpg",      "colour-24.bmp"};
  for (const QString& page : withSymbols) {
    SCOPED_TRACE(page.toStdString());
    const std::vector<Symbol> theirs = RecordedDmtxread(pages + page);
    ASSERT_FALSE(theirs.empty());
    std::vector<Symbol> ours;
    ASSERT_EQ(library.Decode(pages + page, &ours), PtDMDecodeSuccess);
    EXPECT_THAT(Texts(ours), UnorderedElementsAreArray(Texts(theirs)));
    for (const Symbol& t : theirs) {
      auto match = std::find_if(ours.begin(), ours.end(), [&](const Symbol& s) { return s.text == t.text; });
      if (match == ours.end()) continue;  // reported above
      for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(match->corners[k], t.corners[k], 2.0) << t.text.toStdString() << " value " << k;
    }
  }
  EXPECT_EQ(RecordedDmtxread(pages + "rotations.bmp").size(), 4u);
  EXPECT_EQ(RecordedDmtxread(pages + "skews.bmp").size(), 4u);
  EXPECT_EQ(RecordedDmtxread(pages + "modules.bmp").size(), 5u);

  for (const QString page : {"blank.bmp", "letter.bmp", "letter-24.bmp"}) {
    std::vector<Symbol> ours;
    ASSERT_EQ(library.Decode(pages + page, &ours), PtDMDecodeSuccess);
    EXPECT_EQ(Texts(ours), QStringList()) << page.toStdString();
  }
}

// Pages whose dark shapes run from edge to edge (the SANE test backend's colour pattern) or
// that hold a photograph: the symbol dmtxread finds is found, whatever its module size, and
// nothing where there is none.
TEST(DMDecodeLibrary, FindsTheSymbolOnPatternAndPhotoPages) {
  Library library;
  ASSERT_TRUE(library.Ready());
  const QString pages = NoisyPages();
  const struct {
    const char* page;
    QStringList texts;
  } cases[] = {
      {"pattern-a4-grey-050.png", {"->SEP-PATTERN"}},
      {"pattern-a4-grey-025.png", {"->SEP-PATTERN-FINE"}},
      {"pattern-a4-grey-none.png", {}},
      {"photo-a4-colour-050.bmp", {"->SEP-PHOTO"}},
      {"photo-a4-colour-none.bmp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // What dmtxread found when the pages were made, one text a line.
    EXPECT_EQ(QString::fromLatin1(TestSupport::ReadAll(pages + c.page + ".dmtxread")).split('\n', Qt::SkipEmptyParts),
              c.texts);
    std::vector<Symbol> ours;
    ASSERT_EQ(library.Decode(pages + c.page, &ours), PtDMDecodeSuccess);
    EXPECT_EQ(Texts(ours), c.texts);
  }
}

// A caller that has already loaded the page hands its grey pixels over: the same symbols,
// corners and order as from the file; unusable pixels are refused.
TEST(DMDecodeLibrary, DecodesPixelsTheCallerLoaded) {
  Library library;
  ASSERT_TRUE(library.Ready());
  const QString pages = Pages();
  for (const QString page : {"two.png", "removesep.bmp", "removesep-24.bmp"}) {
    SCOPED_TRACE(page.toStdString());
    TIEBitmap bitmap;
    TIOParamsVals params;
    if (page.endsWith(".png"))
      LoadPngFile(pages + page, bitmap, params);
    else
      LoadBmpFile(pages + page, bitmap, params);
    const int width = int(bitmap.Width()), height = int(bitmap.Height());
    std::vector<unsigned char> grey(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) RowToGray(bitmap, y, grey.data() + size_t(y) * size_t(width));
    const std::vector<unsigned char> before = grey;
    std::vector<Symbol> fromFile, fromPixels;
    ASSERT_EQ(library.Decode(pages + page, &fromFile), PtDMDecodeSuccess);
    ASSERT_EQ(library.DecodeGrey(grey.data(), width, height, bitmap.PixelFormat() == ie1g, &fromPixels),
              PtDMDecodeSuccess);
    ASSERT_FALSE(fromFile.empty());
    EXPECT_EQ(Texts(fromPixels), Texts(fromFile));
    for (size_t i = 0; i < std::min(fromFile.size(), fromPixels.size()); ++i)
      EXPECT_EQ(fromPixels[i].corners, fromFile[i].corners);
    EXPECT_TRUE(grey == before) << "the caller's pixels were changed";
  }
  const unsigned char pixel = 255;
  const struct {
    const unsigned char* pixels;
    int width, height;
    int result;
  } refused[] = {
      {nullptr, 10, 10, PtDMDecodeUnreadableImage},
      {&pixel, 0, 1, PtDMDecodeUnreadableImage},
      {&pixel, 1, -1, PtDMDecodeUnreadableImage},
      {&pixel, 1, 1, PtDMDecodeSuccess},
  };
  for (const auto& c : refused)
    EXPECT_EQ(library.DecodeGrey(c.pixels, c.width, c.height, false, nullptr), c.result) << c.width << "x" << c.height;
  TDMDecodeOptions options{};
  EXPECT_EQ(library.FromGrey()(&pixel, 1, 1, 0, &options, nullptr), PtDMDecodeDecoderFailure);
}
