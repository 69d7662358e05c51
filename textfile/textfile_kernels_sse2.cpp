// The SSE2 build of the kernels. Each function is compiled for SSE2 on its own (the rest of the
// module assumes only i686) and is reached only through SSE2_KERNELS, which is used only when the
// processor has SSE2. All loads and stores are unaligned ones.

#include "textfile_kernels_shared.h"

#include "platform/sse2_target.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace kernels;

constexpr int VECTOR_BYTES = 16;
constexpr int VECTOR_UNITS = 8;

BC_SSE2_TARGET const unsigned char* FindByteSse2(const unsigned char* p, int count,
                                                 unsigned char value) {
    const unsigned char* const end = p + count;
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    for (; end - p >= VECTOR_BYTES; p += VECTOR_BYTES) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern));
        if (mask != 0)
            return p + LowestSetBit(static_cast<std::uint32_t>(mask));
    }
    for (; p < end; ++p) {
        if (*p == value)
            return p;
    }
    return nullptr;
}

BC_SSE2_TARGET const unsigned char* FindUnitSse2(const unsigned char* p, int count,
                                                 std::uint16_t value) {
    const unsigned char* const end = p + count * 2;
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
    for (; end - p >= VECTOR_BYTES; p += VECTOR_BYTES) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, pattern));
        if (mask != 0)
            return p + LowestSetBit(static_cast<std::uint32_t>(mask)); // the unit's first byte
    }
    for (; p < end; p += 2) {
        if ((p[0] | (p[1] << 8)) == value)
            return p;
    }
    return nullptr;
}

BC_SSE2_TARGET inline __m128i SwapVectorBytes(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

BC_SSE2_TARGET inline __m128i LoadVector(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores v at p as it is, or (SWAP) with each unit's two bytes exchanged.
template <bool SWAP> BC_SSE2_TARGET inline void StoreVector(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), SWAP ? SwapVectorBytes(v) : v);
}

// All ones in the bytes (UNITS: the 16-bit units) of v that equal pattern.
template <bool UNITS> BC_SSE2_TARGET inline __m128i EqualTo(__m128i v, __m128i pattern) {
    return UNITS ? _mm_cmpeq_epi16(v, pattern) : _mm_cmpeq_epi8(v, pattern);
}

// The copy loop of the copy kernels: the bytes s[0..bytes) go to out as they are (SWAP: each
// unit's two bytes exchanged) a vector at a time, up to the vector that holds the first element
// equal to pattern. Gives that element's byte index, or -1 with *done the bytes copied, fewer
// than a vector short of bytes. Two vectors a step while there is room: lines are mostly longer
// than 32 bytes.
template <bool UNITS, bool SWAP>
BC_SSE2_TARGET inline int CopyVectorsToPattern(const unsigned char* s, int bytes, __m128i pattern,
                                               unsigned char* out, int* done) {
    int n = 0;
    for (; bytes - n >= 2 * VECTOR_BYTES; n += 2 * VECTOR_BYTES) {
        const __m128i a = LoadVector(s + n);
        const __m128i b = LoadVector(s + n + VECTOR_BYTES);
        StoreVector<SWAP>(out + n, a);
        StoreVector<SWAP>(out + n + VECTOR_BYTES, b);
        const std::uint32_t mask =
            static_cast<std::uint32_t>(_mm_movemask_epi8(EqualTo<UNITS>(a, pattern))) |
            (static_cast<std::uint32_t>(_mm_movemask_epi8(EqualTo<UNITS>(b, pattern)))
             << VECTOR_BYTES);
        if (mask != 0)
            return n + LowestSetBit(mask);
    }
    for (; bytes - n >= VECTOR_BYTES; n += VECTOR_BYTES) {
        const __m128i v = LoadVector(s + n);
        StoreVector<SWAP>(out + n, v);
        const int mask = _mm_movemask_epi8(EqualTo<UNITS>(v, pattern));
        if (mask != 0)
            return n + LowestSetBit(static_cast<std::uint32_t>(mask));
    }
    *done = n;
    return -1;
}

BC_SSE2_TARGET int CopyToByteSse2(const unsigned char* s, int count, unsigned char value,
                                  unsigned char* out) {
    int n = 0;
    const int hit = CopyVectorsToPattern<false, false>(
        s, count, _mm_set1_epi8(static_cast<char>(value)), out, &n);
    if (hit >= 0)
        return hit;
    for (; n < count; ++n) {
        if (s[n] == value)
            return n;
        out[n] = s[n];
    }
    return count;
}

