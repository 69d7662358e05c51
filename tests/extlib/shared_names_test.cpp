// Many plug-ins that share many names: every function is renamed, and the log holds every one of
// the walk's lines, millions of them, in its order.

#include "externalfunctionlibrarymanager.h"
#include "platform/unique_handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bctest {
namespace {

// The lines of a file, one after the other, without reading it whole.
class LineReader {
public:
    // Sharing both reads and writes lets the log be opened even while its writer still has it
    // open. A failed open does not throw; IsOpen reports it.
    explicit LineReader(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)),
          buffer_(1 << 20) {}

    bool IsOpen() const { return file_.IsValid(); }

    // The next line without its CR LF; false at the end of the file.
    bool Next(std::string& line) {
        // When Next returns false the line is empty, so a caller can tell the end of the file from
        // the last line it saw.
        line.clear();
        for (;;) {
            // The block is used up. At the end of the file, text without a line feed still counts
            // as a last line.
            if (position_ == filled_ && !Fill())
                return !line.empty();
            const char* start = buffer_.data() + position_;
            const char* end = buffer_.data() + filled_;
            const char* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
            // The line runs past this block: keep its beginning and let the next round refill the
            // buffer and append the rest.
            if (feed == nullptr) {
                line.append(start, end);
                position_ = filled_;
                continue;
            }
            line.append(start, feed);
            position_ = static_cast<size_t>(feed + 1 - buffer_.data());
            // Checked on the assembled line, not in the buffer, so a CR that ended the previous
            // block is removed too.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
    }

private:
    // Overwrites the whole buffer, so Next calls it only once position_ has reached filled_. A
    // read error counts as the end of the file.
    bool Fill() {
        DWORD read = 0;
        if (!ReadFile(file_.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &read,
                      nullptr) ||
            read == 0)
            return false;
        position_ = 0;
        filled_ = read;
        return true;
    }

    bc::FileHandle file_;
    std::vector<char> buffer_;
    // The unread bytes are those from position_ up to filled_. Both start at 0, which makes the
    // first Next read a block.
    size_t position_ = 0;
    size_t filled_ = 0;
};

// 32 libraries give 32 * 31 = 992 ordered pairs, and each pair shares 10000 names: 9920000
// renaming lines.
TEST(SharedNames, ThirtyTwoPluginsOfTenThousandSharedNamesAreAllRenamedAndEveryPairLogged) {
    constexpr int PLUGINS = 32;
    constexpr int NAMES = 10000;
    TempDir dir;
    std::string list;
    for (int n = 0; n < NAMES; ++n)
        list += "f" + std::to_string(n) + "\r\n";
    const std::wstring fixture = FromBuildPath(BC_FIXTURE_DIR) + L"\\fx_listed.dll";
    for (int p = 0; p < PLUGINS; ++p) {
        wchar_t name[16];
        swprintf(name, 16, L"L%02d.dll", p);
        ASSERT_TRUE(CopyFileW(fixture.c_str(), dir.File(name).c_str(), FALSE));
        WriteFileBytes(dir.File(name) + L".names", ToBytes(list));
    }
    auto manager =
        std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION, dir.File(L"host.dll"));
    const auto& libraries = manager->GetLibraries();
    ASSERT_EQ(libraries.size(), static_cast<size_t>(PLUGINS));

    // Names come from the loaded list, so the test does not depend on the order in which the
    // directory was listed.
    std::vector<std::string> libraryNames;
    for (const auto& library : libraries)
        libraryNames.push_back(NarrowName(library->GetName()));
    // Runs on across the libraries: function k of library i has number i * 10000 + k, so f5 of the
    // third library is 20005.
    int32_t number = 0;
    for (size_t i = 0; i < libraries.size(); ++i) {
        const auto& functions = libraries[i]->GetFunctions();
        ASSERT_EQ(functions.size(), static_cast<size_t>(NAMES));
        for (int k = 0; k < NAMES; ++k, ++number) {
            FunctionDefinition definition = {};
            ASSERT_EQ(manager->GetUserDefinition(number, definition), 1) << number;
            ASSERT_STREQ(FUNCTIONDEFINITION_NAME(definition),
                         (libraryNames[i] + " f" + std::to_string(k)).c_str());
            ASSERT_EQ(definition.id, number);
        }
    }
    // The number is now 320000, the first one past the table.
    FunctionDefinition beyond = {};
    EXPECT_EQ(manager->GetUserDefinition(number, beyond), 0);

    // Every pair, from both sides, in the walk's order: (i, j != i, k); one l for each k.
    LineReader log(manager->GetLogPath());
    ASSERT_TRUE(log.IsOpen());
    std::string line;
    // Skips the lines logged while loading. If the heading is missing, the loop ends with an empty
    // line and the assertion below fails.
    while (log.Next(line) && line != "Checking function names ") {
    }
    ASSERT_EQ(line, "Checking function names ");
    std::string expected;
    for (int i = 0; i < PLUGINS; ++i)
        for (int j = 0; j < PLUGINS; ++j) {
            if (j == i)
                continue;
            for (int k = 0; k < NAMES; ++k) {
                const std::string name = " f" + std::to_string(k);
                expected = "\tRenaming functions due to name conflict : " + libraryNames[i] + name +
                           " : " + libraryNames[j] + name;
                // Assertions stop at the first wrong line; expectations could report millions of
                // them.
                ASSERT_TRUE(log.Next(line)) << "the log ends before " << expected;
                ASSERT_EQ(line, expected);
            }
        }
    // The manager must still be alive here, because unloading adds to the log.
    EXPECT_FALSE(log.Next(line)) << "after the last renaming line: " << line;
}

} // namespace
} // namespace bctest
