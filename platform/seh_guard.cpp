// The structured-exception guard: a frame of our own on the thread's exception chain.
//
// With MSVC the whole file would be this, and nothing here would be needed:
//
//     GuardOutcome outcome;
//     __try {
//         fn(context);
//     } __except (Claim(GetExceptionInformation(), outcome)) { // EXCEPTION_EXECUTE_HANDLER when
//         outcome.raised = true;                              // IsCaughtBySehGuard, else
//     }                                                       // EXCEPTION_CONTINUE_SEARCH
//     return outcome;
//
// GCC has no __try, so the frame that MSVC's runtime would build is built by hand. On i686 the
// thread's handlers are a chain of records {previous, handler} on the stack, the newest at the
// head, NT_TIB::ExceptionList (FS:[0]). The system asks each handler in turn, from the newest, so
// ours is asked only after every frame of the callee has declined. Ours claims the exception,
// has the system unwind the frames above it (RtlUnwind to our record: their handlers see the
// unwinding and their destructors run), then jumps back into CallUnderSehGuard with the stack
// and frame pointers it had before the call (__builtin_setjmp/__builtin_longjmp, which restore
// only those; GCC keeps nothing else in registers across the __builtin_setjmp).
//
// Windows calls a handler only if its image allows it: the image must not be marked NO_SEH and,
// if it carries a SafeSEH table, the table must list the handler. GNU ld writes no such table.
#include "platform/seh_guard.h"

#include <windows.h>

#include <cstdint>

#if !defined(__GNUC__) || !defined(__i386__)
#error "The structured-exception guard is written for GCC on i686; see the comment above."
#endif

namespace bc::platform {

namespace {

// winbase.h names it EXCEPTION_POSSIBLE_DEADLOCK after STATUS_POSSIBLE_DEADLOCK, which MinGW's
// headers lack.
constexpr DWORD POSSIBLE_DEADLOCK = 0xC0000194;

// Processor faults and fatal conditions: after one of these the process may be corrupted, so
// the exception goes on to the host's handlers as though the guard were not there.
const DWORD UNCAUGHT_CODES[] = {
    EXCEPTION_ACCESS_VIOLATION,
    EXCEPTION_DATATYPE_MISALIGNMENT,
    EXCEPTION_BREAKPOINT,
    EXCEPTION_SINGLE_STEP,
    EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
    EXCEPTION_FLT_DENORMAL_OPERAND,
    EXCEPTION_FLT_DIVIDE_BY_ZERO,
    EXCEPTION_FLT_INEXACT_RESULT,
    EXCEPTION_FLT_INVALID_OPERATION,
    EXCEPTION_FLT_OVERFLOW,
    EXCEPTION_FLT_STACK_CHECK,
    EXCEPTION_FLT_UNDERFLOW,
    STATUS_FLOAT_MULTIPLE_FAULTS, // the SSE floating-point faults and traps
    STATUS_FLOAT_MULTIPLE_TRAPS,
    EXCEPTION_INT_DIVIDE_BY_ZERO,
    EXCEPTION_INT_OVERFLOW,
    EXCEPTION_PRIV_INSTRUCTION,
    EXCEPTION_ILLEGAL_INSTRUCTION,
    EXCEPTION_IN_PAGE_ERROR,
    EXCEPTION_STACK_OVERFLOW,
    EXCEPTION_NONCONTINUABLE_EXCEPTION,
    EXCEPTION_INVALID_DISPOSITION,
    EXCEPTION_GUARD_PAGE,
    EXCEPTION_INVALID_HANDLE,
    POSSIBLE_DEADLOCK,
    STATUS_HEAP_CORRUPTION,
    STATUS_STACK_BUFFER_OVERRUN,
};

// The system's registration record first, in the layout it expects; then what the way back needs.
struct GuardFrame {
    GuardFrame* previous;
    void* handler;
    void* jumpBuffer[5]; // __builtin_setjmp's buffer
    GuardOutcome* outcome;
    GuardScope scope;
};

// The frame of CallObservingUnwind: the registration record, then what its handler calls.
struct ObserverFrame {
    ObserverFrame* previous;
    void* handler;
    void (*onUnwind)(void*);
    void* context;
};

template <typename Frame> void Link(Frame& frame) {
    NT_TIB* tib = CurrentThreadInformationBlock();
    frame.previous = reinterpret_cast<Frame*>(tib->ExceptionList);
    tib->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(&frame);
}

template <typename Frame> void Unlink(const Frame& frame) {
    CurrentThreadInformationBlock()->ExceptionList =
        reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(frame.previous);
}

// RtlUnwind(frame, nullptr, record, nullptr): the system calls the handlers of the frames above
// ours with EXCEPTION_UNWINDING and unlinks them, leaving ours at the head. As MSVC's runtime does
// around the same call, the callee-saved registers and the frame pointer are saved here rather
// than trusted to survive it.
void UnwindTo(GuardFrame* frame, EXCEPTION_RECORD* record) {
    asm volatile("pushl %%ebp\n\t"
                 "pushl $0\n\t" // ReturnValue
                 "pushl %1\n\t" // ExceptionRecord
                 "pushl $0\n\t" // TargetIp: come back here
                 "pushl %0\n\t" // TargetFrame
                 "call _RtlUnwind@16\n\t"
                 "popl %%ebp"
                 : "+a"(frame), "+d"(record)
                 :
                 : "ebx", "ecx", "esi", "edi", "memory", "cc");
}

void Record(const EXCEPTION_RECORD& record, GuardOutcome& outcome) {
    outcome.raised = true;
    outcome.fault = !IsCaughtBySehGuard(record.ExceptionCode);
    outcome.code = record.ExceptionCode;
    outcome.parameterCount = record.NumberParameters;
    for (DWORD i = 0; i < record.NumberParameters && i < GUARD_PARAMETER_LIMIT; ++i)
        outcome.parameters[i] = record.ExceptionInformation[i];
}

// Called by the system as the frame's handler (the same signature as MSVC's _except_handler).
extern "C" EXCEPTION_DISPOSITION __cdecl BrindlecastSehGuardHandler(EXCEPTION_RECORD* record,
                                                                    void* establisherFrame,
                                                                    CONTEXT*, void*) {
    // Asked again while the system unwinds (for an exception caught further down the stack, or
    // on the way back to our own frame): nothing of ours to clean up.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardFrame* frame = static_cast<GuardFrame*>(establisherFrame);
    if (frame->scope == GuardScope::RAISED_EXCEPTIONS && !IsCaughtBySehGuard(record->ExceptionCode))
        return ExceptionContinueSearch;
    Record(*record, *frame->outcome);
    UnwindTo(frame, record);
    __builtin_longjmp(frame->jumpBuffer, 1);
}

// The observer's handler: asked only while the system unwinds through its frame (it declines
// every exception it is asked to handle).
extern "C" EXCEPTION_DISPOSITION __cdecl BrindlecastUnwindObserver(EXCEPTION_RECORD* record,
                                                                   void* establisherFrame, CONTEXT*,
                                                                   void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        const ObserverFrame* frame = static_cast<const ObserverFrame*>(establisherFrame);
        frame->onUnwind(frame->context);
    }
    return ExceptionContinueSearch;
}

} // namespace

