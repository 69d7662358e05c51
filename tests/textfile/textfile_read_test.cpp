// Reading: detection from the byte-order mark, line ends, fill boundaries and lenient UTF-8, as
// tables of file bytes and the lines and characters they give.

#include "textfile_readers.h"
#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

using bctest::HexDump;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

using Chars = std::vector<int>;

// The first list is taken by value, so the append works on a copy and the caller's list stays as
// it was; the copy is then returned.
Chars Join(Chars a, const Chars& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads until ReadLine returns something other than 0, handing the same block back on every call.
// Wide() gives the text only up to the first 0 unit, so the row with the bytes a, 0, b and a line
// feed expects just "a" here; ReadAllUnits further down gives such lines whole.
Lines ReadAllLines(TextFile& file) {
    Lines lines;
    LineBlock line;
    int result;
    // The read comes before the size check. A reader that never ends its input therefore leaves
    // the loop at the 1001st successful read with result still 0, and the -1 check below fails
    // instead of the test hanging.
    while ((result = file.ReadLine(nullptr, &line.p)) == 0 && lines.size() < 1000)
        lines.push_back(line.Wide());
    EXPECT_EQ(-1, result);
    EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p)); // end of input is final
    return lines;
}

// The character counterpart of ReadAllLines, with the same cap of 1000 and the same double check
// of the end.
Chars ReadAllChars(TextFile& file) {
    Chars chars;
    int c;
    // The test is >= 0 and not > 0 because U+0000 is a character that must be collected. Any
    // negative value ends the loop, but only -1 passes the check behind it.
    while ((c = file.ReadChar()) >= 0 && chars.size() < 1000)
        chars.push_back(c);
    EXPECT_EQ(-1, c);
    EXPECT_EQ(-1, file.ReadChar());
    return chars;
}

// One row feeds both the Lines and the Chars test, so it states two views of the same bytes. For a
// CR LF between "abc" and "def" the lines hold neither byte, while the characters hold one 0x0A; a
// lone CR before more text stays in the line but is missing from the characters.
struct ReadCase {
    const char* name;
    // An encoding, possibly combined with TF_KEEPBOM. With 0 the encoding is taken from the file's
    // first bytes, and the row for 7 shows that a number above the known encodings does the same.
    unsigned flags;
    // Passed to Open as the buffer size in bytes. Small values place a fill boundary inside the
    // data: with 4, the bytes a, b, c, CR fill the first buffer and the LF arrives in the next.
    // The row with -1 expects the end of input at once, although the file has bytes.
    int bufsize;
    Bytes bytes;
    // What GetEncoding must return once Open has succeeded. It can differ from flags: an empty
    // file opened with 0 stays at 0, and flags of 7 on a file with a UTF-8 mark give TF_UTF8.
    int encoding; // after opening
    // The text in UTF-16 units without line ends. ANSI bytes are converted here, so 0x80 becomes
    // U+20AC, and a character above U+FFFF takes two units, such as D83D DE00.
    Lines lines;
    // The values ReadChar returns one by one. For ANSI these are the plain byte values, so 0x80
    // stays 0x80, and for UTF-8 they are whole code points, so F0 9F 98 80 is the single value
    // 0x1F600 where the line has a surrogate pair.
    Chars chars;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives each row a directory and file of its own. The tests below only differ in which reader they
// drain the file with.
class ReadTest : public ::testing::TestWithParam<ReadCase> {
protected:
    // Writes the row's bytes, then opens them for reading. The function returns void because
    // ASSERT_EQ leaves it with a plain return; the file is passed in so that it stays open for the
    // test body.
    void OpenCase(TextFile& file) {
        const ReadCase& c = GetParam();
        WriteFileBytes(path, c.bytes);
        ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, c.flags, c.bufsize))
            << LastErrorText().c_str();
        EXPECT_EQ(c.encoding, file.GetEncoding());
    }
    // Must stay above path: members are initialized in the order of declaration, and the
    // initializer of path calls dir.
    TempDir dir;
    std::wstring path = dir.File(L"in.txt");
};

// Lines and characters are read in separate tests with a fresh TextFile, because both readers move
// the same position and the first one to run would leave nothing for the other.
TEST_P(ReadTest, Lines) {
    TextFile file;
    OpenCase(file);
    EXPECT_EQ(Describe(GetParam().lines), Describe(ReadAllLines(file)));
}

TEST_P(ReadTest, Chars) {
    TextFile file;
    OpenCase(file);
    EXPECT_EQ(Describe(GetParam().chars), Describe(ReadAllChars(file)));
}

