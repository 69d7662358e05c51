#pragma once
// Programming errors (misuse of the library, a pointer that is not a block) stop the process with
// the condition's text. The checks are cheap and stay in every build configuration.

namespace bc {
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);
}

#define BC_ASSERT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : ::bc::AssertionFailed(#condition, __FILE__, __LINE__))
