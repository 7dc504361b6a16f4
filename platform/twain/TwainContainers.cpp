/*
 * Turns doubles and text into capability containers in handle memory, and reads such containers
 * back into Values. Each Make function allocates a block, locks it, writes it, unlocks it and
 * returns the handle, which nothing here keeps. Read takes the opposite path and checks each
 * length against DSM_MemSize before it touches the fields. Numbers pass through one of two forms:
 * a full 32-bit field for one values and ranges, or tightly packed items for enumerations and
 * arrays. DoubleToField does the rounding for both.
 */
#include "platform/twain/TwainContainers.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace TwainContainer {

// Read and MakeOneValueText rely on the 0 for an unlisted type to refuse it.
size_t ItemSize(TW_UINT16 t) {
  switch (t) {
    case TWTY_INT8: case TWTY_UINT8: return 1;
    case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
    case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
    case TWTY_FRAME: return sizeof(TW_FRAME);
    case TWTY_STR32: return sizeof(TW_STR32);
    case TWTY_STR64: return sizeof(TW_STR64);
    case TWTY_STR128: return sizeof(TW_STR128);
    case TWTY_STR255: return sizeof(TW_STR255);
    case TWTY_STR1024: return sizeof(TW_STR1024);
    case TWTY_UNI512: return sizeof(TW_UNI512);
    default: return 0;
  }
}

TW_FIX32 Fix32FromDouble(double value) {
  double scaled = value * 65536.0;
  // Flooring the magnitude makes halves move away from zero on both sides: a scaled -1.5 becomes
  // -2, not -1.
  double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
  TW_FIX32 fix{0, 0};
  // The range is tested before the cast, because converting an out-of-range double to int32_t is
  // undefined. 32768.0 scales to 2147483648 and so gives 0.0.
  if (!std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) return fix;
  // The two's complement bits are split, not the number: -0.5 scales to -32768, or 0xFFFF8000,
  // giving Whole -1 and Frac 0x8000.
  uint32_t bits = uint32_t(int32_t(rounded));
  fix.Whole = TW_INT16(uint16_t(bits >> 16));
  fix.Frac = TW_UINT16(bits & 0xffff);
  return fix;
}

// Frac is unsigned and adds upwards even when Whole is negative, so Whole -1 with Frac 0x8000 is
// -0.5.
double Fix32ToDouble(const TW_FIX32& fix) { return double(fix.Whole) + double(fix.Frac) / 65536.0; }

namespace {

// The value of a 32-bit container field (ONEVALUE Item, RANGE fields) read as itemType.
double FieldToDouble(TW_UINT16 t, TW_UINT32 field) {
  // The field is narrowed to the item's width before it is widened, so its upper bits do not
  // matter: 0x0000FFFF is -1 as INT16 and 65535 as UINT16.
  switch (t) {
    case TWTY_INT8: return double(int8_t(uint8_t(field)));
    case TWTY_UINT8: return double(uint8_t(field));
    case TWTY_INT16: return double(int16_t(uint16_t(field)));
    case TWTY_UINT16: case TWTY_BOOL: return double(uint16_t(field));
    case TWTY_INT32: return double(int32_t(field));
    case TWTY_UINT32: return double(field);
    case TWTY_FIX32: {
      TW_FIX32 fix;
      // The bytes are copied as they lie in memory, matching DoubleToField; shifting Whole out of
      // the high half would depend on byte order.
      std::memcpy(&fix, &field, sizeof fix);
      return Fix32ToDouble(fix);
    }
    default: return 0;
  }
}

// Inverse of FieldToDouble. Small signed values pass through their unsigned type, so the upper
// bits stay zero: -1 as INT8 becomes 0x000000FF.
TW_UINT32 DoubleToField(TW_UINT16 t, double v) {
  switch (t) {
    case TWTY_INT8: return TW_UINT32(uint8_t(int8_t(std::lround(v))));
    case TWTY_UINT8: return TW_UINT32(uint8_t(std::lround(v)));
    case TWTY_INT16: return TW_UINT32(uint16_t(int16_t(std::lround(v))));
    case TWTY_UINT16: case TWTY_BOOL: return TW_UINT32(uint16_t(std::lround(v)));
    case TWTY_INT32: return TW_UINT32(int32_t(std::llround(v)));
    // llround is needed because values up to 4294967295 do not fit a 32-bit long.
    case TWTY_UINT32: return TW_UINT32(std::llround(v));
    case TWTY_FIX32: {
      TW_FIX32 fix = Fix32FromDouble(v);
      TW_UINT32 field = 0;
      std::memcpy(&field, &fix, sizeof fix);
      return field;
    }
    default: return 0;
  }
}

// Every successful call adds a lock that the caller must give back with DSM_MemUnlock.
template <class T>
T* Locked(TW_HANDLE h) {
  return static_cast<T*>(DSM_MemLock(h));
}

}  // namespace

