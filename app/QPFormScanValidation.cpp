// The scan page's validation side: documents from the strip's pages, one output job per
// document handed to a generator, the generator's notifications, and the host program's
// result file.
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/TQPIndexingForm.h"
#include "foundation/DelphiFormat.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "foundation/Synchronize.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "messaging/XMLConfigNum.h"
#include "output/ScanDocGenerator.h"
#include "output/ZdocQueue.h"
#include "output/ZdocSenderThread.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

const QString kNotificationTitle = QStringLiteral("Quillpage");

bool StartsWithNoCase(const QString& text, const char* prefix) {
  return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Owned by a generator's callback, so it goes when the generator is freed (with its jobs,
// after its last call): it then tells the page, on the GUI thread, that the run is over.
struct TRunEnd {
  // Becomes null when the page is destroyed. It is tested in the queued call, which runs on the
  // GUI thread.
  QPointer<TQPFormScan> Page;
  qint64 Run = 0;
  ~TRunEnd() {
    // When the application object is already gone there is no event loop left to tell, so nothing
    // is posted.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // The generator may be freed on another thread, so the call is queued to the application
    // object. The page is not the target because it may no longer exist by then.
    QMetaObject::invokeMethod(
        app, [page = std::move(Page), run = Run] { if (page) page->GeneratorEnded(run); },
        Qt::QueuedConnection);
  }
};

}  // namespace

// Cuts the strip into documents by page index, counted from 0. It reads PageCount, so the caller
// has to refresh that from the strip first. No pages gives an empty list, on which DoValidate
// stops.
TDocumentFirstLastPages TQPFormScan::GetDocumentsPartitions(int format) {
  try {
    TDocumentFirstLastPages documents;
    const int n = PageCount;
    if (n <= 0 || !context_.Strip || context_.Strip->GetCount() == 0) return documents;
    // Formats from 2 up hold one page per file, so each page becomes a document of its own and
    // separators play no part.
    if (format >= 2) {
      for (int i = 0; i < n; ++i) documents << TDocumentFirstLastPage{i, i};
      return documents;
    }
    for (int i = 0; i < n; ++i) {
      TThumb* thumb = context_.Strip->GetThumb(i);
      // Page 0 opens a document even if it is no separator. With five pages and kind 1 at index 3
      // the result is 0 to 2 and 3 to 4.
      if (i == 0 || (thumb && thumb->PageKind == 1)) {
        // A new document first runs to the last page; it is shortened here when the next one
        // begins.
        if (!documents.isEmpty()) documents.last().Last = i - 1;
        documents << TDocumentFirstLastPage{i, n - 1};
      }
    }
    return documents;
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.GetDocumentsPartitions (%1,%2)] : %3")
                        .arg(format)
                        .arg(2)
                        .arg(CurrentExceptionMessage()));
  }
}

QString TQPFormScan::SaveDialogFilter(int format) {
  switch (format) {
    case ofTiff: return QStringLiteral("TIFF image (*.tif,*.tiff)|*.tif;*.tiff");
    case ofJpeg: return QStringLiteral("JPEG image (*.jpg,*.jpeg)|*.jpg;*.jpeg");
    case ofPng: return QStringLiteral("PNG image (*.png)|*.png");
    default: return QStringLiteral("PDF document (*.pdf)|*.pdf");
  }
}

// Builds the list in a fixed order: sys_Barcode, the basket's declared variables, then what the
// barcode adds. The job's Barcode must be set before the call.
void TQPFormScan::FillIndexVariables(TScanDocument& job) {
  using Headers::TDocVariable;
  auto barcode = std::make_unique<TDocVariable>();
  barcode->Name = barcode->Label = QStringLiteral("sys_Barcode");
  barcode->Value = job.Barcode;
  barcode->Type = QStringLiteral("string");
  barcode->IsSystem = true;
  job.IndexVariables.push_back(std::move(barcode));
  for (const TDocVariable& declared : BasketVariables) {
    // Each job gets its own copies, so values read from one document's barcode do not reach
    // another document or the basket's list.
    auto copy = std::make_unique<TDocVariable>(declared);
    copy->FromBarcode = false;
    job.IndexVariables.push_back(std::move(copy));
  }
  if (!StartsWithNoCase(job.Barcode, "<CT>")) return;
  // The four characters of "<CT>" are skipped. "<CT>Client=12,Ref=A=B" sets Client to 12 and Ref
  // to A=B, since only the first equals sign separates name and value.
  for (const QString& entry : ParseCommaText(job.Barcode.mid(4))) {
    const qsizetype equal = entry.indexOf(QLatin1Char('='));
    // An entry without a name would make a nameless variable: barcode text is outside input.
    if (equal <= 0) continue;
    const QString name = entry.left(equal);
    const QString value = entry.mid(equal + 1);
    TDocVariable* found = nullptr;
    for (const auto& variable : job.IndexVariables)
      if (variable->Name.compare(name, Qt::CaseInsensitive) == 0) {
        found = variable.get();
        break;
      }
    // A variable that exists keeps its type, label and default; only its value is replaced. A name
    // that occurs twice in the barcode ends with its last value.
    if (found) {
      found->Value = value;
      found->FromBarcode = true;
      continue;
    }
    auto added = std::make_unique<TDocVariable>();
    added->Name = added->Label = name;
    added->Value = added->DefaultValue = value;
    added->Type = QStringLiteral("String");
    // For a new variable the prefix alone, in any case, decides whether it counts as a system
    // variable.
    added->IsSystem = StartsWithNoCase(name, "Sys_");
    added->FromBarcode = true;
    job.IndexVariables.push_back(std::move(added));
  }
}

