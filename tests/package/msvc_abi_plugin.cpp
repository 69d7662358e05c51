// A plug-in as an MSVC-ABI build without the C++ standard library writes it: every entry point
// behind extfunc.hpp's barrier, which its throw must not pass.
#define EXTFUNC_NO_STD_EXCEPTION
#include "extfunc.hpp"

namespace {

struct OutOfDomain {};

bool Root(const double* x, int32_t, double* result) {
    if (x[0] < 0)
        throw OutOfDomain();
    double r = x[0] > 1 ? x[0] : 1;
    for (int i = 0; i < 60; ++i)
        r = (r + x[0] / r) / 2;
    *result = r;
    return true;
}

const extfunc::Function kFunctions[] = {{"root", 1, 1, "the square root of input 1", Root}};

} // namespace

extern "C" {

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}
int32_t EXTFUNC_CALL funcversion_info(void) {
    return 1;
}
int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    return extfunc::Guarded(EXTFUNC_NAME_USER_DEFINITION, [&]() -> int32_t {
        return extfunc::Define(kFunctions, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
    });
}
int32_t EXTFUNC_CALL set_gv(void*) {
    return 1;
}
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
