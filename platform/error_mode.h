#pragma once
// A module that fails to load must not stop the process with the system's modal error box (a
// missing dependency, a damaged image): the box is suppressed for this thread for one scope, and
// the thread's previous mode comes back at its end.

#include <windows.h>

namespace bc {

class ThreadErrorModeScope {
public:
    ThreadErrorModeScope() {
        if (!SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_))
            set_ = false;
    }
    ~ThreadErrorModeScope() {
        if (set_)
            SetThreadErrorMode(previous_, nullptr);
    }
    ThreadErrorModeScope(const ThreadErrorModeScope&) = delete;
    ThreadErrorModeScope& operator=(const ThreadErrorModeScope&) = delete;

private:
    DWORD previous_ = 0;
    bool set_ = true;
};

} // namespace bc
