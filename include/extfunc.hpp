// extfunc.hpp - C++ helpers for external function libraries (C++11 and later).
//
// extfunc.h is the interface; this header adds what C++ plug-ins need on top of it:
//
//   - extfunc::Guarded(name, body): runs an entry point's body and lets no exception out. A C++
//     exception that leaves an entry point ends the host (a statically linked runtime calls
//     std::terminate) or reaches code that cannot handle it; Guarded catches everything, reports
//     it through the callback set once with extfunc::SetExceptionReporter (or an
//     extfunc::ReporterRegistration object), and answers 0 (failure). It is noexcept: an
//     exception of the reporter itself is swallowed too.
//   - extfunc::Function and the table helpers Define and Evaluate: a table of functions becomes
//     user_definition and korbat_external in one line each. The table is a C array, a
//     std::array or a std::vector; each function is a plain function, a function with a context
//     pointer of its own, or a functor (extfunc::FunctorFunction).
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
// std::exception for its text, and tables are C arrays only.
#ifndef EXTFUNC_HPP
#define EXTFUNC_HPP

#include "extfunc.h"

#include <stddef.h>
#ifndef EXTFUNC_NO_STD_EXCEPTION
#include <array>
#include <exception>
#include <vector>
#endif

namespace extfunc {

// Told the entry point's name and what the exception said, for a log of the plug-in's own. An
// exception it throws is swallowed by the barrier (the plug-in's answer stays 0).
typedef void (*ExceptionReporter)(const char* entryPoint, const char* what);

namespace detail {

inline ExceptionReporter& Reporter() noexcept {
    static ExceptionReporter reporter = 0;
    return reporter;
}

// Called inside a catch handler: nothing may leave it, or the exception would leave the entry
// point after all (a reporter that builds a std::string may throw std::bad_alloc).
inline void Report(const char* entryPoint, const char* what) noexcept {
    ExceptionReporter reporter = Reporter();
    if (!reporter)
        return;
    try {
        reporter(entryPoint, what);
    } catch (...) {
    }
}

} // namespace detail

// Sets the reporter once, before the host calls in: in DllMain, or through a
// ReporterRegistration object at namespace scope. 0 reports nothing.
inline void SetExceptionReporter(ExceptionReporter reporter) noexcept {
    detail::Reporter() = reporter;
}

// An object at namespace scope sets the reporter when the DLL is loaded:
//     const extfunc::ReporterRegistration kReporter(ReportException);
struct ReporterRegistration {
    explicit ReporterRegistration(ExceptionReporter reporter) noexcept {
        SetExceptionReporter(reporter);
    }
};

// Runs body() and answers its result; an exception that leaves it is reported and answers 0.
template <typename Body> int32_t Guarded(const char* entryPoint, Body body) noexcept {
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

// Writes the result and answers true, or answers false for inputs outside its domain; it may
// throw (Evaluate runs it under Guarded).
typedef bool (*Evaluator)(const double* inputs, int32_t count, double* result);
// The same with the context pointer of its table entry.
typedef bool (*ContextEvaluator)(void* context, const double* inputs, int32_t count,
                                 double* result);

// One function of a table: what user_definition describes and what korbat_external runs, with
// a plain evaluation function or one that is given a context pointer of its own:
//     {"scale", 2, 2, "input 1 times input 2", Scale},
//     {"gain", 1, 1, "input 1 times the model's gain", Gain, &model},
struct Function {
    constexpr Function(const char* name_, int32_t leastInputs_, int32_t mostInputs_,
                       const char* description_, Evaluator evaluate_)
        : name(name_), leastInputs(leastInputs_), mostInputs(mostInputs_),
          description(description_), evaluate(evaluate_), evaluateWith(0), context(0) {}
    constexpr Function(const char* name_, int32_t leastInputs_, int32_t mostInputs_,
                       const char* description_, ContextEvaluator evaluateWith_, void* context_)
        : name(name_), leastInputs(leastInputs_), mostInputs(mostInputs_),
          description(description_), evaluate(0), evaluateWith(evaluateWith_), context(context_) {}

    const char* name;        // what the host shows: static text, stable across releases
    int32_t leastInputs;     // value 2
    int32_t mostInputs;      // value 3; EXTFUNC_ANY_COUNT for no limit
    const char* description; // value 6: static text, or 0
    Evaluator evaluate;      // or 0 when evaluateWith is given
    ContextEvaluator evaluateWith;
    void* context; // what evaluateWith is given
};

namespace detail {

template <typename Functor>
bool CallFunctor(void* functor, const double* inputs, int32_t count, double* result) {
    return (*static_cast<Functor*>(functor))(inputs, count, result);
}

} // namespace detail

// A function whose evaluation is a functor object: a lambda with captures, or an object of a
// class with bool operator()(const double* inputs, int32_t count, double* result). The functor
// is referred to, not copied: it must outlive the table (a static object, for instance).
template <typename Functor>
Function FunctorFunction(const char* name, int32_t leastInputs, int32_t mostInputs,
                         const char* description, Functor& functor) {
    return Function(name, leastInputs, mostInputs, description, &detail::CallFunctor<Functor>,
                    &functor);
}

namespace detail {

inline int32_t DefineFrom(const Function* functions, size_t count, int32_t index, int32_t* v1,
                          int32_t* v2, int32_t* v3, int32_t* v4, int32_t* v5, int32_t* v6,
                          int32_t* v7, int32_t* v8, int32_t* v9, int32_t* v10) {
    if (index < 0 || static_cast<size_t>(index) >= count)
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

inline int32_t EvaluateFrom(const Function* functions, size_t count, int32_t a, int32_t b,
                            int32_t id) {
    const ExtInputs* inputs = reinterpret_cast<const ExtInputs*>(static_cast<intptr_t>(a));
    double* result = reinterpret_cast<double*>(static_cast<intptr_t>(b));
    if (id < 0 || static_cast<size_t>(id) >= count || !inputs || !result ||
        (inputs->count > 0 && !inputs->values))
        return EXTFUNC_RESULT_FAILED;
    const Function& f = functions[id];
    if (inputs->count < f.leastInputs ||
        (f.mostInputs != EXTFUNC_ANY_COUNT && inputs->count > f.mostInputs))
        return EXTFUNC_RESULT_FAILED;
    return Guarded(EXTFUNC_NAME_KORBAT_EXTERNAL, [&]() -> int32_t {
        const bool written = f.evaluateWith
                                 ? f.evaluateWith(f.context, inputs->values, inputs->count, result)
                             : f.evaluate ? f.evaluate(inputs->values, inputs->count, result)
                                          : false;
        return written ? EXTFUNC_RESULT_OK : EXTFUNC_RESULT_FAILED;
    });
}

} // namespace detail

// user_definition for a table whose indexes are the function ids.
template <size_t N>
int32_t Define(const Function (&functions)[N], int32_t index, int32_t* v1, int32_t* v2, int32_t* v3,
               int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7, int32_t* v8, int32_t* v9,
               int32_t* v10) {
    return detail::DefineFrom(functions, N, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
}

// korbat_external for such a table, under the reference host's conventions: a is the address of
// the ExtInputs, b that of the result. A count outside the function's own is refused, as are an
// unknown id and an exception.
template <size_t N>
int32_t Evaluate(const Function (&functions)[N], int32_t a, int32_t b, int32_t id) {
    return detail::EvaluateFrom(functions, N, a, b, id);
}

#ifndef EXTFUNC_NO_STD_EXCEPTION
template <size_t N>
int32_t Define(const std::array<Function, N>& functions, int32_t index, int32_t* v1, int32_t* v2,
               int32_t* v3, int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7, int32_t* v8,
               int32_t* v9, int32_t* v10) {
    return detail::DefineFrom(functions.data(), N, index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
}

template <size_t N>
int32_t Evaluate(const std::array<Function, N>& functions, int32_t a, int32_t b, int32_t id) {
    return detail::EvaluateFrom(functions.data(), N, a, b, id);
}

// A table filled at run time: fill it before the host's first call (in DllMain or a static
// initializer) and leave it unchanged while the DLL is loaded, since the host keeps each name's
// address and calls by index.
inline int32_t Define(const std::vector<Function>& functions, int32_t index, int32_t* v1,
                      int32_t* v2, int32_t* v3, int32_t* v4, int32_t* v5, int32_t* v6, int32_t* v7,
                      int32_t* v8, int32_t* v9, int32_t* v10) {
    return detail::DefineFrom(functions.data(), functions.size(), index, v1, v2, v3, v4, v5, v6, v7,
                              v8, v9, v10);
}

inline int32_t Evaluate(const std::vector<Function>& functions, int32_t a, int32_t b, int32_t id) {
    return detail::EvaluateFrom(functions.data(), functions.size(), a, b, id);
}
#endif

} // namespace extfunc

#endif // EXTFUNC_HPP
