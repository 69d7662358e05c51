/*
 * myplugin.dll - a starting point for an external function library.
 *
 * Rename the file and the target, then replace the two functions in kFunctions. The inputs and
 * the result follow the reference host's conventions (the end of extfunc.h): korbat_external's
 * first value points to an ExtInputs record, its second to the double that receives the result.
 * Check the built DLL with:  exthost check myplugin.dll
 */
#include "extfunc.h"

/* Bump this whenever the set of functions or their meaning changes. */
enum { MYPLUGIN_FUNCTION_SET_VERSION = 1 };

typedef int (*Evaluate)(const double* x, int32_t n, double* result);

typedef struct Function {
    const char* name; /* what the host shows; keep it stable */
    int32_t minInputs;
    int32_t maxInputs; /* EXTFUNC_ANY_COUNT: no limit */
    const char* description;
    Evaluate evaluate; /* answers 0 for inputs outside its domain */
} Function;

static int Scale(const double* x, int32_t n, double* result) {
    (void)n;
    *result = x[0] * x[1];
    return 1;
}

static int Ratio(const double* x, int32_t n, double* result) {
    (void)n;
    if (x[1] == 0)
        return 0;
    *result = x[0] / x[1];
    return 1;
}

static const Function kFunctions[] = {
    {"scale", 2, 2, "input 1 times input 2", Scale},
    {"ratio", 2, 2, "input 1 divided by input 2", Ratio},
};
#define FUNCTION_COUNT ((int32_t)(sizeof(kFunctions) / sizeof(kFunctions[0])))

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return MYPLUGIN_FUNCTION_SET_VERSION;
}

/* Function ids are the table's indexes. The name and description must stay valid while the DLL
 * is loaded: string literals do. */
int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    if (index < 0 || index >= FUNCTION_COUNT)
        return 0;
    *v1 = FUNCTIONDEFINITION_NAME_VALUE_OF(kFunctions[index].name);
    *v2 = kFunctions[index].minInputs;
    *v3 = kFunctions[index].maxInputs;
    *v4 = 0;
    *v5 = index;
    *v6 = FUNCTIONDEFINITION_NAME_VALUE_OF(kFunctions[index].description);
    *v7 = *v8 = *v9 = *v10 = 0;
    return 1;
}

/* Accept the host's record when its sentinels are right. Read what you need now: the address
 * must not be kept after this call. */
int32_t EXTFUNC_CALL set_gv(void* globals) {
    const HostGlobals* g = (const HostGlobals*)globals;
    return g && g->startSentinel == HOSTGLOBALS_START_SENTINEL &&
           g->endSentinel == HOSTGLOBALS_END_SENTINEL;
}

/* Prepare and finish one simulation run; answer 0 to report a failure to the host. */
int32_t EXTFUNC_CALL simulation_setup(int32_t run) {
    (void)run; /* the host's own value: exthost counts runs from 1, other hosts may pass 0 */
    return 1;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t run) {
    (void)run;
    return 1;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    const ExtInputs* inputs = (const ExtInputs*)(intptr_t)a;
    double* result = (double*)(intptr_t)b;
    if (id < 0 || id >= FUNCTION_COUNT || !inputs || !result)
        return EXTFUNC_RESULT_FAILED;
    const Function* f = &kFunctions[id];
    if (inputs->count < f->minInputs ||
        (f->maxInputs != EXTFUNC_ANY_COUNT && inputs->count > f->maxInputs) ||
        (inputs->count > 0 && !inputs->values))
        return EXTFUNC_RESULT_FAILED;
    double value = 0;
    if (!f->evaluate(inputs->values, inputs->count, &value))
        return EXTFUNC_RESULT_FAILED;
    *result = value;
    return EXTFUNC_RESULT_OK;
}
