/*
 * Saves the document model as a PDF file, or appends it to the loaded bytes as an incremental
 * update. WriteDocument sets up encryption, then walks the objects reachable from the catalog, the
 * info dictionary and the encryption dictionary, and ends with the cross-reference table and
 * trailer. The map of object numbers ties these steps together: the walk fills it, references are
 * printed from it, and the trailer looks up its roots in it, so the trailer must come last.
 * Strings and streams are encrypted while they are written, under a key that changes with each
 * object.
 */
#include "output/pdf/PDWriter.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "output/pdf/PdfDocument.h"
#include "output/pdf/PdfFilters.h"
#include "output/pdf/PdfSecurity.h"

#include <QBuffer>
#include <QFileDevice>

TgtPDWriter::TgtPDWriter(PdfDocument* document) : document_(document) {}

TgtPDWriter::~TgtPDWriter() = default;

void TgtPDWriter::WriteDocument(QIODevice* target) {
  if (!target) throw Exception(QStringLiteral("Invalid Stream"));
  target_ = target;
  PdfObject* signature = document_->Signature() ? document_->SignatureValue() : nullptr;
  QBuffer memory(&signedBytes_);
  signedBytes_.clear();
  // A signed save is built in memory, because the signature is filled in after the whole file,
  // table and trailer included, exists. Without one the bytes go straight to the target.
  if (signature) {
    memory.open(QIODevice::WriteOnly);
    signingTime_ = Clock::Now();
  }
  sink_ = std::make_unique<PdfSink>(signature ? static_cast<QIODevice*>(&memory) : target);
  xref_ = std::make_unique<TgtPDXRef>(document_, nullptr);
  numbers_.clear();
  security_.reset();
  encryptCopy_.reset();
  encryptObject_ = nullptr;
  currentKey_.clear();
  TgtPDXRef* loaded = document_->LoadedXRef();
  if (loaded) xref_->EnsureEntries(loaded->EntryCount());

  // An incremental save keeps the loaded bytes as they are and numbers its objects above the
  // loaded ones. If the highest loaded number is 40, the catalog, written first, becomes 41. The
  // old table's offset is kept for /Prev.
  if (options_.Incremental && loaded) {
    sink_->Put(document_->LoadedBytes());
    sink_->Put("\r\n");
    int highest = loaded->LoadedHighest();
    xref_->SetLowestNumber(highest + 1);
    xref_->SetHighestNumber(highest);
    loadedStartXRef_ = loaded->XRefOffset();
  } else if (options_.WriteHeader) {
    WriteHeader();
  }

  PdfObject* catalog = document_->Catalog();
  if (!catalog) throw Exception(QStringLiteral("Invalid PDF Document"));
  // Must precede the first object: WriteOne takes its keys from the handler chosen here, and a new
  // file ID made on the way has to be in the trailer before that is written.
  WriteEncryptDict();
  WriteObjectTree(catalog);
  if (PdfObject* info = document_->Info()) WriteObjectTree(info);
  if (encryptObject_) WriteObjectTree(encryptObject_);

  xref_->WriteXRefTable(*sink_);
  WriteTrailer();

  if (signature) {
    // Found again through its entry in the table just written.
    auto it = numbers_.find(signature);
    // Stays -1 if the walk never reached the signature value, since it then has no number and no
    // table entry.
    int64_t offset = it == numbers_.end() ? -1 : xref_->GetEntry(it->second).Offset;
    memory.close();
    PdfSignature::Apply(signedBytes_, offset, *document_->Signature());
    sink_ = std::make_unique<PdfSink>(target);
    sink_->Put(signedBytes_);
    signedBytes_.clear();
  }
}

