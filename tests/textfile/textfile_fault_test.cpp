// Failures on real handles: files that cannot be written or read, a full disk, pipes that break
// in the middle of a line and pipes that take only part of a write.

#include "block_heap.h"
#include "messages.h"
#include "textfile_readers.h"
#include "textfile_test_util.h"
#include "textfile_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using bc::FileHandle;
using bctest::HeapText;
using bctest::HexDump;
using bctest::ReadFileBytes;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

FileHandle OpenExisting(const std::wstring& path, DWORD access) {
    return FileHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::unique_ptr<TextFileWriter> MakeWriter(int encoding, const wchar_t* name, HANDLE h,
                                           int bufsize) {
    switch (encoding) {
    case TF_ANSI:
        return std::make_unique<ANSI_TextFileWriter>(name, h, bufsize);
    case TF_UTF16LE:
        return std::make_unique<UTF16LE_TextFileWriter>(name, h, bufsize);
    case TF_UTF16BE:
        return std::make_unique<UTF16BE_TextFileWriter>(name, h, bufsize);
    default:
        return std::make_unique<UTF8_TextFileWriter>(name, h, bufsize);
    }
}

std::unique_ptr<TextFileReader> MakeReader(int encoding, const TextFile* owner, const wchar_t* name,
                                           HANDLE h) {
    switch (encoding) {
    case TF_ANSI:
        return std::make_unique<ANSI_TextFileReader>(owner, name, h, 0);
    case TF_UTF16LE:
        return std::make_unique<UTF16LE_TextFileReader>(name, h, 0);
    case TF_UTF16BE:
        return std::make_unique<UTF16BE_TextFileReader>(name, h, 0);
    default:
        return std::make_unique<UTF8_TextFileReader>(name, h, 0);
    }
}

class EncodingTest : public ::testing::TestWithParam<int> {};

TEST_P(EncodingTest, WriterOnHandleThatCannotBeWrittenKeepsItsBytes) {
    TempDir dir;
    const std::wstring path = dir.File(L"ro.txt");
    WriteFileBytes(path, {});
    FileHandle h = OpenExisting(path, GENERIC_READ);
    ASSERT_TRUE(h.IsValid());
    auto writer = MakeWriter(GetParam(), path.c_str(), h.Get(), 4);
    EXPECT_EQ(0, writer->WriteChars(L"ab", 2, 0, nullptr, nullptr));
    const int buffered = writer->BufferedCount();
    EXPECT_EQ(-2, writer->Flush());
    EXPECT_EQ(IoMessage(MSG_TF_WRITE_FAILED, ERROR_ACCESS_DENIED, path), LastErrorText());
    EXPECT_EQ(buffered, writer->BufferedCount());
    // More than the buffer holds: the overflowing write fails at once.
    EXPECT_EQ(-2, writer->WriteChars(L"cdefgh", 6, 0, nullptr, nullptr));
    EXPECT_EQ(-2, writer->Flush());
}

TEST_P(EncodingTest, ReaderOnHandleThatCannotBeRead) {
    TempDir dir;
    const std::wstring path = dir.File(L"wo.txt");
    WriteFileBytes(path, bctest::ToBytes("line\n"));
    FileHandle h = OpenExisting(path, GENERIC_WRITE);
    ASSERT_TRUE(h.IsValid());
    TextFile owner;
    auto reader = MakeReader(GetParam(), &owner, path.c_str(), h.Get());
    SetLastErrorText(L"");
    EXPECT_EQ(-2, reader->ReadChar());
    EXPECT_EQ(IoMessage(MSG_TF_READ_FAILED, ERROR_ACCESS_DENIED, path), LastErrorText());
    LineBlock line;
    SetLastErrorText(L"");
    EXPECT_EQ(-2, reader->ReadLine(&line.p, 0, nullptr, nullptr));
    EXPECT_EQ(IoMessage(MSG_TF_READ_FAILED, ERROR_ACCESS_DENIED, path), LastErrorText());
    EXPECT_EQ(L"", line.Wide());
    EXPECT_EQ(-2, reader->ReadLine(&line.p, 0, nullptr, nullptr)); // not taken for end of input
    EXPECT_EQ(-2, reader->ReadChar());
}

INSTANTIATE_TEST_SUITE_P(AllEncodings, EncodingTest,
                         ::testing::Values(TF_ANSI, TF_UTF16LE, TF_UTF16BE, TF_UTF8));

TEST(DiskFullTest, WriteAndCloseReportTheSystemsText) {
    const std::wstring path = L"Z:\\dev\\full";
    {
        TextFile file;
        ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_UTF8, 0)) << LastErrorText().c_str();
        EXPECT_EQ(0, file.WriteString(nullptr, L"buffered only\n"));
        SetLastErrorText(L"");
        EXPECT_EQ(-2, file.Flush());
        EXPECT_EQ(IoMessage(MSG_TF_WRITE_FAILED, ERROR_DISK_FULL, path), LastErrorText());
        SetLastErrorText(L"");
        EXPECT_EQ(-2, file.Close());
        EXPECT_EQ(IoMessage(MSG_TF_WRITE_FAILED, ERROR_DISK_FULL, path), LastErrorText());
        EXPECT_EQ(0, file.GetMode());
        EXPECT_EQ(0, file.Close());
    }
    TextFile file;
    ASSERT_EQ(0, file.Open(path.c_str(), TF_WRITE, TF_UTF16LE, 8));
    // Text beyond the buffer makes the write itself fail; the rest of the text is not written.
    EXPECT_EQ(-2, file.WriteString(nullptr, L"more than eight bytes"));
    EXPECT_EQ(-2, file.WriteChar(nullptr, 'x'));
    EXPECT_EQ(-2, file.Close());
}

