// UTF-8 encoding. The payload's 16-bit units are cut into writes (the texts of single calls) and
// each write is encoded as the writer does it: call after call into a room of the next length,
// from where the previous call stopped. Both builds must write the same bytes and stop at the
// same unit, and that must be what an encoder written from the README's rules gives: the whole
// sequences of the write that fit into the room, and no more. EncodeUTF8 must give each
// sequence's bytes for its code point.
//
// Parameter byte: whether units are taken as they are (even) or near the places where the
// encoding changes (odd): ASCII, two and three bytes, surrogates.

#include "fuzz_support.h"

#include <algorithm>

namespace {

struct Sequence {
    std::uint32_t cp;
    int units; // consumed
    int length;
    unsigned char bytes[4];
};

Sequence Encode(std::uint32_t cp, int units) {
    Sequence s{cp, units, 0, {}};
    if (cp < 0x80) {
        s.bytes[s.length++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        s.bytes[s.length++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s.bytes[s.length++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        s.bytes[s.length++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        s.bytes[s.length++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The sequences of one write: a surrogate pair joined, a high surrogate that no low one follows
// as U+FFFD (the unit behind it in its own right), a lone low surrogate in its three-byte form.
std::vector<Sequence> ReferenceWrite(const std::uint16_t* u, int count) {
    std::vector<Sequence> out;
    for (int i = 0; i < count;) {
        const std::uint32_t unit = u[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < count && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                out.push_back(Encode(0x10000 + ((unit - 0xD800) << 10) + (u[i + 1] - 0xDC00u), 2));
                i += 2;
            } else {
                out.push_back(Encode(0xFFFD, 1));
                ++i;
            }
        } else {
            out.push_back(Encode(unit, 1));
            ++i;
        }
    }
    return out;
}

std::uint16_t NearBoundary(std::uint16_t raw) {
    static const std::uint16_t bases[8] = {0x0000, 0x0080, 0x0800, 0xD800,
                                           0xDC00, 0xE000, 0xFF80, 0x0400};
    return static_cast<std::uint16_t>(bases[raw >> 13] + (raw & 0xFF) - 0x80);
}

// One call of each build at units[done] (the start of sequence next) into room bytes, checked
// against the whole sequences that fit; gives the first sequence left over.
std::size_t CheckCall(const std::uint16_t* units, int count, int done,
                      const std::vector<Sequence>& expected, std::size_t next, int room) {
    std::vector<unsigned char> want;
    int wantUnits = 0;
    std::size_t fitted = next;
    for (; fitted < expected.size() &&
           static_cast<int>(want.size()) + expected[fitted].length <= room;
         ++fitted) {
        want.insert(want.end(), expected[fitted].bytes,
                    expected[fitted].bytes + expected[fitted].length);
        wantUnits += expected[fitted].units;
    }
    for (const TextKernels* build : fuzz::BUILDS) {
        fuzz::Exact<unsigned char> out(static_cast<std::size_t>(room));
        int taken = -1;
        const int n = build->encodeUtf8(units + done, count - done, out.data(), room, &taken);
        FUZZ_CHECK(taken == wantUnits && n == static_cast<int>(want.size()) &&
                       std::equal(want.begin(), want.end(), out.data()),
                   "%s at unit %d of %d into %d bytes: %d units in %d bytes, expected %d in %zu",
                   build->name, done, count, room, taken, n, wantUnits, want.size());
    }
    return fitted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const bool near = input.TakeByte() & 1;
    std::vector<std::uint16_t> units = input.PayloadUnits();
    if (near)
        std::transform(units.begin(), units.end(), units.begin(), NearBoundary);

    for (std::size_t start = 0; start < units.size();) {
        const int count =
            static_cast<int>(std::min<std::size_t>(input.NextLength(), units.size() - start));
        fuzz::Exact<std::uint16_t> text(units.data() + start, count);
        const std::vector<Sequence> expected = ReferenceWrite(units.data() + start, count);
        // The single code point's encoder, which the kernels use for what is not in their runs.
        for (const Sequence& sequence : expected) {
            unsigned char bytes[4];
            const int n = EncodeUTF8(static_cast<int>(sequence.cp), bytes);
            FUZZ_CHECK(n == sequence.length && std::memcmp(bytes, sequence.bytes, n) == 0,
                       "EncodeUTF8 of U+%04X gave %d bytes", sequence.cp, n);
        }
        std::size_t next = 0; // the sequence the next call starts with
        int done = 0;         // units consumed so far
        while (done < count) {
            std::size_t fitted =
                CheckCall(text.data(), count, done, expected, next, input.NextLength());
            // Too small a room for the next sequence: the writer makes room and tries again.
            if (fitted == next)
                fitted = CheckCall(text.data(), count, done, expected, next, 4);
            for (; next < fitted; ++next)
                done += expected[next].units;
        }
        start += static_cast<std::size_t>(count);
    }
    return 0;
}
