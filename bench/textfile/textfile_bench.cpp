// Reads and writes one generated 64 MiB file of realistic lines (20 to 200 characters, mostly
// ASCII with some two-, three- and four-byte UTF-8 sequences) through TextFile and through the
// platform's own means, and prints MB/s side by side. Every TextFile figure is measured on the
// SSE2 build of the text kernels and on the plain i686 build; the goal ratios use the SSE2 one.
// The same text as a single line shows what one very long line costs.
//
//   textfile_bench [MiB]     (default 64; the files go to the temporary directory and are
//                             deleted afterwards)

#include "blockmem.h"
#include "last_error_text.h"
#include "platform/unique_handle.h"
#include "textfile.h"
#include "textfile_kernels.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using bc::FileHandle;

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr double MB = 1e6;
constexpr int REPEATS = 5; // best of
constexpr size_t CHUNK = 1 << 20;

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double BestSeconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < REPEATS; ++i) {
        const double start = Now();
        run();
        best = std::min(best, Now() - start);
    }
    return best;
}

// One line of text: mostly ASCII words, with Latin-1 and Greek letters (two UTF-8 bytes), CJK
// and currency signs (three) and now and then an emoji (four, a surrogate pair).
class LineGenerator {
public:
    explicit LineGenerator(unsigned seed) : rng_(seed) {}

    std::wstring Next() {
        std::uniform_int_distribution<int> length(20, 200);
        std::uniform_int_distribution<int> kind(0, 999);
        std::uniform_int_distribution<int> letter(0, 25);
        const int n = length(rng_);
        std::wstring line;
        line.reserve(n + 2);
        while (static_cast<int>(line.size()) < n) {
            const int k = kind(rng_);
            if (k < 150)
                line.push_back(L' ');
            else if (k < 900)
                line.push_back(static_cast<wchar_t>(L'a' + letter(rng_)));
            else if (k < 930)
                line.push_back(static_cast<wchar_t>(L'0' + letter(rng_) % 10));
            else if (k < 960)
                line.push_back(static_cast<wchar_t>(0xE0 + letter(rng_))); // Latin-1
            else if (k < 975)
                line.push_back(static_cast<wchar_t>(0x3B1 + letter(rng_) % 24)); // Greek
            else if (k < 990)
                line.push_back(static_cast<wchar_t>(0x4E00 + letter(rng_) * 37)); // CJK
            else if (k < 995)
                line.push_back(L'\u20AC');
            else {
                line.push_back(static_cast<wchar_t>(0xD83D)); // U+1F600 and neighbours
                line.push_back(static_cast<wchar_t>(0xDE00 + letter(rng_)));
            }
        }
        return line;
    }

private:
    std::mt19937 rng_;
};

// A file written in big pieces.
class ChunkedFile {
public:
    explicit ChunkedFile(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!handle_.IsValid()) {
            std::fprintf(stderr, "cannot create %ls\n", path.c_str());
            std::exit(1);
        }
    }
    ~ChunkedFile() { Flush(); }
    void Append(const void* data, size_t n) {
        const auto* p = static_cast<const char*>(data);
        pending_.insert(pending_.end(), p, p + n);
        written_ += n;
        if (pending_.size() >= CHUNK)
            Flush();
    }
    size_t Size() const { return written_; }

private:
    void Flush() {
        DWORD done = 0;
        if (!pending_.empty())
            WriteFile(handle_.Get(), pending_.data(), static_cast<DWORD>(pending_.size()), &done,
                      nullptr);
        pending_.clear();
    }
    FileHandle handle_;
    std::vector<char> pending_;
    size_t written_ = 0;
};

struct Files {
    std::wstring utf8, utf16le, utf16be, ansi;
    std::wstring utf8OneLine, ansiOneLine; // the same text with spaces for the line ends
    double utf8Bytes = 0, utf16Bytes = 0, ansiBytes = 0;
    long long lines = 0;
};

