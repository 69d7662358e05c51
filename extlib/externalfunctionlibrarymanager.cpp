#include "externalfunctionlibrarymanager.h"

#include "library_loader.h"
#include "pluginrules/candidate_log.h"
#include "pluginrules/candidate_verdict.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

const wchar_t LOG_SUFFIX[] = L".log";
const char SET_GV_FAILED_HOST_MESSAGE[] =
    "Failed set_gv - unloading external function library - see log";
// Windows paths are at most 32767 units; the buffer never needs to grow past that.
constexpr DWORD MODULE_PATH_LIMIT = 32768;

// The line that a function table which could not be built leaves: what failed, then what follows.
const wchar_t TABLE_FAILED_OUT_OF_MEMORY[] = L"out of memory";
const wchar_t TABLE_FAILED_OTHER[] = L"unexpected error";
const wchar_t TABLE_FAILED_CONSEQUENCE[] = L" - no plug-in functions are available";

// Any address inside this module identifies it.
const char s_moduleAnchor = 0;

} // namespace

// ---- Helpers of the constructor ------------------------------------------------------------

HMODULE GetCurrentModuleHandle() {
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&s_moduleAnchor), &hModule))
        return nullptr;
    return hModule;
}

std::wstring GetCurrentModulePath() {
    HMODULE hModule = GetCurrentModuleHandle();
    if (hModule == nullptr) {
        // Not the host executable's path in its place: its directory is no plug-in directory, and
        // a log there would be written where nobody put the module.
        std::fprintf(stderr, "GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));
        return std::wstring();
    }
    // A path longer than MAX_PATH is cut to the buffer; grow it until the whole path fits.
    for (DWORD dwSize = MAX_PATH; dwSize <= MODULE_PATH_LIMIT; dwSize *= 2) {
        std::wstring strPath(dwSize, L'\0');
        const DWORD dwLength = GetModuleFileNameW(hModule, &strPath[0], dwSize);
        if (dwLength == 0)
            return std::wstring();
        if (dwLength < dwSize) {
            strPath.resize(dwLength);
            return strPath;
        }
    }
    return std::wstring();
}

// ---- Construction and destruction ----------------------------------------------------------

CExternalFunctionLibraryManager::CExternalFunctionLibraryManager(int32_t nVersion) {
    Construct(nVersion, GetCurrentModulePath());
}

CExternalFunctionLibraryManager::CExternalFunctionLibraryManager(int32_t nVersion,
                                                                 const std::wstring& strOwnPath) {
    Construct(nVersion, strOwnPath);
}

void CExternalFunctionLibraryManager::Construct(int32_t nVersion, const std::wstring& strOwnPath) {
    // Without its own path the module has neither a plug-in directory nor a log: it loads nothing
    // and writes nothing, rather than list and log wherever a relative path would lead.
    if (strOwnPath.empty())
        return;
    const double dStart = StepClockNow();
    m_log.SetPath(strOwnPath + LOG_SUFFIX);
    // The host's first call, which runs this, must not wait for a click (nor other threads for
    // it): a log that cannot be opened is told once construction is over.
    m_log.DeferWarning();
    OpenLog(0);
    {
        // One open of the log for every line of the scan and of the clash walk: thousands of
        // lines (one per function, two per clashing pair) each in a cycle of its own would
        // take most of the module's loading time.
        const CManagerLog::Hold hold(m_log);
        Log(L"\nStarting " + strOwnPath + L" external function library manager.");
        m_arrLibraries = CLibraryLoader(m_log, m_steps).LoadLibraries(nVersion, strOwnPath);
        BuildFunctionTable();
    }
    m_log.EndDeferringWarning();
    m_steps.dOther = StepClockNow() - dStart - m_steps.Total();
}

void CExternalFunctionLibraryManager::BuildFunctionTable() {
    // Whatever stops the table half built (memory, above all, for thousands of shared names) is
    // told in the log, and the module goes on as one without plug-ins: never a table that lacks
    // functions without a word.
    try {
        {
            const CStepTimer timer(m_steps.dNames);
            CheckFunctionNames();
        }
        const CStepTimer timer(m_steps.dNumbering);
        NumberFunctions();
    } catch (const std::bad_alloc&) {
        GiveUpFunctionTable(TABLE_FAILED_OUT_OF_MEMORY, nullptr);
    } catch (const std::exception& failure) {
        GiveUpFunctionTable(TABLE_FAILED_OTHER, failure.what());
    } catch (...) {
        GiveUpFunctionTable(TABLE_FAILED_OTHER, nullptr);
    }
}

void CExternalFunctionLibraryManager::GiveUpFunctionTable(const wchar_t* szCause,
                                                          const char* szDetail) {
    m_registry.Clear();
    // Released at once: none of their functions was handed out, and they hold what memory
    // there is.
    m_arrLibraries.clear();
    try {
        std::wstring strMessage = L"\n";
        strMessage += bc::rules::LOG_TABLE_FAILED;
        strMessage += szCause;
        if (szDetail != nullptr)
            strMessage += L" (" + WidenName(szDetail) + L")";
        Log(strMessage + TABLE_FAILED_CONSEQUENCE);
    } catch (...) {
        // Not even the line could be made: the empty table is all there is left to give.
    }
}

CExternalFunctionLibraryManager::~CExternalFunctionLibraryManager() {
    // Destructors cannot let exceptions out; whatever the log throws is dropped here, and the
    // members' own destructors still release every module that is left.
    try {
        m_log.SetUnloading();
        m_registry.Clear();
        std::vector<CExternalFunctionLibrary*> arrAll;
        for (const LibraryList* pList : {&m_arrLibraries, &m_arrDropped})
            for (const auto& pLibrary : *pList)
                arrAll.push_back(pLibrary.get());
        KeepModulesRunByOtherThreads(arrAll);
        LogUnloading(true);
        m_arrLibraries.clear();
        // Dropped libraries were logged when they were dropped.
        m_arrDropped.clear();
        CloseLog();
    } catch (...) {
    }
}

void CExternalFunctionLibraryManager::LogUnloading(bool bRelease) {
    Log(L"");
    for (auto& pLibrary : m_arrLibraries) {
        Log(L"Exiting - unloading " + pLibrary->GetName());
        if (bRelease)
            pLibrary.reset();
    }
}

void CExternalFunctionLibraryManager::LogExitAtProcessEnd() {
    if (!m_log.Lock().TryEnter())
        return;
    m_log.SetUnloading();
    LogUnloading(false);
    CloseLog();
    m_log.Lock().Leave();
}

void CExternalFunctionLibraryManager::RemoveLibrary(size_t nIndex) {
    m_registry.Forget(m_arrLibraries[nIndex].get());
    const auto itLibrary = m_arrLibraries.begin() + static_cast<std::ptrdiff_t>(nIndex);
    m_arrDropped.push_back(std::move(*itLibrary));
    m_arrLibraries.erase(itLibrary);
}

// ---- Fan-outs -------------------------------------------------------------------------------

// A plug-in or the host's callback may call back into a running fan-out on the same thread. The
// inner call must not walk the list that the outer one is walking, so the thread that runs a
// fan-out is marked on the manager for its length. (Fan-outs of several threads at once are the
// caller's fault; see the class.)
class CExternalFunctionLibraryManager::FanOutScope {
public:
    explicit FanOutScope(CExternalFunctionLibraryManager& manager)
        : m_manager(manager),
          m_bReentered(manager.m_dwFanOutThread.load() == GetCurrentThreadId()) {
        if (!m_bReentered)
            m_manager.m_dwFanOutThread.store(GetCurrentThreadId());
    }
    ~FanOutScope() {
        if (!m_bReentered)
            m_manager.m_dwFanOutThread.store(NO_THREAD);
    }
    FanOutScope(const FanOutScope&) = delete;
    FanOutScope& operator=(const FanOutScope&) = delete;

    // Whether a fan-out of the same manager was already running on this thread.
    bool IsReentered() const { return m_bReentered; }

private:
    CExternalFunctionLibraryManager& m_manager;
    bool m_bReentered;
};

// ---- Registry ------------------------------------------------------------------------------

void CExternalFunctionLibraryManager::CheckFunctionNames() {
    Log(L"\nChecking function names ");
    // The names are widened and keyed here, with the thread's code page and the system's table;
    // the registry decides from them alone. Each library's own names go into one text, and their
    // keys into another: two allocations a library, not two a function.
    const size_t nLibraries = m_arrLibraries.size();
    std::vector<std::wstring> arrOwnText(nLibraries);
    std::vector<std::wstring> arrKeyText(nLibraries);
    std::vector<CFunctionRegistry::LibraryNames> arrNames(nLibraries);
    std::vector<size_t> arrEnds;
    for (size_t i = 0; i < nLibraries; ++i) {
        const auto& functions = m_arrLibraries[i]->GetFunctions();
        CFunctionRegistry::LibraryNames& names = arrNames[i];
        names.strName = m_arrLibraries[i]->GetName();
        arrEnds.clear();
        for (const auto& pFunction : functions) {
            bc::rules::AppendWidenedName(arrOwnText[i], pFunction->GetOwnName());
            arrEnds.push_back(arrOwnText[i].size());
        }
        // Views only once each text is whole: appending may move it.
        const std::wstring_view own(arrOwnText[i]);
        size_t nStart = 0;
        for (size_t nEnd : arrEnds) {
            names.arrOwnNames.push_back(own.substr(nStart, nEnd - nStart));
            bc::rules::AppendOrdinalCaseKey(arrKeyText[i], names.arrOwnNames.back());
            nStart = nEnd;
        }
        const std::wstring_view keys(arrKeyText[i]);
        nStart = 0;
        for (const std::wstring_view ownName : names.arrOwnNames) {
            // A key has as many units as its name.
            names.arrKeys.push_back(keys.substr(nStart, ownName.size()));
            nStart += ownName.size();
        }
    }
    // No plug-in code runs during the walk: its lines, millions when many libraries share many
    // names, go to the file as they are made, many at a time, each block one message.
    CFunctionRegistry::WalkClashes(
        arrNames,
        [&](size_t nLibrary, size_t nFunction) {
            m_arrLibraries[nLibrary]->GetFunctions()[nFunction]->Rename(arrNames[nLibrary].strName);
        },
        [&](const std::wstring& strLines) { m_log.Write(strLines); });
}

void CExternalFunctionLibraryManager::NumberFunctions() {
    std::vector<CFunctionRegistry::Library> arrLibraries;
    arrLibraries.reserve(m_arrLibraries.size());
    for (const auto& pLibrary : m_arrLibraries) {
        CFunctionRegistry::Library library{pLibrary.get(), {}};
        for (const auto& pFunction : pLibrary->GetFunctions())
            library.arrFunctions.push_back(pFunction.get());
        arrLibraries.push_back(std::move(library));
    }
    m_registry.Number(arrLibraries);
}

CExternalFunctionLibrary_Function*
CExternalFunctionLibraryManager::FindFunction(int32_t nNumber) const {
    const CFunctionRegistry::FunctionSlot* pSlot = m_registry.SlotOf(nNumber);
    return pSlot == nullptr ? nullptr : pSlot->pFunction;
}

int32_t CExternalFunctionLibraryManager::GetUserDefinition(int32_t nNumber,
                                                           FunctionDefinition& definition) const {
    const CExternalFunctionLibrary_Function* pFunction = FindFunction(nNumber);
    if (pFunction == nullptr)
        return 0;
    return pFunction->GetDefinition(definition);
}

int32_t CExternalFunctionLibraryManager::FailToLocate(int32_t nNumber) {
    const std::wstring strErrorMessage =
        L"Failed to locate function " + std::to_wstring(nNumber) +
        L" - korbat_external call fails; results may be unexpected";
    Log(strErrorMessage);
    return 0;
}

int32_t CExternalFunctionLibraryManager::SetGV(void* pGlobals) {
    const FanOutScope scope(*this);
    if (scope.IsReentered())
        return 0;
    for (size_t nIndex = m_arrLibraries.size(); nIndex-- > 0;) {
        if (m_arrLibraries[nIndex]->SetGV(pGlobals) != 0)
            continue;
        // A record without a callback still drops the library; only the host's notice is skipped.
        const EXTFUNC_MESSAGE_CALLBACK pfnMessage =
            static_cast<const HostGlobals*>(pGlobals)->messageCallback;
        if (pfnMessage != nullptr)
            pfnMessage(EXTFUNC_MESSAGE_PLUGIN_DROPPED, SET_GV_FAILED_HOST_MESSAGE);
        Log(L"Failed set_gv - unloading " + m_arrLibraries[nIndex]->GetName());
        RemoveLibrary(nIndex);
    }
    return m_arrLibraries.empty() ? 0 : 1;
}

int32_t CExternalFunctionLibraryManager::SimulationFanOut(
    int32_t nValue, int32_t (CExternalFunctionLibrary::*pfnStep)(int32_t),
    const wchar_t* szFailure) {
    const FanOutScope scope(*this);
    if (scope.IsReentered())
        return 0;
    int32_t nResult = 1;
    for (const auto& pLibrary : m_arrLibraries) {
        if (((*pLibrary).*pfnStep)(nValue) != 0)
            continue;
        Log(szFailure + pLibrary->GetName());
        nResult = 0;
    }
    return nResult;
}

int32_t CExternalFunctionLibraryManager::SimulationSetup(int32_t nValue) {
    return SimulationFanOut(nValue, &CExternalFunctionLibrary::SimulationSetup,
                            L"Failed simulation_setup in ");
}

int32_t CExternalFunctionLibraryManager::SimulationShutdown(int32_t nValue) {
    return SimulationFanOut(nValue, &CExternalFunctionLibrary::SimulationShutdown,
                            L"Failed simulation_shutdown in ");
}

int32_t CExternalFunctionLibraryManager::CheckVersions(int32_t nVersion) {
    const FanOutScope scope(*this);
    if (scope.IsReentered())
        return 0;
    for (size_t nIndex = m_arrLibraries.size(); nIndex-- > 0;) {
        const int32_t nAnswer = m_arrLibraries[nIndex]->GetVersion();
        if (nAnswer == nVersion)
            continue;
        Log(L"Version mismatch - unloading " + m_arrLibraries[nIndex]->GetName());
        Log(bc::rules::VersionsLine(nVersion, nAnswer));
        RemoveLibrary(nIndex);
    }
    return m_arrLibraries.empty() ? 0 : 1;
}

int32_t CExternalFunctionLibraryManager::ListLibraries() {
    // One list stays together in the log, whatever other threads write meanwhile.
    {
        const bc::CriticalSectionLock lock(m_log.Lock());
        Log(L"");
        for (const auto& pLibrary : m_arrLibraries)
            Log(L"Library: " + pLibrary->GetName() + L" at version: " +
                std::to_wstring(pLibrary->GetCachedFuncVersion()) + L" ");
    }
    m_log.ShowPendingWarning();
    return 1;
}

// ---- Log -----------------------------------------------------------------------------------

int32_t CExternalFunctionLibraryManager::OpenLog(int32_t bAppend) {
    return m_log.Open(bAppend);
}

void CExternalFunctionLibraryManager::Log(const std::wstring& strMessage) {
    m_log.Write(strMessage);
}

void CExternalFunctionLibraryManager::CloseLog() {
    m_log.Close();
}
