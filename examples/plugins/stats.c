/*
 * stats.dll - descriptive statistics over a function's inputs.
 */
#include "sample_plugin.h"

#include <math.h>

enum { STATS_FUNCTION_SET_VERSION = 3 };

/* Divides by n, so it relies on the table's minimum of one input, which SampleEvaluateCall checks
   first. Stdev calls it too. */
static int Mean(const double* x, int32_t n, double* result) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += x[i];
    *result = sum / n;
    return 1;
}

/* The table allows no inputs at all: the loop then reads nothing, x may be null, and the result is
   0. */
static int Sum(const double* x, int32_t n, double* result) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += x[i];
    *result = sum;
    return 1;
}

static int Min(const double* x, int32_t n, double* result) {
    /* Starting from the first input needs n to be at least 1, as the table demands; the loop can
       then begin at index 1. */
    double m = x[0];
    for (int32_t i = 1; i < n; ++i)
        m = x[i] < m ? x[i] : m;
    *result = m;
    return 1;
}

static int Max(const double* x, int32_t n, double* result) {
    double m = x[0];
    for (int32_t i = 1; i < n; ++i)
        m = x[i] > m ? x[i] : m;
    *result = m;
    return 1;
}

/* Sample standard deviation; two passes keep it accurate for values far from zero. */
static int Stdev(const double* x, int32_t n, double* result) {
    double mean = 0;
    /* The answer can be ignored because Mean has no failing path. */
    Mean(x, n, &mean);
    /* Inputs 2, 4 and 6 have mean 4 and squares 4 + 0 + 4 = 8; divided by n - 1 = 2 that is 4, and
       the result is 2. The table's minimum of two inputs keeps the divisor above zero. */
    double squares = 0;
    for (int32_t i = 0; i < n; ++i)
        squares += (x[i] - mean) * (x[i] - mean);
    *result = sqrt(squares / (n - 1));
    return 1;
}

/* The order matters: a function's position is its id, so mean is 0 and stdev is 4. Inserting or
   moving a row changes the ids of the rows after it. */
static const SampleFunction kFunctions[] = {
    {"mean", 1, EXTFUNC_ANY_COUNT, "arithmetic mean of the inputs", Mean},
    {"sum", 0, EXTFUNC_ANY_COUNT, "sum of the inputs", Sum},
    {"min", 1, EXTFUNC_ANY_COUNT, "smallest input", Min},
    {"max", 1, EXTFUNC_ANY_COUNT, "largest input", Max},
    {"stdev", 2, EXTFUNC_ANY_COUNT, "sample standard deviation of the inputs", Stdev},
};

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return STATS_FUNCTION_SET_VERSION;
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
