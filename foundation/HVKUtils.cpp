#include "foundation/HVKUtils.h"

#include "foundation/Exception.h"

int HVKEnsureRange(int value, int minimum, int maximum) {
  if (maximum < minimum)
    throw Exception(QStringLiteral("The minimal limit (%1) must be lower than the maximal limit (%2)")
                        .arg(minimum)
                        .arg(maximum));
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}
