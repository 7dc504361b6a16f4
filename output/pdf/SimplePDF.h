#pragma once
// The small PDF builder behind every PDF the program writes: a new document from the
// built-in one-page template, pages made from BMP, JPEG, PNG and single-page TIFF files,
// page deletion, loading, and saving safely over the loaded file.
#include "output/pdf/PdfDocument.h"
#include "output/pdf/SimplePDFTypes.h"

#include <QIODevice>
#include <QStringList>
#include <functional>
#include <memory>

class TPDFSimple {
public:
  TPDFSimple();
  virtual ~TPDFSimple();
  TPDFSimple(const TPDFSimple&) = delete;
  TPDFSimple& operator=(const TPDFSimple&) = delete;

  void Clear();
  virtual void NewDocument();
  void LoadFromFile(const QString& FileName, const QString& Password);
  void CreatePageFromImage(int PageNo, const TPDFImage& Image);
  void DeletePage(int PageNo);
  void SaveToFile(const QString& FileName, bool Reload);

  // The password request: gives the password and whether to go on.
  virtual void DoUserPassword(QString& password, bool& goOn);
  virtual void DoOwnerPassword(QString& password, bool& goOn);

  static TImageKind GetImageKind(QIODevice* stream);
  // Horizontal and vertical resolution of a JPEG or PNG stream (96 when it gives none).
  static void GetImageDpi(QIODevice* stream, int& xDpi, int& yDpi);
  static QString NewTempFileName();
  void DeleteTempFiles();
  static void DeleteFileIfExists(const QString& fileName);
  // The built-in template: a one-page PDF 1.4 text with CR LF line ends.
  static QByteArray TemplateText();

  PdfDocument& Document() { return *document_; }
  bool Modified() const { return Modified_; }
  const QString& LoadedFileName() const { return LoadedFileName_; }
  int UserPasswordTries() const { return UserPasswordTries_; }
  const QByteArray& TemplateStream() const { return template_; }

  // The move that puts a saved file in place (tests make it fail).
  std::function<bool(const QString&, const QString&)> MoveFile = MoveFileAcrossVolumes;

private:
  std::unique_ptr<PdfDocument> document_;
  QString LoadedFileName_;
  QString UserPassword;
  int UserPasswordTries_ = 3;
  QString OwnerPassword;
  int OwnerPasswordTries = 0;
  bool DeleteLoadedOnClear = false;
  QByteArray template_;
  bool Modified_ = false;
  QStringList tempFiles_;
};
