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
     "[61 ][62 fffd ]"},
    {"Utf16BeWithoutMark", TF_UTF16BE, B({0, 'a', 0, 'b'}), TF_UTF16BE, "[61 62 ]"},
    {"Utf16BeClosedInsideAUnit", TF_UTF16BE, B({0xFE, 0xFF, 0, 'a', 0}), TF_UTF16BE,
     "[61 fffd ]"},
    {"DetectedUtf16LeClosedInsideAUnit", 0, B({0xFF, 0xFE, 'a', 0, 'b'}), TF_UTF16LE,
     "[61 fffd ]"},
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

// A message-mode named pipe that a thread fills with messages and closes once they are read.
class MessagePipe {
public:
    explicit MessagePipe(const std::vector<Bytes>& messages) {
        static int serial = 0;
        const std::wstring name = L"\\\\.\\pipe\\brindlecast-text-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++serial);
        server_.Reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       4096, 4096, 0, nullptr));
        if (!server_.IsValid())
            return;
        client_.Reset(CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!client_.IsValid() || !SetNamedPipeHandleState(client_.Get(), &mode, nullptr, nullptr))
            return;
        thread_ = std::thread([this, messages] {
            ConnectNamedPipe(server_.Get(), nullptr); // already connected: ERROR_PIPE_CONNECTED
            for (const Bytes& message : messages) {
                DWORD written = 0;
                if (!WriteFile(server_.Get(), message.data(), static_cast<DWORD>(message.size()),
                               &written, nullptr))
                    break;
            }
            FlushFileBuffers(server_.Get()); // waits until the reader has taken everything
            server_.Reset();
        });
    }
    ~MessagePipe() {
        client_.Reset();
        if (thread_.joinable())
            thread_.join();
    }
    MessagePipe(const MessagePipe&) = delete;
    MessagePipe& operator=(const MessagePipe&) = delete;

    bool IsValid() const { return thread_.joinable(); }
    HANDLE ReadEnd() const { return client_.Get(); }

private:
    FileHandle server_;
    FileHandle client_;
    std::thread thread_;
};

// A message longer than the read is handed out in pieces, all but the last with ERROR_MORE_DATA:
// those bytes are data, and the pipe reads exactly as a file of its messages' bytes.
TEST(MessagePipeTest, MessagesLongerThanAReadAreData) {
    const Bytes hello = bctest::ToBytes("hello world\n");
    const Bytes helloUtf16 = B({'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0x0A, 0});
    struct Case {
        const char* name;
        unsigned flags;
        std::vector<Bytes> messages;
    };
    const Case cases[] = {
        {"UTF-8", TF_UTF8, {hello, hello, hello}},
        {"ANSI", TF_ANSI, {hello, hello, hello}},
        {"detected", 0, {hello, hello, hello}},
        {"detected UTF-8 mark", 0, {Concat(kUtf8Mark, hello), hello}},
        {"UTF-16LE", TF_UTF16LE, {Concat(B({0xFF, 0xFE}), helloUtf16), helloUtf16}},
    };
    TempDir dir;
    const std::wstring path = dir.File(L"messages.txt");
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            Bytes all;
            for (const Bytes& message : c.messages)
                all = Concat(all, message);
            WriteFileBytes(path, all);
            for (int bufsize : {2, 4, 0}) {
                for (bool lines : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << c.name << " bufsize " << bufsize
                                                      << (lines ? " lines" : " chars"));
                    TextFile fromFile;
                    ASSERT_EQ(0, fromFile.Open(path.c_str(), TF_READ, c.flags, bufsize));
                    const std::string expected = ReadAll(fromFile, lines);
                    MessagePipe pipe(c.messages);
                    ASSERT_TRUE(pipe.IsValid());
                    TextFile fromPipe;
                    SetLastErrorText(L"");
                    ASSERT_EQ(0, fromPipe.OpenHandle(pipe.ReadEnd(), L"pipe", c.flags, bufsize))
                        << LastErrorText().c_str();
                    EXPECT_EQ(expected, ReadAll(fromPipe, lines));
                    EXPECT_EQ(L"", LastErrorText());
                }
            }
        }
    });
}

// A read that fails while the mark is looked for fails the opening, with a named UTF encoding as
// with detection. Where no mark is looked for, the first read fails.
TEST(OpenHandleTest, ReadFailingWhileTheMarkIsLookedForFailsTheOpening) {
    TempDir dir;
    const std::wstring path = dir.File(L"write-only.txt");
    WriteFileBytes(path, bctest::ToBytes("text\n"));
    FileHandle writeOnly(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writeOnly.IsValid());
    const std::wstring failedRead = IoMessage(MSG_TF_READ_FAILED, ERROR_ACCESS_DENIED, L"wo");
    struct Case {
        const char* name;
        unsigned flags;
        int opened; // OpenHandle's result
    };
    const Case cases[] = {
        {"detected", 0, -2},
        {"UTF-8", TF_UTF8, -2},
        {"UTF-16LE", TF_UTF16LE, -2},
        {"UTF-16BE", TF_UTF16BE, -2},
        {"UTF-8, mark kept", TF_UTF8 | TF_KEEPBOM, 0},
        {"ANSI", TF_ANSI, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile file;
        SetLastErrorText(L"");
        EXPECT_EQ(c.opened, file.OpenHandle(writeOnly.Get(), L"wo", c.flags, 0));
        if (c.opened < 0) {
            EXPECT_EQ(failedRead, LastErrorText());
            EXPECT_EQ(0, file.GetMode());
        } else {
            EXPECT_EQ(L"", LastErrorText());
            EXPECT_EQ(-2, file.ReadChar());
            EXPECT_EQ(failedRead, LastErrorText());
        }
    }
}

// INVALID_HANDLE_VALUE is also the process's own pseudo-handle, which the system would
// duplicate: it is refused as a handle that is not open.
TEST(OpenHandleTest, InvalidHandleValueIsRefused) {
    TextFile file;
    SetLastErrorText(L"");
    EXPECT_EQ(-2, file.OpenHandle(INVALID_HANDLE_VALUE, L"none", TF_ANSI, 0));
    EXPECT_EQ(OpenMessage(MSG_TF_OPEN_READ_FAILED, L"none", ERROR_INVALID_HANDLE), LastErrorText());
    EXPECT_EQ(0, file.GetMode());
}

} // namespace
