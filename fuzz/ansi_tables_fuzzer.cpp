// ANSI widening and narrowing through the tables of single-byte code pages, as the readers and
// writers build them from the system's conversions. A byte table keeps ASCII (and, when it says
// so, 0xA0 to 0xFF) as it is; a unit table gives each unit a byte, a byte that is the default
// character, or "not by the table", and names a range of units that all take the default byte.
// The payload, cut into fills, is widened by both widening kernels; its 16-bit units, cut into
// runs and rooms, are narrowed by the table and as ASCII. Both builds must agree with each other
// and with a loop over the table.
//
// The unit tables are made once (making one takes longer than a run of the kernels): eight of
// them, with and without 0xA0 to 0xFF kept, different default bytes, look-alikes and units left
// to the system, in blocks of 256 units that are mostly all default (as the ideographs are in a
// Latin code page) and otherwise mixed. An input chooses one, and a range within one of its runs
// of default units.
//
// Parameter bytes: flags (bits 0 to 2: the unit table; bit 3: units that take the default end a
// run, as with a default text of the caller's; bit 4: no default range; bit 5: units taken near
// the places where the table changes), a seed of 4 bytes for the byte table, the run (2 bytes),
// the range's start and length in it (2 bytes each), the misalignment of the widened bytes.

#include "fuzz_support.h"

#include <algorithm>