TEST(DiskFullTest, MarkThatCannotBeWrittenStaysPending) {
    TextFile file;
    ASSERT_EQ(0, file.Open(L"Z:\\dev\\full", TF_WRITE, TF_UTF8, 1));
    EXPECT_EQ(-2, file.WriteString(nullptr, L""));
    EXPECT_EQ(-2, file.WriteString(nullptr, L"")); // the mark is tried again
    EXPECT_EQ(-2, file.Close());
}

// A named pipe whose far end is served by a thread: it writes its pieces one by one, each only
// once the one before has been read, and then closes, which makes the next read fail with
// ERROR_BROKEN_PIPE.
class BrokenPipe {
public:
    explicit BrokenPipe(const Bytes& bytes) : BrokenPipe(std::vector<Bytes>{bytes}) {}
    explicit BrokenPipe(const std::vector<Bytes>& pieces) : pieces_(pieces) {
        static int counter = 0;
        name_ = L"\\\\.\\pipe\\bctest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        server_.Reset(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
        thread_ = std::thread([this] {
            ConnectNamedPipe(server_.Get(), nullptr);
            for (const Bytes& piece : pieces_) {
                DWORD written = 0;
                if (!piece.empty())
                    WriteFile(server_.Get(), piece.data(), static_cast<DWORD>(piece.size()),
                              &written, nullptr);
                FlushFileBuffers(server_.Get());
            }
            server_.Reset();
        });
    }
    ~BrokenPipe() {
        // A test that stopped before connecting leaves the server waiting: connect and drain.
        FileHandle client(
            CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        unsigned char sink[256];
        DWORD got = 0;
        while (client.IsValid() && ReadFile(client.Get(), sink, sizeof sink, &got, nullptr))
            ;
        thread_.join();
    }
    bool IsValid() const { return server_.IsValid(); }
    const std::wstring& Name() const { return name_; }

private:
    std::vector<Bytes> pieces_;
    std::wstring name_;
    FileHandle server_;
    std::thread thread_;
};

// Reads from a pipe may end inside a 16-bit unit; the unit is completed by the next read.
TEST(PipeTest, UnitsSplitAcrossReadsAreJoined) {
    const std::vector<Bytes> pieces = {B({'A', 0, 'B'}), B({0, 0x0D, 0, 0x0A}), B({0, 'C'}),
                                       B({0})};
    {
        BrokenPipe pipe(pieces);
        TextFile file;
        ASSERT_EQ(0, file.Open(pipe.Name().c_str(), TF_READ, TF_UTF16LE | TF_KEEPBOM, 0));
        LineBlock line;
        ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
        EXPECT_EQ(L"AB", line.Wide());
        ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
        EXPECT_EQ(L"C", line.Wide());
        EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
    }
    BrokenPipe pipe(pieces);
    TextFile file;
    ASSERT_EQ(0, file.Open(pipe.Name().c_str(), TF_READ, TF_UTF16LE | TF_KEEPBOM, 0));
    for (int expected : {0x41, 0x42, 0x0A, 0x43})
        EXPECT_EQ(expected, file.ReadChar());
    EXPECT_EQ(-1, file.ReadChar());
}

// A read that fails while the mark is looked for: the handle can be written but not read.
TEST(DetectionFailureTest, LeavesTheFileClosed) {
    TempDir dir;
    const std::wstring path = dir.File(L"wo.txt");
    WriteFileBytes(path, bctest::ToBytes("line\n"));
    FileHandle h = OpenExisting(path, GENERIC_WRITE);
    ASSERT_TRUE(h.IsValid());
    TextFile file;
    SetLastErrorText(L"");
    EXPECT_EQ(-2, file.OpenHandle(h.Get(), L"wo", 0, 0));
    EXPECT_EQ(IoMessage(MSG_TF_READ_FAILED, ERROR_ACCESS_DENIED, L"wo"), LastErrorText());
    EXPECT_EQ(0, file.GetMode());
    EXPECT_EQ(nullptr, file.GetFileName());
    EXPECT_EQ(0, file.Close());
}

struct PartialLineCase {
    const char* name;
    unsigned flags;
    Bytes sent;
    std::wstring line; // the whole line before the sent bytes run out
    std::wstring partial;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PartialLineCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenPipeLineTest : public ::testing::TestWithParam<PartialLineCase> {};

// The writer's end closing is the end of the input: the last line is whole, then -1, and no
// error is reported.
TEST_P(BrokenPipeLineTest, WriterClosingEndsTheInput) {
    const PartialLineCase& c = GetParam();
    BrokenPipe pipe(c.sent);
    ASSERT_TRUE(pipe.IsValid());
    TextFile file;
    ASSERT_EQ(0, file.Open(pipe.Name().c_str(), TF_READ, c.flags | TF_KEEPBOM, 0))
        << LastErrorText().c_str();
    LineBlock line;
    ASSERT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(c.line, line.Wide());
    SetLastErrorText(L"");
    EXPECT_EQ(0, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(c.partial, line.Wide());
    EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
    EXPECT_EQ(-1, file.ReadChar());
    EXPECT_EQ(L"", LastErrorText());
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(0, file.GetMode());
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, BrokenPipeLineTest,
    ::testing::Values(
        PartialLineCase{"Ansi", TF_ANSI, bctest::ToBytes("one\ntw\xE9"), L"one", L"tw\u00E9"},
        PartialLineCase{"Utf8", TF_UTF8, bctest::ToBytes("one\ntw\xC3\xA9"), L"one", L"tw\u00E9"},
        PartialLineCase{"Utf16Le", TF_UTF16LE, B({'1', 0, 0x0A, 0, '2', 0, 0xE9, 0}), L"1",
                        L"2\u00E9"},
        PartialLineCase{"Utf16Be", TF_UTF16BE, B({0, '1', 0, 0x0A, 0, '2', 0, 0xE9}), L"1",
                        L"2\u00E9"}),
    [](const ::testing::TestParamInfo<PartialLineCase>& info) { return info.param.name; });

// A non-blocking pipe takes only what fits into its buffer: WriteFile succeeds with fewer bytes
// than asked, or with none. Nothing may be lost or reordered on the way, and a write that makes
// no progress is reported.
TEST(ShortWriteTest, UnwrittenBytesStayBufferedUntilTheyFit) {
    const std::wstring name =
        L"\\\\.\\pipe\\bctest-short-" + std::to_wstring(GetCurrentProcessId());
    constexpr DWORD PIPE_QUOTA = 4096;
    FileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, PIPE_QUOTA, PIPE_QUOTA, 0,
                                       nullptr));
    ASSERT_TRUE(server.IsValid());
    FileHandle client(
        CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.IsValid());
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(client.Get(), &mode, nullptr, nullptr));