// U+FEFF in UTF-8. Rows that keep or name the mark show the difference: with TF_KEEPBOM these
// three bytes come back as the one character 0xFEFF, and as ANSI they are three separate
// characters.
const Bytes kUtf8Mark = B({0xEF, 0xBB, 0xBF});

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, ReadTest,
    ::testing::Values(
        // Detection.
        ReadCase{"EmptyDetected", 0, 0, {}, 0, {}, {}},
        ReadCase{"EmptyUtf16Le", TF_UTF16LE, 0, {}, TF_UTF16LE, {}, {}},
        ReadCase{"OnlyUtf8Mark", 0, 0, kUtf8Mark, TF_UTF8, {}, {}},
        ReadCase{"OnlyUtf16LeMark", 0, 0, B({0xFF, 0xFE}), TF_UTF16LE, {}, {}},
        ReadCase{"Utf16BeMark", 0, 0, B({0xFE, 0xFF, 0x00, 0x41}), TF_UTF16BE, {L"A"}, {0x41}},
        ReadCase{"SingleFFIsAnsi", 0, 0, B({0xFF}), TF_ANSI, {L"\u00FF"}, {0xFF}},
        ReadCase{"FeAloneIsAnsi", 0, 0, B({0xFE, 0x41}), TF_ANSI, {L"\u00FEA"}, {0xFE, 0x41}},
        ReadCase{"BrokenUtf8MarkIsAnsi", 0, 0, B({0xEF, 0xBB, 0x41}),
                 TF_ANSI, {L"\u00EF\u00BBA"}, {0xEF, 0xBB, 0x41}},
        ReadCase{"EncodingAbove4Detects", 7, 0, Concat(kUtf8Mark, B({'x'})),
                 TF_UTF8, {L"x"}, {'x'}},
        ReadCase{"NamedUtf8SkipsMark", TF_UTF8, 0, Concat(kUtf8Mark, B({'x'})),
                 TF_UTF8, {L"x"}, {'x'}},
        ReadCase{"NamedUtf8WithoutMark", TF_UTF8, 0, B({'x', 'y'}), TF_UTF8, {L"xy"}, {'x', 'y'}},
        ReadCase{"KeepBomReadsMarkAsText", TF_UTF8 | TF_KEEPBOM, 0, Concat(kUtf8Mark, B({'x'})),
                 TF_UTF8, {L"\uFEFFx"}, {0xFEFF, 'x'}},
        ReadCase{"Utf16LeKeepBom", TF_UTF16LE | TF_KEEPBOM, 0, B({0xFF, 0xFE, 0x41, 0x00}),
                 TF_UTF16LE, {L"\uFEFFA"}, {0xFEFF, 0x41}},
        ReadCase{"AnsiReadsMarkAsText", TF_ANSI, 0, Concat(kUtf8Mark, B({'x'})),
                 TF_ANSI, {L"\u00EF\u00BB\u00BFx"}, {0xEF, 0xBB, 0xBF, 'x'}},
        // Line ends.
        ReadCase{"CrLfSplitAcrossFills", TF_ANSI, 4, B({'a', 'b', 'c', 0x0D, 0x0A, 'd', 'e', 'f'}),
                 TF_ANSI, {L"abc", L"def"}, {'a', 'b', 'c', 0x0A, 'd', 'e', 'f'}},
        ReadCase{"CrCrLfKeepsOneCr", TF_ANSI, 0, B({'a', 'b', 'c', 0x0D, 0x0D, 0x0A}),
                 TF_ANSI, {L"abc\r"}, {'a', 'b', 'c', 0x0A}},
        ReadCase{"LastLineWithoutLf", TF_ANSI, 0, B({'a', 0x0A, 'b'}),
                 TF_ANSI, {L"a", L"b"}, {'a', 0x0A, 'b'}},
        ReadCase{"FinalLfGivesNoExtraLine", TF_ANSI, 0, B({'a', 0x0A}),
                 TF_ANSI, {L"a"}, {'a', 0x0A}},
        ReadCase{"TwoLfsGiveEmptyLine", TF_ANSI, 0, B({'a', 0x0A, 0x0A, 'b'}),
                 TF_ANSI, {L"a", L"", L"b"}, {'a', 0x0A, 0x0A, 'b'}},
        ReadCase{"LoneCrInsideLineStays", TF_ANSI, 0, B({'a', 0x0D, 'b', 0x0A}),
                 TF_ANSI, {L"a\rb"}, {'a', 'b', 0x0A}},
        ReadCase{"LoneCrAtEndOfFileDropped", TF_ANSI, 0, B({'a', 'b', 0x0D}),
                 TF_ANSI, {L"ab"}, {'a', 'b'}},
        // A CR that happens to end a fill is text like any other lone CR.
        ReadCase{"LoneCrAtEndOfFillKept", TF_ANSI, 2, B({'a', 0x0D, 'b', 0x0A}),
                 TF_ANSI, {L"a\rb"}, {'a', 'b', 0x0A}},
        ReadCase{"CrOnlyLinesKeptAtEveryFillEnd", TF_ANSI, 1, B({'a', 0x0D, 'b', 0x0D, 'c'}),
                 TF_ANSI, {L"a\rb\rc"}, {'a', 'b', 'c'}},
        ReadCase{"CrEndingFillThenCrLf", TF_ANSI, 2, B({'a', 0x0D, 0x0D, 0x0A}),
                 TF_ANSI, {L"a\r"}, {'a', 0x0A}},
        ReadCase{"Utf16LeCrAtEndOfFillKept", TF_UTF16LE, 2, B({'a', 0, 0x0D, 0, 'b', 0}),
                 TF_UTF16LE, {L"a\rb"}, {'a', 'b'}},
        ReadCase{"Utf16BeCrAtEndOfFillKept", TF_UTF16BE, 4, B({0, 'a', 0, 0x0D, 0, 'b'}),
                 TF_UTF16BE, {L"a\rb"}, {'a', 'b'}},
        ReadCase{"Utf8CrAtEndOfFillKept", TF_UTF8, 3, B({'a', 'b', 0x0D, 'c', 0x0A}),
                 TF_UTF8, {L"ab\rc"}, {'a', 'b', 'c', 0x0A}},
        ReadCase{"LoneCrBehindLastLf", TF_ANSI, 0, B({'a', 0x0A, 0x0D}),
                 TF_ANSI, {L"a", L""}, {'a', 0x0A}},
        ReadCase{"LineLongerThanBuffer", TF_ANSI, 3, Concat(Bytes(100, 'q'), B({0x0A, 'z'})),
                 TF_ANSI, {std::wstring(100, L'q'), L"z"}, Join(Chars(100, 'q'), Chars{0x0A, 'z'})},
        ReadCase{"OneByteBuffer", TF_ANSI, 1, B({'a', 'b', 0x0D, 0x0A, 'c'}),
                 TF_ANSI, {L"ab", L"c"}, {'a', 'b', 0x0A, 'c'}},
        ReadCase{"NegativeBufferSizeIsAtEndAtOnce", TF_ANSI, -1, B({'a', 0x0A}), TF_ANSI, {}, {}},
        // The ANSI code page.
        ReadCase{"AnsiConvertsWithCodePage", TF_ANSI, 0, B({0xE9, 0x80}),
                 TF_ANSI, {L"\u00E9\u20AC"}, {0xE9, 0x80}},
        ReadCase{"AnsiLineEndsAtZeroByte", TF_ANSI, 0, B({'a', 0, 'b', 0x0A}),
                 TF_ANSI, {L"a"}, {'a', 0, 'b', 0x0A}},
        // Lenient UTF-8.
        ReadCase{"Utf8CutShortAtEndOfFile", TF_UTF8, 0, B({0x41, 0xC3}),
                 TF_UTF8, {W({0x41, 0xFFFD})}, {0x41}},
        // ReadLine sees the CR and ends the sequence at it; ReadChar passes over it.
        ReadCase{"Utf8CrInsideSequence", TF_UTF8, 0, B({0x41, 0xC3, 0x0D, 0xA9, 0x0A}),
                 TF_UTF8, {W({0x41, 0xFFFD, 0x0D, 0xFFFD})}, {0x41, 0xE9, 0x0A}},
        ReadCase{"Utf8LeadF8AndFcAlone", TF_UTF8, 0, B({0xF8, 0x41, 0xFC, 0x88, 0x80, 0x42}),
                 TF_UTF8, {W({0xFFFD, 0x41, 0xFFFD, 0x200, 0x42})},
                 {0xFFFD, 0x41, 0xFFFD, 0x200, 0x42}},
        ReadCase{"Utf8FourBytes", TF_UTF8, 0, B({0xF0, 0x9F, 0x98, 0x80}),
                 TF_UTF8, {W({0xD83D, 0xDE00})}, {0x1F600}},
        ReadCase{"Utf8AboveLargest", TF_UTF8, 0, B({0xF4, 0x90, 0x80, 0x80}),
                 TF_UTF8, {W({0xDBFF, 0xDFFF})}, {0x110000}},
        ReadCase{"Utf8LargestLead", TF_UTF8, 0, B({0xF7, 0xBF, 0xBF, 0xBF}),
                 TF_UTF8, {W({0xDBFF, 0xDFFF})}, {0x1FFFFF}},
        ReadCase{"Utf8OverlongAndSurrogateAsDecoded", TF_UTF8, 0, B({0xC0, 0x81, 0xED, 0xA0, 0x80}),
                 TF_UTF8, {W({0x01, 0xD800})}, {0x01, 0xD800}},
        ReadCase{"Utf8SequenceAcrossFills", TF_UTF8, 1, B({'a', 0xE2, 0x82, 0xAC, 0x0A}),
                 TF_UTF8, {W({'a', 0x20AC})}, {'a', 0x20AC, 0x0A}},
        ReadCase{"Utf8LineEndsAtZeroByte", TF_UTF8, 0, B({'a', 0, 'b', 0x0A, 'c'}),
                 TF_UTF8, {L"a", L"c"}, {'a', 0, 'b', 0x0A, 'c'}},
        ReadCase{"Utf8LongAsciiRun", TF_UTF8, 7,
                 Concat(Bytes(37, 'k'), B({0xC3, 0xA9, 'k', 'k', 'k', 'k', 'k', 0x0A})),
                 TF_UTF8, {std::wstring(37, L'k') + L"\u00E9kkkkk"},
                 Join(Chars(37, 'k'), Chars{0xE9, 'k', 'k', 'k', 'k', 'k', 0x0A})},
        // UTF-16.
        ReadCase{"Utf16BeCrLf", TF_UTF16BE, 0, B({0x00, 0x41, 0x00, 0x0D, 0x00, 0x0A}),
                 TF_UTF16BE, {L"A"}, {0x41, 0x0A}},
        ReadCase{"Utf16BeCrLfSplitAcrossFills", TF_UTF16BE, 4,
                 B({0x00, 0x41, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x42}),
                 TF_UTF16BE, {L"A", L"B"}, {0x41, 0x0A, 0x42}},
        ReadCase{"Utf16BeUnitsThatLookLikeLf", TF_UTF16BE, 0,
                 B({0x0A, 0x00, 0x0D, 0x00, 0x00, 0x0A}),
                 TF_UTF16BE, {W({0x0A00, 0x0D00})}, {0x0A00, 0x0D00, 0x0A}},
        ReadCase{"Utf16LeSurrogatesUnchanged", TF_UTF16LE, 2,
                 B({0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0x0A, 0x00}),
                 TF_UTF16LE, {W({0xD83D, 0xDE00, 0xDC00})}, {0xD83D, 0xDE00, 0xDC00, 0x0A}},
        ReadCase{"Utf16LeZeroUnitEndsString", TF_UTF16LE, 0, B({0x41, 0, 0, 0, 0x42, 0}),
                 TF_UTF16LE, {L"A"}, {0x41, 0, 0x42}},
        // A stray last byte belongs to no unit: it reads as U+FFFD.
        ReadCase{"Utf16LeOddLastByteIsReplaced", 0, 0, B({0xFF, 0xFE, 0x41, 0x00, 0x42}),
                 TF_UTF16LE, {W({0x41, 0xFFFD})}, {0x41, 0xFFFD}},
        ReadCase{"Utf16LeOddLastByteAfterLf", TF_UTF16LE, 2, B({0x41, 0x00, 0x0A, 0x00, 0x42}),
                 TF_UTF16LE, {L"A", W({0xFFFD})}, {0x41, 0x0A, 0xFFFD}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });
