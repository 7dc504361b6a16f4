// The indexing page: date texts and key filters as tables, the grid and its editors, the
// page buttons, validation (file name, mandatory fields) and the hand-over to the generator.
#include "app/AppHeaders.h"
#include "app/CustomEditorComponents.h"
#include "app/TQPIndexingForm.h"
#include "foundation/HVKLog.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLCustomEditor.h"
#include "output/ScanDocGenerator.h"
#include "platform/imaging/TIEBitmap.h"
#include "tests/app/PageTestSupport.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Var = Headers::TDocVariable;

// ---- Plain functions -------------------------------------------------------------------

TEST(IndexingDateTexts, ServerAndDisplayForms) {
  // Each input goes through both functions, which work in opposite directions: a day-first date
  // gives only a server text, a server date only a display text, and whatever fits neither form
  // gives an empty string.
  struct Case { const char* in; const char* server; const char* display; };
  const Case cases[] = {
      {"01/03/2024", "2024-03-01 00:00:00", ""},
      {" 01/03/2024 ", "2024-03-01 00:00:00", ""},
      {"1/3/2024", "", ""},            // one-digit day and month: no value
      {"01/03/24", "", ""},            // short year: not 19 characters
      {"2024-03-01 00:00:00", "", "01/03/2024"},
      {"2024-03-01", "", "01/03/2024"},
      {"2024-3-1", "", ""},
      {"", "", ""},
      {"01-03-2024", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateForServer(c.in), c.server) << c.in;
    EXPECT_EQ(FormatDateForDisplay(c.in), c.display) << c.in;
  }
}

TEST(IndexingKeyFilters, DateKeys) {
  // A key that passes comes back unchanged; a refused one comes back as the null character, which
  // the editors must treat as nothing typed.
  for (QChar k : {QChar(u'0'), QChar(u'9'), QChar(u'/'), QChar(kKeyBackspace)}) EXPECT_EQ(DateEditKeyPress(k), k);
  for (QChar k : {QChar(u'a'), QChar(u'-'), QChar(u'.'), QChar(kKeyCtrlV), QChar(u' ')})
    EXPECT_TRUE(DateEditKeyPress(k).isNull()) << int(k.unicode());
}

TEST(IndexingKeyFilters, IntegerKeys) {
  // The caret matters for the sign: "-" passes only at position 0 of a text without one, and with
  // "-12" nothing passes at position 0, not even Backspace, so the sign stays first.
  struct Case { const char* text; int caret; QChar key; bool kept; };
  const Case cases[] = {
      {"", 0, u'5', true},          {"12", 2, u'a', false},      {"12", 2, u'.', false},
      {"12", 0, u'-', true},        {"12", 1, u'-', false},      {"", 0, u'-', true},
      {"-12", 3, u'-', false},      {"-12", 0, u'3', false},     {"-12", 0, QChar(kKeyBackspace), false},
      {"-12", 3, u'3', true},       {"-12", 3, QChar(kKeyBackspace), true},
      {"12", 1, QChar(kKeyCtrlC), true}, {"12", 1, QChar(kKeyCtrlV), true}, {"12", 1, QChar(kKeyCtrlX), true},
  };
  for (const Case& c : cases) {
    const QChar got = IntegerEditKeyPress(c.text, c.caret, c.key);
    EXPECT_EQ(!got.isNull(), c.kept) << c.text << " caret " << c.caret << " key " << int(c.key.unicode());
    if (c.kept) {
      EXPECT_EQ(got, c.key);
    }
  }
}

TEST(IndexingKeyFilters, DoubleKeysUnderPointAndComma) {
  // result: the character typed, or 0 when refused.
  struct Case { const char* text; QChar key; QChar point; char16_t result; };
  // The key is turned into the separator before the checks run: with point "," and text "1,5", "."
  // becomes "," and is then refused as the second one.
  const Case cases[] = {
      {"1", u'.', u'.', u'.'}, {"1", u',', u'.', u'.'},   // "," becomes the separator
      {"1", u',', u',', u','}, {"1", u'.', u',', u','},   // decimal comma: "." becomes ","
      {"1,5", u',', u',', 0},  {"1,5", u'.', u',', 0},    // a second separator
      {"", u',', u',', 0},     {"-", u',', u',', 0},      // never first, never after a lone "-"
      {"-1", u'-', u',', 0},   {"1", u'-', u',', u'-'},   // "-" refused only after a leading one
      {"1", u'a', u',', 0},    {"1", u'7', u',', u'7'},
      {"1", QChar(kKeyBackspace), u',', kKeyBackspace}, {"1", QChar(kKeyCtrlV), u',', kKeyCtrlV},
      // Under the decimal comma "." is first replaced, so "." itself never passes as ".".
      {"1,5", u'.', u',', 0},
  };
  for (const Case& c : cases) {
    const QChar got = DoubleEditKeyPress(c.text, c.key, c.point);
    // Compared as numbers, so a refusal shows as 0 in a failure message instead of an unprintable
    // character.
    EXPECT_EQ(int(got.unicode()), int(c.result)) << c.text << " key " << int(c.key.unicode()) << " point " << int(c.point.unicode());
  }
}

