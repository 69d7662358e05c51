#pragma once
// Helpers shared by the test suites: scratch directories, whole-file reads and writes, hex dumps.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bctest {

using Bytes = std::vector<unsigned char>;

// A heap string of the library's (malloc), freed at the end of the scope.
struct HeapText {
    wchar_t* p;
    explicit HeapText(wchar_t* text) : p(text) {}
    ~HeapText() { std::free(p); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    std::wstring str() const { return p; }
};

// A fresh directory under the system's temporary directory, removed with its files on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& Path() const { return path_; } // ends with a backslash
    std::wstring File(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

Bytes ReadFileBytes(const std::wstring& path);
std::string ReadFileText(const std::wstring& path); // its bytes as they are
void WriteFileBytes(const std::wstring& path, const Bytes& bytes);
Bytes ToBytes(const std::string& text);
std::string HexDump(const Bytes& bytes);
std::wstring Widen(const std::string& text); // ASCII only
// A build path from the Linux side: drive Z: is the Linux root under Wine.
std::wstring FromBuildPath(const std::string& linuxPath);
std::string Narrow(const std::wstring& text); // ASCII only

} // namespace bctest
