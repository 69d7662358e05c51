/*
 * Starts this same executable again as a worker process, passes its output on, and turns an early
 * end of it into a sentence of diagnosis. Supervisor and worker share one memory block, a
 * WorkerState, whose step counter shows that the worker is moving and whose other fields outlive a
 * crash. Two relay threads drain the worker's output pipes while the calling thread polls process
 * and counter. Once the process is gone the relays are joined, and only then are the exit code,
 * the kept error text and the shared state combined into the outcome.
 */
#include "supervisor.h"

#include "library.h"
#include "win_util.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace exthost {

namespace {

// The exit code the supervisor gives a worker it stops.
constexpr UINT HUNG_EXIT_CODE = 0xE0E7A11u;
// How often the supervisor looks whether the worker moved on.
constexpr DWORD POLL_MILLISECONDS = 50;
// A large pipe and large reads: Wine's default pipe makes a long output crawl.
constexpr DWORD PIPE_BUFFER_BYTES = 1 << 20;
constexpr std::size_t RELAY_CHUNK_BYTES = 1 << 16;
// The end of the worker's standard error kept for the diagnosis.
constexpr std::size_t ERROR_TAIL_BYTES = 4096;
// The exit code of abort() in the C runtimes a plug-in uses.
constexpr DWORD ABORT_EXIT_CODE = 3;
constexpr DWORD FAIL_FAST_CODE = 0xC0000409; // STATUS_STACK_BUFFER_OVERRUN, __fastfail
constexpr DWORD HEAP_CORRUPTION_CODE = 0xC0000374;
// Exit codes from here up are read as exception codes, since an unhandled exception ends a process
// with its own code.
constexpr DWORD FIRST_STATUS_CODE = 0xC0000000;
// What libstdc++'s handler of an uncaught exception writes before it calls abort().
const char TERMINATE_MESSAGE[] = "terminate called";

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kinds follow the access violation's exception record: 1 is a write, 8 a refused execution,
// and every other value is reported as a read. The module is named only when one was recorded.
std::string AccessViolation(const WorkerState& state) {
    const char* kind = state.accessKind == 1   ? "writing"
                       : state.accessKind == 8 ? "executing"
                                               : "reading";
    std::string text =
        std::string("an access violation ") + kind + " address " + Hex(state.accessAddress);
    if (state.faultModule[0])
        text += " in " + FileNameOf(state.faultModule);
    return text + " (memory it does not own: a null or dangling pointer, an overrun buffer)";
}

// Used only when the worker recorded a fault. Otherwise the exit code is all there is, and
// ExitCause reads that.
std::string FaultCause(const WorkerState& state) {
    switch (state.exceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
        return AccessViolation(state);
    case EXCEPTION_STACK_OVERFLOW:
        return "a stack overflow (endless recursion, or a local array too large for the stack)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "an integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return "an instruction the processor refuses (" + Hex(state.exceptionCode) + ")";
    case EXCEPTION_BREAKPOINT:
        return "a breakpoint (int 3, __debugbreak) with no debugger attached";
    case HEAP_CORRUPTION_CODE:
        return "heap corruption (a block freed twice, or written past its end)";
    default:
        return "the exception " + Hex(state.exceptionCode) + ", " +
               ExceptionKind(state.exceptionCode) + ", which nothing handled";
    }
}

std::string ExitCause(const WorkerEnd& end) {
    // Must come before the plain test for exit code 3, which would hide the more exact answer. The
    // message is looked for in the kept tail of standard error only.
    if (end.exitCode == ABORT_EXIT_CODE &&
        end.errorOutput.find(TERMINATE_MESSAGE) != std::string::npos)
        return "a C++ exception of the plug-in's own runtime left the entry point "
               "(std::terminate); catch everything inside each entry point";
    if (end.exitCode == ABORT_EXIT_CODE)
        return "abort() or std::terminate ended it (exit code 3); an entry point must return an "
               "answer of failure instead";
    // This code also lies above FIRST_STATUS_CODE, so it has to be tested before the general case
    // below.
    if (end.exitCode == FAIL_FAST_CODE)
        return "a fail-fast (" + Hex(FAIL_FAST_CODE) +
               ": a stack buffer overrun, or abort or std::terminate of an MSVC runtime)";
    if (end.exitCode >= FIRST_STATUS_CODE)
        return "the exception " + Hex(end.exitCode) + ", which nothing handled";
    // What remains is every code below 0xC0000000, 0 included: even a successful exit is an error
    // when the worker had not finished.
    return "the plug-in called exit(" + std::to_string(end.exitCode) +
           ") or ExitProcess; an "
           "entry point must return to the host, never end its process";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string HangCause(const std::string& step) {
    if (step.compare(0, 7, "DllMain") == 0)
        return "a DllMain must not wait for other threads (none can start or end until it "
               "returns)";
    return "an entry point must return: it waits for something that never comes (a thread, a "
           "lock, input) or loops for ever";
}

} // namespace

// A hang is tested first because the exit code is then the supervisor's own, which ExitCause would
// report as a call of exit(). A recorded fault in turn goes before the exit code, as it knows
// more.
std::string WhyTheWorkerEnded(const WorkerState& state, const WorkerEnd& end) {
    const std::string step = state.step[0] ? state.step : "exthost's worker";
    const std::string& where = step;
    if (end.hung)
        return where + " did not return within " + Seconds(end.timeoutSeconds) + ": " +
               HangCause(step);
    return where + " ended the process: " + (state.faulted ? FaultCause(state) : ExitCause(end));
}

// Quotes an argument so that the usual Windows command line parsing gives it back unchanged. An
// empty one becomes a pair of quotes, as it would otherwise vanish.
std::wstring QuotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        // A run of backslashes is held back until the next character shows whether it must double.
        // For a\"b the run is 1, so 3 backslashes go before the quote: a\\\"b.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double before a quote, and the quote is escaped.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

namespace {

// Hands on what one of the worker's output pipes carries, as it comes.
class Relay {
public:
    Relay(ObjectHandle pipe, HANDLE to, bool keepTail)
        : pipe_(std::move(pipe)), to_(to), keepTail_(keepTail), thread_([this] { Run(); }) {}
    // Destroying a std::thread that is still joinable would end the supervisor.
    ~Relay() { Join(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Returns once the pipe has ended, which needs every write end closed, the supervisor's own
    // included. A second call does nothing.
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Call only after Join: the thread changes the tail without a lock.
    const std::string& Tail() const { return tail_; }

private:
    void Run() {
        std::vector<char> chunk(RELAY_CHUNK_BYTES);
        DWORD got = 0;
        while (
            ReadFile(pipe_.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
            got > 0) {
            DWORD written = 0;
            // A failed write is ignored and reading goes on, so that the worker never blocks on a
            // full pipe.
            WriteFile(to_, chunk.data(), got, &written, nullptr);
            if (!keepTail_)
                continue;
            tail_.append(chunk.data(), got);
            if (tail_.size() > ERROR_TAIL_BYTES)
                tail_.erase(0, tail_.size() - ERROR_TAIL_BYTES);
        }
    }

    ObjectHandle pipe_;
    HANDLE to_;
    bool keepTail_;
    std::string tail_;
    // Declared last because members are initialised in this order and Run uses all the others at
    // once.
    std::thread thread_;
};

struct Pipe {
    ObjectHandle read;
    ObjectHandle write; // inherited by the worker
};

// Both ends are created inheritable, then the read end is taken back, so that only the write end
// reaches the worker.
bool MakePipe(Pipe* pipe) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(pipe->read.Put(), pipe->write.Put(), &inherit, PIPE_BUFFER_BYTES))
        return false;
    return SetHandleInformation(pipe->read.Get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

std::wstring ThisExecutable() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD units =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A full buffer means the path was cut, so 260 units grow to 520 and the call is repeated.
        // On failure units is 0 and the result is empty.
        if (units < path.size())
            return std::wstring(path.data(), units);
        path.resize(path.size() * 2);
    }
}

// Waits for the worker to end; stops it when no step has begun for the timeout.
bool WaitOrStop(HANDLE process, const WorkerState* state, double timeoutSeconds) {
    const ULONGLONG limit = static_cast<ULONGLONG>(timeoutSeconds * 1000);
    LONG seen = state->steps;
    ULONGLONG moved = GetTickCount64();
    while (WaitForSingleObject(process, POLL_MILLISECONDS) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        // The limit applies to each step, not to the whole run: with 10 s, three steps of 8 s
        // pass.
        if (state->steps != seen) {
            seen = state->steps;
            moved = now;
        } else if (now - moved >= limit) {
            TerminateProcess(process, HUNG_EXIT_CODE);
            // TerminateProcess only asks for the end; the exit code is final once this wait
            // returns.
            WaitForSingleObject(process, INFINITE);
            return true;
        }
    }
    return false;
}

} // namespace

// False means that no worker could be started, with the reason in problem. A worker that crashes
// or hangs still gives true, with a diagnosis in outcome.
bool RunWorker(const std::vector<std::wstring>& args, double timeoutSeconds, WorkerOutcome* outcome,
               std::string* problem) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The block is backed by the paging file and starts zeroed, so the counter and flags read as 0
    // until the worker writes them.
    ObjectHandle block(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                          sizeof(WorkerState), nullptr));
    const MappedView view(block ? MapViewOfFile(block.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
    Pipe out, err;
    if (!view || !MakePipe(&out) || !MakePipe(&err)) {
        *problem = "cannot prepare a worker process: " + SystemErrorText(GetLastError());
        return false;
    }
    const WorkerState* state = static_cast<const WorkerState*>(view.Get());

    // An inherited handle has the same value in the child, so the number alone lets the worker
    // find the block.
    std::wstring commandLine = QuotedArgument(ThisExecutable()) + L" " + WORKER_OPTION + L" " +
                               std::to_wstring(reinterpret_cast<uintptr_t>(block.Get()));
    for (const std::wstring& a : args)
        commandLine += L" " + QuotedArgument(a);
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.write.Get();
    startup.hStdError = err.write.Get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        *problem = "cannot start a worker process: " + SystemErrorText(GetLastError());
        return false;
    }
    const ObjectHandle process(info.hProcess);
    const ObjectHandle thread(info.hThread);
    // Without closing these copies the relays would never see the end of their pipes, and Join
    // would wait for ever.
    out.write.Reset();
    err.write.Reset();
    Relay outRelay(std::move(out.read), GetStdHandle(STD_OUTPUT_HANDLE), false);
    Relay errRelay(std::move(err.read), GetStdHandle(STD_ERROR_HANDLE), true);

    WorkerEnd end;
    end.timeoutSeconds = timeoutSeconds;
    // The relays already run here; otherwise a worker with much output would stall on a full pipe
    // and be taken for hung.
    end.hung = WaitOrStop(process.Get(), state, timeoutSeconds);
    outRelay.Join();
    errRelay.Join();
    GetExitCodeProcess(process.Get(), &end.exitCode);
    end.errorOutput = errRelay.Tail();
    *outcome = WorkerOutcome{};
    outcome->exitCode = end.exitCode;
    // Read from the shared block, so what the worker recorded before a crash still counts.
    outcome->failures = state->failures;
    outcome->subject = state->subject;
    // A worker that had to be stopped is unfinished even if it had set its flag.
    outcome->finished = !end.hung && state->finished;
    if (!outcome->finished)
        outcome->diagnosis = WhyTheWorkerEnded(*state, end);
    return true;
}

} // namespace exthost