// The units before the first one equal to value, copied (with their two bytes swapped when SWAP
// is set); value is compared with the units as they lie in s.
template <bool SWAP>
BC_SSE2_TARGET inline int CopyUnitsToUnit(const unsigned char* s, int count, std::uint16_t value,
                                          unsigned char* out) {
    const int bytes = count * 2;
    int n = 0;
    const int hit = CopyVectorsToPattern<true, SWAP>(
        s, bytes, _mm_set1_epi16(static_cast<short>(value)), out, &n);
    if (hit >= 0)
        return hit / 2;
    for (; n < bytes; n += 2) {
        if ((s[n] | (s[n + 1] << 8)) == value)
            return n / 2;
        out[n] = s[SWAP ? n + 1 : n];
        out[n + 1] = s[SWAP ? n : n + 1];
    }
    return count;
}

BC_SSE2_TARGET int CopyToUnitSse2(const unsigned char* s, int count, std::uint16_t value,
                                  unsigned char* out) {
    return CopyUnitsToUnit<false>(s, count, value, out);
}

BC_SSE2_TARGET int CopySwappedToUnitSse2(const unsigned char* s, int count, std::uint16_t value,
                                         unsigned char* out) {
    return CopyUnitsToUnit<true>(s, count, value, out);
}

// Widens the 16 bytes of v into out (16 units) and gives the mask of the bytes that are not
// ASCII: above 0x7F.
BC_SSE2_TARGET inline int WidenVector(__m128i v, std::uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + VECTOR_UNITS), _mm_unpackhi_epi8(v, zero));
    return _mm_movemask_epi8(v);
}

// Widens 16 bytes at a time while they are ASCII characters and gives how many were: a vector
// with other bytes is widened all the same (the caller's room allows it) and counts up to its
// first other byte.
BC_SSE2_TARGET inline int WidenAsciiRun(const unsigned char* s, const unsigned char* end,
                                        std::uint16_t* out) {
    int n = 0;
    while (end - s - n >= VECTOR_BYTES) {
        const int mask =
            WidenVector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n)), out + n);
        if (mask != 0)
            return n + LowestSetBit(static_cast<std::uint32_t>(mask));
        n += VECTOR_BYTES;
    }
    return n;
}

// Widens 16 bytes at a time and gives how many bytes it took: up to the first line feed, or up
// to a byte that is not ASCII and does not start a two- or three-byte sequence whose
// following bytes are in the block or just behind it. Such sequences are decoded in the loop
// itself, so that text with such a character now and then never leaves it; where one follows
// another the loop stops for the caller's one-sequence path. *o is moved
// past the units written; a vector is widened all the same where it stops (the caller's room
// allows it).
BC_SSE2_TARGET inline int WidenUtf8RunToLineEnd(const unsigned char* s, const unsigned char* end,
                                                std::uint16_t*& o) {
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LINE_FEED));
    int n = 0;
    while (end - s - n >= VECTOR_BYTES) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n));
        const int stops = _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
        const int mask = WidenVector(v, o) | stops;
        if (mask == 0) {
            n += VECTOR_BYTES;
            o += VECTOR_BYTES;
            continue;
        }
        const int k = LowestSetBit(static_cast<std::uint32_t>(mask));
        o += k;
        n += k;
        if (stops & (1 << k))
            return n;
        if (end - s - n < 4)
            return n; // the sequence may be cut by the end: the one-sequence path carries it
        const std::uint32_t w = LoadWord(s + n);
        if (StartsTwoByteSequence(w)) {
            *o++ = TwoByteUnit(w);
            n += 2;
        } else if (StartsThreeByteSequence(w)) {
            *o++ = ThreeByteUnit(w);
            n += 3;
        } else {
            return n;
        }
        // Dense text (another such byte at once) is the one-sequence loop's.
        if (n < end - s && s[n] >= 0x80)
            return n;
    }
    return n;
}

BC_SSE2_TARGET int DecodeUtf8LineSse2(Utf8LineState* state, const unsigned char* s, int count,
                                      std::uint16_t* out, int* taken) {
    Utf8LineState& st = *state;
    const unsigned char* const begin = s;
    const unsigned char* const end = s + count;
    std::uint16_t* o = out;
    s = ContinueUtf8Sequence(st, s, end, o);
    while (s < end) {
        s += WidenUtf8RunToLineEnd(s, end, o);
        if (s == end)
            break;
        if (DecodeAfterRun(st, s, end, o))
            break;
    }
    *taken = static_cast<int>(s - begin);
    return static_cast<int>(o - out);
}

