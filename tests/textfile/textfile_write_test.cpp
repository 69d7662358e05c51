// Writing: marks, encodings, line-feed translation, appending, buffering and the default
// character of the ANSI code page.

#include "block_heap.h"
#include "messages.h"
#include "textfile_test_util.h"
#include "textfile_writers.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cstdarg>
#include <functional>
#include <iterator>

using bc::FileHandle;
using bctest::HeapText;
using bctest::HexDump;
using bctest::ReadFileBytes;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

// The byte-order mark that a file written with these flags starts with (none for ANSI).
Bytes MarkOf(unsigned flags) {
    // The encoding is held in the low byte, so flags such as TF_KEEPLF are masked off before the
    // choice: TF_UTF8 | TF_KEEPLF still gives EF BB BF. Flags of 0 reach the default branch
    // together with TF_ANSI and give no mark, which agrees with 0 meaning ANSI in the
    // AnsiByDefaultLf case.
    switch (flags & 0xFF) {
    case TF_UTF8:
        return B({0xEF, 0xBB, 0xBF});
    case TF_UTF16LE:
        return B({0xFF, 0xFE});
    case TF_UTF16BE:
        return B({0xFE, 0xFF});
    default:
        return {};
    }
}

// Opens out.txt for writing, hands the open file to the callback, closes it and returns what is
// then on disk. The read has to follow Close, because buffered bytes and a held high surrogate go
// out only then. The same path is used on each call and TF_WRITE empties an existing file, so one
// TempDir serves a whole table of cases. The checks are EXPECT rather than ASSERT because a fatal
// assertion cannot be used in a function that returns a value; the callback therefore runs even
// when Open has failed.
Bytes WriteAndRead(const TempDir& dir, unsigned flags,
                   const std::function<void(TextFile&)>& write) {
    const std::wstring path = dir.File(L"out.txt");
    TextFile file;
    EXPECT_EQ(0, file.Open(path.c_str(), TF_WRITE, flags, 0));
    write(file);
    EXPECT_EQ(0, file.Close());
    return ReadFileBytes(path);
}

