// Reading from an anonymous pipe: the mark is found and skipped in the bytes the pipe delivers,
// which a pipe cannot give back, and the writer closing its end is the end of the input. The
// pipe must read exactly as an ordinary file of the same bytes does, whatever the sizes of the
// writer's pieces and of the reader's buffer.

#include "messages.h"
#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

using bc::FileHandle;
using bctest::HexDump;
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

// On a file, the caller's handle shares its position with the TextFile's duplicate: after Close
// it stands right after the last byte that the TextFile took (the mark, the lines and characters
// it handed out), and the caller reads on from there.
TEST(OpenHandleTest, CallersFilePositionStandsAfterWhatWasHandedOut) {
    struct Case {
        const char* name;
        unsigned flags;
        int bufsize;
        Bytes bytes;
        int start;       // where the caller's handle stands before
        const char* ops; // L: ReadLine, C: ReadChar
        int position;    // where it stands after Close
    };
    const Bytes lines = bctest::ToBytes("one\ntwo\r\nthree\n");
    // clang-format off
    const Case cases[] = {
        {"one line", TF_ANSI, 0, lines, 0, "L", 4},
        {"two lines, small buffer", TF_ANSI, 2, lines, 0, "LL", 9},
        {"to the end", TF_ANSI, 0, lines, 0, "LLLL", 15},
        {"from the middle", TF_ANSI, 0, lines, 4, "L", 9},
        {"a char, then a line", TF_ANSI, 3, lines, 0, "CL", 4},
        {"nothing read, detected", 0, 0, lines, 0, "", 0},
        {"nothing read, a mark detected", 0, 0, Concat(kUtf8Mark, lines), 0, "", 3},
        {"UTF-8 after its mark", TF_UTF8, 0, Concat(kUtf8Mark, lines), 0, "L", 7},
        {"UTF-8, a byte that leads the next character", TF_UTF8, 0, B({0xC3, 'A', 'B'}), 0, "C", 1},
        {"UTF-16LE chars", TF_UTF16LE, 0, B({'o', 0, 'n', 0, 'e', 0}), 0, "CC", 4},
        {"UTF-16LE stray last byte", TF_UTF16LE, 0, B({'o', 0, 'n'}), 0, "C", 2},
        {"UTF-16LE stray last byte read", TF_UTF16LE, 0, B({'o', 0, 'n'}), 0, "CC", 3},
    };
    // clang-format on
    TempDir dir;
    const std::wstring path = dir.File(L"position.txt");
    OnBothKernelBuilds([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            WriteFileBytes(path, c.bytes);
            FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(h.IsValid());
            LARGE_INTEGER at;
            at.QuadPart = c.start;
            ASSERT_TRUE(SetFilePointerEx(h.Get(), at, nullptr, FILE_BEGIN));
            {
                TextFile file;
                ASSERT_EQ(0, file.OpenHandle(h.Get(), L"file", c.flags, c.bufsize));
                LineBlock line;
                for (const char* op = c.ops; *op; ++op)
                    *op == 'L' ? file.ReadLine(nullptr, &line.p) : file.ReadChar();
                EXPECT_EQ(0, file.Close());
            }
            const LARGE_INTEGER zero = {};
            LARGE_INTEGER now;
            ASSERT_TRUE(SetFilePointerEx(h.Get(), zero, &now, FILE_CURRENT));
            EXPECT_EQ(c.position, now.QuadPart);
            unsigned char rest[64];
            DWORD got = 0;
            ASSERT_TRUE(ReadFile(h.Get(), rest, sizeof rest, &got, nullptr));
            EXPECT_EQ(HexDump(Bytes(c.bytes.begin() + c.position, c.bytes.end())),
                      HexDump(Bytes(rest, rest + got)));
        }
    });
}

// --- console input --------------------------------------------------------------------------

constexpr char CONSOLE_CHILD_OUT[] = "BC_CONSOLE_CHILD_OUT";
constexpr char CONSOLE_CHILD_FLAGS[] = "BC_CONSOLE_CHILD_FLAGS";

