/*
 * extfunc.h - the external function interface.
 *
 * An external function library is a 32-bit Windows DLL that exports the seven entry points below
 * under exactly these names: no leading underscore, no "@n" suffix (export them through a .def
 * file). All seven use the stdcall convention of the Windows API; every argument and every result
 * is 32 bits wide. This header compiles as C (C89 and later) and as C++ (C++98 and later), for
 * plug-in and host authors alike, and only for 32-bit x86 targets.
 *
 * What a host does with a library, in order:
 *   1. load it and look up the seven entry points by name;
 *   2. version_info(), then funcversion_info();
 *   3. user_definition(0, ...), user_definition(1, ...), ... until the first call answering 0:
 *      function indexes are dense from 0;
 *   4. set_gv() with the host's global record, simulation_setup() and simulation_shutdown()
 *      around each run, korbat_external() to evaluate a function;
 *   5. unload it.
 *
 * version_info, funcversion_info, user_definition and korbat_external are required: a DLL that
 * lacks one of them is not an external function library. set_gv, simulation_setup and
 * simulation_shutdown are optional; a missing set_gv counts as accepting the record, a missing
 * set-up or shut-down counts as failing.
 *
 * Threads and re-entry, as a multiplexer (brindlecast.dll) answers them: version_info,
 * funcversion_info, user_definition and korbat_external may run on any number of threads at once.
 * set_gv, simulation_setup, simulation_shutdown and unloading must not overlap any other call:
 * they can drop a plug-in that another thread is running. One of those three called again on the
 * thread that is running one of them (from the host's message callback, or by a plug-in from
 * inside its own entry point) answers 0 at once, calls no plug-in and logs nothing; the outer call
 * completes as if it had not been made. A multiplexer never loads another copy of itself: every
 * build carries a marker resource (type "BRINDLECAST", name "MULTIPLEXER"), found in a candidate
 * before any of its code runs, and a candidate that carries it is skipped.
 */
#ifndef EXTFUNC_H
#define EXTFUNC_H

/* Every address in the interface is 32 bits wide and every entry point is stdcall: the contract
 * exists for 32-bit x86 only, and a 64-bit DLL cannot load into a 32-bit host anyway. */
#if !defined(_M_IX86) && !defined(__i386__)
#error "external function libraries are 32-bit x86 DLLs: build for i686 (MSVC: -A Win32)"
#define EXTFUNC_WRONG_TARGET
#endif

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version. A multiplexer keeps only plug-ins whose version_info answers this. */
#define EXTFUNC_VERSION 51051

/* The calling convention of every entry point and of the host's message callback. */
#define EXTFUNC_CALL __stdcall

/* The exported names, for GetProcAddress. */
#define EXTFUNC_NAME_VERSION_INFO "version_info"
#define EXTFUNC_NAME_FUNCVERSION_INFO "funcversion_info"
#define EXTFUNC_NAME_SET_GV "set_gv"
#define EXTFUNC_NAME_USER_DEFINITION "user_definition"
#define EXTFUNC_NAME_SIMULATION_SETUP "simulation_setup"
#define EXTFUNC_NAME_SIMULATION_SHUTDOWN "simulation_shutdown"
#define EXTFUNC_NAME_KORBAT_EXTERNAL "korbat_external"

/* ---- The host's global record ------------------------------------------------------------
 * The host owns it and passes its address to set_gv. A library reads three fields, at fixed
 * byte offsets; everything else in the record is the host's. The record is valid only when both
 * sentinels hold their fixed values. A library passes the address on unchanged, never writes
 * into the record and never keeps the address after set_gv returns.
 */
#define HOSTGLOBALS_START_SENTINEL_OFFSET 0
#define HOSTGLOBALS_MESSAGE_CALLBACK_OFFSET 320
#define HOSTGLOBALS_END_SENTINEL_OFFSET 404
#define HOSTGLOBALS_SIZE 408

#define HOSTGLOBALS_START_SENTINEL 0x6C474256u /* the bytes "VBGl" */
#define HOSTGLOBALS_END_SENTINEL 0x4C474245u   /* the bytes "EBGL" */

/* The host's message callback: a message code and a NUL-terminated narrow text. Its result is
 * ignored. A multiplexer sends only code 5, for a plug-in that refused the record and was
 * dropped. */
typedef int32_t(EXTFUNC_CALL* EXTFUNC_MESSAGE_CALLBACK)(int32_t code, const char* text);
#define EXTFUNC_MESSAGE_PLUGIN_DROPPED 5

