#pragma once
// The code points and units of UTF-16 and UTF-8 that the readers, the writers and their kernels
// share. Plain C++ without the system's headers, so that the kernels build on their own.

#include <cstdint>

constexpr int REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int MAX_CODE_POINT = 0x10FFFF;
constexpr int HIGH_SURROGATE_FIRST = 0xD800;
constexpr int HIGH_SURROGATE_LAST = 0xDBFF;
constexpr int LOW_SURROGATE_FIRST = 0xDC00;
constexpr int LOW_SURROGATE_LAST = 0xDFFF;
constexpr int FIRST_SUPPLEMENTARY = 0x10000;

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
