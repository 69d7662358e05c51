/*
 * licensed.dll - a plug-in that refuses every host record, as one whose licence check fails
 * would. A multiplexer drops it at set_gv and tells the host through its message callback.
 */
#include "sample_plugin.h"

static int Square(const double* x, int32_t n, double* result) {
    (void)n;
    *result = x[0] * x[0];
    return 1;
}

static const SampleFunction kFunctions[] = {
    {"square", 1, 1, "the input squared", Square},
};

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return 1;
}

int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    return SampleDefine(kFunctions, SAMPLE_COUNT(kFunctions), index, v1, v2, v3, v4, v5, v6, v7, v8,
                        v9, v10);
}

/* No licence is ever found. */
int32_t EXTFUNC_CALL set_gv(void* globals) {
    (void)globals;
    return 0;
}

int32_t EXTFUNC_CALL simulation_setup(int32_t run) {
    return run >= EXTHOST_FIRST_RUN;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t run) {
    return run >= EXTHOST_FIRST_RUN;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    return SampleEvaluateCall(kFunctions, SAMPLE_COUNT(kFunctions), a, b, id);
}