// One WriteString call and the complete file it must leave. The expected bytes include the mark
// here, unlike those of CharCase and LoneHighCase, so that the presence or absence of the mark is
// itself under test. The text is passed with c_str(), so a U+0000 inside it would end it early.
struct StringCase {
    const char* name;
    unsigned flags;
    std::wstring text;
    Bytes expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(WriteStringTest, WritesTheExpectedBytes) {
    const StringCase& c = GetParam();
    TempDir dir;
    const Bytes bytes = WriteAndRead(dir, c.flags, [&](TextFile& file) {
        EXPECT_EQ(0, file.WriteString(nullptr, c.text.c_str()));
    });
    // Compared as hex dumps, so that a failure shows the bytes themselves.
    EXPECT_EQ(HexDump(c.expected), HexDump(bytes));
}

// U+1F600 as its surrogate pair: (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) + 0x10000 = 0xF400
// + 0x200 + 0x10000 = 0x1F600. In UTF-8 that is F0 9F 98 80. These arrays become std::wstring
// through a pointer, so each needs its closing 0.
const wchar_t kPair[] = {0xD83D, 0xDE00, 0};
// Nothing follows the high surrogate, so it is still waiting for a low half when the write ends,
// and it reaches the file as U+FFFD on the close.
const wchar_t kHighAtEnd[] = {L'x', 0xD83D, 0};
const wchar_t kHighThenA[] = {0xD83D, 0x0041, 0};
// A low surrogate without a high one in front is not replaced: UTF-8 writes it in the plain
// three-byte form ED B0 80, and UTF-16 passes the unit through.
const wchar_t kLoneLow[] = {0xDC00, 0};

// Each line feed becomes CR LF without a look at the unit in front, so "\r\n" comes out as 0D 0D
// 0A. Empty text still counts as a write and brings the mark. The UTF-8 cases sit on the length
// borders: U+07FF is the last two-byte form (DF BF) and U+0800 the first three-byte one (E0 A0
// 80). AnsiLatin1 expects E9 for U+00E9, so it needs a system code page such as 1252 that has the
// character at that place.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WriteStringTest,
    ::testing::Values(
        StringCase{"Utf8Lines", TF_UTF8, L"a\nb", B({0xEF, 0xBB, 0xBF, 0x61, 0x0D, 0x0A, 0x62})},
        StringCase{"Utf8KeepLf", TF_UTF8 | TF_KEEPLF, L"a\nb",
                   B({0xEF, 0xBB, 0xBF, 0x61, 0x0A, 0x62})},
        StringCase{"AnsiByDefaultLf", 0, L"\n", B({0x0D, 0x0A})},
        StringCase{"TwoLineFeeds", TF_ANSI, L"\n\n", B({0x0D, 0x0A, 0x0D, 0x0A})},
        StringCase{"CrLfInTextKeepsCr", TF_ANSI, L"\r\n", B({0x0D, 0x0D, 0x0A})},
        StringCase{"EmptyTextUtf8WritesMark", TF_UTF8, L"", B({0xEF, 0xBB, 0xBF})},
        StringCase{"EmptyTextUtf16LeWritesMark", TF_UTF16LE, L"", B({0xFF, 0xFE})},
        StringCase{"EmptyTextUtf16BeWritesMark", TF_UTF16BE, L"", B({0xFE, 0xFF})},
        StringCase{"EmptyTextAnsiHasNoMark", TF_ANSI, L"", B({})},
        StringCase{"Utf16LeA", TF_UTF16LE, L"A", B({0xFF, 0xFE, 0x41, 0x00})},
        StringCase{"Utf16BeA", TF_UTF16BE, L"A", B({0xFE, 0xFF, 0x00, 0x41})},
        StringCase{"Utf16LeLineFeed", TF_UTF16LE, L"\n", B({0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00})},
        StringCase{"Utf16BeLineFeed", TF_UTF16BE, L"\n", B({0xFE, 0xFF, 0x00, 0x0D, 0x00, 0x0A})},
        StringCase{"Utf16BePair", TF_UTF16BE, kPair, B({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00})},
        StringCase{"Utf16LeLoneSurrogates", TF_UTF16LE, kLoneLow, B({0xFF, 0xFE, 0x00, 0xDC})},
        StringCase{"Utf8A", TF_UTF8, L"A", B({0xEF, 0xBB, 0xBF, 0x41})},
        StringCase{"Utf8TwoAndThreeBytes", TF_UTF8, L"\u00E9\u07FF\u0800\u20AC\uFFFF",
                   B({0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xE2, 0x82, 0xAC,
                      0xEF, 0xBF, 0xBF})},
        StringCase{"Utf8Pair", TF_UTF8, kPair, B({0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80})},
        StringCase{"Utf8HighSurrogateLast", TF_UTF8, kHighAtEnd,
                   B({0xEF, 0xBB, 0xBF, 0x78, 0xEF, 0xBF, 0xBD})},
        StringCase{"Utf8HighSurrogateThenA", TF_UTF8, kHighThenA,
                   B({0xEF, 0xBB, 0xBF, 0xEF, 0xBF, 0xBD, 0x41})},
        StringCase{"Utf8LoneLowSurrogate", TF_UTF8, kLoneLow,
                   B({0xEF, 0xBB, 0xBF, 0xED, 0xB0, 0x80})},
        StringCase{"AnsiLatin1", TF_ANSI, L"\u00E9", B({0xE9})}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

struct CharCase {
    const char* name;
    unsigned flags;
    // An int and not a wchar_t, so that a case can hold characters beyond U+FFFF as well as values
    // that are no code point, negative ones included.
    int ch;
    Bytes expected; // behind the mark
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CharCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteCharTest : public ::testing::TestWithParam<CharCase> {};

TEST_P(WriteCharTest, WritesTheExpectedBytes) {
    const CharCase& c = GetParam();
    TempDir dir;
    const Bytes bytes = WriteAndRead(
        dir, c.flags, [&](TextFile& file) { EXPECT_EQ(0, file.WriteChar(nullptr, c.ch)); });
    // The table lists just the bytes of the character; the mark that the first write puts in front
    // is added here from the same flags.
    EXPECT_EQ(HexDump(Concat(MarkOf(c.flags), c.expected)), HexDump(bytes));
}

// 0x12345 shows how the pair is formed: 0x12345 - 0x10000 = 0x2345, whose upper part 0x2345 >> 10
// = 0x8 gives D808 and whose lower ten bits 0x345 give DF45. Little-endian that is 08 D8 45 DF,
// big-endian D8 08 DF 45. A line feed given as a character is translated just as one in a string
// is, unless TF_KEEPLF is set.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WriteCharTest,
    ::testing::Values(
        CharCase{"Utf8Supplementary", TF_UTF8, 0x1F600, B({0xF0, 0x9F, 0x98, 0x80})},
        CharCase{"Utf8Largest", TF_UTF8, 0x10FFFF, B({0xF4, 0x8F, 0xBF, 0xBF})},
        // A high surrogate waits for its low half; the close ends the wait.
        CharCase{"Utf8LoneHighSurrogate", TF_UTF8, 0xD800, B({0xEF, 0xBF, 0xBD})},
        CharCase{"Utf8LoneLowSurrogate", TF_UTF8, 0xDC00, B({0xED, 0xB0, 0x80})},
        // Values that are no code point would give bytes that are not UTF-8.
        CharCase{"Utf8AboveLargestIsReplaced", TF_UTF8, 0x110000, B({0xEF, 0xBF, 0xBD})},
        CharCase{"Utf8HugeIsReplaced", TF_UTF8, 0x7FFFFFFF, B({0xEF, 0xBF, 0xBD})},
        CharCase{"Utf8NegativeIsReplaced", TF_UTF8, -1, B({0xEF, 0xBF, 0xBD})},
        CharCase{"Utf8LineFeed", TF_UTF8, 10, B({0x0D, 0x0A})},
        CharCase{"Utf8LineFeedKept", TF_UTF8 | TF_KEEPLF, 10, B({0x0A})},
        CharCase{"AnsiLineFeed", TF_ANSI, 10, B({0x0D, 0x0A})},
        CharCase{"AnsiLatin1", TF_ANSI, 0xE9, B({0xE9})},
        CharCase{"Utf16LeSupplementaryIsAPair", TF_UTF16LE, 0x12345, B({0x08, 0xD8, 0x45, 0xDF})},
        CharCase{"Utf16BeSupplementaryIsAPair", TF_UTF16BE, 0x12345, B({0xD8, 0x08, 0xDF, 0x45})}),
    [](const ::testing::TestParamInfo<CharCase>& info) { return info.param.name; });

// UTF-8: a high surrogate that no low surrogate follows is written as U+FFFD, and the unit
// behind it is written in its own right. On both kernel builds, through every way of writing.
struct LoneHighCase {
    const char* name;
    unsigned flags;
    std::wstring text;
    Bytes expected; // behind the mark
};

// In ThenPair the first D83D is replaced and the second one still joins DE00, so a wrong pairing
// must not swallow a unit. In TwoHighs DBFF is a high surrogate too, so it cannot complete D800
// and both are replaced. ThenLongAscii puts 40 units behind the surrogate, several SSE2 registers
// of 8 units, so that a vector loop has work right after the replacement.
const LoneHighCase kLoneHigh[] = {
    {"ThenAscii", TF_UTF8, {0xD83D, 'A'}, B({0xEF, 0xBF, 0xBD, 0x41})},
    {"ThenLineFeedKept", TF_UTF8 | TF_KEEPLF, {0xD83D, 0x0A}, B({0xEF, 0xBF, 0xBD, 0x0A})},
    {"ThenLineFeed", TF_UTF8, {0xD83D, 0x0A}, B({0xEF, 0xBF, 0xBD, 0x0D, 0x0A})},
    {"ThenPair", TF_UTF8, {0xD83D, 0xD83D, 0xDE00}, B({0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80})},
    {"TwoHighs", TF_UTF8, {0xD800, 0xDBFF, 'x'}, B({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x78})},
    {"ThenTwoBytes", TF_UTF8, {0xDBFF, 0xE9}, B({0xEF, 0xBF, 0xBD, 0xC3, 0xA9})},
    {"ThenLongAscii", TF_UTF8, std::wstring{0xD83D} + std::wstring(40, L'a'),
     Concat(B({0xEF, 0xBF, 0xBD}), Bytes(40, 'a'))},
    {"Last", TF_UTF8, {'x', 0xD83D}, B({0x78, 0xEF, 0xBF, 0xBD})},
    {"LoneLowKeepsItsForm", TF_UTF8, {0xDC00, 'x'}, B({0xED, 0xB0, 0x80, 0x78})},
};

// TextFile::WriteFormattedV takes a va_list, which only a variadic function can make from its
// arguments, hence this wrapper. The result is kept in a variable because va_end has to run after
// the call and before the return.
int WriteFormattedV(TextFile& file, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int result = file.WriteFormattedV(nullptr, format, args);
    va_end(args);
    return result;
}

// Runs each case of kLoneHigh through three ways of writing on both kernel builds. The SSE2 round
// is left out where the processor has no SSE2; the plain round takes place regardless.
TEST(LoneHighSurrogateTest, UnitBehindItIsWrittenInItsOwnRight) {
    const std::function<int(TextFile&, const std::wstring&)> ways[] = {
        [](TextFile& f, const std::wstring& t) { return f.WriteString(nullptr, t.c_str()); },
        [](TextFile& f, const std::wstring& t) {
            // The text is an argument and not the format, so a percent sign in it would not be
            // read as a conversion.
            return f.WriteFormatted(nullptr, L"%s", t.c_str());
        },
        [](TextFile& f, const std::wstring& t) { return WriteFormattedV(f, L"%s", t.c_str()); },
    };
    TempDir dir;
    for (bool plain : {false, true}) {
        if (!plain && !TextKernelsSse2Available())
            continue;
        // Lives for one round of the loop: its destructor brings back the build chosen at start
        // before the next round picks its own.
        const KernelBuild build(plain);
        for (const LoneHighCase& c : kLoneHigh) {
            for (size_t way = 0; way < std::size(ways); ++way) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << (plain ? " plain" : " SSE2") << " way " << way);
                const Bytes bytes = WriteAndRead(
                    dir, c.flags, [&](TextFile& file) { EXPECT_EQ(0, ways[way](file, c.text)); });
                // The mark can be written out here because every row of kLoneHigh is UTF-8, with
                // or without TF_KEEPLF. A row in another encoding would need MarkOf.
                EXPECT_EQ(HexDump(Concat(B({0xEF, 0xBB, 0xBF}), c.expected)), HexDump(bytes));
            }
        }
    }
}

// Formatted writes give the whole text, however long: the format's output and a format that is a
// string resource longer than any fixed buffer.
struct LongFormatCase {
    // Both values, number and text, are passed to every format in this order. A new format must
    // therefore take an int first and a wide string second, or leave the string unused as the
    // resource case does.
    const char* name;
    // May be a MAKEINTRESOURCEW id instead of a pointer to characters, so it must not be printed
    // or read as a string; traces use name.
    LPCWSTR format;
    int number;
    std::wstring text;
    std::wstring expected;
};

