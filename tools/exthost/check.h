#pragma once
// exthost check: diagnoses one file as a would-be plug-in, without a multiplexer.

#include <string>
#include <vector>

namespace exthost {

enum class Verdict { Ok, Note, Fail };

struct Finding {
    Verdict verdict;
    std::string text;
};

// The findings in the order they were made: the file, its PE headers and exports, then (when
// the image can load into this 32-bit process) the load itself, the versions and the functions.
std::vector<Finding> CheckPlugin(const std::wstring& path);

bool Passed(const std::vector<Finding>& findings);

} // namespace exthost
