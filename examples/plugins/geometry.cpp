// geometry.dll - a sample plug-in in C++: a table of functions, each entry point behind the
// exception barrier of extfunc.hpp, so that no exception ever reaches the host.
#include "extfunc.hpp"

#include <cmath>
#include <stdexcept>

namespace {

bool Hypotenuse(const double* x, int32_t, double* result) {
    *result = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    return true;
}

// A negative radius is outside the domain: the exception answers 0 through the barrier.
bool CircleArea(const double* x, int32_t, double* result) {
    if (x[0] < 0)
        throw std::domain_error("a radius cannot be negative");
    *result = 3.14159265358979323846 * x[0] * x[0];
    return true;
}

const extfunc::Function kFunctions[] = {
    {"hypotenuse", 2, 2, "the hypotenuse of a right triangle with legs input 1 and input 2",
     Hypotenuse},
    {"circle area", 1, 1, "the area of a circle of radius input 1", CircleArea},
};

// Bump this whenever the set of functions or their meaning changes.
const int32_t kFunctionSetVersion = 1;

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

int32_t EXTFUNC_CALL set_gv(void* globals) {
    return extfunc::Guarded(EXTFUNC_NAME_SET_GV, [&]() -> int32_t {
        const HostGlobals* g = static_cast<const HostGlobals*>(globals);
        return g && g->startSentinel == HOSTGLOBALS_START_SENTINEL &&
               g->endSentinel == HOSTGLOBALS_END_SENTINEL;
    });
}

// Nothing to set up: every run succeeds, whatever value the host gives it.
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