// Multi-byte items are copied out with memcpy because the pointer into a packed list need not be
// aligned for the type. Types that are not numeric give 0.
double ItemToDouble(TW_UINT16 t, const void* item) {
  switch (t) {
    case TWTY_INT8: return double(*static_cast<const int8_t*>(item));
    case TWTY_UINT8: return double(*static_cast<const uint8_t*>(item));
    case TWTY_INT16: { int16_t v; std::memcpy(&v, item, 2); return v; }
    case TWTY_UINT16: case TWTY_BOOL: { uint16_t v; std::memcpy(&v, item, 2); return v; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, item, 4); return v; }
    case TWTY_UINT32: { uint32_t v; std::memcpy(&v, item, 4); return v; }
    case TWTY_FIX32: { TW_FIX32 v; std::memcpy(&v, item, 4); return Fix32ToDouble(v); }
    default: return 0;
  }
}

// Narrows the field to the item's width by value, which works in either byte order: -2 as INT16 is
// the field 0x0000FFFE and is stored as 0xFFFE. Types wider than 4 bytes match no case and leave
// the item untouched.
void DoubleToItem(TW_UINT16 t, double value, void* item) {
  TW_UINT32 field = DoubleToField(t, value);
  switch (ItemSize(t)) {
    case 1: { uint8_t v = uint8_t(field); std::memcpy(item, &v, 1); break; }
    case 2: { uint16_t v = uint16_t(field); std::memcpy(item, &v, 2); break; }
    case 4: std::memcpy(item, &field, 4); break;
    default: break;
  }
}

TW_HANDLE MakeOneValue(TW_UINT16 itemType, double value) {
  TW_HANDLE h = DSM_MemAllocate(sizeof(TW_ONEVALUE));
  if (!h) return nullptr;
  auto* one = Locked<TW_ONEVALUE>(h);
  one->ItemType = itemType;
  one->Item = DoubleToField(itemType, value);
  DSM_MemUnlock(h);
  return h;
}

TW_HANDLE MakeOneValueText(TW_UINT16 itemType, const QByteArray& text) {
  size_t size = ItemSize(itemType);
  if (size == 0) return nullptr;
  // The string starts at Item and runs past the end of the struct, so the size is counted from
  // that offset.
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(offsetof(TW_ONEVALUE, Item) + size));
  if (!h) return nullptr;
  auto* bytes = Locked<uint8_t>(h);
  std::memcpy(bytes, &itemType, sizeof itemType);
  // At most size - 1 bytes are copied. DSM_MemAllocate returns zeroed memory, so the text always
  // ends in a zero, even when it is cut.
  std::memcpy(bytes + offsetof(TW_ONEVALUE, Item), text.constData(), std::min(size - 1, size_t(text.size())));
  DSM_MemUnlock(h);
  return h;
}

TW_HANDLE MakeEnumeration(TW_UINT16 itemType, const QList<double>& items, int currentIndex,
                          int defaultIndex) {
  size_t size = ItemSize(itemType);
  // Room for one item is kept even when the list is empty, since the struct itself declares an
  // ItemList.
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(offsetof(TW_ENUMERATION, ItemList) + size * std::max<size_t>(1, items.size())));
  if (!h) return nullptr;
  auto* e = Locked<TW_ENUMERATION>(h);
  e->ItemType = itemType;
  e->NumItems = TW_UINT32(items.size());
  // The index fields are unsigned; a -1 for no index would otherwise be stored as 4294967295.
  e->CurrentIndex = TW_UINT32(std::max(0, currentIndex));
  e->DefaultIndex = TW_UINT32(std::max(0, defaultIndex));
  for (qsizetype i = 0; i < items.size(); ++i) DoubleToItem(itemType, items[i], e->ItemList + size * size_t(i));
  DSM_MemUnlock(h);
  return h;
}

// All five numbers take a full 32-bit field whatever the type, unlike list items: -1000 as INT16
// is stored as 0x0000FC18.
TW_HANDLE MakeRange(TW_UINT16 itemType, double min, double max, double step, double def, double current) {
  TW_HANDLE h = DSM_MemAllocate(sizeof(TW_RANGE));
  if (!h) return nullptr;
  auto* r = Locked<TW_RANGE>(h);
  r->ItemType = itemType;
  r->MinValue = DoubleToField(itemType, min);
  r->MaxValue = DoubleToField(itemType, max);
  r->StepSize = DoubleToField(itemType, step);
  r->DefaultValue = DoubleToField(itemType, def);
  r->CurrentValue = DoubleToField(itemType, current);
  DSM_MemUnlock(h);
  return h;
}