void TgtPDWriter::WriteHeader() {
  // Versions outside 1.0 to 1.7 are pulled to the nearest end, so a minor version of 9 is written
  // as 1.7.
  int minor = std::clamp(document_->MinorVersion(), 0, 7);
  sink_->Put("%PDF-1." + PdfFormat::Int(minor) + "\r\n");
  // Four bytes above 127 in a comment tell transfer programs that the file is binary. The length
  // of 7 counts the percent sign, these four bytes and CR LF.
  sink_->Put(QByteArray("%\xE2\xE3\xCF\xD3\r\n", 7));
  xref_->SetLowestNumber(0);
}

// Returns the first ID string, which also goes into the encryption handler. An ID found in the
// trailer is reused; a new one is stored there, so the trailer text and later saves carry the same
// value.
QByteArray TgtPDWriter::EnsureID() {
  const PdfValue& trailer = document_->Trailer();
  if (!trailer) throw Exception(QStringLiteral("Invalid PDF Document"));
  PdfObject* id = document_->Resolve(trailer->Get("ID"));
  if (id && id->Is(PdfKind::Array) && !id->Items().empty()) {
    PdfObject* first = document_->Resolve(id->Items().front());
    if (first && first->Is(PdfKind::String)) return first->Bytes();
  }
  // Both elements alike: the MD5 of the creation date (or now), the target's name and
  // the object count.
  QByteArray seed;
  PdfObject* info = document_->Info();
  PdfObject* created = info ? document_->Resolve(info->Get("CreationDate")) : nullptr;
  if (created && created->Is(PdfKind::String)) seed = created->Bytes();
  else seed = Clock::Now().toString(Qt::ISODateWithMs).toLatin1();
  QString name = options_.TargetName;
  if (auto* file = qobject_cast<QFileDevice*>(target_); file && name.isEmpty()) name = file->fileName();
  seed += name.toUtf8();
  seed += PdfFormat::Int(document_->ObjectCount());
  QByteArray digest = PdfSecurity::MD5(seed);
  auto array = PdfObject::Array();
  array->Append(PdfObject::String(digest, true));
  array->Append(PdfObject::String(digest, true));
  trailer->Set("ID", array);
  return digest;
}

void TgtPDWriter::WriteEncryptDict() {
  // New settings take precedence over the security the file was loaded with. With neither, no
  // handler is set and the objects are written plain.
  if (const PdfEncryptionSettings* settings = document_->Encryption()) {
    security_ = PdfSecurity::FromSettings(*settings, EnsureID());
    // The dictionary read with the file is updated in a copy: the model keeps the handler
    // the file was read with.
    encryptCopy_ = PdfObject::Dictionary();
    if (PdfObject* loaded = document_->EncryptDictionary()) encryptCopy_->Entries() = loaded->Entries();
    security_->FillDictionary(*encryptCopy_);
    encryptObject_ = encryptCopy_.get();
  } else if (document_->LoadedSecurity()) {
    // A decrypted file is written again under the key it was read with.
    security_ = document_->LoadedSecurity();
    encryptObject_ = document_->EncryptDictionary();
  }
}

void TgtPDWriter::WriteTrailer() {
  QByteArray t = "trailer\r\n<<";
  // One more than the highest number, as numbering counts from 0: a highest number of 41 gives
  // /Size 42.
  t += "/Size " + PdfFormat::Int(xref_->HighestNumber() + 1) + ' ';
  if (options_.Incremental && loadedStartXRef_ > 0) t += "/Prev " + PdfFormat::Int(loadedStartXRef_) + ' ';
  if (PdfObject* catalog = document_->Catalog()) t += "/Root " + PdfFormat::Int(numbers_[catalog]) + " 0 R ";
  if (PdfObject* info = document_->Info()) t += "/Info " + PdfFormat::Int(numbers_[info]) + " 0 R ";
  if (encryptObject_) t += "/Encrypt " + PdfFormat::Int(numbers_[encryptObject_]) + " 0 R ";
  // The ID strings come out unencrypted because WriteOne clears the current key before it returns.
  if (document_->Trailer())
    if (PdfValue id = document_->Trailer()->Get("ID"); id && id->Is(PdfKind::Array)) t += "/ID " + ValueText(id) + ' ';
  t += ">>\r\nstartxref\r\n" + PdfFormat::Int(xref_->XRefOffset()) + "\r\n%%EOF";
  sink_->Put(t);
}

