/*
 * Holds a PDF as a graph of objects that is read on demand, edited in place and handed to
 * TgtPDWriter for saving. Loading reads the cross-reference, sets up decryption and then checks
 * the catalog. Resolve turns references into objects and caches them, so edits made through one
 * reference are seen through the others; new objects are owned by createdObjects_. Page edits
 * first flatten the tree where they change its list, and must clear pagesKnown_ so that Pages
 * walks it again.
 */
#include "output/pdf/PdfDocument.h"

#include "foundation/Exception.h"
#include "output/pdf/PDContentStream.h"
#include "output/pdf/PDWriter.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <set>

PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;

void PdfDocument::LoadFromFile(const QString& fileName, const PasswordRequest& password) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Can not open \"%1\"").arg(fileName));
  LoadFromBytes(file.readAll(), password);
}

void PdfDocument::LoadFromBytes(const QByteArray& bytes, const PasswordRequest& password) {
  Close();
  // Objects are parsed from these bytes long after this call, and the cross-reference keeps a
  // pointer to the member, so it must be filled first and stay unchanged until Close.
  bytes_ = bytes;
  try {
    xref_ = std::make_unique<TgtPDXRef>(this, &bytes_);
    xref_->ReadSections();
    trailer_ = xref_->Trailer();
    int64_t header = bytes_.left(1024).indexOf("%PDF-1.");
    // The digit follows the seven characters of "%PDF-1.", so "%PDF-1.7" gives 7. With another
    // header the 4 set by Close stays.
    if (header >= 0 && header + 7 < bytes_.size() && bytes_.at(qsizetype(header + 7)) >= '0' && bytes_.at(qsizetype(header + 7)) <= '9')
      minorVersion_ = bytes_.at(qsizetype(header + 7)) - '0';
    // Before any other object is read: they are decrypted as they are read.
    if (Encrypted()) OpenEncryption(password);
    PdfObject* catalog = Catalog();
    if (!catalog || !catalog->Is(PdfKind::Dictionary)) throw Exception(QStringLiteral("Invalid PDF Document"));
  } catch (...) {
    // A failed load leaves an empty document and not a half-read one; loaded_ is set only after
    // everything succeeded.
    Close();
    throw;
  }
  loaded_ = true;
}

void PdfDocument::OpenEncryption(const PasswordRequest& password) {
  // Kept unresolved, because its object number is needed at the end.
  PdfValue reference = trailer_->Get("Encrypt");
  PdfObject* dictionary = EncryptDictionary();
  QByteArray id0;
  // The first part of /ID goes into the key. When it is missing or not a string, id0 stays empty.
  if (PdfObject* id = Resolve(trailer_->Get("ID")); id && id->Is(PdfKind::Array) && !id->Items().empty())
    if (PdfObject* first = Resolve(id->Items().front()); first && first->Is(PdfKind::String)) id0 = first->Bytes();
  std::unique_ptr<PdfSecurity> security = dictionary ? PdfSecurity::FromDictionary(*dictionary, id0) : nullptr;
  // Another handler: the structure is read as it is, nothing is decrypted, and the
  // document can be neither edited nor saved.
  if (!security) return;
  // The empty user password is tried first, so a document that restricts use without needing a
  // password to open does not ask for one.
  if (!security->AuthenticateUser(QByteArray())) {
    for (;;) {
      QString answer;
      // The loop asks again after each wrong answer and ends when the callback gives up or none
      // was supplied.
      if (!password || !password(answer)) throw Exception(QStringLiteral("The password does not open the document"));
      if (security->Authenticate(answer)) break;
    }
  }
  loadedSecurity_ = std::move(security);
  // The encryption dictionary and /ID were resolved before this point and stay cached as read;
  // objects fetched from here on are decrypted.
  xref_->SetSecurity(loadedSecurity_, reference && reference->Is(PdfKind::Reference) ? reference->RefNumber() : 0);
}

PdfObject* PdfDocument::EncryptDictionary() {
  if (!trailer_ || !Encrypted()) return nullptr;
  PdfObject* dictionary = Resolve(trailer_->Get("Encrypt"));
  return dictionary && dictionary->Is(PdfKind::Dictionary) ? dictionary : nullptr;
}

