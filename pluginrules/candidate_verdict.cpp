/*
 * Turns the verdict on one candidate into the text of the log. VerdictLog assembles the writes and
 * takes their wording from VerdictLine and VersionsLine, so a line that is looked for matches the
 * line that is written. NO_LIBRARY gives an empty string or an empty list.
 */
#include "pluginrules/candidate_verdict.h"

#include "pluginrules/candidate_log.h"
#include "pluginrules/plugin_names.h"

namespace bc::rules {

std::wstring VerdictLine(CandidateVerdict verdict, const std::wstring& path) {
    switch (verdict) {
    case CandidateVerdict::NO_LIBRARY:
        break;
    case CandidateVerdict::LOADED:
        return LOG_LOADED + path;
    case CandidateVerdict::FAILED_TO_LOAD:
        return LOG_FAILED_TO_LOAD + path;
    case CandidateVerdict::VERSION_MISMATCH: {
        // ExtractLibraryName works in place, so it gets a copy.
        std::wstring name = path;
        ExtractLibraryName(name);
        return LOG_VERSION_MISMATCH + name;
    }
    }
    return {};
}

std::wstring VersionsLine(int32_t managerVersion, int32_t libraryVersion) {
    return LOG_MANAGER_VERSION + std::to_wstring(managerVersion) + LOG_LIBRARY_VERSION +
           std::to_wstring(libraryVersion);
}

std::vector<std::wstring> VerdictLog(CandidateVerdict verdict, const std::wstring& path,
                                     int32_t managerVersion, int32_t libraryVersion) {
    switch (verdict) {
    case CandidateVerdict::NO_LIBRARY:
        break;
    case CandidateVerdict::LOADED:
    case CandidateVerdict::FAILED_TO_LOAD:
        // The line feed belongs to the same write as the verdict, so this list has one element,
        // where a mismatch has two.
        return {L"\n" + VerdictLine(verdict, path)};
    case CandidateVerdict::VERSION_MISMATCH:
        return {VerdictLine(verdict, path), VersionsLine(managerVersion, libraryVersion)};
    }
    return {};
}

} // namespace bc::rules
