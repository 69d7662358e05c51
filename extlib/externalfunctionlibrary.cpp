#include "externalfunctionlibrary.h"

#include "externalfunctionlibrarymanager.h"
#include "platform/code_page.h"
#include "platform/error_mode.h"

#include <cstring>

namespace {

template <typename Fn> Fn BindEntryPoint(HMODULE hModule, const char* szName) {
    FARPROC pfn = GetProcAddress(hModule, szName);
    Fn fn;
    static_assert(sizeof fn == sizeof pfn, "entry points are plain code addresses");
    std::memcpy(&fn, &pfn, sizeof fn);
    return fn;
}

// Full path, and the plug-in's own directory searched first for the plug-in's dependencies, so
// that a helper DLL shipped beside a plug-in is found.
HMODULE LoadCandidateModule(const std::wstring& strPath) {
    bc::ThreadErrorModeScope errorMode;
    return LoadLibraryExW(strPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

std::wstring WidenName(const char* szName) {
    return bc::Widen(szName, -1, CP_THREAD_ACP);
}

std::string NarrowName(const std::wstring& strName) {
    return bc::Narrow(strName, CP_THREAD_ACP);
}

// ---- CExternalFunctionLibrary_Function -----------------------------------------------------

int32_t CExternalFunctionLibrary_Function::GetDefinition(int32_t* p1, int32_t* p2, int32_t* p3,
                                                         int32_t* p4, int32_t* p5, int32_t* p6,
                                                         int32_t* p7, int32_t* p8, int32_t* p9,
                                                         int32_t* p10) const {
    *p1 = m_bRenamed ? FUNCTIONDEFINITION_NAME_VALUE_OF(m_szNewName.get()) : m_Definition.name;
    *p2 = m_Definition.value2;
    *p3 = m_Definition.value3;
    *p4 = m_Definition.value4;
    *p5 = m_nGlobalIndex;
    *p6 = m_Definition.value6;
    *p7 = m_Definition.value7;
    *p8 = m_Definition.value8;
    *p9 = m_Definition.value9;
    *p10 = m_Definition.value10;
    return 1;
}

void CExternalFunctionLibrary_Function::Rename(const std::wstring& strLibraryName) {
    m_bRenamed = 1;
    const std::string strNarrow = NarrowName(strLibraryName + L" " + WidenName(GetOwnName()));
    // Exactly the narrow length and its terminator: the host keeps this address as the name.
    std::unique_ptr<char[]> szNewName(new char[strNarrow.size() + 1]);
    std::memcpy(szNewName.get(), strNarrow.c_str(), strNarrow.size() + 1);
    m_szNewName = std::move(szNewName);
}

// ---- CExternalFunctionLibrary --------------------------------------------------------------

CExternalFunctionLibrary::CExternalFunctionLibrary(CExternalFunctionLibraryManager* pManager)
    : m_pManager(pManager) {}

CExternalFunctionLibrary::~CExternalFunctionLibrary() {
    // The function records go first: their names belong to the module.
    m_arrFunctions.clear();
    FreeModule();
}

int32_t CExternalFunctionLibrary::Load(std::wstring strPath, std::wstring strName) {
    LoadSteps& steps = m_pManager->StepsInProgress();
    {
        const StepTimer timer(steps.dLoadLibrary);
        m_hModule = LoadCandidateModule(strPath);
    }
    if (m_hModule == nullptr)
        return 0;
    if (!BindEntryPoints())
        return 0;

    m_strPath = std::move(strPath);
    m_strName = std::move(strName);
    {
        const StepTimer timer(steps.dEntryPoints);
        GetVersion();
        GetFuncVersion();
    }
    const StepTimer timer(steps.dDefinitions, &steps.dLog);
    return LoadFunctions() == READING_FAILED ? READING_FAILED : 1;
}

bool CExternalFunctionLibrary::BindEntryPoints() {
    const StepTimer timer(m_pManager->StepsInProgress().dEntryPoints);

    m_pfnVersionInfo = BindEntryPoint<PFN_VERSION_INFO>(m_hModule, EXTFUNC_NAME_VERSION_INFO);
    m_pfnFuncVersionInfo =
        BindEntryPoint<PFN_FUNCVERSION_INFO>(m_hModule, EXTFUNC_NAME_FUNCVERSION_INFO);
    m_pfnSetGV = BindEntryPoint<PFN_SET_GV>(m_hModule, EXTFUNC_NAME_SET_GV);
    m_pfnUserDefinition =
        BindEntryPoint<PFN_USER_DEFINITION>(m_hModule, EXTFUNC_NAME_USER_DEFINITION);
    m_pfnSimulationSetup =
        BindEntryPoint<PFN_SIMULATION_SETUP>(m_hModule, EXTFUNC_NAME_SIMULATION_SETUP);
    m_pfnSimulationShutdown =
        BindEntryPoint<PFN_SIMULATION_SHUTDOWN>(m_hModule, EXTFUNC_NAME_SIMULATION_SHUTDOWN);
    m_pfnExternal = BindEntryPoint<PFN_KORBAT_EXTERNAL>(m_hModule, EXTFUNC_NAME_KORBAT_EXTERNAL);

    return m_pfnVersionInfo != nullptr && m_pfnFuncVersionInfo != nullptr &&
           m_pfnUserDefinition != nullptr && m_pfnExternal != nullptr;
}

int32_t CExternalFunctionLibrary::GetVersion() {
    m_nVersion = m_pfnVersionInfo();
    return m_nVersion;
}

int32_t CExternalFunctionLibrary::GetFuncVersion() {
    m_nFuncVersion = m_pfnFuncVersionInfo();
    return m_nFuncVersion;
}

int32_t CExternalFunctionLibrary::LoadFunctions() {
    for (int32_t nIndex = 0;; ++nIndex) {
        // Filled on the stack and only then given a record: an exception raised through the system
        // inside user_definition leaves this frame without running its destructors.
        FunctionDefinition def = {};
        if (m_pfnUserDefinition(nIndex, &def.name, &def.value2, &def.value3, &def.value4, &def.id,
                                &def.value6, &def.value7, &def.value8, &def.value9,
                                &def.value10) == 0)
            break;
        // A user_definition that never answers 0 would otherwise hang the host at start-up.
        if (nIndex == EXTFUNC_MAX_FUNCTIONS)
            return READING_FAILED;
        auto pFunction = std::make_unique<CExternalFunctionLibrary_Function>();
        pFunction->Definition() = def;
        m_pManager->Log(L"\tLoaded function : " + WidenName(pFunction->GetOwnName()));
        m_arrFunctions.push_back(std::move(pFunction));
    }
    return static_cast<int32_t>(m_arrFunctions.size());
}

int32_t CExternalFunctionLibrary::SetGV(void* pGlobals) {
    return m_pfnSetGV == nullptr ? 1 : m_pfnSetGV(pGlobals);
}

int32_t CExternalFunctionLibrary::SimulationSetup(int32_t nValue) {
    return m_pfnSimulationSetup == nullptr ? 0 : m_pfnSimulationSetup(nValue);
}

int32_t CExternalFunctionLibrary::SimulationShutdown(int32_t nValue) {
    return m_pfnSimulationShutdown == nullptr ? 0 : m_pfnSimulationShutdown(nValue);
}

int32_t CExternalFunctionLibrary::NumberFunctions(int32_t nFirst) {
    m_nFirstGlobalIndex = nFirst;
    int32_t nNumber = nFirst;
    for (const auto& pFunction : m_arrFunctions)
        pFunction->SetGlobalIndex(nNumber++);
    return nNumber;
}

int32_t CExternalFunctionLibrary::FreeModule() {
    if (m_hModule != nullptr) {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    return 1;
}