// ---- The page --------------------------------------------------------------------------

class MainWindow : public PageTest::MainWindowStandIn {
public:
  void AddDocumentsInProgress(int count) override { Calls << QStringLiteral("Add %1").arg(count); }
  void ClearScanData() override { Calls << QStringLiteral("Clear"); }
  void PlaceScanButtonsOnStrip() override { Calls << QStringLiteral("Place"); }
  // The calls in the order they came, so a test can check the sequence as well as the fact of each
  // call.
  QStringList Calls;
};

// Three editors that variables pick by their type name, "codes" finding "Codes" whatever the case.
// "Codes" stores C1 and C2 while showing One and Two; the mask "xyz" has only literals, so
// building its editor fails; "Zip" is a valid five-digit mask.
const char kEditors[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><CustomEditorList>"
    "<CustomEditor><Information><Name>Codes</Name><Type_>ComboCustom</Type_></Information>"
    "<ComboCustom><Value>C1\nC2</Value><Show>One\nTwo</Show></ComboCustom></CustomEditor>"
    "<CustomEditor><Information><Name>BadMask</Name><Type_>EditMask</Type_></Information>"
    "<EditMask><Mask>xyz</Mask></EditMask></CustomEditor>"
    "<CustomEditor><Information><Name>Zip</Name><Type_>EditMask</Type_></Information>"
    "<EditMask><Mask>00000;1;_</Mask></EditMask></CustomEditor>"
    "</CustomEditorList></ConfigServer>";

class IndexingPage : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests' language file, with the formats the page fills in.
    QByteArray text = "[NLS]\n";
    // Each number becomes a line such as "0410=T410", so a test sees from a caption which text was
    // used. The three left out carry "%d" places and are added after the loop.
    for (int n = 400; n <= 435; ++n)
      if (n != 423 && n != 424 && n != 428)
        text += QStringLiteral("%1=T%2\n").arg(n, 4, 10, QLatin1Char('0')).arg(n).toUtf8();
    text += "0423=T423 %d\n0424=T424 %d\n0428=T428 %d %d\n";
    // The messages the page shows in dialogs: 9005 and 9048 for the file name, 9017 for mandatory
    // fields, 9035 for the cancel question.
    for (int n : {9005, 9017, 9035, 9048}) text += QStringLiteral("%1=T%1\n").arg(n).toUtf8();
    TestSupport::WriteAll(folder.root + "indexing.nls", text);
    nls.LoadFromFile(folder.root + "indexing.nls");
    InitializeLogs(folder.root + "log");
    editors.LoadFromBuffer(kEditors);
    // The context has to be filled before the page is built from it, and the page takes its
    // captions, editors and main window from there.
    context.MainWindow = &main;
    context.Nls = &nls;
    context.CustomEditors = &editors;
    // From here dialogs are recorded in dialogs.Shown and answered from AskAnswers, so no box
    // waits for a person.
    SetDialogHook(&dialogs);
    form = std::make_unique<TQPFormIndexing>(context);
    form->resize(1000, 700);
    form->show();
    // Pages told apart by their width: page p of a document is 20 + 10 p pixels wide.
    for (int p = 0; p < 4; ++p) {
      // The height stays 30, so page 0 is upright (20 x 30) and a quarter turn shows as width 30
      // and height 20.
      QImage image(20 + 10 * p, 30, QImage::Format_RGB888);
      image.fill(Qt::white);
      pages << folder.root + QStringLiteral("page%1.png").arg(p);
      ASSERT_TRUE(image.save(pages.last()));
    }
    QDir().mkpath(folder.root + "out");
  }
  void TearDown() override {
    // The page goes first, while the context's objects and the dialog hook it may use still exist.
    form.reset();
    SetDialogHook(nullptr);
    // A generator handed over by a test runs on without the page and writes into this test's
    // folder, so it has to end before the fixture's members are destroyed.
    WaitForScanDocGenerators(30000);
  }

  static std::unique_ptr<Var> MakeVar(const QString& name, const QString& type, const QString& value,
                                      bool need = false, bool system = false, bool fromBarcode = false) {
    auto v = std::make_unique<Var>();
    v->Name = name;
    // The barcode variable keeps its bare name as label; the others get "L_" in front, so a label
    // can't be mistaken for a name in the grid.
    v->Label = name == "sys_Barcode" ? name : QStringLiteral("L_") + name;
    v->Type = type;
    v->Value = value;
    v->Need = need;
    v->IsSystem = system;
    v->FromBarcode = fromBarcode;
    return v;
  }

  // A job of the given page kinds (page p shows pages[p]), output PDF into the test's folder.
  std::unique_ptr<TScanDocument> Job(const QList<int>& kinds, const QString& firstBarcode = QString()) {
    // The list may hold at most four kinds, one for each picture SetUp made. The tests use 0 for
    // an ordinary page, 1 for a barcode page and 2 for the page where attachments start.
    auto job = std::make_unique<TScanDocument>();
    for (int p = 0; p < kinds.size(); ++p) {
      auto page = std::make_unique<TFinalImageElement>();
      page->FileName = pages[p];
      page->PageKind = quint8(kinds[p]);
      page->KeepPage = true;
      // Only the first page carries the barcode, the one that decides whether the preview starts
      // there or on the next page.
      if (p == 0) page->Barcode = firstBarcode;
      job->Pages.push_back(std::move(page));
      // PageActions runs parallel to Pages, one entry for each page; null means no pending
      // rotation. A test that wants one replaces the entry at the page's index.
      job->PageActions.push_back(nullptr);
    }
    job->OutputFormat = ofPdf;
    job->Destination = dsSharedFolder;
    // The counter gives each job its own work folder, so jobs of one generator don't write over
    // each other.
    job->WorkFolder = folder.root + QStringLiteral("work/Document%1/").arg(jobsMade++);
    job->TargetFolder = folder.root + "out/";
    job->DocumentName = "T717";
    job->MailAction = -1;
    // This variable takes index 0 but has no row in the grid, so a test's first own variable is
    // IndexVariables[1] and stands in row 0.
    job->IndexVariables.push_back(MakeVar("sys_Barcode", "string", firstBarcode, false, true));
    return job;
  }

  // Ownership of the jobs passes to the generator; the caller's vector was moved in, so a test
  // changes its jobs before this call or later through CurrentDocument.
  std::unique_ptr<TScanDocGenerator> Generator(std::vector<std::unique_ptr<TScanDocument>> jobs) {
    auto generator = std::make_unique<TScanDocGenerator>();
    for (auto& job : jobs) generator->AddDocument(std::move(job));
    return generator;
  }

  // Tells which picture is on screen, as each page has a width of its own.
  int PreviewWidth() const { return int(form->ImageEnView1->Bitmap().Width()); }
  QString ErrorLog() const {
    return QString::fromUtf8(TestSupport::ReadAll(ProgramLog()->GetFileName(QString(), ".err")));
  }
  // One text for each dialog, as in "ShowAskDialog 1 T9017": the routine, its kind and the
  // message.
  QStringList Shown() const {
    QStringList shown;
    for (const auto& s : dialogs.Shown) shown << s.Routine + " " + QString::number(s.Kind) + " " + s.Text;
    return shown;
  }

  PageTest::ProgramFolder folder;
  THVKNls nls;
  TCustomEditorList editors;
  MainWindow main;
  // Holds plain pointers to main, nls and editors above, which therefore have to outlive the page.
  TQPPageContext context;
  TDialogHook dialogs;
  std::unique_ptr<TQPFormIndexing> form;
  QStringList pages;
  // Numbers the work folders across all jobs of one test.
  int jobsMade = 0;
};

