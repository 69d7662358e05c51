// Reading from an anonymous pipe: the mark is found and skipped in the bytes the pipe delivers,
// which a pipe cannot give back, and the writer closing its end is the end of the input. The
// pipe must read exactly as an ordinary file of the same bytes does, whatever the sizes of the
// writer's pieces and of the reader's buffer.

#include "messages.h"
#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

using bc::FileHandle;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

// The read end of an anonymous pipe that a thread fills with bytes, piece bytes per write, and
// then closes.
class FedPipe {
public:
    FedPipe(const Bytes& bytes, size_t piece) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
            return;
        read_.Reset(readEnd);
        write_.Reset(writeEnd);
        thread_ = std::thread([this, bytes, piece] {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                DWORD written = 0;
                const DWORD n = static_cast<DWORD>(std::min(piece, bytes.size() - at));
                if (!WriteFile(write_.Get(), bytes.data() + at, n, &written, nullptr))
                    break; // the reader has gone
            }
            write_.Reset();
        });
    }
    ~FedPipe() {
        read_.Reset(); // a writer still waiting for room gives up
        if (thread_.joinable())
            thread_.join();
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    bool IsValid() const { return read_.IsValid(); }
    HANDLE ReadEnd() const { return read_.Get(); }

private:
    FileHandle read_;
    FileHandle write_;
    std::thread thread_;
};

// Everything a reader gives: the encoding it found, then every line or every character.
std::string ReadAll(TextFile& file, bool lines) {
    std::ostringstream out;
    out << "encoding " << file.GetEncoding() << ": " << std::hex;
    if (lines) {
        LineBlock line;
        int result;
        for (int n = 0; n < 1000 && (result = file.ReadLine(nullptr, &line.p)) == 0; ++n) {
            out << "[";
            for (const wchar_t* p = static_cast<const wchar_t*>(line.p); *p; ++p)
                out << static_cast<int>(static_cast<unsigned short>(*p)) << " ";
            out << "]";
        }
        out << " then " << std::dec << result << ", " << file.ReadLine(nullptr, &line.p);
    } else {
        int c;
        for (int n = 0; n < 1000 && (c = file.ReadChar()) >= 0; ++n)
            out << c << " ";
        out << " then " << std::dec << c << ", " << file.ReadChar();
    }
    return out.str();
}

struct PipeCase {
    const char* name;
    unsigned flags;
    Bytes bytes;
    int encoding;      // found when reading
    std::string lines; // the lines as ReadAll shows them
};

const Bytes kUtf8Mark = B({0xEF, 0xBB, 0xBF});

// clang-format off
const PipeCase kPipeCases[] = {
    {"DetectedAnsi", 0, bctest::ToBytes("abc\ndef"), TF_ANSI, "[61 62 63 ][64 65 66 ]"},
    {"DetectedAnsiFromFF", 0, B({0xFF, 0x41}), TF_ANSI, "[ff 41 ]"},
    {"DetectedAnsiFromBrokenMark", 0, B({0xEF, 0xBB, 0x41, 0x0A}), TF_ANSI, "[ef bb 41 ]"},
    {"DetectedAnsiFromMarkCutShort", 0, B({0xFE}), TF_ANSI, "[fe ]"},
    {"DetectedUtf8", 0, Concat(kUtf8Mark, bctest::ToBytes("a\xC3\xA9\nb")), TF_UTF8,
     "[61 e9 ][62 ]"},
    {"DetectedUtf8MarkOnly", 0, kUtf8Mark, TF_UTF8, ""},
    {"DetectedUtf16Le", 0, B({0xFF, 0xFE, 'a', 0, 0x0A, 0, 'b', 0}), TF_UTF16LE, "[61 ][62 ]"},
    {"DetectedUtf16Be", 0, B({0xFE, 0xFF, 0, 'a', 0, 0x0D, 0, 0x0A, 0, 'b'}), TF_UTF16BE,
     "[61 ][62 ]"},
    {"DetectedEmpty", 0, {}, 0, ""},
    {"Ansi", TF_ANSI, bctest::ToBytes("x\xE9\r\ny"), TF_ANSI, "[78 e9 ][79 ]"},
    {"AnsiKeepsAMark", TF_ANSI, Concat(kUtf8Mark, B({'x'})), TF_ANSI, "[ef bb bf 78 ]"},
    {"Utf8WithMark", TF_UTF8, Concat(kUtf8Mark, B({'a'})), TF_UTF8, "[61 ]"},
    {"Utf8WithoutMark", TF_UTF8, bctest::ToBytes("ab\nc"), TF_UTF8, "[61 62 ][63 ]"},
    {"Utf8KeepBom", TF_UTF8 | TF_KEEPBOM, Concat(kUtf8Mark, B({'a'})), TF_UTF8, "[feff 61 ]"},
    {"Utf8MarkCutShort", TF_UTF8, B({0xEF, 0xBB}), TF_UTF8, "[fffd ]"},
    {"Utf8ClosedInsideASequence", TF_UTF8, bctest::ToBytes("ab\n\xE2\x82"), TF_UTF8,
     "[61 62 ][fffd ]"},
    {"Utf16LeWithMark", TF_UTF16LE, B({0xFF, 0xFE, 'a', 0}), TF_UTF16LE, "[61 ]"},
    {"Utf16LeWithoutMark", TF_UTF16LE, B({'a', 0, 'b', 0, 0x0A, 0, 'c', 0}), TF_UTF16LE,
     "[61 62 ][63 ]"},
    {"Utf16LeClosedInsideAUnit", TF_UTF16LE, B({'a', 0, 0x0A, 0, 'b', 0, 'c'}), TF_UTF16LE,
     "[61 ][62 ]"},
    {"Utf16BeWithoutMark", TF_UTF16BE, B({0, 'a', 0, 'b'}), TF_UTF16BE, "[61 62 ]"},
    {"Utf16BeClosedInsideAUnit", TF_UTF16BE, B({0xFE, 0xFF, 0, 'a', 0}), TF_UTF16BE, "[61 ]"},
    {"DetectedUtf16LeClosedInsideAUnit", 0, B({0xFF, 0xFE, 'a', 0, 'b'}), TF_UTF16LE, "[61 ]"},
};
// clang-format on

