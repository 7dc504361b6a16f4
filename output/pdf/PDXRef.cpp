/*
 * Builds a table of entries indexed by object number and uses it in both directions. When loading,
 * ReadSections walks the sections from the newest back and Record keeps the first entry met for a
 * number; GetObject then parses an object from its offset or its object stream on request. So
 * ReadSections has to run before GetObject, and SetSecurity before objects that need decrypting
 * are fetched. Parsing can call back into GetObject for an indirect stream length, and the shared
 * depth_ bounds that nesting. When writing, SetEntry fills the same table and WriteXRefTable
 * prints it.
 */
#include "output/pdf/PDXRef.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfFilters.h"
#include "output/pdf/PdfSecurity.h"

#include <charconv>

using Token = PdfLexer::Token;

void PdfSink::Put(const QByteArray& bytes) {
  // A short write counts as a failure. The position moves only after a full write, so an offset
  // taken from Position() is where the next byte lands.
  if (device_->write(bytes) != bytes.size())
    throw Exception(QStringLiteral("Write error: ") + device_->errorString());
  position_ += bytes.size();
}

// ---------------------------------------------------------------------------------------

TgtObjectStream::TgtObjectStream(TgtPDXRef* xref, int number) : number_(number) {
  // Each early return below leaves valid_ false. A stream that does not read is thus reported by
  // GetObject as an error object for the number asked.
  TgtXRefEntry entry = xref->GetEntry(number);
  // An object stream is itself a plain object, never inside another one.
  if (entry.Type != 1) return;
  // This goes back through the cross-reference, so the stream arrives already decrypted under its
  // own number and the objects cut from it need no further decryption.
  PdfValue stream = xref->GetObject(number);
  if (!stream || !stream->Is(PdfKind::Stream)) return;
  PdfValue n = stream->Get("N"), first = stream->Get("First");
  if (!n || !n->Is(PdfKind::Integer) || !first || !first->Is(PdfKind::Integer)) return;
  // Caps the decoded size at 64 times the file plus 1 MiB, so a small stream cannot expand without
  // bound: a file of 100,000 bytes allows 7,448,576.
  int64_t limit = std::max<int64_t>(xref->data_->size(), 1) * 64 + (1 << 20);
  if (!PdfFilters::DecodeStream(*stream, limit, data_)) return;
  int64_t count = n->IntValue();
  // /First is both the length of the pair list at the start of the data and the base that the
  // offsets in it count from.
  first_ = first->IntValue();
  // Each pair needs at least four bytes ("0 0 "), so /N is bounded by the data.
  if (count < 0 || first_ < 0 || first_ > data_.size() || count > first_ / 2 + 1) return;
  // The lexer ends at first_, so a pair cannot be read out of the object bodies that follow.
  PdfLexer lexer(data_.constData(), first_, 0);
  // Starting at -1 lets the first offset be 0. Later offsets must rise strictly, because GetObject
  // takes the next pair's offset as the end of an object.
  int64_t lastOffset = -1;
  for (int64_t i = 0; i < count; ++i) {
    if (lexer.Next() != Token::Integer) return;
    int64_t objectNumber = lexer.IntValue();
    if (lexer.Next() != Token::Integer) return;
    int64_t offset = lexer.IntValue();
    if (objectNumber < 0 || objectNumber > INT32_MAX || offset < 0 || offset <= lastOffset ||
        first_ + offset > data_.size())
      return;
    lastOffset = offset;
    pairs_.emplace_back(int(objectNumber), offset);
  }
  count_ = int(count);
  // Set last, so pairs gathered before a malformed one are not used.
  valid_ = true;
}

// The index comes from the cross-reference entry and the number must agree with the pair found
// there. With first_ 10 and pairs (12, 0) and (15, 40), object 12 takes bytes 10 to 50 and object
// 15 runs from 50 to the end of the data.
PdfValue TgtObjectStream::GetObject(int index, int number) {
  if (!valid_ || index < 0 || index >= int(pairs_.size()) || pairs_[size_t(index)].first != number)
    return PdfObject::Error(QStringLiteral("Object %1 is not in object stream %2").arg(number).arg(number_));
  int64_t start = first_ + pairs_[size_t(index)].second;
  int64_t end = size_t(index) + 1 < pairs_.size() ? first_ + pairs_[size_t(index) + 1].second : data_.size();
  PdfParser parser(data_, start, end);
  return parser.ParseValue();
}

