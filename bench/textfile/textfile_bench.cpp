// Each text path of TextFile against a peer that produces the same lines or the same file with
// the same buffer size: the platform's own conversions a buffer or a line at a time, the lines
// split in place by an SSE2 line search, nothing allocated while a run is timed. Four texts,
// buffers of 4 KiB and 64 KiB (TextFile's bufsize), best of 5 in one run, the sides taking turns.
// Before timing, each peer's output is checked against TextFile's. The writers are also timed
// against WriteFile alone with the same bytes, and each side's own time (its total less that
// floor) is compared, since the cost of WriteFile is the same for both.
//
//   textfile_bench [MiB] [plain|sse2] [only]
//       MiB of UTF-8 per text (default 16); "plain" measures the plain i686 kernels instead of the
//       ones chosen at start; only: just the comparisons whose names contain it, and just the
//       texts whose names contain what follows a colon in it ("ANSI WriteString:mix"), for
//       profiling.
// The files go to the temporary directory and are deleted afterwards.

#include "bench_peers.h"
#include "bench_texts.h"
#include "blockmem.h"
#include "last_error_text.h"
#include "textfile.h"
#include "textfile_kernels.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int REPEATS = 5; // best of
constexpr int BUFFER_SIZES[] = {4096, 65536};
constexpr const char* BUFFER_NAMES[] = {"4K", "64K"};
constexpr int BUFFER_COUNT = sizeof BUFFER_SIZES / sizeof BUFFER_SIZES[0];
constexpr double MB = 1e6;
constexpr double MIB = 1024.0 * 1024.0;

struct TextSpec {
    const char* name;
    TextMix mix;
};
constexpr TextSpec TEXTS[] = {{"ASCII", TextMix::Ascii},
                              {"Latin", TextMix::Latin},
                              {"CJK", TextMix::Cjk},
                              {"mix", TextMix::Mixed}};
constexpr int TEXT_COUNT = sizeof TEXTS / sizeof TEXTS[0];
constexpr int CELLS = TEXT_COUNT * BUFFER_COUNT;

std::uint64_t g_sink = 0; // keeps the work from being optimised away

double Now() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void ReadWithTextFile(const std::wstring& path, unsigned flags, bool raw, int bufsize,
                      LineSink& sink) {
    TextFile file;
    if (file.Open(path.c_str(), TF_READ, flags, bufsize) != 0) {
        std::fprintf(stderr, "%ls\n", GetLastErrorText());
        std::exit(1);
    }
    file.SetRawAnsi(raw);
    void* line = nullptr;
    while (file.ReadLine(nullptr, &line) == 0) {
        if (raw)
            sink.Line(static_cast<const char*>(line));
        else
            sink.Line(static_cast<const wchar_t*>(line));
    }
    BlockFree(line);
    file.Close();
}

void WriteWithTextFile(const BenchText& text, const std::wstring& path, unsigned flags,
                       int bufsize) {
    TextFile file;
    if (file.Open(path.c_str(), TF_WRITE, flags, bufsize) != 0) {
        std::fprintf(stderr, "%ls\n", GetLastErrorText());
        std::exit(1);
    }
    for (const std::wstring& line : text.lines)
        file.WriteString(nullptr, line.c_str());
    file.Close();
}

enum class Source { Utf8, Ansi, Utf16le, Utf16be };

const EncodedFile& FileOf(const BenchText& text, Source source) {
    switch (source) {
    case Source::Utf8:
        return text.utf8;
    case Source::Ansi:
        return text.ansi;
    case Source::Utf16le:
        return text.utf16le;
    default:
        return text.utf16be;
    }
}

// What one side of a comparison does with a text; the buffers tell the buffer size.
using Run = std::function<void(const BenchText&, PeerBuffers&, LineSink&)>;

enum class Row {
    Goal,        // TextFile's figures against the goal
    Information, // a peer that is shown, not aimed at
    Floor        // what the buffer size alone costs: the file read or written and nothing else
};

struct Comparison {
    const char* path;
    const char* peer;
    Row row;
    double goal;   // TextFile / peer in MB/s at least this (0: none)
    Source source; // the file whose bytes the figures count
    bool writes;   // the output is the file written rather than the lines
    Run textFile;
    Run other;
    // For writers: the same bytes written alone, timed with the two sides, and the goal for each
    // side's own time, the total less this floor: TextFile's at most ownGoal of the peer's.
    Run floor = {};
    double ownGoal = 0;
};

Run TextFileReader(Source source, unsigned flags, bool raw = false) {
    return [=](const BenchText& t, PeerBuffers& b, LineSink& sink) {
        ReadWithTextFile(FileOf(t, source).path, flags, raw, b.bufsize, sink);
    };
}

