#include "message_text.h"

#include "heap_string.h"
#include "last_error_text.h"
#include "messages.h"
#include "platform/system_error.h"

#include <cstdlib>
#include <string>

wchar_t* GetSystemErrorText(DWORD code) {
    std::wstring text = bc::SystemErrorText(code);
    if (text.size() >= 2)
        text.resize(text.size() - 2); // the system's texts end with CR LF
    return DupString(text.c_str());
}

wchar_t* FormatMessageTextV(LPCWSTR idOrFormat, va_list args) {
    constexpr int BUFFER_UNITS = MESSAGE_MAX_UNITS + 1;
    wchar_t format[BUFFER_UNITS];
    const wchar_t* fmt = idOrFormat;
    if (IS_INTRESOURCE(idOrFormat))
        fmt = MessageFormat(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(idOrFormat)), format,
                            BUFFER_UNITS);
    wchar_t result[BUFFER_UNITS];
    if (_vsnwprintf_s(result, BUFFER_UNITS, _TRUNCATE, fmt, args) < 0)
        result[MESSAGE_MAX_UNITS] = L'\0';
    return DupString(result);
}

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

void SetErrorMessage(LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    SetErrorMessageV(idOrFormat, args);
    va_end(args);
}
