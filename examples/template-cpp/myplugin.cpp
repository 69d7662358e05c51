// mycppplugin.dll - a starting point for an external function library in C++.
//
// Rename the file and the target, then replace the functions in kFunctions. Every entry point
// runs behind extfunc::Guarded: an exception never leaves it, the host gets 0 (failure) instead.
// The build runs exthost check on the DLL; by hand:  exthost check mycppplugin.dll
#include "extfunc.hpp"

#include <stdexcept>
#include <string>

namespace {

bool Scale(const double* x, int32_t, double* result) {
    *result = x[0] * x[1];
    return true;
}

bool Ratio(const double* x, int32_t, double* result) {
    if (x[1] == 0)
        throw std::domain_error("division by zero"); // answered 0, reported below
    *result = x[0] / x[1];
    return true;
}

// Names and descriptions are string literals: they stay valid while the DLL is loaded.
const extfunc::Function kFunctions[] = {
    {"scale", 2, 2, "input 1 times input 2", Scale},
    {"ratio", 2, 2, "input 1 divided by input 2", Ratio},
};

// Bump this whenever the set of functions or their meaning changes.
const int32_t kFunctionSetVersion = 1;

// The host's message callback, kept from set_gv for the run; 0 when the host gave none.
EXTFUNC_MESSAGE_CALLBACK g_message = 0;
const int32_t kMessageCode = 5;

// Tells the host about an exception that the barrier stopped. It may throw itself (building the
// text may run out of memory): the barrier swallows that too.
void ReportException(const char* entryPoint, const char* what) {
    if (g_message) {
        std::string text = std::string("mycppplugin: ") + entryPoint + ": " + what;
        g_message(kMessageCode, text.c_str());
    }
}

// Set once, when the DLL is loaded.
const extfunc::ReporterRegistration kReporter(ReportException);

} // namespace

extern "C" {

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return kFunctionSetVersion;
}

int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    return extfunc::Guarded(EXTFUNC_NAME_USER_DEFINITION, [&]() -> int32_t {
        return extfunc::Define(kFunctions, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
    });
}

// Accept the host's record when its sentinels are right; keep the callback, not the record.
int32_t EXTFUNC_CALL set_gv(void* globals) {
    return extfunc::Guarded(EXTFUNC_NAME_SET_GV, [&]() -> int32_t {
        const HostGlobals* g = static_cast<const HostGlobals*>(globals);
        if (!g || g->startSentinel != HOSTGLOBALS_START_SENTINEL ||
            g->endSentinel != HOSTGLOBALS_END_SENTINEL)
            return 0;
        g_message = g->messageCallback;
        return 1;
    });
}

// The run's value is the host's business (exthost counts runs from 1; other hosts pass 0 or
// something else): nothing to set up here, so every run succeeds.
int32_t EXTFUNC_CALL simulation_setup(int32_t) {
    return 1;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t) {
    return 1;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    return extfunc::Evaluate(kFunctions, a, b, id);
}

} // extern "C"