Run TextFileWriter(const std::wstring& out, unsigned flags) {
    return [=](const BenchText& t, PeerBuffers& b, LineSink&) {
        WriteWithTextFile(t, out, flags, b.bufsize);
    };
}

Run WriteFloor(const std::wstring& out, Source source) {
    return [=](const BenchText& t, PeerBuffers& b, LineSink&) {
        WriteOnly(out, FileOf(t, source).bytes, b);
    };
}

constexpr double WRITER_OWN_SPEEDUP = 1.5;

std::vector<Comparison> AllComparisons(const std::wstring& out) {
    const std::string utf8Mark = "\xEF\xBB\xBF";
    const Run readUtf8 = TextFileReader(Source::Utf8, TF_UTF8);
    const Run writeUtf8 = TextFileWriter(out, TF_UTF8);
    const Run writeAnsi = TextFileWriter(out, TF_ANSI);
    return {
        {"UTF-8 ReadLine", "block MultiByteToWideChar", Row::Goal, 1.5, Source::Utf8, false,
         readUtf8,
         [](auto& t, auto& b, auto& s) { ReadByBlockConversion(t.utf8.path, CP_UTF8, b, s); }},
        {"ANSI ReadLine", "block MultiByteToWideChar 1252", Row::Goal, 1.2, Source::Ansi, false,
         TextFileReader(Source::Ansi, TF_ANSI),
         [](auto& t, auto& b, auto& s) { ReadByBlockConversion(t.ansi.path, 1252, b, s); }},
        {"raw ANSI ReadLine", "memchr split", Row::Goal, 1.0, Source::Ansi, false,
         TextFileReader(Source::Ansi, TF_ANSI, true),
         [](auto& t, auto& b, auto& s) { ReadByMemchr(t.ansi.path, b, s); }},
        {"UTF-16LE ReadLine", "wmemchr split", Row::Goal, 1.0, Source::Utf16le, false,
         TextFileReader(Source::Utf16le, TF_UTF16LE),
         [](auto& t, auto& b, auto& s) { ReadByWmemchr(t.utf16le.path, false, b, s); }},
        {"UTF-16BE ReadLine", "byte swap + wmemchr split", Row::Goal, 1.0, Source::Utf16be, false,
         TextFileReader(Source::Utf16be, TF_UTF16BE),
         [](auto& t, auto& b, auto& s) { ReadByWmemchr(t.utf16be.path, true, b, s); }},
        {"UTF-8 WriteString", "per-line WideCharToMultiByte", Row::Goal, 0, Source::Utf8, true,
         writeUtf8,
         [=](auto& t, auto& b, auto&) { WriteByLineConversion(t, out, CP_UTF8, utf8Mark, b); },
         WriteFloor(out, Source::Utf8), 1 / WRITER_OWN_SPEEDUP},
        {"ANSI WriteString", "per-line WideCharToMultiByte 1252", Row::Goal, 0, Source::Ansi, true,
         writeAnsi, [=](auto& t, auto& b, auto&) { WriteByLineConversion(t, out, 1252, "", b); },
         WriteFloor(out, Source::Ansi), 1 / WRITER_OWN_SPEEDUP},
        {"UTF-8 ReadLine", "fgetws, ccs=UTF-8", Row::Information, 0, Source::Utf8, false, readUtf8,
         [](auto& t, auto& b, auto& s) { ReadByFgetws(t.utf8.path, b.bufsize, s); }},
        {"UTF-8 ReadLine", "wifstream + codecvt_utf8_utf16", Row::Information, 0, Source::Utf8,
         false, readUtf8,
         [](auto& t, auto& b, auto& s) { ReadByWifstream(t.utf8.path, b.bufsize, s); }},
        {"UTF-8 WriteString", "fputws, ccs=UTF-8", Row::Information, 0, Source::Utf8, true,
         writeUtf8, [=](auto& t, auto& b, auto&) { WriteByFputws(t, out, b.bufsize); }},
        {"raw ANSI ReadLine", "ReadFile alone", Row::Floor, 0, Source::Ansi, false,
         TextFileReader(Source::Ansi, TF_ANSI, true),
         [](auto& t, auto& b, auto&) { ReadOnly(t.ansi.path, b); }},
        {"UTF-16LE ReadLine", "ReadFile alone", Row::Floor, 0, Source::Utf16le, false,
         TextFileReader(Source::Utf16le, TF_UTF16LE),
         [](auto& t, auto& b, auto&) { ReadOnly(t.utf16le.path, b); }},
    };
}