// This string and the one below must stay above kLongFormats. Objects of one source file are
// initialized in the order of their definitions, and the table copies both strings while it is
// being built.
const std::wstring kLongText = std::wstring(20000, L'x');
// Its length has to agree with the string resource: the formatted message is expected to begin
// with BC_LONG_MESSAGE_PAD times x, followed by the number and "|END".
const std::wstring kLongMessagePad(BC_LONG_MESSAGE_PAD, L'x');

// The lengths come from different places: a long argument, a field width and the format itself.
// "%20000d" with 5 gives 19999 spaces and one digit. "%d%s" with 2 and 8191 units gives 8192
// units. Text that follows the long part, such as "|END" or "|ab", shows that the end is not cut
// off.
const LongFormatCase kLongFormats[] = {
    {"StringArgument", L"%d%s", 1, kLongText, L"1" + kLongText},
    {"EndAfterALongArgument", L"%d items: %s|END", 7, kLongText,
     L"7 items: " + kLongText + L"|END"},
    {"OneAboveAFormerLimit", L"%d%s", 2, std::wstring(8191, L'y'), L"2" + std::wstring(8191, L'y')},
    {"LongWidth", L"%20000d|%s", 5, L"ab", std::wstring(19999, L' ') + L"5|ab"},
    {"LongStringResource", MAKEINTRESOURCEW(BC_LONG_MESSAGE_ID), 42, L"unused",
     kLongMessagePad + L"42|END"},
};

// Checks the same arguments three times: through FormatMessageText alone, through WriteFormatted
// and through WriteFormattedV. When the first check passes and a later one fails, the text was
// lost in writing and not in formatting.
TEST(LongFormattedTextTest, IsWrittenWhole) {
    TempDir dir;
    for (const LongFormatCase& c : kLongFormats) {
        SCOPED_TRACE(c.name);
        HeapText direct(FormatMessageText(c.format, c.number, c.text.c_str()));
        // Compared inside EXPECT_TRUE, with the length as the message, because a failing EXPECT_EQ
        // would print tens of thousands of units.
        EXPECT_TRUE(direct.str() == c.expected) << direct.str().size() << " units";
        // UTF-16LE keeps the units as they are: the file is the mark and the text.
        const Bytes expected = Concat(
            B({0xFF, 0xFE}),
            Bytes(reinterpret_cast<const unsigned char*>(c.expected.data()),
                  reinterpret_cast<const unsigned char*>(c.expected.data() + c.expected.size())));
        // No expected text holds a line feed, so the translation to CR LF adds nothing and the
        // file can be compared with the raw memory of the string.
        const Bytes formatted = WriteAndRead(dir, TF_UTF16LE, [&](TextFile& file) {
            EXPECT_EQ(0, file.WriteFormatted(nullptr, c.format, c.number, c.text.c_str()));
        });
        EXPECT_TRUE(expected == formatted) << formatted.size() << " bytes";
        const Bytes formattedV = WriteAndRead(dir, TF_UTF16LE, [&](TextFile& file) {
            EXPECT_EQ(0, WriteFormattedV(file, c.format, c.number, c.text.c_str()));
        });
        EXPECT_TRUE(expected == formattedV) << formattedV.size() << " bytes";
    }
}

// The mark comes with the first write and not with the opening. A write of empty text does bring
// it, as the EmptyText cases show, so "no write" and "empty write" leave different files.
TEST(WriteTest, OpenedAndClosedWithoutWritingIsEmpty) {
    TempDir dir;
    EXPECT_TRUE(WriteAndRead(dir, TF_UTF8, [](TextFile&) {}).empty());
}

// Uses three different write methods on one open file, so that the record of the mark being
// written has to be shared between them. If each kept its own, EF BB BF would appear again before
// 'b' or '4'.
TEST(WriteTest, MarkComesOnceBeforeTheFirstText) {
    TempDir dir;
    const Bytes bytes = WriteAndRead(dir, TF_UTF8, [](TextFile& file) {
        EXPECT_EQ(0, file.WriteChar(nullptr, 'a'));
        EXPECT_EQ(0, file.WriteString(nullptr, L"b"));
        EXPECT_EQ(0, file.WriteFormatted(nullptr, L"%d-%s", 42, L"\u00E9"));
    });
    EXPECT_EQ(HexDump(B({0xEF, 0xBB, 0xBF, 'a', 'b', '4', '2', '-', 0xC3, 0xA9})), HexDump(bytes));
}

// A format may be the id of a message instead of a string. The arguments follow the order of the
// message for failed reads: code, file name, system text. The expected text is ASCII, so its chars
// are also the bytes of the ANSI file.
TEST(WriteTest, FormattedFromMessageId) {
    TempDir dir;
    const Bytes bytes = WriteAndRead(dir, TF_ANSI, [](TextFile& file) {
        EXPECT_EQ(0, file.WriteFormatted(nullptr, MAKEINTRESOURCEW(MSG_TF_READ_FAILED), 5, L"f.txt",
                                         L"denied"));
    });
    const std::string expected = "Error 5 reading file f.txt: denied";
    EXPECT_EQ(HexDump(Bytes(expected.begin(), expected.end())), HexDump(bytes));
}

TEST(WriteTest, WriteEmptiesAnExistingFile) {
    TempDir dir;
    const std::wstring path = dir.File(L"out.txt");
    // Longer than the new text on purpose: if opening did not empty the file, "ab" would be
    // followed by 98 old bytes.
    WriteFileBytes(path, Bytes(100, 'x'));
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_ANSI, 0));
    EXPECT_EQ(0, file.WriteString(nullptr, L"ab"));
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(HexDump(B({'a', 'b'})), HexDump(ReadFileBytes(path)));
}

