#pragma once
// The parts of the kernels that both builds share: the decoding of what is not a run of ASCII.
// Plain inline functions, so that the SSE2 build can inline them as well.

#include "textfile_encoding.h"
#include "textfile_kernels.h"

#include <cstdint>

namespace kernels {

constexpr int HIGH_SURROGATE_BASE = HIGH_SURROGATE_FIRST - (FIRST_SUPPLEMENTARY >> 10);

inline std::uint16_t* StoreCodePoint(int cp, std::uint16_t* out) {
    if (cp < FIRST_SUPPLEMENTARY) {
        *out++ = static_cast<std::uint16_t>(cp);
        return out;
    }
    if (cp > MAX_CODE_POINT)
        cp = MAX_CODE_POINT;
    *out++ = static_cast<std::uint16_t>(HIGH_SURROGATE_BASE + (cp >> 10));
    *out++ = static_cast<std::uint16_t>(LOW_SURROGATE_FIRST + (cp & 0x3FF));
    return out;
}

// Feeds following bytes to a sequence in state. A byte that is not a continuation byte (the 0
// byte that ends the line's text included) ends the sequence before it with U+FFFD and is left
// to be read as the next lead. Gives the first byte not consumed.
inline const unsigned char* ContinueUtf8Sequence(Utf8LineState& st, const unsigned char* s,
                                                 const unsigned char* end, std::uint16_t*& out) {
    while (st.pending > 0 && s < end) {
        const int c = *s;
        if (!IsContinuationByte(c)) {
            out = StoreCodePoint(REPLACEMENT_CHARACTER, out);
            st.pending = 0;
            return s;
        }
        ++s;
        st.codePoint = (st.codePoint << 6) | (c & 0x3F);
        if (--st.pending == 0)
            out = StoreCodePoint(st.codePoint, out);
    }
    return s;
}

// Decodes the sequence that starts at s (s < end): a lead byte and as many of its following bytes
// as there are before end; the rest is carried in state. Gives the first byte not consumed.
inline const unsigned char* DecodeUtf8Sequence(Utf8LineState& st, const unsigned char* s,
                                               const unsigned char* end, std::uint16_t*& out) {
    const int b = *s++;
    if (b < 0x80) {
        if (b == 0)
            st.ended = true;
        else
            *out++ = static_cast<std::uint16_t>(b);
        return s;
    }
    if (b >= 0xF8) {
        *out++ = static_cast<std::uint16_t>(REPLACEMENT_CHARACTER);
        return s;
    }
    // Lead bytes 0x80 to 0xBF take one following byte, as 0xC0 to 0xDF do.
    const int following = b < 0xE0 ? 1 : (b < 0xF0 ? 2 : 3);
    int cp = b & (following == 1 ? 0x1F : (following == 2 ? 0x0F : 0x07));
    if (end - s >= following) {
        // The whole sequence is at hand: nothing to carry.
        for (int k = 0; k < following; ++k) {
            const int c = s[k];
            if (!IsContinuationByte(c)) {
                out = StoreCodePoint(REPLACEMENT_CHARACTER, out);
                return s + k;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        out = StoreCodePoint(cp, out);
        return s + following;
    }
    st.pending = following;
    st.codePoint = cp;
    return ContinueUtf8Sequence(st, s, end, out);
}

// The index of the lowest set bit of a non-zero mask (de Bruijn multiplication).
inline int LowestSetBit(std::uint32_t mask) {
    static const unsigned char positions[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                                15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                                16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
    return positions[((mask & (0u - mask)) * 0x077CB531u) >> 27];
}

} // namespace kernels

// The SSE2 build; only to be used when the processor has SSE2.
extern const TextKernels SSE2_KERNELS;
