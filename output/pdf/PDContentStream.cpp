/*
 * Turns drawing calls into PDF operators appended to one page's content, and puts the resources
 * they need into the document. Path and colour methods each write one operator line, and
 * coordinates are shifted by the origin of the page box. Transparency and images work in two
 * halves: an object is added to the document and entered in the page's resource dictionary under a
 * random name, then the content refers to it by that name. InsertImage first decodes the source
 * into a common structure, then writes the placement matrices, and last the image itself, either
 * inline or as an image object.
 */
#include "output/pdf/PDContentStream.h"

#include "foundation/Exception.h"
#include "output/pdf/PdfImageData.h"
#include "output/pdf/TIFFImage.h"

#include <cmath>
#include <mutex>
#include <random>

using PdfFormat::Fixed;
using PdfFormat::Real;

TgtPDContentStream::TgtPDContentStream(PdfDocument* document, QByteArray* output, PdfObject* page)
    : document_(document), output_(output), page_(page) {}

// The line end also separates operators, so callers need not add a space after the last one.
void TgtPDContentStream::Write(const QByteArray& line) {
  output_->append(line);
  output_->append("\r\n");
}

void TgtPDContentStream::Point(QByteArray& line, double x, double y, bool exchange) {
  PdfBox box = document_->PageBox(page_);
  if (exchange && document_->PageRotation(page_) == 90) {
    double swappedX = box.Height() - y;
    y = x;
    x = swappedX;
  }
  // Callers count from the lower-left corner of the page box, which need not be at zero: with a
  // box starting at (10, 20), the point (5, 5) on an unrotated page is written as 15 25.
  line += Real(x + box.X0) + ' ' + Real(y + box.Y0);
}

void TgtPDContentStream::MoveTo(double x, double y) {
  QByteArray line;
  Point(line, x, y, true);
  Write(line + " m");
}

void TgtPDContentStream::LineTo(double x, double y) {
  QByteArray line;
  Point(line, x, y, true);
  Write(line + " l");
}

void TgtPDContentStream::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  QByteArray line;
  Point(line, x1, y1, true);
  line += ' ';
  Point(line, x2, y2, true);
  line += ' ';
  Point(line, x3, y3, true);
  Write(line + " c");
}

void TgtPDContentStream::Rectangle(double x1, double y1, double x2, double y2) {
  PdfBox box = document_->PageBox(page_);
  if (document_->PageRotation(page_) == 90) {
    double ax = box.Height() - y1, ay = x1, bx = box.Height() - y2, by = x2;
    x1 = ax, y1 = ay, x2 = bx, y2 = by;
  }
  // The re operator wants one corner and a size, while callers may give any two opposite corners.
  // On an unrotated page whose box starts at zero, (50, 80) and (10, 20) become 10 20 40 60.
  double left = std::min(x1, x2), bottom = std::min(y1, y2);
  Write(Real(left + box.X0) + ' ' + Real(bottom + box.Y0) + ' ' + Real(std::fabs(x2 - x1)) + ' ' +
        Real(std::fabs(y2 - y1)) + " re");
}

// The starred operators fill by the even-odd rule, the plain ones by the nonzero winding rule. The
// difference shows where a path crosses itself or has another inside it, for example a hole.
void TgtPDContentStream::FillPath(bool evenOdd) { Write(evenOdd ? "f*" : "f"); }
void TgtPDContentStream::FillStrokePath(bool evenOdd) { Write(evenOdd ? "B*" : "B"); }
void TgtPDContentStream::StrokePath() { Write("S"); }

static QByteArray Colour(int red, int green, int blue) {
  // PDF colour components run from 0 to 1: 128 becomes about 0.502, and 300 is clamped to 255 and
  // becomes 1.
  auto c = [](int v) { return Fixed(std::clamp(v, 0, 255) / 255.0, 4); };
  return c(red) + ' ' + c(green) + ' ' + c(blue);
}

// Case carries the meaning in these operators: rg sets the fill colour, RG the stroke colour.
void TgtPDContentStream::SetFillColor(int red, int green, int blue) { Write(Colour(red, green, blue) + " rg"); }
void TgtPDContentStream::SetStrokeColor(int red, int green, int blue) { Write(Colour(red, green, blue) + " RG"); }
void TgtPDContentStream::SetLineWidth(double width) { Write(Real(width) + " w"); }
void TgtPDContentStream::SetTextRenderMode(int mode) { Write(PdfFormat::Int(mode) + " Tr"); }

