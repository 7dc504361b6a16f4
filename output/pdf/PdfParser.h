#pragma once
// Lexer and parser of PDF syntax over bytes held in memory. Bad input gives the error
// object (or false), never a crash: every read is bounded by the data's end, nesting is
// capped and numbers that do not fit are refused.
#include "output/pdf/PdfObjects.h"

#include <functional>

class PdfLexer {
public:
  enum class Token { End, Integer, Real, Name, String, HexString, ArrayOpen, ArrayClose, DictOpen, DictClose, Keyword, Bad };

  PdfLexer(const char* data, int64_t size, int64_t position = 0)
      : data_(data), size_(size), pos_(std::min(std::max<int64_t>(position, 0), size)) {}

  Token Next();
  // Token text: name or string bytes (decoded), keyword text.
  const QByteArray& Text() const { return text_; }
  int64_t IntValue() const { return int_; }
  double RealValue() const { return real_; }
  int64_t Position() const { return pos_; }
  void SetPosition(int64_t position) { pos_ = std::min(std::max<int64_t>(position, 0), size_); }
  void SkipWhitespace();
  static bool IsWhite(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
  static bool IsDelimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
  }

private:
  Token Number();
  Token LiteralString();
  Token HexString();
  Token NameToken();

  const char* data_;
  int64_t size_;
  int64_t pos_;
  QByteArray text_;
  int64_t int_ = 0;
  double real_ = 0;
};

class PdfParser {
public:
  // Gives the value of an indirect /Length (or -1 when it cannot).
  using LengthResolver = std::function<int64_t(int number, int generation)>;

  // Parses within [start, end) of data; end -1 means the data's end.
  PdfParser(const QByteArray& data, int64_t start = 0, int64_t end = -1);

  // One direct value at the current position (references stay unresolved).
  PdfValue ParseValue();
  // "n g obj" value ["stream" data "endstream"] "endobj" at the current position. The
  // value is a stream when the keyword follows the dictionary. False when the header
  // does not read.
  bool ParseIndirect(int& number, int& generation, PdfValue& value, const LengthResolver& lengths);

  PdfLexer& Lexer() { return lexer_; }
  int64_t Position() const { return lexer_.Position(); }
  void SetPosition(int64_t position) { lexer_.SetPosition(position); }

  static constexpr int kMaxDepth = 200;

private:
  PdfValue ParseValueAt(PdfLexer::Token token, int depth);
  bool ReadStreamData(PdfObject& stream, const LengthResolver& lengths);

  const QByteArray& data_;
  int64_t end_;
  PdfLexer lexer_;
};

// Position of the last occurrence of word at or after from, as a whole word and without
// regard to case; -1 when absent.
int64_t PdfFindLastWord(const QByteArray& data, const QByteArray& word, int64_t from);
