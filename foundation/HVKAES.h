#pragma once
// The string cipher behind the stored forms: AES-128 blocks in ECB mode, the length-headed
// buffer of the "$" and "#" forms, Base64, and the reading of the DES form.
// All routines work on single-byte strings; texts are windows-1252 bytes.
#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>

// Result codes of the string and buffer routines (the system's error numbers).
constexpr int kCodeSuccess = 0;
constexpr int kCodeInvalidData = 13;
constexpr int kCodeNotEnoughMemory = 14;
constexpr int kCodeInvalidParameter = 87;
constexpr int kCodeBadArguments = 160;

using TAESBlock = std::array<uint8_t, 16>;
using TAESKey128 = std::array<uint8_t, 16>;

// A key schedule for one key and one direction. It is read-only: every call that ciphers
// builds its own cipher context from it, so one schedule serves many threads at once.
struct TAESExpandedKey128 {
  TAESKey128 key{};
  bool decrypt = false;
};

// The fixed keys of the stored forms: the first serves "$" both ways and "%", the second
// reads "#".
extern const TAESKey128 AESStoredKey;
extern const TAESKey128 AESStoredReadKey;

TAESExpandedKey128 AESExpandKey(const TAESKey128& key);
TAESExpandedKey128 AESExpandDecryptKey(const TAESKey128& key);

// One 16-byte block each; the schedule must be of the matching direction (raises otherwise).
void AESEncryptBlock(const TAESBlock& in, TAESBlock& out, const TAESExpandedKey128& key);
void AESDecryptBlock(const TAESBlock& in, TAESBlock& out, const TAESExpandedKey128& key);

// Ciphers count bytes (a multiple of 16) block by block in the schedule's direction.
// Raises on a count that is not whole blocks or when the cipher fails.
void AESCipherBlocks(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey128& key);

// Buffer of the "$" and "#" forms: total size (4 bytes LE), plain length m (4 bytes LE),
// then the plain bytes enciphered block by block, the last block filled with zeros.
// Without a buffer, size receives the size needed; with one, size gives its capacity.
int AESEncryptBuffer(const uint8_t* plain, int plainLength, uint8_t* buffer,
                     const TAESExpandedKey128* key, int* size);
// Without plain output, plainLength receives the stored m; with one, plainLength gives the
// output's capacity on entry and receives the number of bytes written.
int AESDecryptBuffer(const uint8_t* buffer, int bufferSize, uint8_t* plain,
                     const TAESExpandedKey128* key, int* plainLength);

// "$" form of a text: Base64 of the buffer of prefix + text, then "$".
int AESEncryptString(const QByteArray& text, bool randomPrefix, QByteArray& stored);
// The same with a given two-character prefix (tests compare against a fixed result).
int AESEncryptString(const QByteArray& text, const QByteArray& prefix, QByteArray& stored);
// Reads all four stored forms, chosen by the last character ("$", "#", "%", anything else).
int AESDecryptString(const QByteArray& stored, QByteArray& text);

// Standard Base64, "=" padding, no line breaks.
QByteArray Base64Encode(const QByteArray& bytes);
// Raises on a character outside the alphabet, "=" anywhere but at the end, or a length
// that is not whole groups of four.
QByteArray Base64Decode(const QByteArray& text);