typedef struct HostGlobals {
    uint32_t startSentinel; /* offset 0 */
    uint8_t hostArea1[HOSTGLOBALS_MESSAGE_CALLBACK_OFFSET - 4];
    EXTFUNC_MESSAGE_CALLBACK messageCallback; /* offset 320 */
    uint8_t hostArea2[HOSTGLOBALS_END_SENTINEL_OFFSET - HOSTGLOBALS_MESSAGE_CALLBACK_OFFSET - 4];
    uint32_t endSentinel; /* offset 404 */
} HostGlobals;

/* ---- Function definitions ----------------------------------------------------------------
 * user_definition(index, &v1, ..., &v10) describes function number `index` through ten 32-bit
 * values:
 *   value 1      the address of the function's name: NUL-terminated narrow text in the ANSI code
 *                page, owned by the library and valid, unchanged, while the library is loaded;
 *   values 2-4   the host's: passed on unchanged;
 *   value 5      the function id: what the library expects as korbat_external's third argument;
 *   values 6-10  the host's: passed on unchanged.
 * The struct below lays the ten values out in that order.
 */
#define FUNCTIONDEFINITION_VALUE_COUNT 10

/* The most functions one library may define. A reader asks for indexes 0 to
 * EXTFUNC_MAX_FUNCTIONS at most: a library whose user_definition does not answer 0 at index
 * EXTFUNC_MAX_FUNCTIONS (after that many functions) is treated as one that failed to load. No
 * real library comes near it; the limit exists so that a user_definition that never answers 0
 * cannot hang the host. */
#define EXTFUNC_MAX_FUNCTIONS 65536
#define FUNCTIONDEFINITION_NAME_VALUE 1
#define FUNCTIONDEFINITION_ID_VALUE 5

typedef struct FunctionDefinition {
    int32_t name; /* value 1: (const char*) address of the name */
    int32_t value2;
    int32_t value3;
    int32_t value4;
    int32_t id; /* value 5 */
    int32_t value6;
    int32_t value7;
    int32_t value8;
    int32_t value9;
    int32_t value10;
} FunctionDefinition;

/* The name of a definition as a pointer, and the value that stores one. */
#define FUNCTIONDEFINITION_NAME(def) ((const char*)(intptr_t)(def).name)
#define FUNCTIONDEFINITION_NAME_VALUE_OF(text) ((int32_t)(intptr_t)(text))

/* ---- The seven entry points --------------------------------------------------------------- */

/* The library's interface version: EXTFUNC_VERSION. */
typedef int32_t(EXTFUNC_CALL* PFN_VERSION_INFO)(void);
/* The library's own function-set version. */
typedef int32_t(EXTFUNC_CALL* PFN_FUNCVERSION_INFO)(void);
/* Non-zero: `index` names a function and the ten values were written; 0: no such function. */
typedef int32_t(EXTFUNC_CALL* PFN_USER_DEFINITION)(int32_t index, int32_t* v1, int32_t* v2,
                                                   int32_t* v3, int32_t* v4, int32_t* v5,
                                                   int32_t* v6, int32_t* v7, int32_t* v8,
                                                   int32_t* v9, int32_t* v10);
/* Non-zero: the host's record is accepted; 0: refused. */
typedef int32_t(EXTFUNC_CALL* PFN_SET_GV)(void* globals);
/* Non-zero: success; 0: failure. The argument is the host's. */
typedef int32_t(EXTFUNC_CALL* PFN_SIMULATION_SETUP)(int32_t value);
typedef int32_t(EXTFUNC_CALL* PFN_SIMULATION_SHUTDOWN)(int32_t value);
/* Evaluates function `id`; a and b are the host's, passed through unchanged. */
typedef int32_t(EXTFUNC_CALL* PFN_KORBAT_EXTERNAL)(int32_t a, int32_t b, int32_t id);

int32_t EXTFUNC_CALL version_info(void);
int32_t EXTFUNC_CALL funcversion_info(void);
int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
                                     int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                                     int32_t* v8, int32_t* v9, int32_t* v10);
int32_t EXTFUNC_CALL set_gv(void* globals);
int32_t EXTFUNC_CALL simulation_setup(int32_t value);
int32_t EXTFUNC_CALL simulation_shutdown(int32_t value);
int32_t EXTFUNC_CALL korbat_external(int32_t a, int32_t b, int32_t id);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* EXTFUNC_STATIC_ASSERT(condition, message): the layout checks below, in every language mode
 * the header supports. C11 and C++11 (and MSVC's C++ since 2010, which keeps __cplusplus at
 * 199711L) have a static assertion that prints the message. Older modes get a typedef of an
 * array whose size is -1 when the condition fails; the compiler then reports "size of array
 * 'extfunc_static_assert_<line>' is negative" and shows this line with its message. The line
 * number keeps each typedef's name unique, as C89 and C99 forbid a repeated typedef. After the
 * wrong-target #error above, every check turns into a true one: the #error stays the only error. */
