/*
 * Implements the scratch directories, whole-file access and text conversions that the test suites
 * share. A TempDir makes its directory on construction and clears it through RemoveTree on
 * destruction, so it has to outlive the use of the paths built from it. File errors are reported
 * as test failures at the point of the call, and the conversions are plain character-by-character
 * ones meant for test paths and messages.
 */
#include "test_support.h"

#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace bctest {

namespace {

// dir must end with a backslash, since the wildcard and the entry names are appended directly.
// Contents go before the directory, because RemoveDirectoryW accepts only an empty one.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    const bc::FindHandle find(FindFirstFileW((dir + L"*").c_str(), &entry));
    if (find.IsValid()) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two entries would recurse into the same directory without end or
            // climb into its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + L"\\");
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.Get(), &entry));
    }
    RemoveDirectoryW(dir.c_str());
}

} // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // Keeps names apart within one process even when the tick count has not moved between two
    // directories.
    static unsigned counter = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"bctest-%lu-%u-%u\\", GetCurrentProcessId(), GetTickCount(), ++counter);
        path_ = std::wstring(base) + name;
        // Creation fails if the name already exists, so success means that the directory is new;
        // otherwise the next counter value is tried.
        if (CreateDirectoryW(path_.c_str(), nullptr))
            break;
    }
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

Bytes ReadFileBytes(const std::wstring& path) {
    const bc::FileHandle h(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsValid()) {
        // ASSERT macros return without a value and so cannot be used here; the failure is recorded
        // and the caller gets empty bytes.
        ADD_FAILURE() << "cannot open " << Narrow(path);
        return {};
    }
    Bytes bytes;
    unsigned char chunk[65536];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file.
    while (ReadFile(h.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

std::string ReadFileText(const std::wstring& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::wstring& path, const Bytes& bytes) {
    const bc::FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(h.IsValid()) << "cannot create " << Narrow(path);
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ASSERT_EQ(written, bytes.size());
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string HexDump(const Bytes& bytes) {
    std::string out;
    // Room for two digits, a space and the terminator. The bytes 0A FF come out as "0A FF", with
    // the last space dropped below.
    char hex[4];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring FromBuildPath(const std::string& linuxPath) {
    // Expects an absolute path: "/a/b" becomes "Z:\a\b".
    std::wstring path = L"Z:" + Widen(linuxPath);
    for (wchar_t& ch : path)
        if (ch == L'/')
            ch = L'\\';
    return path;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace bctest
