// The output job in basket mode: the package with its document, copy, thumbnails, attached
// files, parts and "basket.xml", and the building trace, checked by zipinfo, unzip, xmllint
// and ImageMagick.
#include "JobTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/Headers.h"
#include "output/zdoc/ZDocConst.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>

using namespace JobTest;

namespace {

// Every unzip call here passes this through -P. zipinfo gets no password because it lists entry
// names without decrypting anything.
const QString kPassword = ZDocPassword(false);

// zipinfo -1 prints one bare name per line. The set makes comparisons independent of the order in
// the package, but it would also hide an entry stored twice. A failing zipinfo is recorded and the
// test goes on with whatever was printed.
std::set<QString> Entries(const QString& package) {
  QByteArray out;
  EXPECT_EQ(Peer("zipinfo", {"-1", package}, &out), 0) << out.constData();
  std::set<QString> names;
  for (const QString& line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) names.insert(line);
  return names;
}

// unzip -p sends the entry's bytes to standard output without a file in between, so binary parts
// such as PDF and JPEG can be compared byte for byte. A wrong name or password is recorded as a
// failure here, but the caller still goes on to compare the output.
QByteArray Entry(const QString& package, const QString& name) {
  QByteArray out;
  EXPECT_EQ(Peer("unzip", {"-p", "-P", kPassword, package, name}, &out), 0) << name.toStdString();
  return out;
}

// The whole package unpacked into a new folder; gives the folder.
QString Unpack(const QString& package, const QString& folder) {
  // Each case of a test unpacks into the same folder. documents.xml would already be there the
  // second time, and unzip asks before it overwrites a file.
  QDir(folder).removeRecursively();
  QByteArray out;
  EXPECT_EQ(Peer("unzip", {"-q", "-P", kPassword, package, "-d", folder}, &out), 0) << out.constData();
  return folder + "/";
}

// xmllint's answer for an XPath expression on a file.
QString XPath(const QString& file, const QString& expression) {
  QByteArray out;
  // The error text is returned instead of an empty string, because several checks expect an empty
  // answer and would otherwise pass when xmllint fails.
  if (Peer("xmllint", {"--xpath", expression, file}, &out) != 0) return "ERROR " + QString::fromUtf8(out);
  return QString::fromUtf8(out).trimmed();
}

// xmllint's answer for an XPath expression on an entry of the package.
QString XPath(const QString& folder, const QString& package, const QString& name, const QString& expression) {
  // One scratch file serves every call and is overwritten each time, so two calls must not
  // overlap.
  const QString file = folder + "/xpath.xml";
  TestSupport::WriteAll(file, Entry(package, name));
  QByteArray out;
  if (Peer("xmllint", {"--xpath", expression, file}, &out) != 0) return "ERROR " + QString::fromUtf8(out);
  return QString::fromUtf8(out).trimmed();
}

// Fixture for jobs that end in a package. Part and Value read the job's DocId and GeneratedFile
// when they are called, so they make sense only after Process has succeeded.
class BasketJob : public JobFixture {
protected:
  void SetUp() override {
    JobFixture::SetUp();
    job.Destination = dsBasket;
    job.BasketName = "Invoices";
    // Type 2 is neither 0, which brings the mail parameters, nor 1, which brings
    // PreProcessing.xml, so this package holds only the common parts.
    job.BasketType = 2;
    // Both names are the same, so a check for "jdoe" does not tell which of the two was written.
    job.UserLogin = job.UserName = "jdoe";
    job.DocStatus = "New";
  }
  void AddVariable(const QString& name, const QString& value, const QString& type = {}, bool need = false) {
    auto variable = std::make_unique<Headers::TDocVariable>();
    variable->Name = name;
    variable->Value = value;
    variable->Type = type;
    variable->Need = need;
    job.IndexVariables.push_back(std::move(variable));
  }
  // The parts sit below a folder that repeats the id behind a "#": for an id {A} and index.xml
  // this gives "{A}/#{A}/XML/index.xml".
  QString Part(const QString& name) const { return job.DocId + "/#" + job.DocId + "/XML/" + name; }
  QString Value(const QString& name, const QString& expression) const {
    return XPath(root, job.GeneratedFile, Part(name), expression);
  }
};

}  // namespace