namespace {

constexpr int UNIT_VALUES = 0x10000;
constexpr std::uint16_t NOT_BY_TABLE = TableNarrowing::NOT_BY_TABLE;
constexpr std::uint16_t TAKES_DEFAULT = TableNarrowing::TAKES_DEFAULT;

constexpr int TABLES = 8;

bool KeptAsItIs(int u, bool latin1Upper) {
    return u < 0x80 || (latin1Upper && u >= 0xA0 && u <= 0xFF);
}

struct DefaultRun {
    std::uint16_t first;
    std::uint16_t last;
};

struct UnitTable {
    std::vector<std::uint16_t> entries = std::vector<std::uint16_t>(UNIT_VALUES);
    bool latin1Upper = false;
    unsigned char defaultByte = 0;
    std::vector<DefaultRun> runs; // of units that all take the default byte
};

UnitTable MakeUnitTable(int which) {
    UnitTable t;
    t.latin1Upper = which & 1;
    t.defaultByte = static_cast<unsigned char>(which & 2 ? '?' : fuzz::Mix(which) & 0xFF);
    const std::uint32_t seed = fuzz::Mix(0x5EED0000u + static_cast<std::uint32_t>(which));
    for (int u = 0; u < UNIT_VALUES; ++u) {
        const std::uint32_t block = fuzz::Mix(seed ^ static_cast<std::uint32_t>(u >> 8));
        const std::uint32_t h = fuzz::Mix(seed + static_cast<std::uint32_t>(u));
        std::uint16_t entry = TAKES_DEFAULT | t.defaultByte;
        if (KeptAsItIs(u, t.latin1Upper)) {
            entry = static_cast<std::uint16_t>(u);
        } else if (u < 0x100 || (block & 3) == 0) {
            // Mixed: look-alikes, units only the system converts, other default bytes.
            switch (h & 7) {
            case 4:
            case 5:
                entry = static_cast<std::uint16_t>((h >> 8) & 0xFF);
                break;
            case 6:
                entry = NOT_BY_TABLE;
                break;
            case 7:
                entry = static_cast<std::uint16_t>(TAKES_DEFAULT | ((h >> 16) & 0xFF));
                break;
            default:
                break;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF && (which & 4)) {
            entry = NOT_BY_TABLE; // surrogates that the system does not treat one by one
        }
        t.entries[u] = entry;
    }
    const std::uint16_t byDefault = TAKES_DEFAULT | t.defaultByte;
    for (int u = 0; u < UNIT_VALUES;) {
        int end = u + 1;
        if (t.entries[u] == byDefault) {
            while (end < UNIT_VALUES && t.entries[end] == byDefault)
                ++end;
            t.runs.push_back({static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(end - 1)});
        }
        u = end;
    }
    return t;
}

const UnitTable& Table(int which) {
    static const std::vector<UnitTable> tables = [] {
        std::vector<UnitTable> all;
        for (int i = 0; i < TABLES; ++i)
            all.push_back(MakeUnitTable(i));
        return all;
    }();
    return tables[static_cast<std::size_t>(which)];
}

struct CodePage {
    wchar_t bytes[256];
    const std::uint16_t* units;
    TableNarrowing how{};
};

CodePage MakeCodePage(fuzz::Input& input, std::uint8_t flags) {
    const UnitTable& t = Table(flags % TABLES);
    CodePage page;
    const std::uint32_t seed = input.TakeWord();
    for (int b = 0; b < 256; ++b) {
        page.bytes[b] = KeptAsItIs(b, t.latin1Upper)
                            ? static_cast<wchar_t>(b)
                            : static_cast<wchar_t>(fuzz::Mix(seed ^ static_cast<unsigned>(b)));
    }
    page.units = t.entries.data();
    page.how.table = page.units;
    page.how.stopMask = flags & 8 ? NOT_BY_TABLE | TAKES_DEFAULT : NOT_BY_TABLE;
    page.how.latin1Upper = t.latin1Upper;
    page.how.defaultByte = t.defaultByte;
    const DefaultRun& run = t.runs[input.TakeUnit() % t.runs.size()];
    const int length = run.last - run.first + 1;
    const int first = run.first + input.TakeUnit() % length;
    const int last = first + input.TakeUnit() % (run.last - first + 1);
    page.how.defaultFirst = static_cast<std::uint16_t>(first);
    page.how.defaultLast = static_cast<std::uint16_t>(last);
    if (flags & 16) {
        page.how.defaultFirst = 1;
        page.how.defaultLast = 0;
    }
    return page;
}

// Widening: the units of all bytes (a 0 byte is U+0000 like any other), or for the line-end
// kernel those up to the first line feed, whose index is its result.
void CheckWidening(const CodePage& page, const std::uint8_t* bytes, int count, std::size_t offset) {
    int lineEnd = count;
    for (int i = count - 1; i >= 0; --i) {
        if (bytes[i] == 0x0A)
            lineEnd = i;
    }
    fuzz::Exact<std::uint8_t> in(bytes, count, offset);
    for (const TextKernels* build : fuzz::BUILDS) {
        fuzz::Exact<std::uint16_t> out(static_cast<std::size_t>(count));
        build->widenWithTable(in.data(), count, page.bytes, out.data());
        for (int i = 0; i < count; ++i)
            FUZZ_CHECK(out[i] == static_cast<std::uint16_t>(page.bytes[bytes[i]]),
                       "%s widened byte %d (%02X) as %04X", build->name, i, bytes[i], out[i]);
        fuzz::Exact<std::uint16_t> line(static_cast<std::size_t>(count));
        const int k =
            build->widenToLineEnd(in.data(), count, page.bytes, page.how.latin1Upper, line.data());
        FUZZ_CHECK(k == lineEnd, "%s widened %d of %d bytes to the line end at %d", build->name, k,
                   count, lineEnd);
        for (int i = 0; i < k; ++i)
            FUZZ_CHECK(line[i] == static_cast<std::uint16_t>(page.bytes[bytes[i]]),
                       "%s widened byte %d (%02X) of a line as %04X", build->name, i, bytes[i],
                       line[i]);
    }
}

// Narrowing by the table: the units up to the first whose entry has a bit of the stop mask, at
// most count and room; the flag when one of them took the default.
int CheckNarrowing(const CodePage& page, const std::uint16_t* units, int count, int room) {
    const int n = std::min(count, room);
    int stop = 0;
    bool usedDefault = false;
    for (; stop < n && !(page.units[units[stop]] & page.how.stopMask); ++stop)
        usedDefault = usedDefault || (page.units[units[stop]] & TAKES_DEFAULT);
    int ascii = 0;
    while (ascii < count && units[ascii] < 0x80)
        ++ascii;
    fuzz::Exact<std::uint16_t> in(units, count);
    for (const TextKernels* build : fuzz::BUILDS) {
        fuzz::Exact<unsigned char> out(static_cast<std::size_t>(room));
        bool flag = false;
        const int k = build->narrowWithTable(in.data(), count, page.how, out.data(), room, &flag);
        FUZZ_CHECK(k == stop && flag == usedDefault,
                   "%s narrowed %d of %d units into %d (flag %d), expected %d (flag %d)",
                   build->name, k, count, room, flag, stop, usedDefault);
        for (int i = 0; i < k; ++i)
            FUZZ_CHECK(out[i] == static_cast<unsigned char>(page.units[units[i]]),
                       "%s narrowed unit %d (%04X) as %02X", build->name, i, units[i], out[i]);
        fuzz::Exact<unsigned char> plain(static_cast<std::size_t>(count));
        const int a = build->narrowAscii(in.data(), count, plain.data());
        FUZZ_CHECK(a == ascii, "%s narrowed %d of %d units as ASCII, expected %d", build->name, a,
                   count, ascii);
        for (int i = 0; i < a; ++i)
            FUZZ_CHECK(plain[i] == units[i], "%s narrowed ASCII unit %d as %02X", build->name, i,
                       plain[i]);
    }
    return stop;
}

std::uint16_t NearChange(const TableNarrowing& how, std::uint16_t raw) {
    const std::uint16_t bases[8] = {
        0x0080, 0x0100, 0x00A0, how.defaultFirst, static_cast<std::uint16_t>(how.defaultLast + 1),
        0xD800, 0xE000, 0x0000};
    return static_cast<std::uint16_t>(bases[raw >> 13] + (raw & 0xFF) - 0x80);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.TakeByte();
    const CodePage page = MakeCodePage(input, flags);
    const std::size_t misalign = input.TakeByte() % 16;
    const std::uint8_t* const bytes = input.Payload();
    const std::size_t total = input.PayloadSize();

    for (std::size_t pos = 0; pos < total;) {
        const int count = static_cast<int>(std::min<std::size_t>(input.NextLength(), total - pos));
        CheckWidening(page, bytes + pos, count, misalign);
        pos += static_cast<std::size_t>(count);
    }

    std::vector<std::uint16_t> units = input.PayloadUnits();
    if (flags & 32) {
        for (std::uint16_t& u : units)
            u = NearChange(page.how, u);
    }
    // As the writer goes on: past the run narrowed, and past the unit that ended it (which the
    // writer converts by the system).
    for (std::size_t at = 0; at < units.size();) {
        const int count =
            static_cast<int>(std::min<std::size_t>(input.NextLength(), units.size() - at));
        const int room = input.NextLength();
        const int k = CheckNarrowing(page, units.data() + at, count, room);
        at += static_cast<std::size_t>(k < std::min(count, room) ? k + 1 : std::max(k, 1));
    }
    return 0;
}
