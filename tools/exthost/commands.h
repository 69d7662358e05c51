#pragma once
// The commands of exthost as a worker runs them: each prints its lines as it goes and answers
// its exit code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exthost {

// How a command ended, as its process's exit code.
enum class ExitCode : int {
    Ok = 0,     // success: every finding passed, every evaluation succeeded, ...
    Failed = 1, // a finding, a failure, or a library that ended the process
    Usage = 2,  // a bad command line
};

struct CommandOptions {
    bool verbose = false;    // check, scan: every function of a long list
    bool strict = false;     // check, scan: a note fails too
    bool loadedOnce = false; // check, scan: no reloads, a note says so (a host that never reloads)
    bool force = false;      // call: call even when the count of inputs does not suit the function
    // scan: the files that ended an earlier worker, with how (the option ENDED_OPTION FILE HOW)
    std::map<std::string, std::string> ended;
};

constexpr const wchar_t* ENDED_OPTION = L"--ended";

// One evaluation as written on the command line: NUMBER:A,B,... with REFUSAL_EXPECTED after it
// when the function must answer 0 (a test that asserts a refusal).
struct Evaluation {
    int32_t number = 0;
    std::vector<double> inputs;
    bool expectRefusal = false;
};

constexpr const wchar_t* REFUSAL_EXPECTED = L"=refused";

bool ParseEvaluation(const std::wstring& text, Evaluation* e, std::string* problem);

ExitCode List(const std::wstring& path);
ExitCode Call(const std::wstring& path, const std::vector<Evaluation>& evaluations,
              const CommandOptions& options);
ExitCode Check(const std::wstring& path, const CommandOptions& options);
ExitCode Scan(const std::wstring& directory, const CommandOptions& options);

// Prints to standard error "exthost: <problem>" and answers ExitCode::Failed.
ExitCode Failure(const std::string& problem);

} // namespace exthost
