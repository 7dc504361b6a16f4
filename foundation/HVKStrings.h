#pragma once
// Small stateless text routines shared by the whole program: XML-safe text, wildcard
// matching of file names, cutting a text into fields, ASCII case-insensitive comparison.
#include <QString>

// True when the two texts are equal ignoring the case of A to Z only (no other letter is
// folded, so the result never depends on the locale).
bool SameText(const QString& a, const QString& b);

// The text without the characters XML 1.0 forbids: control characters other than tab,
// line feed and carriage return, lone surrogate halves, U+FFFE and U+FFFF. Characters
// above U+FFFF (well-formed surrogate pairs) are kept.
QString HVKRemoveInvalidXMLChars(const QString& text);

// Wildcard match of a file name: "*" any run of characters, "?" exactly one, every other
// character equal ignoring the case of A to Z. A mask ending in "**" or "*.*" needs at
// least one more name character (or a dot) to match, so "a" does not match "a**".
bool HVKMatchesMask(const QString& name, const QString& mask);

// Field number index (0-based) of the text cut at every occurrence of separator; an empty
// text for an index beyond the last field. An empty separator leaves the text whole.
QString HVKExtractField(const QString& text, const QString& separator, int index);