void TQPFormScan::btnValidateClick() {
  HidePanelDeroulant();
  DoValidate();
}

// Turns the strip into jobs for a generator. In the plain mode the run starts here and the page is
// cleared; for a basket or a host call the generator goes to the indexing page. Every early return
// frees the generator and its jobs, so a refused validation leaves no run behind.
void TQPFormScan::DoValidate() {
  try {
    TThumbsViewer* strip = context_.Strip;
    TScanEngineV5* engine = context_.Engine;
    if (!strip || !engine) throw Exception(QStringLiteral("No scan engine or strip"));
    const bool basket = StartMode == smBasket;
    const bool host = StartMode == smHostCall;

    // 1. Pages marked for deletion. Only Yes and No go on: Cancel, Esc, Enter (1) and a
    // box that failed (-1) all stop.
    bool marked = false;
    for (int i = 0; i < strip->GetCount() && !marked; ++i) marked = strip->GetThumb(i)->DeleteMark;
    if (marked) {
      const int answer = ShowAskDialog(Text(9041), 2);
      if (answer != 6 && answer != 7) return;
      // The answer 6 deletes the marked pages first; 7 goes on with them still in the strip. The
      // deletion changes the page count, which is why the count is read again in step 3.
      if (answer == 6) {
        ButtonDeleteClick();
        QCoreApplication::processEvents();
        QThread::msleep(200);
      }
    }

    // 2. Target.
    QString targetFolder, documentName;
    TXMLConfigNum* profile = CurrentConfigNum();
    if (basket) {
      // Only a basket of type 1 with preprocessing goes to the collect queue; all the others use
      // the other queue.
      targetFolder = BasketData.BasketType == 1 && BasketData.UsePreProcess ? CollectQueueFolder(DataFolder)
                                                                           : GedQueueFolder(DataFolder);
      if (!QDir().mkpath(targetFolder)) throw Exception(QStringLiteral("Cannot create the folder ") + targetFolder);
      // An empty or blank mask falls back to the name below. Its <<...>> part is not expanded here
      // but passed on in the job as text.
      if (profile) documentName = profile->Information.GetUserNammingMask();
      if (documentName.trimmed().isEmpty())
        documentName = QStringLiteral("Document_<<bsk:datetime(YYYYMMDD-HHNNSS)>>");
      if (context_.Indexing && context_.Indexing->edFilename)
        context_.Indexing->edFilename->setEnabled(profile && profile->Information.GetUserNamming());
    } else {
      if (host) {
        const QStringList arguments = PageArguments(context_);
        if (arguments.isEmpty()) throw Exception(QStringLiteral("No result file named"));
        // In a host call the documents go into the same folder as the result file, which is the
        // first argument.
        targetFolder = QFileInfo(arguments[0]).absolutePath() + QLatin1Char('/');
      } else {
        QStringList chosen;
        // Cancelling the dialog ends the validation here, before a generator exists.
        if (!ShowSaveDialog(QStringList(), chosen, SaveDialogFilter(Format)) || chosen.isEmpty()) return;
        const QFileInfo file(chosen.first());
        targetFolder = file.absolutePath() + QLatin1Char('/');
        documentName = file.fileName();
      }
      if (documentName.trimmed().isEmpty()) documentName = Text(717);
    }

    // 3. Documents.
    PageCount = strip->GetCount();
    const TDocumentFirstLastPages documents = GetDocumentsPartitions(Format);
    WriteLog(QStringLiteral("Number of output documents : %1").arg(documents.size()));
    if (documents.isEmpty()) return;

    // 4. The generator. It is freed here, with its jobs, unless it was handed on.
    auto generator = std::make_unique<TScanDocGenerator>();
    generator->TempFolder = engine->ScanFolder;
    // Without the global objects both clients stay unset, and the run is still prepared.
    if (TGlobalObjects* globals = GlobalObjects()) {
      generator->GedClient = globals->BasketGEDComm.get();
      generator->CollectClient = globals->BasketWFComm.get();
    }
    // The number ties the callback's entry in RunsEnding to the later GeneratorEnded call, so runs
    // that overlap are not mixed up.
    const qint64 run = ++RunCounter;
    // Shared because the callback may be copied: its destructor, which reports the end, runs once,
    // when the last copy has gone.
    auto end = std::make_shared<TRunEnd>();
    end->Page = this;
    end->Run = run;
    generator->OnProcessingNotification = [page = QPointer<TQPFormScan>(this), end, run](
                                              TScanDocGenerator* sender, qint32 success, const QString& message,
                                              qint32) {
      // The generator and its jobs exist until this returns; the page may not, so it is
      // looked at only on the GUI thread.
      Synchronize([&] {
        if (!page) return;
        // Entered before the page handles the notice, so that a close decided there already sees
        // this run as not yet freed.
        if (success != 0 && sender) page->RunsEnding << run;
        page->IfProcessingNotification(sender, success != 0, message);
      });
    };

    // 5. One job per document.
    QString currentBarcode;
    int atfFormat = 0;
    // The index is -1 when nothing is selected; it is raised to 0.
    if (basket && context_.Config && context_.Config->cmbAtfExt)
      atfFormat = std::max(0, context_.Config->cmbAtfExt->currentIndex());
    for (const TDocumentFirstLastPage& document : documents) {
      TThumb* first = strip->GetThumb(document.First);
      if ((strip->SplitMode == 0 || Format < 2) && first->PageKind == 2) {
        ShowMessageDialog(0, Text(9049));
        // A first page of kind 2 stops the whole validation, including the documents already
        // prepared in this loop.
        return;
      }
      auto job = std::make_unique<TScanDocument>();
      for (int i = document.First; i <= document.Last; ++i) {
        const TThumb* thumb = strip->GetThumb(i);
        auto page = std::make_unique<TFinalImageElement>();
        // The values are copied out of the thumb because the strip may be cleared while the
        // generator is still working. Pages and PageActions are filled together, so the same index
        // means the same page.
        page->FileName = thumb->FileName;
        page->PageKind = thumb->PageKind;
        page->KeepPage = thumb->KeepPage;
        page->Barcode = thumb->ReadBarcode;
        job->Pages.push_back(std::move(page));
        job->PageActions.push_back(std::make_unique<TScanDocument::TActionList>(thumb->Actions));
      }
      const QString tileBarcode = first->Barcode;
      if (first->PageKind == 1 && !tileBarcode.isEmpty()) {
        // Three cases: a SEP or SP code is kept for this document alone, a PJ code is ignored, and
        // any other code is also remembered for the documents after it.
        const bool separatorCode = StartsWithNoCase(tileBarcode, "SEP") || StartsWithNoCase(tileBarcode, "SP");
        if (separatorCode) {
          job->SeparatorCode = first->ReadBarcode;
          job->Barcode = tileBarcode;
        } else if (!StartsWithNoCase(tileBarcode, "PJ")) {
          job->Barcode = tileBarcode;
          currentBarcode = tileBarcode;
        }
      }
      // Numbered by the jobs kept so far: Document0, Document1 and so on. A document dropped below
      // does not use up its number.
      job->WorkFolder = engine->ScanFolder + QStringLiteral("Document%1/").arg(generator->Jobs.size());
      job->ThumbsFolder = job->WorkFolder + QStringLiteral("Thumbs/");
      job->OutputFormat = Format;
      job->ColorMode = engine->ColorMode;
      job->JpegQuality = strip->JpegQuality;
      job->Destination = basket ? dsBasket : dsSharedFolder;
      job->TargetFolder = targetFolder;
      job->DocumentName = documentName;
      if (basket) {
        job->BasketName = BasketData.BasketName;
        job->BasketLabel = BasketData.BasketLabel;
        job->BasketType = BasketData.BasketType;
        job->ProfilNumName = BasketData.ProfilNumName;
        job->BasketDescription = BasketData.Description;
        job->StoragePath = BasketData.BaseRootPath;
        job->BaseRoot = BasketData.BaseRootName;
        job->PreProcessing = BasketData.UsePreProcess;
        job->PreProcessingXml = BasketData.PreProcess;
        if (profile) {
          job->GenerateThumbnails = profile->Information.GetAutoGenerateThumbnails();
          job->GenerateCopy = profile->Information.GetAutoGenerateCopyPdf();
        }
        job->UserLogin = job->UserName = UserData.Login;
        job->UserFirstName = UserData.FirstName;
        job->UserLastName = UserData.LastName;
        job->UserEmail = UserData.Email;
        job->Origin = QStringLiteral("Quillpage");
        job->AtfFormat = atfFormat;
        // A basket document takes the last remembered barcode. With A1, none and SEP2 on three
        // separators, all three basket jobs get A1, while outside a basket they get A1, nothing
        // and SEP2. It must be set before FillIndexVariables reads it.
        job->Barcode = currentBarcode;
        FillIndexVariables(*job);
      } else {
        job->MailAction = -1;
        job->MailLimitSet = false;
      }
      // A document that is just one page not to be kept, such as a lone separator sheet, is
      // dropped. Its barcode has been remembered by then and still applies to the basket documents
      // that follow.
      if (job->Pages.size() == 1 && !job->Pages.front()->KeepPage) continue;
      generator->AddDocument(std::move(job));
    }
    // Every document was discarded: no run (an empty one would only delete the scan folder).
    if (generator->Jobs.empty()) return;

    // 6. Hand-over.
    const int jobs = int(generator->Jobs.size());
    if (!basket && !host) {
      TScanDocGenerator::StartProcessing(std::move(generator));
      // Gives the strip and engine a new folder; the run that has just started keeps the old one
      // as its TempFolder.
      clearData();
      IQPMainWindow* main = context_.MainWindow;
      TDocumentsProgress progress = main ? main->DocumentsProgress() : TDocumentsProgress{};
      // IfProcessingNotification takes the same number off again when the run reports success.
      progress.Add(jobs, context_.Nls);
      if (TGlobalObjects* globals = GlobalObjects(); globals && globals->CLMemory)
        globals->CLMemory->DocumentsInProgress = progress.Maximum;
      if (main) main->SetDocumentsProgress(progress);
      if (ThumbsStrip) {
        btStartScan->setParent(ThumbsStrip);
        btStartScan->show();
        FormResize();
      }
      return;
    }
    TQPFormIndexing* indexing = context_.Indexing;
    if (!indexing) throw Exception(QStringLiteral("No indexing page"));
    if (host) {
      // The panel's direct children are all disabled first; the file name field and its label are
      // enabled after that, so the order matters if they sit in this panel.
      if (indexing->AdvPanel3)
        for (QWidget* control : indexing->AdvPanel3->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
          control->setEnabled(false);
      if (indexing->cmbMailStat) indexing->cmbMailStat->clear();
      if (indexing->PlannerDatePicker1) indexing->PlannerDatePicker1->SetText(QString());
      if (indexing->edFilename) indexing->edFilename->setEnabled(true);
      if (indexing->lbFilename) indexing->lbFilename->setEnabled(true);
      indexing->SetOptionsVisible(false);
    } else {
      indexing->SetOptionsVisible(BasketData.BasketType == 0);
    }
    // Ownership passes to the indexing page, and processing is not started here.
    indexing->SetGenerator(std::move(generator));
    if (context_.MainWindow) context_.MainWindow->ShowIndexingPage();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "DoValidate") + CurrentExceptionMessage());
  }
}

