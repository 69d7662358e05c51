#pragma once
// How one candidate is read, written once: the module reads each plug-in this way, and exthost
// scan reads each the same way to predict the module's verdict. A reader supplies the steps, and
// with them how an entry point is called: the module calls each directly, under one guard around
// the whole reading; exthost calls each under a guard of its own, through the stack probe, and
// tells its supervisor which step runs.

#include "pluginrules/candidate_verdict.h"
#include "pluginrules/definition_walk.h"

#include <cstdint>

namespace bc::rules {

// How reading a library (its load, its entry points, its versions and its definitions) ended.
enum class LibraryRead {
    NO_LIBRARY, // it did not load, or lacks a required entry point
    READ,
    FAILED, // a step did not return, or its definitions never end
};

// The reading of a candidate whose file passed ReadCandidateFile. The reader's steps, in order:
//   bool Load()                       the module loaded
//   bool BindEntryPoints()            the required entry points are there
//   bool AskVersions()                version_info and funcversion_info returned
//   DefinitionsEnd ReadDefinitions()  the definitions, walked by WalkDefinitions
// A step that raises past the reader's own guard leaves the reading, and the verdict, to the
// guard around it.
template <typename Reader> LibraryRead ReadLibrary(Reader& reader) {
    if (!reader.Load() || !reader.BindEntryPoints())
        return LibraryRead::NO_LIBRARY;
    if (!reader.AskVersions() || reader.ReadDefinitions() != DefinitionsEnd::COMPLETE)
        return LibraryRead::FAILED;
    return LibraryRead::READ;
}

// The same, then the version gate: version_info is asked once more, and a library is loaded only
// when it answers managerVersion. The reader's last step:
//   bool AskVersion(int32_t* answer)  version_info returned, its answer in *answer
template <typename Reader>
CandidateVerdict ReadCandidate(Reader& reader, int32_t managerVersion, int32_t* answer) {
    switch (ReadLibrary(reader)) {
    case LibraryRead::NO_LIBRARY:
        return CandidateVerdict::NO_LIBRARY;
    case LibraryRead::FAILED:
        return CandidateVerdict::FAILED_TO_LOAD;
    case LibraryRead::READ:
        break;
    }
    if (!reader.AskVersion(answer))
        return CandidateVerdict::FAILED_TO_LOAD;
    return *answer == managerVersion ? CandidateVerdict::LOADED
                                     : CandidateVerdict::VERSION_MISMATCH;
}

} // namespace bc::rules