TEST_F(IndexingPage, TextsAndStartState) {
  EXPECT_EQ(form->AdvGroupBox1->title(), "T410");
  EXPECT_EQ(form->lbl1->text(), "T411");
  EXPECT_EQ(form->rbConfidential->text(), "T419");
  EXPECT_EQ(form->lblDocumentPreview->text(), "T422");
  EXPECT_EQ(form->lbFilename->text(), "T433");
  ASSERT_EQ(form->cmbMailStat->count(), 5);
  EXPECT_EQ(form->cmbMailStat->itemText(4), "T417");
  EXPECT_EQ(form->cmbMailStat->currentIndex(), 0);
  EXPECT_EQ(form->AdvStringGrid1->horizontalHeaderItem(2)->text(), "T430");
  // Without a generator there is nothing to validate or to page through, so the button is hidden
  // and both arrows are off.
  EXPECT_FALSE(form->btnValidateAll->isVisibleTo(form.get()));
  EXPECT_FALSE(form->BtnPrevPage->Enabled());
  EXPECT_FALSE(form->BtnNextPage->Enabled());
  EXPECT_FALSE(form->BtnNextPage->AdvNormalPic().isNull());  // pictures from the program folder

  form->SetOptionsVisible(false);
  EXPECT_FALSE(form->AdvGroupBox1->isVisibleTo(form.get()));
  // The hidden group box keeps its last geometry, which lets the test check that the index panel
  // has grown down to the same bottom edge.
  EXPECT_EQ(form->PanelIndex->geometry().bottom(), form->AdvGroupBox1->geometry().bottom());
}

