/*
 * Turns PDF text into a tree of PdfObject values in two layers. PdfLexer walks the bytes with one
 * cursor and leaves a token's content in text_, int_ or real_, where later tokens overwrite it.
 * PdfParser builds values from those tokens: it recurses through arrays and dictionaries, steps
 * the cursor back after a failed look ahead, and reads raw stream bytes when the stream keyword
 * follows an object's dictionary. Syntax errors inside a value travel upward as Error objects and
 * end the enclosing parse. PdfFindLastWord stands apart and searches raw bytes without tokens.
 */
#include "output/pdf/PdfParser.h"

#include <charconv>
#include <cmath>

using Token = PdfLexer::Token;

void PdfLexer::SkipWhitespace() {
  while (pos_ < size_) {
    unsigned char c = uint8_t(data_[pos_]);
    if (IsWhite(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < size_ && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

// Leaves the cursor just past the token. Even Bad uses up at least one byte, so a caller that
// reads on after it still reaches End. The text is cleared first because the string and name
// readers append to it.
Token PdfLexer::Next() {
  SkipWhitespace();
  text_.clear();
  if (pos_ >= size_) return Token::End;
  unsigned char c = uint8_t(data_[pos_]);
  switch (c) {
    case '[': ++pos_; return Token::ArrayOpen;
    case ']': ++pos_; return Token::ArrayClose;
    case '(': ++pos_; return LiteralString();
    case '/': ++pos_; return NameToken();
    case '<':
      if (pos_ + 1 < size_ && data_[pos_ + 1] == '<') {
        pos_ += 2;
        return Token::DictOpen;
      }
      ++pos_;
      return HexString();
    case '>':
      if (pos_ + 1 < size_ && data_[pos_ + 1] == '>') {
        pos_ += 2;
        return Token::DictClose;
      }
      ++pos_;
      return Token::Bad;
    default: break;
  }
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return Number();
  if (IsDelimiter(c)) {
    ++pos_;
    return Token::Bad;
  }
  int64_t start = pos_;
  while (pos_ < size_ && !IsWhite(uint8_t(data_[pos_])) && !IsDelimiter(uint8_t(data_[pos_]))) ++pos_;
  text_ = QByteArray(data_ + start, int(pos_ - start));
  return Token::Keyword;
}

// Reads an optional sign, digits and at most one dot, and stops at the first other byte: "1.2.3"
// gives 1.2 and then .3. Without a digit the token is Bad.
Token PdfLexer::Number() {
  int64_t start = pos_;
  if (data_[pos_] == '+' || data_[pos_] == '-') ++pos_;
  bool dot = false, digits = false;
  while (pos_ < size_) {
    char c = data_[pos_];
    if (c >= '0' && c <= '9') {
      digits = true;
      ++pos_;
    } else if (c == '.' && !dot) {
      dot = true;
      ++pos_;
    } else {
      break;
    }
  }
  QByteArray text(data_ + start, int(pos_ - start));
  if (!digits) return Token::Bad;
  const char* b = text.constData();
  const char* e = b + text.size();
  if (*b == '+') ++b;
  if (!dot) {
    auto r = std::from_chars(b, e, int_);
    if (r.ec == std::errc() && r.ptr == e) return Token::Integer;
  }
  // A real, or an integer too large for 64 bits.
  QByteArray cleaned(b, int(e - b));
  if (cleaned.startsWith('.')) cleaned.prepend('0');
  if (cleaned.startsWith("-.")) cleaned.insert(1, '0');
  if (cleaned.endsWith('.')) cleaned.append('0');
  auto r = std::from_chars(cleaned.constData(), cleaned.constData() + cleaned.size(), real_);
  // On a range error from_chars leaves real_ as it was, so without this reset the value of an
  // earlier token would show through.
  if (r.ec != std::errc() || !std::isfinite(real_)) real_ = 0;
  return Token::Real;
}

// The opening parenthesis is already consumed, hence the count of 1. Balanced inner pairs stay in
// the text, so (a(b)c) gives a(b)c, while escaped parentheses are not counted.
Token PdfLexer::LiteralString() {
  int nesting = 1;
  while (pos_ < size_) {
    char c = data_[pos_++];
    if (c == '\\') {
      if (pos_ >= size_) break;
      char e = data_[pos_++];
      switch (e) {
        case 'n': text_ += '\n'; break;
        case 'r': text_ += '\r'; break;
        case 't': text_ += '\t'; break;
        case 'b': text_ += '\b'; break;
        case 'f': text_ += '\f'; break;
        case '\r':
          if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            // Up to two more octal digits follow: \101 is 65, the letter A, and the mask below
            // cuts \400 (256) to 0.
            for (int i = 0; i < 2 && pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '7'; ++i)
              value = value * 8 + (data_[pos_++] - '0');
            text_ += char(value & 0xFF);
          } else {
            text_ += e;
          }
      }
    } else if (c == '(') {
      ++nesting;
      text_ += c;
    } else if (c == ')') {
      if (--nesting == 0) return Token::String;
      text_ += c;
    } else {
      text_ += c;
    }
  }
  return Token::Bad;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The variable high holds the first digit of a pair, or -1 between pairs. An odd last digit counts
// as followed by 0, so <414> gives the bytes 41 and 40.
Token PdfLexer::HexString() {
  int high = -1;
  while (pos_ < size_) {
    char c = data_[pos_++];
    if (c == '>') {
      if (high >= 0) text_ += char(high << 4);
      return Token::HexString;
    }
    if (IsWhite(uint8_t(c))) continue;
    int d = HexDigit(c);
    if (d < 0) return Token::Bad;
    if (high < 0) {
      high = d;
    } else {
      text_ += char((high << 4) | d);
      high = -1;
    }
  }
  return Token::Bad;
}

Token PdfLexer::NameToken() {
  while (pos_ < size_) {
    unsigned char c = uint8_t(data_[pos_]);
    if (IsWhite(c) || IsDelimiter(c)) break;
    ++pos_;
    // A#20B becomes "A B"; a # without two hex digits after it stays in the name.
    if (c == '#' && pos_ + 1 < size_ && HexDigit(data_[pos_]) >= 0 && HexDigit(data_[pos_ + 1]) >= 0) {
      text_ += char((HexDigit(data_[pos_]) << 4) | HexDigit(data_[pos_ + 1]));
      pos_ += 2;
    } else {
      text_ += char(c);
    }
  }
  return Token::Name;
}

// Keeps a reference to data and a pointer into its bytes, so the array must outlive the parser and
// stay unchanged meanwhile. The member end_ is declared before lexer_ and is therefore ready when
// the lexer takes it as its size.
PdfParser::PdfParser(const QByteArray& data, int64_t start, int64_t end)
    : data_(data),
      end_(end < 0 || end > data.size() ? data.size() : end),
      lexer_(data.constData(), end_, start) {}

PdfValue PdfParser::ParseValue() { return ParseValueAt(lexer_.Next(), 0); }

// Takes a token already read, since the array and dictionary loops must first check it for their
// closing mark. The outermost value has depth 0; one at depth 201 gives the error, which bounds
// the recursion.
PdfValue PdfParser::ParseValueAt(Token token, int depth) {
  if (depth > kMaxDepth) return PdfObject::Error(QStringLiteral("Nesting too deep"));
  switch (token) {
    case Token::Integer: {
      int64_t value = lexer_.IntValue();
      // "n g R" is a reference: look two tokens ahead, else step back.
      int64_t after = lexer_.Position();
      if (value >= 0 && value <= INT32_MAX) {
        if (lexer_.Next() == Token::Integer) {
          int64_t generation = lexer_.IntValue();
          if (generation >= 0 && generation <= 65535 && lexer_.Next() == Token::Keyword && lexer_.Text() == "R")
            return PdfObject::Reference(int(value), int(generation));
        }
      }
      // In "[1 2 3]" the look ahead from 1 reads 2 and 3, finds no R and comes back to just after
      // 1, so that 2 and 3 are read as items of their own.
      lexer_.SetPosition(after);
      return PdfObject::Integer(value);
    }
    case Token::Real: return PdfObject::Real(lexer_.RealValue());
    case Token::Name: return PdfObject::Name(lexer_.Text());
    case Token::String: return PdfObject::String(lexer_.Text(), false);
    case Token::HexString: return PdfObject::String(lexer_.Text(), true);
    case Token::ArrayOpen: {
      auto array = PdfObject::Array();
      for (;;) {
        Token t = lexer_.Next();
        if (t == Token::ArrayClose) return array;
        if (t == Token::End || t == Token::Bad) return PdfObject::Error(QStringLiteral("Unterminated array"));
        auto item = ParseValueAt(t, depth + 1);
        if (item->Is(PdfKind::Error)) return item;
        array->Append(item);
      }
    }
    case Token::DictOpen: {
      auto dict = PdfObject::Dictionary();
      for (;;) {
        Token t = lexer_.Next();
        if (t == Token::DictClose) return dict;
        if (t != Token::Name) return PdfObject::Error(QStringLiteral("Bad dictionary key"));
        // Copied, since reading the value's token clears the lexer's text.
        QByteArray key = lexer_.Text();
        Token v = lexer_.Next();
        if (v == Token::DictClose) {  // a key without value: drop it
          return dict;
        }
        auto value = ParseValueAt(v, depth + 1);
        if (value->Is(PdfKind::Error)) return value;
        // A null value means the same as an absent key.
        if (!value->Is(PdfKind::Null)) dict->Set(key, value);
      }
    }
    case Token::Keyword: {
      const QByteArray& k = lexer_.Text();
      if (k == "true") return PdfObject::Boolean(true);
      if (k == "false") return PdfObject::Boolean(false);
      if (k == "null") return PdfObject::Null();
      return PdfObject::Error(QStringLiteral("Unexpected keyword"));
    }
    default: return PdfObject::Error(QStringLiteral("Unexpected token"));
  }
}

// True means only that the header was read: the value may still be an Error object. The number and
// generation are set once the header is complete and in range. After a good value the cursor
// stands behind it, or behind endstream, with endobj left unread.
bool PdfParser::ParseIndirect(int& number, int& generation, PdfValue& value, const LengthResolver& lengths) {
  if (lexer_.Next() != Token::Integer) return false;
  int64_t n = lexer_.IntValue();
  if (lexer_.Next() != Token::Integer) return false;
  int64_t g = lexer_.IntValue();
  if (lexer_.Next() != Token::Keyword || lexer_.Text() != "obj") return false;
  if (n < 0 || n > INT32_MAX || g < 0 || g > 65535) return false;
  number = int(n);
  generation = int(g);
  value = ParseValue();
  if (value->Is(PdfKind::Error)) return true;
  int64_t after = lexer_.Position();
  if (value->Is(PdfKind::Dictionary)) {
    if (lexer_.Next() == Token::Keyword && lexer_.Text() == "stream") {
      auto stream = PdfObject::Stream();
      stream->Entries() = value->Entries();
      if (!ReadStreamData(*stream, lengths)) {
        value = PdfObject::Error(QStringLiteral("Bad stream"));
        return true;
      }
      value = stream;
      return true;
    }
  }
  lexer_.SetPosition(after);
  return true;
}

bool PdfParser::ReadStreamData(PdfObject& stream, const LengthResolver& lengths) {
  int64_t pos = lexer_.Position();
  // The keyword is followed by CR LF or LF (a lone CR is tolerated).
  const char* d = data_.constData();
  if (pos < end_ && d[pos] == '\r') ++pos;
  if (pos < end_ && d[pos] == '\n') ++pos;
  int64_t start = pos;
  int64_t length = -1;
  if (auto l = stream.Get("Length")) {
    if (l->Is(PdfKind::Integer)) length = l->IntValue();
    else if (l->Is(PdfKind::Reference) && lengths) length = lengths(l->RefNumber(), l->RefGeneration());
  }
  // Comparing with end_ - start avoids a sum that could overflow. The separate lexer leaves lexer_
  // where it is, and as it skips white space, a line end before endstream does no harm.
  auto endsWell = [&](int64_t len) {
    if (len < 0 || len > end_ - start) return false;
    PdfLexer probe(data_.constData(), end_, start + len);
    return probe.Next() == Token::Keyword && probe.Text() == "endstream";
  };
  if (!endsWell(length)) {
    // A wrong or missing length: take the data up to the keyword.
    int64_t at = data_.indexOf("endstream", start);
    if (at < 0 || at >= end_) return false;
    length = at - start;
    // Drops one line end before the keyword: "abc" with CR LF goes from length 5 to 3.
    if (length > 0 && d[start + length - 1] == '\n') --length;
    if (length > 0 && d[start + length - 1] == '\r') --length;
  }
  stream.SetData(data_.mid(start, length), true);
  lexer_.SetPosition(start + length);
  // Moves past endstream for the caller, and refuses a longer word that merely begins with it,
  // which indexOf finds too.
  if (lexer_.Next() != Token::Keyword || lexer_.Text() != "endstream") return false;
  return true;
}

// Scans backward from the last place where the word fits, so the first hit is the answer. A word
// longer than the data never enters the loop.
int64_t PdfFindLastWord(const QByteArray& data, const QByteArray& word, int64_t from) {
  int64_t size = data.size();
  int64_t n = word.size();
  const char* d = data.constData();
  for (int64_t i = size - n; i >= std::max<int64_t>(from, 0); --i) {
    bool match = true;
    for (int64_t k = 0; k < n && match; ++k) {
      char a = d[i + k], b = word.constData()[k];
      if (a >= 'A' && a <= 'Z') a = char(a + 32);
      if (b >= 'A' && b <= 'Z') b = char(b + 32);
      match = a == b;
    }
    if (!match) continue;
    auto wordChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // A letter or digit on either side makes it part of a longer word: a search for "xref" passes
    // over "startxref".
    if (i > 0 && wordChar(d[i - 1])) continue;
    if (i + n < size && wordChar(d[i + n])) continue;
    return i;
  }
  return -1;
}
