/*
 * Copies a string by measuring it, allocating that size and copying the bytes, terminator
 * included.
 */
#include "heap_string.h"

#include "platform/assertion.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

wchar_t* DupString(const wchar_t* text) {
    if (!text)
        text = L"";
    // L"ab" gives (2 + 1) * 2 = 6 bytes on Windows.
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, text, bytes);
    return copy;
}

char* DupStringA(const char* text) {
    // Unlike in DupString, null is not accepted here.
    BC_ASSERT(text != nullptr);
    const std::size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, text, bytes);
    return copy;
}
