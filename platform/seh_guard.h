// Running a call under a structured-exception frame.
#pragma once

#include <cstddef>
#include <cstdint>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): winnt.h's own tag
struct _NT_TIB;

namespace bc::platform {

// Codes other compilers' runtimes raise for their language's exceptions.
constexpr std::uint32_t MSVC_CPP_EXCEPTION_CODE = 0xE06D7363;   // MSVC's throw ("msc")
constexpr std::uint32_t MSVC_CPP_EXCEPTION_MAGIC = 0x19930520;  // its first parameter
constexpr std::uint32_t DELPHI_EXCEPTION_CODE = 0x0EEDFADE;     // Delphi's raise
constexpr std::uint32_t CPPBUILDER_EXCEPTION_CODE = 0x0EEFFACE; // C++Builder's throw

// The most parameters of the exception that a guarded call's outcome keeps.
constexpr std::size_t GUARD_PARAMETER_LIMIT = 4;

// What a guard takes.
enum class GuardScope {
    // Exceptions raised on purpose (RaiseException); processor faults and fatal conditions go on
    // to the handlers above.
    RAISED_EXCEPTIONS,
    // Every structured exception, processor faults included: for code whose failure must cost
    // only itself (a plug-in read while the host waits). After a stack overflow the thread's
    // guard page is set again, so that the next overflow is reported as one too.
    EVERYTHING,
};

// How a guarded call ended.
struct GuardOutcome {
    bool raised = false;    // a structured exception ended the call
    bool fault = false;     // ... and it was a processor fault or fatal condition
    std::uint32_t code = 0; // its exception code, when raised
    // The exception's parameter count and its first parameters (an MSVC throw passes three:
    // MSVC_CPP_EXCEPTION_MAGIC, the object, its type description), copied before the unwinding.
    std::uint32_t parameterCount = 0;
    std::uintptr_t parameters[GUARD_PARAMETER_LIMIT] = {};
};

// Calls fn(context). An exception raised on purpose through the system (RaiseException: other
// compilers' C++ exceptions, Delphi's, any code of a plug-in's own) that nothing inside the call
// handles is caught here after the frames between have been unwound by the system (their own
// handlers and destructors run; the frames of this program's own code in between are left without
// running their destructors, so keep them free of resources). Processor faults and fatal
// conditions are not caught: they go on to the handlers above, as if the guard were not there.
// fn should not let a C++ exception out; if one leaves it, the frame is unlinked and the
// exception goes on.
// With GuardScope::EVERYTHING, processor faults are caught the same way.
GuardOutcome CallUnderSehGuard(void (*fn)(void* context), void* context,
                               GuardScope scope = GuardScope::RAISED_EXCEPTIONS);

// Calls fn(context) under a frame that catches nothing but is told when the system unwinds
// through it (an exception that fn let out, caught by a handler further down the stack):
// onUnwind(context) then runs, before the frames below are left for good. Like the guard, fn
// should not let a C++ exception out; if one leaves it, the frame is unlinked and it goes on.
void CallObservingUnwind(void (*fn)(void* context), void (*onUnwind)(void* context), void* context);

// Sets the calling thread's stack guard page again after a stack overflow was handled on it (the
// system consumed it to report the overflow). False if the stack has no room left for one.
bool RestoreStackGuardPage();

// Whether CallUnderSehGuard catches an exception of this code: every code except the processor
// faults and fatal conditions (the system's EXCEPTION_* fault codes, heap corruption, stack buffer
// overrun), after which the process may be corrupted and only the host may decide what to do.
bool IsCaughtBySehGuard(std::uint32_t code);

// The calling thread's information block, whose ExceptionList is the head of its chain of
// handler frames (what NtCurrentTeb gives, without the intrinsic GCC 12 misreports).
_NT_TIB* CurrentThreadInformationBlock();

} // namespace bc::platform