// The comparisons whose names contain only.
std::vector<Comparison> Comparisons(const std::wstring& out, const std::string& only) {
    std::vector<Comparison> chosen;
    for (Comparison& c : AllComparisons(out)) {
        if ((std::string(c.path) + " / " + c.peer).find(only) != std::string::npos)
            chosen.push_back(std::move(c));
    }
    return chosen;
}

std::uint64_t FileDigest(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    LineSink sink;
    if (!f)
        return sink.digest;
    std::vector<unsigned char> chunk(1 << 16);
    while (const size_t n = std::fread(chunk.data(), 1, chunk.size(), f)) {
        for (size_t i = 0; i < n; ++i)
            sink.digest = (sink.digest ^ chunk[i]) * LineSink::PRIME;
    }
    std::fclose(f);
    return sink.digest;
}

// The lines or the file that one side produces.
std::uint64_t Output(const Comparison& c, const Run& run, const BenchText& text, PeerBuffers& b,
                     const std::wstring& out) {
    LineSink sink;
    sink.whole = true;
    run(text, b, sink);
    return c.writes ? FileDigest(out) : sink.digest ^ static_cast<std::uint64_t>(sink.lines);
}

// Whether the peer's lines or file are TextFile's. A peer aimed at must give the same output; an
// information row that does not is marked so.
bool SameOutput(const Comparison& c, const BenchText& text, PeerBuffers& b,
                const std::wstring& out) {
    if (c.row == Row::Floor)
        return true; // it produces nothing
    if (Output(c, c.textFile, text, b, out) == Output(c, c.other, text, b, out))
        return true;
    if (c.row == Row::Goal) {
        std::fprintf(stderr, "%s and %s differ on the %s text with %d-byte buffers\n", c.path,
                     c.peer, text.name, b.bufsize);
        std::exit(1);
    }
    return false;
}

// Best times in seconds.
struct Cell {
    double bytes = 0;
    double textFile = 0;
    double peer = 0;
    double floor = 0; // when the comparison has one
    bool sameOutput = true;

    static double Speed(double bytes, double seconds) { return bytes / MB / seconds; }
    // The time of a side less the floor; a side that the noise put below the floor is taken
    // as a microsecond.
    double Own(double seconds) const { return std::max(seconds - floor, 1e-6); }
};

// Best of REPEATS for each side, the sides taking turns so that all see the same load.
Cell Measure(const Comparison& c, const BenchText& text, PeerBuffers& b) {
    const Run* sides[] = {&c.textFile, &c.other, &c.floor};
    const int sideCount = c.floor ? 3 : 2;
    double best[3] = {1e30, 1e30, 1e30};
    for (int i = 0; i < REPEATS; ++i) {
        for (int side = 0; side < sideCount; ++side) {
            LineSink sink;
            const double start = Now();
            (*sides[side])(text, b, sink);
            best[side] = std::min(best[side], Now() - start);
            g_sink += sink.digest;
        }
    }
    return {FileOf(text, c.source).bytes, best[0], best[1], c.floor ? best[2] : 0};
}

using Table = std::vector<std::vector<Cell>>; // [comparison][text * BUFFER_COUNT + buffer]

void MeasureText(const std::vector<Comparison>& comparisons, const BenchText& text, int column,
                 const std::wstring& out, Table& table) {
    for (int k = 0; k < BUFFER_COUNT; ++k) {
        PeerBuffers buffers(BUFFER_SIZES[k]);
        for (size_t i = 0; i < comparisons.size(); ++i) {
            const bool same = SameOutput(comparisons[i], text, buffers, out);
            table[i][column + k] = Measure(comparisons[i], text, buffers);
            table[i][column + k].sameOutput = same;
            std::fprintf(stderr, ".");
        }
    }
}

void PrintHeader(const char* title) {
    std::printf("\n%-58s", title);
    for (const TextSpec& text : TEXTS)
        std::printf(" %13s", text.name);
    std::printf("\n%-58s", "");
    for (int t = 0; t < TEXT_COUNT; ++t)
        std::printf("  %5s %5s", BUFFER_NAMES[0], BUFFER_NAMES[1]);
    std::printf("\n");
}

template <typename Figure>
void PrintRow(const std::string& title, const std::vector<Cell>& cells, Figure figure) {
    std::printf("%-58s", title.c_str());
    for (const Cell& cell : cells) {
        if (cell.bytes > 0)
            std::printf(" %5.0f", figure(cell));
        else
            std::printf(" %5s", "-"); // a text left out
    }
    std::printf("\n");
}

