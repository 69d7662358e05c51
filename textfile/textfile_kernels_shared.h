#pragma once
// The parts of the kernels that the builds share: the decoding of what is not a run of ASCII.
// Plain inline functions, so that the SSE2 build can inline them as well.

#include "textfile_kernels.h"
#include "textfile_unicode.h"

#include <cstdint>
#include <cstring>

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

// Feeds following bytes to a sequence in state. A byte that is not a continuation byte ends the
// sequence before it with U+FFFD and is left to be read as the next lead. Gives the first byte not
// consumed.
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

// Unaligned loads of four bytes and of one UTF-16 unit, in the machine's (little-endian) order.
inline std::uint32_t LoadWord(const void* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline std::uint16_t LoadUnit(const void* p) {
    std::uint16_t u;
    std::memcpy(&u, p, sizeof u);
    return u;
}

// Two- and three-byte sequences whose bytes are all in one 32-bit word w (little-endian: the lead
// is the low byte): whether w starts with one, and its unit. The decoders of every build test and
// decode them here.
constexpr std::uint32_t TWO_BYTE_MASK = 0xC0E0; // 110xxxxx 10xxxxxx
constexpr std::uint32_t TWO_BYTE = 0x80C0;
constexpr std::uint32_t THREE_BYTE_MASK = 0xC0C0F0; // 1110xxxx 10xxxxxx 10xxxxxx
constexpr std::uint32_t THREE_BYTE = 0x8080E0;

inline bool StartsTwoByteSequence(std::uint32_t w) {
    return (w & TWO_BYTE_MASK) == TWO_BYTE;
}
inline std::uint16_t TwoByteUnit(std::uint32_t w) {
    return static_cast<std::uint16_t>(((w & 0x1F) << 6) | ((w >> 8) & 0x3F));
}
inline bool StartsThreeByteSequence(std::uint32_t w) {
    return (w & THREE_BYTE_MASK) == THREE_BYTE;
}
inline std::uint16_t ThreeByteUnit(std::uint32_t w) {
    return static_cast<std::uint16_t>(((w & 0x0F) << 12) | ((w >> 2) & 0xFC0) | ((w >> 16) & 0x3F));
}

// Decodes one character at a time where the text is not a run of ASCII: two- and three-byte
// sequences whose following bytes are at hand from one 32-bit load (little-endian: the lead is
// the low byte), single ASCII bytes between them, anything else (a four-byte sequence, a
// malformed one) through DecodeUtf8Sequence. Stops in front of four ASCII bytes in a row (a run
// for the caller's wide loop) or a line feed, and where fewer than four bytes are left.
// Gives the first byte not consumed.
inline const unsigned char* DecodeMixedRun(Utf8LineState& st, const unsigned char* s,
                                           const unsigned char* end, std::uint16_t*& out) {
    constexpr std::uint32_t ASCII_WORD_MASK = 0x80808080u;
    while (end - s >= 4) {
        const std::uint32_t w = LoadWord(s);
        const std::uint32_t b = w & 0xFF;
        if (b < 0x80) {
            if ((w & ASCII_WORD_MASK) == 0 || b == LINE_FEED)
                break;
            *out++ = static_cast<std::uint16_t>(b);
            ++s;
        } else if (StartsTwoByteSequence(w)) {
            *out++ = TwoByteUnit(w);
            s += 2;
        } else if (StartsThreeByteSequence(w)) {
            *out++ = ThreeByteUnit(w);
            s += 3;
        } else {
            s = DecodeUtf8Sequence(st, s, end, out);
        }
    }
    return s;
}

// The byte at s that ended a run of ASCII: a line feed (true: the line's bytes end here), a
// single ASCII byte (U+0000 included), or the start of what DecodeMixedRun takes.
inline bool DecodeAfterRun(Utf8LineState& st, const unsigned char*& s, const unsigned char* end,
                           std::uint16_t*& out) {
    const int b = *s;
    if (b == LINE_FEED)
        return true;
    if (b < 0x80) {
        *out++ = static_cast<std::uint16_t>(b);
        ++s;
    } else {
        const unsigned char* next = DecodeMixedRun(st, s, end, out);
        s = next != s ? next : DecodeUtf8Sequence(st, s, end, out);
    }
    return false;
}

// Encodes the units from units[*i] on while they are not ASCII, each as long as its sequence
// fits before the room's end, moving *i and *o (bytes written into out) past them. Gives false
// when it stopped for want of room.
inline bool EncodeNonAsciiRun(const std::uint16_t* units, int count, int* i, unsigned char* out,
                              int* o, int room) {
    int k = *i;
    int n = *o;
    bool fits = true;
    while (k < count) {
        const int u = units[k];
        if (u < 0x80)
            break;
        if (u < 0x800) {
            if (room - n < 2) {
                fits = false;
                break;
            }
            out[n] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[n + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            n += 2;
            ++k;
        } else if (!IsHighSurrogate(u) && !IsLowSurrogate(u)) {
            if (room - n < 3) {
                fits = false;
                break;
            }
            out[n] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[n + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[n + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            n += 3;
            ++k;
        } else {
            // A pair is joined; a high surrogate without its low half is U+FFFD, and the unit
            // behind it stays for the next sequence.
            int cp = u;
            int used = 1;
            if (IsHighSurrogate(u)) {
                const int v = k + 1 < count ? units[k + 1] : 0;
                cp = REPLACEMENT_CHARACTER;
                if (IsLowSurrogate(v)) {
                    cp = FIRST_SUPPLEMENTARY + ((u - HIGH_SURROGATE_FIRST) << 10) +
                         (v - LOW_SURROGATE_FIRST);
                    used = 2;
                }
            }
            unsigned char bytes[4];
            const int length = EncodeUTF8(cp, bytes);
            if (room - n < length) {
                fits = false;
                break;
            }
            std::memcpy(out + n, bytes, static_cast<std::size_t>(length));
            n += length;
            k += used;
        }
    }
    *i = k;
    *o = n;
    return fits;
}

// The unit at units[*i] that ended a run of ASCII (i < count): the run's tail, too short for
// the wide loop, taken whole (as room allows), or the start of units that are not ASCII. Gives
// false when it stopped for want of room.
inline bool EncodeAfterRun(const std::uint16_t* units, int count, int* i, unsigned char* out,
                           int* o, int room) {
    if (units[*i] >= 0x80)
        return EncodeNonAsciiRun(units, count, i, out, o, room);
    int k = *i;
    int n = *o;
    for (; k < count && units[k] < 0x80; ++k, ++n) {
        if (n == room)
            break;
        out[n] = static_cast<unsigned char>(units[k]);
    }
    const bool fits = k == count || units[k] >= 0x80;
    *i = k;
    *o = n;
    return fits;
}

// The plain steps that every build also uses for what its wide loop leaves: a tail, or input
// the wide loop cannot take.

inline void SwapUnitBytes(std::uint16_t* p, int from, int count) {
    for (int i = from; i < count; ++i)
        p[i] = static_cast<std::uint16_t>((p[i] >> 8) | (p[i] << 8));
}

inline const wchar_t* FindLineFeedOrEndUnits(const wchar_t* text) {
    while (*text != L'\0' && *text != L'\n')
        ++text;
    return text;
}

// Units from..to one at a time through the table; gives the index of the first that ends the run
// (its entry has a bit of stopMask), or to. *seen collects the entries taken.
inline int NarrowUnitsByTable(const std::uint16_t* units, int from, int to,
                              const TableNarrowing& how, unsigned char* out, std::uint16_t* seen) {
    for (int i = from; i < to; ++i) {
        const std::uint16_t u = units[i];
        const std::uint16_t entry = how.table[u];
        if (entry & how.stopMask)
            return i;
        *seen |= entry;
        out[i] = static_cast<unsigned char>(entry);
    }
    return to;
}

// The index of the lowest set bit of a non-zero mask (de Bruijn multiplication).
inline int LowestSetBit(std::uint32_t mask) {
    static const unsigned char positions[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                                15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                                16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
    return positions[((mask & (0u - mask)) * 0x077CB531u) >> 27];
}

} // namespace kernels

// The plain build, and the SSE2 build, which is only to be used when the processor has SSE2.
extern const TextKernels SCALAR_KERNELS;
extern const TextKernels SSE2_KERNELS;