// Laid out like an enumeration but without the two indices, so the items start at a different
// offset.
TW_HANDLE MakeArray(TW_UINT16 itemType, const QList<double>& items) {
  size_t size = ItemSize(itemType);
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(offsetof(TW_ARRAY, ItemList) + size * std::max<size_t>(1, items.size())));
  if (!h) return nullptr;
  auto* a = Locked<TW_ARRAY>(h);
  a->ItemType = itemType;
  a->NumItems = TW_UINT32(items.size());
  for (qsizetype i = 0; i < items.size(); ++i) DoubleToItem(itemType, items[i], a->ItemList + size * size_t(i));
  DSM_MemUnlock(h);
  return h;
}

bool Read(TW_UINT16 conType, TW_HANDLE container, Values* v) {
  *v = Values();
  if (!container) return false;
  const size_t have = DSM_MemSize(container);
  const auto* bytes = static_cast<const uint8_t*>(DSM_MemLock(container));
  if (!bytes) return false;
  bool ok = false;
  TW_UINT16 itemType = 0;
  // The type comes first in all four layouts and is read ahead, because the length checks need its
  // item size.
  if (have >= sizeof itemType) std::memcpy(&itemType, bytes, sizeof itemType);
  const size_t size = ItemSize(itemType);
  v->ConType = conType;
  v->ItemType = itemType;
  switch (conType) {
    case TWON_ONEVALUE:
      if (size == 0) break;
      // Only these types are read as text. Any other type wider than 4 bytes meets neither branch
      // and is refused.
      if (itemType >= TWTY_STR32 && itemType <= TWTY_STR1024) {
        if (have < offsetof(TW_ONEVALUE, Item) + size) break;
        const char* text = reinterpret_cast<const char*>(bytes + offsetof(TW_ONEVALUE, Item));
        // strnlen stops at the field's end when the text has no terminating zero.
        v->Text = QByteArray(text, qsizetype(strnlen(text, size)));
        ok = true;
      } else if (size <= 4 && have >= sizeof(TW_ONEVALUE)) {
        TW_ONEVALUE one;
        std::memcpy(&one, bytes, sizeof one);
        v->Current = FieldToDouble(itemType, one.Item);
        v->Items = {v->Current};
        v->CurrentIndex = v->DefaultIndex = 0;
        v->Default = v->Current;
        ok = true;
      }
      break;
    case TWON_ENUMERATION: {
      if (size == 0 || size > 4 || have < offsetof(TW_ENUMERATION, ItemList)) break;
      TW_ENUMERATION e;
      std::memcpy(&e, bytes, offsetof(TW_ENUMERATION, ItemList));
      // Dividing the bytes left avoids the overflow that NumItems times size could cause: 10 bytes
      // of UINT16 allow at most 5 items.
      if (e.NumItems > (have - offsetof(TW_ENUMERATION, ItemList)) / size) break;
      for (TW_UINT32 i = 0; i < e.NumItems; ++i)
        v->Items.append(ItemToDouble(itemType, bytes + offsetof(TW_ENUMERATION, ItemList) + size * i));
      // An index outside the list does not refuse the container; it becomes -1 and the matching
      // value stays 0.
      v->CurrentIndex = e.CurrentIndex < e.NumItems ? int(e.CurrentIndex) : -1;
      v->DefaultIndex = e.DefaultIndex < e.NumItems ? int(e.DefaultIndex) : -1;
      if (v->CurrentIndex >= 0) v->Current = v->Items[v->CurrentIndex];
      if (v->DefaultIndex >= 0) v->Default = v->Items[v->DefaultIndex];
      ok = true;
      break;
    }
    case TWON_RANGE: {
      if (size == 0 || size > 4 || have < sizeof(TW_RANGE)) break;
      TW_RANGE r;
      std::memcpy(&r, bytes, sizeof r);
      v->Min = FieldToDouble(itemType, r.MinValue);
      v->Max = FieldToDouble(itemType, r.MaxValue);
      v->Step = FieldToDouble(itemType, r.StepSize);
      v->Default = FieldToDouble(itemType, r.DefaultValue);
      v->Current = FieldToDouble(itemType, r.CurrentValue);
      ok = true;
      break;
    }
    case TWON_ARRAY: {
      if (size == 0 || size > 4 || have < offsetof(TW_ARRAY, ItemList)) break;
      TW_ARRAY a;
      std::memcpy(&a, bytes, offsetof(TW_ARRAY, ItemList));
      if (a.NumItems > (have - offsetof(TW_ARRAY, ItemList)) / size) break;
      for (TW_UINT32 i = 0; i < a.NumItems; ++i)
        v->Items.append(ItemToDouble(itemType, bytes + offsetof(TW_ARRAY, ItemList) + size * i));
      ok = true;
      break;
    }
    default:
      break;
  }
  // Refusals above leave the switch with break instead of returning, so the lock is released on
  // those paths too.
  DSM_MemUnlock(container);
  return ok;
}

}  // namespace TwainContainer