void PdfDocument::SetEncryption(const PdfEncryptionSettings& settings) {
  QByteArray bytes;
  // Both calls serve as a check alone, and the converted bytes are not used.
  if (!PdfSecurity::Latin1(settings.UserPassword, bytes) || !PdfSecurity::Latin1(settings.OwnerPassword, bytes))
    throw Exception(QStringLiteral("A PDF password can only hold Latin-1 characters"));
  if (settings.Level != 40 && settings.Level != 128)
    throw Exception(QStringLiteral("Unsupported PDF encryption level %1").arg(settings.Level));
  // Close drops these settings and loading calls Close, so they have to be set after the document
  // is loaded.
  encryption_ = std::make_unique<PdfEncryptionSettings>(settings);
}

void PdfDocument::SetSignature(const PdfSignatureSettings& settings) {
  RequireEditable();
  if (signature_) throw Exception(QStringLiteral("The document is already signed"));
  // The field is added before signature_ is set, so if that raises, the document does not count as
  // signed.
  signatureValue_ = PdfSignature::AddField(*this, settings);
  signature_ = std::make_unique<PdfSignatureSettings>(settings);
}

PdfValue PdfDocument::FontObject(const QString& key) const {
  auto it = fonts_.find(key);
  return it == fonts_.end() ? nullptr : it->second;
}

// Goes by the highest number and not by objects present, so free numbers count too: highest 40
// with 3 created gives 43.
int64_t PdfDocument::ObjectCount() const {
  return (xref_ ? xref_->LoadedHighest() : 0) + int64_t(createdObjects_.size());
}

// pages_ holds raw pointers into the object stores and xref_ points at bytes_, so each is cleared
// before what it refers to.
void PdfDocument::Close() {
  loaded_ = false;
  loadedSecurity_.reset();
  encryption_.reset();
  signature_.reset();
  signatureValue_ = nullptr;
  fonts_.clear();
  pages_.clear();
  pagesKnown_ = false;
  flat_ = false;
  loadedObjects_.clear();
  createdObjects_.clear();
  trailer_.reset();
  xref_.reset();
  bytes_.clear();
  minorVersion_ = 4;
}

// Gives the object behind a reference, or the value itself when it is direct. The pointer is not
// owned by the caller and must not be kept beyond Close.
PdfObject* PdfDocument::Resolve(const PdfValue& value) {
  if (!value) return nullptr;
  if (!value->Is(PdfKind::Reference)) return value.get();
  if (value->Target()) return value->Target();
  int number = value->RefNumber();
  auto it = loadedObjects_.find(number);
  // One object per number is kept, and missing or damaged ones are cached as well, so they are not
  // parsed again.
  if (it == loadedObjects_.end()) {
    if (!xref_) return nullptr;
    PdfValue object = xref_->GetObject(number);
    object->SetNumber(number, value->RefGeneration());
    it = loadedObjects_.emplace(number, object).first;
  }
  PdfObject* target = it->second.get();
  // Null and error objects both become nullptr, which leaves callers a single test for a missing
  // object.
  if (target->Is(PdfKind::Null) || target->Is(PdfKind::Error)) return nullptr;
  // The reference remembers its target, so the next call skips the lookup.
  value->SetTarget(target);
  return target;
}

PdfObject* PdfDocument::Catalog() {
  if (!trailer_) return nullptr;
  PdfObject* root = Resolve(trailer_->Get("Root"));
  return root && root->Is(PdfKind::Dictionary) ? root : nullptr;
}

PdfObject* PdfDocument::Info() {
  if (!trailer_) return nullptr;
  PdfObject* info = Resolve(trailer_->Get("Info"));
  return info && info->Is(PdfKind::Dictionary) ? info : nullptr;
}

// The reference is made from a raw pointer, so createdObjects_ is what keeps the object alive
// until Close, even if nothing refers to it any more.
PdfValue PdfDocument::AddObject(const PdfValue& object) {
  createdObjects_.push_back(object);
  return PdfObject::ReferenceTo(object.get());
}

void PdfDocument::SetPageLayout(const QByteArray& layout) {
  if (PdfObject* catalog = Catalog()) catalog->Set("PageLayout", PdfObject::Name(layout));
}

PdfObject* PdfDocument::PagesRoot() {
  PdfObject* catalog = Catalog();
  if (!catalog) return nullptr;
  PdfObject* root = Resolve(catalog->Get("Pages"));
  return root && root->Is(PdfKind::Dictionary) ? root : nullptr;
}

