/*
 * Counts down the allocation points reached and throws at the chosen one, with one atomic counter
 * shared by all threads.
 */
#include "allocation_seam.h"

#include <atomic>
#include <new>

namespace bc::seam {

namespace {
std::atomic<unsigned> s_nPointsLeft{0};
} // namespace

void FailAtAllocationPoint(unsigned nPoint) {
    s_nPointsLeft.store(nPoint);
}

void ReachAllocationPoint() {
    unsigned nLeft = s_nPointsLeft.load();
    // A failed exchange reloads nLeft, so each call takes its own count. Armed with 3, the calls
    // see 3, 2 and 1, and the third throws; at 0 nothing changes.
    while (nLeft != 0 && !s_nPointsLeft.compare_exchange_weak(nLeft, nLeft - 1)) {
    }
    if (nLeft == 1)
        throw std::bad_alloc();
}

} // namespace bc::seam