TEST_F(BasketJob, PackageHoldsTheDocumentAndEverythingWithIt) {
  // Page kinds 0, 1, 0 and 2 give heights 500, 510, 520 and 530. Kind 1 is a separator that is
  // dropped, and kind 2 opens an attached file, which takes the rest of its barcode after "PJ" as
  // name prefix: INV_ATF_doc.pdf.
  AddPage(Kind::G4);
  AddPage(Kind::G4, 1);
  AddPage(Kind::G4);
  AddPage(Kind::G4, 2, "PJINV");
  job.GenerateThumbnails = true;
  job.GenerateCopy = true;
  job.ColorMode = 1;
  job.Barcode = "B-1";
  job.SeparatorCode = "SP12";
  // The barcode is given twice, as the job's property and as an index variable. The count of 3
  // further down shows that it is written once.
  AddVariable("sys_Barcode", "B-1");
  // The blanks around type and value are there to be trimmed: the package must hold "Num" and
  // "12".
  AddVariable("Amount", " 12 ", " Num ", true);
  job.Process();

  // These two are fatal because all later checks open this file.
  ASSERT_TRUE(job.GeneratedFile.startsWith(DataFolder + "Temp/{")) << job.GeneratedFile.toStdString();
  ASSERT_TRUE(job.GeneratedFile.endsWith("}.zdoc"));
  const QString id = job.DocId;
  EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F-]{36}\\}$").match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(job.PackageDocId, id);
  // Only the package is left in the work path: the thread's staging folder is gone.
  EXPECT_EQ(QDir(DataFolder + "Temp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(job.GeneratedFile).fileName()});

  const QString hash = id + "/#" + id + "/";
  // The set is compared as a whole, so an unexpected entry fails the test just as a missing one
  // does.
  std::set<QString> expected{"documents.xml", id + "/doc.pdf", hash + "C" + id + ".pdf", hash + "ATF/INV_ATF_doc.pdf"};
  // There is one set of four sizes although the main PDF has two pages; a T800.002.jpg would break
  // the comparison.
  for (const char* thumb : {"T800.001.jpg", "T640.001.jpg", "T320.001.jpg", "T160.001.jpg"})
    expected.insert(hash + thumb);
  for (const char* part : {"document.xml", "index.xml", "trace.xml", "variable.xml", "comment.xml", "basket.xml"})
    expected.insert(hash + "XML/" + part);
  EXPECT_EQ(Entries(job.GeneratedFile), expected);
  QByteArray test;
  // unzip -t decrypts each entry and checks its CRC, which covers the parts that are not read
  // individually below.
  EXPECT_EQ(Peer("unzip", {"-t", "-P", kPassword, job.GeneratedFile}, &test), 0) << test.constData();

  // The main PDF (pages 1 and 3), its byte copy, and the attachment.
  const QByteArray pdf = Entry(job.GeneratedFile, id + "/doc.pdf");
  // The job leaves its PDF in the work folder after packing, so the packed bytes can be compared
  // with it.
  EXPECT_EQ(pdf, TestSupport::ReadAll(job.WorkFolder + "doc.pdf"));
  EXPECT_EQ(Entry(job.GeneratedFile, hash + "C" + id + ".pdf"), pdf);
  // The heights are 500 and 520: the separator of 510 is left out and the page of 530 belongs to
  // the attachment.
  EXPECT_EQ(PdfPageHeights(job.WorkFolder + "doc.pdf"), QList<int>({HeightOf(0), HeightOf(2)}));
  EXPECT_EQ(Entry(job.GeneratedFile, hash + "ATF/INV_ATF_doc.pdf"),
            TestSupport::ReadAll(job.WorkFolder + "INV_ATF_doc.pdf"));

  // Thumbnails at their sizes, grey from a bilevel page.
  for (const auto& [name, size] : {std::pair{"T800.001.jpg", "600 800"}, std::pair{"T640.001.jpg", "480 640"},
                                   std::pair{"T320.001.jpg", "240 320"}, std::pair{"T160.001.jpg", "120 160"}}) {
    // The page is 400 x 500, a ratio of 4:5, while every expected size is 3:4, so the thumbnail
    // sizes do not follow the page's own shape.
    const QString file = root + name;
    TestSupport::WriteAll(file, Entry(job.GeneratedFile, hash + name));
    EXPECT_EQ(Identify(file, "%m %w %h %[colorspace]"), QStringLiteral("JPEG %1 Gray").arg(size)) << name;
  }

  // The document's properties: blank base root and storage path filled in, and kept.
  EXPECT_EQ(Value("document.xml", "string(//BaseRoot)"), "Default");
  // The blank storage path becomes the date of the fixed clock, kNow.
  EXPECT_EQ(Value("document.xml", "string(//StoragePath)"), "2026-03-04");
  EXPECT_EQ(Value("document.xml", "string(//Owner)"), "jdoe");
  EXPECT_EQ(Value("document.xml", "string(//Origin)"), "Quillpage");
  EXPECT_EQ(Value("document.xml", "string(//Name)"), "doc");
  // The defaults are written back into the job as well as into the package.
  EXPECT_EQ(job.BaseRoot, "Default");
  EXPECT_EQ(job.StoragePath, "2026-03-04");

  // Variables: the barcode and separator type first, index values trimmed.
  EXPECT_EQ(Value("variable.xml", "string(//Variable[Name='sys_Barcode']/Value)"), "B-1");
  // "SP12" loses its "SP" and leaves "12" as separator type.
  EXPECT_EQ(Value("variable.xml", "string(//Variable[Name='sys_septype']/Value)"), "12");
  EXPECT_EQ(Value("variable.xml", "concat(//Variable[Name='Amount']/Type, '|', //Variable[Name='Amount']/Value, "
                                  "'|', //Variable[Name='Amount']/Need)"),
            "Num|12|True");
  // The three are sys_Barcode, sys_septype and Amount.
  EXPECT_EQ(Value("variable.xml", "count(//Variable)"), "3");
  EXPECT_EQ(Value("comment.xml", "count(//Comment)"), "0");

  // The engine command, one line of UTF-8 with CR LF.
  const QByteArray basket = Entry(job.GeneratedFile, Part("basket.xml"));
  EXPECT_TRUE(basket.endsWith("</BasketEngine>\r\n")) << basket.constData();
  // Together with the check of the ending, a single line feed proves that the whole command is on
  // one line.
  EXPECT_EQ(basket.count('\n'), 1);
  EXPECT_EQ(Value("basket.xml", "string(/BasketEngine/Request/Command)"), "Insert");
  EXPECT_EQ(Value("basket.xml", "string(/BasketEngine/Request/ParamList/Docid)"), id);

  // One building trace line.
  const QStringList trace = LogLines(".csv", "_Build");
  // The job's own line is trace[1]; the line before it is only counted. The size is fatal because
  // trace[1] is read below.
  ASSERT_EQ(trace.size(), 2);
  const qint64 size = QFileInfo(job.WorkFolder + "doc.pdf").size();
  // The id is escaped because its braces are regular expression syntax. The fifth field may be any
  // number, ColorMode 1 shows as "Gray", and date and time come from the fixed clock. The size is
  // that of the PDF in the work folder, not of the package.
  const QRegularExpression line(QStringLiteral("^\"%1\";\"jdoe\";\"Invoices\";\"4\";\"(\\d+)\";\"Gray\";\"2026-03-04\";"
                                               "\"05:06:07\";\"%2\";\"doc\"$")
                                    .arg(QRegularExpression::escape(id))
                                    .arg(size));
  EXPECT_TRUE(line.match(trace[1]).hasMatch()) << trace[1].toStdString();
  EXPECT_EQ(LogLines(".err"), QStringList());
}

// Mail parameters only for a mail basket, the limit only when set; pre-processing only for a
// collect basket; a comment only when given.
TEST_F(BasketJob, EngineCommandAndPartsByBasketKind) {
  // The flags stay on for types 1 and 3 too, so that a missing mail limit or PreProcessing.xml is
  // due to the basket type and not to the flag. The comment of one blank must count as none.
  struct Case {
    int basketType;
    bool limit;
    bool preProcessing;
    const char* comment;
    // Names only, in the order the command must have them; the loop below adds the values.
    const char* params;
  } cases[] = {
      {0, true, true, "", "Docid,User,DstBasketName,DocStatus,MailAction,MailLimit,MailUrgent,MailConfidential"},
      {0, false, false, "", "Docid,User,DstBasketName,DocStatus,MailAction,MailUrgent,MailConfidential"},
      {1, true, true, "Checked by hand", "Docid,User,DstBasketName,DocStatus"},
      {3, true, true, " ", "Docid,User,DstBasketName,DocStatus"},
  };
  const QString page = root + "page.tif";
  MakePageFile(page, Kind::G4, 200, 300);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    TScanDocument doc;
    doc.DocumentName = "doc";
    // Each case has its own work folder, so no output of an earlier case can be taken for that of
    // the current one.
    doc.WorkFolder = root + QStringLiteral("scan/Document%1/").arg(n++);
    doc.ThumbsFolder = doc.WorkFolder + "Thumbs/";
    doc.Destination = dsBasket;
    doc.BasketType = c.basketType;
    doc.BasketName = "Box";
    doc.UserLogin = "jdoe";
    doc.DocStatus = "Draft";
    doc.MailAction = 3;
    doc.MailUrgent = true;
    doc.MailLimitSet = c.limit;
    // The limit has a date in every case, so only MailLimitSet can decide whether it is written.
    doc.MailLimit = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9));
    doc.PreProcessing = c.preProcessing;
    doc.PreProcessingXml = "<Pre step=\"1\"/>";
    doc.Comment = c.comment;
    doc.StoragePath = "Archive/2026";
    doc.BaseRoot = "Finance";
    auto first = std::make_unique<TFinalImageElement>();
    first->FileName = page;
    // No entry goes into PageActions here, unlike in AddPage, so Process must also accept a page
    // without one.
    doc.Pages.push_back(std::move(first));
    doc.Process();
    // Several parts are read per case, so the package is unpacked once instead of being opened for
    // each of them.
    const QString xml = Unpack(doc.GeneratedFile, root + "unpacked") + doc.DocId + "/#" + doc.DocId + "/XML/";
    // The parameters in document order, as xmllint writes them out.
    QStringList found;
    // The closing tag must repeat the opening name. A parameter without CDATA still matches if it
    // is empty and gives "Name="; one with plain text does not match and would be missing from the
    // list.
    const QRegularExpression param(QStringLiteral("<(\\w+)>(?:<!\\[CDATA\\[(.*?)\\]\\]>)?</\\1>"));
    for (auto it = param.globalMatch(XPath(xml + "basket.xml", "/BasketEngine/Request/ParamList/*")); it.hasNext();) {
      const auto m = it.next();
      found << m.captured(1) + "=" + m.captured(2);
    }
    const QString params = found.join(',');
    QString expected = c.params;
    // Each name becomes "name=value", for instance "MailAction" turns into "MailAction=3". Names
    // that the case does not list are not found and change nothing. This works because no value
    // contains one of the names as a whole word.
    for (const auto& [name, value] :
         {std::pair{"Docid", doc.DocId}, std::pair{"User", QString("jdoe")}, std::pair{"DstBasketName", QString("Box")},
          std::pair{"DocStatus", QString("Draft")}, std::pair{"MailAction", QString("3")},
          std::pair{"MailLimit", QString("2026-05-06 07:08:09")}, std::pair{"MailUrgent", QString("True")},
          std::pair{"MailConfidential", QString("False")}})
      expected.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)), QStringLiteral("%1=%2").arg(name, value));
    EXPECT_EQ(params.trimmed(), expected);
    const bool pre = c.basketType == 1 && c.preProcessing;
    EXPECT_EQ(QFileInfo::exists(xml + "PreProcessing.xml"), pre);
    if (pre) EXPECT_EQ(TestSupport::ReadAll(xml + "PreProcessing.xml"), "<Pre step=\"1\"/>");
    const bool comment = !QString(c.comment).trimmed().isEmpty();
    // The leading count tells a missing comment from an empty one: concat turns missing nodes into
    // empty strings, which gives "0|||". The date is the fixed clock's.
    EXPECT_EQ(XPath(xml + "comment.xml",
                    "concat(count(//Comment), '|', //Comment/Date, '|', //Comment/User, '|', //Comment/Value)"),
              comment ? "1|2026-03-04 05:06:07|jdoe|Checked by hand" : "0|||");
    // Given values stay as they are.
    EXPECT_EQ(XPath(xml + "document.xml", "concat(//BaseRoot, '|', //StoragePath)"), "Finance|Archive/2026");
  }
}