TEST_F(IndexingPage, LeadingBarcodePageAndAttachments) {
  // The preview starts on the second page only when the first is a barcode page with a document's
  // own code, such as "INV-2024-17". Separator codes, "unknown" and a blank code leave it on the
  // first, and so does an ordinary first page whatever its code.
  struct Case { const char* code; int kind0; int shownPage; };
  const Case cases[] = {{"SEP01", 1, 0}, {"sp-7", 1, 0}, {"unknown", 1, 0}, {" ", 1, 0},
                        {"INV-2024-17", 1, 1}, {"INV-2024-17", 0, 0}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<TScanDocument>> jobs;
    jobs.push_back(Job({c.kind0, 0, 0}, c.code));
    // Each pass replaces the generator, so PageIndex must be worked out afresh and not carried
    // over from the case before.
    form->SetGenerator(Generator(std::move(jobs)));
    EXPECT_EQ(form->PageIndex, c.shownPage) << c.code;
    EXPECT_EQ(PreviewWidth(), 20 + 10 * c.shownPage) << c.code;
  }
  // Text 424 is the form for one document, 423 the form for several; the number is the documents
  // still to index.
  EXPECT_EQ(form->lblDocumentPreview->text(), "T424 1");

  // An attachment from the third page: two navigable pages, the attachment never shown.
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  // Kind 2 at index 2 ends the count: pages 0 and 1 can be reached, and the ordinary page after
  // the attachment is left out too.
  jobs.push_back(Job({0, 0, 2, 0}));
  jobs.push_back(Job({0}));
  form->SetGenerator(Generator(std::move(jobs)));
  EXPECT_EQ(form->GetNavigablePageCount(*form->CurrentDocument), 2);
  EXPECT_EQ(form->lblPageIndex->text(), "T428 1 2");
  EXPECT_EQ(form->lblDocumentPreview->text(), "T423 2");
  EXPECT_TRUE(form->btnValidateAll->isVisibleTo(form.get()));
  EXPECT_TRUE(form->BtnNextPage->Enabled());
  form->BtnNextPageClick();
  // The second click finds the last page already shown and must leave the index at 1.
  form->BtnNextPageClick();
  EXPECT_EQ(form->PageIndex, 1);
  EXPECT_EQ(PreviewWidth(), 30);
  EXPECT_EQ(form->lblPageIndex->text(), "T428 2 2");
  EXPECT_FALSE(form->BtnNextPage->Enabled());
  EXPECT_TRUE(form->BtnPrevPage->Enabled());
  form->BtnPrevPageClick();
  EXPECT_EQ(form->PageIndex, 0);
  EXPECT_FALSE(form->BtnPrevPage->Enabled());
}

TEST_F(IndexingPage, PreviewTurnsByThePendingRotations) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0, 0}));
  // The angles are added up: 90 + 360 = 450, which is one quarter turn, while -90 + 90 on the
  // second page leaves it as it is.
  jobs[0]->PageActions[0] = std::make_unique<TScanDocument::TActionList>(
      TScanDocument::TActionList{{uaRotation, 90}, {uaRotation, 360}});
  jobs[0]->PageActions[1] = std::make_unique<TScanDocument::TActionList>(
      TScanDocument::TActionList{{uaRotation, -90}, {uaRotation, 90}});
  form->SetGenerator(Generator(std::move(jobs)));
  EXPECT_EQ(form->ImageEnView1->Bitmap().Width(), 30);  // 20 x 30 turned a quarter
  EXPECT_EQ(form->ImageEnView1->Bitmap().Height(), 20);
  form->BtnNextPageClick();
  EXPECT_EQ(form->ImageEnView1->Bitmap().Width(), 30);  // 30 x 30, the sum is 0
  EXPECT_TRUE(form->ImageEnView1->AutoFit());
  // Moving the mouse over the preview leaves the fit-to-window view.
  form->ImageEnView1MouseEnter();
  EXPECT_FALSE(form->ImageEnView1->AutoFit());
}

