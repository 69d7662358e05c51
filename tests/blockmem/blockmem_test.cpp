/*
 * Tests growable memory blocks and the text helpers built on them: conversion between wide and
 * narrow text, duplicated strings, the error text of each thread and formatted messages. A
 * function that may move a block takes the old pointer and hands back the one to use from then on,
 * by return value or through a void**, so a test stores the result before it looks at length,
 * capacity or contents. Requests that cannot be met end the process with an assertion instead of
 * returning an error, so those cases run as death tests that match what the child process prints.
 */
#include "block_heap.h"
#include "blockmem.h"
#include "codepage_conversion.h"
#include "heap_string.h"
#include "last_error_text.h"
#include "message_text.h"
#include "messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using bctest::Bytes;
using bctest::HeapText;
using bctest::HexDump;

namespace {

// Owns a block for the length of a test.
struct Block {
    // Null means no block yet. The calls under test replace this pointer as the block moves, and
    // the destructor frees whichever one is current.
    void* p = nullptr;
    // Runs also when an ASSERT_ macro leaves the test early. A Block must not be copied, since
    // both destructors would then free the same pointer.
    ~Block() { BlockFree(p); }
};

// The count must not be negative and must stay within the capacity; the conversion test asserts n
// >= 0 before it calls this.
Bytes BlockBytes(const void* block, int count) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return Bytes(bytes, bytes + count);
}

} // namespace

// One block goes through the steps in order, so each row starts from the state the row before it
// left. The capacity is the length rounded up to a multiple of 1024 when the block has to grow:
// 1025 gives 2048 and 5000 gives 5120. After that, length 0 still leaves 5120.
TEST(BlockResize, CapacityGrowsInWholeKiBAndNeverShrinks) {
    struct Step {
        int length;
        int capacity;
        bool keepsPointer; // no reallocation; a growing block may or may not move
    };
    const Step steps[] = {
        {0, 0, false}, // from none: the header alone
        {1, 1024, false},   {1024, 1024, true},  {1025, 2048, false}, {10, 2048, true},
        {2048, 2048, true}, {5000, 5120, false}, {0, 5120, true},
    };
    Block block;
    for (const Step& step : steps) {
        void* before = block.p;
        block.p = BlockResize(block.p, step.length);
        EXPECT_EQ(BlockLength(block.p), step.length) << "length " << step.length;
        EXPECT_EQ(BlockCapacity(block.p), step.capacity) << "length " << step.length;
        if (before && step.keepsPointer) {
            EXPECT_EQ(block.p, before) << "length " << step.length;
        }
    }
}

TEST(BlockResize, GrowingKeepsTheOldContentsAndShorteningKeepsEverything) {
    Block block;
    block.p = BlockResize(nullptr, 1024);
    for (int i = 0; i < 1024; ++i)
        static_cast<unsigned char*>(block.p)[i] = static_cast<unsigned char>(i * 7);
    // 1025 is one byte past the capacity of 1024, so this forces growth and perhaps a move. The
    // step down to 10 must then neither give memory back nor clear what lies beyond the new
    // length, which is why the loop below reads all 1024 bytes.
    block.p = BlockResize(block.p, 1025);
    block.p = BlockResize(block.p, 10);
    EXPECT_EQ(BlockCapacity(block.p), 2048);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(block.p)[i], static_cast<unsigned char>(i * 7)) << i;
}

TEST(BlockResize, HeaderLiesTwelveBytesInFrontWithTheSignatureBytes) {
    Block block;
    block.p = BlockResize(nullptr, 3);
    const auto* header = static_cast<const unsigned char*>(block.p) - 12;
    // The twelve bytes are the four signature bytes, the capacity 00 04 00 00 (1024, low byte
    // first) and the length 03 00 00 00.
    EXPECT_EQ(HexDump(Bytes(header, header + 12)), "42 44 53 47 00 04 00 00 03 00 00 00");
}

TEST(Block, NoneIsAnEmptyBlock) {
    EXPECT_EQ(BlockLength(nullptr), 0);
    EXPECT_EQ(BlockCapacity(nullptr), 0);
    BlockFree(nullptr);
}

