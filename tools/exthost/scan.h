#pragma once
// exthost scan: what brindlecast.dll makes of every DLL of a plug-in directory, file by file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exthost {

struct ScanReport {
    std::vector<std::string> lines;
    // Every plug-in is kept without a fault the host would suffer (names that change, the C
    // calling convention, names the host sees twice), every other file is no plug-in at all, and
    // brindlecast.dll, when it lies there, agrees.
    bool passed = true;
};

struct ScanOptions {
    bool verbose = false;    // every function of a long list
    bool strict = false;     // a file that is no plug-in fails too, and each check's notes
    bool loadedOnce = false; // the checks' --loaded-once
    // The files (brindlecast.dll among them) whose code ended an earlier worker, with how: they
    // are not loaded again, and get that as their verdict.
    std::map<std::string, std::string> ended;
};

// Looks at every "*.dll" of directory in the order the directory lists them, as brindlecast.dll
// does, and gives each the module's verdict with its reason; then the table of functions the
// host will see and a warning for every name that two of them share. When brindlecast.dll lies
// in the directory it is loaded as a host loads it: its table is the one shown, and its log and
// table are compared with the verdicts. A long list of functions is cut unless verbose.
ScanReport ScanDirectory(const std::wstring& directory, const ScanOptions& options);

// The directory named on the command line, with its trailing separator; empty when it is none.
std::wstring ScannedDirectory(const std::wstring& given);

} // namespace exthost
