#pragma once
// A ZDoc package: a ZIP archive with "documents.xml" and, per document (DocId, a GUID in
// braces), its file, an optional PDF copy, attached files, thumbnails and XML parts:
//   documents.xml
//   {ID}/<file>                        the document file
//   {ID}/#{ID}/XML/document.xml ...    the five parts and custom XML files
//   {ID}/#{ID}/C{ID}.pdf               the PDF copy
//   {ID}/#{ID}/ATF/<file>              attached files
//   {ID}/#{ID}/T<size>.<page>.jpg      thumbnails, size and page as three digits
//
// TZDOC opens or creates one package, stages what is added in the calling thread's work
// folder (work path + thread id) and moves it all into the archive on SaveZdoc. Entries are
// written with "/" names (UTF-8), Deflate level 1 and, with a password, traditional PKWARE
// encryption; entries it does not handle stay in the archive untouched. Entries of an
// existing package are matched with "/" or "\" as separator and case ignored.
//
// Nothing from a package is used as a path unchecked: DocIds must be GUIDs in braces, file
// names must be plain names (PlainFileName), and every extracted entry goes to a path
// computed here inside the work folder. Anything else raises.
//
// One object belongs to one thread, which builds one package at a time.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "output/zdoc/ZDocComment.h"
#include "output/zdoc/ZDocConst.h"
#include "output/zdoc/ZDocIndex.h"
#include "output/zdoc/ZDocProperty.h"
#include "output/zdoc/ZDocTrace.h"
#include "output/zdoc/ZDocVariable.h"
#include "output/zdoc/ZDocument.h"

struct zip;

// The five parts of one document, loaded from (or new for) one XML folder.
class TDocument {
public:
  // xmlFolder ends with "/".
  explicit TDocument(const QString& xmlFolder);
  ~TDocument();
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  std::unique_ptr<TDocProperty> fDocProperty;
  std::unique_ptr<TDocIndex> fDocIndex;
  std::unique_ptr<TDocTrace> fDocTrace;
  std::unique_ptr<TDocVariable> fDocVar;
  std::unique_ptr<TDocComment> fDocCom;
};

// One document of the package.
class TDocItem {
public:
  TDocItem(const QString& docId, const QString& xmlFolder);
  ~TDocItem();
  TDocItem(const TDocItem&) = delete;
  TDocItem& operator=(const TDocItem&) = delete;

  std::unique_ptr<TDocument> Document;
  QString DocId;
  QString XmlFolder;  // ends with "/"
};

// The documents of a package; it owns its items.
class TListOfDoc {
public:
  TListOfDoc();
  ~TListOfDoc();
  TListOfDoc(const TListOfDoc&) = delete;
  TListOfDoc& operator=(const TListOfDoc&) = delete;

  int Add(std::unique_ptr<TDocItem> item);
  // ASCII case ignored; -1 when absent.
  int IndexOfDocId(const QString& docId) const;
  // Raise for an index outside the list.
  TDocItem* GetItem(int index) const;
  void SetItem(int index, std::unique_ptr<TDocItem> item);
  void DeleteItem(int index);
  int Count() const { return int(Items.size()); }

private:
  void RequireIndex(int index) const;
  std::vector<std::unique_ptr<TDocItem>> Items;
};

class TZDOC {
public:
  // Opens workPath + fileName when it exists (loading its documents), else makes a new
  // package there. A wrong password does not raise here: the operations that follow do.
  TZDOC(const QString& workPath, const QString& fileName, bool encrypt, bool partner);
  // Deletes the work folder; the archive file stays as the last SaveZdoc left it.
  ~TZDOC();
  TZDOC(const TZDOC&) = delete;
  TZDOC& operator=(const TZDOC&) = delete;

  // Adds a document (docId blank: a new GUID) or replaces its file; with copy the file is
  // copied in under its own name. newDocId receives the DocId.
  void AddDocument(const QString& file, const QString& docId, bool copy, QString& newDocId);
  void AddCopyPdf(const QString& docId, const QString& file);
  void AddAttachedFile(const QString& docId, const QString& file);
  // An ".xml" file for the document's XML folder; one named like a part reloads that part.
  void AddCustomXml(const QString& docId, const QString& file);
  // size and page 1 to 999.
  void AddThumb(const QString& docId, const QString& file, int size, int page);
  void SetDocumentInfo(const QString& docId, const QString& name, const QString& value);
  void SetComment(const QString& docId, const TCommProperty& comment);
  void SetVariable(const QString& docId, const TVarProperty& variable);
  // Writes everything into the archive and removes the work folder. On failure the
  // previous archive (or none) stays, never a partial one.
  void SaveZdoc();

  void SaveXml(const QString& docId);
  // True, with the document's index; raises when it is not in the package.
  bool DocumentIsPresent(const QString& docId, int& index);
  void VerifyParamFile(const QString& docId, const QString& file);
  void VerifyParamThumb(int size, int page);
  void CreateDir(const QString& folder);
  void LoadListOfDoc();
  void CreateZip();
  void CheckPassword();
  // HVKGetFileChecksum of the file; empty only when that raises.
  QString GetFileCrc(const QString& file);
  // Archive events: a wrong password marks the package; any other failure raises.
  void DoPasswordFailure(const QString& entryName);
  void DoProcessFileFailure(const QString& entryName, int errorCode, const QString& errorText);

  bool Encrypt() const { return fEncrypt; }
  // Work path + thread id + "/".
  const QString& WorkFolder() const { return fWorkFolder; }
  // The work path with a trailing "/".
  const QString& ZdocWorkPath() const { return fZdocWorkPath; }
  const QString& FileName() const { return fFileName; }
  const QString& CurrentDocId() const { return fCurrentDocId; }
  bool PasswordFailed() const { return fPasswordFailed; }
  bool FileFailed() const { return fFileFailed; }
  TZDocument& Documents() { return *fZDocument; }
  const TListOfDoc& ListOfDoc() const { return *fListOfDoc; }
  // The DocIds read from the package.
  const QStringList& DocIds() const { return fDocIds; }

private:
  struct ArchiveDiscard {
    void operator()(zip* archive) const;
  };

  std::unique_ptr<zip, ArchiveDiscard> fArchive;
  bool fEncrypt = false;
  QString fWorkFolder;
  QString fZdocWorkPath;
  QString fFileName;
  std::unique_ptr<TZDocument> fZDocument;
  QString fCurrentDocId;
  std::unique_ptr<TListOfDoc> fListOfDoc;
  QStringList fDocIds;
  bool fPasswordFailed = false;
  bool fFileFailed = false;
  QString fPassword;

  void Open(const QString& workPath, const QString& fileName, bool encrypt, bool partner);
  zip* Archive() const;
  QString ListedDocId(const QString& docId) const;
  QString DocFolder(const QString& docId) const;
  QString HashFolder(const QString& docId) const;
  QString XmlFolder(const QString& docId) const;
  void RequireInWorkFolder(const QString& path) const;
  void CopyIn(const QString& file, const QString& target);
  // Names of the archive's entries by index ("\" read as "/"); empty for deleted ones.
  QStringList EntryNames() const;
  // False when the password was refused (DoPasswordFailure has been called).
  bool ExtractEntry(qint64 index, const QString& name, const QString& target);
  void DeleteEntries(const QString& name);
};

// Queue name of a package: "<number>+<yymmddhhnnsszzz>+<text>.zdoc".
QString MakeZdocFileName(const QString& text, int number);