TEST_F(IndexingPage, EditorsByTypeAndTheirValues) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0}));
  // The variables go in before SetGenerator, which builds the rows and editors from them.
  auto& v = jobs[0]->IndexVariables;
  v.push_back(MakeVar("Paid", "boolean", "False"));
  v.push_back(MakeVar("Due", "DateTime", "2024-03-01 00:00:00", true));
  v.push_back(MakeVar("Code", "codes", "C2"));
  v.push_back(MakeVar("Zip", "Zip", "75001"));
  v.push_back(MakeVar("Amount", "Double", "1.5"));
  v.push_back(MakeVar("Client", "String", "42", false, false, true));
  v.push_back(MakeVar("&SeparationLine", "String", ""));
  v.push_back(MakeVar("Sys_Dept", "String", "7", false, true, true));
  form->SetGenerator(Generator(std::move(jobs)));

  QTableWidget& grid = *form->AdvStringGrid1;
  // Nine variables, less "sys_Barcode" and "Sys_Dept", leave seven rows. From here row r stands
  // for IndexVariables[r + 1], because the second system variable comes last.
  ASSERT_EQ(grid.rowCount(), 7);  // system variables get no row
  EXPECT_EQ(grid.item(0, 1)->text(), "L_Paid");
  auto* paid = qobject_cast<TDoubleListCombo*>(form->RowEditor(0));
  ASSERT_TRUE(paid);
  // A boolean is shown through a translated text, 434 for "False"; the stored value stays the
  // English word.
  EXPECT_EQ(paid->currentText(), "T434");
  EXPECT_EQ(paid->property("Tag").toInt(), 1);
  auto* due = qobject_cast<TPlannerDatePicker*>(form->RowEditor(1));
  ASSERT_TRUE(due);
  EXPECT_EQ(due->Text(), "01/03/2024");
  // The date is mandatory and the boolean is not, which the background colour has to show.
  EXPECT_NE(due->palette().color(QPalette::Base), form->RowEditor(0)->palette().color(QPalette::Base));
  auto* code = qobject_cast<TDoubleListCombo*>(form->RowEditor(2));
  ASSERT_TRUE(code);
  // The combo is given the stored value C2 and shows its partner, "Two".
  EXPECT_EQ(code->currentText(), "Two");
  ASSERT_TRUE(qobject_cast<TMaskEdit*>(form->RowEditor(3)));
  EXPECT_FALSE(form->RowEditor(5)->isEnabled());  // from a barcode
  // Disabling the editor isn't enough: the cell under it must refuse editing too.
  EXPECT_FALSE(grid.item(5, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(form->RowEditor(6)->isEnabled());  // a separation line

  due->DropDown();
  ASSERT_TRUE(due->Calendar());
  EXPECT_EQ(due->Calendar()->selectedDate(), QDate(2024, 3, 1));
  // Emitting the signal stands for the operator's click on a day, which fills the edit and closes
  // the calendar.
  emit due->Calendar()->clicked(QDate(2025, 12, 31));
  EXPECT_EQ(due->Text(), "31/12/2025");
  // The calendar need not be gone as soon as the signal returns, so the event loop gets time to
  // remove it.
  QTRY_VERIFY(!due->Calendar());

  // The changes are made in the widgets only; the job still holds the old values until
  // UpdateDocumentIndexes copies them over.
  paid->setCurrentIndex(0);
  code->setCurrentIndex(0);
  due->SetText("1/3/2024");
  form->rbUrgent->setChecked(true);
  form->mmoComments->setPlainText("note");
  form->PlannerDatePicker1->SetText("02/05/2026");
  form->UpdateDocumentIndexes();
  TScanDocument& job = *form->CurrentDocument;
  // Row 0 of the combo stores "True", the opposite of the start value, so the change is seen to
  // arrive.
  EXPECT_EQ(job.IndexVariables[1]->Value, "True");
  EXPECT_EQ(job.IndexVariables[2]->Value, "");  // one-digit day and month
  EXPECT_EQ(job.IndexVariables[3]->Value, "C1");
  EXPECT_EQ(job.IndexVariables[4]->Value, "75001");
  EXPECT_EQ(job.IndexVariables[5]->Value, "1.5");
  EXPECT_TRUE(job.MailUrgent);
  EXPECT_EQ(job.Comment, "note");
  EXPECT_TRUE(job.MailLimitSet);
  // Read day first, "02/05/2026" is the second of May, and the limit is set to midnight.
  EXPECT_EQ(job.MailLimit, QDateTime(QDate(2026, 5, 2), QTime(0, 0)));
}

TEST_F(IndexingPage, KeyFiltersOnTheEditorsUnderADecimalComma) {
  // A default-constructed QLocale copies the current default. The default belongs to the whole
  // process, so it is put back at the end for the tests that follow.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // The key checks below mean something only if the page really sees a decimal comma.
  ASSERT_EQ(SystemDecimalSeparator(), QLatin1Char(','));
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0}));
  jobs[0]->IndexVariables.push_back(MakeVar("Amount", "Double", ""));
  jobs[0]->IndexVariables.push_back(MakeVar("Count", "Integer", ""));
  jobs[0]->IndexVariables.push_back(MakeVar("Due", "DateTime", ""));
  form->SetGenerator(Generator(std::move(jobs)));
  auto* amount = qobject_cast<QLineEdit*>(form->RowEditor(0));
  auto* count = qobject_cast<QLineEdit*>(form->RowEditor(1));
  auto* due = qobject_cast<TPlannerDatePicker*>(form->RowEditor(2));
  ASSERT_TRUE(amount && count && due);

  // Kept are "-", "1", "." turned into ",", "5" and "2". Refused are the "," after a lone "-", the
  // second "-", both later separators and "x". That leaves "-1,52".
  QTest::keyClicks(amount, "-,-1.5,x.2");
  EXPECT_EQ(amount->text(), "-1,52");
  // Editing keys must get past the filter: Backspace gives "-1,5", then Left and Delete take the 5
  // away.
  QTest::keyClick(amount, Qt::Key_Backspace);
  QTest::keyClick(amount, Qt::Key_Left);
  QTest::keyClick(amount, Qt::Key_Delete);
  EXPECT_EQ(amount->text(), "-1,");

  // The "-" comes at caret 2 and is refused with the "a"; after Home the same key is accepted.
  QTest::keyClicks(count, "12-a3");
  EXPECT_EQ(count->text(), "123");
  QTest::keyClick(count, Qt::Key_Home);
  QTest::keyClicks(count, "-");
  EXPECT_EQ(count->text(), "-123");
  QTest::keyClick(count, Qt::Key_Home);
  QTest::keyClicks(count, "9");  // nothing before the "-"
  EXPECT_EQ(count->text(), "-123");

  // The date filter sits on the inner line edit, so the keys go there and not to the picker.
  QTest::keyClicks(due->Edit(), "01/0a3/2024");
  EXPECT_EQ(due->Text(), "01/03/2024");
  QLocale::setDefault(before);
}

