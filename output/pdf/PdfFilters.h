#pragma once
// Flate coding of stream data, and the decoding of loaded streams that the reader needs
// (cross-reference and object streams): Flate with the PNG and TIFF predictors.
#include "output/pdf/PdfObjects.h"

namespace PdfFilters {
QByteArray FlateEncode(const QByteArray& data);
// Inflates at most maxSize bytes; false on corrupt data or when the result would be larger.
bool FlateDecode(const QByteArray& data, int64_t maxSize, QByteArray& out);
// Undoes /Predictor (2 TIFF, 10-15 PNG) over decoded rows; false when the rows do not fit.
bool UndoPredictor(QByteArray& data, int predictor, int colors, int bitsPerComponent, int64_t columns);
// Decodes a loaded stream whose filters are none or /FlateDecode (with /DecodeParms);
// false for other filters or corrupt data.
bool DecodeStream(const PdfObject& stream, int64_t maxSize, QByteArray& out);
}  // namespace PdfFilters
