// The PE reader over damaged input: every prefix and many corruptions of a real DLL parse or
// fail with a reason, never read outside the bytes.

#include "pe_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using exthost::ParsePeImage;
using exthost::PeImage;

// The path is built from the test executable's own directory, so the result does not depend on the
// current directory. The + 1 keeps the last backslash, and the relative part then climbs two
// levels from there.
std::wstring StatsDll() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"..\\..\\examples\\plugins\\stats.dll";
}

TEST(PeImageTest, ReadsMachineKindAndExportsOfARealDll) {
    const bctest::Bytes bytes = bctest::ReadFileBytes(StatsDll());
    PeImage image;
    std::string problem;
    ASSERT_TRUE(ParsePeImage(bytes.data(), bytes.size(), &image, &problem)) << problem;
    EXPECT_EQ(image.machine, exthost::PE_MACHINE_I386);
    EXPECT_TRUE(image.IsDll());
    EXPECT_FALSE(image.pe32plus);
    EXPECT_TRUE(image.tableProblems.empty());
    // The whole vector is compared, so order and count matter too. PE files keep their export
    // names sorted, and this list follows that order.
    const std::vector<std::string> expected = {
        "funcversion_info",    "korbat_external", "set_gv",      "simulation_setup",
        "simulation_shutdown", "user_definition", "version_info"};
    EXPECT_EQ(image.exportNames, expected);
    EXPECT_NE(std::find(image.importNames.begin(), image.importNames.end(), "KERNEL32.dll"),
              image.importNames.end());
}

// Each copy lives in a heap block of exactly its size, so a read past the end would touch bytes
// that are not the file's.
bool ParseCopy(const bctest::Bytes& bytes, std::size_t size, std::string* problem) {
    // The size must not exceed bytes.size(), since the iterator arithmetic does not check it. The
    // prefix test asserts a file of more than 1024 bytes before it calls this.
    std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + size);
    PeImage image;
    return ParsePeImage(copy.data(), copy.size(), &image, problem);
}

TEST(PeImageTest, EveryPrefixParsesOrGivesAReason) {
    const bctest::Bytes bytes = bctest::ReadFileBytes(StatsDll());
    ASSERT_GT(bytes.size(), 1024u);
    for (std::size_t size = 0; size <= 1024; ++size) {
        std::string problem;
        if (!ParseCopy(bytes, size, &problem)) {
            EXPECT_FALSE(problem.empty()) << size;
        }
    }
    // The MS-DOS header takes 64 bytes and ends with the four-byte PE offset at 0x3C, so 63 bytes
    // is the longest prefix that cannot hold it.
    std::string problem;
    EXPECT_FALSE(ParseCopy(bytes, 63, &problem));
    EXPECT_EQ(problem, "too short for a PE file");
}

TEST(PeImageTest, CorruptedHeadersAndTablesNeverCrash) {
    const bctest::Bytes original = bctest::ReadFileBytes(StatsDll());
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(20261220);
    // Headers and the first section hold every offset the reader follows.
    const std::size_t span = std::min<std::size_t>(original.size(), 4096);
    for (int round = 0; round < 3000; ++round) {
        bctest::Bytes bytes = original;
        // Rounds cycle through one to eight writes: round 0 makes one, round 7 makes eight. A
        // damaged file may still parse; a failure must give a reason.
        for (int flips = 1 + round % 8; flips > 0; --flips)
            bytes[random() % span] = static_cast<unsigned char>(random());
        std::string problem;
        PeImage image;
        if (!ParsePeImage(bytes.data(), bytes.size(), &image, &problem)) {
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST(PeImageTest, NamesTheReasonForEachDamagedHeader) {
    struct Case {
        std::size_t offset;
        std::vector<unsigned char> patch;
        const char* problem;
    };
    const bctest::Bytes original = bctest::ReadFileBytes(StatsDll());
    // The offset at 0x3C is little-endian, and its low two bytes are enough for a header that
    // starts below 64 KB. From there, pe + 6 is the section count and pe + 24, after the 4-byte
    // signature and 20-byte file header, is the optional header's magic.
    const std::size_t pe = original[0x3C] | original[0x3D] << 8;
    // The offset 0xFFFFFFFC tests the bounds check itself: adding the signature's 4 bytes in 32
    // bits would wrap to 0 and look in range. A count of 0xFFFF sections at 40 bytes each asks for
    // 2,621,400 bytes of table.
    const Case cases[] = {
        {0, {'Z', 'M'}, "no MZ signature: not a Windows executable or DLL"},
        {0x3C, {0xFC, 0xFF, 0xFF, 0xFF}, "no PE signature: an MS-DOS program or a damaged file"},
        {pe, {'P', 'X'}, "no PE signature: an MS-DOS program or a damaged file"},
        {pe + 24, {0x07, 0x01}, "the PE optional header is missing or of an unknown kind"},
        {pe + 6, {0xFF, 0xFF}, "the section table is cut short"},
    };
    // Each case patches a fresh copy, so one kind of damage cannot hide behind another.
    for (const Case& c : cases) {
        bctest::Bytes bytes = original;
        std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + c.offset);
        PeImage image;
        std::string problem;
        EXPECT_FALSE(ParsePeImage(bytes.data(), bytes.size(), &image, &problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(PeImageTest, NamesMachines) {
    EXPECT_EQ(exthost::MachineName(0x014C), "x86 (32-bit)");
    EXPECT_EQ(exthost::MachineName(0x8664), "x64 (64-bit)");
    EXPECT_EQ(exthost::MachineName(0xAA64), "ARM64 (64-bit)");
    EXPECT_EQ(exthost::MachineName(0x1234), "machine 0x1234");
}

} // namespace