QByteArray TgtPDContentStream::NewResourceName(const QByteArray& prefix, const PdfObject* dictionary) {
  // One generator for the process, under a lock; a name already in the dictionary is
  // drawn again so an existing resource is never replaced.
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> range(0, 2147483646);
  for (;;) {
    int value;
    {
      // The lock covers the shared generator and nothing more; the dictionary is read outside it,
      // so two threads must not add names to the same dictionary at once.
      std::lock_guard<std::mutex> guard(lock);
      value = range(random);
    }
    QByteArray name = prefix + PdfFormat::Int(value);
    // Without a dictionary there is nothing to clash with, and the first name drawn is returned.
    if (!dictionary || !dictionary->Has(name)) return name;
  }
}

// Lower-case ca is the opacity for fills, upper-case CA the one for strokes. The state has to be
// in the page's ExtGState dictionary before the gs operator can name it.
QByteArray TgtPDContentStream::NewGState(double fill, double stroke) {
  PdfObject* states = document_->ResourceDictionary(page_, "ExtGState");
  auto state = PdfObject::Dictionary();
  state->Set("Type", PdfObject::Name("ExtGState"));
  state->Set("ca", PdfObject::Real(fill));
  state->Set("CA", PdfObject::Real(stroke));
  QByteArray name = NewResourceName("PPGS", states);
  states->Set(name, document_->AddObject(state));
  return name;
}

// Takes the stroke value first, while NewGState takes the fill first. The percentages are
// opacities: 100 gives 1.0, fully opaque, and 0 gives invisible.
void TgtPDContentStream::SetTransparency(int strokePercent, int fillPercent) {
  document_->PageResources(page_);
  double fill = fillPercent / 100.0, stroke = strokePercent / 100.0;
  if (currentGState_.isEmpty()) {
    currentGState_ = NewGState(fill, stroke);
    Write('/' + currentGState_ + " gs");
    return;
  }
  PdfObject* states = document_->ResourceDictionary(page_, "ExtGState");
  PdfObject* current = document_->Resolve(states->Get(currentGState_));
  if (!current || !current->Is(PdfKind::Dictionary)) return;
  PdfObject* ca = document_->Resolve(current->Get("ca"));
  PdfObject* CA = document_->Resolve(current->Get("CA"));
  // Compares with the current state and no earlier one, so going from 50 to 30 and back to 50
  // creates three states. An entry that is missing or not a number counts as different.
  bool same = ca && CA && ca->IsNumber() && CA->IsNumber() && ca->RealValue() == fill && CA->RealValue() == stroke;
  // A changed value gets a new object instead of an edit of the current one, because content
  // already written refers to that one by name and would change with it.
  if (!same) currentGState_ = NewGState(fill, stroke);
  Write('/' + currentGState_ + " gs");
}

// Describes the TIFF's data to the PDF reader. Compression carries the TIFF tag's values: 2 is the
// one-dimensional Huffman coding, 3 is Group 3 and 4 is Group 4. In the PDF, K tells them apart: 0
// for purely one-dimensional rows, above 0 for mixed rows, below 0 for Group 4.
void TgtPDContentStream::SetCCITTDecodeParms(PdfObject& image, const RTIFFPDF& info) {
  if (info.Compression >= 2 && info.Compression <= 4) {
    auto parms = PdfObject::Dictionary();
    if (info.Compression == 2) {
      parms->Set("K", PdfObject::Integer(0));
      parms->Set("EncodedByteAlign", PdfObject::Boolean(true));
      parms->Set("EndOfBlock", PdfObject::Boolean(true));
    } else if (info.Compression == 3) {
      parms->Set("EndOfBlock", PdfObject::Boolean(true));
      // Bit 0 of the TIFF T4Options marks two-dimensional coding and bit 2 marks fill bits that
      // end the line codes on a byte boundary. A value of 5 therefore sets EndOfLine, K 1 and
      // EncodedByteAlign.
      if (info.T4Options & 1) {
        parms->Set("EndOfLine", PdfObject::Boolean(true));
        parms->Set("K", PdfObject::Integer(1));
        if (info.T4Options & 4) parms->Set("EncodedByteAlign", PdfObject::Boolean(true));
      } else {
        parms->Set("K", PdfObject::Integer(0));
      }
    } else {
      parms->Set("K", PdfObject::Integer(-1));
    }
    // The fax filter delivers black as 0 by default, which DeviceGray shows correctly for a file
    // where 0 means white. For the opposite kind this entry swaps the output.
    if (!info.WhiteIsZero) parms->Set("BlackIs1", PdfObject::Boolean(true));
    // The coded data does not state its row width; without Columns a reader assumes 1728 pixels
    // and the rows would run out of step.
    parms->Set("Columns", PdfObject::Integer(info.Width));
    parms->Set("Rows", PdfObject::Integer(info.Height));
    image.Set("DecodeParms", parms);
  }
  // Uncompressed samples get no Filter entry, which tells the reader to take the data as it is.
  if (info.Filter == "None" || info.Filter.isEmpty()) return;
  if (info.Filter == "CCITTFaxDecode") {
    image.Set("Filter", PdfObject::Name("CCITTFaxDecode"));
  } else {
    auto filters = PdfObject::Array();
    filters->Append(PdfObject::Name(info.Filter.toLatin1()));
    image.Set("Filter", filters);
  }
}

