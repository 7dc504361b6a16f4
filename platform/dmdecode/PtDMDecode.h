#pragma once
// The C interface of the DataMatrix decoder library (libPtDMDecode.so), shared by the
// library, its scripted test stand-in and the engine that loads it at run time.
//
// Records keep their historical field order; addresses are pointer-sized, so on x86-64
// the result record is 16 bytes and an entry 48 (the offsets are checked below).
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Passed by address; the caller sets every word to 0.
typedef struct TDMDecodeOptions {
  int32_t Words[5];
} TDMDecodeOptions;

// One symbol found: four corners in pixel coordinates, origin at the top left of the
// page, and its text. Corner order: the L corner, then counter-clockwise around the
// symbol as it lies on the page (x1, y1, x2, y2, x3, y3, x4, y4).
typedef struct TDMDecodeEntry {
  int32_t Corners[8];
  const char* Text;  // zero-terminated, 8-bit; valid until PtDMDecodeFree
  int32_t Reserved;
} TDMDecodeEntry;

// Prepared by PtDMDecodeInit, filled by PtDMDecodeFromFile, released by PtDMDecodeFree.
typedef struct TDMDecodeResults {
  TDMDecodeEntry* Entries;  // array owned by the library
  int32_t Count;            // 0: no symbol found
} TDMDecodeResults;

// Results of PtDMDecodeFromFile.
enum {
  PtDMDecodeSuccess = 1,
  PtDMDecodeFileMissing = 2,
  PtDMDecodeUnreadableImage = 3,  // unreadable or unsupported image
  PtDMDecodeDecoderFailure = 4,
};

int32_t PtDMDecodeInit(TDMDecodeResults* results);
int32_t PtDMDecodeFromFile(const char* fileName, const TDMDecodeOptions* options,
                           TDMDecodeResults* results);
int32_t PtDMDecodeFree(TDMDecodeResults* results);
// As PtDMDecodeFromFile, on a page the caller has already decoded: width x height 8-bit
// grey pixels, rows top first with no padding; oneBit says every pixel is 0 or 255 (a
// one-bit page). The pixels are only read. Unusable sizes answer 3.
int32_t PtDMDecodeFromGrey(const unsigned char* pixels, int32_t width, int32_t height, int32_t oneBit,
                           const TDMDecodeOptions* options, TDMDecodeResults* results);

typedef int32_t (*TPtDMDecodeInit)(TDMDecodeResults* results);
typedef int32_t (*TPtDMDecodeFromFile)(const char* fileName, const TDMDecodeOptions* options,
                                       TDMDecodeResults* results);
typedef int32_t (*TPtDMDecodeFree)(TDMDecodeResults* results);
typedef int32_t (*TPtDMDecodeFromGrey)(const unsigned char* pixels, int32_t width, int32_t height, int32_t oneBit,
                                       const TDMDecodeOptions* options, TDMDecodeResults* results);

#ifdef __cplusplus
}

static_assert(sizeof(TDMDecodeOptions) == 20);
static_assert(offsetof(TDMDecodeResults, Entries) == 0);
static_assert(offsetof(TDMDecodeResults, Count) == 8);
static_assert(sizeof(TDMDecodeResults) == 16);
static_assert(offsetof(TDMDecodeEntry, Corners) == 0);
static_assert(offsetof(TDMDecodeEntry, Text) == 32);
static_assert(offsetof(TDMDecodeEntry, Reserved) == 40);
static_assert(sizeof(TDMDecodeEntry) == 48);
#endif
