#include "brindlecastapp.h"

#include "extfunc.h"

#include <cstring>

namespace {

// The host's own module-wide function-set version, whatever the plug-ins answer.
constexpr int32_t FUNCVERSION = 1;

uint32_t ReadHostField(const void* pGlobals, size_t nOffset) {
    uint32_t nValue;
    std::memcpy(&nValue, static_cast<const unsigned char*>(pGlobals) + nOffset, sizeof nValue);
    return nValue;
}

} // namespace

bool IsValidHostGlobals(const void* pGlobals) {
    return pGlobals != nullptr &&
           ReadHostField(pGlobals, HOSTGLOBALS_START_SENTINEL_OFFSET) ==
               HOSTGLOBALS_START_SENTINEL &&
           ReadHostField(pGlobals, HOSTGLOBALS_END_SENTINEL_OFFSET) == HOSTGLOBALS_END_SENTINEL;
}

CBrindlecastApp::CBrindlecastApp(ManagerFactory pfnCreateManager, PathSource pfnOwnPath)
    : m_pfnCreateManager(pfnCreateManager), m_pfnOwnPath(pfnOwnPath) {}

// The manager is ExitInstance's to destroy, never the static destructor's.
CBrindlecastApp::~CBrindlecastApp() {
    (void)m_pManager.release();
}

std::unique_ptr<CExternalFunctionLibraryManager>
CBrindlecastApp::CreateModuleManager(const std::wstring& strOwnPath) {
    return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION, strOwnPath);
}

BOOL CBrindlecastApp::InitInstance() {
    m_strOwnPath = m_pfnOwnPath();
    return CWinApp::InitInstance();
}

CExternalFunctionLibraryManager* CBrindlecastApp::FirstManager() {
    // The thread that is creating the manager calls back from inside a plug-in: waiting for the
    // creation would wait for itself. It gets the answers of a module without plug-ins.
    if (m_dwCreatingThread.load() == GetCurrentThreadId())
        return nullptr;
    // Done at once when the manager exists already, or could not be created.
    InitOnceExecuteOnce(&m_initOnce, &CreateManagerOnce, this, nullptr);
    return m_pManager.get();
}

BOOL CALLBACK CBrindlecastApp::CreateManagerOnce(PINIT_ONCE, PVOID pApp, PVOID*) {
    CBrindlecastApp& app = *static_cast<CBrindlecastApp*>(pApp);
    app.m_dwCreatingThread.store(GetCurrentThreadId());
    // A manager that cannot be created leaves the module loaded with an empty registry, rather
    // than entry points that call through nothing.
    try {
        if (!app.m_strOwnPath.empty())
            app.m_pManager = app.m_pfnCreateManager(app.m_strOwnPath);
    } catch (...) {
        app.m_pManager.reset();
    }
    app.m_dwCreatingThread.store(NO_THREAD);
    app.m_pCreated.store(app.m_pManager.get(), std::memory_order_release);
    return TRUE;
}

int CBrindlecastApp::ExitInstance() {
    if (IsProcessTerminating()) {
        // The other threads were stopped wherever they were: nothing is released (the system
        // takes it all back) and nothing is waited for.
        if (CExternalFunctionLibraryManager* pManager = m_pCreated.load(std::memory_order_acquire))
            pManager->LogExitAtProcessEnd();
        (void)m_pManager.release();
        return CWinApp::ExitInstance();
    }
    m_pCreated.store(nullptr);
    try {
        m_pManager.reset();
    } catch (...) {
        // Unloading goes on whatever a destructor threw.
        (void)m_pManager.release();
    }
    return CWinApp::ExitInstance();
}

int32_t CBrindlecastApp::FuncVersionInfo() {
    CExternalFunctionLibraryManager* pManager = TheManager();
    if (pManager != nullptr)
        pManager->ListLibraries();
    return FUNCVERSION;
}

int32_t CBrindlecastApp::UserDefinition(int32_t nIndex, FunctionDefinition& definition) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    if (pManager == nullptr)
        return 0;
    return pManager->GetUserDefinition(nIndex, definition);
}

int32_t CBrindlecastApp::SetGV(void* pGlobals) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    if (!IsValidHostGlobals(pGlobals) || pManager == nullptr)
        return 0;
    return pManager->SetGV(pGlobals) != 0 ? 1 : 0;
}

int32_t CBrindlecastApp::SimulationSetup(int32_t nValue) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    return pManager == nullptr ? 1 : pManager->SimulationSetup(nValue);
}

int32_t CBrindlecastApp::SimulationShutdown(int32_t nValue) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    return pManager == nullptr ? 1 : pManager->SimulationShutdown(nValue);
}