// Adds the colour space, the transparent colour and the row layout of a PNG. Types 4 and 6 are
// grey and RGB with alpha; they are treated like 0 and 2 here because InsertImage stores the alpha
// as a separate soft mask.
void TgtPDContentStream::AddPngImage(PdfObject& image, const PdfPngImage& png) {
  image.Set("BitsPerComponent", PdfObject::Integer(png.BitDepth));
  int type = png.ColorType;
  if (type == 0 || type == 4) {
    image.Set("ColorSpace", PdfObject::Name("DeviceGray"));
  } else if (type == 2 || type == 6) {
    image.Set("ColorSpace", PdfObject::Name("DeviceRGB"));
  } else if (type == 3) {
    if (!png.HasPalette || png.Palette.empty()) throw Exception(QStringLiteral("Error parsing png palette."));
    auto palette = PdfObject::Stream();
    palette->Set("Length", PdfObject::Integer(0));
    palette->SetData(QByteArray(reinterpret_cast<const char*>(png.Palette.data()), int(png.Palette.size())), false);
    auto space = PdfObject::Array();
    space->Append(PdfObject::Name("Indexed"));
    space->Append(PdfObject::Name("DeviceRGB"));
    // Indexed wants the highest index, not the number of entries: a palette of 768 bytes has 256
    // colours and gives 255.
    space->Append(PdfObject::Integer(int64_t(png.Palette.size() / 3) - 1));
    space->Append(document_->AddObject(palette));
    image.Set("ColorSpace", space);
  } else {
    throw Exception(QStringLiteral("Unsupported png color type."));
  }
  // Mask holds a lowest and a highest value for each component, and samples inside all the ranges
  // are not painted. Writing the same value twice makes the range match one colour exactly, so a
  // grey key of 255 gives [255 255].
  auto mask = PdfObject::Array();
  if (type == 0 && png.HasColorKey) {
    mask->Append(PdfObject::Integer(png.Key[0]));
    mask->Append(PdfObject::Integer(png.Key[0]));
  } else if (type == 2 && png.HasColorKey) {
    for (int i = 0; i < 3; ++i) {
      mask->Append(PdfObject::Integer(png.Key[i]));
      mask->Append(PdfObject::Integer(png.Key[i]));
    }
  } else if (type == 3 && png.TransparentIndex >= 0) {
    mask->Append(PdfObject::Integer(png.TransparentIndex));
    mask->Append(PdfObject::Integer(png.TransparentIndex));
  }
  if (!mask->Items().empty()) image.Set("Mask", mask);
  // Predictor 15 means that every row starts with a byte naming its PNG filter. The reader works
  // out the row length from Colors, Columns and BitsPerComponent, so they must agree with the row
  // size InsertImage uses: 10 RGB pixels of 8 bits make 30 bytes plus the filter byte.
  auto parms = PdfObject::Dictionary();
  parms->Set("Colors", PdfObject::Integer(type == 2 || type == 6 ? 3 : 1));
  parms->Set("Columns", PdfObject::Integer(png.Width));
  parms->Set("BitsPerComponent", PdfObject::Integer(png.BitDepth));
  parms->Set("Predictor", PdfObject::Integer(15));
  image.Set("DecodeParms", parms);
}

