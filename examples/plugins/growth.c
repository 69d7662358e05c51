/*
 * growth.dll - growth factors and compounding. Its "mean" is the geometric mean, so a host that
 * also loads stats.dll sees two functions of that name.
 */
#include "sample_plugin.h"

#include <math.h>

enum { GROWTH_FUNCTION_SET_VERSION = 1 };

/* Geometric mean, through logarithms so that long products neither overflow nor underflow. */
static int GeometricMean(const double* x, int32_t n, double* result) {
    double logs = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!(x[i] > 0))
            return 0;
        logs += log(x[i]);
    }
    *result = exp(logs / n);
    return 1;
}

/* The factor that `rate` per period gives over `periods` periods. */
static int Compound(const double* x, int32_t n, double* result) {
    (void)n;
    const double rate = x[0], periods = x[1];
    if (!(rate > -1))
        return 0;
    *result = pow(1 + rate, periods);
    return 1;
}

static const SampleFunction kFunctions[] = {
    {"mean", 1, EXTFUNC_ANY_COUNT, "geometric mean of positive inputs", GeometricMean},
    {"compound", 2, 2, "growth factor of rate (input 1) over periods (input 2)", Compound},
};

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return GROWTH_FUNCTION_SET_VERSION;
}

int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    return SampleDefine(kFunctions, SAMPLE_COUNT(kFunctions), index, v1, v2, v3, v4, v5, v6, v7, v8,
                        v9, v10);
}

int32_t EXTFUNC_CALL set_gv(void* globals) {
    return SampleAcceptGlobals(globals);
}

int32_t EXTFUNC_CALL simulation_setup(int32_t run) {
    (void)run; /* the host's own value: exthost counts runs from 1, other hosts may pass 0 */
    return 1;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t run) {
    (void)run;
    return 1;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    return SampleEvaluateCall(kFunctions, SAMPLE_COUNT(kFunctions), a, b, id);
}
