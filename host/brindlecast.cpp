// brindlecast.dll: the module's application object, its entry point and the seven exports.

#include "brindlecastapp.h"

#include "extfunc.h"
#include "platform/module_threads.h"
#include "platform/runtime_memory.h"
#include "platform/tail_call.h"
#include "platform/thread_text.h"

namespace {
// NOLINTNEXTLINE(cert-err58-cpp): the class library's application object; a throw fails the load
CBrindlecastApp theApp;
} // namespace

// Runs under the system's loader lock: nothing here loads or calls a plug-in, and at the end of
// the process (lpReserved not null) nothing is released or waited for.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        bc::platform::StartThreadCensus();
        return CWinApp::OnProcessAttach();
    case DLL_THREAD_ATTACH:
        bc::platform::CountThreadStart();
        break;
    case DLL_THREAD_DETACH:
        bc::platform::CountThreadEnd();
        bc::platform::ReleaseThreadText();
        break;
    case DLL_PROCESS_DETACH:
        CWinApp::OnProcessDetach(lpReserved != nullptr);
        if (lpReserved == nullptr) {
            bc::platform::StopThreadCensus();
            bc::platform::ReleaseAllThreadTexts();
            bc::platform::ReleaseRuntimeMemory();
        }
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" {

int32_t EXTFUNC_CALL version_info(void) {
    // Hosts call it first: the plug-ins are loaded now, as though the module had loaded them
    // while it was attached.
    (void)theApp.TheManager();
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return theApp.FuncVersionInfo();
}

int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    // The ten cells are the host's: written once, in order, and only for a function found.
    FunctionDefinition definition = {};
    const int32_t found = theApp.UserDefinition(index, definition);
    if (found == 0)
        return 0;
    *v1 = definition.name;
    *v2 = definition.value2;
    *v3 = definition.value3;
    *v4 = definition.value4;
    *v5 = definition.id;
    *v6 = definition.value6;
    *v7 = definition.value7;
    *v8 = definition.value8;
    *v9 = definition.value9;
    *v10 = definition.value10;
    return found;
}

int32_t EXTFUNC_CALL set_gv(void* globals) {
    return theApp.SetGV(globals);
}

int32_t EXTFUNC_CALL simulation_setup(int32_t value) {
    return theApp.SimulationSetup(value);
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t value) {
    return theApp.SimulationShutdown(value);
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    // A jump to the plug-in, not a call: it returns straight to the host, so whatever convention
    // it was built with acts on the host's stack alone, as though the host had called it; a
    // C-convention plug-in's error reaches the host's check (exthost names the plug-in), never
    // our own frames.
    if (const CFunctionRegistry::FunctionSlot* pSlot = theApp.DirectSlot(id))
        BC_TAIL_CALL return pSlot->pfnExternal(a, b, pSlot->nFunctionId);
    return theApp.ExternalThroughManager(a, b, id);
}

} // extern "C"