struct AppendCase {
    const char* name;
    // Tells a missing file from an existing empty one, since before is empty in both cases.
    bool exists;
    Bytes before;
    Bytes expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

class AppendTest : public ::testing::TestWithParam<AppendCase> {};

// Whether the mark is written depends on the file being empty at the opening, not on what it
// holds: ten 'z' bytes are no UTF-16 text, and still the new bytes 41 00 go straight behind them
// without FF FE.
TEST_P(AppendTest, MarkOnlyInFrontOfAnEmptyFile) {
    const AppendCase& c = GetParam();
    TempDir dir;
    const std::wstring path = dir.File(L"log.txt");
    if (c.exists)
        WriteFileBytes(path, c.before);
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_APPEND, TF_UTF16LE, 0));
    EXPECT_EQ(0, file.WriteString(nullptr, L"A"));
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(HexDump(c.expected), HexDump(ReadFileBytes(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, AppendTest,
    ::testing::Values(AppendCase{"Missing", false, {}, B({0xFF, 0xFE, 0x41, 0x00})},
                      AppendCase{"Empty", true, {}, B({0xFF, 0xFE, 0x41, 0x00})},
                      AppendCase{"TenBytes", true, Bytes(10, 'z'),
                                 Concat(Bytes(10, 'z'), B({0x41, 0x00}))}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

// A file of exactly 4 GiB has a low size word of 0; it must still count as not empty.
TEST(AppendTest, FileOfFourGibibytesIsNotEmpty) {
    TempDir dir;
    const std::wstring path = dir.File(L"big.txt");
    // 4LL keeps the shift in 64 bits; a 32-bit int would overflow. The value is 0x100000000, whose
    // low 32 bits are 0 and whose high part is 1, so a check of the low word alone would take the
    // file for empty.
    constexpr LONGLONG FOUR_GIB = 4LL << 30;
    {
        // Opened without any sharing, so the handle has to be closed by the end of this block
        // before TextFile can open the same path.
        FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(h.IsValid());
        // Sparse where the file system allows it, so that the test costs no disk space.
        DWORD returned = 0;
        // The result is not checked. Where the file system refuses sparse files, the file is an
        // ordinary one, and a lack of space then shows up at SetEndOfFile, which skips the test.
        DeviceIoControl(h.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER size;
        size.QuadPart = FOUR_GIB;
        // Moving the pointer beyond the end does not change the size; SetEndOfFile below makes the
        // file that long.
        ASSERT_TRUE(SetFilePointerEx(h.Get(), size, nullptr, FILE_BEGIN));
        if (!SetEndOfFile(h.Get()))
            GTEST_SKIP() << "no room for a sparse 4 GiB file here";
    }
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_APPEND, TF_UTF8, 0));
    EXPECT_EQ(0, file.WriteString(nullptr, L"x"));
    EXPECT_EQ(0, file.Close());

    FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.IsValid());
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h.Get(), &size));
    // Exactly one byte more, the 'x'. A UTF-8 mark in front of it would make the file four bytes
    // longer.
    EXPECT_EQ(FOUR_GIB + 1, size.QuadPart);
    // Preset to 1 so that the zeros compared below must have come from the file. They also show
    // that the start was not overwritten by a mark or by the text.
    unsigned char head[3] = {1, 1, 1};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h.Get(), head, 3, &got, nullptr));
    EXPECT_EQ(HexDump(B({0, 0, 0})), HexDump(Bytes(head, head + got)));
    LARGE_INTEGER last;
    last.QuadPart = FOUR_GIB;
    ASSERT_TRUE(SetFilePointerEx(h.Get(), last, nullptr, FILE_BEGIN));
    unsigned char tail = 0;
    ASSERT_TRUE(ReadFile(h.Get(), &tail, 1, &got, nullptr));
    EXPECT_EQ('x', tail);
    // The handle does not share deletion, so DeleteFileW would fail while it is open.
    h.Reset();
    DeleteFileW(path.c_str());
}

// The character that code page 1252 lacks stands before the line feed and ordinary text behind it.
// The flag has to describe the whole call, so the part after the line feed must not set it back to
// FALSE.
TEST(AnsiDefaultCharTest, FlagTellsOfAnyReplacedCharacter) {
    TempDir dir;
    BOOL usedDefault = FALSE;
    const Bytes bytes = WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
        EXPECT_EQ(0, file.WriteString(&usedDefault, L"\u4E2D\nok"));
    });
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(HexDump(B({'?', 0x0D, 0x0A, 'o', 'k'})), HexDump(bytes));
}

TEST(AnsiDefaultCharTest, FlagStaysFalseForCodePageCharacters) {
    TempDir dir;
    // Starts as TRUE, so the test passes only if the call itself writes FALSE.
    BOOL usedDefault = TRUE;
    WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
        EXPECT_EQ(0, file.WriteString(&usedDefault, L"caf\u00E9\n"));
    });
    EXPECT_FALSE(usedDefault);
}

TEST(AnsiDefaultCharTest, DefaultCharTextReplacesMissingCharacters) {
    TempDir dir;
    BOOL usedDefault = FALSE;
    const Bytes bytes = WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
        // Set while the file is open, and it holds for the very next write.
        file.SetDefaultChar("#");
        EXPECT_EQ(0, file.WriteChar(&usedDefault, 0x4E2D));
    });
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(HexDump(B({'#'})), HexDump(bytes));
}

// The default text belongs to the TextFile object and not to one opening: it is set before the
// first Open and still holds after a Close and a second Open.
TEST(AnsiDefaultCharTest, DefaultCharLastsAcrossOpenings) {
    TempDir dir;
    TextFile file;
    file.SetDefaultChar("#");
    const std::wstring path = dir.File(L"a.txt");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_ANSI, 0));
        EXPECT_EQ(0, file.WriteString(nullptr, L"\u4E2D"));
        EXPECT_EQ(0, file.Close());
        EXPECT_EQ(HexDump(B({'#'})), HexDump(ReadFileBytes(path)));
    }
}

// The default text, whatever its length, takes the place of each character that the code page
// lacks: nothing for the empty text, all of a longer one. Marks that are text stay text.
TEST(AnsiDefaultCharTest, DefaultTextTakesThePlaceOfEachMissingCharacter) {
    struct Case {
        const char* what;
        const char* defaultText;
        const wchar_t* text;
        Bytes expected;
        BOOL usedDefault;
    };
    const Case cases[] = {
        {"empty: nothing", "", L"a\u4E2Db\u4E2D", B({'a', 'b'}), TRUE},
        {"three bytes: all of them", "XYZ", L"a\u4E2Db\u4E2D",
         B({'a', 'X', 'Y', 'Z', 'b', 'X', 'Y', 'Z'}), TRUE},
        {"one byte", "#", L"a\u4E2Db\u4E2D", B({'a', '#', 'b', '#'}), TRUE},
        {"none: the system's", nullptr, L"a\u4E2Db\u4E2D", B({'a', '?', 'b', '?'}), TRUE},
        {"question and exclamation marks in the text", "", L"?!\u4E2D!?", B({'?', '!', '!', '?'}),
         TRUE},
        {"on both sides of a line feed", "<>", L"\u4E2D\n\u4E2D",
         B({'<', '>', 0x0D, 0x0A, '<', '>'}), TRUE},
        {"no look-alike: the default text", "XYZ", L"\u03A9", B({'X', 'Y', 'Z'}), TRUE},
        {"nothing missing", "", L"caf\u00E9", B({'c', 'a', 'f', 0xE9}), FALSE},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Neither TRUE nor FALSE, so a call that leaves the flag alone fails whichever value the
        // case expects.
        BOOL usedDefault = 2;
        const Bytes bytes = WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
            file.SetDefaultChar(c.defaultText);
            EXPECT_EQ(0, file.WriteString(&usedDefault, c.text)) << c.what;
        });
        EXPECT_EQ(HexDump(c.expected), HexDump(bytes)) << c.what;
        EXPECT_EQ(c.usedDefault, usedDefault) << c.what;
    }

    // Changes the default text between two writes to one open file. The first missing character
    // becomes XYZ and the second nothing, so the text in force at the time of the write decides,
    // even for an empty one that follows a longer one.
    TempDir dir;
    BOOL usedDefault = FALSE;
    const Bytes bytes = WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
        file.SetDefaultChar("XYZ");
        EXPECT_EQ(0, file.WriteChar(&usedDefault, 0x4E2D));
        file.SetDefaultChar("");
        EXPECT_EQ(0, file.WriteChar(&usedDefault, 0x4E2D));
    });
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(HexDump(B({'X', 'Y', 'Z'})), HexDump(bytes));
}