TEST(AnonymousPipeTest, ReadsAsAFileOfTheSameBytesDoes) {
    TempDir dir;
    const std::wstring path = dir.File(L"same.txt");
    for (const PipeCase& c : kPipeCases) {
        WriteFileBytes(path, c.bytes);
        for (int bufsize : {2, 4, 64, 0}) {
            for (bool lines : {true, false}) {
                TextFile fromFile;
                ASSERT_EQ(0, fromFile.Open(path.c_str(), TF_READ, c.flags, bufsize));
                const std::string expected = ReadAll(fromFile, lines);
                if (lines) {
                    std::ostringstream shown;
                    shown << "encoding " << c.encoding << ": " << c.lines << " then -1, -1";
                    EXPECT_EQ(shown.str(), expected) << c.name << ": the file itself";
                }
                for (size_t piece : {size_t{1}, size_t{3}, c.bytes.size() + 1}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << " bufsize " << bufsize << " pieces of " << piece
                                 << (lines ? " lines" : " chars"));
                    FedPipe pipe(c.bytes, piece);
                    ASSERT_TRUE(pipe.IsValid());
                    TextFile fromPipe;
                    SetLastErrorText(L"");
                    ASSERT_EQ(0, fromPipe.OpenHandle(pipe.ReadEnd(), L"pipe", c.flags, bufsize))
                        << LastErrorText().c_str();
                    EXPECT_EQ(expected, ReadAll(fromPipe, lines));
                    EXPECT_EQ(L"", LastErrorText()); // the end of the pipe is no failure
                }
            }
        }
    }
}

// The TextFile reads through a handle of its own: the caller's stays open after Close.
TEST(OpenHandleTest, CallersHandleStaysTheCallers) {
    FedPipe pipe(bctest::ToBytes("one\ntwo\n"), 4);
    TextFile file;
    ASSERT_EQ(0, file.OpenHandle(pipe.ReadEnd(), nullptr, TF_ANSI, 0));
    EXPECT_STREQ(L"", file.GetFileName());
    LineBlock line;
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(L"one", line.Wide());
    EXPECT_EQ(0, file.Close());
    DWORD handleFlags = 0;
    EXPECT_TRUE(GetHandleInformation(pipe.ReadEnd(), &handleFlags));
}

TEST(OpenHandleTest, HandleThatCannotBeTakenFailsAsAnOpening) {
    TextFile file;
    SetLastErrorText(L"");
    EXPECT_EQ(-2, file.OpenHandle(nullptr, L"nothing", TF_ANSI, 0));
    EXPECT_EQ(OpenMessage(MSG_TF_OPEN_READ_FAILED, L"nothing", ERROR_INVALID_HANDLE),
              LastErrorText());
    EXPECT_EQ(0, file.GetMode());
    EXPECT_EQ(0, file.Close());
}

} // namespace
