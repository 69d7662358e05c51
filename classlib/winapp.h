#pragma once
// The application object of a DLL: exactly one static instance per module. The module's own
// DllMain drives it: InitInstance at process attach (the C runtime has constructed the instance by
// then), ExitInstance at process detach (before the runtime destroys it). Both run under the
// system's loader lock.

#include "classlib/object.h"
#include "platform/assertion.h"

#include <windows.h>

class CWinApp : public CObject {
public:
    CWinApp() {
        BC_ASSERT(s_pApp == nullptr);
        s_pApp = this;
    }
    ~CWinApp() override { s_pApp = nullptr; }

    // Non-zero lets the module's attachment succeed.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

    // The module's application object, or none outside its lifetime.
    static CWinApp* GetApp() { return s_pApp; }

    // Whether the detach in progress is the end of the process (the other threads are already
    // gone) rather than the module's unloading.
    static bool IsProcessTerminating() { return s_bProcessTerminating; }

    // For DllMain. Attaching without an application object fails the attachment.
    static BOOL OnProcessAttach() { return s_pApp != nullptr && s_pApp->InitInstance(); }
    // bProcessTerminating: DllMain's reserved argument was not null.
    static void OnProcessDetach(bool bProcessTerminating) {
        s_bProcessTerminating = bProcessTerminating;
        if (s_pApp != nullptr)
            s_pApp->ExitInstance();
    }

private:
    static inline CWinApp* s_pApp = nullptr;
    static inline bool s_bProcessTerminating = false;
};
