// UTF-16 units: the byte swap and the search for a unit (copied as it is, or swapped) (the line
// feed or carriage return in either byte order, the 0 unit, any other), on the payload cut into
// fills at any alignment, as the UTF-16 readers and the UTF-16BE writer use them. Both builds must
// give what a loop over the units gives.
//
// Parameter bytes: the unit looked for (its low 3 bits choose 0x000A, 0x0A00, 0x000D, 0x0D00,
// 0x0000, 0x00FF, 0xFF00, or the next two bytes), the misalignment of the searched bytes.

#include "fuzz_support.h"

#include <algorithm>

namespace {

std::uint16_t UnitSought(fuzz::Input& input) {
    static const std::uint16_t common[7] = {0x000A, 0x0A00, 0x000D, 0x0D00, 0x0000, 0x00FF, 0xFF00};
    const int choice = input.TakeByte() & 7;
    const std::uint16_t other = input.TakeUnit();
    return choice < 7 ? common[choice] : other;
}

std::uint16_t UnitAt(const std::uint8_t* p, int i) {
    return static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

void CheckSearch(const std::uint8_t* bytes, int units, std::uint16_t value, std::size_t offset) {
    int first = 0;
    while (first < units && UnitAt(bytes, first) != value)
        ++first;
    fuzz::Exact<std::uint8_t> in(bytes, static_cast<std::size_t>(units) * 2, offset);
    for (const TextKernels* build : fuzz::BUILDS) {
        const std::uint8_t* found = build->findUnit(in.data(), units, value);
        FUZZ_CHECK(found == (first < units ? in.data() + 2 * first : nullptr),
                   "%s found %04X at %d of %d units, first at %d", build->name, value,
                   found ? static_cast<int>(found - in.data()) / 2 : -1, units, first);
        fuzz::Exact<std::uint8_t> out(static_cast<std::size_t>(units) * 2, offset ^ 1);
        const int k = build->copyToUnit(in.data(), units, value, out.data());
        FUZZ_CHECK(k == first, "%s copied %d of %d units up to %04X, first at %d", build->name, k,
                   units, value, first);
        FUZZ_CHECK(std::memcmp(out.data(), bytes, static_cast<std::size_t>(k) * 2) == 0,
                   "%s copied other units", build->name);
        fuzz::Exact<std::uint8_t> swapped(static_cast<std::size_t>(units) * 2, offset ^ 1);
        const int ks = build->copySwappedToUnit(in.data(), units, value, swapped.data());
        FUZZ_CHECK(ks == first, "%s copied %d of %d units swapped up to %04X, first at %d",
                   build->name, ks, units, value, first);
        for (int i = 0; i < ks; ++i)
            FUZZ_CHECK(swapped[2 * i] == bytes[2 * i + 1] && swapped[2 * i + 1] == bytes[2 * i],
                       "%s swapped unit %d wrongly", build->name, i);
    }
}

void CheckSwap(const std::uint8_t* bytes, int units) {
    for (const TextKernels* build : fuzz::BUILDS) {
        fuzz::Exact<std::uint16_t> text(static_cast<std::size_t>(units));
        std::memcpy(text.data(), bytes, static_cast<std::size_t>(units) * 2);
        build->swapBytes16(text.data(), units);
        for (int i = 0; i < units; ++i) {
            const std::uint16_t u = UnitAt(bytes, i);
            FUZZ_CHECK(text[i] == static_cast<std::uint16_t>((u >> 8) | (u << 8)),
                       "%s swapped unit %d (%04X) as %04X", build->name, i, u, text[i]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint16_t value = UnitSought(input);
    const std::size_t misalign = input.TakeByte() % 16;
    const std::uint8_t* const bytes = input.Payload();
    const std::size_t total = input.PayloadSize() / 2;
    for (std::size_t pos = 0; pos < total;) {
        const int units = static_cast<int>(std::min<std::size_t>(input.NextLength(), total - pos));
        CheckSearch(bytes + 2 * pos, units, value, misalign);
        CheckSwap(bytes + 2 * pos, units);
        pos += static_cast<std::size_t>(units);
    }
    return 0;
}