// clang-format on

// In a UTF-8 file, a following byte that is not a continuation byte (10xxxxxx) ends the
// sequence before it with U+FFFD and is read afresh as the lead of the next character, in
// ReadLine and in ReadChar alike; a byte 80 to BF as a lead still takes one continuation byte.
struct MalformedUtf8Case {
    const char* name;
    Bytes bytes;
    // As in ReadCase, without line ends and only up to the first 0 unit of each line: C3 00 41 0A
    // 42 gives U+FFFD alone as its first line, while chars goes on through 0x00 and 0x41.
    Lines lines;
    Chars chars;
};

// The count must not be negative, since the cast to size_t would turn it into a huge length.
std::string Repeat(int count, char c) {
    return std::string(static_cast<size_t>(count), c);
}

// Two rows traced: in E2 82 E2 82 AC the second E2 is no continuation byte, so E2 82 together give
// a single U+FFFD, and E2 82 AC then decodes as 0x2000 + 0x80 + 0x2C = 0x20AC. In A9 A9 the first
// byte serves as a two-byte lead, so its low five bits give 9 * 64 = 0x240, and the second adds
// 0x29, making 0x269.
const MalformedUtf8Case kMalformedUtf8[] = {
    {"LeadThenAscii", B({0xC3, 0x41, 0x42}), {W({0xFFFD, 0x41, 0x42})}, {0xFFFD, 0x41, 0x42}},
    {"Cp1252TextReadAsUtf8",
     bctest::ToBytes("caf\xE9\nna\xEFve\n"),
     {L"caf\uFFFD", L"na\uFFFDve"},
     {'c', 'a', 'f', 0xFFFD, 0x0A, 'n', 'a', 0xFFFD, 'v', 'e', 0x0A}},
    {"LeadBeforeLineFeed",
     B({'a', 'b', 0xC3, 0x0A, 'c', 'd'}),
     {W({'a', 'b', 0xFFFD}), L"cd"},
     {'a', 'b', 0xFFFD, 0x0A, 'c', 'd'}},
    {"LeadBeforeCrLf",
     B({'x', 0xC3, 0x0D, 0x0A, 'y'}),
     {W({'x', 0xFFFD}), L"y"},
     {'x', 0xFFFD, 0x0A, 'y'}},
    {"ThreeByteSequenceCutByAscii", B({0xE2, 0x82, 0x41}), {W({0xFFFD, 0x41})}, {0xFFFD, 0x41}},
    {"FourByteSequenceCutByAscii",
     B({0xF0, 0x9F, 0x98, 0x41}),
     {W({0xFFFD, 0x41})},
     {0xFFFD, 0x41}},
    {"SequenceCutByALead",
     B({0xE2, 0x82, 0xE2, 0x82, 0xAC}),
     {W({0xFFFD, 0x20AC})},
     {0xFFFD, 0x20AC}},
    {"SequenceCutByF8", B({0xC3, 0xF8, 0x41}), {W({0xFFFD, 0xFFFD, 0x41})}, {0xFFFD, 0xFFFD, 0x41}},
    {"ContinuationByteAsLead", B({0xA9, 0xA9, 0x41}), {W({0x269, 0x41})}, {0x269, 0x41}},
    {"ContinuationByteAsLeadAlone", B({0x80, 0x41}), {W({0xFFFD, 0x41})}, {0xFFFD, 0x41}},
    {"SequenceCutByZeroByte",
     B({0xC3, 0x00, 0x41, 0x0A, 0x42}),
     {W({0xFFFD}), L"B"},
     {0xFFFD, 0x00, 0x41, 0x0A, 0x42}},
    {"InsideLongAsciiRuns",
     bctest::ToBytes(Repeat(20, 'k') + "\xC3k" + Repeat(20, 'k') + "\xE2\x82\xAC"),
     {std::wstring(20, L'k') + L"\uFFFD" + std::wstring(21, L'k') + L"\u20AC"},
     Join(Join(Chars(20, 'k'), Chars{0xFFFD}), Join(Chars(21, 'k'), Chars{0x20AC}))},
    // Overlong forms decode as they are, to ASCII too.
    {"OverlongAscii", B({0xC0, 0xAE, 0xC1, 0x9C}), {L".\\"}, {'.', '\\'}},
    {"WellFormedUnchanged",
     B({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
     {W({0xE9, 0x20AC, 0xD83D, 0xDE00})},
     {0xE9, 0x20AC, 0x1F600}},
};

// Runs every row on each available kernel build, with each buffer size, by line and by character.
// The results must be the same in all of these combinations, since a row has only one expectation
// per reader.
TEST(MalformedUtf8Test, ByteThatIsNoContinuationLeadsTheNextCharacter) {
    TempDir dir;
    const std::wstring path = dir.File(L"malformed.txt");
    for (bool plain : {false, true}) {
        // Without SSE2 there is only the plain build to test, so this pass is skipped and not
        // counted as a failure.
        if (!plain && !TextKernelsSse2Available())
            continue;
        // A named object, so that it lives until the end of the pass and covers every open and
        // read in the loops below.
        const KernelBuild build(plain);
        for (const MalformedUtf8Case& c : kMalformedUtf8) {
            WriteFileBytes(path, c.bytes);
            // Sizes 1 to 3 make fills end inside the multi-byte sequences, so a sequence has to be
            // put together, or found broken, across fills. With 0 the short rows are also read
            // without a tiny buffer.
            for (int bufsize : {1, 2, 3, 0}) {
                // Row, build and buffer size are all needed to find a failing combination, because
                // the same checks run for each of them.
                SCOPED_TRACE(::testing::Message()
                             << c.name << (plain ? " plain" : " SSE2") << " bufsize " << bufsize);
                TextFile lines;
                ASSERT_EQ(0, lines.Open(path.c_str(), TF_READ, TF_UTF8, bufsize));
                EXPECT_EQ(Describe(c.lines), Describe(ReadAllLines(lines)));
                // A second object opens the file again from the start; the first has been read to
                // its end.
                TextFile chars;
                ASSERT_EQ(0, chars.Open(path.c_str(), TF_READ, TF_UTF8, bufsize));
                EXPECT_EQ(Describe(c.chars), Describe(ReadAllChars(chars)));
            }
        }
    }
}

// A sequence cut by the end of a fill is carried into the next, never completed with whatever
// an earlier fill left in the buffer behind the end: here the second fill of 20-byte buffers
// ends in C3, where the first fill had a continuation byte. (TF_KEEPBOM: no byte is read ahead
// for a mark, so the fills fall where the test wants them.)
TEST(MalformedUtf8Test, SequenceCutByTheEndOfAFillIsCarried) {
    TempDir dir;
    const std::wstring path = dir.File(L"cut.txt");
    // The bytes E2 82 AC lie at offsets 15, 16 and 17 of the buffer. Changing the length of this
    // text moves them and takes away what the test depends on.
    const std::string first = "0123456789abcde\xE2\x82\xACgh"; // 20 bytes
    // The C3 lands at offset 15, directly before the offset where the first fill had 82. Were that
    // leftover byte taken as its continuation, C3 82 would decode to U+00C2 instead of the
    // expected character.
    const std::string second = Repeat(15, 'a') + "\xC3";       // 16 bytes
    WriteFileBytes(path, bctest::ToBytes(first + second + "\xA9\n"));
    // Here the C3 finds its real continuation byte A9, and the two give 3 * 64 + 0x29 = 0xE9.
    const std::wstring expected = L"0123456789abcde\u20ACgh" + std::wstring(15, L'a') + L"\u00E9";
    // The same bytes without A9 and the line feed: the input ends right behind the C3, so the
    // unfinished sequence must read as U+FFFD.
    WriteFileBytes(dir.File(L"cut-at-end.txt"), bctest::ToBytes(first + second));
    const std::wstring cutAtEnd = L"0123456789abcde\u20ACgh" + std::wstring(15, L'a') + L"\uFFFD";
    for (bool plain : {false, true}) {
        if (!plain && !TextKernelsSse2Available())
            continue;
        const KernelBuild build(plain);
        SCOPED_TRACE(plain ? "plain" : "SSE2");
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_UTF8 | TF_KEEPBOM, 20));
        EXPECT_EQ(Describe(Lines{expected}), Describe(ReadAllLines(file)));
        TextFile atEnd;
        ASSERT_EQ(
            0, atEnd.Open(dir.File(L"cut-at-end.txt").c_str(), TF_READ, TF_UTF8 | TF_KEEPBOM, 20));
        EXPECT_EQ(Describe(Lines{cutAtEnd}), Describe(ReadAllLines(atEnd)));
    }
}