BC_SSE2_TARGET void WidenWithTableSse2(const unsigned char* s, int count, const wchar_t* table,
                                       std::uint16_t* out) {
    const unsigned char* const end = s + count;
    std::uint16_t* o = out;
    while (s < end) {
        const int ascii = WidenAsciiRun(s, end, o);
        s += ascii;
        o += ascii;
        if (s == end)
            break;
        *o++ = static_cast<std::uint16_t>(table[*s++]);
    }
}

// Bytes that need the table are 0x80 to 0x9F when the table keeps 0xA0 to 0xFF as they are, and
// all bytes above 0x7F otherwise: the bytes whose bits under tableMask equal 0x80.
BC_SSE2_TARGET int WidenToLineEndSse2(const unsigned char* s, int count, const wchar_t* table,
                                      bool latin1Upper, std::uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LINE_FEED));
    const __m128i tableMask = _mm_set1_epi8(static_cast<char>(latin1Upper ? 0xE0 : 0x80));
    const __m128i tableValue = _mm_set1_epi8(static_cast<char>(0x80));
    int n = 0;
    for (; count - n >= VECTOR_BYTES; n += VECTOR_BYTES) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + VECTOR_UNITS),
                         _mm_unpackhi_epi8(v, zero));
        const __m128i special = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(v, tableMask), tableValue), _mm_cmpeq_epi8(v, lf));
        for (auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(special)); mask != 0;
             mask &= mask - 1) {
            const int k = n + LowestSetBit(mask);
            if (s[k] == LINE_FEED)
                return k;
            out[k] = static_cast<std::uint16_t>(table[s[k]]);
        }
    }
    for (; n < count; ++n) {
        if (s[n] == LINE_FEED)
            return n;
        out[n] = static_cast<std::uint16_t>(table[s[n]]);
    }
    return count;
}

// All ones in the units that the vector path cannot take as they are: those above 0xFF (above
// 0x7F unless the table keeps 0xA0 to 0xFF) and those from 0x80 to 0x9F.
BC_SSE2_TARGET inline __m128i NotCopied(__m128i v, __m128i highMask) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c1 = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFFE0))),
                                       _mm_set1_epi16(0x80));
    const __m128i copied = _mm_cmpeq_epi16(_mm_and_si128(v, highMask), zero);
    return _mm_or_si128(_mm_andnot_si128(copied, _mm_cmpeq_epi16(zero, zero)), c1);
}

// The units of a table's range of units that all take the default byte (see TableNarrowing).
struct DefaultRange {
    bool on;
    __m128i first;
    __m128i span; // last - first
    __m128i byte;
};

// All ones in the units of the range.
BC_SSE2_TARGET inline __m128i InRange(__m128i v, const DefaultRange& range) {
    const __m128i offset = _mm_sub_epi16(v, range.first);
    return _mm_cmpeq_epi16(_mm_subs_epu16(offset, range.span), _mm_setzero_si128());
}

// The units of v in the range replaced by the default byte.
BC_SSE2_TARGET inline __m128i ReplaceInRange(__m128i v, __m128i inRange,
                                             const DefaultRange& range) {
    return _mm_or_si128(_mm_andnot_si128(inRange, v), _mm_and_si128(inRange, range.byte));
}

// Narrows the 16 units at units + at; gives the index of the first that ends the run, or -1.
BC_SSE2_TARGET inline int NarrowVector(const std::uint16_t* units, int at,
                                       const TableNarrowing& how, __m128i highMask,
                                       const DefaultRange& range, unsigned char* out,
                                       std::uint16_t* seen) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + VECTOR_UNITS));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(a, b));
    int other = _mm_movemask_epi8(_mm_packs_epi16(NotCopied(a, highMask), NotCopied(b, highMask)));
    std::uint32_t inRange = 0;
    // Worth its steps only for vectors with more than one such unit (text of ideographs); one
    // alone is looked up below.
    if ((other & (other - 1)) != 0 && range.on) {
        const __m128i inA = InRange(a, range);
        const __m128i inB = InRange(b, range);
        inRange = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(inA, inB)));
        if (inRange != 0) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + at),
                _mm_packus_epi16(ReplaceInRange(a, inA, range), ReplaceInRange(b, inB, range)));
            other &= ~static_cast<int>(inRange);
        }
    }
    // Only the units that the vector could not take are looked up; the bytes stored for the
    // others are theirs already.
    for (auto mask = static_cast<std::uint32_t>(other); mask != 0; mask &= mask - 1) {
        const int bit = LowestSetBit(mask);
        const int k = at + bit;
        const std::uint16_t entry = how.table[units[k]];
        if (entry & how.stopMask) {
            // Only the units of the range in front of this one count.
            if (inRange & ((1u << bit) - 1))
                *seen |= TableNarrowing::TAKES_DEFAULT;
            return k;
        }
        *seen |= entry;
        out[k] = static_cast<unsigned char>(entry);
    }
    if (inRange != 0)
        *seen |= TableNarrowing::TAKES_DEFAULT;
    return -1;
}

