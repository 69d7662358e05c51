#include "peer_search.h"

#include "platform/sse2_target.h"
#include "textfile_kernels_shared.h" // LowestSetBit

#include <emmintrin.h>

#include <cstdint>

namespace {

constexpr std::size_t VECTOR_BYTES = 16;

// The equal bytes (or the bytes of equal units) of one vector, a bit a byte.
BC_SSE2_TARGET inline std::uint32_t EqualBytes(const void* at, __m128i pattern, bool units) {
    const __m128i v = _mm_load_si128(static_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(units ? _mm_cmpeq_epi16(v, pattern) : _mm_cmpeq_epi8(v, pattern)));
}

// The first byte index in [0, bytes) at which an element equal to the pattern starts, or bytes.
// Reads whole aligned vectors, as the runtimes' own functions do: the first and the last may
// reach outside the range, never outside its memory pages. Two vectors a step in between.
BC_SSE2_TARGET inline std::size_t FindAligned(const char* p, std::size_t bytes, __m128i pattern,
                                              bool units) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t skew = address & (VECTOR_BYTES - 1);
    const char* block = p - skew;
    const char* const end = p + bytes;
    std::uint32_t mask = EqualBytes(block, pattern, units) & (~0u << skew);
    for (;;) {
        if (mask != 0) {
            const std::size_t at = static_cast<std::size_t>(block - p) +
                                   static_cast<std::size_t>(kernels::LowestSetBit(mask));
            return at < bytes ? at : bytes;
        }
        block += VECTOR_BYTES;
        if (block >= end)
            return bytes;
        while (static_cast<std::size_t>(end - block) > 2 * VECTOR_BYTES) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
            const __m128i b =
                _mm_load_si128(reinterpret_cast<const __m128i*>(block + VECTOR_BYTES));
            const __m128i hits =
                units ? _mm_or_si128(_mm_cmpeq_epi16(a, pattern), _mm_cmpeq_epi16(b, pattern))
                      : _mm_or_si128(_mm_cmpeq_epi8(a, pattern), _mm_cmpeq_epi8(b, pattern));
            if (_mm_movemask_epi8(hits) != 0)
                break;
            block += 2 * VECTOR_BYTES;
        }
        mask = EqualBytes(block, pattern, units);
    }
}

} // namespace

BC_SSE2_TARGET const char* PeerMemchr(const char* p, char value, std::size_t n) {
    if (n == 0)
        return nullptr;
    const std::size_t at = FindAligned(p, n, _mm_set1_epi8(value), false);
    return at < n ? p + at : nullptr;
}

BC_SSE2_TARGET const wchar_t* PeerWmemchr(const wchar_t* p, wchar_t value, std::size_t n) {
    if (n == 0)
        return nullptr;
    if (reinterpret_cast<std::uintptr_t>(p) & 1) { // units that straddle the vectors
        for (; n > 0; --n, ++p) {
            if (*p == value)
                return p;
        }
        return nullptr;
    }
    const std::size_t bytes = n * sizeof(wchar_t);
    const std::size_t at = FindAligned(reinterpret_cast<const char*>(p), bytes,
                                       _mm_set1_epi16(static_cast<short>(value)), true);
    return at < bytes ? p + at / sizeof(wchar_t) : nullptr;
}

BC_SSE2_TARGET void PeerSwapBytes(wchar_t* p, std::size_t n) {
    constexpr std::size_t VECTOR_UNITS = VECTOR_BYTES / sizeof(wchar_t);
    std::size_t i = 0;
    for (; n - i >= VECTOR_UNITS; i += VECTOR_UNITS) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_loadu_si128(at);
        _mm_storeu_si128(at, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    for (; i < n; ++i)
        p[i] = static_cast<wchar_t>((p[i] >> 8) | (p[i] << 8));
}