// At the end of input every reader leaves the caller's block as it was, and makes none where
// the caller had none.
TEST(ReadEndTest, EndOfInputLeavesTheCallersBlockAsItWas) {
    TempDir dir;
    const std::wstring path = dir.File(L"end.txt");
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned flags;
        bool raw;
    };
    // The rows go through the different line readers, most of them on an empty file. The last two
    // first deliver one line, so that the end is also met after a successful read.
    const Case cases[] = {
        {"bare reader", {}, 0, false},
        {"ANSI", {}, TF_ANSI, false},
        {"raw ANSI", {}, TF_ANSI, true},
        {"UTF-8", {}, TF_UTF8, false},
        {"UTF-16LE", {}, TF_UTF16LE, false},
        {"UTF-16BE", {}, TF_UTF16BE, false},
        {"UTF-16LE after a line", B({'a', 0, 0x0A, 0}), TF_UTF16LE, false},
        {"raw ANSI after a line", B({'a', 0x0A}), TF_ANSI, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.bytes);
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, c.flags, 0));
        // This has to come after Open, because opening a file switches raw ANSI off again.
        if (c.raw)
            file.SetRawAnsi(true);
        LineBlock line;
        // The work is in the condition: it reads whatever lines there are, so that the checked
        // calls below start at the end of input.
        while (file.ReadLine(nullptr, &line.p) == 0) {
        }
        // The block the loop may have filled is exchanged for a new one with known content, so
        // that a change made at the end of input can be recognized.
        BlockFree(line.p);
        // 8 bytes are three units and the terminator of L"old", at two bytes each.
        line.p = BlockResize(nullptr, 8);
        std::memcpy(line.p, L"old", 8);
        void* const before = line.p;
        EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
        // The same address alone would not show that the block was left alone, so its text and its
        // length are checked as well.
        EXPECT_EQ(before, line.p);
        EXPECT_EQ(L"old", line.Wide());
        EXPECT_EQ(8, BlockLength(line.p));
        // The other half of the rule: a caller who passes a null pointer must get it back null,
        // not an empty block.
        void* none = nullptr;
        EXPECT_EQ(-1, file.ReadLine(nullptr, &none));
        EXPECT_EQ(nullptr, none);
    }
}