BC_SSE2_TARGET int NarrowWithTableSse2(const std::uint16_t* units, int count,
                                       const TableNarrowing& how, unsigned char* out, int room,
                                       bool* usedDefault) {
    const int n = count < room ? count : room;
    const __m128i highMask = _mm_set1_epi16(static_cast<short>(how.latin1Upper ? 0xFF00 : 0xFF80));
    const DefaultRange range = {
        how.defaultFirst <= how.defaultLast && !(how.stopMask & TableNarrowing::TAKES_DEFAULT),
        _mm_set1_epi16(static_cast<short>(how.defaultFirst)),
        _mm_set1_epi16(static_cast<short>(how.defaultLast - how.defaultFirst)),
        _mm_set1_epi16(how.defaultByte)};
    std::uint16_t seen = 0;
    int i = 0;
    if (n < VECTOR_BYTES) {
        i = NarrowUnitsByTable(units, 0, n, how, out, &seen);
    } else {
        // The tail as the last 16 units: those already done give the same bytes again. One
        // call of NarrowVector, so that it is inlined.
        while (i < n) {
            const int at = n - i >= VECTOR_BYTES ? i : n - VECTOR_BYTES;
            const int stop = NarrowVector(units, at, how, highMask, range, out, &seen);
            i = stop >= 0 ? stop : at + VECTOR_BYTES;
            if (stop >= 0)
                break;
        }
    }
    if (seen & TableNarrowing::TAKES_DEFAULT)
        *usedDefault = true;
    return i;
}

BC_SSE2_TARGET int NarrowAsciiSse2(const std::uint16_t* units, int count, unsigned char* out) {
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    int n = 0;
    while (count - n >= VECTOR_BYTES) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + n));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + n + VECTOR_UNITS));
        const int asciiA = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), zero));
        const int asciiB = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, nonAscii), zero));
        // Units above 0xFF saturate, but only the bytes of the ASCII prefix count.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(a, b));
        const std::uint32_t other = ~(static_cast<std::uint32_t>(asciiA) |
                                      (static_cast<std::uint32_t>(asciiB) << VECTOR_BYTES));
        if (other != 0)
            return n + LowestSetBit(other) / 2;
        n += VECTOR_BYTES;
    }
    while (n < count && units[n] < 0x80) {
        out[n] = static_cast<unsigned char>(units[n]);
        ++n;
    }
    return n;
}

// The UTF-8 bytes of the four units in the 32-bit lanes of u (each below 0x10000 and no
// surrogate), one to three bytes at the low end of each lane, and their counts.
BC_SSE2_TARGET inline void EncodeLanes(__m128i u, __m128i* words, __m128i* lengths) {
    const __m128i six = _mm_set1_epi32(0x3F);
    const __m128i twoBytes = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i threeBytes = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    const __m128i two = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0x80C0), _mm_srli_epi32(u, 6)),
                                     _mm_slli_epi32(_mm_and_si128(u, six), 8));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0x8080E0), _mm_srli_epi32(u, 12)),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(u, 6), six), 8),
                                  _mm_slli_epi32(_mm_and_si128(u, six), 16)));
    __m128i w = _mm_or_si128(_mm_andnot_si128(twoBytes, u), _mm_and_si128(twoBytes, two));
    w = _mm_or_si128(_mm_andnot_si128(threeBytes, w), _mm_and_si128(threeBytes, three));
    *words = w;
    // 1, less -1 for each mask that holds.
    *lengths = _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), twoBytes), threeBytes);
}

