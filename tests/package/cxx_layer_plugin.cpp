// A plug-in as an author writes one with extfunc.hpp's table: a std::vector filled when the DLL
// loads, a function with a context pointer, one that is a functor, one that throws; and a
// reporter that throws itself, which the barrier must swallow too (the host gets 0, not an end).
#include "extfunc.hpp"

#include <new>
#include <stdexcept>
#include <vector>

namespace {

struct Model {
    double gain;
};
Model g_model = {2.5};

bool Gain(void* context, const double* x, int32_t, double* result) {
    *result = static_cast<const Model*>(context)->gain * x[0];
    return true;
}

// Counts its calls: state of its own, behind FunctorFunction.
struct Counter {
    int calls;
    bool operator()(const double*, int32_t, double* result) {
        *result = ++calls;
        return true;
    }
};
Counter g_counter = {0};

bool Fails(const double*, int32_t, double*) {
    throw std::runtime_error("out of the model's range");
}

void ThrowingReporter(const char*, const char*) {
    throw std::bad_alloc();
}

const extfunc::ReporterRegistration kReporter(ThrowingReporter);

const std::vector<extfunc::Function> kFunctions = {
    extfunc::Function("gain", 1, 1, "input 1 times the model's gain", Gain, &g_model),
    extfunc::FunctorFunction("count", 0, 0, "how often it was called", g_counter),
    extfunc::Function("fails", 0, EXTFUNC_ANY_COUNT, "throws", Fails),
};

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