// ---------------------------------------------------------------------------------------

TgtPDXRef::TgtPDXRef(PdfDocument* document, const QByteArray* data) : document_(document), data_(data) {}

TgtPDXRef::~TgtPDXRef() = default;

// Objects handed out earlier stay as they were read, so this belongs before the first fetch of
// anything encrypted. An encryptNumber of 0 matches no object, since GetObject refuses number 0.
void TgtPDXRef::SetSecurity(std::shared_ptr<const PdfSecurity> security, int encryptNumber) {
  security_ = std::move(security);
  encryptNumber_ = encryptNumber;
  // An object stream read before would hold undecrypted bytes.
  objectStream_.reset();
}

void TgtPDXRef::DecryptObject(PdfObject& object, int number, int generation) {
  // The encryption dictionary holds the values the key is derived from, and they are stored plain;
  // decrypting them would spoil them.
  if (!security_ || !security_->Authenticated() || number == encryptNumber_) return;
  // Cross-reference streams are never encrypted.
  if (object.Is(PdfKind::Stream))
    if (PdfValue type = object.Get("Type"); type && type->Is(PdfKind::Name) && type->Bytes() == "XRef") return;
  security_->CryptObject(object, number, generation);
}

// Grows and never shrinks. entries_ and known_ are indexed by the same number, so they must be
// resized together; new slots are free and unknown.
void TgtPDXRef::EnsureEntries(int count) {
  if (count > int(entries_.size())) {
    entries_.resize(size_t(count));
    known_.resize(size_t(count), false);
  }
}

// A number outside the table gives the default entry, which reads as free with offset -1.
TgtXRefEntry TgtPDXRef::GetEntry(int number) const {
  if (number < 0 || number >= int(entries_.size())) return {};
  return entries_[size_t(number)];
}

// Grows in steps of 1024: number 3000 on an empty table gives 3072 slots. known_ stays false for
// entries set here, so GetObject and LoadedHighest do not see them.
void TgtPDXRef::SetEntry(int number, const TgtXRefEntry& entry) {
  if (number < 0) return;
  if (number >= int(entries_.size())) {
    size_t size = std::max<size_t>(entries_.size(), 1024);
    while (size <= size_t(number)) size += 1024;
    entries_.resize(size);
    known_.resize(size, false);
  }
  entries_[size_t(number)] = entry;
  hasEntries_ = true;
}

// Gives 0 both when nothing was loaded and when object 0 alone was named.
int TgtPDXRef::LoadedHighest() const {
  for (int i = int(known_.size()) - 1; i >= 0; --i)
    if (known_[size_t(i)]) return i;
  return 0;
}

int64_t TgtPDXRef::MaxEntries() const {
  // No file holds more objects than it has bytes (an object takes at least its
  // offset pair in an object stream); this bounds the entry list by the file's length.
  return (data_ ? data_->size() : 0) + 1024;
}

void TgtPDXRef::Record(int64_t number, const TgtXRefEntry& entry) {
  // A number out of range is dropped without failing its section.
  if (number < 0 || number >= MaxEntries()) return;
  if (number >= int64_t(entries_.size())) {
    size_t size = std::max<size_t>(entries_.size(), 1024);
    while (size <= size_t(number)) size *= 2;
    // Doubling may overshoot the bound, so it is cut back; the number still fits because it was
    // tested above. For a file of 4000 bytes and number 4500 the size goes 1024, 2048, 4096, 8192
    // and is cut to 5024.
    size = std::min<size_t>(size, size_t(MaxEntries()));
    entries_.resize(size);
    known_.resize(size, false);
  }
  // A newer section was read first: its entry stays.
  if (collect_) collect_->emplace_back(number, entry);
  // The collector is fed before this test, since the signature walk rereads sections whose numbers
  // are already known.
  if (known_[size_t(number)]) return;
  // A free entry makes its number known too, so an object deleted by an update is not brought back
  // by an older section.
  known_[size_t(number)] = true;
  entries_[size_t(number)] = entry;
}

