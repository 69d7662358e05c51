// Compiling single functions for SSE2 in a module that as a whole assumes only i686.
#pragma once

// Put in front of a function whose body uses the SSE2 intrinsics of <emmintrin.h>. GCC and Clang
// compile such intrinsics only inside functions built for a target that has them; MSVC compiles
// them anywhere and needs nothing. The function must be called only after the processor has been
// found to support SSE2.
#if defined(__GNUC__) || defined(__clang__)
#define BC_SSE2_TARGET __attribute__((target("sse2")))
#else
#define BC_SSE2_TARGET
#endif
