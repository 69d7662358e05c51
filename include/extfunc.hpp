// extfunc.hpp - C++ helpers for external function libraries (C++11 and later).
//
// extfunc.h is the interface; this header adds what C++ plug-ins need on top of it:
//
//   - extfunc::Guarded(name, body): runs an entry point's body and lets no exception out. A C++
//     exception that leaves an entry point ends the host (a statically linked runtime calls
//     std::terminate) or reaches code that cannot handle it; Guarded catches everything, reports
//     it through the callback set with extfunc::SetExceptionReporter, and answers 0 (failure).
//   - extfunc::Function and the table helpers Define and Evaluate: a table of functions becomes
//     user_definition and korbat_external in one line each.
//
//     static const extfunc::Function kFunctions[] = {
//         {"scale", 2, 2, "input 1 times input 2", Scale},
//     };
//     extern "C" int32_t EXTFUNC_CALL user_definition(int32_t index, int32_t* v1, ...) {
//         return extfunc::Guarded("user_definition", [&] {
//             return extfunc::Define(kFunctions, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
//         });
//     }
//
// Export the entry points undecorated through a .def file, as for C (brindlecast_add_plugin in
// the package's CMake configuration writes it).
//
// A build without the C++ standard library (an MSVC-ABI build with /nodefaultlib, for instance)
// defines EXTFUNC_NO_STD_EXCEPTION: the barrier then catches everything without asking
// std::exception for its text.
#ifndef EXTFUNC_HPP
#define EXTFUNC_HPP

#include "extfunc.h"

#include <stddef.h>
#ifndef EXTFUNC_NO_STD_EXCEPTION
#include <exception>
#endif

namespace extfunc {

// Told the entry point's name and what the exception said, for a log of the plug-in's own.
typedef void (*ExceptionReporter)(const char* entryPoint, const char* what);

namespace detail {

inline ExceptionReporter& Reporter() {
    static ExceptionReporter reporter = 0;
    return reporter;
}

inline void Report(const char* entryPoint, const char* what) {
    if (ExceptionReporter reporter = Reporter())
        reporter(entryPoint, what);
}

} // namespace detail

// Set once, before the host calls in (in DllMain, for example); 0 reports nothing.
inline void SetExceptionReporter(ExceptionReporter reporter) {
    detail::Reporter() = reporter;
}

// Runs body() and answers its result; an exception that leaves it is reported and answers 0.
// The reporter itself must not throw.
template <typename Body> int32_t Guarded(const char* entryPoint, Body body) {
    try {
        return body();
#ifndef EXTFUNC_NO_STD_EXCEPTION
    } catch (const std::exception& e) {
        detail::Report(entryPoint, e.what());
#endif
    } catch (...) {
        detail::Report(entryPoint, "an exception of a type not derived from std::exception");
    }
    return 0;
}

// One function of a table: what user_definition describes and what korbat_external runs.
struct Function {
    const char* name;        // what the host shows: static text, stable across releases
    int32_t leastInputs;     // value 2
    int32_t mostInputs;      // value 3; EXTFUNC_ANY_COUNT for no limit
    const char* description; // value 6: static text, or 0
    // Writes the result and answers true, or answers false for inputs outside its domain; it may
    // throw (Evaluate runs it under Guarded).
    bool (*evaluate)(const double* inputs, int32_t count, double* result);
};

// user_definition for a table whose indexes are the function ids.
template <size_t N>
int32_t Define(const Function (&functions)[N], int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
               int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7, int32_t* v8, int32_t* v9,
               int32_t* v10) {
    if (index < 0 || static_cast<size_t>(index) >= N)
        return 0;
    const Function& f = functions[index];
    *v1 = FUNCTIONDEFINITION_NAME_VALUE_OF(f.name);
    *v2 = f.leastInputs;
    *v3 = f.mostInputs;
    *v4 = 0;
    *v5 = index;
    *v6 = f.description ? FUNCTIONDEFINITION_NAME_VALUE_OF(f.description) : 0;
    *v7 = *v8 = *v9 = *v10 = 0;
    return 1;
}

// korbat_external for such a table, under the reference host's conventions: a is the address of
// the ExtInputs, b that of the result. A count outside the function's own is refused, as are an
// unknown id and an exception.
template <size_t N>
int32_t Evaluate(const Function (&functions)[N], int32_t a, int32_t b, int32_t id) {
    const ExtInputs* inputs = reinterpret_cast<const ExtInputs*>(static_cast<intptr_t>(a));
    double* result = reinterpret_cast<double*>(static_cast<intptr_t>(b));
    if (id < 0 || static_cast<size_t>(id) >= N || !inputs || !result ||
        (inputs->count > 0 && !inputs->values))
        return EXTFUNC_RESULT_FAILED;
    const Function& f = functions[id];
    if (inputs->count < f.leastInputs ||
        (f.mostInputs != EXTFUNC_ANY_COUNT && inputs->count > f.mostInputs))
        return EXTFUNC_RESULT_FAILED;
    return Guarded(EXTFUNC_NAME_KORBAT_EXTERNAL, [&]() -> int32_t {
        return f.evaluate(inputs->values, inputs->count, result) ? EXTFUNC_RESULT_OK
                                                                 : EXTFUNC_RESULT_FAILED;
    });
}

} // namespace extfunc

#endif // EXTFUNC_HPP
