#pragma once
// The peers of the text benchmark: the platform's own conversions, a buffer or a line at a time,
// with the same buffer size as TextFile and the line split done in place by the SSE2 line search
// that a user's own code gets on Windows (peer_search.h). Each peer produces the same lines or the
// same file as the TextFile path it is measured against; nothing is allocated while it runs (its
// buffers are made beforehand).

#include "bench_texts.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Where the lines go. A check run digests every unit of every line; a timed run looks at the
// first unit only, the same for TextFile and for the peers.
struct LineSink {
    static constexpr std::uint64_t OFFSET = 14695981039346656037ull; // FNV-1a
    static constexpr std::uint64_t PRIME = 1099511628211ull;

    bool whole = false;
    std::uint64_t digest = OFFSET;
    long long lines = 0;

    template <typename Char> void Line(const Char* p) {
        using Unit = std::make_unsigned_t<Char>;
        ++lines;
        if (!whole) {
            digest += static_cast<Unit>(p[0]);
            return;
        }
        for (; *p; ++p)
            digest = (digest ^ static_cast<Unit>(*p)) * PRIME;
        digest = (digest ^ 0x10000u) * PRIME; // the end of the line
    }
};

// A peer's memory for one buffer size.
struct PeerBuffers {
    explicit PeerBuffers(int bufsize);

    int bufsize;
    std::unique_ptr<char[]> bytes;    // bufsize bytes: the file's data, or the bytes written
    std::unique_ptr<wchar_t[]> units; // bufsize units: a buffer's conversion
    std::wstring wideCarry;           // the line cut by the end of a buffer
    std::string narrowCarry;
};

// ReadFile of one buffer, one MultiByteToWideChar per buffer (a sequence cut by the buffer's end
// is carried into the next), the lines split in place.
void ReadByBlockConversion(const std::wstring& path, UINT codepage, PeerBuffers& b, LineSink& sink);
// ReadFile and memchr: the narrow lines as they are.
void ReadByMemchr(const std::wstring& path, PeerBuffers& b, LineSink& sink);
// ReadFile and wmemchr, each buffer byte-swapped first when swap is set.
void ReadByWmemchr(const std::wstring& path, bool swap, PeerBuffers& b, LineSink& sink);
// Each line converted by itself with WideCharToMultiByte into the buffer, its line feed written
// as CR LF, the buffer written to the file when the next line might not fit. mark goes first.
void WriteByLineConversion(const BenchText& text, const std::wstring& path, UINT codepage,
                           const std::string& mark, PeerBuffers& b);

// The floor that the buffer size sets: the file read, or as many bytes written, in pieces of the
// buffer's size, with nothing else done.
void ReadOnly(const std::wstring& path, PeerBuffers& b);
void WriteOnly(const std::wstring& path, double bytes, PeerBuffers& b);

// The C runtime's and the C++ library's ways, for information. Their lines and files are checked
// like the other peers' (in a check run, the line feed that fgetws keeps is dropped).
void ReadByFgetws(const std::wstring& path, int bufsize, LineSink& sink);
void ReadByWifstream(const std::wstring& path, int bufsize, LineSink& sink);
void WriteByFputws(const BenchText& text, const std::wstring& path, int bufsize);
