#pragma once
// The lines the module writes about each candidate it loads. exthost scan reads them back from
// the module's log to compare what the module did with what it predicted: both take the texts from
// here, so that a changed line cannot leave the comparison behind.

namespace bc::rules {

// "Loaded <full path>" (after an empty line): the candidate loaded and answered the version.
constexpr wchar_t LOG_LOADED[] = L"Loaded ";
// "Failed to load <full path>" (after an empty line): it did not load, or its reading failed.
constexpr wchar_t LOG_FAILED_TO_LOAD[] = L"Failed to load ";
// "Version mismatch - not loading <short name>", then the two versions.
constexpr wchar_t LOG_VERSION_MISMATCH[] = L"Version mismatch - not loading ";
// "Manager: <its version>, library: <the library's answer>": the two versions of a mismatch.
constexpr wchar_t LOG_MANAGER_VERSION[] = L"Manager: ";
constexpr wchar_t LOG_LIBRARY_VERSION[] = L", library: ";
// "Failed to build the function table: <cause> - ..." (after an empty line): every plug-in was
// released and the module answers as one without plug-ins.
constexpr wchar_t LOG_TABLE_FAILED[] = L"Failed to build the function table: ";
// "\tLoaded function : <name>", for each function read.
constexpr wchar_t LOG_LOADED_FUNCTION[] = L"\tLoaded function : ";

} // namespace bc::rules