// In a double-byte code page (932) the default text goes between whole characters, and a
// two-byte default is written as the system writes its own default character.
TEST(AnsiDefaultCharTest, DefaultTextInADoubleByteCodePage) {
    struct Case {
        const char* defaultText;
        Bytes expected;
    };
    // In 932 the first and last characters take two bytes each, 93 FA and 96 7B. The default text
    // has to land between 'a' and 96; one byte off, it would tear a character apart. 81 48 is a
    // single double-byte character, so it must go out once and whole.
    const Case cases[] = {
        {"XYZ", B({0x93, 0xFA, 'a', 'X', 'Y', 'Z', 0x96, 0x7B})},
        {"", B({0x93, 0xFA, 'a', 0x96, 0x7B})},
        {"\x81\x48", B({0x93, 0xFA, 'a', 0x81, 0x48, 0x96, 0x7B})},
    };
    const wchar_t text[] = L"\u65E5a\u0E01\u672C"; // CJK, a, Thai (not in 932), CJK
    for (const Case& c : cases) {
        TempDir dir;
        const std::wstring path = dir.File(L"932.txt");
        BOOL usedDefault = FALSE;
        {
            FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(h.IsValid());
            // The writer is used directly because its WriteChars takes the code page as an
            // argument, so the test does not depend on the ANSI code page of the system. It is
            // declared after the handle and is therefore destroyed before the handle closes.
            ANSI_TextFileWriter writer(path.c_str(), h.Get(), 0);
            EXPECT_EQ(0, writer.WriteChars(text, 4, 932, c.defaultText, &usedDefault));
            // The few bytes are still in the writer's buffer at this point, so they have to be
            // flushed while the handle is open.
            EXPECT_EQ(0, writer.Flush());
        }
        EXPECT_EQ(HexDump(c.expected), HexDump(ReadFileBytes(path))) << c.defaultText;
        EXPECT_TRUE(usedDefault) << c.defaultText;
    }
}

// A text far longer than any conversion block a writer keeps: with a heap that refuses every
// block above 1 MiB, each encoding still writes the whole text.
TEST(LongTextTest, WritersNeedNoBlockAsLongAsTheText) {
    // At two bytes a unit the text takes about 2,000,000 bytes, well above the limit of 1,048,576
    // bytes set below, so a UTF-16 copy of the whole text in one block would be refused. The last
    // unit is U+00E9 instead of 'a': it shows that the end arrives and, in UTF-8, that a longer
    // form is still handled there.
    constexpr int LENGTH = 1000000;
    std::wstring text(LENGTH - 1, L'a');
    text += L'\u00E9';
    struct Case {
        unsigned flags;
        Bytes mark, a, eAcute;
    };
    const Case cases[] = {
        {TF_ANSI, B({}), B({'a'}), B({0xE9})},
        {TF_UTF16LE, B({0xFF, 0xFE}), B({'a', 0}), B({0xE9, 0})},
        {TF_UTF16BE, B({0xFE, 0xFF}), B({0, 'a'}), B({0, 0xE9})},
        {TF_UTF8, B({0xEF, 0xBB, 0xBF}), B({'a'}), B({0xC3, 0xA9})},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Bytes bytes;
        // Starts as TRUE for the UTF encodings too: they replace nothing here, but the call still
        // has to set the flag to FALSE.
        BOOL usedDefault = TRUE;
        {
            bctest::SmallBlockHeap heap(1 << 20);
            bytes = WriteAndRead(dir, c.flags, [&](TextFile& file) {
                EXPECT_EQ(0, file.WriteString(&usedDefault, text.c_str())) << c.flags;
            });
        }
        EXPECT_FALSE(usedDefault) << c.flags;
        Bytes expected = c.mark;
        for (int i = 0; i < LENGTH - 1; ++i)
            expected.insert(expected.end(), c.a.begin(), c.a.end());
        expected = Concat(expected, c.eAcute);
        // The sizes are compared first and the contents without printing them, since a dump of a
        // million bytes would be of no use.
        ASSERT_EQ(expected.size(), bytes.size()) << c.flags;
        EXPECT_TRUE(expected == bytes) << c.flags;
    }
}

// Long texts go through the ANSI writer in pieces: a surrogate pair is never split between two
// of them, and a character replaced in any piece sets the flag.
TEST(LongTextTest, PiecesKeepPairsWholeAndTellOfAnyReplacement) {
    TempDir dir;
    const std::wstring path = dir.File(L"pieces.txt");
    // Writes one text straight through the ANSI writer and returns the file. The path is the same
    // each time, and CREATE_ALWAYS drops the previous content. The length is passed as a count of
    // units, without the terminator. The file is read while the handle is still open, which needs
    // the Flush before it and the FILE_SHARE_READ of the handle.
    auto writeChars = [&](const std::wstring& text, UINT codepage, const char* defaultText,
                          BOOL* pUsedDefault) {
        FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(h.IsValid());
        ANSI_TextFileWriter writer(path.c_str(), h.Get(), 0);
        EXPECT_EQ(0, writer.WriteChars(text.data(), static_cast<int>(text.size()), codepage,
                                       defaultText, pUsedDefault));
        EXPECT_EQ(0, writer.Flush());
        return ReadFileBytes(path);
    };

    // After the one-unit lead every even offset falls inside a pair: wherever the pieces end, a
    // split pair would come out as two replacement characters.
    constexpr int PAIRS = 30000;
    // With the lead the text has 60001 units, which must give 1 + 30000 * 4 = 120001 bytes.
    // CP_UTF8 is used because it has a form for these pairs, so a split shows in the bytes; a code
    // page without them would give replacements anyway.
    std::wstring pairs = L"a";
    Bytes expected = B({'a'});
    const Bytes pairBytes = B({0xF0, 0x9F, 0x98, 0x80});
    for (int i = 0; i < PAIRS; ++i) {
        pairs += L"\xD83D\xDE00";
        expected.insert(expected.end(), pairBytes.begin(), pairBytes.end());
    }
    EXPECT_TRUE(expected == writeChars(pairs, CP_UTF8, nullptr, nullptr));

    // Long enough to need several pieces. With the missing character first, the flag set by the
    // first piece has to survive the later ones; with it last, the final piece still has to set
    // the flag.
    constexpr int RUN = 100000;
    const std::wstring missingFirst = L"\u4E2D" + std::wstring(RUN, L'b');
    const std::wstring missingLast = std::wstring(RUN, L'b') + L"\u4E2D";
    const Bytes run(RUN, 'b');
    BOOL usedDefault = FALSE;
    EXPECT_TRUE(Concat(B({'X', 'Y', 'Z'}), run) ==
                writeChars(missingFirst, 1252, "XYZ", &usedDefault));
    EXPECT_TRUE(usedDefault);
    usedDefault = FALSE;
    EXPECT_TRUE(Concat(run, B({'?'})) == writeChars(missingLast, 1252, nullptr, &usedDefault));
    EXPECT_TRUE(usedDefault);
    // Starts as TRUE again: with nothing replaced in any piece, the call has to end with FALSE.
    usedDefault = TRUE;
    EXPECT_TRUE(run == writeChars(std::wstring(RUN, L'b'), 1252, "", &usedDefault));
    EXPECT_FALSE(usedDefault);
}

// The writer's buffer, seen on a real file: full pieces go out when more bytes arrive, the rest
// waits for Flush.
struct BufferCase {
    const char* name;
    int bufsize;
    // The size of each PutBytes call, in order. The division matters, since a buffer filled
    // exactly goes out only when the next call brings a byte.
    std::vector<int> puts;
    int onDiskBeforeFlush;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BufferCase& c, std::ostream* os) {
    *os << c.name;
}

class WriterBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(WriterBufferTest, WritesWholeBuffersAndKeepsTheRest) {
    const BufferCase& c = GetParam();
    TempDir dir;
    const std::wstring path = dir.File(L"buf.bin");
    FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.IsValid());
    // Serves just as a carrier for the buffer: PutBytes passes raw bytes on, without a mark, a
    // conversion or a line-feed translation, which is why the file can be compared with the input.
    UTF16LE_TextFileWriter writer(path.c_str(), h.Get(), c.bufsize);
    Bytes all;
    for (int count : c.puts) {
        Bytes piece(count);
        // Numbers the bytes through all pieces, modulo 256, so that lost, doubled or swapped bytes
        // show. all grows after this loop, so its size is the offset of the piece.
        for (int i = 0; i < count; ++i)
            piece[i] = static_cast<unsigned char>(all.size() + i);
        EXPECT_EQ(0, writer.PutBytes(piece.data(), count));
        all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(static_cast<size_t>(c.onDiskBeforeFlush), ReadFileBytes(path).size());
    // Whatever has been put is either on disk or in the buffer, so the two counts add up to the
    // total before Flush, and the buffer is empty after it.
    EXPECT_EQ(static_cast<int>(all.size()) - c.onDiskBeforeFlush, writer.BufferedCount());
    EXPECT_EQ(0, writer.Flush());
    EXPECT_EQ(0, writer.BufferedCount());
    EXPECT_EQ(HexDump(all), HexDump(ReadFileBytes(path)));
}

