/*
 * Builds the output of one scan job from page files on disk. Process drives the steps in a fixed
 * order: templates are expanded and rotations written back to the page files, then the main file
 * is built, and a basket job adds thumbnails, PDF copy, attachments, package and trace. The steps
 * hand results on through members of the job: DocumentName names the files, SaveToPdf and
 * SaveToImage set GeneratedFile and CopyFile, BuildAtfFile fills AttachedFiles, and GenerateZdoc
 * packs what these point to. A failed expansion or rotation is logged and the job goes on; a
 * failure in a later step ends it.
 */
#include "output/Processing.h"

#include "acquisition/ImageFileIO.h"
#include "acquisition/PageChecks.h"
#include "acquisition/tiff/TIETIFFHandler.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKSystem.h"
#include "foundation/Clock.h"
#include "messaging/BasketClientParser.h"
#include "messaging/BasketEngineXML.h"
#include "output/pdf/SimplePDF.h"
#include "output/zdoc/ZDoc.h"
#include "platform/imaging/ImageProc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <mutex>

namespace {

// The mutex is made on the first call, which C++ guards against racing threads, so logging does
// not depend on the order of static initialisation.
std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

QString Prefix(const char* operation) { return MethodPrefix("TScanDocument", operation); }

// The four thumbnails, each resampled from the one before.
struct ThumbSize {
  // width and height go to Resample; size is the number GenerateZdoc stores with the thumbnail and
  // equals the height.
  int width, height, size;
  const char* name;
};
// Largest first: GenerateThumbs shrinks one bitmap step by step, so another order would enlarge a
// picture that has already lost detail. GenerateZdoc finds the files again through the same names.
constexpr ThumbSize kThumbs[] = {{600, 800, 800, "T800.001.jpg"},
                                 {480, 640, 640, "T640.001.jpg"},
                                 {240, 320, 320, "T320.001.jpg"},
                                 {120, 160, 160, "T160.001.jpg"}};

// A JPEG save writes grey only when asked; a bilevel or grey page should give a grey file.
// The TIFF reader gives grey pages as 24-bit bitmaps, so the samples the file stated count
// too.
void SetJpegColorKind(TImageEnIO& io) {
  // The bitmap is judged as it is at this moment, so call this after loading or resampling and
  // before saving.
  const TIEPixelFormat format = io.IEBitmap().PixelFormat();
  const bool grey = format == ie1g || format == ie8g || format == ie16g || io.Params.SamplesPerPixel == 1;
  io.Params.JpegColorKind = grey ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
}

// A page file that is missing, or that the handler refuses, fails the document: leaving the
// page out would lose it without a word.
void InsertTiffPage(TIETIFFHandler& handler, const QString& file) {
  if (!QFile::exists(file)) throw Exception(QStringLiteral("File \"%1\" does not exist").arg(file));
  // Inserting at the current page count appends, so the TIFF keeps the order in which the files
  // are passed.
  if (!handler.InsertPageFromFile(file, handler.GetPageCount()))
    throw Exception(QStringLiteral("File \"%1\" is not a TIFF file").arg(file));
}

QString TrueFalse(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// The separator type: the code after "SEP" or "SP" (case ignored), at most 999 characters,
// empty for a bare arrow. False when the code has neither prefix.
bool SeparatorType(const QString& code, QString& type) {
  // "SEP12" gives "12" and "spA" gives "A". On false, type is left as the caller passed it.
  if (code.startsWith(QLatin1String("SEP"), Qt::CaseInsensitive))
    type = code.mid(3, 999);
  else if (code.startsWith(QLatin1String("SP"), Qt::CaseInsensitive))
    type = code.mid(2, 999);
  else
    return false;
  // Blanks around the arrow are ignored for this test, so "SEP <-" gives an empty type too; any
  // other type keeps its blanks.
  if (type.trimmed() == QLatin1String("<-")) type.clear();
  return true;
}

}  // namespace

void ProcessingLogInfo(const QString& text) {
  try {
    // Inside the try because taking the lock can throw as well as writing the line.
    std::lock_guard<std::mutex> guard(logLock());
    WriteLog(text);
  } catch (...) {
  }
}

// Called from catch blocks such as the one in ParsingData: an exception leaving here would escape
// a step that promises not to raise.
void ProcessingLogError(const QString& text) {
  try {
    std::lock_guard<std::mutex> guard(logLock());
    WriteError(text);
  } catch (...) {
  }
}

// ---- TScanDocument

TScanDocument::TScanDocument() {
  WithPrefix(Prefix("Create"), [&] { DocId.clear(); });
}

TScanDocument::~TScanDocument() = default;

// Walks the strip up to the first attachment page, since what follows belongs to the attached
// files. Separators are left out unless KeepPage is set: kinds 1, 0, 0, 2, 0 with an unkept
// separator give the indexes 1 and 2.
std::vector<size_t> TScanDocument::mainPages() const {
  std::vector<size_t> chosen;
  for (size_t i = 0; i < Pages.size(); ++i) {
    const TFinalImageElement& page = *Pages[i];
    if (page.PageKind == pkAttachment) break;
    if (page.PageKind == pkSeparator && !page.KeepPage) continue;
    chosen.push_back(i);
  }
  return chosen;
}

void TScanDocument::Process() {
  WithPrefix(Prefix("Process"), [&] {
    TClientBuildingTrace trace;
    trace.AcquiringDate = Clock::Now();
    trace.AcquiringTime = Clock::Now();
    if (!QDir().mkpath(WorkFolder))
      throw Exception(QStringLiteral("Unable to create the folder \"%1\"").arg(WorkFolder));
    // Both steps must precede the building: the file names use the expanded DocumentName, and the
    // builders load the page files that the rotations rewrite.
    ParsingData();
    ProcessingUserActions();

    // The range test relies on the numbering of the destinations, where dsMail to dsUsb are 0 to
    // 3. These jobs need just the main file, and the empty prefix keeps SaveToPdf from making a
    // copy even with GenerateCopy set.
    if (Destination >= dsMail && Destination <= dsUsb) {
      if (OutputFormat == ofPdf)
        SaveToPdf(QString(), false);
      else if (OutputFormat >= ofTiff && OutputFormat <= ofPng)
        SaveToImage();
      return;
    }
    if (Destination != dsBasket) return;

    trace.User = UserLogin;
    trace.BasketName = BasketName;
    // Counts the whole strip, separators and attachment pages included, so it can exceed the pages
    // of the main file.
    trace.NbPages = qint32(Pages.size());
    if (!QDir().mkpath(ThumbsFolder))
      throw Exception(QStringLiteral("Unable to create the folder \"%1\"").arg(ThumbsFolder));
    if (GenerateThumbnails) GenerateThumbs();
    // Started after the thumbnails, so BuildingDelay covers the main file and its PDF copy but
    // neither thumbnails nor package.
    QElapsedTimer building;
    building.start();
    if (OutputFormat == ofPdf) {
      SaveToPdf(QStringLiteral("Copy_"), false);
    } else if (OutputFormat >= ofTiff && OutputFormat <= ofPng) {
      SaveToImage();
      // An image output gets its PDF copy built from the pages. With AsCopy true it goes to
      // CopyFile, and GeneratedFile keeps naming the image.
      if (GenerateCopy) SaveToPdf(QStringLiteral("Copy_"), true);
    }
    trace.BuildingDelay = qint32(building.elapsed());
    // Must be read before GenerateZdoc, which points GeneratedFile at the package instead of the
    // document.
    trace.DocumentSize = HVKGetFileSize(GeneratedFile);
    trace.Colors = quint8(ColorMode);
    // Runs before GenerateZdoc because it fills the AttachedFiles list that is packed there.
    SaveAtfAsPdf(AtfFormat);
    GenerateZdoc();
    trace.DocumentName = DocumentName;
    // DocId is set by GenerateZdoc, so the trace can be completed and written only now.
    trace.DocId = DocId;
    WriteCsvClientBuildingTrace(trace);
  });
}

void TScanDocument::ParsingData() {
  try {
    TBasketClientParser parser;
    parser.Properties() << QStringLiteral("UserLogin=") + UserLogin
                        << QStringLiteral("basketname=") + BasketName
                        << QStringLiteral("CurrentBasket=") + BasketName
                        << QStringLiteral("UserFirstName=") + UserFirstName
                        << QStringLiteral("UserLastName=") + UserLastName
                        << QStringLiteral("UserEmail=") + UserEmail;
    // The values see the properties only, not each other.
    for (auto& variable : IndexVariables) variable->Value = parser.Execute(variable->Value, true);
    // Built after the loop above, so DocumentName and StoragePath can refer to the expanded index
    // values. The parser takes ownership of the list.
    auto variables = std::make_unique<QStringList>();
    for (const auto& variable : IndexVariables)
      variables->append(variable->Name + QLatin1Char('=') + variable->Value);
    parser.SetVariables(std::move(variables));
    // A template that cannot be expanded must not skip PlainFileName below. DocumentName comes
    // first, so it stays expanded when StoragePath fails.
    try {
      DocumentName = parser.Execute(DocumentName, true);
      StoragePath = parser.Execute(StoragePath, true);
    } catch (...) {
    }
    // An index value may be anything the operator typed or a barcode held: the name must
    // stay a plain file name inside the work folder and the package.
    DocumentName = PlainFileName(DocumentName);
  } catch (...) {
    ProcessingLogError(Prefix("ParsingData") + CurrentExceptionMessage());
  }
}

// Adds up the rotations of a page and turns its file once. The result replaces the page file and
// the actions stay in their list, so a second run would turn the page again.
void TScanDocument::ProcessingUserActions() {
  try {
    TImageEnIO io;
    // Stops at the shorter of the two lists, so pages beyond the last action entry are left as
    // they are.
    for (size_t i = 0; i < PageActions.size() && i < Pages.size(); ++i) {
      if (!PageActions[i]) continue;
      // 64 bits wide, so that adding many values does not overflow.
      int64_t sum = 0;
      for (const TUserAction& action : *PageActions[i])
        if (action.Kind == uaRotation) sum += action.Value;
      // The remainder keeps the sign: 450 gives 90 and -90 stays -90. 90 plus 270 gives 0, and the
      // file is then not loaded and saved for nothing.
      const int angle = int(sum % 360);
      if (angle == 0) continue;
      const QString& file = Pages[i]->FileName;
      io.LoadFromFile(file);
      Rotate(io.IEBitmap(), angle);
      // Saved again as the kind the file is: the pages of one document may come from
      // profiles of other colour modes than the job's.
      KeepPageFileKind(io.Params, JpegQuality);
      io.SaveToFile(file);
    }
  } catch (...) {
    // The catch lies outside the loop: after a failure the earlier pages stay turned, the later
    // ones keep their files, and the document is still built.
    ProcessingLogError(Prefix("ProcessingUserActions") + CurrentExceptionMessage());
  }
}

// Builds the PDF from the pages chosen by mainPages. AsCopy decides whether the result becomes
// CopyFile or GeneratedFile; a non-empty CopyPrefix with AsCopy false asks for both when
// GenerateCopy is set.
void TScanDocument::SaveToPdf(const QString& CopyPrefix, bool AsCopy) {
  // Declared outside the try so that the error text can name the page in hand: its zero-based
  // place in Pages, or 0 when the failure came before the first page.
  size_t index = 0;
  try {
    QString target;
    if (AsCopy) {
      CopyFile = WorkFolder + CopyPrefix + DocumentName + QStringLiteral(".pdf");
      target = CopyFile;
    } else {
      GeneratedFile = WorkFolder + DocumentName + QStringLiteral(".pdf");
      target = GeneratedFile;
    }
    TPDFSimple pdf;
    pdf.NewDocument();
    pdf.SaveToFile(target, true);
    ProcessingLogInfo(QStringLiteral("preparing Pdf with %1 pages").arg(Pages.size()));
    int number = 0;
    for (size_t i : mainPages()) {
      index = i;
      TPDFImage image;
      image.WidthCode = kPageSizeFromResolution;
      image.HeightCode = kPageSizeFromResolution;
      image.Underlay = false;
      image.Transparency = 0;
      image.FileName = Pages[i]->FileName;
      pdf.CreatePageFromImage(++number, image);
    }
    // The images take pages 1 to number, so this removes the page behind them: after three images,
    // page 4.
    pdf.DeletePage(number + 1);
    pdf.SaveToFile(target, false);
    ProcessingLogInfo(QStringLiteral("Pdf built : ") + target);
    // The finished file is copied rather than built a second time. CopyFile is set after the copy
    // succeeded, so it does not name a file that was never written.
    if (GenerateCopy && !AsCopy && !CopyPrefix.isEmpty()) {
      const QString copy = WorkFolder + CopyPrefix + DocumentName + QStringLiteral(".pdf");
      HVKCopyFile(true, target, copy);
      CopyFile = copy;
      ProcessingLogInfo(QStringLiteral("pdf copy built : ") + CopyFile);
    }
  } catch (...) {
    throw Exception(QStringLiteral("[TScanDocument.SaveToPdf(i=%1)] : %2")
                        .arg(index)
                        .arg(CurrentExceptionMessage()));
  }
}

void TScanDocument::SaveToImage() {
  try {
    if (OutputFormat == ofTiff) {
      TIETIFFHandler handler;
      ProcessingLogInfo(QStringLiteral("creating tiff document with %1 pages").arg(Pages.size()));
      for (size_t i : mainPages()) InsertTiffPage(handler, Pages[i]->FileName);
      GeneratedFile = WorkFolder + DocumentName + QStringLiteral(".tif");
      handler.SaveToFile(GeneratedFile, -1);
      ProcessingLogInfo(QStringLiteral("Tif document created : ") + GeneratedFile);
    } else if (OutputFormat == ofJpeg || OutputFormat == ofPng) {
      // These formats hold a single picture, so the first page of the strip is the one written.
      // The check keeps front() from being called on an empty list, which is undefined.
      if (Pages.empty())
        throw Exception(QStringLiteral("Cannot have a document with 0 image for jpeg or png output !!!!"));
      TImageEnIO io;
      io.LoadFromFile(Pages.front()->FileName);
      GeneratedFile = WorkFolder + DocumentName +
                      (OutputFormat == ofJpeg ? QStringLiteral(".jpg") : QStringLiteral(".png"));
      SetJpegColorKind(io);
      io.SaveToFile(GeneratedFile);
      ProcessingLogInfo(QStringLiteral("Save single page file : ") + GeneratedFile);
    }
  } catch (...) {
    throw Exception(QStringLiteral("[TScanDocument.SaveToImage]") + CurrentExceptionMessage());
  }
}

// Makes the thumbnails from the first page. The file is loaded once and the same bitmap shrinks
// from pass to pass.
void TScanDocument::GenerateThumbs() {
  WithPrefix(Prefix("GenerateThumbs"), [&] {
    if (Pages.empty()) throw Exception(QStringLiteral("The document has no page"));
    TImageEnIO io;
    io.LoadFromFile(Pages.front()->FileName);
    for (const ThumbSize& thumb : kThumbs) {
      Resample(io.IEBitmap(), thumb.width, thumb.height, rfFastLinear);
      SetJpegColorKind(io);
      io.SaveToFile(ThumbsFolder + QLatin1String(thumb.name));
    }
  });
}

// Cuts the strip into attachments: each runs from its first page to the page before the next one,
// the last to the end of the strip. Kinds 0, 0, 2, 0, 2 give two files, from indexes 2 to 3 and 4
// to 4.
void TScanDocument::SaveAtfAsPdf(int atfFormat) {
  WithPrefix(Prefix("SaveAtfAsPdf"), [&] {
    // -1 means that no attachment is open yet; without one, no file is built.
    int start = -1;
    const int count = int(Pages.size());
    for (int i = 0; i < count; ++i) {
      if (Pages[size_t(i)]->PageKind != pkAttachment) continue;
      if (start >= 0) BuildAtfFile(start, i - 1, atfFormat);
      // The document's own first page opens no attachment.
      if (i > 0) start = i;
    }
    if (start >= 0) BuildAtfFile(start, count - 1, atfFormat);
  });
}

// Writes the pages first to last, both included, into one file. Separators in that range are not
// filtered out as they are in mainPages.
void TScanDocument::BuildAtfFile(int first, int last, int atfFormat) {
  WithPrefix(Prefix("SaveAtfAsPdf"), [&] {
    const QString extension = atfFormat == 0 ? QStringLiteral(".pdf") : QStringLiteral(".tif");
    const QString& barcode = Pages[size_t(first)]->Barcode;
    QString name;
    // With DocumentName "Bill" and PDF output, the barcode "PJ123" gives "123_ATF_Bill.pdf";
    // "PJ<-" or any other barcode gives "ATF_Bill.pdf".
    if (barcode.left(2).compare(QLatin1String("PJ"), Qt::CaseInsensitive) == 0 &&
        barcode.mid(2, 2) != QLatin1String("<-"))
      // The barcode is printed text: it must not name another folder.
      name = WorkFolder + PlainFileName(barcode.mid(2)) + QStringLiteral("_ATF_") + DocumentName + extension;
    else
      name = WorkFolder + QStringLiteral("ATF_") + DocumentName + extension;
    // Attachments without a "PJ" code share one name, so a later one would otherwise land on the
    // file of an earlier one.
    name = GetUniqueFileName(name);
    const int pageCount = last - first + 1;
    const QString preparing = QStringLiteral("preparing Atf file with %1 pages").arg(pageCount);
    if (atfFormat != 0) {
      TIETIFFHandler handler;
      for (int i = first; i <= last; ++i) {
        ProcessingLogInfo(preparing);
        InsertTiffPage(handler, Pages[size_t(i)]->FileName);
      }
      handler.SaveToFile(name, -1);
    } else {
      TPDFSimple pdf;
      pdf.NewDocument();
      pdf.SaveToFile(name, true);
      ProcessingLogInfo(preparing);
      int number = 0;
      for (int i = first; i <= last; ++i) {
        TPDFImage image;
        image.WidthCode = kPageSizeFromResolution;
        image.HeightCode = kPageSizeFromResolution;
        image.FileName = Pages[size_t(i)]->FileName;
        pdf.CreatePageFromImage(++number, image);
      }
      // As in SaveToPdf, removes the page that lies behind the images.
      pdf.DeletePage(number + 1);
      pdf.SaveToFile(name, false);
    }
    ProcessingLogInfo(QStringLiteral("Atf file built : ") + name);
    // Added after the save, so the list holds finished files in strip order.
    AttachedFiles.append(name);
  });
}

void TScanDocument::GenerateZdoc() {
  WithPrefix(Prefix("GenerateZdoc"), [&] {
    // Jobs on several threads write into the same package folder; a fresh GUID keeps their names
    // apart.
    const QString name = HVKCreateGUID() + QStringLiteral(".zdoc");
    ProcessingLogInfo(QStringLiteral("Start creating Zdoc : ") + name);
    const QString workPath = DataFolder + FolderLayout::Packages;
    TZDOC zdoc(workPath, name, true, false);
    if (!HVKFileExists(GeneratedFile))
      throw Exception(QStringLiteral("Generated file not found : ") + GeneratedFile);
    QString newDocId;
    zdoc.AddDocument(GeneratedFile, QString(), true, newDocId);
    // The identifier returned by AddDocument is kept apart from DocId because the generator later
    // builds the queue name from it.
    PackageDocId = newDocId;
    DocId = zdoc.CurrentDocId();
    for (const QString& file : AttachedFiles) zdoc.AddAttachedFile(DocId, file);
    // The copy and the thumbnails are optional, so their absence is no error, unlike that of the
    // main file.
    if (HVKFileExists(CopyFile)) zdoc.AddCopyPdf(DocId, CopyFile);
    for (const ThumbSize& thumb : kThumbs) {
      const QString file = ThumbsFolder + QLatin1String(thumb.name);
      if (HVKFileExists(file)) zdoc.AddThumb(DocId, file, thumb.size, 1);
    }
    zdoc.SetVariable(DocId, TVarProperty{QStringLiteral("sys_Barcode"), QString(), Barcode, QString()});
    QString separatorType;
    if (SeparatorType(SeparatorCode, separatorType))
      zdoc.SetVariable(DocId, TVarProperty{QStringLiteral("sys_septype"), QString(), separatorType, QString()});
    // The defaults are stored in the job itself, not just in the package. A blank StoragePath
    // becomes the current day, such as "2026-12-13".
    if (BaseRoot.trimmed().isEmpty()) BaseRoot = QStringLiteral("Default");
    if (StoragePath.trimmed().isEmpty()) StoragePath = FormatDateTime(QStringLiteral("YYYY-MM-DD"), Clock::Now());
    zdoc.SetDocumentInfo(DocId, QStringLiteral("BaseRoot"), BaseRoot);
    zdoc.SetDocumentInfo(DocId, QStringLiteral("StoragePath"), StoragePath);
    zdoc.SetDocumentInfo(DocId, QStringLiteral("Owner"), UserLogin);
    zdoc.SetDocumentInfo(DocId, QStringLiteral("Origin"), Origin);
    if (!Comment.trimmed().isEmpty())
      zdoc.SetComment(DocId, TCommProperty{FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), Clock::Now()),
                                           UserLogin, Comment});
    if (BasketType == 1 && PreProcessing) {
      const QString file = WorkFolder + QStringLiteral("PreProcessing.xml");
      HVKWriteText(file, PreProcessingXml, false);
      zdoc.AddCustomXml(DocId, file);
    }
    // The command travels inside the package as basket.xml and names the basket the document is to
    // be inserted into. The mail parameters are added for basket type 0 alone.
    TBasketEngineCommand command(true);
    command.SetCommand(QStringLiteral("Insert"));
    command.AddParam(QStringLiteral("Docid"), DocId);
    command.AddParam(QStringLiteral("User"), UserLogin);
    command.AddParam(QStringLiteral("DstBasketName"), BasketName);
    command.AddParam(QStringLiteral("DocStatus"), DocStatus);
    if (BasketType == 0) {
      command.AddParam(QStringLiteral("MailAction"), QString::number(MailAction));
      if (MailLimitSet)
        command.AddParam(QStringLiteral("MailLimit"), FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), MailLimit));
      command.AddParam(QStringLiteral("MailUrgent"), TrueFalse(MailUrgent));
      command.AddParam(QStringLiteral("MailConfidential"), TrueFalse(MailConfidential));
    }
    const QString basketFile = WorkFolder + QStringLiteral("basket.xml");
    HVKWriteLine(basketFile, QString::fromUtf8(command.SaveToXML()), false);
    zdoc.AddCustomXml(DocId, basketFile);
    for (const auto& variable : IndexVariables)
      zdoc.SetVariable(DocId, TVarProperty{variable->Name.trimmed(), variable->Type.trimmed(),
                                           variable->Value.trimmed(), TrueFalse(variable->Need)});
    // From here on GeneratedFile names the package, which is what the generator delivers. It must
    // not change earlier, because AddDocument needs the path of the built document.
    GeneratedFile = workPath + name;
    zdoc.SaveZdoc();
    ProcessingLogInfo(QStringLiteral("Complete creating Zdoc : ") + name);
  });
}
