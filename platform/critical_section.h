#pragma once
// A recursive lock of the system's own kind (a critical section) with one owner, and the scope
// that holds it.

#include <windows.h>

namespace bc {

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // The thread that holds the lock may take it again; it is free once every Enter is matched.
    void Enter() {
        EnterCriticalSection(&section_);
        ++depth_;
    }
    void Leave() {
        --depth_;
        LeaveCriticalSection(&section_);
    }
    // Takes the lock only if no other thread holds it, without waiting.
    bool TryEnter() {
        if (TryEnterCriticalSection(&section_) == FALSE)
            return false;
        ++depth_;
        return true;
    }
    // How many Enters of the holding thread are unmatched; meaningful to that thread only.
    int Depth() const { return depth_; }

private:
    CRITICAL_SECTION section_;
    int depth_ = 0; // changed only by the thread that holds the lock
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

} // namespace bc