int TgtPDWriter::Assign(PdfObject* object) {
  int number = xref_->HighestNumber() + 1;
  xref_->SetHighestNumber(number);
  numbers_[object] = number;
  return number;
}

// Objects are numbered when pushed but written when popped, after their children. A cycle
// therefore ends by itself: a page that points back to its parent finds the parent already
// numbered, does not push it again, and can still print the reference.
void TgtPDWriter::WriteObjectTree(PdfObject* root) {
  if (numbers_.count(root)) return;
  // Iterative depth-first walk: long chains of objects must not exhaust the stack.
  struct Frame {
    PdfObject* object;
    std::vector<PdfObject*> children;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto push = [&](PdfObject* object) {
    Assign(object);
    Frame frame{object, {}, 0};
    auto self = std::shared_ptr<PdfObject>(object, [](PdfObject*) {});
    if (object->IsDictionaryLike()) {
      for (const auto& e : object->Entries()) CollectChildren(e.second, frame.children, 0);
    } else {
      for (const auto& item : object->Items()) CollectChildren(item, frame.children, 0);
    }
    stack.push_back(std::move(frame));
  };
  push(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      // The index moves on before the push, which may reallocate the stack and leave the reference
      // to the top frame dangling.
      PdfObject* child = top.children[top.next++];
      if (!numbers_.count(child)) push(child);
    } else {
      PdfObject* object = top.object;
      stack.pop_back();
      WriteOne(object);
    }
  }
}

// Gathers the indirect objects a value refers to, looking through nested direct arrays and
// dictionaries but stopping at each reference, whose target gets its own frame. Null and error
// targets are left out, so they get no number here and a reference to them prints as null.
void TgtPDWriter::CollectChildren(const PdfValue& value, std::vector<PdfObject*>& out, int depth) {
  if (!value || depth > 256) return;
  switch (value->Kind()) {
    case PdfKind::Reference: {
      PdfObject* target = document_->Resolve(value);
      if (target && !target->Is(PdfKind::Error) && !target->Is(PdfKind::Null)) out.push_back(target);
      break;
    }
    case PdfKind::Array:
      for (const auto& item : value->Items()) CollectChildren(item, out, depth + 1);
      break;
    case PdfKind::Dictionary:
    case PdfKind::Stream:
      for (const auto& e : value->Entries()) CollectChildren(e.second, out, depth + 1);
      break;
    default: break;
  }
}

QByteArray TgtPDWriter::ValueText(const PdfValue& value) {
  QByteArray out;
  AppendValue(out, value, 0);
  return out;
}

