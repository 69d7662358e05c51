// A plug-in whose function runs an OpenMP loop, built the way CMake's documents show: with
// find_package(OpenMP) and OpenMP::OpenMP_CXX, whose shared libgomp the kit makes static.
#include "extfunc.hpp"

namespace {

bool SumOfSquares(const double* x, int32_t n, double* result) {
    double sum = 0;
#pragma omp parallel for reduction(+ : sum)
    for (int32_t i = 0; i < n; ++i)
        sum += x[i] * x[i];
    *result = sum;
    return true;
}

const extfunc::Function kFunctions[] = {
    {"sum of squares", 1, EXTFUNC_ANY_COUNT, "the sum of the inputs' squares", SumOfSquares}};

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
    return extfunc::Define(kFunctions, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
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
