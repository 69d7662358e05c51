#pragma once
// The commands of exthost as a worker runs them: each prints its lines as it goes and answers
// its exit code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exthost {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct CommandOptions {
    bool verbose = false; // check, scan: every function of a long list
    bool strict = false;  // check, scan: a note fails too
    bool force = false;   // call: call even when the count of inputs does not suit the function
    // scan: the files that ended an earlier worker, with how (the option ENDED_OPTION FILE HOW)
    std::map<std::string, std::string> ended;
};

constexpr const wchar_t* ENDED_OPTION = L"--ended";

// One evaluation as written on the command line: NUMBER:A,B,...
struct Evaluation {
    int32_t number = 0;
    std::vector<double> inputs;
};

bool ParseEvaluation(const std::wstring& text, Evaluation* e, std::string* problem);

int List(const std::wstring& path);
int Call(const std::wstring& path, const std::vector<Evaluation>& evaluations,
         const CommandOptions& options);
int Check(const std::wstring& path, const CommandOptions& options);
int Scan(const std::wstring& directory, const CommandOptions& options);

// Prints to standard error "exthost: <problem>" and answers EXIT_FAILED.
int Failure(const std::string& problem);

} // namespace exthost