TEST_F(IndexingPage, InvalidMaskStopsTheGridAndLaterRowsKeepTheirValues) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0}));
  jobs[0]->IndexVariables.push_back(MakeVar("A", "String", "a0"));
  // This row's editor can't be built, because the mask has no position to type in; it stands in
  // the middle to show what happens before and after it.
  jobs[0]->IndexVariables.push_back(MakeVar("B", "BadMask", "b0"));
  jobs[0]->IndexVariables.push_back(MakeVar("C", "String", "c0"));
  form->SetGenerator(Generator(std::move(jobs)));
  ASSERT_EQ(form->AdvStringGrid1->rowCount(), 3);
  EXPECT_EQ(form->AdvStringGrid1->item(2, 1)->text(), "L_C");  // labels for every row
  ASSERT_TRUE(form->RowEditor(0));
  EXPECT_EQ(qobject_cast<QLineEdit*>(form->RowEditor(0))->text(), "a0");
  EXPECT_FALSE(form->RowEditor(1));
  // Building stops at the failing row, so the valid row after it has no editor either.
  EXPECT_FALSE(form->RowEditor(2));
  EXPECT_TRUE(ErrorLog().contains(
      "[TQPFormIndexing.createcontrols] : CreateEditMask : no valid mask found : Amask=\"xyz\""));
  qobject_cast<QLineEdit*>(form->RowEditor(0))->setText("a1");
  // Rows without an editor must be passed over: writing an empty text for them would wipe "b0" and
  // "c0".
  form->UpdateDocumentIndexes();
  const auto& v = form->CurrentDocument->IndexVariables;
  EXPECT_EQ(v[1]->Value, "a1");
  EXPECT_EQ(v[2]->Value, "b0");
  EXPECT_EQ(v[3]->Value, "c0");
}