void TQPFormScan::clearData() {
  try {
    // A new folder for each batch, so that the files of a run still in progress are not mixed with
    // the next scans.
    ScanFolder = HVKNextDirecotry(DataFolder + QLatin1String(FolderLayout::ScanFolderBase) + QLatin1Char('/'));
    if (!QDir().mkpath(ScanFolder)) throw Exception(QStringLiteral("Cannot create the folder ") + ScanFolder);
    // Engine and strip have to name the same folder; both are switched before the strip is
    // emptied.
    if (context_.Engine) context_.Engine->SetScanDirectory(ScanFolder);
    if (context_.Strip) {
      context_.Strip->ScanFolder = ScanFolder;
      context_.Strip->Clear();
    }
    if (ThumbsStrip) {
      // The start button is placed on the empty strip, joined in a host call by the return button;
      // FormResize then lays them out.
      btStartScan->setParent(ThumbsStrip);
      btStartScan->show();
      if (StartMode == smHostCall) {
        BtnReturnToOriginalApp->setParent(ThumbsStrip);
        BtnReturnToOriginalApp->show();
      }
      FormResize();
    }
    UpdateComponents(true);
    lblPagesCount->setText(::Format(Text(1567), {0}) + QLatin1Char('\n') + ::Format(Text(1569), {0}));
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "clearData") + CurrentExceptionMessage());
  }
}

