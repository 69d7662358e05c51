#pragma once
// The module's application object: owns the one manager from the first call of an entry point
// until the module is detached, and answers the host's entry points through it.

#include "classlib/winapp.h"
#include "extlib/externalfunctionlibrarymanager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CBrindlecastApp : public CWinApp {
public:
    using ManagerFactory =
        std::unique_ptr<CExternalFunctionLibraryManager> (*)(const std::wstring& strOwnPath);

    // Where the module's file lies; empty when that cannot be found.
    using PathSource = std::wstring (*)();

    // The module's instance creates the manager over the plug-ins beside the module; tests pass
    // their own factory and path. Without a path no manager is created.
    explicit CBrindlecastApp(ManagerFactory pfnCreateManager = &CreateModuleManager,
                             PathSource pfnOwnPath = &GetCurrentModulePath);
    ~CBrindlecastApp() override;

    // Only records the module's path: whatever runs here runs under the system's loader lock,
    // where a plug-in that starts a thread and waits for it would wait for ever.
    BOOL InitInstance() override;
    int ExitInstance() override;

    // The manager, created on the calling thread by the first call that asks for it, exactly
    // once; calls of other threads wait until it exists. None while the calling thread is itself
    // creating it (a plug-in calling back into the module while it loads), and none if it could
    // not be created.
    CExternalFunctionLibraryManager* TheManager();
    // The manager if one was created, without creating it.
    CExternalFunctionLibraryManager* GetManager() const { return m_pManager.get(); }

    // The entry points. Without a manager they answer as an empty registry would.
    int32_t FuncVersionInfo();
    int32_t UserDefinition(int32_t nIndex, FunctionDefinition& definition);
    int32_t SetGV(void* pGlobals);
    int32_t SimulationSetup(int32_t nValue);
    int32_t SimulationShutdown(int32_t nValue);
    int32_t External(int32_t a, int32_t b, int32_t nNumber);

    static std::unique_ptr<CExternalFunctionLibraryManager>
    CreateModuleManager(const std::wstring& strOwnPath);

private:
    static BOOL CALLBACK CreateManagerOnce(PINIT_ONCE pInitOnce, PVOID pApp, PVOID* ppContext);
    CExternalFunctionLibraryManager* FirstManager();

    static constexpr DWORD NO_THREAD = 0; // no thread has the id 0

    ManagerFactory m_pfnCreateManager;
    PathSource m_pfnOwnPath;
    std::wstring m_strOwnPath;
    std::unique_ptr<CExternalFunctionLibraryManager> m_pManager;
    INIT_ONCE m_initOnce = INIT_ONCE_STATIC_INIT;
    // The manager once it is created, for good; none before, and none if it could not be.
    std::atomic<CExternalFunctionLibraryManager*> m_pCreated{nullptr};
    std::atomic<DWORD> m_dwCreatingThread{NO_THREAD};
};

// Every entry point passes here: after the first call, one load and one well-predicted branch.
inline CExternalFunctionLibraryManager* CBrindlecastApp::TheManager() {
    if (CExternalFunctionLibraryManager* pManager = m_pCreated.load(std::memory_order_acquire))
        return pManager;
    return FirstManager();
}

inline int32_t CBrindlecastApp::External(int32_t a, int32_t b, int32_t nNumber) {
    CExternalFunctionLibraryManager* pManager = TheManager();
    return pManager == nullptr ? 0 : pManager->CallFunction(a, b, nNumber);
}

// The record's sentinels: a record that fails them reaches neither the manager nor any plug-in.
bool IsValidHostGlobals(const void* pGlobals);
