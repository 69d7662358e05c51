// exthost: a reference host for external function libraries.
//
//   exthost list LIB                      versions and the table of functions
//   exthost call LIB NUMBER:A,B,... ...   set_gv, set-up, each evaluation, shut-down
//   exthost check [-v] PLUGIN.dll         why a file would or would not load as a plug-in
//   exthost scan [-v] [--strict] DIR      what brindlecast.dll makes of every file of DIR
//
// Every command runs the library's code in a worker, a second exthost process, so that a
// library that faults, aborts, exits or hangs cannot take its findings with it.

#include "check.h"
#include "commands.h"
#include "library.h"
#include "scan.h"
#include "supervisor.h"
#include "win_util.h"
#include "worker.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

namespace exthost {

namespace {

const char USAGE[] =
    "usage:\n"
    "  exthost list LIB                    show the versions and functions of LIB\n"
    "  exthost call [--force] LIB NUMBER:A,B,... ...\n"
    "                                      evaluate function NUMBER with the inputs A, B, ...\n"
    "  exthost check [-v] PLUGIN.dll       diagnose a file as a plug-in\n"
    "  exthost scan [-v] [--strict] DIR    what brindlecast.dll makes of every DLL in DIR\n"
    "LIB is an external function library (brindlecast.dll or a single plug-in). NUMBER is the\n"
    "function's id as 'list' shows it, in decimal or 0x hexadecimal; each evaluation is one\n"
    "argument: 0:3,4 evaluates function 0 with the inputs 3 and 4, 1: evaluates function 1 with\n"
    "no inputs; inputs may be inf, -inf, nan or hexadecimal (0x1p-3). -v lists every function\n"
    "of a long list; --strict makes a note fail too; --force calls a function with a count of\n"
    "inputs it does not take; NUMBER:A,B=refused expects the function to refuse them.\n"
    "--loaded-once (check, scan): the host never unloads the module, so the reloads are left\n"
    "out, with a note. Every command takes --timeout S: the seconds one call of the\n"
    "library may take (10 by default), and --in-process: run the library in exthost itself,\n"
    "without the worker process that survives its crashes (for a debugger).\n"
    "Exit codes: 0 success, 1 a finding, failure or crash of the library, 2 a bad command line.\n";

ExitCode UsageError(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n%s", problem.c_str(), USAGE);
    return ExitCode::Usage;
}

// The command line as wide strings, without exthost itself.
std::vector<std::wstring> CommandLineArguments() {
    int count = 0;
    const LocalMemory memory(CommandLineToArgvW(GetCommandLineW(), &count));
    const auto* argv = static_cast<const LPWSTR*>(memory.Get());
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < count; ++i)
        args.push_back(argv[i]);
    return args;
}

enum class CommandName { List, Call, Check, Scan, Help };

struct CommandLine {
    CommandName command = CommandName::Help;
    CommandOptions options;
    double timeoutSeconds = DEFAULT_STEP_TIMEOUT_SECONDS;
    bool inProcess = false; // no worker: the library runs in exthost itself, for a debugger
    std::vector<std::wstring> operands;
};

// The longest step timeout: a day, so that a typo does not wait for ever.
constexpr double MAX_TIMEOUT_SECONDS = 86400;

bool IsOption(const std::wstring& arg) {
    // "-1:2" is an evaluation of function -1, not an option.
    return arg.size() > 1 && arg[0] == L'-' && !std::iswdigit(arg[1]);
}

// How many arguments an option takes up, itself included.
std::size_t ArgumentsOfOption(const std::wstring& option) {
    if (option == L"--timeout")
        return 2;
    if (option == ENDED_OPTION)
        return 3;
    return 1;
}

bool ParseTimeout(const std::wstring& text, double* seconds) {
    wchar_t* end = nullptr;
    const double value = std::wcstod(text.c_str(), &end);
    if (text.empty() || *end != L'\0' || !(value > 0) || value > MAX_TIMEOUT_SECONDS)
        return false;
    *seconds = value;
    return true;
}

// Takes the option at args[*i] (and its value); answers false with *problem for one that is
// unknown or does not belong to the command.
bool TakeOption(const std::vector<std::wstring>& args, std::size_t* i, CommandLine* line,
                std::string* problem) {
    const std::wstring& arg = args[*i];
    const bool listsFunctions =
        line->command == CommandName::Check || line->command == CommandName::Scan;
    if (arg == ENDED_OPTION && line->command == CommandName::Scan && *i + 2 < args.size()) {
        line->options.ended[ToAnsi(args[*i + 1])] = ToAnsi(args[*i + 2]);
        *i += 2;
        return true;
    }
    if (arg == L"--in-process") {
        line->inProcess = true;
        return true;
    }
    if (arg == L"--timeout") {
        if (*i + 1 >= args.size() || !ParseTimeout(args[*i + 1], &line->timeoutSeconds)) {
            *problem = "--timeout needs a number of seconds greater than 0";
            return false;
        }
        ++*i;
        return true;
    }
    if ((arg == L"-v" || arg == L"--verbose") && listsFunctions)
        line->options.verbose = true;
    else if (arg == L"--strict" && listsFunctions)
        line->options.strict = true;
    else if (arg == L"--loaded-once" && listsFunctions)
        line->options.loadedOnce = true;
    else if (arg == L"--force" && line->command == CommandName::Call)
        line->options.force = true;
    else {
        *problem = "unknown option '" + ToAnsi(arg) + "' for " + ToAnsi(args[0]);
        return false;
    }
    return true;
}

bool ParseCommandLine(const std::vector<std::wstring>& args, CommandLine* line,
                      std::string* problem) {
    const struct {
        const wchar_t* name;
        CommandName command;
    } commands[] = {{L"list", CommandName::List},   {L"call", CommandName::Call},
                    {L"check", CommandName::Check}, {L"scan", CommandName::Scan},
                    {L"help", CommandName::Help},   {L"--help", CommandName::Help},
                    {L"/?", CommandName::Help}};
    // The command is the first argument that is no option nor an option's value: options may
    // come before it too.
    std::size_t at = 0;
    while (at < args.size() && IsOption(args[at]) && args[at] != L"--help")
        at += ArgumentsOfOption(args[at]);
    if (at >= args.size()) {
        *problem = "no command given";
        return false;
    }
    bool known = false;
    for (const auto& c : commands)
        if (args[at] == c.name) {
            line->command = c.command;
            known = true;
        }
    if (!known) {
        *problem = "unknown command '" + ToAnsi(args[at]) + "'";
        return false;
    }
    const auto command = args.begin() + static_cast<std::ptrdiff_t>(at);
    std::vector<std::wstring> rest(args.begin(), command);
    rest.insert(rest.end(), command + 1, args.end());
    rest.insert(rest.begin(), args[at]); // TakeOption names the command as rest[0]
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (!IsOption(rest[i]))
            line->operands.push_back(rest[i]);
        else if (!TakeOption(rest, &i, line, problem))
            return false;
    }
    return true;
}