// Lists the pages in reading order, depth first, and keeps the list until pagesKnown_ is cleared.
std::vector<PdfObject*> PdfDocument::Pages() {
  if (pagesKnown_) return pages_;
  pages_.clear();
  PdfObject* root = PagesRoot();
  if (root) {
    // Walk the tree without recursion; a node met twice is skipped (a cycle or a shared
    // node in a broken file).
    std::set<PdfObject*> seen{root};
    std::vector<std::pair<PdfObject*, size_t>> stack{{root, 0}};
    while (!stack.empty()) {
      // Both names refer into the stack. next is raised before emplace_back may move the stack's
      // memory, and neither is used after that in the same round.
      auto& [node, next] = stack.back();
      PdfValue kids = node->Get("Kids");
      PdfObject* kidsArray = Resolve(kids);
      if (!kidsArray || !kidsArray->Is(PdfKind::Array) || next >= kidsArray->Items().size()) {
        stack.pop_back();
        continue;
      }
      PdfObject* kid = Resolve(kidsArray->Items()[next++]);
      if (!kid || !kid->Is(PdfKind::Dictionary) || !seen.insert(kid).second) continue;
      PdfValue type = kid->Get("Type");
      // A node is told by its /Kids, so a missing /Type is tolerated; a dictionary marked as a
      // page counts as a page even if it has /Kids.
      bool isNode = kid->Has("Kids") && !(type && type->Is(PdfKind::Name) && type->Bytes() == "Page");
      if (isNode) {
        // Nodes nested deeper than 256 levels are left out along with their pages.
        if (stack.size() < 256) stack.emplace_back(kid, 0);
      } else {
        pages_.push_back(kid);
      }
    }
  }
  pagesKnown_ = true;
  return pages_;
}

int PdfDocument::PageCount() { return loaded_ ? int(Pages().size()) : 0; }

// Page numbers start at 1; anything outside the list gives nullptr.
PdfObject* PdfDocument::Page(int number) {
  auto pages = Pages();
  if (number < 1 || number > int(pages.size())) return nullptr;
  return pages[size_t(number - 1)];
}

PdfValue PdfDocument::InheritedAttribute(PdfObject* page, const QByteArray& key) {
  PdfObject* node = page;
  // The page's own value wins, then the nearest ancestor's. The guard of 64 steps ends a cycle of
  // /Parent links.
  for (int guard = 0; node && guard < 64; ++guard) {
    if (PdfValue v = node->Get(key)) return v;
    node = Resolve(node->Get("Parent"));
    if (node && !node->Is(PdfKind::Dictionary)) break;
  }
  return nullptr;
}

static bool ReadBox(PdfDocument& doc, const PdfValue& value, PdfBox& box) {
  PdfObject* array = doc.Resolve(value);
  if (!array || !array->Is(PdfKind::Array) || array->Items().size() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    PdfObject* item = doc.Resolve(array->Items()[size_t(i)]);
    if (!item || !item->IsNumber()) return false;
    v[i] = item->RealValue();
  }
  // The corners may come in either order: [612 792 0 0] becomes 0, 0, 612, 792. The box is
  // untouched when false is returned.
  box = PdfBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return true;
}

PdfBox PdfDocument::PageBox(PdfObject* page) {
  // A4 in points, which stands when neither box can be read.
  PdfBox box{0, 0, 595, 842};
  if (!ReadBox(*this, InheritedAttribute(page, "CropBox"), box)) ReadBox(*this, InheritedAttribute(page, "MediaBox"), box);
  return box;
}

int PdfDocument::PageRotation(PdfObject* page) {
  PdfObject* r = Resolve(InheritedAttribute(page, "Rotate"));
  if (!r || !r->IsNumber()) return 0;
  int64_t angle = r->IntValue() % 360;
  // The remainder keeps the sign, so -90 becomes 270, while 450 gives 90.
  return int(angle < 0 ? angle + 360 : angle);
}

PdfObject* PdfDocument::PageResources(PdfObject* page) {
  PdfObject* resources = Resolve(page->Get("Resources"));
  if (!resources || !resources->Is(PdfKind::Dictionary)) {
    // An inherited dictionary is copied onto the page before it is changed.
    PdfObject* inherited = Resolve(InheritedAttribute(page, "Resources"));
    auto own = PdfObject::Dictionary();
    if (inherited && inherited->Is(PdfKind::Dictionary)) own->Entries() = inherited->Entries();
    // Must be stored before the raw pointer is returned, because the page then keeps the new
    // dictionary alive.
    page->Set("Resources", own);
    resources = own.get();
  }
  return resources;
}

