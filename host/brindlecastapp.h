#pragma once
// The module's application object: owns the one manager from the first call of an entry point
// until the module is detached, and answers the host's entry points through it.

#include "classlib/winapp.h"
#include "extlib/externalfunctionlibrarymanager.h"
#include "platform/critical_section.h"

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
    // not be created. Creation always completes: if a fault unwinds the creating thread through
    // it (a host that catches the fault), or that thread ends, the module stays without a manager
    // and the log is closed; no caller waits for ever.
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
    // The two halves of External, for the export that jumps to the plug-in: the slot that an
    // evaluation of the number calls straight, or none; and every other evaluation (the first, an
    // unknown number).
    const CFunctionRegistry::FunctionSlot* DirectSlot(int32_t nNumber) const;
    int32_t ExternalThroughManager(int32_t a, int32_t b, int32_t nNumber);

    static std::unique_ptr<CExternalFunctionLibraryManager>
    CreateModuleManager(const std::wstring& strOwnPath);

    CBrindlecastApp(const CBrindlecastApp&) = delete;
    CBrindlecastApp& operator=(const CBrindlecastApp&) = delete;

private:
    enum LoadState : int { LOAD_NOT_STARTED, LOAD_RUNNING, LOAD_DONE };

    CExternalFunctionLibraryManager* FirstManager();
    // Makes the calling thread the one that creates the manager; false if another came first.
    bool TryStartCreating();
    void CreateOnThisThread();
    static void CreateManager(void* pApp);
    // The creation did not return: the thread that ran it was unwound through it or ended.
    static void AbandonCreation(void* pApp);
    // Keeps the manager unless the creation was abandoned meanwhile; answers the one it kept.
    CExternalFunctionLibraryManager*
    FinishCreating(std::unique_ptr<CExternalFunctionLibraryManager> pManager);
    void MarkCreated();
    // Waits until the creation is over, or its thread has ended.
    void WaitForCreation();
    bool HasCreatorEnded(DWORD dwTimeoutMs) const;
    // The creating thread ended inside the creation: over, without a manager.
    void AbandonEndedCreation();
    // Makes the new manager's slots the evaluations' own; ForgetSlots before it goes.
    void PublishSlots();
    void ForgetSlots();

    static constexpr DWORD NO_THREAD = 0; // no thread has the id 0

    ManagerFactory m_pfnCreateManager;
    PathSource m_pfnOwnPath;
    std::wstring m_strOwnPath;
    std::unique_ptr<CExternalFunctionLibraryManager> m_pManager;
    // The manager once it is created, for good; none before, and none if it could not be.
    std::atomic<CExternalFunctionLibraryManager*> m_pCreated{nullptr};
    std::atomic<DWORD> m_dwCreatingThread{NO_THREAD};
    std::atomic<int> m_nLoadState{LOAD_NOT_STARTED};
    // Taken to start the creation and to finish it: exactly one of both happens per state.
    bc::CriticalSection m_stateLock;
    // Set once the creation is over, whichever way.
    HANDLE m_hCreated = nullptr;
    // The creating thread (a handle of our own, for waiting on its end).
    HANDLE m_hCreatingThread = nullptr;
    // The manager's dispatch slots, so that an evaluation goes from the entry point to the plug-in
    // in one step. The count is stored after the slots and read before them: 0 until the manager
    // exists and again once it is being destroyed.
    std::atomic<const CFunctionRegistry::FunctionSlot*> m_pSlots{nullptr};
    std::atomic<uint32_t> m_nSlots{0};
};

// Every entry point passes here: after the first call, one load and one well-predicted branch.
inline CExternalFunctionLibraryManager* CBrindlecastApp::TheManager() {
    if (CExternalFunctionLibraryManager* pManager = m_pCreated.load(std::memory_order_acquire))
        return pManager;
    return FirstManager();
}

// The host's evaluations: a bounds check, one slot and a call of the plug-in.
inline const CFunctionRegistry::FunctionSlot* CBrindlecastApp::DirectSlot(int32_t nNumber) const {
    if (static_cast<uint32_t>(nNumber) >= m_nSlots.load(std::memory_order_acquire))
        return nullptr;
    const CFunctionRegistry::FunctionSlot* pSlot =
        &m_pSlots.load(std::memory_order_relaxed)[nNumber];
    return pSlot->pfnExternal != nullptr ? pSlot : nullptr;
}

inline int32_t CBrindlecastApp::External(int32_t a, int32_t b, int32_t nNumber) {
    if (const CFunctionRegistry::FunctionSlot* pSlot = DirectSlot(nNumber))
        return pSlot->pfnExternal(a, b, pSlot->nFunctionId);
    return ExternalThroughManager(a, b, nNumber);
}

// The record's sentinels: a record that fails them reaches neither the manager nor any plug-in.
bool IsValidHostGlobals(const void* pGlobals);
