#pragma once
// The manager behind the module's entry points: discovers and loads the plug-ins beside the
// module, renames clashing functions, numbers every function once, dispatches the host's calls
// and writes the log beside the module.

#include "classlib/object.h"
#include "platform/critical_section.h"
#include "externalfunctionlibrary.h"
#include "load_steps.h"
#include "textfile/textfile.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The module that holds this code (reference count unchanged), or none.
HMODULE GetCurrentModuleHandle();
// That module's full path, however long; the host executable's path when the module is unknown.
std::wstring GetCurrentModulePath();
// Keeps the path up to and including its last backslash and returns the new length; -1 (path
// unchanged) when there is no backslash.
int32_t ExtractDirectory(std::wstring& strPath);
// The library's short name from its path, and the key under which names clash: the rules that
// exthost shares.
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

    void Log(std::wstring strMessage);
    int32_t OpenLog(int32_t bAppend);
    void CloseLog();

    void CheckFunctionNames();
    void NumberFunctions();
    CExternalFunctionLibrary_Function* FindFunction(int32_t nNumber) const;
    CExternalFunctionLibrary* FindLibraryOfFunction(int32_t nNumber) const;
    int32_t GetUserDefinition(int32_t nNumber, int32_t* p1, int32_t* p2, int32_t* p3, int32_t* p4,
                              int32_t* p5, int32_t* p6, int32_t* p7, int32_t* p8, int32_t* p9,
                              int32_t* p10) const;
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
    const std::wstring& GetLogPath() const { return m_strLogPath; }

    // Where construction spent its time, in seconds.
    const LoadSteps& GetLoadSteps() const { return m_steps; }
    // For the library records, which time their own steps while they load.
    LoadSteps& StepsInProgress() { return m_steps; }

private:
    // The function's own id rides along, so that an evaluation reads one slot and calls.
    struct FunctionSlot {
        CExternalFunctionLibrary* pLibrary;
        CExternalFunctionLibrary_Function* pFunction;
        int32_t nFunctionId;
    };

    void Construct(int32_t nVersion, const std::wstring& strOwnPath);
    void LoadLibraries(int32_t nVersion, const std::wstring& strOwnPath);
    void LoadCandidate(int32_t nVersion, const std::wstring& strDLL);
    void RemoveLibrary(size_t nIndex);
    // The table's slot for a number, or none for a number outside it.
    const FunctionSlot* SlotOf(int32_t nNumber) const {
        if (nNumber < 0 || static_cast<size_t>(nNumber) >= m_arrFunctionTable.size())
            return nullptr;
        return &m_arrFunctionTable[static_cast<size_t>(nNumber)];
    }
    int32_t FailToLocate(int32_t nNumber);
    // The unloading lines; with bRelease, each library is released right after its line.
    void LogUnloading(bool bRelease);
    // Tells the user once that the log cannot be opened, where someone can answer and never
    // while the module is being unloaded (the system's loader lock is held then).
    void WarnLogOpenFailed();
    // Keeps the log open from one message to the next while it lives, each message flushed to
    // the file as it is written: reading one plug-in logs a line per function, and a cycle of
    // open and close for each would make a plug-in with very many functions slow to load.
    class LogHold;
    // A fan-out's mark on its thread, held for the length of the fan-out.
    class FanOutScope;
    int32_t SimulationFanOut(int32_t nValue, int32_t (CExternalFunctionLibrary::*pfnStep)(int32_t),
                             const wchar_t* szFailure);

    LibraryList m_arrLibraries;
    LibraryList m_arrDropped;
    // Held for each message's open, write and close (and across a multi-line message).
    bc::CriticalSection m_logLock;
    std::unique_ptr<TextFile> m_pLogFile;
    int m_nLogHolds = 0; // LogHolds alive; the log stays open while there is one
    std::wstring m_strLogPath;
    // Manager-wide number -> its library and function; cleared for dropped libraries.
    std::vector<FunctionSlot> m_arrFunctionTable;
    LoadSteps m_steps;
    // The thread running a fan-out, or NO_THREAD.
    static constexpr DWORD NO_THREAD = 0; // no thread has the id 0
    std::atomic<DWORD> m_dwFanOutThread{NO_THREAD};
    bool m_bUnloading = false;
    bool m_bLogOpenWarned = false;
};

// The evaluation path runs on every host call: kept inline.

inline CExternalFunctionLibrary*
CExternalFunctionLibraryManager::FindLibraryOfFunction(int32_t nNumber) const {
    const FunctionSlot* pSlot = SlotOf(nNumber);
    return pSlot == nullptr ? nullptr : pSlot->pLibrary;
}

inline int32_t CExternalFunctionLibraryManager::CallFunction(int32_t a, int32_t b,
                                                             int32_t nNumber) {
    // The slot holds what the library's own lookup of this number would give.
    const FunctionSlot* pSlot = SlotOf(nNumber);
    if (pSlot == nullptr || pSlot->pLibrary == nullptr)
        return FailToLocate(nNumber);
    return pSlot->pLibrary->CallFunctionId(a, b, pSlot->nFunctionId);
}