TEST(BlockDuplicate, CopiesEveryCapacityByteNotJustTheLength) {
    Block original, copy;
    // Length 10 gives a capacity of 1024. The pattern fills all of it, so a copy that stopped at
    // the length would differ from byte 10 on.
    original.p = BlockResize(nullptr, 10);
    for (int i = 0; i < 1024; ++i)
        static_cast<unsigned char*>(original.p)[i] = static_cast<unsigned char>(255 - i);
    copy.p = BlockDuplicate(original.p);
    EXPECT_NE(copy.p, original.p);
    EXPECT_EQ(BlockLength(copy.p), 10);
    EXPECT_EQ(BlockCapacity(copy.p), 1024);
    EXPECT_EQ(std::memcmp(copy.p, original.p, 1024), 0);
}

TEST(BlockDeathTest, APointerThatIsNoBlockIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pointer handed over lies 12 bytes into the array, so the header that BlockFree looks for
    // in front of it is readable zeros. The signature check fails on them, not a stray read.
    static unsigned char notABlock[64] = {};
    EXPECT_DEATH(BlockFree(notABlock + 12), "pb->signature == DB_SIG");
}

// The sizes at the end of what a block can be. A length that the header can hold is asked of
// the heap whole (here a heap that refuses it, and says so); one beyond it is never asked for
// and ends exactly as a refused allocation does, and no caller's count wraps round to a short
// block. The text pointers are never read: the sizes fail before any conversion.
TEST(BlockSizeDeathTest, LengthsBeyondTheLongestBlockFailAsARefusedAllocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int LONGEST = BLOCK_MAX_LENGTH;
    static_assert(LONGEST == 2147482624, "the largest multiple of 1024 below 2 GiB");
    // The request is the longest block plus its 12-byte header: 2147482624 + 12 = 2147482636.
    const std::string askedWhole = "refused 2147482636 bytes; Assertion failed: pb != nullptr";
    // The caret demands that the assertion come first in the output. A line about a refused
    // request before it would show that the heap had been asked.
    const std::string neverAsked = "^Assertion failed: pb != nullptr";
    struct Case {
        const char* what;
        std::function<void(void**)> resize;
        // Refers to one of the two strings above, which therefore have to outlive the table.
        const std::string& expected;
    };
    // The conversions reserve for the worst case. Narrow to wide takes 2 bytes a unit with the
    // terminator, so LONGEST / 2 - 1 characters fill the longest block exactly, while 1073741500
    // need 2147483002 bytes, which fits an int but no block. Wide to narrow takes 4 bytes a unit
    // and 1 for the terminator: 536870655 units need 2147482621, rounded up to the longest, and
    // 536870700 need too many. INT64_MAX / 2 times 4 would wrap to -4 in 64 bits.
    const Case cases[] = {
        {"the longest block", [](void** b) { *b = BlockResize(*b, LONGEST); }, askedWhole},
        {"one byte more", [](void** b) { *b = BlockResize(*b, LONGEST + 1); }, neverAsked},
        {"from none", [](void** b) { *b = BlockResize(nullptr, LONGEST + 1); }, neverAsked},
        {"the largest int", [](void** b) { *b = BlockResize(*b, INT_MAX); }, neverAsked},
        {"units up to the longest", [](void** b) { *b = BlockResizeUnits(*b, LONGEST / 2, 2); },
         askedWhole},
        {"one unit more", [](void** b) { *b = BlockResizeUnits(*b, LONGEST / 2 + 1, 2); },
         neverAsked},
        {"a count whose product overflows 64 bits",
         [](void** b) { *b = BlockResizeUnits(*b, INT64_MAX / 2, 4); }, neverAsked},
        {"narrow to wide, the longest",
         [](void** b) { NarrowToWide("abc", LONGEST / 2 - 1, b, 1252); }, askedWhole},
        {"narrow to wide, 1073741500 bytes",
         [](void** b) { NarrowToWide("abc", 1073741500, b, 1252); }, neverAsked},
        {"wide to narrow, the longest",
         [](void** b) { WideToNarrow(L"abc", (LONGEST - 1) / 4, b, 1252, nullptr, nullptr); },
         askedWhole},
        {"wide to narrow, 536870700 units",
         [](void** b) { WideToNarrow(L"abc", 536870700, b, 1252, nullptr, nullptr); }, neverAsked},
    };
    // Made before the loop because the threadsafe style runs the test from its start in each
    // child, where this heap has to be in place before the resize.
    bctest::SmallBlockHeap heap(64 << 20);
    for (const Case& c : cases) {
        Block block;
        block.p = BlockResize(nullptr, 10); // a block of 1 KiB that a short answer would keep
        EXPECT_DEATH(c.resize(&block.p), c.expected) << c.what;
    }
}

