// Text on pages, apart from the rest of the content stream: it alone needs the fonts
// (fontconfig, FreeType) and Qt Gui's QFont, and a program that places no text (the PDF
// tool) then loads neither at its start.
#include "output/pdf/PDContentStream.h"

#include "output/pdf/TrueTypeFont.h"

#include <algorithm>
#include <cmath>

using PdfFormat::Fixed;
using PdfFormat::Real;

namespace {

// The lines of a text (split at CR LF, LF or a lone CR) in WinAnsi bytes, a tab as
// eight blanks.
std::vector<QByteArray> WinAnsiLines(const QString& text) {
  std::vector<QByteArray> lines(1);
  const QList<uint> characters = text.toUcs4();
  for (qsizetype i = 0; i < characters.size(); ++i) {
    char32_t c = characters[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (c == '\t') {
      lines.back() += QByteArray(8, ' ');
    } else {
      lines.back() += char(TrueTypeFont::WinAnsiCode(c));
    }
  }
  return lines;
}

QByteArray TextString(const QByteArray& bytes) {
  QByteArray out = "(";
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ')';
}

}  // namespace

void TgtPDContentStream::TextOut(const QString& text, const QFont& font, double angle, bool oneByOne, double x,
                                 double y) {
  std::shared_ptr<const TrueTypeFont> ttf = TrueTypeFont::Find(font.family(), font.bold(), font.italic());
  bool italic = font.italic() || ttf->Italic();

  // One font object per file and style in the document, one resource name per page.
  QString key = ttf->FileName() + (font.bold() ? "|b" : "|") + (italic ? "i" : "");
  PdfValue fontRef = document_->FontObject(key);
  if (!fontRef) {
    fontRef = ttf->MakeFontObject(*document_, italic);
    document_->SetFontObject(key, fontRef);
  }
  PdfObject* fonts = document_->ResourceDictionary(page_, "Font");
  QByteArray name;
  for (const auto& e : fonts->Entries())
    if (document_->Resolve(e.second) == document_->Resolve(fontRef)) name = e.first;
  if (name.isEmpty()) {
    name = NewResourceName("PPFnt", fonts);
    fonts->Set(name, PdfObject::ReferenceTo(document_->Resolve(fontRef)));
  }

  double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() > 0 ? font.pixelSize() * 0.75 : 12;
  PdfBox box = document_->PageBox(page_);
  int rotation = document_->PageRotation(page_);
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    // The page rotation first, as for images; text is then placed from the origin.
    double tx = box.X0, ty = box.Y0;
    if (rotation == 90) tx += box.Width();
    else if (rotation == 180) tx += box.Width(), ty += box.Height();
    else ty += box.Height();
    double r = rotation * M_PI / 180;
    Write("1 0 0 1 " + Fixed(tx, 4) + ' ' + Fixed(ty, 4) + " cm");
    Write(Fixed(std::cos(r), 3) + ' ' + Fixed(std::sin(r), 3) + ' ' + Fixed(-std::sin(r), 3) + ' ' +
          Fixed(std::cos(r), 3) + " 0 0 cm");
  } else {
    x += box.X0;
    y += box.Y0;
  }
  bool turned = angle != 0 && angle != 360;
  double a = turned ? angle * M_PI / 180 : 0;
  double cosA = std::cos(a), sinA = std::sin(a);

  auto colour = [&] {
    auto c = [](int v) { return Fixed(std::clamp(v, 0, 255) / 255.0, 4); };
    return c(textColor_[0]) + ' ' + c(textColor_[1]) + ' ' + c(textColor_[2]);
  };
  Write(colour() + " rg");
  const std::vector<QByteArray> lines = WinAnsiLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    // Each line one size below the one before, along the text's own direction.
    double lx = x + i * size * sinA, ly = y - i * size * cosA;
    Write("BT");
    Write(Fixed(characterSpacing_, 8) + " Tc");
    Write("0 Tw 100 Tz");
    Write(Real(size) + " TL");
    Write('/' + name + ' ' + Real(size) + " Tf");
    if (turned) {
      Write(Fixed(cosA, 3) + ' ' + Fixed(sinA, 3) + ' ' + Fixed(-sinA, 3) + ' ' + Fixed(cosA, 3) + ' ' + Fixed(lx, 3) +
            ' ' + Fixed(ly, 3) + " Tm");
    } else {
      Write(Real(lx) + ' ' + Real(ly) + " Td");
    }
    double width = 0;
    for (char c : line) width += ttf->Width(uint8_t(c)) * size / 1000 + characterSpacing_;
    if (oneByOne) {
      for (qsizetype k = 0; k < line.size(); ++k) {
        if (k > 0) Write(Real(ttf->Width(uint8_t(line[k - 1])) * size / 1000 + characterSpacing_) + " 0 Td");
        Write(TextString(line.mid(k, 1)) + " Tj");
      }
    } else {
      Write(TextString(line) + " Tj");
    }
    Write("ET");

    // Underline and strike-out: a line over the advance width, offset across the baseline.
    auto rule = [&](int position, int thickness) {
      double offset = position * size / 1000, w = thickness * size / 1000;
      double sx = lx - offset * sinA, sy = ly + offset * cosA;
      Write(colour() + " RG");
      Write(Real(w) + " w");
      Write(Real(sx) + ' ' + Real(sy) + " m");
      Write(Real(sx + width * cosA) + ' ' + Real(sy + width * sinA) + " l");
      Write("S");
    };
    if (font.underline()) rule(ttf->UnderlinePosition(), ttf->UnderlineThickness());
    if (font.strikeOut()) rule(ttf->StrikeoutPosition(), ttf->StrikeoutSize());
  }
}

