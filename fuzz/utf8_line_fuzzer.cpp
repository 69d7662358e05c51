// UTF-8 line decoding. The payload is read as a file's bytes cut into fills, and each fill is
// decoded line by line as the reader does it: from the line's start or the fill's start up to
// the fill's end or the first line feed, with the line's decoding state carried from one fill to
// the next. Both builds decode every piece; their units, line-feed index and carried state must
// agree, and each whole line must equal what a decoder written from the README's rules gives for
// the line's bytes read in one go, wherever the fills cut it.
//
// Parameter byte: the misalignment (0 to 15) of each piece's bytes.

#include "fuzz_support.h"

#include <algorithm>

namespace {

using Units = std::vector<std::uint16_t>;

constexpr std::uint16_t REPLACEMENT = 0xFFFD;

// The units of a line's bytes, its line feed left out: ASCII as it is, lead bytes F8 to FF as
// U+FFFD alone, 80 to DF with one following byte, E0 to EF with two, F0 to F7 with three; a
// byte that is no continuation byte ends the sequence with U+FFFD and leads afresh, and so does
// the end of the line. Values above U+10FFFF are clamped to it; overlong forms and surrogates
// stand as decoded. A 0 byte is U+0000 like any other ASCII byte.
Units ReferenceLine(const std::uint8_t* b, std::size_t n) {
    Units out;
    std::size_t i = 0;
    while (i < n) {
        const int lead = b[i++];
        if (lead < 0x80) {
            out.push_back(static_cast<std::uint16_t>(lead));
            continue;
        }
        if (lead >= 0xF8) {
            out.push_back(REPLACEMENT);
            continue;
        }
        const int following = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        std::uint32_t cp = static_cast<std::uint32_t>(lead) & (0x7Fu >> (following + 1));
        bool whole = true;
        for (int k = 0; k < following; ++k) {
            if (i == n || (b[i] & 0xC0) != 0x80) {
                whole = false;
                break;
            }
            cp = (cp << 6) | (b[i++] & 0x3Fu);
        }
        if (!whole)
            out.push_back(REPLACEMENT);
        else
            fuzz::AppendUtf16(out, std::min<std::uint32_t>(cp, 0x10FFFF));
    }
    return out;
}

void CheckLine(const Units& got, const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    const Units expected = ReferenceLine(bytes + start, end - start);
    FUZZ_CHECK(got == expected, "line of bytes %zu to %zu: %zu units, the reference %zu", start,
               end, got.size(), expected.size());
}

bool SameState(const Utf8LineState& a, const Utf8LineState& b) {
    return a.pending == b.pending && (a.pending == 0 || a.codePoint == b.codePoint);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t misalign = input.TakeByte() % 16;
    const std::uint8_t* const bytes = input.Payload();
    const std::size_t total = input.PayloadSize();

    Utf8LineState state[2];
    Units line[2];
    std::size_t lineStart = 0;
    std::size_t pos = 0;
    while (pos < total) {
        const std::size_t fillEnd = std::min(total, pos + input.NextLength());
        while (pos < fillEnd) {
            const int count = static_cast<int>(fillEnd - pos);
            fuzz::Exact<std::uint8_t> in(bytes + pos, count, misalign);
            const auto* lf =
                static_cast<const std::uint8_t*>(std::memchr(bytes + pos, 0x0A, count));
            const int firstLf = lf ? static_cast<int>(lf - (bytes + pos)) : count;
            int taken[2];
            Units got[2];
            for (int b = 0; b < 2; ++b) {
                fuzz::Exact<std::uint16_t> out(static_cast<std::size_t>(count) + 1);
                taken[b] = -1;
                const int n = fuzz::BUILDS[b]->decodeUtf8Line(&state[b], in.data(), count,
                                                              out.data(), &taken[b]);
                FUZZ_CHECK(n >= 0 && n <= count + 1, "%s: %d units from %d bytes",
                           fuzz::BUILDS[b]->name, n, count);
                FUZZ_CHECK(taken[b] == firstLf, "%s: line feed at %d, first one at %d",
                           fuzz::BUILDS[b]->name, taken[b], firstLf);
                got[b].assign(out.data(), out.data() + n);
                line[b].insert(line[b].end(), got[b].begin(), got[b].end());
            }
            FUZZ_CHECK(got[0] == got[1], "the builds differ on bytes %zu to %zu", pos, fillEnd);
            FUZZ_CHECK(SameState(state[0], state[1]), "the builds carry different states at %zu",
                       fillEnd);
            if (firstLf == count) {
                pos = fillEnd;
                continue;
            }
            FUZZ_CHECK(state[0].pending == 0, "a sequence carried past the line feed at %zu",
                       pos + firstLf);
            CheckLine(line[0], bytes, lineStart, pos + firstLf);
            pos += static_cast<std::size_t>(firstLf) + 1;
            lineStart = pos;
            for (int b = 0; b < 2; ++b) {
                state[b] = Utf8LineState{};
                line[b].clear();
            }
        }
    }
    if (lineStart < total) {
        // The end of the input cuts a carried sequence short, as the reader finishes it.
        if (state[0].pending > 0)
            line[0].push_back(REPLACEMENT);
        CheckLine(line[0], bytes, lineStart, total);
    }
    return 0;
}
