// The C++ library's UTF-8 facet is deprecated but still standard; some libraries warn of it.
#define _SILENCE_CXX17_CODECVT_HEADER_DEPRECATION_WARNING

#include "bench_peers.h"

#include "peer_search.h"
#include "platform/unique_handle.h"

#include <codecvt>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <locale>
#include <vector>

using bc::FileHandle;

namespace {

constexpr int LONGEST_CARRIED_LINE = 1 << 16; // far above the texts' longest line
constexpr int UTF8_LONGEST_SEQUENCE = 4;
constexpr int UTF8_UNIT_BYTES = 3; // at most, for a unit alone or in a pair
constexpr int CRLF_BYTES = 2;
constexpr int LINE_UNITS = 1024; // the C runtime's line buffer

FileHandle OpenFile(const std::wstring& path, DWORD access, DWORD disposition) {
    FileHandle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsValid()) {
        std::fprintf(stderr, "cannot open %ls\n", path.c_str());
        std::exit(1);
    }
    return h;
}

int ReadSome(const FileHandle& h, void* into, int count) {
    DWORD got = 0;
    if (!ReadFile(h.Get(), into, static_cast<DWORD>(count), &got, nullptr))
        return 0;
    return static_cast<int>(got);
}

void WriteAll(const FileHandle& h, const void* bytes, int count) {
    DWORD done = 0;
    if (count > 0)
        WriteFile(h.Get(), bytes, static_cast<DWORD>(count), &done, nullptr);
}

const char* FindLineFeed(const char* p, size_t n) {
    return PeerMemchr(p, '\n', n);
}

const wchar_t* FindLineFeed(const wchar_t* p, size_t n) {
    return PeerWmemchr(p, L'\n', n);
}

// Splits buffers of units into lines in place: each line's CR LF or LF becomes its 0 unit. The
// line cut by a buffer's end is carried, and joined with the start of the next buffer.
template <typename Char> class LineSplitter {
public:
    explicit LineSplitter(std::basic_string<Char>& carry) : carry_(carry) { carry_.clear(); }

    void Split(Char* data, int count, LineSink& sink) {
        Char* p = data;
        Char* const end = data + count;
        while (const Char* found = FindLineFeed(p, static_cast<size_t>(end - p))) {
            Char* lf = p + (found - p);
            if (!carry_.empty()) {
                carry_.append(p, lf);
                EndCarried(sink);
            } else {
                Char* lineEnd = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
                *lineEnd = 0;
                sink.Line(p);
            }
            p = lf + 1;
        }
        carry_.append(p, end);
    }

    // The last line when the file does not end in a line feed.
    void Finish(LineSink& sink) {
        if (!carry_.empty())
            EndCarried(sink);
    }

private:
    void EndCarried(LineSink& sink) {
        if (carry_.back() == '\r')
            carry_.pop_back();
        sink.Line(carry_.c_str());
        carry_.clear();
    }

    std::basic_string<Char>& carry_;
};

