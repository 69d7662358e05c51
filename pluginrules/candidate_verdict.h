#pragma once
// What the module decides about a candidate it read, and the lines its log shows for that: the
// module writes them, and exthost scan looks for them in the module's log.

#include <cstdint>
#include <string>
#include <vector>

namespace bc::rules {

enum class CandidateVerdict {
    NO_LIBRARY,       // it did not load, or lacks a required entry point: skipped, no line
    LOADED,           // read, and it answered the manager's version
    FAILED_TO_LOAD,   // its reading failed: an exception, a fault, definitions without end
    VERSION_MISMATCH, // read, but it answered another version
};

// The line by which the log shows the verdict on the candidate at path: "Loaded <path>",
// "Failed to load <path>", "Version mismatch - not loading <short name>"; empty for NO_LIBRARY.
std::wstring VerdictLine(CandidateVerdict verdict, const std::wstring& path);

// "Manager: <managerVersion>, library: <libraryVersion>"
std::wstring VersionsLine(int32_t managerVersion, int32_t libraryVersion);

// Every write of the log for the verdict, in order: the verdict's line (after an empty line when
// the candidate's definitions may precede it) and, for a mismatch, the two versions.
std::vector<std::wstring> VerdictLog(CandidateVerdict verdict, const std::wstring& path,
                                     int32_t managerVersion, int32_t libraryVersion);

} // namespace bc::rules
