// ANSI text in the double-byte code pages and in UTF-8 as the system's ANSI code page. Each run
// of this suite has one ANSI code page, set by the locale it runs under (see CMakeLists.txt);
// BC_EXPECTED_ACP names it, so that a locale that did not take effect fails instead of passing
// on code page 1252.

#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using bctest::HexDump;
using bctest::ReadFileBytes;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

// Two characters of the code page that take more than one byte each, and their units.
struct CodePageText {
    UINT codepage;
    Bytes bytes;
    std::wstring units;
};

const CodePageText kTexts[] = {
    {932, B({0x82, 0xA0, 0x82, 0xA2}), W({0x3042, 0x3044})},
    {936, B({0xC4, 0xE3, 0xBA, 0xC3}), W({0x4F60, 0x597D})},
    {949, B({0xB0, 0xA1, 0xB3, 0xAA}), W({0xAC00, 0xB098})},
    {950, B({0xA4, 0xA4, 0xA4, 0xE5}), W({0x4E2D, 0x6587})},
    {65001, B({0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), W({0x20AC, 0xD83D, 0xDE00})},
};

class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* expected = std::getenv("BC_EXPECTED_ACP");
        ASSERT_NE(nullptr, expected) << "run under a locale, with BC_EXPECTED_ACP";
        ASSERT_EQ(static_cast<UINT>(std::atoi(expected)), GetACP());
        for (const CodePageText& t : kTexts) {
            if (t.codepage == GetACP())
                text = &t;
        }
        ASSERT_NE(nullptr, text);
    }
    const CodePageText* text = nullptr;
};

// Lines of fewer units than bytes: each line's block is exactly as long as its units, however
// long the line before it was, and a 0 byte is U+0000 inside the line.
TEST_F(CodePageTest, AnsiLinesAreAsLongAsTheirUnits) {
    const Bytes bytes =
        Concat(Concat(Concat(bctest::ToBytes("ABCDEFGHIJ\n"), text->bytes), B({0x0A})),
               Concat(Concat(text->bytes, B({0, 'A', 0x0D, 0x0A})), B({'x'})));
    const Lines expected = {L"ABCDEFGHIJ", text->units, text->units + W({0, 'A'}), L"x"};
    TempDir dir;
    const std::wstring path = dir.File(L"ansi.txt");
    WriteFileBytes(path, bytes);
    OnBothKernelBuilds([&] {
        for (int bufsize : {1, 3, 0}) {
            SCOPED_TRACE(::testing::Message() << "bufsize " << bufsize);
            TextFile file;
            ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_ANSI, bufsize));
            Lines lines;
            LineBlock line;
            while (file.ReadLine(nullptr, &line.p) == 0 && lines.size() < 10)
                lines.push_back(line.Units()); // as long as the block's length says
            EXPECT_EQ(Describe(expected), Describe(lines));
        }
    });
}

// A character outside the Basic Multilingual Plane: written in the code page's own form where it
// has one (UTF-8), else replaced by the default text once, not once per surrogate.
TEST_F(CodePageTest, AnsiWritingReplacesAPairOnce) {
    const bool utf8 = text->codepage == CP_UTF8;
    struct Case {
        const char* name;
        std::function<int(TextFile&, BOOL*)> write;
    };
    const Case cases[] = {
        {"WriteString",
         [](TextFile& f, BOOL* used) { return f.WriteString(used, L"a\U0001F600b"); }},
        {"WriteChar",
         [](TextFile& f, BOOL* used) {
             BOOL any = FALSE;
             int result = f.WriteChar(used, 'a');
             for (int ch : {0x1F600, int{'b'}}) {
                 if (result == 0)
                     result = f.WriteChar(used, ch);
                 any |= *used;
             }
             *used = any;
             return result;
         }},
        {"pair split across writes",
         [](TextFile& f, BOOL* used) {
             BOOL any = FALSE;
             int result = f.WriteString(used, L"a\xD83D");
             any |= *used;
             if (result == 0)
                 result = f.WriteString(used, L"\xDE00"
                                              L"b");
             *used |= any;
             return result;
         }},
    };
    const Bytes expected = utf8 ? B({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}) : B({'a', '#', 'b'});
    TempDir dir;
    const std::wstring path = dir.File(L"pair.txt");
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            BOOL usedDefault = 2;
            {
                TextFile file;
                file.SetDefaultChar("#");
                ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_ANSI, 0));
                EXPECT_EQ(0, c.write(file, &usedDefault));
                EXPECT_EQ(0, file.Close());
            }
            EXPECT_EQ(HexDump(expected), HexDump(ReadFileBytes(path)));
            EXPECT_EQ(utf8 ? FALSE : TRUE, usedDefault);
        }
    });
}

} // namespace