// All three lines hold the same byte E9, so any difference in the results comes from the mode
// alone: raw lines come back as the narrow byte, converted ones as U+00E9.
TEST(RawAnsiTest, SwitchesBetweenLines) {
    TempDir dir;
    const std::wstring path = dir.File(L"raw.txt");
    WriteFileBytes(path, B({0xE9, 0x0A, 0xE9, 0x0A, 0xE9}));
    TextFile file;
    // The flags are 0, and E9 begins no byte-order mark, so the file is read as ANSI, the encoding
    // the raw mode is for.
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, 0, 0));
    EXPECT_FALSE(file.IsRawAnsi());
    LineBlock line;
    file.SetRawAnsi(true);
    EXPECT_TRUE(file.IsRawAnsi());
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ("\xE9", line.Narrow());
    // The switch must apply to the very next line, even when its bytes are already in the buffer
    // from an earlier fill.
    file.SetRawAnsi(false);
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(L"\u00E9", line.Wide());
    // The mode is still on when the file is closed, which gives the second Open below something to
    // clear.
    file.SetRawAnsi(true);
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ("\xE9", line.Narrow());
    EXPECT_EQ(0, file.Close());
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, 0, 0));
    EXPECT_FALSE(file.IsRawAnsi()); // every opening clears it
}

// Alternates ReadChar and ReadLine on one object. Each must go on exactly where the other stopped,
// also when the two-byte buffer is refilled between the calls.
TEST(ReadMixTest, LinesAndCharsShareThePosition) {
    TempDir dir;
    const std::wstring path = dir.File(L"mix.txt");
    WriteFileBytes(path, B({'a', 'b', 0x0A, 'c', 'd', 0x0A, 'e'}));
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_UTF8, 2));
    LineBlock line;
    EXPECT_EQ('a', file.ReadChar());
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    // Only "b" is left of the first line, because ReadChar has already taken the "a".
    EXPECT_EQ(L"b", line.Wide());
    EXPECT_EQ('c', file.ReadChar());
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(L"d", line.Wide());
    EXPECT_EQ('e', file.ReadChar());
    // The last character was taken by ReadChar and no line feed follows, so this is the end of
    // input and not an empty line.
    EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
}

