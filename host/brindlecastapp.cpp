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

CBrindlecastApp::CBrindlecastApp(ManagerFactory pfnCreateManager)
    : m_pfnCreateManager(pfnCreateManager) {}

// The manager is ExitInstance's to destroy, never the static destructor's.
CBrindlecastApp::~CBrindlecastApp() {
    (void)m_pManager.release();
}

std::unique_ptr<CExternalFunctionLibraryManager> CBrindlecastApp::CreateModuleManager() {
    return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION);
}

BOOL CBrindlecastApp::InitInstance() {
    // A manager that cannot be created leaves the module loaded with an empty registry, rather
    // than entry points that call through nothing.
    try {
        m_pManager = m_pfnCreateManager();
    } catch (...) {
        m_pManager.reset();
    }
    return CWinApp::InitInstance();
}

int CBrindlecastApp::ExitInstance() {
    try {
        m_pManager.reset();
    } catch (...) {
        // Unloading goes on whatever a destructor threw.
        (void)m_pManager.release();
    }
    return CWinApp::ExitInstance();
}

int32_t CBrindlecastApp::FuncVersionInfo() {
    if (m_pManager != nullptr)
        m_pManager->ListLibraries();
    return FUNCVERSION;
}

int32_t CBrindlecastApp::UserDefinition(int32_t nIndex, FunctionDefinition& definition) {
    if (m_pManager == nullptr)
        return 0;
    return m_pManager->GetUserDefinition(nIndex, definition);
}

int32_t CBrindlecastApp::SetGV(void* pGlobals) {
    if (!IsValidHostGlobals(pGlobals) || m_pManager == nullptr)
        return 0;
    return m_pManager->SetGV(pGlobals) != 0 ? 1 : 0;
}

int32_t CBrindlecastApp::SimulationSetup(int32_t nValue) {
    return m_pManager == nullptr ? 1 : m_pManager->SimulationSetup(nValue);
}

int32_t CBrindlecastApp::SimulationShutdown(int32_t nValue) {
    return m_pManager == nullptr ? 1 : m_pManager->SimulationShutdown(nValue);
}