// Called on the GUI thread through Synchronize. A failure marks the progress and shows the
// warning; a success takes the run's jobs off the progress, records the files of a host call and,
// with the window hidden, closes or notifies.
void TQPFormScan::IfProcessingNotification(TScanDocGenerator* generator, bool success, const QString& message) {
  try {
    IQPMainWindow* main = context_.MainWindow;
    TGlobalObjects* globals = GlobalObjects();
    TDocumentsProgress progress = main ? main->DocumentsProgress() : TDocumentsProgress{};
    if (!success) {
      if (!message.trimmed().isEmpty()) WriteError(message);
      if (main) main->SetWarningVisible(true);
      progress.Fail();
      if (main) main->SetDocumentsProgress(progress);
      // A failure ends here: it writes no result file and starts no close.
      return;
    }
    const bool host = StartMode == smHostCall;
    // Only files that are there: a failed move still names the file it should have made.
    auto produced = [&] {
      // Without a generator no name is added, but the result file is still written with the names
      // collected so far.
      if (generator)
        for (const auto& job : generator->Jobs)
          if (!job->GeneratedFile.isEmpty() && QFileInfo(job->GeneratedFile).isFile())
            ProducedFiles << job->GeneratedFile;
      try {
        SaveProducedFiles();
      } catch (...) {
        WriteError(MethodPrefix(kScanFormClass, "IfProcessingNotification") + CurrentExceptionMessage());
      }
    };
    progress.Remove(generator ? int(generator->Jobs.size()) : 0, context_.Nls);
    if (globals && globals->CLMemory) globals->CLMemory->DocumentsInProgress = progress.Maximum;
    if (main) main->SetDocumentsProgress(progress);
    // Every run's files reach the result file, whatever the order in which runs end.
    if (host) produced();
    if (main && main->WindowHidden()) {
      // No jobs left means that the hidden window may go; otherwise a notification shows how much
      // remains.
      if (progress.Maximum <= 0) {
        // The close waits until every run that reported its end has been freed, so no
        // window goes while a generator may still call (a failure comes after the end).
        CloseWanted = true;
        if (RunsEnding.isEmpty()) FinishDeferredClose();
      } else {
        ShowNotification(kNotificationTitle, progress.Label);
      }
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "IfProcessingNotification") + CurrentExceptionMessage());
  }
}

