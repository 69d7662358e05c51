#pragma once
// Discovery and loading: lists the module's own directory, skips what is no candidate, loads each
// candidate into a library record under the guard, and keeps those that answer the manager's
// version, in listing order. Every line it writes goes to the manager's log.

#include "externalfunctionlibrary.h"
#include "load_steps.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CManagerLog;

// Keeps mapped, without releasing them, the modules of those libraries whose code another
// thread may still run: a thread pool that a plug-in started and never ended (OpenMP's runtime
// linked in, above all) would run unmapped code once the module is gone. Such a plug-in stays
// loaded until the process ends; loaded again, it finds its pool again.
void KeepModulesRunByOtherThreads(const std::vector<CExternalFunctionLibrary*>& arrLibraries);

class CLibraryLoader {
public:
    using LibraryList = std::vector<std::unique_ptr<CExternalFunctionLibrary>>;

    // Its lines and those of the records it creates go to log; steps takes their timings.
    CLibraryLoader(CManagerLog& log, CLoadSteps& steps) : m_log(log), m_steps(steps) {}

    // The plug-ins beside the module file at strOwnPath, the module itself skipped.
    LibraryList LoadLibraries(int32_t nVersion, const std::wstring& strOwnPath);

private:
    // Whether the file is a plug-in to load, read from its bytes before any of its code runs: its
    // export table names the required entry points, and it is not another copy of the
    // multiplexer, which would load this one in turn. Any other file is skipped without a word:
    // a DLL run for nothing may change the process (a shared runtime DLL changes how every DLL
    // loaded after it unwinds).
    bool IsCandidate(const std::wstring& strDLL);
    // The record of a plug-in that loaded and answered nVersion, or none.
    std::unique_ptr<CExternalFunctionLibrary> LoadCandidate(int32_t nVersion,
                                                            const std::wstring& strDLL);

    CManagerLog& m_log;
    CLoadSteps& m_steps;
};
