// Calling an entry point while watching the stack pointer.
#pragma once

#include <cstdint>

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

} // namespace bc::platform
