#pragma once
// What a user's own code gets from its C runtime on Windows for the peers' inner loops: memchr and
// wmemchr in SSE2 (the runtime of current compilers has vectorized ones; Wine's are plain loops),
// and a byte swap compiled for SSE2, as compilers that target SSE2 by default build it. Like
// TextFile's SSE2 kernels, these are used only when the processor has SSE2.

#include <cstddef>

// The first char or wchar_t equal to value among the n at p, or nullptr.
const char* PeerMemchr(const char* p, char value, std::size_t n);
const wchar_t* PeerWmemchr(const wchar_t* p, wchar_t value, std::size_t n);
// Exchanges the two bytes of each of the n units at p.
void PeerSwapBytes(wchar_t* p, std::size_t n);