// Why the operands do not suit the command, or "".
std::string OperandProblem(const CommandLine& line) {
    const std::size_t n = line.operands.size();
    switch (line.command) {
    case CommandName::List:
        return n == 1 ? "" : "list takes exactly one file";
    case CommandName::Check:
        return n == 1 ? "" : "check takes exactly one file";
    case CommandName::Scan:
        return n == 1 ? "" : "scan takes exactly one directory";
    case CommandName::Call:
        return n >= 2 ? "" : "call needs LIB and one or more evaluations NUMBER:A,B,...";
    case CommandName::Help:
        return "";
    }
    return "";
}

ExitCode PrintUsage() {
    for (const char* line = USAGE; *line;) {
        const char* end = std::strchr(line, '\n');
        worker::PrintLine(std::string(line, end));
        line = end + 1;
    }
    return ExitCode::Ok;
}

// The command itself, as the worker runs it.
ExitCode RunCommand(const CommandLine& line) {
    const std::wstring& target = line.operands.front();
    switch (line.command) {
    case CommandName::List:
        return List(target);
    case CommandName::Check:
        return Check(target, line.options);
    case CommandName::Scan:
        return Scan(target, line.options);
    case CommandName::Call: {
        std::vector<Evaluation> evaluations;
        for (std::size_t i = 1; i < line.operands.size(); ++i) {
            Evaluation e;
            std::string problem;
            if (!ParseEvaluation(line.operands[i], &e, &problem))
                return UsageError(problem);
            evaluations.push_back(e);
        }
        return Call(target, evaluations, line.options);
    }
    case CommandName::Help:
        break;
    }
    return PrintUsage();
}

// The usage problems found before a worker starts: the command, its options and operands, and
// each evaluation of call.
std::string CommandLineProblem(const CommandLine& line) {
    std::string problem = OperandProblem(line);
    if (problem.empty() && line.command == CommandName::Scan &&
        ScannedDirectory(line.operands.front()).empty())
        return "'" + ToAnsi(line.operands.front()) + "' is not a directory";
    if (!problem.empty() || line.command != CommandName::Call)
        return problem;
    for (std::size_t i = 1; i < line.operands.size(); ++i) {
        Evaluation e;
        if (!ParseEvaluation(line.operands[i], &e, &problem))
            return problem;
    }
    return {};
}

