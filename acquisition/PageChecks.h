#pragma once
// The page workers' rules that need no thread and no file: the separator rule, the text
// rule of a read barcode, the thumbnail size, the crop edge of a projection and the save
// parameters of a page file.
#include "platform/imaging/TIOParamsVals.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <vector>

// Page kinds of a tile.
enum : quint8 { pkFollowing = 0, pkSeparator = 1, pkAttachment = 2 };

// The page kind a barcode gives to a page of kind pageKind under barcodeMode (0 None, 1 any
// barcode separates, 2 only "SP"/"SEP" separators and "PJ" attachments, 3 both) and the
// start mode (attachments only in basket mode, 2). Prefixes ignore case.
quint8 SeparatorPageKind(quint8 barcodeMode, const QString& barcode, quint8 startMode,
                         quint8 pageKind);

// "Barcode Value : <barcode> ; Is Separator : True|False".
QString SeparatorLogLine(const QString& barcode, bool isSeparator);

// The barcode text of a page from the text of its first symbol: trimmed, a stored "$" text
// deciphered, the "->" address and then the remove ("R@") or keep ("K@") prefix taken
// off. The remove prefix clears keepPage; keepPage is otherwise left as it is. A
// deciphering failure raises.
QString BarcodePageText(const QString& symbolText, bool& keepPage);

// Size of the thumbnail of a width x height page in a boxWidth x boxHeight box (600 x
// 800 for the strip): boxWidth wide when wider than high, else boxHeight high, enlarging
// small pages too. ratio receives the scale factor; an empty page gives 0 x 0 and ratio 0.
void ThumbnailSize(int64_t width, int64_t height, int boxWidth, int boxHeight,
                   int64_t& thumbWidth, int64_t& thumbHeight, double& ratio);

// Index of the last column (row) whose projection, scaled so that its largest value is
// 200, lies strictly between tolerance and 200 - tolerance; the last index when none does
// (an all-zero projection stays 0 and finds none). -1 for an empty projection.
int64_t CropEdge(const std::vector<int64_t>& projection, int tolerance);

// Save parameters of a page file: resolution dpi, orientation 1; Group 4 one-bit for
// black-and-white pages and ColorMode 0 (and any unknown mode), JPEG grey for 1, JPEG
// YCbCr for 2, each with the photometric that makes the TIFF writer code it so.
void SetPageFileParams(TIOParamsVals& params, int dpi, bool blackAndWhite, int colorMode,
                       int jpegQuality);

// Save parameters of a page file read back and saved again as the kind it is (a rotation,
// an A3 half), whatever the colour mode of the moment: a one-bit page becomes Group 4, a
// JPEG page keeps its grey or colour kind at jpegQuality (when above 0). The resolution
// and every other value stay as read.
void KeepPageFileKind(TIOParamsVals& params, int jpegQuality);
