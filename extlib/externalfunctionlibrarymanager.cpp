#include "externalfunctionlibrarymanager.h"

#include "pluginrules/candidates.h"
#include "pluginrules/module_marker.h"
#include "pluginrules/name_clash_index.h"
#include "platform/seh_guard.h"
#include "platform/unique_handle.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <unordered_map>

namespace {

const wchar_t LOG_SUFFIX[] = L".log";
const wchar_t LOG_OPEN_FAILED[] = L"Failed to open log file. Nothing will be written!";
const wchar_t LOG_OPEN_FAILED_CAPTION[] = L"brindlecast";
const char SET_GV_FAILED_HOST_MESSAGE[] =
    "Failed set_gv - unloading external function library - see log";
// Windows paths are at most 32767 units; the buffer never needs to grow past that.
constexpr DWORD MODULE_PATH_LIMIT = 32768;

// Any address inside this module identifies it.
const char s_moduleAnchor = 0;

std::wstring FileNamePart(const std::wstring& strPath) {
    std::vector<wchar_t> buffer(strPath.begin(), strPath.end());
    buffer.push_back(L'\0');
    PathStripPathW(buffer.data());
    return std::wstring(buffer.data());
}

// A modal box only where a user can see it and answer: a service, a scheduled task or a batch
// host under a window station of its own would wait for ever.
bool HasInteractiveWindowStation() {
    USEROBJECTFLAGS flags = {};
    DWORD dwNeeded = 0;
    const HWINSTA hStation = GetProcessWindowStation();
    return hStation != nullptr &&
           GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &dwNeeded) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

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
    if (hModule == nullptr)
        std::fprintf(stderr, "GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));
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

int32_t ExtractDirectory(std::wstring& strPath) {
    const size_t nSlash = strPath.rfind(L'\\');
    if (nSlash == std::wstring::npos)
        return -1;
    strPath.erase(nSlash + 1);
    return static_cast<int32_t>(strPath.size());
}

// ---- Construction and destruction ----------------------------------------------------------

class CExternalFunctionLibraryManager::LogHold {
public:
    explicit LogHold(CExternalFunctionLibraryManager& manager) : m_manager(manager) {
        const bc::CriticalSectionLock lock(m_manager.m_logLock);
        ++m_manager.m_nLogHolds;
    }
    ~LogHold() {
        const bc::CriticalSectionLock lock(m_manager.m_logLock);
        if (--m_manager.m_nLogHolds == 0)
            m_manager.CloseLog();
    }
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

private:
    CExternalFunctionLibraryManager& m_manager;
};

CExternalFunctionLibraryManager::CExternalFunctionLibraryManager(int32_t nVersion) {
    Construct(nVersion, GetCurrentModulePath());
}

CExternalFunctionLibraryManager::CExternalFunctionLibraryManager(int32_t nVersion,
                                                                 const std::wstring& strOwnPath) {
    Construct(nVersion, strOwnPath);
}

void CExternalFunctionLibraryManager::Construct(int32_t nVersion, const std::wstring& strOwnPath) {
    const double dStart = StepClockNow();
    m_strLogPath = strOwnPath + LOG_SUFFIX;
    OpenLog(0);
    {
        // One open of the log for every line of the scan and of the clash walk: thousands of
        // lines (one per function, two per clashing pair) each in a cycle of its own would
        // take most of the module's loading time.
        const LogHold hold(*this);
        Log(L"\nStarting " + strOwnPath + L" external function library manager.");
        LoadLibraries(nVersion, strOwnPath);
        const StepTimer timer(m_steps.dNames, &m_steps.dLog);
        CheckFunctionNames();
    }
    {
        const StepTimer timer(m_steps.dNumbering);
        NumberFunctions();
    }
    m_steps.dOther = 0;
    m_steps.dOther = StepClockNow() - dStart - m_steps.Total();
}

void CExternalFunctionLibraryManager::LoadLibraries(int32_t nVersion,
                                                    const std::wstring& strOwnPath) {
    const std::wstring strManager = FileNamePart(strOwnPath);
    std::wstring strPluginsDir = strOwnPath;
    ExtractDirectory(strPluginsDir);
    const std::wstring strPluginsDirSearchPattern = strPluginsDir + bc::rules::PLUGIN_PATTERN;

    WIN32_FIND_DATAW entry;
    double dListingStart = StepClockNow();
    bc::FindHandle find(FindFirstFileW(strPluginsDirSearchPattern.c_str(), &entry));
    if (!find.IsValid()) {
        m_steps.dListing += StepClockNow() - dListingStart;
        return;
    }
    do {
        if (!bc::rules::IsPluginFileName(entry.cFileName) ||
            bc::rules::IsOwnModuleFile(entry.cFileName, strManager))
            continue;
        const std::wstring strDLL = strPluginsDir + entry.cFileName;
        m_steps.dListing += StepClockNow() - dListingStart;
        // Another copy of the multiplexer would load this one in turn: skipped like any file
        // that is no plug-in, before any of its code runs.
        bool bMultiplexer;
        {
            const StepTimer timer(m_steps.dMarker);
            bMultiplexer = CarriesMultiplexerMarker(strDLL);
        }
        if (!bMultiplexer)
            LoadCandidate(nVersion, strDLL);
        dListingStart = StepClockNow();
    } while (FindNextFileW(find.Get(), &entry));
    m_steps.dListing += StepClockNow() - dListingStart;
}

namespace {

// What reading one candidate needs and gives back; it lives in LoadCandidate's frame, outside the
// guards, so that nothing is lost when a structured exception cuts the reading short.
struct CandidateReading {
    CExternalFunctionLibrary* pLibrary;
    const std::wstring* pPath;
    std::wstring strName{};
    int32_t nLoaded = 0;
    bool bThrew = false;
};

void ReadCandidate(void* pContext) {
    CandidateReading& reading = *static_cast<CandidateReading*>(pContext);
    try {
        reading.strName = *reading.pPath;
        ExtractLibraryName(reading.strName);
        reading.nLoaded = reading.pLibrary->Load(*reading.pPath, reading.strName);
    } catch (...) {
        // The record must outlive the handler: ending the handler destroys the exception object,
        // whose destructor may be code of the plug-in's module.
        reading.bThrew = true;
    }
}

} // namespace

void CExternalFunctionLibraryManager::LoadCandidate(int32_t nVersion, const std::wstring& strDLL) {
    auto pLibrary = std::make_unique<CExternalFunctionLibrary>(this);
    // Whatever the plug-in (or this code while reading it) throws, the scan goes on: a C++
    // exception of ours or of a module sharing our unwinder, or an exception raised through the
    // system (other compilers' C++ exceptions, Delphi's, a plug-in's own codes). Processor faults
    // are not caught; they reach the host's handlers.
    CandidateReading reading{pLibrary.get(), &strDLL};
    bc::platform::GuardOutcome outcome;
    {
        const LogHold hold(*this);
        outcome = bc::platform::CallUnderSehGuard(ReadCandidate, &reading);
    }
    if (reading.bThrew || outcome.raised ||
        reading.nLoaded == CExternalFunctionLibrary::READING_FAILED) {
        pLibrary.reset();
        Log(L"\nFailed to load " + strDLL);
        return;
    }
    const int32_t nLoaded = reading.nLoaded;
    if (nLoaded == 0)
        return;

    const int32_t nAnswer = pLibrary->GetVersion();
    if (nAnswer == nVersion) {
        m_arrLibraries.push_back(std::move(pLibrary));
        Log(L"\nLoaded " + strDLL);
        return;
    }
    Log(L"Version mismatch - not loading " + pLibrary->GetName());
    Log(L"Manager: " + std::to_wstring(nVersion) + L", library: " + std::to_wstring(nAnswer));
}

CExternalFunctionLibraryManager::~CExternalFunctionLibraryManager() {
    // Destructors cannot let exceptions out; whatever the log throws is dropped here, and the
    // members' own destructors still release every module that is left.
    try {
        m_bUnloading = true;
        m_arrFunctionTable.clear();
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
    if (!m_logLock.TryEnter())
        return;
    m_bUnloading = true;
    LogUnloading(false);
    CloseLog();
    m_logLock.Leave();
}

void CExternalFunctionLibraryManager::RemoveLibrary(size_t nIndex) {
    for (const auto& pFunction : m_arrLibraries[nIndex]->GetFunctions()) {
        const int32_t nNumber = pFunction->GetGlobalIndex();
        if (nNumber >= 0 && static_cast<size_t>(nNumber) < m_arrFunctionTable.size())
            m_arrFunctionTable[static_cast<size_t>(nNumber)] = FunctionSlot{nullptr, nullptr, -1};
    }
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

    // Both functions of every clashing pair are renamed, and the pair is logged once from each
    // side, in the order of the walk over (library i, library j != i, function k of i, function l
    // of j). The index finds the pairs without comparing names that cannot clash.
    std::vector<std::wstring> arrLibraryNames;
    std::vector<std::vector<std::wstring>> arrOwnNames;
    std::vector<std::vector<std::wstring>> arrKeys;
    for (const auto& pLibrary : m_arrLibraries) {
        arrLibraryNames.push_back(pLibrary->GetName());
        arrOwnNames.emplace_back();
        arrKeys.emplace_back();
        arrOwnNames.back().reserve(pLibrary->GetFunctions().size());
        arrKeys.back().reserve(pLibrary->GetFunctions().size());
        for (const auto& pFunction : pLibrary->GetFunctions()) {
            arrOwnNames.back().push_back(WidenName(pFunction->GetOwnName()));
            arrKeys.back().push_back(OrdinalCaseKey(arrOwnNames.back().back()));
        }
    }
    const bc::rules::NameClashIndex index(arrKeys);
    for (size_t i = 0; i < m_arrLibraries.size(); ++i) {
        const auto& arrFunctions = m_arrLibraries[i]->GetFunctions();
        const std::wstring& strLibrary = arrLibraryNames[i];
        for (size_t k = 0; k < arrFunctions.size(); ++k)
            if (index.HasClash(i, k))
                arrFunctions[k]->Rename(strLibrary);
        for (const bc::rules::NameClashIndex::Clash& clash : index.ClashesOf(i))
            Log(L"\tRenaming functions due to name conflict : " + strLibrary + L" " +
                arrOwnNames[i][clash.k] + L" : " + arrLibraryNames[clash.j] + L" " +
                arrOwnNames[clash.j][clash.l]);
    }
}

void CExternalFunctionLibraryManager::NumberFunctions() {
    m_arrFunctionTable.clear();
    std::vector<size_t> arrCounts;
    for (const auto& pLibrary : m_arrLibraries)
        arrCounts.push_back(pLibrary->GetFunctions().size());
    const std::vector<int32_t> arrFirsts = bc::rules::FirstNumbers(arrCounts);
    for (size_t i = 0; i < m_arrLibraries.size(); ++i) {
        const auto& pLibrary = m_arrLibraries[i];
        pLibrary->NumberFunctions(arrFirsts[i]);
        for (const auto& pFunction : pLibrary->GetFunctions())
            m_arrFunctionTable.push_back(
                FunctionSlot{pLibrary.get(), pFunction.get(), pFunction->GetFunctionId()});
    }
}

CExternalFunctionLibrary_Function*
CExternalFunctionLibraryManager::FindFunction(int32_t nNumber) const {
    const FunctionSlot* pSlot = SlotOf(nNumber);
    return pSlot == nullptr ? nullptr : pSlot->pFunction;
}

int32_t CExternalFunctionLibraryManager::GetUserDefinition(int32_t nNumber, int32_t* p1,
                                                           int32_t* p2, int32_t* p3, int32_t* p4,
                                                           int32_t* p5, int32_t* p6, int32_t* p7,
                                                           int32_t* p8, int32_t* p9,
                                                           int32_t* p10) const {
    const CExternalFunctionLibrary_Function* pFunction = FindFunction(nNumber);
    if (pFunction == nullptr)
        return 0;
    return pFunction->GetDefinition(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10);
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
        const std::wstring strMessage =
            L"Manager: " + std::to_wstring(nVersion) + L", library: " + std::to_wstring(nAnswer);
        Log(strMessage);
        RemoveLibrary(nIndex);
    }
    return m_arrLibraries.empty() ? 0 : 1;
}

int32_t CExternalFunctionLibraryManager::ListLibraries() {
    // One list stays together in the log, whatever other threads write meanwhile.
    const bc::CriticalSectionLock lock(m_logLock);
    Log(L"");
    for (const auto& pLibrary : m_arrLibraries)
        Log(L"Library: " + pLibrary->GetName() + L" at version: " +
            std::to_wstring(pLibrary->GetCachedFuncVersion()) + L" ");
    return 1;
}

// ---- Log -----------------------------------------------------------------------------------

// The log's open, write and close run under m_logLock: one thread's CloseLog must never reset
// the file that another thread is writing through. The lock is recursive, because a fresh log
// writes its first line from inside OpenLog.

int32_t CExternalFunctionLibraryManager::OpenLog(int32_t bAppend) {
    const bc::CriticalSectionLock lock(m_logLock);
    CloseLog();
    m_pLogFile = std::make_unique<TextFile>();
    if (m_pLogFile->Open(m_strLogPath.c_str(), bAppend ? TF_APPEND : TF_WRITE, 0, 0) != 0) {
        WarnLogOpenFailed();
        m_pLogFile.reset();
        return 0;
    }
    if (bAppend)
        return 1;
    Log(L"Log file opened : Brindlecast starting");
    CloseLog();
    return 1;
}

void CExternalFunctionLibraryManager::Log(std::wstring strMessage) {
    const bc::CriticalSectionLock lock(m_logLock);
    const StepTimer timer(m_steps.dLog);
    if (m_pLogFile == nullptr)
        OpenLog(1);
    if (m_pLogFile == nullptr)
        return;
    BOOL bDataLost = FALSE;
    m_pLogFile->WriteString(&bDataLost, strMessage.c_str());
    m_pLogFile->WriteString(&bDataLost, L"\n");
    if (m_nLogHolds > 0)
        m_pLogFile->Flush(); // on disk at once, as after a close: a crash loses no line
    else
        CloseLog();
}

void CExternalFunctionLibraryManager::WarnLogOpenFailed() {
    // Every failed open would show it again: once is enough to tell the user, and a host that
    // cannot open its log for long would otherwise stop at every message until each is clicked.
    if (m_bLogOpenWarned || m_bUnloading)
        return;
    m_bLogOpenWarned = true;
    if (HasInteractiveWindowStation())
        MessageBoxW(nullptr, LOG_OPEN_FAILED, LOG_OPEN_FAILED_CAPTION, MB_OK | MB_ICONWARNING);
}

void CExternalFunctionLibraryManager::CloseLog() {
    const bc::CriticalSectionLock lock(m_logLock);
    if (m_pLogFile == nullptr)
        return;
    m_pLogFile->Close();
    m_pLogFile.reset();
}
