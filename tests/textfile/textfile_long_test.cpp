// Texts of gigabyte size, in an executable that may use the whole 32-bit address space, as a
// host that is large-address aware lets the library do.

#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <new>

using bc::FileHandle;
using bctest::HexDump;
using bctest::TempDir;
using namespace tftest;

// The text that once overran the heap: 536,870,700 characters in one WriteString of an ANSI
// file. The text alone takes 1 GiB; where even the whole address space has no room for it, the
// test is skipped.
TEST(LongTextTest, HalfAGigaCharacterAnsiTextIsWrittenWhole) {
    constexpr int LENGTH = 536870700;
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[LENGTH + 1]);
    if (!text)
        GTEST_SKIP() << "no room for a text of 1 GiB in this process";
    std::wmemset(text.get(), L'a', LENGTH);
    text[0] = L'\u00E9';
    text[LENGTH - 1] = L'z';
    text[LENGTH] = L'\0';
    TempDir dir;
    const std::wstring path = dir.File(L"long.txt");
    {
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_ANSI, 0));
        // A short text first, so that the writer holds a conversion block of 1 KiB already.
        EXPECT_EQ(0, file.WriteString(nullptr, L"<"));
        EXPECT_EQ(0, file.WriteString(nullptr, text.get()));
        EXPECT_EQ(0, file.Close());
    }
    text.reset();
    FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.IsValid());
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h.Get(), &size));
    EXPECT_EQ(1 + LENGTH, size.QuadPart);
    auto bytesAt = [&](LONGLONG offset) {
        LARGE_INTEGER at;
        at.QuadPart = offset;
        unsigned char b[3] = {};
        DWORD got = 0;
        SetFilePointerEx(h.Get(), at, nullptr, FILE_BEGIN);
        ReadFile(h.Get(), b, 3, &got, nullptr);
        return Bytes(b, b + got);
    };
    EXPECT_EQ(HexDump(B({'<', 0xE9, 'a'})), HexDump(bytesAt(0)));
    EXPECT_EQ(HexDump(B({'a', 'a', 'a'})), HexDump(bytesAt(LENGTH / 2)));
    EXPECT_EQ(HexDump(B({'a', 'a', 'z'})), HexDump(bytesAt(LENGTH - 2)));
    h.Reset();
    DeleteFileW(path.c_str());
}