std::string EnvironmentValue(const char* name) {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The child's half of ConsoleInputTest, which runs it in a process of its own attached to a
// pseudo console: it reads its console's input through OpenHandle and writes what it got to a
// file.
TEST(ConsoleInputChild, ReadsItsConsole) {
    const std::string out = EnvironmentValue(CONSOLE_CHILD_OUT);
    if (out.empty())
        GTEST_SKIP() << "run by ConsoleInputTest";
    unsigned flags = 0;
    int bufsize = 0;
    std::istringstream(EnvironmentValue(CONSOLE_CHILD_FLAGS)) >> flags >> bufsize;
    FileHandle conin(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
    ASSERT_TRUE(conin.IsValid());
    TextFile file;
    std::ostringstream result;
    result << file.OpenHandle(conin.Get(), L"console", flags, bufsize) << " ";
    result << ReadAll(file, true);
    WriteFileBytes(bctest::Widen(out), bctest::ToBytes(result.str()));
}

// A console's input is read as the console gives it (UTF-16, not the bytes of its input code
// page), whatever encoding is named; Ctrl+Z ends it. The keys are typed into a pseudo console.
TEST(ConsoleInputTest, IsReadAsTheConsoleGivesIt) {
    using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
    using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto createConsole = reinterpret_cast<CreatePseudoConsoleFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "CreatePseudoConsole")));
    const auto closeConsole = reinterpret_cast<ClosePseudoConsoleFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "ClosePseudoConsole")));
    if (!createConsole || !closeConsole)
        GTEST_SKIP() << "no pseudo consoles on this system";
    constexpr DWORD PSEUDOCONSOLE_ATTRIBUTE = 0x00020016; // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
    const std::string typed = "\xC3\xA9"
                              "a\r"
                              "\xE2\x82\xAC"
                              "b\r"
                              "\x1A\r"; // UTF-8 keys
    const std::string expected = "0 encoding 2: [e9 61 ][20ac 62 ] then -1, -1";
    TempDir dir;
    wchar_t self[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
    for (const char* flags : {"1 0", "4 0", "0 2", "1 1"}) { // ANSI, UTF-8, detected; buffers
        SCOPED_TRACE(flags);
        const std::wstring out = dir.File(L"console.txt");
        DeleteFileW(out.c_str());
        HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
        ASSERT_TRUE(CreatePipe(&inRead, &inWrite, nullptr, 0));
        ASSERT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
        FileHandle keysIn(inRead), keys(inWrite), screen(outRead), screenOut(outWrite);
        void* console = nullptr;
        ASSERT_EQ(S_OK, createConsole(COORD{80, 25}, inRead, outWrite, 0, &console));
        // The console's output is taken as it comes, so that its echo never blocks the child;
        // polled, since the pseudo console may keep its end of the pipe open.
        std::atomic<bool> stop{false};
        std::thread drain([&screen, &stop] {
            char bytes[4096];
            while (!stop) {
                DWORD available = 0;
                DWORD got = 0;
                if (!PeekNamedPipe(screen.Get(), nullptr, 0, nullptr, &available, nullptr))
                    break;
                if (available == 0)
                    Sleep(10);
                else if (!ReadFile(screen.Get(), bytes, sizeof bytes, &got, nullptr))
                    break;
            }
        });
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> attributes(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
        ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PSEUDOCONSOLE_ATTRIBUTE, console,
                                              sizeof console, nullptr, nullptr));
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list;
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" --gtest_filter=ConsoleInputChild.ReadsItsConsole";
        SetEnvironmentVariableA(CONSOLE_CHILD_OUT, bctest::Narrow(out).c_str());
        SetEnvironmentVariableA(CONSOLE_CHILD_FLAGS, flags);
        PROCESS_INFORMATION child = {};
        const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                                            EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                            &startup.StartupInfo, &child);
        SetEnvironmentVariableA(CONSOLE_CHILD_OUT, nullptr);
        SetEnvironmentVariableA(CONSOLE_CHILD_FLAGS, nullptr);
        DWORD written = 0;
        if (started)
            WriteFile(keys.Get(), typed.data(), static_cast<DWORD>(typed.size()), &written,
                      nullptr);
        const DWORD waited = started ? WaitForSingleObject(child.hProcess, 30000) : WAIT_FAILED;
        if (started && waited != WAIT_OBJECT_0)
            TerminateProcess(child.hProcess, 1);
        stop = true;
        drain.join();
        closeConsole(console);
        DeleteProcThreadAttributeList(list);
        if (started) {
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited);
        EXPECT_EQ(expected, bctest::ReadFileText(out));
    }
}

} // namespace
