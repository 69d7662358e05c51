// The plain i686 build of the kernels: a 32-bit word at a time, no instruction beyond i686. It
// needs nothing of the system, so that it also builds on its own (see fuzz/).

#include "textfile_kernels_shared.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace kernels;

constexpr int UNIT_BYTES = 2;

// Words are searched with the usual trick: a word holds the value sought exactly when the word
// XORed with it has a zero byte (or zero 16-bit half).
constexpr std::uint32_t BYTES_LOW = 0x01010101u;
// Of x - BYTES_LOW, only the top bit of each byte counts; the & ~x drops bytes that had that bit
// set already.
constexpr std::uint32_t BYTES_HIGH = 0x80808080u;
constexpr std::uint32_t HALVES_LOW = 0x00010001u;
constexpr std::uint32_t HALVES_HIGH = 0x80008000u;
// Bits 7 to 15 of both halves: a unit of 0x80 or more has at least one of them set.
constexpr std::uint32_t NON_ASCII_HALVES = 0xFF80FF80u;

const unsigned char* FindByteScalar(const unsigned char* p, int count, unsigned char value) {
    const unsigned char* end = p + count;
    const std::uint32_t pattern = BYTES_LOW * value;
    while (end - p >= 4) {
        const std::uint32_t x = LoadWord(p) ^ pattern;
        // With x = 0x41410041 the subtraction gives 0x403FFF40 and the masks leave 0x00008000, so
        // a match is in this word. A borrow can also mark a byte above the match, so the loop
        // below finds the exact place.
        if ((x - BYTES_LOW) & ~x & BYTES_HIGH)
            break;
        p += 4;
    }
    for (; p < end; ++p) {
        if (*p == value)
            return p;
    }
    return nullptr;
}

// count is in units but the result is a byte pointer, so callers halve its distance from p to get
// an index.
const unsigned char* FindUnitScalar(const unsigned char* p, int count, std::uint16_t value) {
    const unsigned char* end = p + count * UNIT_BYTES;
    const std::uint32_t pattern = HALVES_LOW * value;
    while (end - p >= 4) {
        const std::uint32_t x = LoadWord(p) ^ pattern;
        if ((x - HALVES_LOW) & ~x & HALVES_HIGH)
            break;
        p += 4;
    }
    // Takes the word that stopped the loop above, or the one unit left over when the count is odd.
    for (; p < end; p += UNIT_BYTES) {
        if (LoadUnit(p) == value)
            return p;
    }
    return nullptr;
}

int CopyToByteScalar(const unsigned char* s, int count, unsigned char value, unsigned char* out) {
    const unsigned char* found = FindByteScalar(s, count, value);
    const int n = found ? static_cast<int>(found - s) : count;
    // The value itself is not copied; its index is the return value.
    std::memcpy(out, s, static_cast<std::size_t>(n));
    return n;
}

int CopyToUnitScalar(const unsigned char* s, int count, std::uint16_t value, unsigned char* out) {
    const unsigned char* found = FindUnitScalar(s, count, value);
    const int n = found ? static_cast<int>(found - s) / UNIT_BYTES : count;
    std::memcpy(out, s, static_cast<std::size_t>(n) * UNIT_BYTES);
    return n;
}

// True when none of the four bytes is above 0x7F.
bool IsAsciiWord(std::uint32_t w) {
    return (w & BYTES_HIGH) == 0;
}

// The four bytes of a little-endian word as four units, from the register rather than memory,
// so that the stores need not be ordered against the loads.
void WidenAsciiWord(std::uint32_t w, std::uint16_t* out) {
    // For the bytes "ABCD", w is 0x44434241: low becomes 0x00420041 and high 0x00440043, which lie
    // in memory as the units A, B, C, D.
    const std::uint32_t low = (w & 0xFFu) | ((w & 0xFF00u) << 8);
    const std::uint32_t high = ((w >> 16) & 0xFFu) | ((w >> 8) & 0xFF0000u);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 2, &high, sizeof high);
}

// True when one of the four bytes is a line feed.
bool HasLineFeed(std::uint32_t w) {
    const std::uint32_t x = w ^ (BYTES_LOW * LINE_FEED);
    return ((x - BYTES_LOW) & ~x & BYTES_HIGH) != 0;
}

int DecodeUtf8LineScalar(Utf8LineState* state, const unsigned char* s, int count,
                         std::uint16_t* out, int* taken) {
    Utf8LineState& st = *state;
    const unsigned char* const begin = s;
    const unsigned char* const end = s + count;
    std::uint16_t* o = out;
    // A sequence cut by the previous fill must be finished before any new byte is read as a lead.
    // Its last byte may give a surrogate pair, two units for one byte, hence the extra unit of
    // room in out.
    s = ContinueUtf8Sequence(st, s, end, o);
    while (s < end) {
        while (end - s >= 4) {
            const std::uint32_t w = LoadWord(s);
            if (!IsAsciiWord(w) || HasLineFeed(w))
                break;
            WidenAsciiWord(w, o);
            o += 4;
            s += 4;
        }
        // DecodeAfterRun reads the byte at s, so a run that ends exactly at end must leave the
        // loop here.
        if (s == end)
            break;
        // True means a line feed, which is not consumed, so the distance from begin is its index.
        // Otherwise at least one byte was taken and the word loop is tried again.
        if (DecodeAfterRun(st, s, end, o))
            break;
    }
    *taken = static_cast<int>(s - begin);
    return static_cast<int>(o - out);
}