void TgtPDXRef::ReadSections() {
  if (!data_ || data_->isEmpty()) throw Exception(QStringLiteral("Invalid PDF Document"));
  const QByteArray& data = *data_;
  int64_t header = data.left(1024).indexOf("%PDF-");
  // Bytes may precede the header, and stored offsets count from the header. With "%PDF-" at byte
  // 12, a stored offset of 500 is read at byte 512. A missing header counts as 0.
  baseOffset_ = header > 0 ? header : 0;

  if (xrefOffset_ <= 0) {
    // The last occurrence: after incremental updates the earlier ones are stale.
    int64_t at = PdfFindLastWord(data, "startxref", std::max<int64_t>(0, data.size() - 1024));
    // The tail is tried first; the whole file is searched when the keyword is not within the last
    // 1024 bytes.
    if (at < 0) at = PdfFindLastWord(data, "startxref", 0);
    if (at < 0) throw Exception(QStringLiteral("startxref not found"));
    PdfLexer lexer(data.constData(), data.size(), at + 9);
    if (lexer.Next() != Token::Integer || lexer.IntValue() <= 0)
      throw Exception(QStringLiteral("startxref not found"));
    xrefOffset_ = lexer.IntValue();
  }

  std::set<int64_t> visited;
  // Used as a stack. The order of reading decides which entry wins, because Record keeps the
  // first: with /Prev 200 and /XRefStm 900 pushed in that order, 900 is read before 200.
  std::vector<int64_t> pending{xrefOffset_};
  bool first = true;
  while (!pending.empty()) {
    int64_t offset = pending.back();
    pending.pop_back();
    if (offset <= 0 || !visited.insert(offset).second) continue;  // cycles end here
    int64_t prev = 0, xrefStm = 0;
    if (!ReadSection(offset, first, prev, xrefStm)) {
      // A newest section that does not read is fatal. A broken older one ends the walk, keeps what
      // was gathered and is reported through Valid().
      if (first || !trailer_) throw Exception(QStringLiteral("Improper Cross reference Table or Stream"));
      valid_ = false;
      break;
    }
    first = false;
    // /XRefStm before /Prev: a hybrid file's stream belongs to the same revision.
    if (prev > 0) pending.push_back(prev);
    if (xrefStm > 0) pending.push_back(xrefStm);
  }
  if (!trailer_) throw Exception(QStringLiteral("Improper Cross reference Table or Stream"));
  if (trailer_->Has("Encrypt")) encrypted_ = true;
}

// The first token decides the form: "xref" opens a table, and anything else is tried as a stream
// object at the same position. The stream form leaves xrefStm at the caller's value.
bool TgtPDXRef::ReadSection(int64_t offset, bool first, int64_t& prev, int64_t& xrefStm) {
  int64_t position = offset + baseOffset_;
  if (position < 0 || position >= data_->size()) return false;
  PdfLexer lexer(data_->constData(), data_->size(), position);
  int64_t start = lexer.Position();
  if (lexer.Next() == Token::Keyword && lexer.Text() == "xref") return ReadTable(lexer, first, prev, xrefStm);
  lexer.SetPosition(start);
  return ReadStreamSection(position, first, prev);
}

// An absent or non-integer entry gives 0, which the callers take as no link or no size.
static int64_t IntEntry(const PdfValue& dict, const char* key) {
  PdfValue v = dict->Get(key);
  return v && v->Is(PdfKind::Integer) ? v->IntValue() : 0;
}

