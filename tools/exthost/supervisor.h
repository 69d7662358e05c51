#pragma once
// The supervisor's side: exthost runs each command that calls plug-in code in a worker, a second
// exthost process, relays what the worker prints as it prints it, and when the worker does not
// end by itself (a fault, abort, exit called by the plug-in, or a step that never returns) says
// which entry point ended it and why.

#include "worker.h"

#include <windows.h>

#include <string>
#include <vector>

namespace exthost {

// How long one step may take before the worker counts as hung.
constexpr double DEFAULT_STEP_TIMEOUT_SECONDS = 10;

// How a worker ended, as the supervisor saw it.
struct WorkerEnd {
    DWORD exitCode = 0;
    bool hung = false;       // a step outlived the timeout and the worker was stopped
    std::string errorOutput; // the end of what the worker wrote to standard error
    double timeoutSeconds = DEFAULT_STEP_TIMEOUT_SECONDS;
};

// What ended a worker that did not finish its command, in a user's words:
// "user_definition(1) ended the process: ...", "DllMain did not return within 10 s: ...".
std::string WhyTheWorkerEnded(const WorkerState& state, const WorkerEnd& end);

struct WorkerOutcome {
    bool finished = false; // the command returned; exitCode is its own
    DWORD exitCode = 0;
    std::string diagnosis; // when not finished: WhyTheWorkerEnded, without the subject
    std::string subject;   // the file whose code ran last, for a command that looks at several
    long failures = 0;     // the FAIL findings it printed
};

// Runs `exthost --worker <block> args...` and relays its standard output and error as they come.
bool RunWorker(const std::vector<std::wstring>& args, double timeoutSeconds, WorkerOutcome* outcome,
               std::string* problem);

// One argument as CommandLineToArgvW reads it back.
std::wstring QuotedArgument(const std::wstring& argument);

} // namespace exthost
