#pragma once
// The worker's side of running plug-in code in a process of its own: exthost starts itself as a
// worker for every command that calls into a plug-in, and the worker tells it, through a block of
// shared memory, which entry point it is in. When the plug-in ends the worker (a fault, abort, a
// call of exit) or never returns, the exthost that started it still knows where that happened.

#include <windows.h>

#include <cstdint>
#include <string>

namespace exthost {

// The block the two processes share. The worker writes; the supervisor reads, once the worker has
// ended or after it has stopped moving on.
struct WorkerState {
    volatile LONG steps;    // counts every step begun: the supervisor sees progress
    volatile LONG finished; // the command returned; the exit code is the command's own
    volatile LONG failures; // FAIL findings printed so far
    volatile LONG faulted;  // the fields below describe an exception nothing handled
    DWORD exceptionCode;
    DWORD accessKind;      // for an access violation: 0 read, 1 write, 8 execute
    DWORD accessAddress;   // for an access violation: the address touched
    char faultModule[260]; // the module the faulting instruction lies in, if any
    char step[512];        // the step under way: "user_definition(1)", "DllMain", ...
    char subject[260];     // the file whose code runs: its name, or "" when exthost has one only
};

// The option that starts a worker, followed by the shared block's handle.
constexpr const wchar_t* WORKER_OPTION = L"--worker";

namespace worker {

// Makes this process a worker that reports to state; before that, and in the tests of the core
// library, every report below goes nowhere.
void Attach(WorkerState* state);

// Begins a step; what was printed before it reaches the supervisor before the plug-in runs.
void Step(const std::string& step);
// The file whose code the next steps run, for a command that looks at several.
void Subject(const std::string& file);
void CountFailure();
void Finish();

// One line of standard output (CR LF, as the console shows it); the lines are handed on at the
// next step, so that a plug-in that ends the process cannot take them with it.
void PrintLine(const std::string& text);
void Flush();

} // namespace worker

} // namespace exthost
