// The line-feed searches: the byte search and the search-and-copy of the 8-bit readers, on the
// payload cut into fills at any alignment, and the writers' search for the line feed or the end
// of a 0-terminated wide text. That one reads whole aligned 16-byte blocks: the text is put where
// the memory ends with the block that holds its terminator, and the units behind the terminator
// are the payload's, line feeds included, which must not count. Both builds must give what a
// loop gives.
//
// Parameter bytes: the byte looked for (its low 2 bits choose 0x0A, 0x0D, 0x00 or the next byte),
// the misalignment of the searched bytes, the position (0 to 7 units) of the text in its block.

#include "fuzz_support.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr std::size_t BLOCK = 16;

struct AlignedDelete {
    void operator()(wchar_t* p) const { ::operator delete[](p, std::align_val_t(BLOCK)); }
};

std::uint8_t ByteSought(fuzz::Input& input) {
    static const std::uint8_t common[3] = {0x0A, 0x0D, 0x00};
    const int choice = input.TakeByte() & 3;
    const std::uint8_t other = input.TakeByte();
    return choice < 3 ? common[choice] : other;
}

void CheckSearch(const std::uint8_t* bytes, int count, std::uint8_t value, std::size_t offset) {
    const auto* at = static_cast<const std::uint8_t*>(std::memchr(bytes, value, count));
    const int first = at ? static_cast<int>(at - bytes) : count;
    fuzz::Exact<std::uint8_t> in(bytes, count, offset);
    for (const TextKernels* build : fuzz::BUILDS) {
        const std::uint8_t* found = build->findByte(in.data(), count, value);
        FUZZ_CHECK(found == (first < count ? in.data() + first : nullptr),
                   "%s found %02X at %d of %d bytes, first at %d", build->name, value,
                   found ? static_cast<int>(found - in.data()) : -1, count, first);
        fuzz::Exact<std::uint8_t> out(static_cast<std::size_t>(count), (offset + 7) % BLOCK);
        const int k = build->copyToByte(in.data(), count, value, out.data());
        FUZZ_CHECK(k == first, "%s copied %d of %d bytes up to %02X, first at %d", build->name, k,
                   count, value, first);
        FUZZ_CHECK(std::memcmp(out.data(), bytes, static_cast<std::size_t>(k)) == 0,
                   "%s copied other bytes", build->name);
    }
}

// A text of units (the last one its terminator), then the units behind it up to the end of the
// terminator's block, which is where the memory ends.
void CheckWideText(const std::vector<std::uint16_t>& units, std::size_t textUnits,
                   std::size_t start) {
    const std::size_t used = (start + textUnits) * 2;
    const std::size_t bytes = (used + BLOCK - 1) / BLOCK * BLOCK;
    std::unique_ptr<wchar_t[], AlignedDelete> storage(new (std::align_val_t(BLOCK))
                                                          wchar_t[bytes / 2]);
    // Line feeds in front of the text, in its first block, must not count either.
    std::fill(storage.get(), storage.get() + start, static_cast<wchar_t>(0x0A));
    wchar_t* const text = storage.get() + start;
    for (std::size_t i = 0; i < bytes / 2 - start; ++i)
        text[i] = static_cast<wchar_t>(i < units.size() ? units[i] : 0x0A);
    text[textUnits - 1] = 0;
    std::size_t first = 0;
    while (text[first] != 0 && text[first] != 0x0A)
        ++first;
    for (const TextKernels* build : fuzz::BUILDS) {
        const wchar_t* found = build->findLineFeedOrEnd(text);
        FUZZ_CHECK(found == text + first, "%s stopped at unit %d of a text of %zu, expected %zu",
                   build->name, static_cast<int>(found - text), textUnits, first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t value = ByteSought(input);
    const std::size_t misalign = input.TakeByte() % BLOCK;
    const std::size_t start = input.TakeByte() % (BLOCK / 2);
    const std::uint8_t* const bytes = input.Payload();
    const std::size_t total = input.PayloadSize();
    for (std::size_t pos = 0; pos < total;) {
        const int count = static_cast<int>(std::min<std::size_t>(input.NextLength(), total - pos));
        CheckSearch(bytes + pos, count, value, misalign);
        pos += static_cast<std::size_t>(count);
    }
    const std::vector<std::uint16_t> units = input.PayloadUnits();
    for (std::size_t pos = 0; pos <= units.size();) {
        const std::size_t length =
            std::min<std::size_t>(input.NextLength(), units.size() - pos + 1);
        const std::vector<std::uint16_t> rest(units.begin() + static_cast<long>(pos), units.end());
        CheckWideText(rest, length, start);
        pos += length;
    }
    return 0;
}
