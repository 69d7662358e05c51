/*
 * A minimal plug-in written against the public header in its most portable form: compiled as C
 * and as C++ in every language mode the header supports, with every warning an error. It uses
 * the header's types, macros and prototypes the way a plug-in does.
 */
#include "extfunc.h"

static const char probe_name[] = "probe";

int32_t EXTFUNC_CALL version_info(void) {
    return EXTFUNC_VERSION;
}

int32_t EXTFUNC_CALL funcversion_info(void) {
    return 1;
}

int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10) {
    if (index != 0) {
        return 0;
    }
    *v1 = FUNCTIONDEFINITION_NAME_VALUE_OF(probe_name);
    *v2 = 0;
    *v3 = EXTFUNC_ANY_COUNT;
    *v4 = 0;
    *v5 = 0;
    *v6 = 0;
    *v7 = 0;
    *v8 = 0;
    *v9 = 0;
    *v10 = 0;
    return 1;
}

int32_t EXTFUNC_CALL set_gv(void* globals) {
    const HostGlobals* record = (const HostGlobals*)globals;
    return record->startSentinel == HOSTGLOBALS_START_SENTINEL &&
           record->endSentinel == HOSTGLOBALS_END_SENTINEL;
}

int32_t EXTFUNC_CALL simulation_setup(int32_t value) {
    return value > 0;
}

int32_t EXTFUNC_CALL simulation_shutdown(int32_t value) {
    return value > 0;
}

int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id) {
    const ExtInputs* inputs = (const ExtInputs*)(intptr_t)a;
    double* result = (double*)(intptr_t)b;
    if (id != 0 || inputs->count < 0) {
        return EXTFUNC_RESULT_FAILED;
    }
    *result = (double)inputs->count;
    return EXTFUNC_RESULT_OK;
}

/* The pointer types agree with the prototypes, and a call through them compiles. */
int32_t probe_call_through_pointers(void) {
    PFN_VERSION_INFO version = version_info;
    PFN_USER_DEFINITION definition = user_definition;
    FunctionDefinition def;
    def.name = 0;
    return version() == EXTFUNC_VERSION &&
           definition(1, &def.name, &def.value2, &def.value3, &def.value4, &def.id, &def.value6,
                      &def.value7, &def.value8, &def.value9, &def.value10) == 0 &&
           FUNCTIONDEFINITION_NAME(def) == 0;
}

#ifdef EXTFUNC_PROBE_FAILING_ASSERTION
/* A false check must stop the compile and show its message. */
EXTFUNC_STATIC_ASSERT(sizeof(HostGlobals) == 1, "probe: this check is false on purpose");
#endif
