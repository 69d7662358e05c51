/*
 * Reports a worker's progress and its end through the shared WorkerState block. Attach stores the
 * block's address in the one Channel of the process, and the reports and the exception handler
 * write through it from then on. Without a block the reports do nothing, though PrintLine and
 * Flush still work on standard output. Step and Finish flush the printed lines before they update
 * the block.
 */
#include "worker.h"

#include <cstdio>
#include <cstring>

namespace exthost::worker {

namespace {

struct Channel {
    WorkerState* state = nullptr;
    bool unflushed = false;
};

Channel& TheChannel() {
    static Channel channel;
    return channel;
}

void CopyText(char* to, std::size_t capacity, const std::string& text) {
    // Longer text is cut to leave room for the NUL: 300 characters in a 260-byte field keep 259. A
    // capacity of 0 would wrap around, so it must be at least 1.
    const std::size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

// The last handler of all: it notes what ended the worker before the system ends it.
LONG WINAPI NoteUnhandledException(EXCEPTION_POINTERS* pointers) {
    WorkerState* state = TheChannel().state;
    if (state == nullptr) // not a worker yet: nothing to note it in
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    state->exceptionCode = record->ExceptionCode;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        state->accessKind = static_cast<DWORD>(record->ExceptionInformation[0]);
        state->accessAddress = static_cast<DWORD>(record->ExceptionInformation[1]);
    }
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameA(module, state->faultModule, sizeof state->faultModule);
    // Set after the fields it vouches for, so a second fault while filling them leaves it 0.
    state->faulted = 1;
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// The pointer is kept, not copied from, so state must stay mapped while the process can still
// report or fault.
void Attach(WorkerState* state) {
    TheChannel().state = state;
    // No error box and no debugger for a fault: the supervisor says what happened.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(NoteUnhandledException);
}

void Step(const std::string& step) {
    Channel& channel = TheChannel();
    if (!channel.state)
        return;
    Flush();
    CopyText(channel.state->step, sizeof channel.state->step, step);
    // Counted after the text is in place, so whoever sees the new count finds the new step's name.
    InterlockedIncrement(&channel.state->steps);
}

void Subject(const std::string& file) {
    if (WorkerState* state = TheChannel().state)
        CopyText(state->subject, sizeof state->subject, file);
}

void CountFailure() {
    if (WorkerState* state = TheChannel().state)
        InterlockedIncrement(&state->failures);
}

void Finish() {
    Flush();
    if (WorkerState* state = TheChannel().state)
        InterlockedExchange(&state->finished, 1);
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\r\n", stdout); // stdout is binary: see main
    // The line may still sit in the C library's buffer, which an abrupt end of the process would
    // discard.
    TheChannel().unflushed = true;
}

void Flush() {
    Channel& channel = TheChannel();
    if (channel.unflushed)
        std::fflush(stdout);
    channel.unflushed = false;
}

} // namespace exthost::worker
