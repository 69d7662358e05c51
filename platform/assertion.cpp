/*
 * Prints a failed check's condition and place, then aborts the process.
 */
#include "platform/assertion.h"

#include <cstdio>
#include <cstdlib>

namespace bc {
void AssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
} // namespace bc