    constexpr int TOTAL = 100000;
    Bytes sent(TOTAL);
    for (int i = 0; i < TOTAL; ++i)
        sent[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    TextFileWriter writer(name.c_str(), server.Get(), 3000);

    Bytes received;
    size_t put = 0;
    int failures = 0;
    for (int round = 0; round < 10000 && received.size() < sent.size(); ++round) {
        // Only as much as the buffer has room for, so that PutBytes never flushes by itself.
        const int room = writer.BufferSize() - writer.BufferedCount();
        const int piece = static_cast<int>(std::min<size_t>(room, sent.size() - put));
        ASSERT_EQ(0, writer.PutBytes(sent.data() + put, piece));
        put += piece;
        const int before = writer.BufferedCount();
        if (writer.Flush() < 0) {
            ++failures;
            EXPECT_EQ(IoMessage(MSG_TF_WRITE_FAILED, ERROR_WRITE_FAULT, name), LastErrorText());
            EXPECT_GT(writer.BufferedCount(), 0);
            EXPECT_LE(writer.BufferedCount(), before);
        } else {
            EXPECT_EQ(0, writer.BufferedCount());
        }
        if (round % 2 == 1) { // let the pipe fill up every other round
            unsigned char chunk[PIPE_QUOTA];
            DWORD got = 0;
            while (ReadFile(client.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
                received.insert(received.end(), chunk, chunk + got);
        }
    }
    EXPECT_EQ(0, writer.BufferedCount());
    ASSERT_EQ(sent.size(), received.size());
    EXPECT_TRUE(sent == received);
    EXPECT_GT(failures, 0) << "the pipe took everything at once; no short write was seen";
}

// A line longer than its block can grow to (here: than a heap that gives no block above 64 KiB)
// is a failed read, -2 with message 20001 naming the size, and the file reads on from the next
// line.
TEST(LongLineTest, LineThatCannotBeHeldIsAFailedReadAndTheNextLineReads) {
    struct Case {
        const char* name;
        unsigned flags;
        bool raw;
    };
    const Case cases[] = {{"ANSI", TF_ANSI, false},
                          {"raw ANSI", TF_ANSI, true},
                          {"UTF-8", TF_UTF8, false},
                          {"UTF-16LE", TF_UTF16LE, false},
                          {"UTF-16BE", TF_UTF16BE, false}};
    const std::string text = "first\n" + std::string(100000, 'x') + "\r\nafter\n";
    TempDir dir;
    const std::wstring path = dir.File(L"long-line.txt");
    const HeapText systemText(GetSystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    const std::wstring expectedStart =
        IoMessage(MSG_TF_READ_FAILED, ERROR_NOT_ENOUGH_MEMORY, path).substr(0, 10);
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            Bytes bytes;
            for (char ch : text) {
                if (c.flags == TF_UTF16BE)
                    bytes.push_back(0);
                bytes.push_back(static_cast<unsigned char>(ch));
                if (c.flags == TF_UTF16LE)
                    bytes.push_back(0);
            }
            WriteFileBytes(path, bytes);
            for (int bufsize : {0, 1 << 16}) {
                SCOPED_TRACE(::testing::Message() << c.name << " bufsize " << bufsize);
                TextFile file;
                ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, c.flags, bufsize));
                if (c.raw)
                    file.SetRawAnsi(true);
                LineBlock line;
                auto read = [&] {
                    EXPECT_EQ(0, file.ReadLine(nullptr, &line.p));
                    const std::string narrow = line.Narrow();
                    return c.raw ? std::wstring(narrow.begin(), narrow.end()) : line.Wide();
                };
                const bctest::SmallBlockHeap heap(64 * 1024);
                SetLastErrorText(L"");
                ASSERT_EQ(L"first", read());
                ASSERT_EQ(-2, file.ReadLine(nullptr, &line.p));
                const std::wstring error = LastErrorText();
                EXPECT_EQ(expectedStart, error.substr(0, expectedStart.size()));
                EXPECT_NE(std::wstring::npos, error.find(systemText.p)) << error.c_str();
                const size_t at = error.find(L" bytes for one line)");
                ASSERT_NE(std::wstring::npos, at) << error.c_str();
                const size_t digits = error.rfind(L'(', at) + 1;
                EXPECT_GT(std::stoll(error.substr(digits, at - digits)), 32 * 1024);
                EXPECT_EQ(L"after", read());
                EXPECT_EQ(-1, file.ReadLine(nullptr, &line.p));
            }
        }
    });
}

