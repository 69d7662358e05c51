#pragma once
// What the writers and readers share: the code points and units of UTF-16 and UTF-8, the byte
// swap of 16-bit units, and the reports of failed file operations.

#include <windows.h>

#include <cstdint>

constexpr int REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int MAX_CODE_POINT = 0x10FFFF;
constexpr int HIGH_SURROGATE_FIRST = 0xD800;
constexpr int HIGH_SURROGATE_LAST = 0xDBFF;
constexpr int LOW_SURROGATE_FIRST = 0xDC00;
constexpr int LOW_SURROGATE_LAST = 0xDFFF;
constexpr int FIRST_SUPPLEMENTARY = 0x10000;

// The byte-order marks, as the writers put them out and the readers look for them.
inline constexpr unsigned char MARK_UTF16LE[] = {0xFF, 0xFE};
inline constexpr unsigned char MARK_UTF16BE[] = {0xFE, 0xFF};
inline constexpr unsigned char MARK_UTF8[] = {0xEF, 0xBB, 0xBF};

constexpr unsigned char LINE_FEED = 0x0A;
constexpr unsigned char CARRIAGE_RETURN = 0x0D;

inline bool IsHighSurrogate(int unit) {
    return unit >= HIGH_SURROGATE_FIRST && unit <= HIGH_SURROGATE_LAST;
}
inline bool IsLowSurrogate(int unit) {
    return unit >= LOW_SURROGATE_FIRST && unit <= LOW_SURROGATE_LAST;
}

// A UTF-8 byte of the pattern 10xxxxxx, which only follows a lead byte.
inline bool IsContinuationByte(int byte) {
    return (byte & 0xC0) == 0x80;
}

// Encodes a code point from 0 to 0x10FFFF into out; returns the number of bytes, 1 to 4.
int EncodeUTF8(int codePoint, unsigned char out[4]);

// True for the single-byte code pages (CP_ACP resolved) whose bytes convert one by one, without
// any state or composition, and which keep ASCII as it is: text in them can be converted a byte
// or a unit at a time, and runs of ASCII by copying.
bool IsContextFreeSingleByte(UINT codepage);

// Exchanges the two bytes of each of count 16-bit units in place.
void SwapBytes16(void* units, int count);

// Sets the thread's error text for a failed read (20001) or write (20002) of filename:
// arguments code, name, system text.
void ReportFileIoError(unsigned messageId, DWORD code, const wchar_t* filename);
// The same for a failed opening (20003, 20004): arguments name, code, system text.
void ReportOpenError(unsigned messageId, const wchar_t* filename, DWORD code);
