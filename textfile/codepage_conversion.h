#pragma once
// Conversions between UTF-16 and the narrow text of a code page, into a caller's block.

#include <windows.h>

// Converts count UTF-16 units (negative: up to the terminating 0 unit) into *block, which is
// resized and NUL-terminated. Returns the number of bytes written, without the 0 byte. The block
// is always large enough for the whole result; it is sized for four bytes a unit, so a count
// above (BLOCK_MAX_LENGTH - 1) / 4 fails as a refused allocation (writers convert in pieces).
// *pUsedDefault (when given) tells whether a character had no equivalent and became the default
// character; for the UTF-8 and UTF-7 code pages, which have no default character, it is always
// false. No character is mapped to a look-alike (no best fit, WC_NO_BEST_FIT_CHARS): one that the
// code page lacks always becomes the default character.
int WideToNarrow(const wchar_t* text, int count, void** block, UINT codepage,
                 const char* defaultChar, BOOL* pUsedDefault);
// Converts count bytes (negative: up to the terminating 0 byte) into *block as UTF-16, resized and
// terminated by a 0 unit. Returns the number of units written, without the 0 unit. The last two
// arguments are accepted for symmetry with WideToNarrow and not used. A count above
// BLOCK_MAX_LENGTH / 2 - 1 fails as a refused allocation.
int NarrowToWide(const char* text, int count, void** block, UINT codepage,
                 const char* defaultChar = nullptr, BOOL* pUsedDefault = nullptr);