BC_SSE2_TARGET int EncodeUtf8Sse2(const std::uint16_t* units, int count, unsigned char* out,
                                  int room, int* taken) {
    // A block of eight units of one to three bytes each is put with one four-byte store a unit,
    // each store's spare bytes overwritten by the next: room for 24 bytes and the last spare one.
    constexpr int BLOCK_ROOM = 3 * VECTOR_UNITS + 1;
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(HIGH_SURROGATE_FIRST));
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    int o = 0;
    for (;;) {
        while (count - i >= VECTOR_UNITS && room - o >= VECTOR_UNITS) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), zero));
            if (ascii == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
                o += VECTOR_UNITS;
                i += VECTOR_UNITS;
                continue;
            }
            // A block with one unit that is not ASCII: its ASCII front is packed, the unit (of
            // two or three bytes) is encoded here, and the loop goes on behind it. Anything
            // else the block-wise encoding below cannot take goes to the one-unit path.
            const std::uint32_t other = static_cast<std::uint32_t>(ascii) ^ 0xFFFF;
            const std::uint32_t otherUnits = other & 0x5555; // one bit a unit
            if ((otherUnits & (otherUnits - 1)) == 0 || room - o < BLOCK_ROOM ||
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate))) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
                const int k = LowestSetBit(other) / 2;
                o += k;
                i += k;
                const int u = units[i];
                if ((otherUnits & (otherUnits - 1)) != 0 || room - o < BLOCK_ROOM ||
                    IsHighSurrogate(u) || IsLowSurrogate(u))
                    break;
                if (u < 0x800) {
                    out[o] = static_cast<unsigned char>(0xC0 | (u >> 6));
                    out[o + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                    o += 2;
                } else {
                    out[o] = static_cast<unsigned char>(0xE0 | (u >> 12));
                    out[o + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                    out[o + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                    o += 3;
                }
                ++i;
                continue;
            }
            alignas(16) std::uint32_t words[VECTOR_UNITS];
            alignas(16) std::uint32_t lengths[VECTOR_UNITS];
            __m128i w;
            __m128i n;
            EncodeLanes(_mm_unpacklo_epi16(v, zero), &w, &n);
            _mm_store_si128(reinterpret_cast<__m128i*>(words), w);
            _mm_store_si128(reinterpret_cast<__m128i*>(lengths), n);
            EncodeLanes(_mm_unpackhi_epi16(v, zero), &w, &n);
            _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), w);
            _mm_store_si128(reinterpret_cast<__m128i*>(lengths + 4), n);
            for (int k = 0; k < VECTOR_UNITS; ++k) {
                std::memcpy(out + o, &words[k], sizeof words[k]);
                o += static_cast<int>(lengths[k]);
            }
            i += VECTOR_UNITS;
        }
        if (i == count)
            break;
        // Through copies: i and o whose addresses are never taken stay in registers above.
        int after = i;
        int written = o;
        const bool fits = EncodeAfterRun(units, count, &after, out, &written, room);
        i = after;
        o = written;
        if (!fits)
            break;
    }
    *taken = i;
    return o;
}

BC_SSE2_TARGET void SwapBytes16Sse2(void* units, int count) {
    auto* p = static_cast<std::uint16_t*>(units);
    int i = 0;
    for (; count - i >= VECTOR_UNITS; i += VECTOR_UNITS) {
        __m128i* at = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_loadu_si128(at);
        _mm_storeu_si128(at, SwapVectorBytes(v));
    }
    SwapUnitBytes(p, i, count);
}

BC_SSE2_TARGET const wchar_t* FindLineFeedOrEndSse2(const wchar_t* text) {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    if (address & 1) // units that straddle the 16-byte blocks: one at a time
        return FindLineFeedOrEndUnits(text);
    const __m128i lf = _mm_set1_epi16(L'\n');
    const __m128i zero = _mm_setzero_si128();
    const auto* block =
        reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{VECTOR_BYTES - 1});
    // The bytes of the first block in front of the text do not count.
    std::uint32_t mask = ~0u << (address & (VECTOR_BYTES - 1));
    for (;; ++block, mask = ~0u) {
        const __m128i v = _mm_load_si128(block);
        mask &= static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, zero))));
        if (mask != 0)
            return reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(block) +
                                                    LowestSetBit(mask));
    }
}

} // namespace

const TextKernels SSE2_KERNELS = {"SSE2",
                                  FindByteSse2,
                                  FindUnitSse2,
                                  CopyToByteSse2,
                                  CopyToUnitSse2,
                                  CopySwappedToUnitSse2,
                                  DecodeUtf8LineSse2,
                                  WidenWithTableSse2,
                                  WidenToLineEndSse2,
                                  NarrowWithTableSse2,
                                  NarrowAsciiSse2,
                                  EncodeUtf8Sse2,
                                  SwapBytes16Sse2,
                                  FindLineFeedOrEndSse2};