// The same text in the four encodings, with CR LF line ends and the encodings' marks. Lines are
// generated and written one at a time, so memory stays small.
Files Generate(const std::wstring& dir, size_t targetBytes) {
    Files files{dir + L"bench-utf8.txt",         dir + L"bench-utf16le.txt",
                dir + L"bench-utf16be.txt",      dir + L"bench-ansi.txt",
                dir + L"bench-utf8-oneline.txt", dir + L"bench-ansi-oneline.txt"};
    ChunkedFile utf8(files.utf8), le(files.utf16le), be(files.utf16be), ansi(files.ansi);
    ChunkedFile utf8One(files.utf8OneLine), ansiOne(files.ansiOneLine);
    utf8.Append("\xEF\xBB\xBF", 3);
    utf8One.Append("\xEF\xBB\xBF", 3);
    le.Append("\xFF\xFE", 2);
    be.Append("\xFE\xFF", 2);
    LineGenerator generator(12345);
    std::string narrow;
    while (utf8.Size() < targetBytes) {
        std::wstring line = generator.Next() + L"\r\n";
        const int n = static_cast<int>(line.size());
        narrow.resize(4 * line.size());
        int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), n, &narrow[0],
                                        static_cast<int>(narrow.size()), nullptr, nullptr);
        utf8.Append(narrow.data(), bytes);
        utf8One.Append(narrow.data(), bytes - 2);
        utf8One.Append("  ", 2);
        bytes = WideCharToMultiByte(1252, 0, line.data(), n, &narrow[0],
                                    static_cast<int>(narrow.size()), nullptr, nullptr);
        ansi.Append(narrow.data(), bytes);
        ansiOne.Append(narrow.data(), bytes - 2);
        ansiOne.Append("  ", 2);
        le.Append(line.data(), line.size() * 2);
        for (wchar_t& u : line)
            u = static_cast<wchar_t>((u >> 8) | (u << 8));
        be.Append(line.data(), line.size() * 2);
        ++files.lines;
    }
    files.utf8Bytes = static_cast<double>(utf8.Size());
    files.utf16Bytes = static_cast<double>(le.Size());
    files.ansiBytes = static_cast<double>(ansi.Size());
    return files;
}

struct Row {
    std::string name;
    double bytes;
    double seconds;
    double MBps() const { return bytes / MB / seconds; }
};

std::vector<Row> g_rows;

double Measure(const std::string& name, double bytes, const std::function<void()>& run) {
    const double seconds = BestSeconds(run);
    g_rows.push_back({name, bytes, seconds});
    std::printf("  %-44s %8.1f MiB %9.1f MB/s\n", name.c_str(), bytes / MIB, bytes / MB / seconds);
    std::fflush(stdout);
    return bytes / MB / seconds;
}

long long g_sink = 0; // keeps the work from being optimised away

void ReadLines(const std::wstring& path, unsigned flags, long long expectedLines, int bufsize = 0) {
    TextFile file;
    if (file.Open(path.c_str(), TF_READ, flags, bufsize) != 0) {
        std::fprintf(stderr, "%ls\n", GetLastErrorText());
        std::exit(1);
    }
    void* line = nullptr;
    long long lines = 0;
    while (file.ReadLine(nullptr, &line) == 0) {
        ++lines;
        g_sink += static_cast<const wchar_t*>(line)[0];
    }
    BlockFree(line);
    file.Close();
    if (lines != expectedLines) {
        std::fprintf(stderr, "%ls: %lld lines, expected %lld\n", path.c_str(), lines,
                     expectedLines);
        std::exit(1);
    }
}

void ReadChars(const std::wstring& path) {
    TextFile file;
    file.Open(path.c_str(), TF_READ, 0, 0);
    int c;
    while ((c = file.ReadChar()) >= 0)
        g_sink += c;
    file.Close();
}

