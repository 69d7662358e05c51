#include "message_text.h"

#include "heap_string.h"
#include "last_error_text.h"
#include "messages.h"
#include "platform/assertion.h"
#include "platform/system_error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

wchar_t* GetSystemErrorText(DWORD code) {
    return DupString(bc::SystemErrorText(code).c_str());
}

// The text is measured first and formatted whole into a string of its length: it is never cut.
// A text that cannot be had, one too long for the heap or for an int to count, fails as a
// refused allocation does.
wchar_t* FormatMessageTextV(LPCWSTR idOrFormat, va_list args) {
    wchar_t* loaded = nullptr;
    const wchar_t* fmt = idOrFormat;
    if (IS_INTRESOURCE(idOrFormat)) {
        loaded = MessageFormat(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(idOrFormat)));
        fmt = loaded;
    }
    va_list measured;
    va_copy(measured, args);
    const int units = _vscwprintf(fmt, measured);
    va_end(measured);
    BC_ASSERT(units >= 0);
    const std::size_t size = static_cast<std::size_t>(units) + 1;
    auto* text = size <= SIZE_MAX / sizeof(wchar_t)
                     ? static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)))
                     : nullptr;
    BC_ASSERT(text != nullptr);
    _vsnwprintf_s(text, size, _TRUNCATE, fmt, args);
    std::free(loaded);
    return text;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): the library's printf-style interface, as its callers use it
wchar_t* FormatMessageText(LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    wchar_t* text = FormatMessageTextV(idOrFormat, args);
    va_end(args);
    return text;
}

void SetErrorMessageV(LPCWSTR idOrFormat, va_list args) {
    const DWORD lastError = GetLastError();
    wchar_t* text = FormatMessageTextV(idOrFormat, args);
    SetLastErrorText(text);
    std::free(text);
    SetLastError(lastError);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): the library's printf-style interface, as its callers use it
void SetErrorMessage(LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    SetErrorMessageV(idOrFormat, args);
    va_end(args);
}