// Buffers that cannot be had fail the opening with -2, for reading and for writing.
TEST(LongLineTest, BufferThatCannotBeHadFailsTheOpening) {
    TempDir dir;
    const std::wstring path = dir.File(L"buffer.txt");
    WriteFileBytes(path, bctest::ToBytes("text\n"));
    constexpr int HUGE_BUFFER = 0x7FFFFFF0; // more than a 32-bit process's free address space
    struct Case {
        int mode;
        unsigned flags;
        unsigned message;
    };
    const Case cases[] = {{TF_READ, TF_ANSI, MSG_TF_OPEN_READ_FAILED},
                          {TF_READ, TF_UTF16LE, MSG_TF_OPEN_READ_FAILED},
                          {TF_READ, 0, MSG_TF_OPEN_READ_FAILED},
                          {TF_WRITE, TF_UTF8, MSG_TF_OPEN_WRITE_FAILED},
                          {TF_APPEND, TF_ANSI, MSG_TF_OPEN_WRITE_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " flags " << c.flags);
        TextFile file;
        EXPECT_EQ(-2, file.Open(path.c_str(), c.mode, c.flags, HUGE_BUFFER));
        EXPECT_EQ(OpenMessage(c.message, path, ERROR_NOT_ENOUGH_MEMORY), LastErrorText());
        EXPECT_EQ(0, file.GetMode());
        EXPECT_EQ(0, file.Close());
    }
}

} // namespace