TEST_F(IndexingPage, FileNameAndMandatoryFieldsGuardTheValidation) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0}));
  jobs.push_back(Job({0}));
  // Only the first document has a mandatory field, and it is left empty to bring up the question
  // further down.
  jobs[0]->IndexVariables.push_back(MakeVar("Need", "String", "", true));
  form->SetGenerator(Generator(std::move(jobs)));

  struct Case { const char* name; const char* shown; };
  // A blank name gets its own message, 9005. A path, ".." and a colon share 9048, since the name
  // becomes a file in the target folder.
  for (const Case& c : {Case{"  ", "ShowMessageDialog 0 T9005"}, Case{"../x", "ShowMessageDialog 0 T9048"},
                        Case{"..", "ShowMessageDialog 0 T9048"}, Case{"a:b", "ShowMessageDialog 0 T9048"}}) {
    // The hook keeps adding to this list, so it is emptied to compare one dialog at a time.
    dialogs.Shown.clear();
    form->edFilename->setText(c.name);
    form->DoValidateCurrentDocument();
    EXPECT_EQ(Shown(), QStringList{c.shown}) << c.name;
    EXPECT_EQ(form->DocumentIndex, 0);
  }
  // Taken from the profile (edit disabled), the name is not the operator's to check.
  form->edFilename->setEnabled(false);
  dialogs.Shown.clear();
  // 7 is the answer No and 6 is Yes, as in Windows message boxes. No keeps the operator on the
  // document to fill in the field.
  dialogs.AskAnswers = {7};
  form->DoValidateCurrentDocument();
  EXPECT_EQ(Shown(), QStringList{"ShowAskDialog 1 T9017"});
  EXPECT_EQ(form->DocumentIndex, 0);
  EXPECT_EQ(form->CurrentDocument->DocumentName, "a:b");  // stored before the question

  form->edFilename->setEnabled(true);
  form->edFilename->setText("invoice");
  // Yes accepts the empty mandatory field and moves on, to a document with its own name "T717" and
  // no others after it.
  dialogs.AskAnswers = {6};
  form->DoValidateCurrentDocument();
  EXPECT_EQ(form->DocumentIndex, 1);
  EXPECT_EQ(form->edFilename->text(), "T717");
  EXPECT_EQ(form->lblDocumentPreview->text(), "T424 1");
  // The main window hears nothing until the last document is done.
  EXPECT_TRUE(main.Calls.isEmpty());
}

TEST_F(IndexingPage, CancelAsksThenStartsTheGeneratorCancelled) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0}));
  form->SetGenerator(Generator(std::move(jobs)));
  // Used up in order: the first click is answered No and keeps the generator, the second Yes and
  // gives it up.
  dialogs.AskAnswers = {7, 6};
  form->btnCancelClick();
  EXPECT_TRUE(form->Generator);
  EXPECT_TRUE(main.Shown.empty());
  form->btnCancelClick();
  EXPECT_EQ(Shown(), QStringList({"ShowAskDialog 0 T9035", "ShowAskDialog 0 T9035"}));
  EXPECT_FALSE(form->Generator);
  // The cancelled generator still runs to its end, so the output folder can be judged only after
  // this wait.
  EXPECT_TRUE(WaitForScanDocGenerators(30000));
  ASSERT_EQ(main.Shown.size(), 1u);
  EXPECT_EQ(main.Shown[0], std::make_pair(false, false));
  EXPECT_TRUE(main.Calls.isEmpty());
  EXPECT_TRUE(QDir(folder.root + "out").isEmpty());  // nothing produced
}

// What the generator's jobs hold when its run ends.
struct JobValues {
  // Texts are copied out of the jobs, as those belong to the generator and can't be relied on once
  // its notification has returned.
  QString DocumentName, Comment, DocStatus;
  qint32 MailAction = 0;
  bool MailUrgent = false;
  QStringList Variables;  // "Name=Value"
};

