#include "pluginrules/plugin_names.h"

#include "platform/code_page.h"

#include <windows.h>

#include <algorithm>

namespace bc::rules {

namespace {

const wchar_t LIBRARY_EXTENSION[] = L".dll";

} // namespace

namespace {

bool IsAscii(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t ch) { return ch < 0x80; });
}

// The length of name when all of it is ASCII, else -1.
int AsciiLength(const char* name) {
    int length = 0;
    for (; name[length] != '\0'; ++length)
        if (static_cast<unsigned char>(name[length]) >= 0x80)
            return -1;
    return length;
}

} // namespace

std::wstring WidenName(const char* name) {
    std::wstring wide;
    AppendWidenedName(wide, name);
    return wide;
}

void AppendWidenedName(std::wstring& text, const char* name) {
    if (name == nullptr)
        return;
    // Most names are ASCII, which every ANSI code page (single- or double-byte, and UTF-8) keeps
    // as it is: no conversion call for them.
    const int length = AsciiLength(name);
    if (length < 0) {
        text += bc::Widen(name, -1, CP_THREAD_ACP);
        return;
    }
    text.append(name, name + length);
}

std::string NarrowName(const std::wstring& name) {
    return bc::Narrow(name, CP_THREAD_ACP);
}

bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

std::wstring OrdinalCaseKey(const std::wstring& name) {
    if (name.empty())
        return name;
    // Most names are ASCII, whose upper case is the same in every table.
    if (IsAscii(name)) {
        std::wstring key;
        AppendOrdinalCaseKey(key, name);
        return key;
    }
    // Upper casing by the system's (file-system) table, one unit for one unit: the table that
    // CompareStringOrdinal uses when it ignores case.
    std::wstring key(name.size(), L'\0');
    const int size = static_cast<int>(name.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, &key[0], size,
                      nullptr, nullptr, 0) != size)
        return name;
    return key;
}

void AppendOrdinalCaseKey(std::wstring& text, std::wstring_view name) {
    if (!IsAscii(name)) {
        text += OrdinalCaseKey(std::wstring(name));
        return;
    }
    for (wchar_t ch : name)
        text += ch >= L'a' && ch <= L'z' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

void ExtractLibraryName(std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return;
    path.erase(0, slash + 1);
    // Lower-cased without regard to the user's locale: ".DLL" must match under any of them.
    std::wstring lower = path;
    const int size = static_cast<int>(path.size());
    if (size > 0)
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), size, &lower[0], size,
                      nullptr, nullptr, 0);
    const size_t dll = lower.find(LIBRARY_EXTENSION);
    if (dll != std::wstring::npos)
        path.erase(dll);
}

std::string RenamedName(const std::wstring& libraryName, const char* ownName) {
    return NarrowName(libraryName + L" " + WidenName(ownName));
}

} // namespace bc::rules
