/*
 * oldstats.dll - a statistics plug-in built against an older interface: it answers version 51050,
 * so a multiplexer that requires 51051 does not keep it. Otherwise it is sound.
 */
#include "sample_plugin.h"

enum { OLD_INTERFACE_VERSION = 51050 };

/* Needs at least one input, since it divides by n. The table's minimum of 1 ensures that:
   SampleEvaluateCall rejects a smaller count before it calls here. */
static int Mean(const double* x, int32_t n, double* result) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += x[i];
    *result = sum / n;
    return 1;
}

static const SampleFunction kFunctions[] = {
    {"average", 1, EXTFUNC_ANY_COUNT, "arithmetic mean of the inputs", Mean},
};

int32_t EXTFUNC_CALL version_info(void) {
    /* A constant of this file's own, so the answer does not follow EXTFUNC_VERSION when the shared
       header changes. */
    return OLD_INTERFACE_VERSION;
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

int32_t EXTFUNC_CALL set_gv(void* globals) {
    return SampleAcceptGlobals(globals);
}

int32_t EXTFUNC_CALL simulation_setup(int32_t run) {
    /* Answers 1 from EXTHOST_FIRST_RUN upwards and 0, a failure, for a smaller run value. */
    return run >= EXTHOST_FIRST_RUN;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t run) {
    return run >= EXTHOST_FIRST_RUN;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    /* The id is a position in kFunctions, the same one that user_definition reported in its fifth
       value; 0 is the only valid id here. */
    return SampleEvaluateCall(kFunctions, SAMPLE_COUNT(kFunctions), a, b, id);
}
