#pragma once
// The system's own text for an error code.

#include <windows.h>

#include <string>

namespace bc {

// The system's message text for code without the line end it closes with (trailing CR, LF and
// spaces), with any inserts (%1) left as they stand; empty when the system has no text for the
// code. Every text of a system error the module and its tools show comes from here.
std::wstring SystemErrorText(DWORD code);

} // namespace bc
