/*
 * sample_plugin.h - the table-driven part the sample plug-ins share.
 *
 * A sample describes its functions in one table; user_definition and korbat_external are then a
 * few lines each. Function ids are the table's indexes. The inputs and the result follow the
 * reference host's conventions at the end of extfunc.h.
 */
#ifndef SAMPLE_PLUGIN_H
#define SAMPLE_PLUGIN_H

#include "extfunc.h"

/* Computes one result from n inputs; answers 0 when the inputs lie outside the domain. */
typedef int (*SampleEvaluate)(const double* x, int32_t n, double* result);

typedef struct SampleFunction {
    const char* name;
    int32_t minInputs;
    int32_t maxInputs; /* EXTFUNC_ANY_COUNT: no limit */
    const char* description;
    SampleEvaluate evaluate;
} SampleFunction;

#define SAMPLE_COUNT(table) ((int32_t)(sizeof(table) / sizeof((table)[0])))

static inline int32_t SampleDefine(const SampleFunction* table, int32_t count, int32_t index,
                                   int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4, int32_t* v5,
                                   int32_t* v6, int32_t* v7, int32_t* v8, int32_t* v9,
                                   int32_t* v10) {
    if (index < 0 || index >= count)
        return 0;
    const SampleFunction* f = &table[index];
    *v1 = FUNCTIONDEFINITION_NAME_VALUE_OF(f->name);
    *v2 = f->minInputs;
    *v3 = f->maxInputs;
    *v4 = 0;
    *v5 = index;
    *v6 = FUNCTIONDEFINITION_NAME_VALUE_OF(f->description);
    *v7 = *v8 = *v9 = *v10 = 0;
    return 1;
}

static inline int32_t SampleEvaluateCall(const SampleFunction* table, int32_t count, int32_t a,
                                         int32_t b, int32_t id) {
    const ExtInputs* inputs = (const ExtInputs*)(intptr_t)a;
    double* result = (double*)(intptr_t)b;
    if (id < 0 || id >= count || !inputs || !result)
        return EXTFUNC_RESULT_FAILED;
    const SampleFunction* f = &table[id];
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

/* Accepts a record whose sentinels are right; keeps nothing of it. */
static inline int32_t SampleAcceptGlobals(const void* globals) {
    const HostGlobals* g = (const HostGlobals*)globals;
    return g && g->startSentinel == HOSTGLOBALS_START_SENTINEL &&
           g->endSentinel == HOSTGLOBALS_END_SENTINEL;
}

#endif /* SAMPLE_PLUGIN_H */