void TQPFormScan::GeneratorEnded(qint64 run) {
  // Does nothing for a generator that was freed without reporting success, for example when a
  // validation was refused.
  RunsEnding.removeAll(run);
  if (CloseWanted && RunsEnding.isEmpty()) FinishDeferredClose();
}

void TQPFormScan::FinishDeferredClose() {
  // Cleared first, so that a second run ending does not schedule the close again.
  CloseWanted = false;
  if (context_.MainWindow) context_.MainWindow->SetTrayIconOff();
  // The timer is tied to the page, so the call is dropped if the page is destroyed within the 200
  // ms.
  QTimer::singleShot(200, this, [this] {
    TGlobalObjects* globals = GlobalObjects();
    if (StartMode == smBasket && globals && globals->ZdocSender) globals->ZdocSender->Busy = false;
    if (context_.MainWindow) context_.MainWindow->RequestClose();
  });
}

void TQPFormScan::SaveProducedFiles() {
  const QStringList arguments = PageArguments(context_);
  if (arguments.isEmpty()) throw Exception(QStringLiteral("No result file named"));
  const QString file = arguments[0];
  QByteArray text;
  // The whole list is written each time, not appended, with a line end after each name. No names
  // gives an empty file.
  for (const QString& name : ProducedFiles) text += name.toUtf8() + "\r\n";
  // QSaveFile writes beside the target and replaces it at commit, so the host does not read half a
  // list, and a failed write leaves an earlier file as it was.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
    throw Exception(QStringLiteral("Cannot write the file %1 : %2").arg(file, out.errorString()));
}

void TQPFormScan::SaveProducedFilesAtClose() {
  if (StartMode != smHostCall) return;
  const QStringList arguments = PageArguments(context_);
  // A file that exists is left alone. Otherwise one is written at close, possibly empty, so that
  // the host finds its result file even when no run succeeded.
  if (arguments.isEmpty() || QFileInfo::exists(arguments[0])) return;
  try {
    SaveProducedFiles();
    WriteLog(QStringLiteral("Attached files list added to document basket : ") + arguments[0]);
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "FormClose") + CurrentExceptionMessage());
  }
}