TEST(WideToNarrow, ConvertsIntoTheBlockWithATerminator) {
    struct Case {
        const char* what;
        std::wstring text;
        int count;
        UINT codepage;
        const char* defaultChar;
        const char* bytes; // hex, terminator excluded
        BOOL usedDefault;
    };
    // WideCharToMultiByte fails for UTF-7 and UTF-8 when it is given a default character or a
    // used-default flag. The loop passes the flag for these rows too, and one of them adds "#", so
    // the function has to convert without them and still report FALSE.
    const Case cases[] = {
        {"up to the terminator", L"abc", -1, 1252, nullptr, "61 62 63", FALSE},
        {"an explicit count", L"abcd", 2, 1252, nullptr, "61 62", FALSE},
        {"Latin-1 in 1252", L"\u00E9", -1, 1252, nullptr, "E9", FALSE},
        {"no mapping: system default", L"a\u4E2D", -1, 1252, nullptr, "61 3F", TRUE},
        {"no mapping: given default", L"\u4E2D", -1, 1252, "#", "23", TRUE},
        {"no look-alike: the default character", L"\u03A9", -1, 1252, nullptr, "3F", TRUE},
        {"UTF-8, three bytes a unit", L"\u4E2D\u6587", -1, CP_UTF8, nullptr, "E4 B8 AD E6 96 87",
         FALSE},
        {"UTF-8, a surrogate pair", L"\xD83D\xDE00", -1, CP_UTF8, "#", "F0 9F 98 80", FALSE},
        {"UTF-7, five bytes for one unit", L"\u4E2D", -1, CP_UTF7, nullptr, "2B 54 69 30 2D",
         FALSE},
    };
    for (const Case& c : cases) {
        Block block;
        // Neither TRUE nor FALSE, so a conversion that left the flag unwritten would fail the
        // comparison.
        BOOL usedDefault = 2;
        const int n = WideToNarrow(c.text.c_str(), c.count, &block.p, c.codepage, c.defaultChar,
                                   &usedDefault);
        // An assertion, because n serves as a count and an index in the next lines.
        ASSERT_GE(n, 0) << c.what;
        EXPECT_EQ(HexDump(BlockBytes(block.p, n)), c.bytes) << c.what;
        EXPECT_EQ(static_cast<char*>(block.p)[n], '\0') << c.what;
        EXPECT_EQ(usedDefault, c.usedDefault) << c.what;
    }
}

