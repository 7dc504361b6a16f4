#pragma once
// Building and reading capability containers (one value, enumeration, range, array) in the
// manager's handle memory, and FIX32 conversion. Used by sources and by the client.
#include "platform/twain/TwainProtocol.h"

#include <QByteArray>
#include <QList>

namespace TwainContainer {

// Bytes of one item of a TWTY type; 0 for an unknown type.
size_t ItemSize(TW_UINT16 itemType);

// value x 65536 rounded half away from zero, Whole the high and Frac the low 16 bits; a
// product that does not fit 32 bits gives 0.0.
TW_FIX32 Fix32FromDouble(double value);
double Fix32ToDouble(const TW_FIX32& fix);

// A numeric item (integers, BOOL, FIX32) as a double, and back.
double ItemToDouble(TW_UINT16 itemType, const void* item);
void DoubleToItem(TW_UINT16 itemType, double value, void* item);

TW_HANDLE MakeOneValue(TW_UINT16 itemType, double value);
TW_HANDLE MakeOneValueText(TW_UINT16 itemType, const QByteArray& text);
TW_HANDLE MakeEnumeration(TW_UINT16 itemType, const QList<double>& items, int currentIndex,
                          int defaultIndex);
TW_HANDLE MakeRange(TW_UINT16 itemType, double min, double max, double step, double def,
                    double current);
TW_HANDLE MakeArray(TW_UINT16 itemType, const QList<double>& items);

struct Values {
  TW_UINT16 ConType = 0;
  TW_UINT16 ItemType = 0;
  QList<double> Items;  // enumeration and array items; the one value
  int CurrentIndex = -1;
  int DefaultIndex = -1;
  double Current = 0;   // one value, enumeration's current item, range's current value
  double Default = 0;
  double Min = 0, Max = 0, Step = 0;  // range
  QByteArray Text;      // string one values
};

// Reads a container, checking its length against the handle's size; false when it is
// not a container of a known shape.
bool Read(TW_UINT16 conType, TW_HANDLE container, Values* values);

}  // namespace TwainContainer