TEST_F(BasketJob, SeparatorType) {
  // "SEP" or "SP" in either case marks a separator code and the rest is its type: "sep7x" gives
  // "7x". With "<-" the variable is written but its type is empty. Other codes write no variable.
  // A type is cut at 999 characters, so 1200 come out as 999.
  struct Case {
    QString code;
    bool present;
    QString type;
  } cases[] = {{"SEP<-", true, ""},       {"SP12", true, "12"},   {"XYZ", false, ""},
               {"", false, ""},           {"sep7x", true, "7x"},  {"Sp<- ", true, ""},
               {"SEP" + QString(1200, 'x'), true, QString(999, 'x')}};
  const QString pdf = root + "given.pdf";
  {
    // The cases need some PDF to pack, so one is made here and used for all of them.
    TScanDocument doc;
    doc.DocumentName = "given";
    doc.WorkFolder = root;
    auto page = std::make_unique<TFinalImageElement>();
    page->FileName = root + "page.tif";
    MakePageFile(page->FileName, Kind::G4, 100, 100);
    doc.Pages.push_back(std::move(page));
    doc.SaveToPdf(QString(), false);
  }
  for (const Case& c : cases) {
    // Only the start of the code is shown, as the longest one has 1203 characters.
    SCOPED_TRACE(c.code.left(10).toStdString());
    TScanDocument doc;
    doc.WorkFolder = root;
    doc.ThumbsFolder = root + "none/";
    // GenerateZdoc takes the file to pack from GeneratedFile and leaves the path of the package
    // there, so the source is set anew for each case.
    doc.GeneratedFile = pdf;
    doc.SeparatorCode = c.code;
    doc.GenerateZdoc();
    const QString variables = root + "variable.xml";
    TestSupport::WriteAll(variables, Entry(doc.GeneratedFile, doc.DocId + "/#" + doc.DocId + "/XML/variable.xml"));
    // The count is needed because a missing variable and one with an empty value would otherwise
    // give the same text: "0|" stands for the first and "1|" for the second.
    EXPECT_EQ(XPath(variables, "concat(count(//Variable[Name='sys_septype']), '|', "
                               "//Variable[Name='sys_septype']/Value)"),
              (c.present ? "1|" : "0|") + c.type);
  }
}

