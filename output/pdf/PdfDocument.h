#pragma once
// A PDF document: its objects, catalog, page tree and resources, and the page operations
// the builder needs (load, close, page layout, measurement unit, page count, blank pages,
// image stamps, deleting pages, save). Loaded objects are read on demand through the
// file's cross-reference and owned by the document with the objects made here.
#include "output/pdf/PDXRef.h"
#include "output/pdf/PdfObjects.h"
#include "output/pdf/PdfSecurity.h"
#include "output/pdf/PdfSignature.h"

#include <QIODevice>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Image kinds given to TgtPDContentStream::InsertImage.
enum class PdfImageKind : int { Bitmap = 0, Jpeg = 3, Png = 4, Tiff = 5 };

// One image stamped onto pages: its encoded file data, where and how large (points),
// in front of the page or behind it, and its opacity in percent.
struct PdfImageStamp {
  QIODevice* Data = nullptr;
  PdfImageKind Kind = PdfImageKind::Jpeg;
  bool Overlay = true;
  double X = 0, Y = 0;  // from the page box's top left
  double Width = 0, Height = 0;
  int Opacity = 100;
};

// The corners of a page box in points.
struct PdfBox {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  double Width() const { return X1 - X0; }
  double Height() const { return Y1 - Y0; }
};

class PdfDocument {
public:
  // Asked for a password when the file is encrypted and the empty user password does not
  // open it; each answer is tried as the user, then the owner password; false stops.
  using PasswordRequest = std::function<bool(QString& password)>;
  enum class Unit { Points, Pixels };

  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void LoadFromFile(const QString& fileName, const PasswordRequest& password = {});
  void LoadFromBytes(const QByteArray& bytes, const PasswordRequest& password = {});
  void Close();
  bool Loaded() const { return loaded_; }
  // The file read was encrypted (whether or not it could be decrypted).
  bool Encrypted() const { return xref_ && xref_->Encrypted(); }
  // The file read was encrypted with the standard RC4 handler and its password opened it.
  bool Decrypted() const { return loadedSecurity_ != nullptr; }
  std::shared_ptr<const PdfSecurity> LoadedSecurity() const { return loadedSecurity_; }
  // The /Encrypt dictionary read with the file (null when none).
  PdfObject* EncryptDictionary();

  // Encrypts the document at its next saves. Raises when a password holds a character
  // outside Latin-1 or the level is neither 40 nor 128.
  void SetEncryption(const PdfEncryptionSettings& settings);
  void ClearEncryption() { encryption_.reset(); }
  const PdfEncryptionSettings* Encryption() const { return encryption_.get(); }

  // Signs the document at its next saves: adds the invisible signature field on the
  // settings' page. Raises on an encrypted document, a missing page or an unreadable
  // certificate or key.
  void SetSignature(const PdfSignatureSettings& settings);
  const PdfSignatureSettings* Signature() const { return signature_.get(); }
  // The field's value dictionary that the writer signs (null when not signed).
  PdfObject* SignatureValue() const { return signatureValue_; }

  // Font objects made for text, one per font file and style (key), shared by all pages.
  PdfValue FontObject(const QString& key) const;
  void SetFontObject(const QString& key, const PdfValue& reference) { fonts_[key] = reference; }

  void SetPageLayout(const QByteArray& layout);
  void SetMeasurementUnit(Unit unit) { unit_ = unit; }
  Unit MeasurementUnit() const { return unit_; }
  // A length in the measurement unit as points (the pixel unit is 1/96 inch).
  double ToPoints(double value) const { return unit_ == Unit::Pixels ? value * 0.75 : value; }

  int PageCount();
  // Inserts a page of the given size in points before position (1-based; count + 1
  // appends).
  void InsertBlankPage(int position, double width, double height);
  // Stamps the image on every page of the range ("3", "1-4", "1,3,5-6").
  void StampImage(const QString& pageRange, const PdfImageStamp& stamp);
  void DeletePages(const QString& pageRange);

  // Writes the whole document (or, incremental, the loaded bytes followed by a new
  // revision) to a temporary name beside the file, then renames it into place.
  void SaveToFile(const QString& fileName, bool incremental = false);
  void SaveToDevice(QIODevice* device, bool incremental = false);

  // The model.
  PdfObject* Resolve(const PdfValue& value);
  PdfObject* Catalog();
  PdfObject* Info();
  const PdfValue& Trailer() const { return trailer_; }
  // Makes the object indirect (owned by the document); gives a reference to it.
  PdfValue AddObject(const PdfValue& object);
  std::vector<PdfObject*> Pages();
  PdfObject* Page(int number);  // 1-based, null when out of range
  PdfBox PageBox(PdfObject* page);
  int PageRotation(PdfObject* page);
  // The page's /Resources dictionary (made when missing) and one of its sub-dictionaries.
  PdfObject* PageResources(PdfObject* page);
  PdfObject* ResourceDictionary(PdfObject* page, const QByteArray& kind);
  int MinorVersion() const { return minorVersion_; }
  const QByteArray& LoadedBytes() const { return bytes_; }
  // Objects of the model: those the loaded file numbered and those made since.
  int64_t ObjectCount() const;
  TgtPDXRef* LoadedXRef() const { return xref_.get(); }

  // Parses a page range text into page numbers in the order given; raises on bad text.
  static std::vector<int> ParsePageRange(const QString& text, int pageCount);

private:
  PdfValue InheritedAttribute(PdfObject* page, const QByteArray& key);
  void FlattenPageTree();
  PdfObject* PagesRoot();
  // Page edits: refused on every encrypted document.
  void RequireEditable();
  // Saving: refused on an encrypted document that was not decrypted.
  void RequireSavable();
  void OpenEncryption(const PasswordRequest& password);

  bool loaded_ = false;
  QByteArray bytes_;
  std::unique_ptr<TgtPDXRef> xref_;
  std::map<int, PdfValue> loadedObjects_;
  std::vector<PdfValue> createdObjects_;
  PdfValue trailer_;
  Unit unit_ = Unit::Points;
  int minorVersion_ = 4;
  bool flat_ = false;
  std::vector<PdfObject*> pages_;
  bool pagesKnown_ = false;
  std::shared_ptr<const PdfSecurity> loadedSecurity_;
  std::unique_ptr<PdfEncryptionSettings> encryption_;
  std::unique_ptr<PdfSignatureSettings> signature_;
  PdfObject* signatureValue_ = nullptr;
  std::map<QString, PdfValue> fonts_;
};