// Reads by tokens and not by fixed 20-byte columns, so the spacing and line ends of the entries do
// not matter.
bool TgtPDXRef::ReadTable(PdfLexer& lexer, bool first, int64_t& prev, int64_t& xrefStm) {
  const QByteArray& data = *data_;
  for (;;) {
    Token t = lexer.Next();
    if (t == Token::Keyword && lexer.Text() == "trailer") break;
    if (t != Token::Integer) return false;
    int64_t start = lexer.IntValue();
    if (lexer.Next() != Token::Integer) return false;
    int64_t count = lexer.IntValue();
    // Every entry takes at least 18 bytes of the file.
    int64_t room = (data.size() - lexer.Position()) / 18 + 1;
    // Refuses an impossible count before looping over it: with 1800 bytes left, room is 101.
    if (start < 0 || count < 0 || count > room || start + count > MaxEntries()) return false;
    for (int64_t i = 0; i < count; ++i) {
      if (lexer.Next() != Token::Integer) return false;
      int64_t offset = lexer.IntValue();
      if (lexer.Next() != Token::Integer) return false;
      int64_t generation = lexer.IntValue();
      if (lexer.Next() != Token::Keyword) return false;
      QByteArray kind = lexer.Text();
      if ((kind != "n" && kind != "f") || offset < 0 || generation < 0 || generation > 65535) return false;
      TgtXRefEntry entry;
      entry.Offset = offset;
      entry.Generation = int(generation);
      entry.Type = kind == "n" ? 1 : 0;
      Record(start + i, entry);
    }
  }
  PdfParser parser(*data_, lexer.Position());
  PdfValue trailer = parser.ParseValue();
  if (!trailer->Is(PdfKind::Dictionary)) return false;
  // The newest trailer stays, and older ones supply just their links. The signature walk passes
  // first as false so that its rereading leaves trailer_ alone.
  if (first || !trailer_) trailer_ = trailer;
  prev = IntEntry(trailer, "Prev");
  xrefStm = IntEntry(trailer, "XRefStm");
  if (prev < 0 || xrefStm < 0) return false;
  return true;
}