TEST(WideToNarrow, CountZeroGivesAnEmptyStringInAOneKiBBlock) {
    Block block;
    // Zero is a real count, unlike -1, which means up to the terminator. The terminator alone
    // still needs a byte, hence the block of 1024.
    EXPECT_EQ(WideToNarrow(L"abc", 0, &block.p, 1252, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<char*>(block.p)[0], '\0');
    EXPECT_EQ(BlockCapacity(block.p), 1024);
}

// A text whose UTF-8 form needs more than two bytes per unit comes back whole.
TEST(WideToNarrow, LongCjkTextInUtf8IsNeverLost) {
    std::wstring text(5000, L'\u6587');
    text += L"\xD83D\xDE00";
    Block block;
    const int n = WideToNarrow(text.c_str(), -1, &block.p, CP_UTF8, nullptr, nullptr);
    // 5000 units of three bytes and one surrogate pair of four make 15004 bytes from 5002 units.
    ASSERT_EQ(n, 5000 * 3 + 4);
    const auto* bytes = static_cast<const unsigned char*>(block.p);
    EXPECT_EQ(HexDump(Bytes(bytes, bytes + 3)), "E6 96 87");
    EXPECT_EQ(HexDump(Bytes(bytes + n - 4, bytes + n)), "F0 9F 98 80");
}

TEST(NarrowToWide, ConvertsIntoTheBlockWithATerminator) {
    struct Case {
        const char* what;
        const char* text;
        int count;
        UINT codepage;
        std::wstring expected;
    };
    const Case cases[] = {
        {"up to the terminator", "abc", -1, 1252, L"abc"},
        {"an explicit count", "abcd", 3, 1252, L"abc"},
        {"count zero", "abc", 0, 1252, L""},
        {"1252 byte", "\xE9\x80", -1, 1252, L"\u00E9\u20AC"},
        {"UTF-8", "\xE4\xB8\xAD\xF0\x9F\x98\x80", -1, CP_UTF8, L"\u4E2D\xD83D\xDE00"},
    };
    for (const Case& c : cases) {
        Block block;
        // The result counts wide units without the terminator: the UTF-8 row yields 3, one for
        // U+4E2D and two for the surrogate pair.
        const int n = NarrowToWide(c.text, c.count, &block.p, c.codepage);
        EXPECT_EQ(std::wstring(static_cast<wchar_t*>(block.p), n), c.expected) << c.what;
        EXPECT_EQ(static_cast<wchar_t*>(block.p)[n], L'\0') << c.what;
    }
}

TEST(DupString, CopiesAndTurnsNoneIntoTheEmptyString) {
    HeapText none(DupString(nullptr));
    EXPECT_EQ(none.str(), L"");
    const wchar_t original[] = L"text";
    HeapText copy(DupString(original));
    EXPECT_NE(copy.p, original);
    EXPECT_EQ(copy.str(), L"text");
    char* narrow = DupStringA("narrow");
    EXPECT_STREQ(narrow, "narrow");
    // The copy is released with free, so DupStringA has to allocate with the matching C runtime
    // function.
    std::free(narrow);
}

TEST(LastErrorText, BelongsToTheThreadThatSetIt) {
    std::wstring seenBefore = L"unset", seenAfter;
    std::thread other([&] {
        const wchar_t* before = GetLastErrorText();
        seenBefore = before ? before : L"<none>";
        SetLastErrorText(L"other thread");
        seenAfter = GetLastErrorText();
    });
    // Runs while the other thread may be setting its own text. No lock is needed as each thread
    // has its own; the two strings the threads share are read after the join.
    SetLastErrorText(L"main thread");
    other.join();
    EXPECT_EQ(seenBefore, L"<none>");
    EXPECT_EQ(seenAfter, L"other thread");
    EXPECT_STREQ(GetLastErrorText(), L"main thread");

    // Null stores an empty text, which differs from a thread that has set none and reads a null
    // pointer.
    SetLastErrorText(nullptr);
    EXPECT_STREQ(GetLastErrorText(), L"");
}

TEST(GetSystemErrorText, GivesTheTextWithoutItsLineEnd) {
    HeapText known(GetSystemErrorText(ERROR_FILE_NOT_FOUND));
    const std::wstring text = known.str();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\n');
    EXPECT_NE(text.back(), L'\r');

    // Bit 29 is set in this code. Windows leaves such codes to applications, so the system has no
    // text for it.
    HeapText unknown(GetSystemErrorText(0x2F123456));
    EXPECT_EQ(unknown.str(), L"");
}

// A system text that names an insert is given as it stands: no arguments are passed for it.
TEST(GetSystemErrorText, KeepsATextsInsertsAsTheyStand) {
    HeapText text(GetSystemErrorText(ERROR_BAD_EXE_FORMAT));
    EXPECT_NE(text.str().find(L"%1"), std::wstring::npos) << bctest::Narrow(text.str());
}

TEST(FormatMessageText, FormatsWideArgumentsFromAFormatString) {
    HeapText text(FormatMessageText(L"%d-%s-%ls", -5, L"wide", L"also wide"));
    EXPECT_EQ(text.str(), L"-5-wide-also wide");
}

TEST(FormatMessageText, LoadsNumberedMessagesFromTheMainModule) {
    // The test executable's string table holds the library's texts.
    HeapText read(FormatMessageText(MAKEINTRESOURCEW(MSG_TF_READ_FAILED), 5, L"a.txt", L"Denied"));
    HeapText write(
        FormatMessageText(MAKEINTRESOURCEW(MSG_TF_WRITE_FAILED), 112, L"b.txt", L"Full"));
    HeapText openRead(
        FormatMessageText(MAKEINTRESOURCEW(MSG_TF_OPEN_READ_FAILED), L"c.txt", 2, L"Not found"));
    HeapText openWrite(
        FormatMessageText(MAKEINTRESOURCEW(MSG_TF_OPEN_WRITE_FAILED), L"d.txt", 32, L"In use"));
    EXPECT_EQ(read.str(), L"Error 5 reading file a.txt: Denied");
    EXPECT_EQ(write.str(), L"Error 112 writing file b.txt: Full");
    EXPECT_EQ(openRead.str(), L"Cannot open c.txt for reading (error 2): Not found");
    EXPECT_EQ(openWrite.str(), L"Cannot open d.txt for writing (error 32): In use");

    HeapText missing(FormatMessageText(MAKEINTRESOURCEW(20999), 1, 2, 3));
    EXPECT_EQ(missing.str(), L"");
}

TEST(FormatMessageText, GivesTheWholeTextOfLongOutput) {
    const std::wstring longArgument(10000, L'x');
    HeapText text(FormatMessageText(L"%s|%d", longArgument.c_str(), 12));
    // Compared inside EXPECT_TRUE so that a failure does not print ten thousand characters twice.
    EXPECT_TRUE(text.str() == longArgument + L"|12");
}

// A text that cannot be had is never cut short: one too long for a 32-bit process's heap, and
// one too long for its length to be counted at all.
TEST(FormatMessageTextDeathTest, TextBeyondTheHeapFailsAsARefusedAllocation) {
    // 1100000000 wide units need 2.2 billion bytes, more than 2 GiB. In the next line the second
    // number adds one character to 2147483647, so the length no longer fits an int and the count
    // comes back negative.
    EXPECT_DEATH(HeapText(FormatMessageText(L"%1100000000d", 1)), "text != nullptr");
    EXPECT_DEATH(HeapText(FormatMessageText(L"%2147483647d%d", 1, 2)), "units >= 0");
}

TEST(SetErrorMessage, SetsTheThreadTextAndKeepsTheSystemErrorCode) {
    SetLastError(1234);
    SetErrorMessage(MAKEINTRESOURCEW(20999)); // a failing resource lookup in between
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_STREQ(GetLastErrorText(), L"");

    SetLastError(4321);
    SetErrorMessage(MAKEINTRESOURCEW(MSG_TF_WRITE_FAILED), 112, L"x.log", L"Disk full");
    EXPECT_EQ(GetLastError(), 4321u);
    EXPECT_STREQ(GetLastErrorText(), L"Error 112 writing file x.log: Disk full");
}

// BlockReserve: room for a buffer filled a piece at a time. The capacity at least doubles on each
// move, the length stays, the contents are kept, and a size that no block can hold fails like a
// refused allocation instead of wrapping around.
TEST(BlockReserve, GrowsGeometricallyAndKeepsLengthAndContents) {
    void* block = BlockReserve(nullptr, 1);
    EXPECT_EQ(1024, BlockCapacity(block));
    EXPECT_EQ(0, BlockLength(block));
    block = BlockResize(block, 10);
    std::memcpy(block, "0123456789", 10);
    EXPECT_EQ(block, BlockReserve(block, 1024)); // room enough: the same block
    // The new capacity is the larger of twice the old one and the request rounded up to 1024. From
    // 8192, 20000 bytes exceed the doubled 16384 and give 20480; 20481 then doubles that to 40960.
    struct {
        long long bytes;
        int capacity;
    } const steps[] = {{1025, 2048}, {2049, 4096}, {4097, 8192}, {20000, 20480}, {20481, 40960}};
    for (const auto& step : steps) {
        block = BlockReserve(block, step.bytes);
        EXPECT_EQ(step.capacity, BlockCapacity(block)) << step.bytes;
        EXPECT_EQ(10, BlockLength(block));
        EXPECT_EQ(0, std::memcmp(block, "0123456789", 10));
    }
    BlockFree(block);
}

TEST(BlockDeathTest, ASizeNoBlockCanHoldFailsLikeARefusedAllocation) {
    EXPECT_DEATH(BlockReserve(nullptr, 1LL << 40), "pb != nullptr");
    // 2147483659 bytes would turn negative if cut to an int, so the size has to be checked while
    // it is still 64 bits wide.
    EXPECT_DEATH(BlockReserve(nullptr, 0x7FFFFFFFLL + 12), "pb != nullptr");
}
