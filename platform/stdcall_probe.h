// Calling an entry point while watching the stack pointer.
#pragma once

#include <cstdint>

// The thunk behind CallKeepingStack, in assembly (stdcall_probe.cpp).
extern "C" std::int32_t bc_call3_keeping_stack(const void* entry, std::int32_t a, std::int32_t b,
                                               std::int32_t c);

namespace bc::platform {

// The result of one probed call.
struct ProbedCall {
    std::int32_t result = 0;      // what the entry point answered (EAX)
    std::int32_t bytesPopped = 0; // bytes of arguments the callee removed from the stack
};

// Pushes argCount 32-bit arguments (args[0] last, so it is the first argument) and calls entry.
// A stdcall function removes 4 * argCount bytes; a cdecl one removes none. The stack is made
// whole again either way.
ProbedCall CallProbingStack(const void* entry, const std::int32_t* args, int argCount);

// The evaluation's call, korbat_external(a, b, id), made as cheaply as a direct one: the stack
// pointer is restored from the frame afterwards, so that an entry point of either convention
// leaves the caller's stack whole whatever code the compiler made around the call.
inline std::int32_t CallKeepingStack(const void* entry, std::int32_t a, std::int32_t b,
                                     std::int32_t c) {
    return bc_call3_keeping_stack(entry, a, b, c);
}

// What a 32-bit stack slot holds for each kind of argument an entry point takes.
inline std::int32_t StackArgument(std::int32_t value) {
    return value;
}
inline std::int32_t StackArgument(void* pointer) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(pointer));
}

// Any other call of a plug-in's entry point, through the probing thunk, which restores the stack
// pointer afterwards: an entry point built with the C calling convention leaves its arguments on
// the stack, and our own code must not go on with a stack pointer that moved under it.
template <typename Entry, typename... Args>
std::int32_t CallKeepingStack(Entry entry, Args... args) {
    const std::int32_t arguments[sizeof...(Args) + 1] = {StackArgument(args)..., 0};
    return CallProbingStack(reinterpret_cast<const void*>(entry), arguments,
                            static_cast<int>(sizeof...(Args)))
        .result;
}

} // namespace bc::platform
