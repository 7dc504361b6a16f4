#pragma once
// Limits.

// The value raised to minimum or lowered to maximum as needed (equal limits accepted).
// Raises Exception when maximum is below minimum.
int HVKEnsureRange(int value, int minimum, int maximum);
