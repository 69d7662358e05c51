#pragma once
// What the module learns about a candidate from its file alone, before any of its code runs: the
// file is mapped once, read-only, and no image is made of it. A file that is no PE image, or whose
// headers or tables point past its end, gives nothing: it is no plug-in.

#include <string>

namespace bc::rules {

struct CandidateFile {
    // Its export table names every required entry point (a forwarder to another DLL counts: the
    // loader resolves it when the entry point is looked up).
    bool exportsRequired = false;
    // It carries the multiplexer's marker resource: a copy of the module. Looked for only in a
    // file that exports the required entry points.
    bool carriesMarker = false;

    // Whether the module loads it: a plug-in by its exports, and not a copy of the module.
    bool IsLoaded() const { return exportsRequired && !carriesMarker; }
};

CandidateFile ReadCandidateFile(const std::wstring& path);

} // namespace bc::rules