// The whole file in one read, into a buffer that is not cleared first.
struct WholeFile {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

WholeFile ReadWholeFile(const std::wstring& path) {
    FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    GetFileSizeEx(h.Get(), &size);
    WholeFile file;
    file.data.reset(new char[static_cast<size_t>(size.QuadPart)]);
    DWORD got = 0;
    ReadFile(h.Get(), file.data.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
    file.size = got;
    return file;
}

void ReadFileMemchr(const std::wstring& path) {
    const WholeFile file = ReadWholeFile(path);
    const char* p = file.data.get();
    const char* end = p + file.size;
    long long lines = 0;
    while (const void* lf = std::memchr(p, '\n', end - p)) {
        ++lines;
        p = static_cast<const char*>(lf) + 1;
    }
    g_sink += lines;
}

void ReadFileMultiByteToWideChar(const std::wstring& path) {
    const WholeFile file = ReadWholeFile(path);
    std::unique_ptr<wchar_t[]> wide(new wchar_t[file.size]);
    g_sink += MultiByteToWideChar(CP_UTF8, 0, file.data.get(), static_cast<int>(file.size),
                                  wide.get(), static_cast<int>(file.size));
}

void ReadFgetws(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rt, ccs=UTF-8");
    if (!f) {
        std::fprintf(stderr, "_wfopen failed\n");
        std::exit(1);
    }
    wchar_t line[1024];
    while (std::fgetws(line, 1024, f))
        g_sink += line[0];
    std::fclose(f);
}

SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

SIZE_T PeakPagefile() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

void WriteLines(const std::wstring& path, unsigned flags, const std::vector<std::wstring>& lines,
                int bufsize = 0) {
    TextFile file;
    file.Open(path.c_str(), TF_WRITE, flags, bufsize);
    for (const std::wstring& line : lines)
        file.WriteString(nullptr, line.c_str());
    file.Close();
}

// The floor that fills of a given size set: the file read or written in such pieces, with nothing
// else done.
void ReadInPieces(const std::wstring& path, int piece) {
    FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::unique_ptr<char[]> buffer(new char[piece]);
    DWORD got = 0;
    while (ReadFile(h.Get(), buffer.get(), static_cast<DWORD>(piece), &got, nullptr) && got > 0)
        g_sink += buffer[0];
}

void WriteInPieces(const std::wstring& path, double bytes, int piece) {
    FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::unique_ptr<char[]> buffer(new char[piece]());
    DWORD done = 0;
    for (double left = bytes; left > 0; left -= piece)
        WriteFile(h.Get(), buffer.get(), static_cast<DWORD>(left < piece ? left : piece), &done,
                  nullptr);
}

void WriteFputws(const std::wstring& path, const std::vector<std::wstring>& lines) {
    FILE* f = _wfopen(path.c_str(), L"wt, ccs=UTF-8");
    for (const std::wstring& line : lines)
        std::fputws(line.c_str(), f);
    std::fclose(f);
}

void WriteWholeText(const std::wstring& path, const std::wstring& text, UINT codepage) {
    const size_t room = text.size() * 3;
    std::unique_ptr<char[]> out(new char[room]);
    const int n = WideCharToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()),
                                      out.get(), static_cast<int>(room), nullptr, nullptr);
    FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    WriteFile(h.Get(), out.get(), static_cast<DWORD>(n), &done, nullptr);
}

double FileBytes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<double>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                               data.nFileSizeLow);
}

void Ratio(const char* what, double value, double goal) {
    std::printf("  %-56s %6.2f  (goal >= %.1f: %s)\n", what, value, goal,
                value >= goal ? "met" : "not met");
}

void Figure(const char* what, double value) {
    std::printf("  %-56s %6.2f\n", what, value);
}

// A TextFile figure on both builds of the text kernels: MB/s on SSE2 (when the processor has
// it) and on the plain build.
struct Both {
    double sse2 = 0;
    double plain = 0;
};

void PrintBoth(const std::string& name, double bytes, double sse2Seconds, double plainSeconds) {
    std::printf("  %-44s %8.1f MiB %9.1f MB/s %9.1f MB/s\n", name.c_str(), bytes / MIB,
                sse2Seconds > 0 ? bytes / MB / sse2Seconds : 0.0, bytes / MB / plainSeconds);
    std::fflush(stdout);
}

// Runs returns the best seconds of one run on the current build.
Both OnBothBuilds(const std::string& name, const std::function<std::pair<double, double>()>& run) {
    Both mbps;
    double bytes = 0, sse2Seconds = 0;
    if (TextKernelsSse2Available()) {
        ForceScalarTextKernels(false);
        const auto r = run();
        bytes = r.first;
        sse2Seconds = r.second;
        mbps.sse2 = bytes / MB / sse2Seconds;
    }
    ForceScalarTextKernels(true);
    const auto r = run();
    ForceScalarTextKernels(false);
    bytes = r.first;
    mbps.plain = bytes / MB / r.second;
    PrintBoth(name, bytes, sse2Seconds, r.second);
    return mbps;
}