NT_TIB* CurrentThreadInformationBlock() {
    // NT_TIB::Self, at FS:[0x18].
    NT_TIB* tib;
    asm("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

bool IsCaughtBySehGuard(std::uint32_t code) {
    for (DWORD uncaught : UNCAUGHT_CODES)
        if (code == uncaught)
            return false;
    return true;
}

GuardOutcome CallUnderSehGuard(void (*fn)(void* context), void* context, GuardScope scope) {
    GuardOutcome outcome;
    GuardFrame frame{};
    frame.handler = reinterpret_cast<void*>(&BrindlecastSehGuardHandler);
    frame.outcome = &outcome;
    frame.scope = scope;
    if (__builtin_setjmp(frame.jumpBuffer) == 0) {
        Link(frame);
        try {
            fn(context);
        } catch (...) {
            Unlink(frame);
            throw;
        }
    }
    // Returned, or back from the handler: either way our record is at the head of the chain.
    Unlink(frame);
    // Back on this frame, far above the overflow: there is stack to set the guard page again.
    if (outcome.raised && outcome.code == EXCEPTION_STACK_OVERFLOW)
        RestoreStackGuardPage();
    return outcome;
}

void CallObservingUnwind(void (*fn)(void* context), void (*onUnwind)(void* context),
                         void* context) {
    ObserverFrame frame;
    frame.handler = reinterpret_cast<void*>(&BrindlecastUnwindObserver);
    frame.onUnwind = onUnwind;
    frame.context = context;
    Link(frame);
    try {
        fn(context);
    } catch (...) {
        Unlink(frame);
        throw;
    }
    Unlink(frame);
}

// As MSVC's _resetstkoflw does: the lowest committed page of the stack above its reserved part
// (the system keeps the stack's bottom page for itself) becomes the guard page again, provided it
// lies below the page of the stack pointer.
bool RestoreStackGuardPage() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    volatile char here = 0;
    const std::uintptr_t stackPointer = reinterpret_cast<std::uintptr_t>(&here);
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0)
        return false;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    std::uintptr_t guard = base + page;
    if (VirtualQuery(reinterpret_cast<void*>(guard), &region, sizeof region) == 0)
        return false;
    if (region.State == MEM_RESERVE)
        guard = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (guard + page > (stackPointer & ~(page - 1)))
        return false;
    if (VirtualQuery(reinterpret_cast<void*>(guard), &region, sizeof region) == 0)
        return false;
    if ((region.Protect & PAGE_GUARD) != 0)
        return true;
    DWORD previous = 0;
    return VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD,
                          &previous) != FALSE;
}

} // namespace bc::platform