void WidenWithTableScalar(const unsigned char* s, int count, const wchar_t* table,
                          std::uint16_t* out) {
    int n = 0;
    while (n < count) {
        while (count - n >= 4) {
            const std::uint32_t w = LoadWord(s + n);
            if (!IsAsciiWord(w))
                break;
            // Skips the table, which is right only because the table keeps ASCII as it is.
            WidenAsciiWord(w, out + n);
            n += 4;
        }
        if (n == count)
            return;
        out[n] = static_cast<std::uint16_t>(table[s[n]]);
        ++n;
    }
}

// The unnamed latin1Upper makes no difference here: every byte from 0x80 up goes through the table
// singly.
int WidenToLineEndScalar(const unsigned char* s, int count, const wchar_t* table, bool,
                         std::uint16_t* out) {
    int n = 0;
    for (;;) {
        while (count - n >= 4) {
            const std::uint32_t w = LoadWord(s + n);
            if (!IsAsciiWord(w) || HasLineFeed(w))
                break;
            WidenAsciiWord(w, out + n);
            n += 4;
        }
        // The order matters: s[n] may be read only when n is below count.
        if (n == count || s[n] == LINE_FEED)
            return n;
        out[n] = static_cast<std::uint16_t>(table[s[n]]);
        ++n;
    }
}

int NarrowWithTableScalar(const std::uint16_t* units, int count, const TableNarrowing& how,
                          unsigned char* out, int room, bool* usedDefault) {
    std::uint16_t seen = 0;
    // Each unit becomes one byte, so the smaller of count and room bounds both arrays. The entry
    // of a unit that ends the run is not added to seen.
    const int i = NarrowUnitsByTable(units, 0, count < room ? count : room, how, out, &seen);
    // The flag is only ever set, so a caller can gather it over several calls.
    if (seen & TableNarrowing::TAKES_DEFAULT)
        *usedDefault = true;
    return i;
}

int NarrowAsciiScalar(const std::uint16_t* units, int count, unsigned char* out) {
    int n = 0;
    while (count - n >= 2) {
        const std::uint32_t w = LoadWord(units + n);
        // For the units 0x0041 and 0x20AC, w is 0x20AC0041 and the mask leaves 0x20800000. The
        // loop below then still takes the 0x41 and stops at the second unit.
        if (w & NON_ASCII_HALVES)
            break;
        out[n] = static_cast<unsigned char>(w);
        out[n + 1] = static_cast<unsigned char>(w >> 16);
        n += 2;
    }
    while (n < count && units[n] < 0x80) {
        out[n] = static_cast<unsigned char>(units[n]);
        ++n;
    }
    return n;
}

int EncodeUtf8Scalar(const std::uint16_t* units, int count, unsigned char* out, int room,
                     int* taken) {
    int i = 0;
    int o = 0;
    for (;;) {
        // Capping the count at the room left matters because NarrowAsciiScalar knows nothing of
        // room.
        const int ascii = NarrowAsciiScalar(units + i, std::min(count - i, room - o), out + o);
        i += ascii;
        o += ascii;
        // EncodeAfterRun reads units[i], so the end is tested first. It gives false when the next
        // sequence does not fit: with room 4, the units 0x0061, 0x20AC, 0x20AC give 1 + 3 bytes,
        // and taken is 2.
        if (i == count || !EncodeAfterRun(units, count, &i, out, &o, room))
            break;
    }
    *taken = i;
    return o;
}

void SwapBytes16Scalar(void* units, int count) {
    // Each unit is read and written as a whole: 0x0A00 becomes 0x000A.
    SwapUnitBytes(static_cast<std::uint16_t*>(units), 0, count);
}

int CopySwappedToUnitScalar(const unsigned char* s, int count, std::uint16_t value,
                            unsigned char* out) {
    // The search runs on the unswapped units, so a big-endian line feed, bytes 00 0A, has to be
    // asked for as 0x0A00.
    const unsigned char* found = FindUnitScalar(s, count, value);
    const int n = found ? static_cast<int>(found - s) / UNIT_BYTES : count;
    for (int i = 0; i < n * UNIT_BYTES; i += UNIT_BYTES) { // byte by byte: out may be unaligned
        out[i] = s[i + 1];
        out[i + 1] = s[i];
    }
    return n;
}

const wchar_t* FindLineFeedOrEndScalar(const wchar_t* text) {
    return FindLineFeedOrEndUnits(text);
}

} // namespace

// The entries are matched to TextKernels' members by position alone. CopyToUnitScalar and
// CopySwappedToUnitScalar have the same signature, so exchanging them would still compile. The
// extern declaration in the shared header gives this const object external linkage.
const TextKernels SCALAR_KERNELS = {"i686",
                                    FindByteScalar,
                                    FindUnitScalar,
                                    CopyToByteScalar,
                                    CopyToUnitScalar,
                                    CopySwappedToUnitScalar,
                                    DecodeUtf8LineScalar,
                                    WidenWithTableScalar,
                                    WidenToLineEndScalar,
                                    NarrowWithTableScalar,
                                    NarrowAsciiScalar,
                                    EncodeUtf8Scalar,
                                    SwapBytes16Scalar,
                                    FindLineFeedOrEndScalar};