namespace {

// The image object's data and description, whatever the kind.
struct PreparedImage {
  QByteArray Data;
  // True for JPEG and TIFF, whose data is already in the form their Filter entry describes. It is
  // handed to SetData together with the data.
  bool Encoded = false;
  int Width = 0, Height = 0;
  bool Grey = false;
  PdfJpegInfo Jpeg;
  PdfPngImage Png;
  RTIFFPDF Tiff;
};

}  // namespace

// Places an image with its top-left corner at (x, y); width and height are sizes on the page,
// independent of the pixel counts, and their signs are ignored. The angle is in degrees,
// counter-clockwise.
void TgtPDContentStream::InsertImage(QIODevice* data, PdfImageKind kind, double angle, double width, double height,
                                     bool inlineImage, double x, double y) {
  document_->PageResources(page_);
  if (!data) throw Exception(QStringLiteral("Invalid Stream"));
  // The stream is read from its beginning wherever the caller left it.
  data->seek(0);
  PreparedImage image;
  QByteArray alphaPlane;
  // All source data is decoded here, ahead of the first placement operator, so a decoding error
  // raises while the page content is still unchanged.
  switch (kind) {
    case PdfImageKind::Jpeg: {
      image.Data = data->readAll();
      if (!ReadJpegInfo(image.Data, image.Jpeg)) throw Exception(QStringLiteral("Invalid JPEG data."));
      image.Width = image.Jpeg.Width;
      image.Height = image.Jpeg.Height;
      image.Grey = image.Jpeg.Components == 1;
      image.Encoded = true;
      break;
    }
    case PdfImageKind::Png: {
      QString error;
      if (!ReadPng(data->readAll(), image.Png, &error)) throw Exception(QStringLiteral("Invalid PNG data: ") + error);
      const PdfPngImage& png = image.Png;
      image.Width = png.Width;
      image.Height = png.Height;
      int colours = png.ColorType == 2 || png.ColorType == 6 ? 3 : 1;
      // Rows are padded to whole bytes: 10 grey pixels of 1 bit need (10 + 7) / 8 = 2 bytes. The
      // product is computed in 64 bits so that a very wide image does not overflow an int.
      int64_t rowBytes = (int64_t(png.Width) * colours * png.BitDepth + 7) / 8;
      image.Data = PngPredictRows(png.Samples, rowBytes);
      if (!png.Alpha.isEmpty()) alphaPlane = PngPredictRows(png.Alpha, (int64_t(png.Width) * png.BitDepth + 7) / 8);
      break;
    }
    case PdfImageKind::Tiff: {
      TTIFFImage tiff;
      tiff.LoadFromStream(data);
      if (tiff.GetEmpty()) throw Exception(QStringLiteral("Can not insert an empty TIFF."));
      QBuffer out(&image.Data);
      out.open(QIODevice::WriteOnly);
      tiff.CreatePDFStream(&out);
      if (!tiff.Valid()) throw Exception(QStringLiteral("Invalid TIFF data."));
      tiff.GetPDFInfo(image.Tiff);
      image.Width = image.Tiff.Width;
      image.Height = image.Tiff.Height;
      image.Encoded = true;
      break;
    }
    case PdfImageKind::Bitmap: {
      // The samples come out as RGB, so Grey stays false and both the inline form and the image
      // object declare an RGB colour space.
      RGBSamplesFromBitmap(data->readAll(), image.Data, image.Width, image.Height);
      break;
    }
  }

  // Soft mask first, as its own image object.
  PdfValue alphaRef;
  // The mask has to be in the document first because the image's SMask entry needs its reference.
  // It is a grey image with the same pixel size and depth as the picture; without alpha, alphaRef
  // stays empty and no SMask is written.
  if (!alphaPlane.isEmpty()) {
    PdfObject* xobjects = document_->ResourceDictionary(page_, "XObject");
    QByteArray name = NewResourceName("PPXbj", xobjects);
    auto alpha = PdfObject::Stream();
    alpha->Set("Type", PdfObject::Name("XObject"));
    alpha->Set("Subtype", PdfObject::Name("Image"));
    alpha->Set("Name", PdfObject::Name(name));
    alpha->Set("Width", PdfObject::Integer(image.Width));
    alpha->Set("Height", PdfObject::Integer(image.Height));
    alpha->Set("BitsPerComponent", PdfObject::Integer(image.Png.BitDepth));
    alpha->Set("ColorSpace", PdfObject::Name("DeviceGray"));
    auto parms = PdfObject::Dictionary();
    parms->Set("Colors", PdfObject::Integer(1));
    parms->Set("Columns", PdfObject::Integer(image.Width));
    parms->Set("BitsPerComponent", PdfObject::Integer(image.Png.BitDepth));
    parms->Set("Predictor", PdfObject::Integer(15));
    alpha->Set("DecodeParms", parms);
    alpha->Set("Length", PdfObject::Integer(0));
    alpha->SetData(alphaPlane, false);
    alphaRef = document_->AddObject(alpha);
    xobjects->Set(name, alphaRef);
  }

  // Placement.
  PdfBox box = document_->PageBox(page_);
  int rotation = document_->PageRotation(page_);
  double absW = std::fabs(width), absH = std::fabs(height);
  if (rotation != 0) {
    // Moves the origin to the corner that a viewer shows at the lower left once it has turned the
    // page, then turns the axes to match. For a box of 600 by 800 starting at zero, a rotation of
    // 90 puts the origin at (600, 0), 180 at (600, 800) and 270 at (0, 800). The box offset is
    // part of this move, so x and y stay as given.
    double tx = box.X0, ty = box.Y0;
    if (rotation == 90) tx += box.Width();
    else if (rotation == 180) tx += box.Width(), ty += box.Height();
    else if (rotation == 270) ty += box.Height();
    double r = rotation * M_PI / 180;
    Write("1 0 0 1 " + Fixed(tx, 4) + ' ' + Fixed(ty, 4) + " cm");
    Write(Fixed(std::cos(r), 3) + ' ' + Fixed(std::sin(r), 3) + ' ' + Fixed(-std::sin(r), 3) + ' ' +
          Fixed(std::cos(r), 3) + " 0 0 cm");
  } else {
    x += box.X0;
    y += box.Y0;
  }
  if (angle != 0 && angle != 360) {
    // Finds where the image's lower-left corner must go. With x 100, y 700, height 50 and an angle
    // of 90, that is (150, 700); the top-left corner, 50 above it before turning, then lies 50 to
    // the left, at (100, 700).
    double a = angle * M_PI / 180;
    // Turned about the image's top-left corner, which stays at (x, y).
    double cx = x + absH * std::sin(a), cy = y - absH * std::cos(a);
    Write("q");
    Write("0 g 0 G");
    // Each cm acts before those already written, so the three run in reverse for the image: it is
    // scaled from the unit square, then turned, then moved. In another order the rotation would
    // skew the image or shift it away.
    Write("1.000 0.000 0.000 1.000 " + Fixed(cx, 3) + ' ' + Fixed(cy, 3) + " cm");
    Write(Fixed(std::cos(a), 3) + ' ' + Fixed(std::sin(a), 3) + ' ' + Fixed(-std::sin(a), 3) + ' ' +
          Fixed(std::cos(a), 3) + " 0.000 0.000 cm");
    Write(Fixed(absW, 3) + " 0.000 0.000 " + Fixed(absH, 3) + " 0.000 0.000 cm");
  } else {
    // The caller's y is the top edge, while the matrix places the bottom one: 700 with a height of
    // 50 gives 650.
    y = std::fabs(y - absH);
    Write("q");
    Write("0 g 0 G");
    Write(Fixed(absW, 3) + " 0.000 0.000 " + Fixed(absH, 3) + ' ' + Fixed(x, 3) + ' ' + Fixed(y, 3) + " cm");
  }

  // PNG and TIFF images go on to the image object below even when inline was asked for, because
  // their palettes, masks and decode parameters are written there.
  if (inlineImage && (kind == PdfImageKind::Bitmap || kind == PdfImageKind::Jpeg)) {
    Write("BI");
    Write("/W " + PdfFormat::Int(image.Width));
    Write("/H " + PdfFormat::Int(image.Height));
    Write(QByteArray("/CS ") + (image.Grey ? "/G" : "/RGB"));
    Write("/BPC 8");
    if (kind == PdfImageKind::Jpeg) Write("/F /DCT");
    // Appended without Write, since exactly one white-space byte may stand between ID and the
    // data; a second one would be read as the first byte of the image.
    output_->append("ID ");
    output_->append(image.Data);
    output_->append("\r\n");
    Write("EI");
    // Matches the q written by either placement branch, so the matrix and the black colours set
    // after it end with the image.
    Write("Q");
    return;
  }

  PdfObject* xobjects = document_->ResourceDictionary(page_, "XObject");
  QByteArray name = NewResourceName("PPXbj", xobjects);
  auto object = PdfObject::Stream();
  object->Set("Type", PdfObject::Name("XObject"));
  object->Set("Subtype", PdfObject::Name("Image"));
  object->Set("Name", PdfObject::Name(name));
  object->Set("Width", PdfObject::Integer(image.Width));
  object->Set("Height", PdfObject::Integer(image.Height));
  object->Set("Length", PdfObject::Integer(0));
  switch (kind) {
    case PdfImageKind::Jpeg: {
      object->Set("BitsPerComponent", PdfObject::Integer(8));
      const char* space = image.Jpeg.Components == 1 ? "DeviceGray" : image.Jpeg.Components == 4 ? "DeviceCMYK" : "DeviceRGB";
      object->Set("ColorSpace", PdfObject::Name(space));
      // JPEG files with an Adobe marker and four components usually store the inks inverted; the
      // pairs 1 0 turn each component back.
      if (image.Jpeg.Components == 4 && image.Jpeg.AdobeMarker) {
        auto decode = PdfObject::Array();
        for (int i = 0; i < 4; ++i) {
          decode->Append(PdfObject::Integer(1));
          decode->Append(PdfObject::Integer(0));
        }
        object->Set("Decode", decode);
      }
      object->Set("Filter", PdfObject::Name("DCTDecode"));
      break;
    }
    case PdfImageKind::Png:
      AddPngImage(*object, image.Png);
      if (alphaRef) object->Set("SMask", alphaRef);
      break;
    case PdfImageKind::Tiff: {
      SetCCITTDecodeParms(*object, image.Tiff);
      object->Set("BitsPerComponent", PdfObject::Integer(image.Tiff.BitsPerComponent));
      if (image.Tiff.ColorSpace == "Indexed" && !image.Tiff.Palette.isEmpty()) {
        auto space = PdfObject::Array();
        space->Append(PdfObject::Name("Indexed"));
        space->Append(PdfObject::Name("DeviceRGB"));
        // Highest index again: a palette of 48 bytes has 16 colours and gives 15.
        space->Append(PdfObject::Integer(image.Tiff.Palette.size() / 3 - 1));
        space->Append(PdfObject::String(image.Tiff.Palette, true));
        object->Set("ColorSpace", space);
      } else {
        object->Set("ColorSpace", PdfObject::Name(image.Tiff.ColorSpace.toLatin1()));
      }
      // Fax data is left out because SetCCITTDecodeParms settles its polarity through BlackIs1; a
      // Decode array on top would invert the image a second time.
      if (image.Tiff.WhiteIsZero && image.Tiff.Filter != "CCITTFaxDecode") {
        // Grey samples where 0 is white read inverted in DeviceGray.
        auto decode = PdfObject::Array();
        decode->Append(PdfObject::Integer(1));
        decode->Append(PdfObject::Integer(0));
        object->Set("Decode", decode);
      }
      if (image.Tiff.ColorSpace == "DeviceCMYK" && image.Tiff.Filter == "DCTDecode" && image.Tiff.AdobeInverted) {
        auto decode = PdfObject::Array();
        for (int i = 0; i < 4; ++i) {
          decode->Append(PdfObject::Integer(1));
          decode->Append(PdfObject::Integer(0));
        }
        object->Set("Decode", decode);
      }
      break;
    }
    default:
      object->Set("BitsPerComponent", PdfObject::Integer(8));
      object->Set("ColorSpace", PdfObject::Name("DeviceRGB"));
      break;
  }
  object->SetData(image.Data, image.Encoded);
  xobjects->Set(name, document_->AddObject(object));
  // Do paints the image into the unit square, which the matrices written above have stretched to
  // the requested size and position.
  Write('/' + name + " Do");
  Write("Q");
}
