/*
 * Builds a benchmark text by drawing random lines and encoding each one four ways as it is
 * produced, so every file holds the same lines. Generate's loop is driven by the UTF-8 byte count,
 * which ChunkedFile::Append advances through its reference to the EncodedFile. The last bytes
 * reach the disk when the ChunkedFile objects are destroyed at the end of Generate, before
 * MakeText returns.
 */
#include "bench_texts.h"

#include "platform/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using bc::FileHandle;

namespace {

constexpr size_t CHUNK = 1 << 20;
constexpr int MIN_LINE = 20;
constexpr int MAX_LINE = 200;

// One line at a time; the kind of each character is drawn per mille.
class LineGenerator {
public:
    LineGenerator(TextMix mix, unsigned seed) : mix_(mix), rng_(seed) {}

    std::wstring Next() {
        const int n = std::uniform_int_distribution<int>(MIN_LINE, MAX_LINE)(rng_);
        std::wstring line;
        // Length is counted in UTF-16 units, so a surrogate pair appended at 199 of 200 gives 201.
        while (static_cast<int>(line.size()) < n)
            Append(line, std::uniform_int_distribution<int>(0, 999)(rng_));
        return line;
    }

private:
    int Letter() { return std::uniform_int_distribution<int>(0, 25)(rng_); }
    int Ideograph() { return 0x4E00 + std::uniform_int_distribution<int>(0, 0x4FFF)(rng_); }

    // k below 1000 gives 15% spaces, 78% letters and 7% digits. AppendMixed passes only k below
    // 930, so its lines get no digits.
    void AppendAscii(std::wstring& line, int k) {
        if (k < 150)
            line.push_back(L' ');
        else if (k < 930)
            line.push_back(static_cast<wchar_t>(L'a' + Letter()));
        else
            line.push_back(static_cast<wchar_t>(L'0' + Letter() % 10));
    }

    void Append(std::wstring& line, int k) {
        switch (mix_) {
        case TextMix::Ascii:
            return AppendAscii(line, k);
        case TextMix::Latin:
            if (k < 30)
                return line.push_back(static_cast<wchar_t>(0xE0 + Letter()));
            // Stretches 30..999 back over the per mille scale (30 gives 0, 999 gives 998), which
            // keeps AppendAscii's proportions.
            return AppendAscii(line, (k - 30) * 1000 / 970);
        case TextMix::Cjk:
            // k is 0..99 here; times ten it spans 0..990, again in AppendAscii's proportions.
            if (k < 100)
                return AppendAscii(line, k * 10);
            return line.push_back(static_cast<wchar_t>(Ideograph()));
        case TextMix::Mixed:
            return AppendMixed(line, k);
        }
    }

    void AppendMixed(std::wstring& line, int k) {
        if (k < 930)
            AppendAscii(line, k);
        else if (k < 960)
            line.push_back(static_cast<wchar_t>(0xE0 + Letter())); // Latin-1
        else if (k < 975)
            line.push_back(static_cast<wchar_t>(0x3B1 + Letter() % 24)); // Greek
        else if (k < 990)
            line.push_back(static_cast<wchar_t>(0x4E00 + Letter() * 37)); // CJK
        else if (k < 995)
            line.push_back(L'\u20AC');
        else {
            // Both halves go in during one call, so no line ends in half a pair and each line can
            // be converted by itself.
            line.push_back(static_cast<wchar_t>(0xD83D)); // U+1F600 and neighbours
            line.push_back(static_cast<wchar_t>(0xDE00 + Letter()));
        }
    }

    TextMix mix_;
    std::mt19937 rng_;
};

// A file written in big pieces.
class ChunkedFile {
public:
    explicit ChunkedFile(EncodedFile& file)
        : file_(file), handle_(CreateFileW(file.path.c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!handle_.IsValid()) {
            std::fprintf(stderr, "cannot create %ls\n", file.path.c_str());
            std::exit(1);
        }
    }
    // The body runs before the members are destroyed, so handle_ is still there for the last
    // partial chunk.
    ~ChunkedFile() { Flush(); }
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    void Append(const void* data, size_t n) {
        const auto* p = static_cast<const char*>(data);
        pending_.insert(pending_.end(), p, p + n);
        // Counts bytes still pending too, so Generate sees the size without waiting for a flush.
        file_.bytes += static_cast<double>(n);
        if (pending_.size() >= CHUNK)
            Flush();
    }

private:
    void Flush() {
        DWORD done = 0;
        if (!pending_.empty())
            WriteFile(handle_.Get(), pending_.data(), static_cast<DWORD>(pending_.size()), &done,
                      nullptr);
        pending_.clear();
    }
    EncodedFile& file_;
    FileHandle handle_;
    std::vector<char> pending_;
};

void AppendNarrow(ChunkedFile& file, UINT codepage, const std::wstring& line, std::string& room) {
    // Three bytes a unit always suffice: a single unit takes at most three in UTF-8, a surrogate
    // pair four for its two units, and code page 1252 one a unit.
    room.resize(3 * line.size());
    const int n = WideCharToMultiByte(codepage, 0, line.data(), static_cast<int>(line.size()),
                                      &room[0], static_cast<int>(room.size()), nullptr, nullptr);
    file.Append(room.data(), static_cast<size_t>(n));
}

// The lines of the text, and its four files written in full.
void Generate(TextMix mix, size_t targetBytes, BenchText& text) {
    ChunkedFile utf8(text.utf8), ansi(text.ansi), le(text.utf16le), be(text.utf16be);
    // The fixed seed makes repeated runs of one build measure the same text.
    LineGenerator generator(mix, 12345);
    std::string room;
    while (text.utf8.bytes < static_cast<double>(targetBytes)) {
        std::wstring line = generator.Next();
        text.lines.push_back(line + L"\n");
        line += L"\r\n";
        AppendNarrow(utf8, CP_UTF8, line, room);
        AppendNarrow(ansi, 1252, line, room);
        le.Append(line.data(), line.size() * sizeof(wchar_t));
        // Swaps in place, so it must follow the other three appends. 0x0041 becomes 0x4100, stored
        // as the bytes 00 41.
        for (wchar_t& u : line)
            u = static_cast<wchar_t>((u >> 8) | (u << 8));
        be.Append(line.data(), line.size() * sizeof(wchar_t));
    }
}

} // namespace

BenchText MakeText(const char* name, TextMix mix, size_t targetBytes, const std::wstring& dir) {
    // dir is joined as it is and must end in a separator. The name is widened char by char, which
    // suits ASCII names.
    const std::wstring stem = dir + L"bench-" + std::wstring(name, name + std::strlen(name));
    BenchText text{name,
                   {},
                   {stem + L"-utf8.txt"},
                   {stem + L"-ansi.txt"},
                   {stem + L"-utf16le.txt"},
                   {stem + L"-utf16be.txt"}};
    Generate(mix, targetBytes, text);
    return text;
}

void DeleteText(const BenchText& text) {
    for (const EncodedFile* file : {&text.utf8, &text.ansi, &text.utf16le, &text.utf16be})
        DeleteFileW(file->path.c_str());
}