TEST_F(IndexingPage, ValidateAllGivesLaterDocumentsTheValuesButNotTheirBarcodes) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  for (int d = 0; d < 4; ++d) {
    jobs.push_back(Job({0}, QStringLiteral("CODE%1").arg(d)));
    auto& v = jobs.back()->IndexVariables;
    v.push_back(MakeVar("Client", "String", QStringLiteral("client%1").arg(d)));
    // In the third document alone "Ref" comes from a barcode, so it must keep "ref2" when the
    // other later document takes the typed value.
    v.push_back(MakeVar("Ref", "String", QStringLiteral("ref%1").arg(d), false, false, d == 2));
  }
  // A "<CT>" barcode added variables to the last document only: its list is longer.
  jobs[3]->IndexVariables.push_back(MakeVar("Extra", "String", "x3", false, false, true));
  // And the second document's list is longer than the third's.
  jobs[1]->IndexVariables.push_back(MakeVar("More", "String", "m1"));
  auto generator = Generator(std::move(jobs));
  // Shared with the callback, which runs while the generator works and must find the list and its
  // lock alive; the lock keeps that thread and the test apart.
  auto captured = std::make_shared<std::vector<JobValues>>();
  auto lock = std::make_shared<std::mutex>();
  // Set before SetGenerator takes the generator away from the test.
  generator->OnProcessingNotification = [captured, lock](TScanDocGenerator* g, qint32 success,
                                                         const QString&, qint32) {
    // Failed steps and calls without a generator have no finished jobs to read.
    if (!success || !g) return;
    std::lock_guard<std::mutex> hold(*lock);
    for (const auto& job : g->Jobs) {
      JobValues values{job->DocumentName, job->Comment, job->DocStatus, job->MailAction, job->MailUrgent, {}};
      for (const auto& v : job->IndexVariables) values.Variables << v->Name + "=" + v->Value;
      captured->push_back(values);
    }
  };
  form->SetOptionsVisible(true);
  form->SetGenerator(std::move(generator));
  dialogs.AskAnswers = {6};
  form->edFilename->setText("first");
  // The first document is validated alone, so the values entered after it must not reach back to
  // it.
  form->BtnValidateDocumentClick();
  ASSERT_EQ(form->DocumentIndex, 1);
  qobject_cast<QLineEdit*>(form->RowEditor(0))->setText("Acme");
  qobject_cast<QLineEdit*>(form->RowEditor(1))->setText("R-2");
  form->edFilename->setText("second");
  form->mmoComments->setPlainText("comment");
  form->mmoStatut->setPlainText("status");
  form->cmbMailStat->setCurrentIndex(3);
  form->rbUrgent->setChecked(true);
  // Validates the current document and gives its values to the third and fourth, then hands the
  // generator over.
  form->btnValidateAllClick();
  EXPECT_FALSE(form->Generator);
  // The scanned pages are cleared first, then all four documents are counted as in progress, not
  // only the three validated together.
  EXPECT_EQ(main.Calls, QStringList({"Clear", "Add 4", "Place"}));
  ASSERT_EQ(main.Shown.size(), 1u);
  ASSERT_TRUE(WaitForScanDocGenerators(60000));

  std::lock_guard<std::mutex> hold(*lock);
  ASSERT_EQ(captured->size(), 4u);
  const auto& c = *captured;
  EXPECT_EQ(c[0].Variables, QStringList({"sys_Barcode=CODE0", "Client=client0", "Ref=ref0"}));
  EXPECT_EQ(c[0].DocumentName, "first");
  // "More" is this document's own extra variable; it stays here and isn't added to the shorter
  // list of the third.
  EXPECT_EQ(c[1].Variables, QStringList({"sys_Barcode=CODE1", "Client=Acme", "Ref=R-2", "More=m1"}));
  for (int d : {2, 3}) {
    EXPECT_EQ(c[d].DocumentName, "second") << d;
    EXPECT_EQ(c[d].Comment, "comment") << d;
    EXPECT_EQ(c[d].DocStatus, "status") << d;
    EXPECT_EQ(c[d].MailAction, 3) << d;
    EXPECT_TRUE(c[d].MailUrgent) << d;
  }
  // Barcode values and "sys_Barcode" stay the documents' own.
  EXPECT_EQ(c[2].Variables, QStringList({"sys_Barcode=CODE2", "Client=Acme", "Ref=ref2"}));
  // "Ref" is no barcode value here, so it takes "R-2", while "Extra", which the second document
  // doesn't have, keeps "x3".
  EXPECT_EQ(c[3].Variables, QStringList({"sys_Barcode=CODE3", "Client=Acme", "Ref=R-2", "Extra=x3"}));
  EXPECT_TRUE(QFile::exists(folder.root + "out/second.pdf"));
}

TEST_F(IndexingPage, OneDocumentEndsTheIndexingAtOnce) {
  std::vector<std::unique_ptr<TScanDocument>> jobs;
  jobs.push_back(Job({0, 0}));
  form->SetGenerator(Generator(std::move(jobs)));
  // With one document there are no later ones to give the values to, so the button stays hidden.
  EXPECT_FALSE(form->btnValidateAll->isVisibleTo(form.get()));
  form->edFilename->setText("single");
  form->BtnValidateDocumentClick();
  EXPECT_FALSE(form->Generator);
  EXPECT_EQ(main.Calls, QStringList({"Clear", "Add 1", "Place"}));
  ASSERT_TRUE(WaitForScanDocGenerators(60000));
  // The file appears under the typed name, not the job's "T717"; the error log is printed if it is
  // missing.
  EXPECT_TRUE(QFile::exists(folder.root + "out/single.pdf")) << ErrorLog().toStdString();
  // A valid name and no mandatory field left empty: the validation has nothing to ask.
  EXPECT_TRUE(dialogs.Shown.isEmpty());
}

}  // namespace