// A name built from an index value stays a plain name inside the document's folder.
TEST_F(BasketJob, DocumentNameStaysInThePackageFolder) {
  AddVariable("sys_Barcode", "");
  AddVariable("Client", "../../x");
  job.DocumentName = "<<bsk:variable(Client)>>";
  AddPage(Kind::Colour);
  AddPage(Kind::G4, 2, "PJ../y");
  job.Process();
  const std::set<QString> entries = Entries(job.GeneratedFile);
  const QString hash = job.DocId + "/#" + job.DocId + "/";
  // Each slash becomes an underscore: "../../x" gives ".._.._x". In the attachment's name this
  // happens to both halves, the barcode rest "../y" and the document name.
  EXPECT_EQ(entries.count(job.DocId + "/.._.._x.pdf"), 1u);
  EXPECT_EQ(entries.count(hash + "ATF/.._y_ATF_.._.._x.pdf"), 1u);
  for (const QString& entry : entries)
    EXPECT_TRUE(entry == "documents.xml" || entry.startsWith(job.DocId + "/")) << entry.toStdString();
  // The value itself goes into the package as text.
  EXPECT_EQ(Value("variable.xml", "string(//Variable[Name='Client']/Value)"), "../../x");
}

TEST_F(BasketJob, NothingProducedFailsThePackage) {
  AddPage(Kind::G4);
  // The job knows no format 7 and writes no main file, so the packing step has nothing to take.
  job.OutputFormat = 7;
  const QString message = [&] {
    try {
      job.Process();
    } catch (const std::exception& e) {
      return ExceptionMessage(e);
    }
    return QStringLiteral("(no failure)");
  }();
  // Each level puts its own name in front, which gives the path of the failure. The message ends
  // after the colon because the missing file's name is empty.
  EXPECT_EQ(message, "[TScanDocument.Process] : [TScanDocument.GenerateZdoc] : Generated file not found : ");
  // A job that failed leaves no building trace.
  EXPECT_EQ(LogLines(".csv", "_Build"), QStringList());
}