// How many bytes at the end of a UTF-8 buffer begin a sequence that the buffer does not finish.
int CutUtf8Sequence(const char* bytes, int count) {
    for (int back = 1; back <= count && back < UTF8_LONGEST_SEQUENCE; ++back) {
        const auto b = static_cast<unsigned char>(bytes[count - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a following byte: look further back
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

PeerBuffers::PeerBuffers(int bufsize)
    : bufsize(bufsize), bytes(new char[bufsize]), units(new wchar_t[bufsize]) {
    wideCarry.reserve(LONGEST_CARRIED_LINE);
    narrowCarry.reserve(LONGEST_CARRIED_LINE);
}

void ReadByBlockConversion(const std::wstring& path, UINT codepage, PeerBuffers& b,
                           LineSink& sink) {
    const FileHandle h = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
    LineSplitter<wchar_t> split(b.wideCarry);
    int kept = 0;
    while (const int got = ReadSome(h, b.bytes.get() + kept, b.bufsize - kept)) {
        const int total = kept + got;
        kept = codepage == CP_UTF8 ? CutUtf8Sequence(b.bytes.get(), total) : 0;
        const int units =
            MultiByteToWideChar(codepage, 0, b.bytes.get(), total - kept, b.units.get(), b.bufsize);
        split.Split(b.units.get(), units, sink);
        std::memmove(b.bytes.get(), b.bytes.get() + total - kept, static_cast<size_t>(kept));
    }
    split.Finish(sink);
}

void ReadByMemchr(const std::wstring& path, PeerBuffers& b, LineSink& sink) {
    const FileHandle h = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
    LineSplitter<char> split(b.narrowCarry);
    while (const int got = ReadSome(h, b.bytes.get(), b.bufsize))
        split.Split(b.bytes.get(), got, sink);
    split.Finish(sink);
}

void ReadByWmemchr(const std::wstring& path, bool swap, PeerBuffers& b, LineSink& sink) {
    const FileHandle h = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
    LineSplitter<wchar_t> split(b.wideCarry);
    while (const int got = ReadSome(h, b.units.get(), b.bufsize)) {
        const int units = got / static_cast<int>(sizeof(wchar_t));
        if (swap)
            PeerSwapBytes(b.units.get(), static_cast<size_t>(units));
        split.Split(b.units.get(), units, sink);
    }
    split.Finish(sink);
}

// A line in a single-byte code page as TextFile writes it: no look-alikes (WC_NO_BEST_FIT_CHARS),
// and a character beyond U+FFFF, which the system gives a default byte a unit, takes one. Only a
// line that took the default is looked at again.
static int NarrowWithoutLookAlikes(UINT codepage, const wchar_t* line, int units, char* out,
                                   int room) {
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, line, units, out, room,
                                      nullptr, &usedDefault);
    if (!usedDefault)
        return n;
    int kept = 0; // one byte a unit: out[i] is the byte of line[i]
    for (int i = 0; i < n; ++i) {
        const bool lowOfAPair = i > 0 && line[i] >= 0xDC00 && line[i] <= 0xDFFF &&
                                line[i - 1] >= 0xD800 && line[i - 1] <= 0xDBFF;
        if (!lowOfAPair)
            out[kept++] = out[i];
    }
    return kept;
}

void WriteByLineConversion(const BenchText& text, const std::wstring& path, UINT codepage,
                           const std::string& mark, PeerBuffers& b) {
    const FileHandle h = OpenFile(path, GENERIC_WRITE, CREATE_ALWAYS);
    const int unitBytes = codepage == CP_UTF8 ? UTF8_UNIT_BYTES : 1;
    char* const out = b.bytes.get();
    std::memcpy(out, mark.data(), mark.size());
    int used = static_cast<int>(mark.size());
    for (const std::wstring& line : text.lines) {
        const int units = static_cast<int>(line.size()) - 1; // without its line feed
        if (used + units * unitBytes + CRLF_BYTES > b.bufsize) {
            WriteAll(h, out, used);
            used = 0;
        }
        if (codepage == CP_UTF8) {
            used += WideCharToMultiByte(codepage, 0, line.data(), units, out + used,
                                        b.bufsize - used, nullptr, nullptr);
        } else {
            used +=
                NarrowWithoutLookAlikes(codepage, line.data(), units, out + used, b.bufsize - used);
        }
        out[used++] = '\r';
        out[used++] = '\n';
    }
    WriteAll(h, out, used);
}

void ReadOnly(const std::wstring& path, PeerBuffers& b) {
    const FileHandle h = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
    while (ReadSome(h, b.bytes.get(), b.bufsize) > 0) {
    }
}

void WriteOnly(const std::wstring& path, double bytes, PeerBuffers& b) {
    const FileHandle h = OpenFile(path, GENERIC_WRITE, CREATE_ALWAYS);
    std::memset(b.bytes.get(), ' ', static_cast<size_t>(b.bufsize));
    for (double left = bytes; left > 0; left -= b.bufsize)
        WriteAll(h, b.bytes.get(), left < b.bufsize ? static_cast<int>(left) : b.bufsize);
}

void ReadByFgetws(const std::wstring& path, int bufsize, LineSink& sink) {
    FILE* f = _wfopen(path.c_str(), L"rt, ccs=UTF-8");
    if (!f) {
        std::fprintf(stderr, "_wfopen failed\n");
        std::exit(1);
    }
    std::setvbuf(f, nullptr, _IOFBF, static_cast<size_t>(bufsize));
    wchar_t line[LINE_UNITS];
    while (std::fgetws(line, LINE_UNITS, f)) {
        if (sink.whole) // the line feed that fgetws keeps, for the check of the lines
            line[std::wcscspn(line, L"\n")] = 0;
        sink.Line(line);
    }
    std::fclose(f);
}

void ReadByWifstream(const std::wstring& path, int bufsize, LineSink& sink) {
    std::vector<wchar_t> buffer(static_cast<size_t>(bufsize) / sizeof(wchar_t));
    std::wifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.imbue(std::locale(std::locale::classic(), new std::codecvt_utf8_utf16<wchar_t>));
    in.open(path.c_str());
    std::wstring line;
    while (std::getline(in, line))
        sink.Line(line.c_str());
}

void WriteByFputws(const BenchText& text, const std::wstring& path, int bufsize) {
    FILE* f = _wfopen(path.c_str(), L"wt, ccs=UTF-8");
    if (!f) {
        std::fprintf(stderr, "_wfopen failed\n");
        std::exit(1);
    }
    std::setvbuf(f, nullptr, _IOFBF, static_cast<size_t>(bufsize));
    for (const std::wstring& line : text.lines)
        std::fputws(line.c_str(), f);
    std::fclose(f);
}
