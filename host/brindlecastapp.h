#pragma once
// The module's application object: owns the one manager for as long as the module is attached,
// and answers the host's entry points through it.

#include "classlib/winapp.h"
#include "extlib/externalfunctionlibrarymanager.h"

#include <cstdint>
#include <memory>

class CBrindlecastApp : public CWinApp {
public:
    using ManagerFactory = std::unique_ptr<CExternalFunctionLibraryManager> (*)();

    // The module's instance creates the manager over the plug-ins beside the module; tests pass
    // their own factory.
    explicit CBrindlecastApp(ManagerFactory pfnCreateManager = &CreateModuleManager);
    ~CBrindlecastApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    CExternalFunctionLibraryManager* GetManager() const { return m_pManager.get(); }

    // The entry points. Without a manager (it could not be created) they answer as an empty
    // registry would.
    int32_t FuncVersionInfo();
    int32_t UserDefinition(int32_t nIndex, FunctionDefinition& definition);
    int32_t SetGV(void* pGlobals);
    int32_t SimulationSetup(int32_t nValue);
    int32_t SimulationShutdown(int32_t nValue);
    int32_t External(int32_t a, int32_t b, int32_t nNumber);

    static std::unique_ptr<CExternalFunctionLibraryManager> CreateModuleManager();

private:
    ManagerFactory m_pfnCreateManager;
    std::unique_ptr<CExternalFunctionLibraryManager> m_pManager;
};

inline int32_t CBrindlecastApp::External(int32_t a, int32_t b, int32_t nNumber) {
    return m_pManager == nullptr ? 0 : m_pManager->CallFunction(a, b, nNumber);
}

// The record's sentinels: a record that fails them reaches neither the manager nor any plug-in.
bool IsValidHostGlobals(const void* pGlobals);