// Goes through PageResources, so a missing sub-dictionary is added to resources that sit on the
// page and not on its parent.
PdfObject* PdfDocument::ResourceDictionary(PdfObject* page, const QByteArray& kind) {
  PdfObject* resources = PageResources(page);
  PdfObject* sub = Resolve(resources->Get(kind));
  if (!sub || !sub->Is(PdfKind::Dictionary)) {
    auto own = PdfObject::Dictionary();
    resources->Set(kind, own);
    sub = own.get();
  }
  return sub;
}

// Makes the pages direct children of the root, so that the index in /Kids is the page number less
// 1, which inserting and deleting rely on. Later calls do nothing.
void PdfDocument::FlattenPageTree() {
  if (flat_) return;
  PdfObject* root = PagesRoot();
  if (!root) {
    PdfObject* catalog = Catalog();
    if (!catalog) throw Exception(QStringLiteral("Invalid PDF Document"));
    auto pages = PdfObject::Dictionary();
    pages->Set("Type", PdfObject::Name("Pages"));
    pages->Set("Kids", PdfObject::Array());
    pages->Set("Count", PdfObject::Integer(0));
    catalog->Set("Pages", AddObject(pages));
    root = pages.get();
    // An earlier call to Pages may have cached the empty list of a document without a page tree.
    pagesKnown_ = false;
  }
  std::vector<PdfObject*> pages = Pages();
  // Each page takes what it inherited before its parent changes.
  for (PdfObject* page : pages)
    for (const char* key : {"MediaBox", "CropBox", "Resources", "Rotate"})
      if (!page->Has(key))
        if (PdfValue v = InheritedAttribute(page, key)) page->Set(key, v);
  auto kids = PdfObject::Array();
  for (PdfObject* page : pages) {
    kids->Append(PdfObject::ReferenceTo(page));
    page->Set("Parent", PdfObject::ReferenceTo(root));
  }
  // The intermediate nodes fall away here. The order of the pages does not change, so the cached
  // list stays right.
  root->Set("Kids", kids);
  root->Set("Count", PdfObject::Integer(int64_t(pages.size())));
  root->Remove("Parent");
  flat_ = true;
}

void PdfDocument::RequireEditable() {
  if (!loaded_) throw Exception(QStringLiteral("Can't do this on a null document."));
  // Editing is refused even after the password was accepted, whereas RequireSavable lets a
  // decrypted document through.
  if (Encrypted()) throw Exception(QStringLiteral("Can't do this on an encrypted document."));
}

void PdfDocument::RequireSavable() {
  if (!loaded_) throw Exception(QStringLiteral("Can't do this on a null document."));
  if (Encrypted() && !Decrypted()) throw Exception(QStringLiteral("Can't do this on an encrypted document."));
}

void PdfDocument::InsertBlankPage(int position, double width, double height) {
  RequireEditable();
  FlattenPageTree();
  PdfObject* root = PagesRoot();
  PdfObject* kids = Resolve(root->Get("Kids"));
  int count = int(kids->Items().size());
  // One past the end is allowed and appends: with 3 pages, positions 1 to 4 are valid.
  if (position < 1 || position > count + 1) throw Exception(QStringLiteral("Can not get page %1.").arg(position));
  auto page = PdfObject::Dictionary();
  page->Set("Type", PdfObject::Name("Page"));
  page->Set("Parent", PdfObject::ReferenceTo(root));
  auto box = PdfObject::Array();
  box->Append(PdfObject::Integer(0));
  box->Append(PdfObject::Integer(0));
  box->Append(PdfObject::Real(width));
  box->Append(PdfObject::Real(height));
  page->Set("MediaBox", box);
  // An empty dictionary of its own keeps the page from inheriting resources that the root may
  // still carry.
  page->Set("Resources", PdfObject::Dictionary());
  PdfValue ref = AddObject(page);
  kids->Items().insert(kids->Items().begin() + (position - 1), ref);
  root->Set("Count", PdfObject::Integer(count + 1));
  pagesKnown_ = false;
}

