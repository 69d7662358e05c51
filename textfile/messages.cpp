#include "messages.h"

#include "heap_string.h"
#include "platform/assertion.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

struct LibraryMessage {
    UINT id;
    const char* arguments; // as MessageFormatTakes reads them
    const wchar_t* text;
};

const LibraryMessage LIBRARY_MESSAGES[] = {
    {MSG_TF_READ_FAILED, "dss", L"" MSG_TF_READ_FAILED_TEXT},
    {MSG_TF_WRITE_FAILED, "dss", L"" MSG_TF_WRITE_FAILED_TEXT},
    {MSG_TF_OPEN_READ_FAILED, "sds", L"" MSG_TF_OPEN_READ_FAILED_TEXT},
    {MSG_TF_OPEN_WRITE_FAILED, "sds", L"" MSG_TF_OPEN_WRITE_FAILED_TEXT},
};

const LibraryMessage* FindLibraryMessage(UINT id) {
    for (const LibraryMessage& message : LIBRARY_MESSAGES)
        if (message.id == id)
            return &message;
    return nullptr;
}

// A heap string of the count units at text and a terminating 0 unit.
wchar_t* DupUnits(const wchar_t* text, int count) {
    auto* copy =
        static_cast<wchar_t*>(std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(wchar_t)));
    BC_ASSERT(copy != nullptr);
    if (count > 0)
        std::memcpy(copy, text, static_cast<std::size_t>(count) * sizeof(wchar_t));
    copy[count] = L'\0';
    return copy;
}

bool IsDigit(wchar_t ch) {
    return ch >= L'0' && ch <= L'9';
}

// Reads one conversion (flags, width, precision, size, type) from just behind its '%' and
// leaves p on its last character. Returns the argument it takes ('d' or 's'), or 0 for one that is
// not accepted.
char ReadConversion(const wchar_t*& p) {
    while (*p != L'\0' && std::wcschr(L"-+ #0", *p) != nullptr)
        ++p;
    while (IsDigit(*p))
        ++p;
    if (*p == L'.') {
        ++p;
        while (IsDigit(*p))
            ++p;
    }
    // Sizes that keep the argument 32 bits wide, and the wide string of the Microsoft runtime.
    enum class Size { None, Long, Wide, Int32 } size = Size::None;
    if (*p == L'l') {
        size = Size::Long;
        ++p;
    } else if (*p == L'w') {
        size = Size::Wide;
        ++p;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
        size = Size::Int32;
        p += 3;
    }
    if (*p == L'\0')
        return 0;
    if (std::wcschr(L"diouxX", *p) != nullptr && size != Size::Wide)
        return 'd';
    if (*p == L's' && size != Size::Int32)
        return 's';
    return 0;
}

} // namespace

bool MessageFormatTakes(const wchar_t* format, const char* arguments) {
    const char* expected = arguments;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%')
            continue;
        ++p;
        if (*p == L'%')
            continue;
        const char taken = ReadConversion(p);
        if (taken == 0 || *expected != taken)
            return false;
        ++expected;
    }
    return *expected == '\0';
}

wchar_t* MessageFormat(UINT id) {
    // Asked for no copy, the system gives the string where it lies in the resource (not
    // terminated) and its length, so that a string of any length is taken whole.
    const wchar_t* resource = nullptr;
    const int units =
        LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&resource), 0);
    wchar_t* format = DupUnits(resource, units > 0 && resource ? units : 0);
    // A host's own string table may use these ids for texts of its own: formatting the library's
    // arguments through them would read a number as a string. Checked before formatting.
    const LibraryMessage* pMessage = FindLibraryMessage(id);
    if (pMessage == nullptr || MessageFormatTakes(format, pMessage->arguments))
        return format;
    std::free(format);
    return DupString(pMessage->text);
}