TEST(ReadLineTest, UsedDefaultFlagIsCleared) {
    TempDir dir;
    const std::wstring path = dir.File(L"flag.txt");
    WriteFileBytes(path, B({'a'}));
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_ANSI, 0));
    // Starts as TRUE, since otherwise a ReadLine that never wrote the flag would pass too.
    BOOL usedDefault = TRUE;
    LineBlock line;
    EXPECT_EQ(0, file.ReadLine(&usedDefault, &line.p));
    EXPECT_FALSE(usedDefault);
}

// Reads a line of 3000 characters and then one of a single character into the same block. The
// second read has to keep the memory and only shorten the length.
TEST(ReadLineTest, CallersBlockIsReusedForShorterLines) {
    TempDir dir;
    const std::wstring path = dir.File(L"reuse.txt");
    Bytes bytes(3000, 'x');
    bytes.push_back(0x0A);
    bytes.push_back('y');
    WriteFileBytes(path, bytes);
    for (unsigned encoding : {TF_ANSI, TF_UTF8}) {
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, encoding, 0));
        LineBlock line;
        ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
        // Address and capacity are noted before the second read, which may replace the pointer in
        // line.p.
        void* const first = line.p;
        const int capacity = BlockCapacity(line.p);
        ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
        EXPECT_EQ(L"y", line.Wide());
        EXPECT_EQ(first, line.p);
        EXPECT_EQ(capacity, BlockCapacity(line.p));
        EXPECT_EQ(4, BlockLength(line.p)); // one unit and the terminator
    }
}

// A line of several MiB, gathered over many fills in every reader on both kernel builds: it comes
// back whole, the block's length is the line's, and its capacity stays within twice that.
TEST(ReadLineTest, LongLineComesBackWholeOnBothBuilds) {
    std::wstring line;
    // 25 units that the ANSI code page can hold as well, U+00E9 and U+20AC among them. Since 25 is
    // odd, the non-ASCII units fall on different offsets within a 16-unit block from one
    // repetition to the next.
    const std::wstring piece =
        W({'a', 'b', 'c', 0xE9, 'd', 'e', 'f',    'g', 'h', 'i', 'j', 'k', 'l',
           'm', 'n', 'o', 'p',  'q', 'r', 0x20AC, 's', 't', 'u', 'v', 'w'});
    // Characters that need a UTF encoding, among them a surrogate pair; the ANSI row below
    // therefore uses the plain line without them.
    const std::wstring utf8Extra = W({0x4E00, 0xD83D, 0xDE00, 'x', 'y', 'z'});
    // Stops at the first multiple of 25 that reaches 3 * 1048576 = 3145728, which is 125830 pieces
    // or 3145750 units.
    while (line.size() < (3u << 20))
        line += piece;
    TempDir dir;
    const std::wstring path = dir.File(L"long.txt");
    struct {
        const char* name;
        unsigned encoding;
        std::wstring text;
    } const cases[] = {{"ANSI", TF_ANSI, line},
                       {"UTF-8", TF_UTF8, line + utf8Extra + line},
                       {"UTF-16LE", TF_UTF16LE, line + utf8Extra},
                       {"UTF-16BE", TF_UTF16BE, line + utf8Extra}};
    for (bool plain : {false, true}) {
        if (!plain && !TextKernelsSse2Available())
            continue;
        const KernelBuild build(plain);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (plain ? " plain" : " SSE2"));
            {
                // The writer has a scope of its own and is closed with a checked result, so the
                // data is in the file before it is opened for reading.
                TextFile file;
                ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, c.encoding, 0));
                ASSERT_EQ(0, file.WriteString(nullptr, (c.text + L"\nend").c_str()));
                ASSERT_EQ(0, file.Close());
            }
            TextFile file;
            ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, c.encoding, 0));
            LineBlock block;
            ASSERT_EQ(0, file.ReadLine(nullptr, &block.p));
            const std::wstring got = block.Wide();
            // The lengths are compared first and stop the test if they differ. The text itself is
            // compared with == inside EXPECT_TRUE, so a failure does not print megabytes of
            // characters.
            ASSERT_EQ(c.text.size(), got.size());
            EXPECT_TRUE(got == c.text);
            // The block's length is in bytes and includes the terminator: for the ANSI row
            // (3145750 + 1) * 2 = 6291502.
            const int length = (static_cast<int>(c.text.size()) + 1) * 2;
            EXPECT_EQ(length, BlockLength(block.p));
            // The bound allows a growing block to double and leaves 1024 bytes of slack on top;
            // growth by a larger factor could fail here.
            EXPECT_LE(BlockCapacity(block.p), 2 * length + 1024);
            // The huge block is handed in again for "end", and the length must drop to 8 bytes,
            // three units and the terminator.
            ASSERT_EQ(0, file.ReadLine(nullptr, &block.p));
            EXPECT_EQ(L"end", block.Wide());
            EXPECT_EQ(8, BlockLength(block.p));
        }
    }
}

