#include "brindlecastapp.h"

#include "extfunc.h"
#include "platform/seh_guard.h"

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
    : m_pfnCreateManager(pfnCreateManager), m_pfnOwnPath(pfnOwnPath),
      m_hCreated(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The manager is ExitInstance's to destroy, never the static destructor's.
CBrindlecastApp::~CBrindlecastApp() {
    (void)m_pManager.release();
    if (m_hCreatingThread != nullptr)
        CloseHandle(m_hCreatingThread);
    if (m_hCreated != nullptr)
        CloseHandle(m_hCreated);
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
    for (;;) {
        switch (m_nLoadState.load(std::memory_order_acquire)) {
        case LOAD_DONE:
            return m_pCreated.load(std::memory_order_acquire);
        case LOAD_NOT_STARTED:
            if (TryStartCreating())
                CreateOnThisThread();
            break;
        default:
            WaitForCreation();
            break;
        }
    }
}

bool CBrindlecastApp::TryStartCreating() {
    const bc::CriticalSectionLock lock(m_stateLock);
    if (m_nLoadState.load() != LOAD_NOT_STARTED)
        return false;
    const HANDLE hProcess = GetCurrentProcess();
    if (!DuplicateHandle(hProcess, GetCurrentThread(), hProcess, &m_hCreatingThread, SYNCHRONIZE,
                         FALSE, 0))
        m_hCreatingThread = nullptr; // others then wait for the creation alone
    m_dwCreatingThread.store(GetCurrentThreadId());
    m_nLoadState.store(LOAD_RUNNING);
    return true;
}

void CBrindlecastApp::CreateOnThisThread() {
    // A fault in the creation that the loading guard does not take, caught by the host further
    // down this thread's stack, unwinds through here: the observer then completes the creation.
    bc::platform::CallObservingUnwind(&CreateManager, &AbandonCreation, this);
}

void CBrindlecastApp::CreateManager(void* pApp) {
    CBrindlecastApp& app = *static_cast<CBrindlecastApp*>(pApp);
    // A manager that cannot be created leaves the module loaded with an empty registry, rather
    // than entry points that call through nothing.
    std::unique_ptr<CExternalFunctionLibraryManager> pManager;
    try {
        if (!app.m_strOwnPath.empty())
            pManager = app.m_pfnCreateManager(app.m_strOwnPath);
    } catch (...) {
        pManager.reset();
    }
    // Loading is over and every other caller free to go on: only now may a box wait for a click.
    // (A manager that came too late is destroyed by FinishCreating: only the kept one is asked.)
    if (CExternalFunctionLibraryManager* const pKept = app.FinishCreating(std::move(pManager)))
        pKept->ShowPendingLogWarning();
}

void CBrindlecastApp::AbandonCreation(void* pApp) {
    CBrindlecastApp& app = *static_cast<CBrindlecastApp*>(pApp);
    // The half-made manager is left as it is, never used nor destroyed: its state is unknown.
    CManagerLog::CloseHeldBy(GetCurrentThreadId());
    app.FinishCreating(nullptr);
}

CExternalFunctionLibraryManager*
CBrindlecastApp::FinishCreating(std::unique_ptr<CExternalFunctionLibraryManager> pManager) {
    const bc::CriticalSectionLock lock(m_stateLock);
    if (m_nLoadState.load() != LOAD_RUNNING)
        return nullptr;
    m_pManager = std::move(pManager);
    PublishSlots();
    m_pCreated.store(m_pManager.get(), std::memory_order_release);
    MarkCreated();
    return m_pManager.get();
}

void CBrindlecastApp::MarkCreated() {
    m_dwCreatingThread.store(NO_THREAD);
    m_nLoadState.store(LOAD_DONE, std::memory_order_release);
    if (m_hCreated != nullptr)
        SetEvent(m_hCreated);
}

bool CBrindlecastApp::HasCreatorEnded(DWORD dwTimeoutMs) const {
    return m_hCreatingThread != nullptr &&
           WaitForSingleObject(m_hCreatingThread, dwTimeoutMs) == WAIT_OBJECT_0;
}

void CBrindlecastApp::AbandonEndedCreation() {
    CManagerLog::CloseHeldBy(m_dwCreatingThread.load());
    const bc::CriticalSectionLock lock(m_stateLock);
    if (m_nLoadState.load() == LOAD_RUNNING)
        MarkCreated();
}

void CBrindlecastApp::WaitForCreation() {
    HANDLE hThread = nullptr;
    {
        const bc::CriticalSectionLock lock(m_stateLock);
        if (m_nLoadState.load() != LOAD_RUNNING)
            return;
        hThread = m_hCreatingThread;
    }
    const HANDLE handles[] = {m_hCreated, hThread};
    const DWORD dwCount = hThread != nullptr ? 2 : 1;
    // The creating thread ended inside the creation (ExitThread, TerminateThread).
    if (WaitForMultipleObjects(dwCount, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        AbandonEndedCreation();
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
    // A creation whose thread ended, with no call since to notice it: its log is closed now.
    if (m_nLoadState.load() == LOAD_RUNNING && HasCreatorEnded(0))
        AbandonEndedCreation();
    m_pCreated.store(nullptr);
    ForgetSlots();
    try {
        m_pManager.reset();
    } catch (...) {
        // Unloading goes on whatever a destructor threw.
        (void)m_pManager.release();
    }
    return CWinApp::ExitInstance();
}

void CBrindlecastApp::PublishSlots() {
    if (m_pManager == nullptr)
        return;
    const CFunctionRegistry& registry = m_pManager->GetRegistry();
    m_pSlots.store(registry.Slots(), std::memory_order_relaxed);
    m_nSlots.store(static_cast<uint32_t>(registry.SlotCount()), std::memory_order_release);
}

void CBrindlecastApp::ForgetSlots() {
    m_nSlots.store(0, std::memory_order_release);
    m_pSlots.store(nullptr, std::memory_order_relaxed);
}

int32_t CBrindlecastApp::ExternalThroughManager(int32_t a, int32_t b, int32_t nNumber) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    return pManager == nullptr ? 0 : pManager->CallFunction(a, b, nNumber);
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
