#pragma once
// The findings of one check as they are made: each goes to the sink at once, and a long list of
// functions is cut to FUNCTION_LINES lines per kind of finding unless the check is verbose.

#include "check.h"

#include <map>
#include <string>
#include <vector>

namespace exthost {

class Findings {
public:
    Findings(bool verbose, const FindingSink& sink) : verbose_(verbose), sink_(sink) {}

    void Ok(const std::string& text) { Add(Verdict::Ok, text); }
    void Note(const std::string& text) { Add(Verdict::Note, text); }
    void Fail(const std::string& text) { Add(Verdict::Fail, text); }

    // A finding about one function. Each kind shows FUNCTION_LINES lines (all of them when
    // verbose); the rest are counted and summed up by FlushFunctionFindings.
    void FunctionFinding(const std::string& kind, Verdict verdict, const std::string& text);
    void FlushFunctionFindings();

    const std::vector<Finding>& All() const { return findings_; }

private:
    struct Tally {
        Verdict verdict = Verdict::Ok;
        int shown = 0;
        long long hidden = 0;
    };

    void Add(Verdict verdict, const std::string& text);

    bool verbose_;
    FindingSink sink_;
    std::map<std::string, Tally> tallies_;
    std::vector<Finding> findings_;
};

} // namespace exthost
