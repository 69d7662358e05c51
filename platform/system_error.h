#pragma once
// The system's own text for an error code.

#include <windows.h>

#include <string>

namespace bc {

// The system's message text for code, as the system gives it (line end included), with any
// inserts (%1) left as they stand; empty when the system has no text for the code.
std::wstring SystemErrorText(DWORD code);

} // namespace bc