// A full buffer is kept until another byte comes: 4096 bytes leave nothing on disk, 4097 leave
// 4096 there. 5000 bytes send 4096 and keep 904. With a buffer of one byte, the put of 3 sends 2
// and the put of 2 sends 2 more, so 4 are on disk and 1 waits. A size of 0 means 4096.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WriterBufferTest,
    ::testing::Values(BufferCase{"MoreThanOneBuffer", 4096, {5000}, 4096},
                      BufferCase{"ExactlyOneBufferWaits", 4096, {4096}, 0},
                      BufferCase{"OneMoreByteAfterFull", 4096, {4096, 1}, 4096},
                      BufferCase{"DefaultSizeIs4096", 0, {4097}, 4096},
                      BufferCase{"OneByteBuffer", 1, {3, 2}, 4}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST(WriterTest, Utf16BeLeavesTheCallersUnitsAlone) {
    TempDir dir;
    const std::wstring path = dir.File(L"be.bin");
    FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    UTF16BE_TextFileWriter writer(path.c_str(), h.Get(), 0);
    // A writable array, so that a byte swap done in place would compile and then show in the two
    // checks of the units below.
    wchar_t units[] = {0xD83D, 0xDE00};
    // Called on the writer itself, so the file holds the two swapped units and no mark; WriteChars
    // does not add one.
    EXPECT_EQ(0, writer.WriteChars(units, 2, 0, nullptr, nullptr));
    EXPECT_EQ(0, writer.Flush());
    EXPECT_EQ(0xD83D, units[0]);
    EXPECT_EQ(0xDE00, units[1]);
    EXPECT_EQ(HexDump(B({0xD8, 0x3D, 0xDE, 0x00})), HexDump(ReadFileBytes(path)));
}

// Takes the first and last code point of each length: 0 to 0x7F in one byte, 0x80 to 0x7FF in two,
// 0x800 to 0xFFFF in three, 0x10000 to 0x10FFFF in four.
TEST(EncodeUTF8Test, Boundaries) {
    struct {
        int cp;
        Bytes bytes;
    } const cases[] = {{0, B({0})},
                       {0x7F, B({0x7F})},
                       {0x80, B({0xC2, 0x80})},
                       {0x7FF, B({0xDF, 0xBF})},
                       {0x800, B({0xE0, 0xA0, 0x80})},
                       {0xFFFF, B({0xEF, 0xBF, 0xBF})},
                       {0x10000, B({0xF0, 0x90, 0x80, 0x80})},
                       {0x10FFFF, B({0xF4, 0x8F, 0xBF, 0xBF})}};
    for (const auto& c : cases) {
        // Four bytes are enough for the longest form. EncodeUTF8 returns how many it used, and
        // only those are compared, as the rest are not set.
        unsigned char out[4];
        const int n = EncodeUTF8(c.cp, out);
        EXPECT_EQ(HexDump(c.bytes), HexDump(Bytes(out, out + n))) << std::hex << c.cp;
    }
}

TEST(OpenCloseTest, CloseTwiceAndReopenInEveryMode) {
    TempDir dir;
    const std::wstring path = dir.File(L"cycle.txt");
    TextFile file;
    // Closing a file that was never opened succeeds, as does the second Close in a row below.
    EXPECT_EQ(0, file.Close());
    ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_UTF8, 0));
    EXPECT_EQ(TF_WRITE, file.GetMode());
    EXPECT_EQ(0, file.WriteString(nullptr, L"one\n"));
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(0, file.GetMode());
    EXPECT_EQ(nullptr, file.GetFileName());
    // The file is not empty now, so no second mark may be written; one in the middle would turn up
    // as U+FEFF at the start of the line "two".
    ASSERT_EQ(0, file.Open(path.c_str(), TF_APPEND, TF_UTF8, 0));
    EXPECT_EQ(0, file.WriteString(nullptr, L"two\n"));
    EXPECT_EQ(0, file.Close());
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, 0, 0));
    // Opened with flags of 0, so the encoding reported here was found from the mark in the file
    // and not given by the caller.
    EXPECT_EQ(TF_UTF8, file.GetEncoding());
    // One block is handed to every ReadLine call in turn. The call gets the address of the
    // pointer, and the holder frees whatever it points to at the end.
    LineBlock line;
    EXPECT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(L"one", line.Wide());
    EXPECT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(L"two", line.Wide());
    // -1 marks the end of the file. The line feed behind "two" ends that line and does not begin
    // an empty third one.
    EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(0, file.Close());
}

TEST(OpenCloseTest, MissingFileForReadingReportsMessage20003) {
    TempDir dir;
    const std::wstring path = dir.File(L"missing.txt");
    TextFile file;
    // A failed Open returns -2, leaves its text as the last error and keeps the object closed: the
    // mode is 0 and Close still succeeds.
    EXPECT_EQ(-2, file.Open(path.c_str(), TF_READ, 0, 0));
    EXPECT_EQ(OpenMessage(MSG_TF_OPEN_READ_FAILED, path, ERROR_FILE_NOT_FOUND), LastErrorText());
    EXPECT_EQ(0, file.GetMode());
    EXPECT_EQ(0, file.Close());
}

TEST(OpenCloseTest, FileHeldWithoutWriteSharingReportsMessage20004) {
    TempDir dir;
    const std::wstring path = dir.File(L"held.txt");
    // Creates the file and keeps it open while sharing reading only, so that a request for write
    // access by either writing mode ends in a sharing violation.
    FileHandle holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.IsValid());
    for (int mode : {TF_WRITE, TF_APPEND}) {
        TextFile file;
        EXPECT_EQ(-2, file.Open(path.c_str(), mode, TF_UTF8, 0));
        EXPECT_EQ(OpenMessage(MSG_TF_OPEN_WRITE_FAILED, path, ERROR_SHARING_VIOLATION),
                  LastErrorText());
        EXPECT_EQ(0, file.GetMode());
        EXPECT_EQ(0, file.Close());
    }
}

TEST(OpenCloseTest, OthersMayReadButNotWriteWhileOpen) {
    TempDir dir;
    const std::wstring path = dir.File(L"shared.txt");
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_ANSI, 0));
    // Has to share writing itself, because the file is already open for writing; without
    // FILE_SHARE_WRITE this open would fail whatever TextFile allows.
    FileHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader.IsValid());
    // Shares both reading and writing, so the refusal comes from the share mode of the open
    // TextFile and not from this request.
    FileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer.IsValid());
    EXPECT_EQ(0, file.Close());
}