#define EXTFUNC_STATIC_ASSERT_NAME2(line) extfunc_static_assert_##line
#define EXTFUNC_STATIC_ASSERT_NAME(line) EXTFUNC_STATIC_ASSERT_NAME2(line)
#define EXTFUNC_STATIC_ASSERT_ARRAY(c)                                                             \
    typedef char EXTFUNC_STATIC_ASSERT_NAME(__LINE__)[(c) ? 1 : -1]
#if defined(EXTFUNC_WRONG_TARGET)
#define EXTFUNC_STATIC_ASSERT(c, m) EXTFUNC_STATIC_ASSERT_ARRAY(1)
#elif defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define EXTFUNC_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EXTFUNC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define EXTFUNC_STATIC_ASSERT(c, m) EXTFUNC_STATIC_ASSERT_ARRAY(c)
#endif

EXTFUNC_STATIC_ASSERT(offsetof(HostGlobals, startSentinel) == HOSTGLOBALS_START_SENTINEL_OFFSET,
                      "HostGlobals: the start sentinel must lie at byte 0");
EXTFUNC_STATIC_ASSERT(offsetof(HostGlobals, messageCallback) == HOSTGLOBALS_MESSAGE_CALLBACK_OFFSET,
                      "HostGlobals: the message callback must lie at byte 320");
EXTFUNC_STATIC_ASSERT(offsetof(HostGlobals, endSentinel) == HOSTGLOBALS_END_SENTINEL_OFFSET,
                      "HostGlobals: the end sentinel must lie at byte 404");
EXTFUNC_STATIC_ASSERT(sizeof(HostGlobals) == HOSTGLOBALS_SIZE,
                      "HostGlobals: the record must be 408 bytes");
EXTFUNC_STATIC_ASSERT(sizeof(FunctionDefinition) == 4 * FUNCTIONDEFINITION_VALUE_COUNT,
                      "FunctionDefinition: ten 32-bit values, 40 bytes, without padding");

#endif /* EXTFUNC_H */

/* ==== The reference host's conventions ======================================================
 *
 * The contract above leaves some values to the host. The reference host (exthost.exe) and the
 * sample plug-ins agree on the following; a plug-in that follows them works with exthost as it
 * stands. A multiplexer passes every one of these values through unchanged, so the conventions
 * hold end to end through it.
 *
 * korbat_external(a, b, id):
 *   a   the address of an ExtInputs record: the function's inputs;
 *   b   the address of one double that receives the result;
 *   result  EXTFUNC_RESULT_OK when the result was written, EXTFUNC_RESULT_FAILED when it was not
 *           (inputs the function cannot take: a count outside its range, a value outside its
 *           domain). A host leaves *b untouched and ignores it after a failure.
 *
 * Definition values (user_definition):
 *   value 2  the least number of inputs the function takes;
 *   value 3  the most, or EXTFUNC_ANY_COUNT for no upper limit;
 *   value 4  0, reserved;
 *   value 6  the address of a one-line description, NUL-terminated narrow text owned by the
 *            library like the name, or 0 for none;
 *   values 7-10  0, reserved.
 *
 * simulation_setup(run) and simulation_shutdown(run): the number of the simulation run that
 *   begins or ends, counted from 1 within one load of the library.
 *
 * HostGlobals: the reference host fills the two sentinels and the message callback and zeroes
 *   the rest of the record. The callback writes its text to the host's standard output.
 */
#ifndef EXTFUNC_HOST_CONVENTIONS_H
#define EXTFUNC_HOST_CONVENTIONS_H

/* What korbat_external's first argument points to. */
typedef struct ExtInputs {
    int32_t count;        /* number of values */
    const double* values; /* count values; may be null when count is 0 */
} ExtInputs;

#define EXTFUNC_RESULT_OK 1
#define EXTFUNC_RESULT_FAILED 0

#define FUNCTIONDEFINITION_MIN_INPUTS_VALUE 2
#define FUNCTIONDEFINITION_MAX_INPUTS_VALUE 3
#define FUNCTIONDEFINITION_DESCRIPTION_VALUE 6
#define EXTFUNC_ANY_COUNT (-1)

/* The description of a definition as a pointer (null when there is none). */
#define FUNCTIONDEFINITION_DESCRIPTION(def) ((const char*)(intptr_t)(def).value6)

/* The run number exthost passes to simulation_setup and simulation_shutdown for its one run. */
#define EXTHOST_FIRST_RUN 1

#endif /* EXTFUNC_HOST_CONVENTIONS_H */
