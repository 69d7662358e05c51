#pragma once
// Points where building the function table allocates. A test build of this folder
// (BC_ALLOCATION_SEAM) can make the allocation at such a point fail, to show what the host gets
// when memory runs out there; every other build compiles the points to nothing.

#ifdef BC_ALLOCATION_SEAM
namespace bc::seam {
// From now on, the nth point reached (1 for the next) throws std::bad_alloc, once; 0 disarms.
void FailAtAllocationPoint(unsigned nPoint);
void ReachAllocationPoint();
} // namespace bc::seam
#endif

inline void TableAllocationPoint() {
#ifdef BC_ALLOCATION_SEAM
    bc::seam::ReachAllocationPoint();
#endif
}
