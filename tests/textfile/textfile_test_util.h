#pragma once
// Helpers shared by the text-file suites.

#include "blockmem.h"
#include "last_error_text.h"
#include "message_text.h"
#include "test_support.h"
#include "textfile_kernels.h"
#include "textfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tftest {

using bctest::Bytes;

inline Bytes B(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Lines = std::vector<std::wstring>;

// A text of the given UTF-16 units, U+0000 and lone surrogates included.
inline std::wstring W(std::initializer_list<int> units) {
    std::wstring s;
    for (int u : units)
        s.push_back(static_cast<wchar_t>(u));
    return s;
}

// Lines as their units in hexadecimal, one bracket a line, and characters as their values: what
// a failed comparison shows.
inline std::string Describe(const Lines& lines) {
    std::ostringstream out;
    for (const std::wstring& line : lines) {
        out << "[";
        for (wchar_t u : line)
            out << std::hex << static_cast<int>(static_cast<unsigned short>(u)) << " ";
        out << "]";
    }
    return out.str();
}

inline std::string Describe(const std::vector<int>& chars) {
    std::ostringstream out;
    for (int c : chars)
        out << std::hex << c << " ";
    return out.str();
}

// The text that message id gets from the system's text for code, in the argument order of the
// read and write failures (code, name, text) or of the open failures (name, code, text).
inline std::wstring IoMessage(unsigned id, DWORD code, const std::wstring& name) {
    wchar_t* systemText = GetSystemErrorText(code);
    wchar_t* text =
        FormatMessageText(MAKEINTRESOURCEW(id), static_cast<int>(code), name.c_str(), systemText);
    std::wstring result = text;
    std::free(text);
    std::free(systemText);
    return result;
}

inline std::wstring OpenMessage(unsigned id, const std::wstring& name, DWORD code) {
    wchar_t* systemText = GetSystemErrorText(code);
    wchar_t* text =
        FormatMessageText(MAKEINTRESOURCEW(id), name.c_str(), static_cast<int>(code), systemText);
    std::wstring result = text;
    std::free(text);
    std::free(systemText);
    return result;
}

inline std::wstring LastErrorText() {
    const wchar_t* text = GetLastErrorText();
    return text ? text : L"(none)";
}

// A caller's line block, freed at the end of the scope.
struct LineBlock {
    void* p = nullptr;
    ~LineBlock() { BlockFree(p); }
    std::wstring Wide() const { return p ? std::wstring(static_cast<const wchar_t*>(p)) : L""; }
    std::string Narrow() const { return p ? std::string(static_cast<const char*>(p)) : ""; }
    // All units of the line that the block's length covers, 0 units included (the terminator
    // left out).
    std::wstring Units() const {
        const int length = BlockLength(p);
        return length >= 2 ? std::wstring(static_cast<const wchar_t*>(p), length / 2 - 1) : L"";
    }
    std::string NarrowBytes() const {
        const int length = BlockLength(p);
        return length >= 1 ? std::string(static_cast<const char*>(p), length - 1) : "";
    }
};

// Runs a test on one build of the text kernels (plain: the i686 one; otherwise the one chosen
// at start) and goes back to the one chosen at start.
class KernelBuild {
public:
    explicit KernelBuild(bool plain) { ForceScalarTextKernels(plain); }
    ~KernelBuild() { ForceScalarTextKernels(false); }
    KernelBuild(const KernelBuild&) = delete;
    KernelBuild& operator=(const KernelBuild&) = delete;
};

// Runs run() on the SSE2 build of the text kernels (where the processor has SSE2) and then on the
// plain build.
template <typename Run> void OnBothKernelBuilds(Run run) {
    for (bool plain : {false, true}) {
        if (!plain && !TextKernelsSse2Available())
            continue;
        const KernelBuild build(plain);
        SCOPED_TRACE(plain ? "plain build" : "SSE2 build");
        run();
    }
}

} // namespace tftest