// Keeps order and repeats: "1-3,2" gives 1, 2, 3, 2. Empty parts are skipped, but an open end such
// as "3-" or a falling range such as "5-3" raises.
std::vector<int> PdfDocument::ParsePageRange(const QString& text, int pageCount) {
  std::vector<int> pages;
  const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (parts.isEmpty()) throw Exception(QStringLiteral("Invalid page range \"%1\"").arg(text));
  for (const QString& raw : parts) {
    QString part = raw.trimmed();
    int dash = part.indexOf(QLatin1Char('-'));
    bool ok1 = true, ok2 = true;
    int first, last;
    if (dash < 0) {
      first = last = part.toInt(&ok1);
    } else {
      first = part.left(dash).trimmed().toInt(&ok1);
      last = part.mid(dash + 1).trimmed().toInt(&ok2);
    }
    if (!ok1 || !ok2 || first < 1 || last < first || last > pageCount)
      throw Exception(QStringLiteral("Invalid page range \"%1\"").arg(text));
    for (int p = first; p <= last; ++p) pages.push_back(p);
  }
  return pages;
}

void PdfDocument::DeletePages(const QString& pageRange) {
  RequireEditable();
  FlattenPageTree();
  PdfObject* root = PagesRoot();
  PdfObject* kids = Resolve(root->Get("Kids"));
  std::vector<int> numbers = ParsePageRange(pageRange, int(kids->Items().size()));
  // Sorted downwards and without repeats, so each removal leaves the lower indexes valid: for
  // "2,4" index 3 goes first, then index 1.
  std::set<int, std::greater<int>> unique(numbers.begin(), numbers.end());
  for (int n : unique) kids->Items().erase(kids->Items().begin() + (n - 1));
  root->Set("Count", PdfObject::Integer(int64_t(kids->Items().size())));
  pagesKnown_ = false;
}

// Each page gets its own content stream with the image. A page named twice in the range is stamped
// twice.
void PdfDocument::StampImage(const QString& pageRange, const PdfImageStamp& stamp) {
  RequireEditable();
  std::vector<int> numbers = ParsePageRange(pageRange, PageCount());
  for (int n : numbers) {
    PdfObject* page = Page(n);
    auto content = PdfObject::Stream();
    TgtPDContentStream writer(this, &content->Data(), page);
    // The q and Q pair confines the opacity and placement to the stamp, so content drawn after it
    // is not affected.
    writer.Write("q");
    writer.SetTransparency(100, stamp.Opacity);
    PdfBox box = PageBox(page);
    // The stamp's y is measured down from the top of the page as shown, whose height is
    // the box's width on a page turned a quarter.
    int rotation = PageRotation(page);
    double top = rotation == 90 || rotation == 270 ? box.Width() : box.Height();
    // PDF measures upwards from the bottom: on a 595 by 842 page turned by 90, top is 595 and a
    // stamp Y of 50 gives 545.
    writer.InsertImage(stamp.Data, stamp.Kind, 0, stamp.Width, stamp.Height, false, stamp.X, top - stamp.Y);
    writer.Write("Q");
    PdfValue ref = AddObject(content);
    PdfValue contents = page->Get("Contents");
    PdfObject* existing = Resolve(contents);
    // A new array is built because the existing one may be shared with other pages.
    auto array = PdfObject::Array();
    if (existing && existing->Is(PdfKind::Array)) {
      array->Items() = existing->Items();
    } else if (contents && existing && existing->Is(PdfKind::Stream)) {
      // The reference itself is appended, so the stream stays a separate object.
      array->Append(contents);
    }
    // Later streams paint over earlier ones, so an overlay goes last and an underlay first.
    if (stamp.Overlay) array->Append(ref);
    else array->Items().insert(array->Items().begin(), ref);
    page->Set("Contents", array);
  }
}

void PdfDocument::SaveToDevice(QIODevice* device, bool incremental) {
  RequireSavable();
  TgtPDWriter writer(this);
  writer.Options().Incremental = incremental;
  writer.WriteDocument(device);
}

void PdfDocument::SaveToFile(const QString& fileName, bool incremental) {
  RequireSavable();
  QSaveFile file(fileName);
  // QSaveFile writes to a temporary file and replaces the target on commit. Without the fallback,
  // opening fails where that is impossible instead of overwriting the target directly.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly))
    throw Exception(QStringLiteral("Can not create \"%1\": %2").arg(fileName, file.errorString()));
  TgtPDWriter writer(this);
  writer.Options().Incremental = incremental;
  writer.Options().TargetName = fileName;
  writer.WriteDocument(&file);
  // If writing raises before this point, the file object is destroyed uncommitted and a file
  // already there keeps its content.
  if (!file.commit()) throw Exception(QStringLiteral("Can not write \"%1\": %2").arg(fileName, file.errorString()));
}
