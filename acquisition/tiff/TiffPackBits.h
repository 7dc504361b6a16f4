#pragma once
// PackBits (TIFF compression 32773), one row at a time.
#include <cstdint>
#include <vector>

// Appends the coded row to out: runs of 4 to 128 equal bytes as (1 - n, byte), everything
// else in literals of at most 128 bytes as (n - 1, bytes).
void PackBitsEncodeRow(const uint8_t* row, int64_t length, std::vector<uint8_t>& out);
