#pragma once
// The manager behind the module's entry points, the face of three parts: the loader (discovery,
// candidates, the guard), the registry (renaming, numbers, dispatch slots) and the log. It keeps
// the kept libraries and runs the fan-outs.

#include "classlib/object.h"
#include "externalfunctionlibrary.h"
#include "function_registry.h"
#include "load_steps.h"
#include "manager_log.h"
#include "pluginrules/candidates.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The module that holds this code (reference count unchanged), or none.
HMODULE GetCurrentModuleHandle();
// That module's full path, however long; empty when the module or its path is unknown.
std::wstring GetCurrentModulePath();
// The plug-in directory and a library's short name from a path, and the key under which names
// clash: the rules that exthost shares.
using bc::rules::ExtractDirectory;
using bc::rules::ExtractLibraryName;
using bc::rules::OrdinalCaseKey;

// Threads: evaluations (CallFunction), definitions (GetUserDefinition) and ListLibraries may run
// on any number of threads at once; every message is written under one recursive lock, so that
// each log line is whole and lines of different threads never mix. SetGV, SimulationSetup,
// SimulationShutdown and CheckVersions can drop libraries: they must not overlap any other call.
// A fan-out (SetGV, SimulationSetup, SimulationShutdown, CheckVersions) entered again on the
// thread that runs one answers 0 at once and calls and logs nothing.
// A library that SetGV or CheckVersions drops is never called again, but stays loaded, with its
// records, until the manager is destroyed: the host keeps the addresses of its names.
class CExternalFunctionLibraryManager : public CObject {
public:
    // Over the plug-ins beside this module.
    explicit CExternalFunctionLibraryManager(int32_t nVersion);
    // Over the plug-ins beside the module file at strOwnPath, as though this code were that
    // module: for tools and benchmarks that link the manager directly.
    CExternalFunctionLibraryManager(int32_t nVersion, const std::wstring& strOwnPath);
    ~CExternalFunctionLibraryManager() override;

    // For the end of the process, in place of the destructor: other threads were stopped wherever
    // they were, perhaps inside Log holding its lock. Writes the unloading lines only if the log
    // is free at once, and releases nothing; the system takes back what the process had.
    void LogExitAtProcessEnd();

    void Log(const std::wstring& strMessage);
    // Tells the user now if the log could not be opened during construction (which defers it).
    void ShowPendingLogWarning() { m_log.ShowPendingWarning(); }
    int32_t OpenLog(int32_t bAppend);
    void CloseLog();

    void CheckFunctionNames();
    void NumberFunctions();
    CExternalFunctionLibrary_Function* FindFunction(int32_t nNumber) const;
    CExternalFunctionLibrary* FindLibraryOfFunction(int32_t nNumber) const;
    // 1 with the definition of number nNumber written; 0, with nothing written, for no such
    // number.
    int32_t GetUserDefinition(int32_t nNumber, FunctionDefinition& definition) const;
    int32_t CallFunction(int32_t a, int32_t b, int32_t nNumber);
    int32_t SetGV(void* pGlobals);
    int32_t SimulationSetup(int32_t nValue);
    int32_t SimulationShutdown(int32_t nValue);
    int32_t CheckVersions(int32_t nVersion);
    int32_t ListLibraries();

    using LibraryList = std::vector<std::unique_ptr<CExternalFunctionLibrary>>;
    const LibraryList& GetLibraries() const { return m_arrLibraries; }
    // The libraries dropped since construction, in the order they were dropped.
    const LibraryList& GetDroppedLibraries() const { return m_arrDropped; }
    const std::wstring& GetLogPath() const { return m_log.GetPath(); }
    // The numbers' slots; their places do not change for the manager's life.
    const CFunctionRegistry& GetRegistry() const { return m_registry; }

    // Where construction spent its time, in seconds.
    const CLoadSteps& GetLoadSteps() const { return m_steps; }

private:
    void Construct(int32_t nVersion, const std::wstring& strOwnPath);
    // CheckFunctionNames and NumberFunctions; a failure in either logs its cause and leaves no
    // library.
    void BuildFunctionTable();
    void GiveUpFunctionTable(const wchar_t* szCause, const char* szDetail);
    void RemoveLibrary(size_t nIndex);
    int32_t FailToLocate(int32_t nNumber);
    // The unloading lines; with bRelease, each library is released right after its line.
    void LogUnloading(bool bRelease);
    // A fan-out's mark on its thread, held for the length of the fan-out.
    class FanOutScope;
    int32_t SimulationFanOut(int32_t nValue, int32_t (CExternalFunctionLibrary::*pfnStep)(int32_t),
                             const wchar_t* szFailure);

    LibraryList m_arrLibraries;
    LibraryList m_arrDropped;
    CLoadSteps m_steps;
    CManagerLog m_log;
    // Manager-wide number -> its library and function; gaps for dropped libraries.
    CFunctionRegistry m_registry;
    // The thread running a fan-out, or NO_THREAD.
    static constexpr DWORD NO_THREAD = 0; // no thread has the id 0
    std::atomic<DWORD> m_dwFanOutThread{NO_THREAD};
};

// The evaluation path runs on every host call: kept inline.

inline CExternalFunctionLibrary*
CExternalFunctionLibraryManager::FindLibraryOfFunction(int32_t nNumber) const {
    const CFunctionRegistry::FunctionSlot* pSlot = m_registry.SlotOf(nNumber);
    return pSlot == nullptr ? nullptr : pSlot->pLibrary;
}

inline int32_t CExternalFunctionLibraryManager::CallFunction(int32_t a, int32_t b,
                                                             int32_t nNumber) {
    // The slot holds what the library's own lookup of this number would give.
    const CFunctionRegistry::FunctionSlot* pSlot = m_registry.SlotOf(nNumber);
    if (pSlot == nullptr || pSlot->pLibrary == nullptr)
        return FailToLocate(nNumber);
    return pSlot->pLibrary->CallFunctionId(a, b, pSlot->nFunctionId);
}