bool TgtPDXRef::ReadStreamSection(int64_t position, bool first, int64_t& prev) {
  PdfParser parser(*data_, position);
  int number = 0, generation = 0;
  PdfValue stream;
  // The stream's /Length may be a reference, which leads through ResolveLength back into
  // GetObject; the raised depth bounds that. While the newest section is being read no entry is
  // known yet, so such a reference gives -1.
  ++depth_;
  bool ok = parser.ParseIndirect(number, generation, stream,
                                 [this](int n, int g) { return ResolveLength(n, g); });
  --depth_;
  if (!ok || !stream->Is(PdfKind::Stream)) return false;
  PdfValue w = stream->Get("W");
  if (!w || !w->Is(PdfKind::Array) || w->Items().size() != 3) return false;
  int widths[3];
  for (int i = 0; i < 3; ++i) {
    const PdfValue& item = w->Items()[size_t(i)];
    // Eight bytes are the most that the 64-bit value built in field can hold.
    if (!item->Is(PdfKind::Integer) || item->IntValue() < 0 || item->IntValue() > 8) return false;
    widths[i] = int(item->IntValue());
  }
  int rowWidth = widths[0] + widths[1] + widths[2];
  // A zero row width would make the division that counts the rows fail.
  if (rowWidth == 0) return false;
  int64_t size = IntEntry(stream, "Size");
  if (size < 0 || size > MaxEntries()) return false;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  int64_t total = 0;
  // /Index lists pairs of first number and count. [0 1 20 3] maps four rows to objects 0, 20, 21
  // and 22; without it the rows run from 0 to /Size.
  if (PdfValue index = stream->Get("Index")) {
    if (!index->Is(PdfKind::Array) || index->Items().size() % 2 != 0) return false;
    for (size_t i = 0; i < index->Items().size(); i += 2) {
      const PdfValue& a = index->Items()[i];
      const PdfValue& b = index->Items()[i + 1];
      if (!a->Is(PdfKind::Integer) || !b->Is(PdfKind::Integer)) return false;
      int64_t s = a->IntValue(), c = b->IntValue();
      // Subtracting from the limit avoids an overflow that adding s and c could cause.
      if (s < 0 || c < 0 || s > MaxEntries() || c > MaxEntries() - s) return false;
      ranges.emplace_back(s, c);
      total += c;
      if (total > MaxEntries()) return false;
    }
  } else {
    ranges.emplace_back(0, size);
    total = size;
  }
  QByteArray rows;
  if (!PdfFilters::DecodeStream(*stream, total * rowWidth + 65536, rows)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(rows.constData());
  // Whole rows alone are counted. Data shorter than the ranges promise is no failure: the numbers
  // left over are not recorded.
  int64_t available = rows.size() / rowWidth;
  int64_t row = 0;
  auto field = [&](int64_t at, int width) {
    uint64_t v = 0;
    // Fields are big-endian: the bytes 01 F4 give 500. A width of 0 gives 0.
    for (int k = 0; k < width; ++k) v = (v << 8) | p[at + k];
    return v;
  };
  for (auto [s, c] : ranges) {
    for (int64_t i = 0; i < c && row < available; ++i, ++row) {
      int64_t at = row * rowWidth;
      // A type column of width 0 means every row is an object in use.
      uint64_t type = widths[0] == 0 ? 1 : field(at, widths[0]);
      uint64_t f2 = field(at + widths[0], widths[1]);
      uint64_t f3 = field(at + widths[0] + widths[1], widths[2]);
      if (type > 2) return false;
      TgtXRefEntry entry;
      entry.Type = int(type);
      if (f2 > uint64_t(INT64_MAX)) return false;
      // For type 2 the fields change meaning: Offset holds the number of the object stream and
      // Generation the index within it. Type 2 with 7 and 3 is the fourth object of stream 7.
      entry.Offset = int64_t(f2);
      // The generation of an in-use entry defaults to 0 when its width is 0.
      entry.Generation = int(std::min<uint64_t>(f3, 65535));
      if (type == 0 && widths[2] == 0) entry.Generation = 0;
      Record(s + i, entry);
    }
  }
  if (first || !trailer_) {
    auto trailer = PdfObject::Dictionary();
    // The entries are copied into a plain dictionary, so users of the trailer see the same kind
    // whichever form the section had.
    trailer->Entries() = stream->Entries();
    trailer_ = trailer;
  }
  prev = IntEntry(stream, "Prev");
  return prev >= 0;
}

int64_t TgtPDXRef::ResolveLength(int number, int) {
  // Stricter than the limit in GetObject, so lengths that lead to further streams give up first. A
  // result of -1 means no usable length.
  if (depth_ > 4) return -1;
  PdfValue v = GetObject(number);
  return v && v->Is(PdfKind::Integer) ? v->IntValue() : -1;
}

// The position is absolute, with the base offset already added. Failures come back as error
// objects, so one damaged object does not stop the loading of others.
PdfValue TgtPDXRef::ParseAt(int64_t position, int number, int generation, bool checkNumber) {
  if (!data_ || position < 0 || position >= data_->size())
    return PdfObject::Error(QStringLiteral("Object %1 lies outside the file").arg(number));
  PdfParser parser(*data_, position);
  int n = 0, g = 0;
  PdfValue value;
  ++depth_;
  bool ok = parser.ParseIndirect(n, g, value, [this](int ln, int lg) { return ResolveLength(ln, lg); });
  --depth_;
  // The object's own header must carry the number and generation of its entry; this catches an
  // offset that lands on a different object.
  if (!ok || (checkNumber && (n != number || g != generation)))
    return PdfObject::Error(QStringLiteral("Object %1 does not read at its offset").arg(number));
  return value;
}

PdfValue TgtPDXRef::GetObject(int number) {
  // Nothing is cached here except the last object stream: asking twice parses twice, and
  // PdfDocument::Resolve keeps the results.
  if (number <= 0 || number >= int(entries_.size()) || !known_[size_t(number)]) return PdfObject::Null();
  if (depth_ > 8) return PdfObject::Error(QStringLiteral("Objects nested too deep"));
  TgtXRefEntry entry = entries_[size_t(number)];
  PdfValue value;
  if (entry.Type == 1) {
    value = ParseAt(entry.Offset + baseOffset_, number, entry.Generation, true);
  } else if (entry.Type == 2) {
    // An entry that names itself as its object stream would lead straight back here.
    if (entry.Offset <= 0 || entry.Offset > INT32_MAX || entry.Offset == number)
      return PdfObject::Error(QStringLiteral("Bad object stream for %1").arg(number));
    int streamNumber = int(entry.Offset);
    // The last object stream stays decoded, so a run of objects from the same stream does not
    // decode it again.
    if (!objectStream_ || objectStream_->Number() != streamNumber) {
      ++depth_;
      objectStream_ = std::make_unique<TgtObjectStream>(this, streamNumber);
      --depth_;
    }
    value = objectStream_->GetObject(entry.Generation, number);
  } else {
    return PdfObject::Null();
  }
  // Objects of an object stream were decrypted with their stream.
  if (encrypted_ && entry.Type == 1 && !value->Is(PdfKind::Error)) DecryptObject(*value, number, entry.Generation);
  return value;
}

// Rereads the chain from the newest section and tests the objects each one lists. A match in a
// hybrid file's stream is reported at the offset of the table it belongs to.
int64_t TgtPDXRef::SignedSectionOffset() {
  if (!data_ || !trailer_) return -1;
  auto isSignature = [](const PdfValue& v) {
    if (!v || !v->Is(PdfKind::Dictionary)) return false;
    PdfValue type = v->Get("Type");
    return type && type->Is(PdfKind::Name) && type->Bytes() == "Sig";
  };
  std::set<int64_t> visited;
  int64_t offset = xrefOffset_;
  while (offset > 0 && visited.insert(offset).second) {
    std::vector<std::pair<int64_t, TgtXRefEntry>> entries;
    collect_ = &entries;
    int64_t prev = 0, xrefStm = 0;
    bool ok = ReadSection(offset, false, prev, xrefStm);
    // A hybrid file's stream belongs to the same revision.
    if (ok && xrefStm > 0 && !visited.count(xrefStm)) {
      visited.insert(xrefStm);
      int64_t ignoredPrev = 0, ignoredStm = 0;
      ReadSection(xrefStm, false, ignoredPrev, ignoredStm);
    }
    // Cleared before objects are parsed, because it points at a vector local to this round.
    collect_ = nullptr;
    if (!ok) return -1;
    for (const auto& [number, entry] : entries) {
      if (number <= 0 || number > INT32_MAX) continue;
      PdfValue value;
      if (entry.Type == 1) {
        // Read from this section's own entry, because GetObject would give the newest version of
        // the number. The value is not decrypted, which does not matter to a test of /Type, a
        // name.
        value = ParseAt(entry.Offset + baseOffset_, int(number), entry.Generation, true);
      } else if (entry.Type == 2 && entry.Offset > 0 && entry.Offset <= INT32_MAX && entry.Offset != number) {
        TgtObjectStream stream(this, int(entry.Offset));
        value = stream.GetObject(entry.Generation, int(number));
      }
      if (isSignature(value)) return offset;
    }
    offset = prev;
  }
  return -1;
}

void TgtPDXRef::WriteXRefTable(PdfSink& out) {
  if (!hasEntries_) return;
  // Taken before the keyword is written, so XRefOffset() gives the place that "startxref" must
  // point to.
  xrefOffset_ = out.Position();
  out.Put("xref\r\n");
  // Object 0 heads the free list, with generation 65535.
  SetEntry(0, TgtXRefEntry{0, 65535, 0});
  // The loop indexes up to highest_, and numbers without an entry need a slot to be written as
  // free.
  EnsureEntries(highest_ + 1);
  int first = lowest_;
  int last = highest_;
  // One subsection covers the whole span: lowest 0 and highest 5 give "0 6".
  out.Put(PdfFormat::Int(first) + ' ' + PdfFormat::Int(last - first + 1) + "\r\n");
  QByteArray lines;
  // Each line is exactly 20 bytes, as the format demands: 10 digits, a space, 5 digits, a space,
  // the letter and two line-end bytes. Offset 1234 gives "0000001234 00000 n".
  lines.reserve((last - first + 1) * 20);
  for (int n = first; n <= last; ++n) {
    const TgtXRefEntry& e = entries_[size_t(n)];
    auto padded = [](int64_t value, int width) {
      QByteArray digits = PdfFormat::Int(value);
      return QByteArray(std::max<int>(0, width - int(digits.size())), '0') + digits;
    };
    // Free entries are not chained to one another; each points back to object 0.
    int64_t offset = e.Type == 0 && n != 0 ? 0 : e.Offset;
    // A slot that was never set still has generation -1 and is written as 0.
    int generation = e.Generation < 0 ? (n == 0 ? 65535 : 0) : e.Generation;
    lines += padded(std::max<int64_t>(offset, 0), 10);
    lines += ' ';
    lines += padded(generation, 5);
    lines += e.Type == 0 ? " f\r\n" : " n\r\n";
  }
  out.Put(lines);
}
