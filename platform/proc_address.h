// A function looked up by name, given the type it really has.
#pragma once

#include <windows.h>

#include <cstring>

namespace bc {

// Stores GetProcAddress's generic answer in a pointer of the function's own type (null stays
// null). The caller vouches for the type: the lookup knows only the name.
template <typename Fn> void BindProcAddress(Fn& fn, FARPROC address) {
    static_assert(sizeof fn == sizeof address, "both are plain code addresses");
    std::memcpy(&fn, &address, sizeof fn);
}

} // namespace bc
