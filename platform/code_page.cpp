/*
 * Converts between UTF-16 and narrow text in two system calls, the first measuring and the second
 * filling a string of that size; a failed measurement gives an empty string. Symbolic code pages
 * are resolved separately, through the process or the thread's locale.
 */
#include "platform/code_page.h"

namespace bc {

namespace {

UINT ThreadAnsiCodePage() {
    UINT codepage = 0;
    // LOCALE_RETURN_NUMBER writes a binary number into the buffer, whose size is still counted in
    // wchar_t: 4 / 2 = 2.
    if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codepage),
                       sizeof(codepage) / sizeof(wchar_t)) == 0)
        return GetACP();
    // Zero means that the locale has no ANSI code page.
    return codepage == 0 ? GetACP() : codepage;
}

} // namespace

std::wstring Widen(const char* text, int count, UINT codepage) {
    if (text == nullptr || count == 0 || (count < 0 && *text == '\0'))
        return std::wstring();
    const int units = MultiByteToWideChar(codepage, 0, text, count, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codepage, 0, text, count, &wide[0], units);
    // With count -1, "ab" measures 3 units and ends up as 2.
    if (count < 0)
        wide.pop_back(); // the terminating 0 unit, converted with the text
    return wide;
}

std::string Narrow(const std::wstring& text, UINT codepage) {
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(codepage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codepage, 0, text.data(), length, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

UINT ResolveCodePage(UINT codepage) {
    switch (codepage) {
    case CP_ACP:
        return GetACP();
    case CP_OEMCP:
        return GetOEMCP();
    case CP_THREAD_ACP:
        return ThreadAnsiCodePage();
    default:
        return codepage;
    }
}

// Compares the number as given, so a symbolic page must go through ResolveCodePage first.
bool HasNoDefaultChar(UINT codepage) {
    return codepage == CP_UTF8 || codepage == CP_UTF7;
}

} // namespace bc