// Every mode shares the file for reading only: others may read it but neither write nor delete
// it while it is open, and a file another holds open without sharing its writing is refused.
TEST(OpenCloseTest, SharingForReadingOnlyInEveryMode) {
    TempDir dir;
    const std::wstring path = dir.File(L"sharing.txt");
    for (int mode : {TF_READ, TF_WRITE, TF_APPEND}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        // Written anew for each mode, since the file must exist for TF_READ and the TF_WRITE round
        // empties it.
        WriteFileBytes(path, bctest::ToBytes("text\n"));
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), mode, TF_ANSI, 0));
        // The other side permits everything, so that a refusal below can come only from what
        // TextFile itself shares.
        const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        FileHandle reader(
            CreateFileW(path.c_str(), GENERIC_READ, all, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(reader.IsValid());
        FileHandle writer(
            CreateFileW(path.c_str(), GENERIC_WRITE, all, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.IsValid());
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(0, file.Close());
    }
    // The reverse case: another handle is already writing. TextFile opens for reading but does not
    // share writing, and Windows checks that against the access already granted, so the open is
    // refused although the holder shares reading.
    FileHandle holder(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.IsValid());
    TextFile file;
    EXPECT_EQ(-2, file.Open(path.c_str(), TF_READ, TF_ANSI, 0));
    EXPECT_EQ(OpenMessage(MSG_TF_OPEN_READ_FAILED, path, ERROR_SHARING_VIOLATION), LastErrorText());
}

// WriteChar takes any value: a character beyond U+FFFF is its surrogate pair in UTF-16 and its
// code page form or the default in ANSI; a value that is no code point is U+FFFD.
TEST(WriteCharRangeTest, EveryValueIsWrittenWhole) {
    // 0x1000A is there because its low 16 bits are 0x000A: cut to one unit it would look like a
    // line feed and become CR LF. Whole, it is 0x1000A - 0x10000 = 0xA, thus D800 DC0A in UTF-16
    // and F0 90 80 8A in UTF-8. -5 and 0x110000 are no code points and give U+FFFD, which in ANSI
    // is missing and becomes '?'.
    struct Case {
        const char* name;
        unsigned flags;
        int ch;
        Bytes expected; // behind the mark
        // What the WriteChar call itself reports. For a lone high surrogate in ANSI this is FALSE
        // although the file ends up with '?': the call merely holds the unit, and the replacement
        // is written by Close, which has no flag to set.
        BOOL usedDefault;
    };
    // clang-format off
    const Case cases[] = {
        {"UTF-16LE supplementary", TF_UTF16LE, 0x1F600, B({0x3D, 0xD8, 0x00, 0xDE}), FALSE},
        {"UTF-16LE largest", TF_UTF16LE, 0x10FFFF, B({0xFF, 0xDB, 0xFF, 0xDF}), FALSE},
        {"UTF-16LE first supplementary", TF_UTF16LE, 0x10000, B({0x00, 0xD8, 0x00, 0xDC}), FALSE},
        {"UTF-16LE no line feed in 0x1000A", TF_UTF16LE, 0x1000A, B({0x00, 0xD8, 0x0A, 0xDC}), FALSE},
        {"UTF-16LE above the largest", TF_UTF16LE, 0x110000, B({0xFD, 0xFF}), FALSE},
        {"UTF-16LE negative", TF_UTF16LE, -5, B({0xFD, 0xFF}), FALSE},
        {"UTF-16LE U+FFFF", TF_UTF16LE, 0xFFFF, B({0xFF, 0xFF}), FALSE},
        {"UTF-16LE U+0000", TF_UTF16LE, 0, B({0x00, 0x00}), FALSE},
        {"UTF-16BE supplementary", TF_UTF16BE, 0x1F600, B({0xD8, 0x3D, 0xDE, 0x00}), FALSE},
        {"UTF-16BE above the largest", TF_UTF16BE, 0x110000, B({0xFF, 0xFD}), FALSE},
        {"UTF-16BE no line feed in 0x1000A", TF_UTF16BE, 0x1000A, B({0xD8, 0x00, 0xDC, 0x0A}), FALSE},
        {"ANSI supplementary", TF_ANSI, 0x1F600, B({'?'}), TRUE},
        {"ANSI above the largest", TF_ANSI, 0x110000, B({'?'}), TRUE},
        {"ANSI negative", TF_ANSI, -5, B({'?'}), TRUE},
        {"ANSI no line feed in 0x1000A", TF_ANSI, 0x1000A, B({'?'}), TRUE},
        {"ANSI Latin-1", TF_ANSI, 0xE9, B({0xE9}), FALSE},
        {"UTF-8 no line feed in 0x1000A", TF_UTF8, 0x1000A, B({0xF0, 0x90, 0x80, 0x8A}), FALSE},
        {"UTF-8 U+0000", TF_UTF8, 0, B({0x00}), FALSE},
        {"UTF-8 lone low surrogate", TF_UTF8, 0xDFFF, B({0xED, 0xBF, 0xBF}), FALSE},
        {"UTF-8 lone high surrogate, then the close", TF_UTF8, 0xDBFF, B({0xEF, 0xBF, 0xBD}), FALSE},
        {"ANSI lone high surrogate, then the close", TF_ANSI, 0xD83D, B({'?'}), FALSE},
    };
    // clang-format on
    TempDir dir;
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            BOOL usedDefault = 2;
            const Bytes bytes = WriteAndRead(dir, c.flags, [&](TextFile& file) {
                EXPECT_EQ(0, file.WriteChar(&usedDefault, c.ch));
            });
            EXPECT_EQ(HexDump(Concat(MarkOf(c.flags), c.expected)), HexDump(bytes));
            EXPECT_EQ(c.usedDefault, usedDefault);
        }
    });
}

