// A call that must be made a jump.
#pragma once

// BC_TAIL_CALL return f(args); -- the caller's frame is gone before f runs, and f returns to the
// caller's caller. f must take the caller's own parameters' types, by the same convention. GCC
// makes every such call in tail position a jump when it optimises; clang only when told to (the
// tests check the behaviour on both builds).
#if defined(__clang__)
#define BC_TAIL_CALL [[clang::musttail]]
#else
#define BC_TAIL_CALL
#endif
