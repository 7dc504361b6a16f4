#pragma once
// One output job: the pages cut out of the strip for one document, the operator's pending
// actions on them, the index variables, and where and how the document is produced.
// Process writes the document in its work folder (PDF, multipage TIFF, JPEG or PNG) and,
// in basket mode, its thumbnails, PDF copy, attached files, package and building trace.
//
// Each step makes and frees its own image, PDF, TIFF and package objects, so jobs may run
// on several threads at once; they share only the log lock below and the package work path
// (each package object works in a folder of its own thread).
#include "acquisition/ThumbsViewer.h"
#include "foundation/Headers.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// Output formats.
enum : qint32 { ofPdf = 0, ofTiff = 1, ofJpeg = 2, ofPng = 3 };
// Destinations.
enum : qint32 { dsMail = 0, dsSharedFolder = 1, dsPrivateFolder = 2, dsUsb = 3, dsBasket = 4 };

// One line to the program log or the error log, under the unit's one lock; a line that
// cannot be written is dropped. Every line of the output jobs and their generator goes
// through these.
void ProcessingLogInfo(const QString& text);
void ProcessingLogError(const QString& text);

class TScanDocument {
public:
  using TActionList = std::vector<TUserAction>;

  TScanDocument();
  ~TScanDocument();
  TScanDocument(const TScanDocument&) = delete;
  TScanDocument& operator=(const TScanDocument&) = delete;

  // Name of the output file without folder and extension; a template until ParsingData.
  QString DocumentName;
  qint32 OutputFormat = ofPdf;
  // The pages in strip order (kind 0 page, 1 separator, 2 first page of an attachment).
  std::vector<std::unique_ptr<TFinalImageElement>> Pages;
  // One list per page, same index as Pages; a null entry is a page without actions.
  std::vector<std::unique_ptr<TActionList>> PageActions;
  // Index variables, "sys_Barcode" first.
  std::vector<std::unique_ptr<Headers::TDocVariable>> IndexVariables;
  bool MailLimitSet = false;
  QDateTime MailLimit;
  bool MailUrgent = false;
  bool MailConfidential = false;
  qint32 MailAction = 0;
  QString Comment;
  QString DocStatus;
  // Barcode text of the document's first separator page, and its code ("SEP..."/"SP...").
  QString Barcode;
  QString SeparatorCode;
  QString MailTo, MailCC, MailBCC, MailSubject, MailBody;
  // Where the outputs are written, and its thumbnail folder; both end with "/".
  QString WorkFolder;
  QString ThumbsFolder;
  bool GenerateThumbnails = false;
  bool GenerateCopy = false;
  qint32 ColorMode = 0;  // 0 black and white, 1 grey, 2 colour
  qint32 JpegQuality = 0;
  qint32 Destination = dsSharedFolder;
  QString UsbFolder;
  QString PrivateStoragePath;
  QString TargetFolder;
  QString BasketName, BasketLabel;
  qint32 BasketType = 0;  // 0 mail, 1 collect, 2 publish, 3 input, 4 system
  QString ProfilNumName, BasketDescription;
  QString StoragePath;  // a template until ParsingData
  QString BaseRoot;
  bool PreProcessing = false;
  QString PreProcessingXml;
  QString UserLogin, UserName;
  QString UserFirstName, UserLastName, UserEmail;
  // Written by the job.
  QString GeneratedFile;
  QString DocId;
  QString PackageDocId;
  QString CopyFile;
  QStringList AttachedFiles;
  QString Origin;
  qint32 AtfFormat = 0;  // attached files: 0 PDF, 1 TIFF

  // Produces the document. Raises "[TScanDocument.Process] : " + the step's failure.
  void Process();
  // Expands the templates of the index values, DocumentName and StoragePath; an expanded
  // text stays as it is when run again. Never raises.
  void ParsingData();

  // The steps of Process.
  void ProcessingUserActions();
  void SaveToPdf(const QString& CopyPrefix, bool AsCopy);
  void SaveToImage();
  void GenerateThumbs();
  void SaveAtfAsPdf(int atfFormat);
  void GenerateZdoc();

private:
  void BuildAtfFile(int first, int last, int atfFormat);
  // Indexes of the pages of the main file.
  std::vector<size_t> mainPages() const;
};