// The worker's report when it did not end by itself: a FAIL finding for check, a line of its
// own for the other commands.
ExitCode ReportWorkerEnd(const CommandLine& line, const WorkerOutcome& outcome) {
    const std::string diagnosis =
        (outcome.subject.empty() ? "" : outcome.subject + ": ") + outcome.diagnosis;
    const long failures = outcome.failures;
    if (line.command == CommandName::Check) {
        worker::PrintLine("FAIL  " + diagnosis);
        const long problems = failures + 1;
        worker::PrintLine("FAIL: " + std::to_string(problems) +
                          (problems == 1 ? " problem" : " problems"));
    } else {
        worker::PrintLine(diagnosis);
    }
    worker::Flush();
    return ExitCode::Failed;
}

// A scan whose worker a file ended starts again, with that file's verdict given: the other
// files still get theirs, and the module's comparison is made without the process ending.
ExitCode Supervise(std::vector<std::wstring> args, const CommandLine& line) {
    for (;;) {
        WorkerOutcome outcome;
        std::string problem;
        if (!RunWorker(args, line.timeoutSeconds, &outcome, &problem))
            return Failure(problem);
        if (outcome.finished) // the exit code is the command's own
            return static_cast<ExitCode>(outcome.exitCode);
        const std::wstring subject = FromAnsi(outcome.subject);
        const bool again = line.command == CommandName::Scan && !subject.empty() &&
                           std::find(args.begin(), args.end(), subject) == args.end();
        if (!again)
            return ReportWorkerEnd(line, outcome);
        args.insert(args.end(), {ENDED_OPTION, subject, FromAnsi(outcome.diagnosis)});
    }
}

// exthost --worker BLOCK COMMAND ...: runs the command for the exthost that started it.
ExitCode RunAsWorker(const std::vector<std::wstring>& args) {
    if (args.size() < 2)
        return UsageError("a worker needs its shared block");
    const HANDLE block = reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::wcstoull(args[1].c_str(), nullptr, 10)));
    const MappedView view(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
    if (!view)
        return Failure("a worker cannot see its shared block: " + SystemErrorText(GetLastError()));
    worker::Attach(static_cast<WorkerState*>(view.Get()));
    const std::vector<std::wstring> commandArgs(args.begin() + 2, args.end());
    CommandLine line;
    std::string problem;
    const ExitCode code =
        ParseCommandLine(commandArgs, &line, &problem) ? RunCommand(line) : UsageError(problem);
    worker::Finish();
    return code;
}

ExitCode Run() {
    const std::vector<std::wstring> args = CommandLineArguments();
    if (!args.empty() && args[0] == WORKER_OPTION)
        return RunAsWorker(args);
    CommandLine line;
    std::string problem;
    if (!ParseCommandLine(args, &line, &problem))
        return UsageError(problem);
    problem = CommandLineProblem(line);
    if (!problem.empty())
        return UsageError(problem);
    if (line.command == CommandName::Help)
        return PrintUsage();
    if (line.inProcess)
        return RunCommand(line);
    return Supervise(args, line);
}

} // namespace

ExitCode Check(const std::wstring& path, const CommandOptions& options) {
    int failures = 0, notes = 0;
    CheckOptions check;
    check.verbose = options.verbose;
    check.loadedOnce = options.loadedOnce;
    CheckPlugin(path, check, [&](const Finding& f) {
        const char* tag = f.verdict == Verdict::Ok     ? "ok  "
                          : f.verdict == Verdict::Note ? "note"
                                                       : "FAIL";
        if (f.verdict == Verdict::Fail) {
            ++failures;
            worker::CountFailure();
        }
        notes += f.verdict == Verdict::Note;
        worker::PrintLine(std::string(tag) + "  " + f.text);
    });
    if (failures == 0 && (notes == 0 || !options.strict)) {
        worker::PrintLine("PASS: it loads as an external function library of interface version " +
                          std::to_string(EXTFUNC_VERSION));
        return ExitCode::Ok;
    }
    if (failures == 0) {
        worker::PrintLine("FAIL: " + std::to_string(notes) + (notes == 1 ? " note" : " notes") +
                          " (--strict)");
        return ExitCode::Failed;
    }
    worker::PrintLine("FAIL: " + std::to_string(failures) +
                      (failures == 1 ? " problem" : " problems"));
    return ExitCode::Failed;
}

ExitCode Scan(const std::wstring& directory, const CommandOptions& options) {
    ScanOptions scan;
    scan.verbose = options.verbose;
    scan.strict = options.strict;
    scan.loadedOnce = options.loadedOnce;
    scan.ended = options.ended;
    const ScanReport report = ScanDirectory(directory, scan);
    for (const std::string& line : report.lines)
        worker::PrintLine(line);
    return report.passed ? ExitCode::Ok : ExitCode::Failed;
}

} // namespace exthost

int main() {
    // Binary and fully buffered, the line ends written by PrintLine: the runtime's text mode
    // hands a pipe its output in small pieces, and a list of tens of thousands of lines would
    // crawl. A worker hands its lines on at every step.
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const int code = static_cast<int>(exthost::Run());
    exthost::worker::Flush();
    std::fflush(stdout);
    return code;
}