Both MeasureBoth(const std::string& name, double bytes, const std::function<void()>& run) {
    return OnBothBuilds(name, [&] { return std::make_pair(bytes, BestSeconds(run)); });
}

} // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = temp;

    std::printf("Text kernels chosen at start: %s (the processor %s SSE2)\n\n",
                CurrentKernels().name, TextKernelsSse2Available() ? "has" : "lacks");
    if (std::strcmp(CurrentKernels().name, "SSE2") != 0)
        std::printf("(so the column headed SSE2 shows the plain build as well)\n\n");
    std::printf("Generating %zu MiB of UTF-8 text and the same text in the other encodings...\n",
                mib);
    const Files files = Generate(dir, mib << 20);
    std::printf("  %lld lines; UTF-8 %.1f MiB, UTF-16 %.1f MiB, ANSI %.1f MiB\n\n", files.lines,
                files.utf8Bytes / MIB, files.utf16Bytes / MIB, files.ansiBytes / MIB);

    std::printf("Reading (MB/s of file bytes, best of %d)%33s %14s\n", REPEATS, "SSE2",
                "plain i686");
    const SIZE_T peakBefore = PeakWorkingSet();
    const SIZE_T pagefileBefore = PeakPagefile();
    const Both utf8Line = MeasureBoth("TextFile ReadLine UTF-8", files.utf8Bytes,
                                      [&] { ReadLines(files.utf8, 0, files.lines); });
    const Both leLine = MeasureBoth("TextFile ReadLine UTF-16LE", files.utf16Bytes,
                                    [&] { ReadLines(files.utf16le, 0, files.lines); });
    const Both beLine = MeasureBoth("TextFile ReadLine UTF-16BE", files.utf16Bytes,
                                    [&] { ReadLines(files.utf16be, 0, files.lines); });
    const Both ansiLine = MeasureBoth("TextFile ReadLine ANSI (code page 1252)", files.ansiBytes,
                                      [&] { ReadLines(files.ansi, TF_ANSI, files.lines); });
    MeasureBoth("TextFile ReadChar UTF-8", files.utf8Bytes, [&] { ReadChars(files.utf8); });
    // The same with 64 KiB reads instead of 4 KiB ones: what the system calls cost.
    constexpr int BIG_BUFFER = 65536;
    const Both utf8Big = MeasureBoth("TextFile ReadLine UTF-8, 64 KiB buffer", files.utf8Bytes,
                                     [&] { ReadLines(files.utf8, 0, files.lines, BIG_BUFFER); });
    const Both leBig = MeasureBoth("TextFile ReadLine UTF-16LE, 64 KiB buffer", files.utf16Bytes,
                                   [&] { ReadLines(files.utf16le, 0, files.lines, BIG_BUFFER); });
    const Both beBig = MeasureBoth("TextFile ReadLine UTF-16BE, 64 KiB buffer", files.utf16Bytes,
                                   [&] { ReadLines(files.utf16be, 0, files.lines, BIG_BUFFER); });
    const Both ansiBig = MeasureBoth("TextFile ReadLine ANSI, 64 KiB buffer", files.ansiBytes, [&] {
        ReadLines(files.ansi, TF_ANSI, files.lines, BIG_BUFFER);
    });
    // The whole text as one line, read with the default 4 KiB fills.
    const Both ansiOne = MeasureBoth("TextFile ReadLine ANSI, all one line", files.ansiBytes,
                                     [&] { ReadLines(files.ansiOneLine, TF_ANSI, 1); });
    const Both utf8One = MeasureBoth("TextFile ReadLine UTF-8, all one line", files.utf8Bytes,
                                     [&] { ReadLines(files.utf8OneLine, 0, 1); });
    const SIZE_T peakAfter = PeakWorkingSet();
    const SIZE_T pagefileAfter = PeakPagefile();

    const double memchrUtf8 = Measure("peer: ReadFile + memchr (UTF-8 file)", files.utf8Bytes,
                                      [&] { ReadFileMemchr(files.utf8); });
    const double memchrUtf16 = Measure("peer: ReadFile + memchr (UTF-16 file)", files.utf16Bytes,
                                       [&] { ReadFileMemchr(files.utf16le); });
    const double memchrAnsi = Measure("peer: ReadFile + memchr (ANSI file)", files.ansiBytes,
                                      [&] { ReadFileMemchr(files.ansi); });
    const double mbtwc = Measure("peer: ReadFile + MultiByteToWideChar (UTF-8)", files.utf8Bytes,
                                 [&] { ReadFileMultiByteToWideChar(files.utf8); });
    const double fgetws =
        Measure("peer: fgetws, ccs=UTF-8", files.utf8Bytes, [&] { ReadFgetws(files.utf8); });
    (void)memchrUtf8;

    // The one-line reads hold the whole line (twice its size as UTF-16, and up to twice that
    // while the block grows); the reads of ordinary lines hold no more than a few lines.
    std::printf(
        "\nPeak memory around the TextFile reads (GetProcessMemoryInfo; the one-line reads\n"
        "hold their whole line)\n");
    std::printf("  peak working set  before %8.1f MiB   after %8.1f MiB\n", peakBefore / MIB,
                peakAfter / MIB);
    std::printf("  peak private bytes before %7.1f MiB   after %8.1f MiB\n", pagefileBefore / MIB,
                pagefileAfter / MIB);

    // The lines to write: the same generator, line feeds translated by the writers.
    std::vector<std::wstring> lines;
    std::wstring whole;
    {
        LineGenerator generator(12345);
        lines.reserve(static_cast<size_t>(files.lines));
        for (long long i = 0; i < files.lines; ++i)
            lines.push_back(generator.Next() + L"\n");
        for (const std::wstring& line : lines) {
            whole.append(line, 0, line.size() - 1);
            whole.append(L"\r\n");
        }
    }
    const std::wstring out = dir + L"bench-out.txt";
    std::printf("\nWriting (MB/s of file bytes, best of %d)%33s %14s\n", REPEATS, "SSE2",
                "plain i686");
    auto writeSeconds = [&](const std::function<void()>& run) {
        double bytes = 0;
        const double seconds = BestSeconds([&] {
            run();
            bytes = FileBytes(out);
        });
        return std::make_pair(bytes, seconds);
    };
    auto writeBoth = [&](const std::string& name, const std::function<void()>& run) {
        return OnBothBuilds(name, [&] { return writeSeconds(run); });
    };
    auto writePeer = [&](const std::string& name, const std::function<void()>& run) {
        const auto r = writeSeconds(run);
        std::printf("  %-44s %8.1f MiB %9.1f MB/s\n", name.c_str(), r.first / MIB,
                    r.first / MB / r.second);
        std::fflush(stdout);
        return r.first / MB / r.second;
    };
    const Both w8 =
        writeBoth("TextFile WriteString UTF-8", [&] { WriteLines(out, TF_UTF8, lines); });
    const Both wLe =
        writeBoth("TextFile WriteString UTF-16LE", [&] { WriteLines(out, TF_UTF16LE, lines); });
    writeBoth("TextFile WriteString UTF-16BE", [&] { WriteLines(out, TF_UTF16BE, lines); });
    const Both wAnsi = writeBoth("TextFile WriteString ANSI (code page 1252)",
                                 [&] { WriteLines(out, TF_ANSI, lines); });
    constexpr int BIG_WRITES = 65536;
    const Both w8Big = writeBoth("TextFile WriteString UTF-8, 64 KiB buffer",
                                 [&] { WriteLines(out, TF_UTF8, lines, BIG_WRITES); });
    const Both wLeBig = writeBoth("TextFile WriteString UTF-16LE, 64 KiB buffer",
                                  [&] { WriteLines(out, TF_UTF16LE, lines, BIG_WRITES); });
    const Both wAnsiBig = writeBoth("TextFile WriteString ANSI, 64 KiB buffer",
                                    [&] { WriteLines(out, TF_ANSI, lines, BIG_WRITES); });
    const double fputws = writePeer("peer: fputws, ccs=UTF-8", [&] { WriteFputws(out, lines); });
    const double wctmb = writePeer("peer: WideCharToMultiByte + WriteFile (UTF-8)",
                                   [&] { WriteWholeText(out, whole, CP_UTF8); });
    const double wctmbAnsi = writePeer("peer: WideCharToMultiByte + WriteFile (1252)",
                                       [&] { WriteWholeText(out, whole, 1252); });

    std::printf("\nWhat the fills cost: the UTF-8 file read or written in pieces, nothing else\n");
    const double read4 = Measure("ReadFile in 4 KiB pieces", files.utf8Bytes,
                                 [&] { ReadInPieces(files.utf8, 4096); });
    const double read64 = Measure("ReadFile in 64 KiB pieces", files.utf8Bytes,
                                  [&] { ReadInPieces(files.utf8, 65536); });
    const double write4 = Measure("WriteFile in 4 KiB pieces", files.utf8Bytes,
                                  [&] { WriteInPieces(out, files.utf8Bytes, 4096); });
    const double write64 = Measure("WriteFile in 64 KiB pieces", files.utf8Bytes,
                                   [&] { WriteInPieces(out, files.utf8Bytes, 65536); });

    std::printf("\nRatios on the SSE2 build (goals), then on the plain build\n");
    Ratio("UTF-8 ReadLine / (ReadFile + MultiByteToWideChar)", utf8Line.sse2 / mbtwc, 2.0);
    Ratio("UTF-8 ReadLine / fgetws", utf8Line.sse2 / fgetws, 8.0);
    Ratio("ANSI ReadLine / (ReadFile + memchr)", ansiLine.sse2 / memchrAnsi, 1.0);
    Figure("UTF-16LE ReadLine / (ReadFile + memchr)", leLine.sse2 / memchrUtf16);
    Figure("UTF-16BE ReadLine / (ReadFile + memchr)", beLine.sse2 / memchrUtf16);
    Ratio("UTF-8 WriteString / (WideCharToMultiByte + WriteFile)", w8.sse2 / wctmb, 1.0);
    Ratio("ANSI WriteString / (WideCharToMultiByte + WriteFile)", wAnsi.sse2 / wctmbAnsi, 1.0);
    Figure("UTF-8 WriteString / fputws", w8.sse2 / fputws);
    Figure("ANSI ReadLine all one line / ordinary lines", ansiOne.sse2 / ansiLine.sse2);
    Figure("UTF-8 ReadLine all one line / ordinary lines", utf8One.sse2 / utf8Line.sse2);
    Figure("UTF-8 ReadLine, 64 KiB / 4 KiB fills", utf8Big.sse2 / utf8Line.sse2);
    Figure("ANSI ReadLine, 64 KiB / 4 KiB fills", ansiBig.sse2 / ansiLine.sse2);
    Figure("UTF-16LE ReadLine, 64 KiB / 4 KiB fills", leBig.sse2 / leLine.sse2);
    Figure("UTF-16BE ReadLine, 64 KiB / 4 KiB fills", beBig.sse2 / beLine.sse2);
    Figure("UTF-8 WriteString, 64 KiB / 4 KiB buffer", w8Big.sse2 / w8.sse2);
    Figure("ANSI WriteString, 64 KiB / 4 KiB buffer", wAnsiBig.sse2 / wAnsi.sse2);
    Figure("UTF-16LE WriteString, 64 KiB / 4 KiB buffer", wLeBig.sse2 / wLe.sse2);
    Figure("UTF-8 WriteString 64 KiB / (WideCharToMultiByte + WriteFile)", w8Big.sse2 / wctmb);
    Figure("ANSI WriteString 64 KiB / (WideCharToMultiByte + WriteFile)",
           wAnsiBig.sse2 / wctmbAnsi);
    std::printf("  %-56s %6.2f ms\n", "time of the 4 KiB reads of the UTF-8 file",
                files.utf8Bytes / MB / read4 * 1000);
    std::printf("  %-56s %6.2f ms\n", "time of the 64 KiB reads of the UTF-8 file",
                files.utf8Bytes / MB / read64 * 1000);
    std::printf("  %-56s %6.2f ms\n", "time of the 4 KiB writes of the UTF-8 file",
                files.utf8Bytes / MB / write4 * 1000);
    std::printf("  %-56s %6.2f ms\n", "time of the 64 KiB writes of the UTF-8 file",
                files.utf8Bytes / MB / write64 * 1000);
    Figure("plain: UTF-8 ReadLine / (ReadFile + MultiByteToWideChar)", utf8Line.plain / mbtwc);
    Figure("plain: UTF-8 ReadLine / fgetws", utf8Line.plain / fgetws);
    Figure("plain: ANSI ReadLine / (ReadFile + memchr)", ansiLine.plain / memchrAnsi);
    Figure("plain: UTF-16LE ReadLine / (ReadFile + memchr)", leLine.plain / memchrUtf16);
    Figure("plain: UTF-16BE ReadLine / (ReadFile + memchr)", beLine.plain / memchrUtf16);
    Figure("plain: UTF-8 WriteString / (WideCharToMultiByte + WriteFile)", w8.plain / wctmb);
    Figure("plain: ANSI WriteString / (WideCharToMultiByte + WriteFile)", wAnsi.plain / wctmbAnsi);
    Figure("plain: ANSI ReadLine all one line / ordinary lines", ansiOne.plain / ansiLine.plain);
    Figure("plain: UTF-8 ReadLine all one line / ordinary lines", utf8One.plain / utf8Line.plain);

    for (const std::wstring* path : {&files.utf8, &files.utf16le, &files.utf16be, &files.ansi,
                                     &files.utf8OneLine, &files.ansiOneLine, &out})
        DeleteFileW(path->c_str());
    return g_sink == 42 ? 1 : 0;
}