// Round trips: every kind of character written and read back in each UTF encoding.
TEST(RoundTripTest, EveryKindOfCharacterComesBack) {
    // Holds values on both sides of the UTF-8 length limits, such as 0x7FF with two bytes and
    // 0x800 with three, then two surrogate pairs at indexes 12 to 15. Index 16 is a lone high
    // surrogate, which is why the UTF-8 row takes only the first 16 units.
    const std::wstring text =
        W({'A', 'z', '0', ' ', 0xE9, 0xFF, 0x100, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0xD83D,
           0xDE00, 0xDBFF, 0xDFFF, 0xD800, 0x10000 - 1});
    const std::wstring loneHigh = W({'a', 0xD800, 'b'});
    const std::wstring loneLow = W({'a', 0xDC00, 'b'});
    struct {
        unsigned encoding;
        std::wstring written;
        // Differs from written only for the lone high surrogate in UTF-8; the UTF-16 rows pass
        // every unit through unchanged.
        std::wstring readBack;
    } const cases[] = {
        {TF_UTF16LE, text, text},
        {TF_UTF16BE, text, text},
        {TF_UTF16LE, loneHigh, loneHigh},
        {TF_UTF16BE, loneLow, loneLow},
        // A high surrogate without its low half becomes U+FFFD; the unit behind it stays.
        {TF_UTF8, text.substr(0, 16), text.substr(0, 16)},
        {TF_UTF8, loneHigh, W({'a', 0xFFFD, 'b'})},
        {TF_UTF8, loneLow, loneLow},
    };
    TempDir dir;
    const std::wstring path = dir.File(L"round.txt");
    for (const auto& c : cases) {
        {
            TextFile file;
            ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, c.encoding, 0));
            // The text is written twice with a line feed between, so it is read once as a line
            // ended by a line feed and once as a last line ended by the end of the file.
            ASSERT_EQ(0, file.WriteString(nullptr, (c.written + L"\n" + c.written).c_str()));
            ASSERT_EQ(0, file.Close());
        }
        TextFile file;
        // Opened with flags 0, so the encoding has to be found from the file alone. That works
        // only if writing has put a byte-order mark at its start.
        ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, 0, 0));
        EXPECT_EQ(static_cast<int>(c.encoding), file.GetEncoding());
        EXPECT_EQ(Describe(Lines{c.readBack, c.readBack}), Describe(ReadAllLines(file)))
            << "encoding " << c.encoding;
    }
}

// Every line of a file, whole: the units the block's length covers, 0 units included.
Lines ReadAllUnits(TextFile& file, bool raw = false) {
    Lines lines;
    LineBlock line;
    int result;
    // The cap works as in ReadAllLines: a reader that never ends leaves result at 0 and fails the
    // check behind the loop.
    while ((result = file.ReadLine(nullptr, &line.p)) == 0 && lines.size() < 1000) {
        if (raw) {
            const std::string bytes = line.NarrowBytes();
            // Every byte becomes one wchar_t, so raw and converted rows can share the type Lines.
            // The raw row holds only values below 0x80, which keep their value when a char is
            // widened.
            lines.emplace_back(bytes.begin(), bytes.end());
        } else {
            // Units() goes by the block's length and not by a terminator, so a 0 inside the line
            // and everything behind it are kept.
            lines.push_back(line.Units());
        }
    }
    EXPECT_EQ(-1, result);
    return lines;
}

struct WholeLineCase {
    const char* name;
    unsigned flags;
    bool raw;
    Bytes bytes;
    Lines lines; // every unit the block holds (raw ANSI: its bytes, one unit each)
};

// Shared by the tests below, which pass their local arrays as pointer and count. Each row is
// written anew for each build and must give the same lines with every buffer size.
void RunWholeLineCases(const WholeLineCase* cases, size_t count) {
    TempDir dir;
    const std::wstring path = dir.File(L"whole.txt");
    OnBothKernelBuilds([&] {
        for (size_t i = 0; i < count; ++i) {
            const WholeLineCase& c = cases[i];
            WriteFileBytes(path, c.bytes);
            // The small sizes are even, so a full buffer holds one or two whole UTF-16 units,
            // while a three-byte UTF-8 sequence such as E2 82 AC does not fit into the smallest.
            for (int bufsize : {2, 4, 0}) {
                SCOPED_TRACE(::testing::Message() << c.name << " bufsize " << bufsize);
                TextFile file;
                // ASSERT_EQ returns from the lambda only, so a failed open ends the pass of the
                // current build and not the function around it.
                ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, c.flags, bufsize));
                if (c.raw)
                    file.SetRawAnsi(true);
                EXPECT_EQ(Describe(c.lines), Describe(ReadAllUnits(file, c.raw)));
            }
        }
    });
}

// Gives exactly count copies of c, so 40 means 40 units. The count must not be negative because of
// the cast.
std::wstring Kilo(int count, wchar_t c) {
    return std::wstring(static_cast<size_t>(count), c);
}

