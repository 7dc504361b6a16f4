// Every text number the program asks for has a text in every shipped language file: the
// numbers read from the code's calls and tables, and at run time every caption of every
// window in the states an operator reaches (drop-downs open, the indexing page with a
// document, the configuration page, the save dialog, the webcam window, the questions).
#include "tests/app/walkthrough/WalkThroughSupport.h"

#include "foundation/HVKNls.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <set>

namespace {

// The numbers the sources ask for: text calls with a literal number, Tags set in code,
// label tables ("name", number), loops over a range of numbers.
std::set<int> NumbersInCode() {
  std::set<int> numbers;
  const QRegularExpression calls(
      "(?:\\bText|WriteLanguage|GetText)\\((?:[^(),]+,\\s*)?(\\d{1,6})\\)|"
      "SetTag\\([^,]+,\\s*(\\d{1,6})\\)|"
      "\\{&\\w+,\\s*\"\\w+\",\\s*(\\d{1,6})\\}|"
      "SetTitleCaption\\(Text\\((\\d{1,6})\\)");
  const QRegularExpression loops("for \\(int n = (\\d+); n <= (\\d+); \\+\\+n\\)\\s*\\w+->addItem\\(Text\\(n\\)\\)");
  for (const char* folder : {"app", "foundation/widgets", "acquisition/widgets"}) {
    QDirIterator it(TestSupport::SourceDir() + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString text = QString::fromUtf8(TestSupport::ReadAll(it.next()));
      for (auto m = calls.globalMatch(text); m.hasNext();) {
        const auto match = m.next();
        for (int g = 1; g <= 4; ++g)
          if (!match.captured(g).isEmpty()) numbers.insert(match.captured(g).toInt());
      }
      for (auto m = loops.globalMatch(text); m.hasNext();) {
        const auto match = m.next();
        for (int n = match.captured(1).toInt(); n <= match.captured(2).toInt(); ++n) numbers.insert(n);
      }
    }
  }
  // Numbers computed from a base: the parameter items (base + value), the picker captions
  // (Tag 59 + i), the scan errors (9500 + the scanner's condition code, 0 to 23).
  for (int k = 1; k <= TQPFormScan::kParameters; ++k)
    for (int i = 0; i < TQPFormScan::ParameterValueCount(k); ++i) numbers.insert(TQPFormScan::ParameterNlsBase(k) + i);
  for (int i = 1; i <= 11; ++i) numbers.insert(59 + i);
  for (int c = 0; c <= 23; ++c) numbers.insert(9500 + c);
  return numbers;
}

QStringList LanguageFiles() {
  QStringList files;
  QDirIterator it(TestSupport::SourceDir() + "/resources/NLS", {"*.nls"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

TEST(LanguageTexts, EveryNumberTheCodeAsksForIsInEveryShippedLanguageFile) {
  const std::set<int> numbers = NumbersInCode();
  // The reading itself works: numbers of each kind of call are found.
  for (int n : {2, 49, 300, 410, 413, 417, 426, 700, 717, 1572, 9041, 100003})
    EXPECT_TRUE(numbers.count(n)) << n;
  const QStringList files = LanguageFiles();
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    THVKNls nls;
    nls.LoadFromFile(file, QStringLiteral("NLS"));
    QStringList missing;
    for (int n : numbers)
      if (nls.GetText(n).endsWith(QLatin1String("#NLS"))) missing << QString::number(n);
    EXPECT_TRUE(missing.isEmpty()) << file.toStdString() << " lacks " << missing.join(", ").toStdString();
  }
}

class LanguageTextsShown : public Walk::ProgramRun {};

// The windows in every state the operator reaches, walked control by control.
TEST_F(LanguageTextsShown, NoWindowShowsATextNumber) {
  QDir().mkpath(root.path() + "/host");
  ASSERT_NO_FATAL_FAILURE(Start({root.path() + "/host/result.txt", "Pdf"}));
  TQPFormScan& scan = Scan();
  // Every drop-down open in turn.
  for (int k = 1; k <= TQPFormScan::kParameters; ++k) {
    if (!scan.ImageParam[k - 1]->isEnabled()) continue;
    ASSERT_TRUE(Click::At(scan.ImageParam[k - 1]));
    ASSERT_TRUE(scan.PanelDeroulant->isVisible()) << k;
    Look();
    ASSERT_TRUE(Click::At(scan.lblPagesCount)) << k << " " << Click::Covering(scan.lblPagesCount);
  }
  ASSERT_TRUE(Click::At(scan.ImageProfile));
  Look();
  // The profile menu reaches over the count label's right end: its left end closes it.
  ASSERT_TRUE(Click::AtPoint(scan.lblPagesCount, QPoint(4, scan.lblPagesCount->height() / 2)));
  // The configuration page, then back.
  ASSERT_NO_FATAL_FAILURE(OpenConfiguration());
  ASSERT_TRUE(Click::At(Config().btnCancel));
  // The webcam window.
  answers.Expect([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  ASSERT_TRUE(Click::At(scan.ToolButtons[10]));
  // A page, ticked for deletion, then Validate: the question (No), the indexing page.
  const QString file = PagePicture("page.png");
  Strip().AddFromFiles(TQPFormScan::QuotedFileList({file}), false, false);
  ASSERT_TRUE(Walk::PumpUntil([&] { return !Strip().HasPendingThumbs() && Idle(); }, 30000));
  Look();
  ASSERT_TRUE(Click::At(Tile(0)->DeleteCheck()));
  answers.Expect("No");
  ASSERT_TRUE(Click::At(scan.ToolButtons[9]));
  ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormIndexing; }, 5000));
  Look();
  // The file name emptied: the indexing page refuses with its message.
  ASSERT_TRUE(Click::At(Indexing().edFilename));
  Indexing().edFilename->selectAll();
  QTest::keyClick(Indexing().edFilename, Qt::Key_Delete);
  answers.Expect("OK");
  ASSERT_TRUE(Click::At(Indexing().BtnValidateDocument));
  ASSERT_TRUE(answers.Done()) << answers.Seen.join("\n").toStdString() << "\nunexpected: "
                              << answers.Unexpected.join("\n").toStdString();
  // Cancel the batch: its question, Yes.
  answers.Expect("Yes");
  ASSERT_TRUE(Click::At(Indexing().btnCancel));
  ASSERT_TRUE(Walk::PumpUntil([&] { return ShownPage() == window->QPFormScan; }, 5000));
  Look();
  EXPECT_EQ(answers.Seen.size(), 4) << answers.Seen.join("\n").toStdString();
  EXPECT_TRUE(answers.Unexpected.isEmpty()) << answers.Unexpected.join("\n").toStdString();
  EXPECT_TRUE(TextNumbersSeen().isEmpty()) << TextNumbersSeen().join(", ").toStdString();
}

}  // namespace