// A copy loop: every character that UTF-8 ReadChar gives, written with WriteChar, comes out as
// the same text in each encoding.
TEST(WriteCharRangeTest, CopyLoopFromUtf8KeepsEveryCharacter) {
    // The surrogates form two whole pairs: D83D DE00 is U+1F600 and DBFF DFFF is U+10FFFF, the
    // largest code point. No lone half is included, since UTF-8 would not keep a high one.
    const std::wstring text = {L'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, L'\n', 0xDBFF, 0xDFFF, L'z'};
    TempDir dir;
    const std::wstring source = dir.File(L"source.txt");
    {
        TextFile file;
        // TF_KEEPLF is used here and for the copies, so the one line feed stays a single unit and
        // no CR enters the comparison.
        ASSERT_EQ(0, file.Open(source.c_str(), TF_WRITE, TF_UTF8 | TF_KEEPLF, 0));
        ASSERT_EQ(0, file.WriteString(nullptr, text.c_str()));
        ASSERT_EQ(0, file.Close());
    }
    OnBothKernelBuilds([&] {
        for (unsigned encoding : {TF_UTF16LE, TF_UTF16BE, TF_UTF8}) {
            SCOPED_TRACE(::testing::Message() << "encoding " << encoding);
            const std::wstring copy = dir.File(L"copy.txt");
            {
                TextFile in;
                TextFile out;
                ASSERT_EQ(0, in.Open(source.c_str(), TF_READ, 0, 0));
                ASSERT_EQ(0, out.Open(copy.c_str(), TF_WRITE, encoding | TF_KEEPLF, 0));
                // The result is kept in an int because a negative value ends the loop, while 0
                // would be a character like others.
                for (int c; (c = in.ReadChar()) >= 0;)
                    ASSERT_EQ(0, out.WriteChar(nullptr, c));
                ASSERT_EQ(0, out.Close());
            }
            // The reference is the same text written with WriteString in the same encoding, so the
            // test compares the two ways of writing; the exact bytes of WriteString are fixed by
            // the tables above.
            const std::wstring expectedPath = dir.File(L"expected.txt");
            TextFile expected;
            ASSERT_EQ(0, expected.Open(expectedPath.c_str(), TF_WRITE, encoding | TF_KEEPLF, 0));
            ASSERT_EQ(0, expected.WriteString(nullptr, text.c_str()));
            ASSERT_EQ(0, expected.Close());
            EXPECT_EQ(HexDump(ReadFileBytes(expectedPath)), HexDump(ReadFileBytes(copy)));
        }
    });
}

// ANSI writing never maps a character to a look-alike: what the code page lacks takes the
// default text and sets the flag; a surrogate pair takes it once, however it is written.
TEST(AnsiNoBestFitTest, MissingCharactersTakeTheDefaultAndTellOfIt) {
    // U+0100, U+2215 and U+03A9 have the look-alikes 'A', '/' and 'O' in the best-fit table of
    // 1252, so a plain conversion would hide the loss. A pair counts as one missing character and
    // gives one default text, even when its halves come in two writes; a lone half of either kind
    // gives one of its own.
    struct Case {
        const char* name;
        const char* defaultText;
        std::vector<std::wstring> writes; // one WriteString each
        Bytes expected;
        BOOL usedDefault; // after the last write
    };
    const std::wstring longAscii(5000, L'k');
    // clang-format off
    const Case cases[] = {
        {"A with macron", nullptr, {L"\u0100"}, B({'?'}), TRUE},
        {"division slash", nullptr, {L"a\u2215b"}, B({'a', '?', 'b'}), TRUE},
        {"omega, default text", "#", {L"\u03A9"}, B({'#'}), TRUE},
        {"Latin-1 is no replacement", "#", {L"\u00E9"}, B({0xE9}), FALSE},
        {"pair once", nullptr, {L"a\U0001F600b"}, B({'a', '?', 'b'}), TRUE},
        {"pair once, longer default text", "XYZ", {L"\U0001F600"}, B({'X', 'Y', 'Z'}), TRUE},
        {"lone high surrogate", nullptr, {{0xD83D, L'a'}}, B({'?', 'a'}), TRUE},
        {"lone low surrogate", "#", {{L'a', 0xDE00}}, B({'a', '#'}), TRUE},
        {"pair split across writes", nullptr, {{L'a', 0xD83D}, {0xDE00, L'b'}},
         B({'a', '?', 'b'}), TRUE},
        {"high surrogate before a line feed", nullptr, {{L'a', 0xD83D, L'\n'}},
         B({'a', '?', 0x0D, 0x0A}), TRUE},
        {"among a long text", nullptr, {longAscii + L"\u0100\U0001F600" + longAscii},
         Concat(Concat(Bytes(5000, 'k'), B({'?', '?'})), Bytes(5000, 'k')), TRUE},
    };
    // clang-format on
    TempDir dir;
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            BOOL usedDefault = 2;
            BOOL anyDefault = FALSE;
            const Bytes bytes = WriteAndRead(dir, TF_ANSI, [&](TextFile& file) {
                file.SetDefaultChar(c.defaultText);
                for (const std::wstring& text : c.writes) {
                    EXPECT_EQ(0, file.WriteString(&usedDefault, text.c_str()));
                    // The flag describes a single call, so the results are gathered over the
                    // writes of the case. In the split pair the first write just holds the high
                    // half; the replacement is reported by the second.
                    anyDefault |= usedDefault;
                }
            });
            EXPECT_EQ(HexDump(c.expected), HexDump(bytes));
            EXPECT_EQ(c.usedDefault, usedDefault);
            EXPECT_TRUE(anyDefault || !c.usedDefault);
        }
    });
}

// A high surrogate that ends a write waits for the next: its low half there makes one character
// in UTF-8 as in UTF-16; anything else, or the close, writes it as U+FFFD.
TEST(HeldHighSurrogateTest, PairSplitAcrossWritesIsOneCharacter) {
    using Write = std::function<int(TextFile&)>;
    // The lambda keeps its own copy of the text, because the stored function runs long after this
    // parameter is gone. The same holds for fmt below.
    auto str = [](std::wstring text) {
        return Write([text](TextFile& f) { return f.WriteString(nullptr, text.c_str()); });
    };
    auto chr = [](int ch) { return Write([ch](TextFile& f) { return f.WriteChar(nullptr, ch); }); };
    auto fmt = [](std::wstring text) {
        return Write(
            [text](TextFile& f) { return f.WriteFormatted(nullptr, L"%s", text.c_str()); });
    };
    struct Case {
        const char* name;
        unsigned flags;
        // One entry is one call on the open file, so the borders between entries are the places
        // where a high surrogate has to be carried over.
        std::vector<Write> writes;
        Bytes expected; // behind the mark
    };
    // The two outcomes for a held D83D in UTF-8: joined with DE00 it is U+1F600, otherwise U+FFFD.
    const Bytes smile = B({0xF0, 0x9F, 0x98, 0x80});
    const Bytes fffd = B({0xEF, 0xBF, 0xBD});
    // clang-format off
    const Case cases[] = {
        {"strings", TF_UTF8, {str({L'a', 0xD83D}), str({0xDE00, L'b'})}, Concat(Concat(B({'a'}), smile), B({'b'}))},
        {"chars", TF_UTF8, {chr(0xD83D), chr(0xDE00)}, smile},
        {"char then string", TF_UTF8, {chr(0xD83D), str({0xDE00})}, smile},
        {"string then char", TF_UTF8, {str({0xD83D}), chr(0xDE00)}, smile},
        {"formatted", TF_UTF8, {fmt({0xD83D}), fmt({0xDE00})}, smile},
        {"high alone, then the close", TF_UTF8, {chr(0xD83D)}, fffd},
        {"high then ASCII", TF_UTF8, {chr(0xD83D), chr('x')}, Concat(fffd, B({'x'}))},
        {"high then a line feed", TF_UTF8, {str({0xD83D}), chr('\n')}, Concat(fffd, B({0x0D, 0x0A}))},
        {"high then a kept line feed", TF_UTF8 | TF_KEEPLF, {str({0xD83D}), str(L"\n")}, Concat(fffd, B({0x0A}))},
        {"two highs, then the low", TF_UTF8, {str({0xD83D}), str({0xD83D}), str({0xDE00})}, Concat(fffd, smile)},
        {"high then a supplementary char", TF_UTF8, {chr(0xD83D), chr(0x1F600)}, Concat(fffd, smile)},
        {"high then the empty text", TF_UTF8, {str({0xD83D}), str(L""), str({0xDE00})}, smile},
        {"UTF-16LE strings", TF_UTF16LE, {str({L'a', 0xD83D}), str({0xDE00})}, B({'a', 0, 0x3D, 0xD8, 0x00, 0xDE})},
        {"UTF-16BE chars", TF_UTF16BE, {chr(0xD83D), chr(0xDE00)}, B({0xD8, 0x3D, 0xDE, 0x00})},
        {"ANSI chars: the default once", TF_ANSI, {chr(0xD83D), chr(0xDE00)}, B({'?'})},
        {"ANSI high alone, then the close", TF_ANSI, {str({L'a', 0xD83D})}, B({'a', '?'})},
        {"ANSI high then ASCII", TF_ANSI, {chr(0xD83D), chr('x')}, B({'?', 'x'})},
    };
    // clang-format on
    TempDir dir;
    // With two highs and then the low, the second D83D ends the wait of the first, which becomes
    // U+FFFD, and is then held itself until DE00 completes it. An empty write does not end the
    // wait. A supplementary character given to WriteChar brings its own pair, so the held unit is
    // replaced in front of it. The ways of writing are mixed because they must share one held
    // unit.
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Bytes bytes = WriteAndRead(dir, c.flags, [&](TextFile& file) {
                for (const Write& write : c.writes)
                    EXPECT_EQ(0, write(file));
            });
            EXPECT_EQ(HexDump(Concat(MarkOf(c.flags), c.expected)), HexDump(bytes));
        }
    });
}

} // namespace