// A 0 byte or unit is the character U+0000 inside the line in every reader: the line goes on
// behind it and the block's length counts it.
TEST(WholeLineTest, ZeroIsACharacterInEveryReader) {
    // The 0 stands at offset 40 of 61 bytes, behind a long stretch of plain ASCII and before
    // another one, and no line feed follows: the line must go on through it to the end of the
    // file.
    const Bytes longRun = Concat(Concat(Bytes(40, 'k'), B({0})), Bytes(20, 'k'));
    // clang-format off
    const WholeLineCase cases[] = {
        {"ANSI", TF_ANSI, false, B({'A', 0, 'B', 0x0A, 'C'}), {W({'A', 0, 'B'}), L"C"}},
        {"ANSI zero then CR LF", TF_ANSI, false, B({'A', 0, 0x0D, 0x0A}), {W({'A', 0})}},
        {"ANSI zeros only", TF_ANSI, false, B({0, 0, 0x0A, 0}), {W({0, 0}), W({0})}},
        {"ANSI long run", TF_ANSI, false, longRun, {Kilo(40, 'k') + W({0}) + Kilo(20, 'k')}},
        {"raw ANSI", TF_ANSI, true, B({'A', 0, 'B', 0x0A, 'C'}), {W({'A', 0, 'B'}), L"C"}},
        {"UTF-8", TF_UTF8, false, B({'A', 0, 'B', 0x0A, 'C'}), {W({'A', 0, 'B'}), L"C"}},
        {"UTF-8 zero then CR LF", TF_UTF8, false, B({'A', 0, 0x0D, 0x0A}), {W({'A', 0})}},
        {"UTF-8 sequence cut by a zero", TF_UTF8, false, B({0xC3, 0, 0xC3, 0xA9, 0x0A}),
         {W({0xFFFD, 0, 0xE9})}},
        {"UTF-8 long run", TF_UTF8, false, longRun, {Kilo(40, 'k') + W({0}) + Kilo(20, 'k')}},
        {"UTF-8 zero among sequences", TF_UTF8, false,
         B({0xE2, 0x82, 0xAC, 0, 0xC3, 0xA9, 0, 'x', 'y', 'z', 'w'}),
         {W({0x20AC, 0, 0xE9, 0, 'x', 'y', 'z', 'w'})}},
        {"UTF-16LE", TF_UTF16LE, false, B({'A', 0, 0, 0, 'B', 0}), {W({'A', 0, 'B'})}},
    };
    // clang-format on
    RunWholeLineCases(cases, std::size(cases));
}

// UTF-16BE: the units behind a 0 unit come back in the machine's order like all others.
TEST(WholeLineTest, Utf16BeUnitsBehindAZeroUnitAreSwapped) {
    Bytes longLine;
    // Starts with one empty line that the loop fills, since the data contains no line feed.
    Lines longLines{W({})};
    for (int i = 0; i < 40; ++i) {
        // Every fifth unit is 0, from the first one on, and the others run from 0x4101 to 0x4127.
        // Their two bytes differ, so a unit left unswapped would show: 0x4101 would read as
        // 0x0141.
        const int u = i % 5 == 0 ? 0 : 0x4100 + i;
        // The high byte goes first, as UTF-16BE demands, while the expected line gets the value
        // itself.
        longLine.push_back(static_cast<unsigned char>(u >> 8));
        longLine.push_back(static_cast<unsigned char>(u & 0xFF));
        longLines[0].push_back(static_cast<wchar_t>(u));
    }
    // clang-format off
    const WholeLineCase cases[] = {
        {"zero between", TF_UTF16BE, false, B({0, 'A', 0, 0, 0, 'B'}), {W({'A', 0, 'B'})}},
        {"zero first", TF_UTF16BE, false, B({0, 0, 0x20, 0xAC, 0, 0x0A, 0, 'C'}),
         {W({0, 0x20AC}), L"C"}},
        {"with a mark", 0, false, B({0xFE, 0xFF, 0, 'A', 0, 0, 0xD8, 0x3D, 0xDE, 0}),
         {W({'A', 0, 0xD83D, 0xDE00})}},
        {"long line", TF_UTF16BE, false, longLine, longLines},
    };
    // clang-format on
    RunWholeLineCases(cases, std::size(cases));
}

// UTF-16 input that ends inside a unit: the stray byte reads as U+FFFD, by line and by
// character, and then the input ends.
TEST(WholeLineTest, StrayLastByteOfUtf16IsReplaced) {
    // Each row gives both views of the same input. They differ for a CR before the stray byte: the
    // line keeps 0x0D because neither a line feed nor the end of input follows directly, while
    // ReadChar passes over it.
    struct Case {
        const char* name;
        unsigned flags;
        Bytes bytes;
        Lines lines;
        Chars chars;
    };
    // clang-format off
    const Case cases[] = {
        {"LE alone", TF_UTF16LE, B({0x41}), {W({0xFFFD})}, {0xFFFD}},
        {"LE after a unit", TF_UTF16LE, B({0x41, 0, 0x42}), {W({0x41, 0xFFFD})}, {0x41, 0xFFFD}},
        {"LE after a line feed", TF_UTF16LE, B({0x41, 0, 0x0A, 0, 0x42}),
         {L"A", W({0xFFFD})}, {0x41, 0x0A, 0xFFFD}},
        {"LE after a CR", TF_UTF16LE, B({0x41, 0, 0x0D, 0, 0x42}), {W({0x41, 0x0D, 0xFFFD})},
         {0x41, 0xFFFD}},
        {"BE after a unit", TF_UTF16BE, B({0, 0x41, 0x42}), {W({0x41, 0xFFFD})}, {0x41, 0xFFFD}},
        {"BE detected", 0, B({0xFE, 0xFF, 0, 0x41, 0}), {W({0x41, 0xFFFD})}, {0x41, 0xFFFD}},
    };
    // clang-format on
    TempDir dir;
    const std::wstring path = dir.File(L"odd.txt");
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            WriteFileBytes(path, c.bytes);
            for (int bufsize : {2, 4, 0}) {
                SCOPED_TRACE(::testing::Message() << c.name << " bufsize " << bufsize);
                TextFile lines;
                ASSERT_EQ(0, lines.Open(path.c_str(), TF_READ, c.flags, bufsize));
                // Uses the reader that goes by length, so the line must end right at U+FFFD with
                // no extra unit behind it.
                EXPECT_EQ(Describe(c.lines), Describe(ReadAllUnits(lines)));
                // ReadAllUnits has only seen ReadLine report the end; ReadChar must agree, or the
                // stray byte would be delivered a second time.
                EXPECT_EQ(-1, lines.ReadChar());
                TextFile chars;
                ASSERT_EQ(0, chars.Open(path.c_str(), TF_READ, c.flags, bufsize));
                EXPECT_EQ(Describe(c.chars), Describe(ReadAllChars(chars)));
            }
        }
    });
}

} // namespace