void TgtPDWriter::AppendValue(QByteArray& out, const PdfValue& value, int depth) {
  // The depth limit ends the recursion for direct values nested too deeply; what lies below is
  // written as null, which keeps the syntax valid.
  if (!value || depth > 256) {
    out += "null";
    return;
  }
  switch (value->Kind()) {
    case PdfKind::Null:
    case PdfKind::Error: out += "null"; break;
    case PdfKind::Boolean: out += value->BoolValue() ? "true" : "false"; break;
    case PdfKind::Integer: out += PdfFormat::Int(value->IntValue()); break;
    case PdfKind::Real: out += PdfFormat::Real(value->RealValue()); break;
    case PdfKind::Name: out += PdfFormat::Name(value->Bytes()); break;
    case PdfKind::String:
      out += PdfFormat::String(currentKey_.isEmpty() ? value->Bytes() : PdfSecurity::RC4(currentKey_, value->Bytes()),
                               value->IsHex());
      break;
    case PdfKind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : value->Items()) {
        if (!first) out += ' ';
        first = false;
        AppendValue(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case PdfKind::Dictionary:
    case PdfKind::Stream: {
      // A signature's /Contents is never encrypted.
      PdfValue type = value->Get("Type");
      bool signature = type && type->Is(PdfKind::Name) && type->Bytes() == "Sig";
      out += "<<";
      for (const auto& e : value->Entries()) {
        out += PdfFormat::Name(e.first);
        out += ' ';
        if (signature && e.first == "Contents") {
          QByteArray key;
          // Emptying the key for this one entry makes the string case write it plain; the second
          // swap restores the key for the entries that follow.
          std::swap(key, currentKey_);
          AppendValue(out, e.second, depth + 1);
          std::swap(key, currentKey_);
        } else {
          AppendValue(out, e.second, depth + 1);
        }
        out += ' ';
      }
      out += ">>";
      break;
    }
    // Prints the number given in this save, not the one from the loaded file, with generation 0.
    // An object numbered 12 here becomes "12 0 R".
    case PdfKind::Reference: {
      PdfObject* target = document_->Resolve(value);
      auto it = target ? numbers_.find(target) : numbers_.end();
      if (it == numbers_.end()) {
        out += "null";
      } else {
        out += PdfFormat::Int(it->second);
        out += " 0 R";
      }
      break;
    }
  }
}

// True for streams to be written without compression: those already encoded or naming a filter,
// which a second filter entry would mislabel, and metadata, which stays readable to programs that
// scan the file for it.
static bool KeepsItsBytes(const PdfObject& stream) {
  if (stream.Encoded() || stream.Has("Filter")) return true;
  PdfValue type = stream.Get("Type");
  return type && type->Is(PdfKind::Name) && type->Bytes() == "Metadata";
}

void TgtPDWriter::WriteOne(PdfObject* object) {
  int number = numbers_[object];
  // The offset must be taken before anything of this object reaches the sink, as the table entry
  // has to point at the "12 0 obj" line. The text is collected first and put afterwards.
  xref_->SetEntry(number, TgtXRefEntry{sink_->Position(), 0, 1});
  QByteArray text = PdfFormat::Int(number) + " 0 obj\r\n";
  // The empty deleter lets a plain pointer pass as a shared value without taking ownership; the
  // document still owns the object.
  auto self = std::shared_ptr<PdfObject>(object, [](PdfObject*) {});
  // Encrypted under the number the object gets in this save; the model stays plain.
  currentKey_ = security_ && object != encryptObject_ ? security_->ObjectKey(number, 0) : QByteArray();
  if (document_->Signature() && object == document_->SignatureValue()) {
    // At its final length; the signature step fills it in without moving a byte.
    text += PdfSignature::PlaceholderText(*document_->Signature(), signingTime_, currentKey_);
    text += "\r\nendobj\r\n";
    sink_->Put(text);
    currentKey_.clear();
    return;
  }
  if (object->Is(PdfKind::Stream)) {
    if (!KeepsItsBytes(*object)) {
      // Compress once and keep the result, so a second save does not do it again.
      object->SetData(PdfFilters::FlateEncode(object->Data()), true);
      // Nothing is overwritten, because a stream that already had a filter does not get here.
      object->Set("Filter", PdfObject::Name("FlateDecode"));
    }
    // RC4 keeps the length.
    object->Set("Length", PdfObject::Integer(object->Data().size()));
    AppendValue(text, self, 0);
    text += "\r\nstream\r\n";
    sink_->Put(text);
    sink_->Put(currentKey_.isEmpty() ? object->Data() : PdfSecurity::RC4(currentKey_, object->Data()));
    sink_->Put("\r\nendstream\r\nendobj\r\n");
    currentKey_.clear();
    return;
  }
  AppendValue(text, self, 0);
  text += "\r\nendobj\r\n";
  sink_->Put(text);
  currentKey_.clear();
}
