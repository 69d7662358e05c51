// Misuse of the library is a programming error: the process stops with the condition's text.

#include "textfile_readers.h"
#include "textfile_test_util.h"
#include "textfile_writers.h"

#include <gtest/gtest.h>

using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

// Each EXPECT_DEATH runs its statement in a child process and matches the pattern against what
// that process prints to stderr, so the file here stays open for the next check.
TEST(MisuseDeathTest, WritingAFileOpenForReading) {
    TempDir dir;
    const std::wstring path = dir.File(L"r.txt");
    WriteFileBytes(path, bctest::ToBytes("x"));
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_UTF8, 0));
    EXPECT_DEATH(file.WriteString(nullptr, L"x"), "this->filemode > TF_READ");
    EXPECT_DEATH(file.WriteChar(nullptr, 'x'), "this->filemode > TF_READ");
    // This one stops on the encoding, not the mode: the file was opened as TF_UTF8.
    EXPECT_DEATH(file.SetRawAnsi(true), "this->encoding == TF_ANSI");
}

TEST(MisuseDeathTest, ReadingAFileOpenForWriting) {
    TempDir dir;
    const std::wstring path = dir.File(L"w.txt");
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_UTF8, 0));
    LineBlock line;
    EXPECT_DEATH(file.ReadLine(nullptr, &line.p), "this->filemode == TF_READ");
    EXPECT_DEATH(file.ReadChar(), "this->filemode == TF_READ");
}

// A file never opened meets neither the condition for writing nor the one for reading.
TEST(MisuseDeathTest, ClosedFile) {
    TextFile file;
    EXPECT_DEATH(file.WriteString(nullptr, L"x"), "this->filemode > TF_READ");
    EXPECT_DEATH(file.ReadChar(), "this->filemode == TF_READ");
}

TEST(MisuseDeathTest, OddBufferForUtf16Reader) {
    // A UTF-16 unit takes two bytes, and 3 & 1 is 1. The pattern is a regular expression, hence
    // the escaped parentheses.
    EXPECT_DEATH(UTF16LE_TextFileReader(L"x", INVALID_HANDLE_VALUE, 3), "\\(bufsize & 1\\) == 0");
    EXPECT_DEATH(UTF16BE_TextFileReader(L"x", INVALID_HANDLE_VALUE, 5), "\\(bufsize & 1\\) == 0");
}

TEST(MisuseDeathTest, LineThatIsNotABlock) {
    TempDir dir;
    const std::wstring path = dir.File(L"b.txt");
    WriteFileBytes(path, bctest::ToBytes("x\n"));
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, TF_ANSI, 0));
    static char notABlock[64] = {};
    // Pointing 16 bytes in keeps zeroed, readable memory on both sides of the pointer.
    void* p = notABlock + 16;
    EXPECT_DEATH(file.ReadLine(nullptr, &p), "pb->signature == DB_SIG");
}

TEST(MisuseDeathTest, FlushWithoutAFile) {
    UTF8_TextFileWriter writer(L"x", INVALID_HANDLE_VALUE, 0);
    // Nothing has been buffered, yet the handle is still checked.
    EXPECT_DEATH(writer.Flush(), "this->hFile != INVALID_HANDLE_VALUE");
}

} // namespace