void PrintSpeeds(const std::vector<Comparison>& comparisons, const Table& table) {
    PrintHeader("MB/s of file bytes, best of 5");
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const Comparison& c = comparisons[i];
        const char* role = c.row == Row::Floor ? "  floor: " : "  peer: ";
        PrintRow(std::string("TextFile ") + c.path, table[i],
                 [](const Cell& x) { return Cell::Speed(x.bytes, x.textFile); });
        PrintRow(role + std::string(c.peer), table[i],
                 [](const Cell& x) { return Cell::Speed(x.bytes, x.peer); });
        if (!c.floor)
            continue;
        PrintRow("  floor: WriteFile alone", table[i],
                 [](const Cell& x) { return Cell::Speed(x.bytes, x.floor); });
        PrintRow("  TextFile's own time (less the floor)", table[i],
                 [](const Cell& x) { return Cell::Speed(x.bytes, x.Own(x.textFile)); });
        PrintRow("  the peer's own time (less the floor)", table[i],
                 [](const Cell& x) { return Cell::Speed(x.bytes, x.Own(x.peer)); });
    }
}

// One row of ratios and, for a goal, whether every cell reaches it (below: at most the goal).
template <typename Ratio>
void PrintRatios(const std::string& title, const std::vector<Cell>& cells, Ratio ratio, double goal,
                 bool below, const char* note) {
    std::printf("%-58s", title.c_str());
    bool met = true;
    std::string differs; // the texts on which the peer's output is not TextFile's
    for (size_t k = 0; k < cells.size(); ++k) {
        if (cells[k].bytes == 0) {
            std::printf(" %5s", "-"); // a text left out
            continue;
        }
        const double r = ratio(cells[k]);
        std::printf(" %5.2f", r);
        met = met && (below ? r <= goal : r >= goal);
        if (!cells[k].sameOutput)
            differs += std::string(differs.empty() ? "" : ", ") + TEXTS[k / BUFFER_COUNT].name +
                       " " + BUFFER_NAMES[k % BUFFER_COUNT];
    }
    if (goal > 0)
        std::printf("  goal %s %.2f: %s\n", below ? "<=" : ">=", goal, met ? "met" : "not met");
    else if (differs.empty())
        std::printf("  (%s)\n", note);
    else
        std::printf("  (%s; its output differs: %s)\n", note, differs.c_str());
}

void PrintRatios(const std::vector<Comparison>& comparisons, const Table& table) {
    PrintHeader("TextFile / peer, MB/s");
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const Comparison& c = comparisons[i];
        PrintRatios(
            std::string(c.path) + " / " + c.peer, table[i],
            [](const Cell& x) { return x.peer / x.textFile; }, c.goal, false,
            c.row == Row::Floor ? "the floor" : "information");
    }
    bool header = false;
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const Comparison& c = comparisons[i];
        if (!c.floor)
            continue;
        if (!header)
            PrintHeader("Own time (less WriteFile alone), TextFile's / peer's");
        header = true;
        PrintRatios(
            std::string(c.path) + " / " + c.peer, table[i],
            [](const Cell& x) { return x.Own(x.textFile) / x.Own(x.peer); }, c.ownGoal, true,
            "information");
    }
}

} // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 16;
    ForceScalarTextKernels(argc > 2 && std::strcmp(argv[2], "plain") == 0);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = temp;
    const std::wstring out = dir + L"bench-out.txt";
    std::printf("Text kernels: %s (the processor %s SSE2); %d MiB of UTF-8 per text\n",
                CurrentKernels().name, TextKernelsSse2Available() ? "has" : "lacks", mib);
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string onlyText =
        only.find(':') == std::string::npos ? "" : only.substr(only.find(':') + 1);
    const std::vector<Comparison> comparisons = Comparisons(out, only.substr(0, only.find(':')));
    Table table(comparisons.size(), std::vector<Cell>(CELLS));
    for (int t = 0; t < TEXT_COUNT; ++t) {
        if (std::string(TEXTS[t].name).find(onlyText) == std::string::npos)
            continue;
        const BenchText text =
            MakeText(TEXTS[t].name, TEXTS[t].mix, static_cast<size_t>(mib) << 20, dir);
        std::fprintf(stderr, "%s: %zu lines, UTF-8 %.1f MiB, ANSI %.1f MiB, UTF-16 %.1f MiB ",
                     text.name, text.lines.size(), text.utf8.bytes / MIB, text.ansi.bytes / MIB,
                     text.utf16le.bytes / MIB);
        MeasureText(comparisons, text, t * BUFFER_COUNT, out, table);
        std::fprintf(stderr, "\n");
        DeleteText(text);
    }
    DeleteFileW(out.c_str());
    PrintSpeeds(comparisons, table);
    PrintRatios(comparisons, table);
    return g_sink == 42 ? 1 : 0;
}
