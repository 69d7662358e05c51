#pragma once
// Messages: the system's text for an error code, formatted and numbered messages, and the
// thread's last error text set from them. Heap strings returned here are allocated with malloc;
// the receiver releases them with free().

#include <windows.h>

#include <cstdarg>

// The system's message text for an error code, without its trailing CR LF; "" when there is none.
wchar_t* GetSystemErrorText(DWORD code);

// idOrFormat is either a wide format string or, below 0x10000 (MAKEINTRESOURCEW(id)), the id of a
// string resource of the process's main module (read whole, whatever its length), which is then
// the format. "%s" takes a wide string. The result is the whole text, whatever its length; a text
// that the heap cannot hold fails as a refused allocation does ("Assertion failed: text !=
// nullptr"), never as a shorter text.
wchar_t* FormatMessageText(LPCWSTR idOrFormat, ...);
wchar_t* FormatMessageTextV(LPCWSTR idOrFormat, va_list args);

// Formats as above into the thread's last error text; the system's last error code is left as it
// was found.
void SetErrorMessage(LPCWSTR idOrFormat, ...);
void SetErrorMessageV(LPCWSTR idOrFormat, va_list args);
